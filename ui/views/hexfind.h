#pragma once
// The byte search of the hex grid and the reading of the search window's text, without Qt.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/views/hexgridtext.h"

namespace hexgrid {

// a-z folded onto A-Z byte by byte: independent of the locale, and a byte never changes the length.
uint8_t FoldCase(uint8_t c);
std::string FoldCase(std::string bytes);

// The search text read as hexadecimal bytes: blanks are skipped (also between the two digits of a
// pair), ':' ends the bytes, a single digit left at the end is dropped, and every other character is
// reported in WrongChars (as UTF-8) and skipped.
struct THexParse {
  std::string Bytes;
  std::vector<std::string> WrongChars;
};
THexParse ParseHexSearch(const std::string& utf8Text);
// The text without characters below 32 (which the edit cannot show).
std::string RemoveControlChars(const std::string& text);

// The search state of the grid and its find. Reads go through a reader that answers 0 bytes once
// the data is gone, and every callback may run the event loop: the stop flag is checked after each.
class THexFinder {
public:
  static constexpr int32_t kBufferSize = 524288;

  int64_t SearchPos = 0;
  int32_t SearchBlockOfs = -1;
  int32_t BlockSize = 512;
  bool CaseSensitive = true;
  bool StopSearch = true;
  bool SearchDone = true;

  // A match at position with the pattern's length. Answer false to refuse it: the find then stops
  // with SearchPos at that match, so that a later find reports it again.
  std::function<bool(int64_t position, int32_t length)> OnFound;
  std::function<void(int64_t position, int32_t percent)> OnSearchProgress;

  // Runs until the end of the data or the stop flag. After each chunk SearchPos is len - 1 bytes
  // before the chunk's end; stopped, it is the first start not yet examined, so a later find neither
  // repeats nor skips a match. Chunks are read at multiples of the buffer size.
  void Find(const std::string& pattern, int64_t dataSize, const TReader& read);

private:
  std::vector<uint8_t> FBuffer;
};

}  // namespace hexgrid

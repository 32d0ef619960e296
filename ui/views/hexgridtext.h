#pragma once
// The texts and the window arithmetic of the hex grid, kept free of Qt so that they can be checked
// without painting: cell texts, the selection bounds every consumer shares, the text rendering of a
// selection and the mapping of a stream of any size onto the scroll bar.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hexgrid {

// Offset (hex), offset (decimal), 16 hex cells, a separator, 16 character cells.
constexpr int32_t kColumns = 35;
constexpr int32_t kFirstHexCol = 2;
constexpr int32_t kSeparatorCol = 18;
constexpr int32_t kFirstCharCol = 19;
constexpr int32_t kBytesPerRow = 16;
constexpr int32_t kScrollMax = 65535;
// Dumps build the whole text in memory on the window's thread, about five bytes of text a byte: a few
// MiB are formatted in a blink, 128 MiB froze the window and took gigabytes.
constexpr int64_t kMaxTextSelection = 4 * 1024 * 1024;

using TColumnWidths = std::array<int32_t, kColumns>;

// The byte a cell shows (-1 for the offset and separator columns).
int32_t ByteIndexOfColumn(int32_t col);
bool IsByteColumn(int32_t col);
// The cell of the same byte in the other half.
int32_t TwinColumn(int32_t col);

// Bytes of one window of data rows: row count includes the title row; fewer than two rows hold no data.
int32_t WindowSizeForRows(int32_t rowCount);
// Pages moved by Ctrl+Page Up/Down.
int32_t BigJump(int64_t streamSize, int32_t windowSize);
// A window start kept between 0 and size - window size.
int64_t ClampWindowStart(int64_t start, int64_t streamSize, int32_t windowSize);
// Window start for a thumb position 0..65535, on a 16-byte row grid; computed in double because the
// product overflows 64 bits above 2^47 bytes.
int64_t WindowStartForThumb(int32_t thumb, int64_t streamSize, int32_t windowSize);
int32_t ThumbForWindowStart(int64_t start, int64_t streamSize);
// Where a window load at p really starts: p below 0 becomes 0, at or beyond the end size - 1.
int64_t LoadPosition(int64_t p, int64_t streamSize);

// Whether a data row starting at rowStart carries the red block line (blockSize -1: markers off).
bool IsBlockRow(int64_t rowStart, int32_t blockSize);

// The byte of a cell that could not be read (-1 is a cell beyond the data).
constexpr int32_t kUnreadableByte = -2;

// Title row: byte indexes over the hex and character cells.
std::string TitleCellText(int32_t col);
// A data row starting at rowStart. byte is the cell's byte, -1 beyond the data ("##", "#") or
// kUnreadableByte where it could not be read ("??", "?"). The character cell holds the byte itself (one
// Latin-1 character).
std::string DataCellText(int32_t col, int64_t rowStart, int32_t byte);

// A selection as stored (start, end in either order, -1: not set), read the same way by the
// description, the dumps, the save and its file name.
struct TSelection {
  int64_t Start = -1, End = -1;
  // Start -1: nothing selected; End -1 (a clicked byte): the one byte at Start.
  static TSelection From(int64_t start, int64_t end);
  bool Empty() const { return Start < 0; }
  int64_t Lo() const { return Start < End ? Start : End; }
  int64_t Hi() const { return Start < End ? End : Start; }
  int64_t Count() const { return Empty() ? 0 : Hi() - Lo() + 1; }
};

// Reads count bytes at pos into buffer; answers the bytes read. May throw; bytes not read are unknown.
using TReader = std::function<int32_t(int64_t pos, uint8_t* buffer, int32_t count)>;

// Reads count bytes at pos into buffer and sets readable[i] to 1 for each byte the reader gave, 0 for the
// others. A read that does not give them all is made again in pieces of pieceSize bytes (on multiples of
// it, as the disk's blocks lie), so that a block that cannot be read leaves only its own bytes unknown.
void ReadShownBytes(const TReader& read, int64_t pos, int32_t count, int32_t pieceSize, uint8_t* buffer,
                    uint8_t* readable);

struct TTextLayout {
  TColumnWidths Widths{};
  // Rows of the grid including the title row.
  int32_t RowCount = 0;
  // The piece a failed read is made again in (the disk's block size).
  int32_t PieceSize = 512;
};

// The text rendering of the grid: one window of rows (title, a '=' line, data rows) after another.
// With wholeWindow the window at windowStart is rendered once; otherwise the selection's rows, from
// its lower bound to the row holding its upper bound, each exactly once. Cells are padded to
// (column width div 5) characters; control bytes become blanks. The answer is UTF-8.
std::string SelectionText(const TTextLayout& layout, int64_t streamSize, const TReader& read, TSelection sel,
                          bool wholeWindow, int64_t windowStart);

// The same text made a few windows at a time, so that a large selection is rendered in pieces between
// the window's events.
class TSelectionTextWriter {
public:
  TSelectionTextWriter(const TTextLayout& layout, int64_t streamSize, TReader read, TSelection sel,
                       bool wholeWindow, int64_t windowStart);
  // Appends whole windows until at least `bytes` bytes of the selection were rendered or all were.
  void Next(std::string& out, int64_t bytes);
  bool Done() const { return FRemaining <= 0; }
  // The size of the whole text, for reserving it at once.
  size_t Size() const;

private:
  TTextLayout FLayout;
  int64_t FStreamSize;
  TReader FRead;
  int64_t FRemaining = 0, FPos = 0;
  int32_t FDataRows = 1, FWindowSize = 0, FLineWidth = 0;
  std::vector<uint8_t> FBuffer, FReadable;
};

}  // namespace hexgrid

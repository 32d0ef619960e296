#pragma once
// The contract between the raw scan driver and every format analyser: the file types an analyser
// offers, the detection it reports, and the three operations the driver calls.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "carving/bits256.h"
#include "core/common.h"

class TComfortDataStream;
class TSigMatcher;
class TStreamAnalyser;

struct TMimeEntry {
  std::string Mime;
  std::string Extension;  // without the dot; may be empty
  std::string IconKey;
  std::string Description;

  void Log() const;
};

// One detection. Stop is the disk offset of the file's last byte, 0 when not known.
struct TAnalyseResult {
  std::string MimeType;
  int64_t Start = 0;
  int64_t Stop = 0;
  bool StopIsMinimum = false;
  // Stop is only the furthest byte the file may reach (where a walk noticed a break, or where a run of
  // text ends): a find before it closes the file there, and the scan goes on through its bytes.
  bool StopIsMaximum = false;
  // The file's structure breaks (a page whose checksum fails, a stream that stops decoding) before the
  // file could end: what follows lies elsewhere or is lost. Told possibly damaged.
  bool Broken = false;
  // The format gives no end: the file runs to the next find. Told "size not known".
  bool SizeUnknown = false;
  // With a known end, where what follows may be another file's: the last byte surely the file's (Stop at
  // most). The blocks after it are still offered to the analysers; a find beginning there, up to the byte
  // after Stop, closes the file at its start, and the file's end is not known.
  int64_t Claim = 0;
  // With a known end that a walk of the file's own units (frames, packets, packs, blocks of text) found:
  // the last byte before the last unit, or the end where the walk bounded every unit. Another file's bytes among the units before it would have broken the walk, so
  // the scan steps over their blocks; those after it are still offered, and a find there cuts the file
  // unless its check proves its bytes run on.
  int64_t Walked = 0;
  // With Walked: where the walked units begin, past bytes the walk stepped over unread (a song's tag, which
  // may hold a picture or another file's start). Their blocks are still offered; 0 where the units begin
  // with the file.
  int64_t WalkedFrom = 0;
  // With a known end that a walk of the file's units found: the units stop there while other bytes go on
  // (neither blank space nor, at the next block, another file found): the rest of the file is missing. Told
  // incomplete unless the find that closes it begins right after its end.
  bool CutShort = false;
  TStreamAnalyser* Analyser = nullptr;

  int64_t GetSize() const { return Stop - Start + 1; }
  void SetSize(int64_t n) { Stop = Start + n - 1; }
  void Clear() { *this = TAnalyseResult{}; }
};

class TStreamAnalyser : public TBaseObject {
public:
  explicit TStreamAnalyser(const char* className);

  // The stream stands at the candidate offset. True with the result filled when a file of one of the
  // analyser's types starts there; must leave the stream little endian.
  virtual bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) = 0;
  // Called once when the driver closes an accepted detection; may still move Stop.
  virtual bool Finish(TComfortDataStream& stream, TAnalyseResult& result);
  // Finish does nothing but search the end of the result's file, whose kind's check meets that end too,
  // reading the stream and nothing else: where the check found the end the search is left out, and it may
  // run on a thread beside the scan.
  virtual bool FinishOnlySearchesEnd(const TAnalyseResult& result) const {
    (void)result;
    return false;
  }
  // Analyse answers false, changing nothing the driver keeps, at every block whose first `bytes` bytes
  // are zeros: the driver passes over a run of zeros (a card's empty space) without calling it. False
  // where that is not known.
  virtual bool FindsNothingInZeros(uint32_t bytes) {
    (void)bytes;
    return false;
  }
  // Analyse answers false, changing nothing the driver keeps, at a block whose bytes from its start on
  // are these (as far as the scan holds them): a few looks tell. False where that is not known.
  virtual bool FindsNothingAt(std::span<const uint8_t> bytes) const {
    (void)bytes;
    return false;
  }
  // How many of count blocks in a row, step bytes apart from data (held bytes from there on),
  // FindsNothingAt answers true for: count where it does for all. A whole run a call, so that an analyser
  // asked at nearly every block sets its looks up once.
  virtual uint32_t QuietRun(const uint8_t* data, size_t held, uint32_t count, uint32_t step) const;
  virtual void RegisterSignatures(TSigMatcher& matcher, uint8_t analyserId);
  // Analyse may answer at one of a file's own later units (a movie's box, an archive's entry, a stream's
  // packet) with the file's own end. False where every find begins with a header no file repeats inside
  // itself (a GIF's, a PNG's): a find there that ends where the open file ends is a file the open one's walk
  // ran on into, not its tail.
  virtual bool FindsOwnUnits() const { return true; }
  // A scan begins: what the analyser learnt of the disk before is forgotten.
  virtual void ScanBegins() {}
  // False for a type the analyser lists but has no way to find (a listed type without a signature).
  virtual bool CanFind(const std::string& mime) const {
    (void)mime;
    return true;
  }

  void AddMimeEntry(const std::string& mime, const std::string& extension, const std::string& iconKey,
                    const std::string& description);
  void LogMimeEntries() const;
  // "TJPEGStreamAnalyser [ image/jpeg image/mpo ]"
  std::string GetMimeTypesString() const;

  // The first look, taken by the driver before any call: a file of this analyser's types can only have
  // one of FirstBytes at FirstByteOffset from its start. Where the byte there is another one, Analyse
  // would answer false and change nothing, so it is not called. Every byte by default.
  void SetFirstBytes(uint32_t offset, std::initializer_list<uint8_t> bytes) {
    FirstByteOffset = offset;
    FirstBytes.clear();
    for (uint8_t b : bytes) FirstBytes.set(b);
  }
  uint32_t FirstByteOffset = 0;
  TBits256 FirstBytes = TBits256::All();
  // A second look of the same kind at another offset: most blocks of other data pass one byte of a
  // signature, few pass two.
  void SetSecondBytes(uint32_t offset, std::initializer_list<uint8_t> bytes) {
    SecondByteOffset = offset;
    SecondBytes.clear();
    for (uint8_t b : bytes) SecondBytes.set(b);
  }
  uint32_t SecondByteOffset = 0;
  TBits256 SecondBytes = TBits256::All();

  uint64_t MaxStreamSize = 0x7FFFFFFF;
  std::vector<TMimeEntry> MimeEntries;
  uint64_t Options = 0;
  // Set by the driver at scan begin: whether a mime's type is enabled by the filter.
  std::function<bool(const std::string& mime)> IsTypeActive;
  // Set by the driver at scan begin: the allocation unit of the file system the scan reads, where one is
  // mounted (files begin, and may be cut, only at its boundaries); 0 where none is known.
  uint32_t AllocUnit = 0;
};

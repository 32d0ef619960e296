#pragma once
// The bulk signatures: many types known only by a leading signature, measured where their format gives an
// end and run to the next detection otherwise. The built-in table and the user's external signature file
// "kvsig.dat".

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "carving/formats/format.h"
#include "carving/formats/textend.h"

struct TFileSignature {
  std::string Extension;
  std::string Mime;
  std::vector<uint8_t> Signature1;
  std::vector<uint8_t> Signature2;
  int16_t Offset1 = 0;
  int16_t Offset2 = -1;  // -1: no second signature
  uint16_t Flags = 0;    // bit 0: the writer saves the record

  // The record as the external file holds it; empty unless flag bit 0 is set.
  std::vector<uint8_t> Save() const;
  // "       ofs 4: AB#x00"
  static std::string SignatureText(int32_t offset, const std::vector<uint8_t>& signature);
};

class TBulkStreamAnalyser : public TFormatAnalyser {
public:
  // Entries beyond this many cannot be told apart: the matchers hold one byte per group.
  static constexpr uint32_t kMaxEntries = 256;
  // Bytes the driver's pre-match sees of a candidate: no signature may end past them.
  static constexpr uint32_t kMatchReach = 600;
  // Bytes of a block that Analyse matches the entries against.
  static constexpr uint32_t kWindow = 1024;

  explicit TBulkStreamAnalyser(std::string signatureFileName);

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override;
  // A PDF's end: the first end-of-file marker after its start, or the last of the revisions appended after
  // it. Its pictures may begin at a block and close it there; its check, which reads up to that end, tells
  // whether they are its own.
  bool Finish(TComfortDataStream& stream, TAnalyseResult& result) override;
  bool FinishOnlySearchesEnd(const TAnalyseResult& result) const override;
  bool FindsNothingInZeros(uint32_t bytes) override;
  bool FindsNothingAt(std::span<const uint8_t> bytes) const override;
  uint32_t QuietRun(const uint8_t* data, size_t held, uint32_t count, uint32_t step) const override;
  void ScanBegins() override { FTars.clear(); }
  void RegisterSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
  bool CanFind(const std::string& mime) const override;

  void AddFileSignature(std::unique_ptr<TFileSignature> entry);
  void LoadExtFileSignatures();
  // False only where the entry matcher finds no entry in the window: no entry's first signature has its
  // first two bytes in place. Most windows end here, before the matcher walks its tries.
  bool MayMatch(std::span<const uint8_t> window) const;

  std::vector<std::unique_ptr<TFileSignature>> Entries;

private:
  void AddLead(const TFileSignature& entry);
  bool PairsMayMatch(const uint8_t* window, const uint32_t* offsets, const uint32_t* mixes, size_t n) const;
  bool LastByteMayMatch(const uint8_t* window) const;
  // MayMatch of a whole window (kWindow bytes).
  bool WholeWindowMayMatch(const uint8_t* window) const;
  // Fills the result for a file of the entry's kind at start, measured where its kind tells its end;
  // false when the filter does not enable the type.
  bool Report(TComfortDataStream& stream, int64_t start, const TFileSignature& entry, TAnalyseResult& result);
  // The end of a file of text (of markup, where given) from its run of text.
  void ReportText(TComfortDataStream& stream, int64_t start, const TMarkup* markup, TAnalyseResult& result);
  // A tar archive walked header by header to its end; false where no header stands at start, or where start
  // is a later header of an archive walked before.
  bool ReportTar(TComfortDataStream& stream, int64_t start, const std::string& mime, TAnalyseResult& result);

  // The tar archives walked in this scan that the scan has not passed yet, with where their headers lie: the
  // scan meets each of those headers again.
  struct TTarArchive {
    int64_t Start = 0;
    int64_t End = 0;  // just after the last block walked
    std::vector<int64_t> Headers;  // ascending
  };
  static constexpr size_t kMaxTarsHeld = 8;  // archives inside archives
  std::vector<TTarArchive> FTars;

  TSigMatcher EntryMatcher;
  // The entries matched by a window of one repeated byte (free space is mostly such), per byte value;
  // forgotten when an entry is added.
  struct TUniformMatch {
    bool Known = false;
    TBits256 Matches;
  };
  TUniformMatch FUniform[256];
  std::string FSignatureFileName;
  // Per offset that a first signature starts at, ascending: the bytes that can open a signature there
  // (for a window that ends after that byte) and the offset's mix into the pair table.
  struct TLead {
    uint32_t Offset = 0;
    uint32_t Mix = 0;
    TBits256 First;
    // Its pairs (each once), and the first bytes of its one-byte signatures, whose pairs are every second byte.
    std::vector<uint16_t> Pairs;
    TBits256 OneByte;
    bool AnySecond = false;
  };
  std::vector<TLead> FLeads;
  // A lead with at most this many pairs is looked at by comparing its pairs, the rest in the table.
  static constexpr size_t kComparedPairs = 2;
  // Lanes of one compare: a whole window's pairs of the compared leads are compared this many at once.
  static constexpr size_t kLanes = 8;
  // The leads whose pair lies inside a whole window and that have many pairs, as the window's bytes are
  // looked at: a whole window (nearly every one of a scan) walks these without a bound per lead.
  // Offsets and mixes apart, each a whole word: a look is a load of each, no unpacking.
  std::vector<uint32_t> FPairOffsets;
  std::vector<uint32_t> FPairMixes;
  // The other leads one a lane, with their offsets, in groups of kLanes (the last group filled up with
  // copies of the first lead): a window's pair at each offset is loaded once. Per group kComparedPairs
  // rows of kLanes pairs, a lane's pairs in its column (a lead of fewer pairs repeats its first).
  std::vector<uint32_t> FComparedOffsets;
  std::vector<uint16_t> FComparedPairs;
  // The pairs of first and second byte (b0 + 256 * b1, every second byte for a one-byte signature),
  // each spread by its offset's mix, of all leads in one table of 65536 bits: a few kilobytes that
  // stay in the first-level cache. Pairs of two offsets may share a bit; that lets a window through.
  std::vector<uint64_t> FPairBits = std::vector<uint64_t>(65536 / 64, 0);
  // The same of the leads of many pairs alone (FPairOffsets), which a whole window looks up here: the
  // compared leads' pairs do not let its windows through.
  std::vector<uint64_t> FManyPairBits = std::vector<uint64_t>(65536 / 64, 0);
};

// Extension and mime from outside become file and folder names: only [A-Za-z0-9._+-] stays, every
// other byte becomes "_" (a mime keeps its first "/"), an empty, "." or ".." part becomes "_", at most
// 64 bytes.
std::string SanitiseSignatureName(const std::string& text, bool isMime);

// The type of a TGA picture found by the cursor entry its header matches.
inline constexpr const char* kTgaMime = "image/x-tga";

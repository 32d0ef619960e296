#pragma once
// The signature-carving scanner: offers each scanned block to the format analysers (every enabled one
// in order, or only the candidates of the signature pre-match), closes the previous carved file at
// the next accepted detection and files each carved file under folders named after its mime type.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "carving/bits256.h"
#include "carving/carvedcheck.h"
#include "carving/checkpool.h"
#include "carving/datastream.h"
#include "carving/extindirect.h"
#include "carving/formats/format.h"
#include "carving/mimetypes.h"
#include "carving/sigmatcher.h"
#include "core/kvtypes.h"
#include "engine/analyser.h"
#include "engine/params.h"

class TMPEGStreamAnalyser;

class TRawAnalyser : public TCarvingAnalyser {
public:
  // Bytes of each block that the pre-match looks at.
  static constexpr uint32_t kPreMatchSize = 600;

  // Creates the analysers of the slots in order (FormatSlots() for the program).
  explicit TRawAnalyser(TRecovery* engine);
  TRawAnalyser(TRecovery* engine, const std::vector<TFormatSlot>& slots);
  ~TRawAnalyser() override;

  void setMimeFilter(const std::string& expression) override;
  void resetMimeFilter();
  bool getUseSigMatcher() const override { return UseSigMatcher; }
  void setUseSigMatcher(bool on) override { UseSigMatcher = on; }

  void scanBegin() override;
  void scan() override;
  // Blocks that no enabled analyser's first look lets through, or only analysers that tell from a few
  // looks that they find nothing there; never the step that files the checked files.
  uint32_t quietBlocks(const TQuietRun& run) override;
  void passedQuiet(const TQuietRun& run) override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  bool canSkipBlock(int64_t, bool isUsed) override { return isUsed; }
  int64_t skippableUsedRun(int64_t, int64_t count) override { return count; }

  TStreamAnalyser* GetAnalyser(uint32_t id) const { return id < Analysers.size() ? Analysers[id].get() : nullptr; }
  uint32_t GetAnalyserCount() const { return static_cast<uint32_t>(Analysers.size()); }
  bool IsEnabled(uint32_t id) const { return EnabledSet.test(id); }

  TMimeTypes MimeTypes;
  TVector<uint16_t> ActiveIds{16};
  TSigMatcher SigMatcher;
  bool UseSigMatcher = false;
  std::string SignatureFileName;
  // Threads that check closed files beside the scan; 0: each file is checked as it is closed.
  uint32_t CheckThreads = TCheckPool::DefaultThreads();
  // Runs of zeros are passed over where every analyser the first look leaves finds nothing in them.
  bool PassOverZeros = true;
  int64_t noSigMatchCount = 0;
  int64_t SigMatchCount = 0;

private:
  void addStreamAnalyser(TStreamAnalyser* analyser);
  void logStreamAnalysers() const;
  // count: add the call to CallCounts now (steps without the pre-match are counted as a whole).
  // at: where to try it, where not at the scan's offset.
  bool tryAnalyser(TStreamAnalyser* analyser, uint32_t statIndex, bool count, int64_t at = -1);
  // The analysers tried right after the end of the file found last, which lies inside a block: a file
  // that begins there (two files written back to back) is a find as at a block's start.
  void lookAtEndInside();
  // The detection is not accepted: the next analyser is tried at the same offset.
  bool ignoreDetection(const char* why);
  class TClosedFile;
  // here: check the file on this thread, whatever the pool does (the last file of a cancelled scan).
  // closing: the last byte the open file may hold where the carving gives its end (the byte before the
  // next find, or the disk's last).
  void completeLastResult(int64_t closing, bool here = false);
  // Runs on any thread. The analyser's end search where it waited for the check, then the check of the
  // closed file against its kind, which cuts it where its own end lies earlier (and, where the carving
  // gave its end, where it broke).
  void checkClosed(TClosedFile& file, const std::function<bool()>& gate) const;
  // Where a JPEG begins within kBehindReach bytes behind the end of the picture f, before the next find: a
  // file of its own, which no sector start shows the scan (a stereo pair without its index, a movie's
  // frames). -1 where none does.
  int64_t pictureBehind(const TClosedFile& f, const std::function<bool()>& gate) const;
  // The picture behind the listed file f, checked here as a file the carving closed where it closed f;
  // nullptr where none begins there (or its check was stopped).
  std::unique_ptr<TClosedFile> fileBehind(const TClosedFile& f);
  static constexpr int32_t kBehindReach = 256;
  // A file whose end is not known is cut at the size limit for lost files.
  void cutAtLimit(TClosedFile& file) const;
  // The analyser's Finish, off the scan thread, on a stream of the file's own.
  void finishClosed(TClosedFile& file, const std::function<bool()>& gate) const;
  // The analyser's Finish on the stream; an end it gives outside the disk is not taken.
  void finish(TClosedFile& file, TComfortDataStream& stream) const;
  // Takes the closed files whose checks have answered (with wait, all of them), in the order they were
  // closed, and files those the scan has passed.
  void fileChecked(bool wait);
  // Files the checked files in order while the scan has passed the end of the next: only then are the
  // finds inside it known.
  void fileReady();
  // False where the file is not listed (another file's part, or too small).
  bool fileClosed(TClosedFile& file);
  // The disk offset just past the bytes that the file's check vouches for (its start where it vouches for
  // none).
  int64_t vouchedEnd(const TClosedFile& file) const;
  // Where the first sign of another file inside the file lies past the bytes its check vouches for (a find
  // that begins there, or the first cluster a deleted file's entry names), and why it ends there; -1
  // where none does.
  int64_t otherFileInside(const TClosedFile& file, TDoubtReason& why) const;
  // The parts the file's structure places inside it, as disk ranges [from, to), joined and ascending.
  std::vector<std::pair<int64_t, int64_t>> ownParts(const TClosedFile& file) const;
  // On an ext2 or ext3 volume: the block map blocks that stand among the file's data; with cleared, also
  // the blocks of zeros where map blocks stand (listed there).
  TBlockSkips blockMapSkips(const TAnalyseResult& result, std::vector<int64_t>* cleared = nullptr) const;
  // The check of a closed file with the map blocks skips steps over; with the cleared ones where the file
  // takes them.
  void checkClosedWith(TClosedFile& file, const std::function<bool()>& gate, TBlockSkips skips) const;
  // Whether the check of a file read past cleared map blocks vouches for its bytes after the last of them.
  bool holdsAcrossCleared(const TClosedFile& file) const;
  void createItem(const TAnalyseResult& result, TDoubtReason doubt, const TBlockSkips& skips);
  void checkLittleEndian(const TStreamAnalyser* analyser, const char* operation, TComfortDataStream& stream) const;
  void buildFirstLooks();
  // The analysers whose first look the window at the scan offset passes (all of them where the window
  // does not reach the byte looked at).
  TBits256 firstLookPasses(std::span<const uint8_t> window) const;
  // The first word of firstLookPasses, while FFirstWordOnly: no call and no other words per block.
  uint64_t firstWordPasses(const uint8_t* window, size_t size) const {
    uint64_t first = ~uint64_t{0};
    const uint64_t* table = FFirstWord.data();
    if (size > FFirstWordReach) {
      // Every offset inside the window (nearly every one of a scan): no bound per look, two looks a turn
      // (the offsets are even in number).
      const uint32_t* offsets = FFirstWordOffsets.data();
      const uint32_t* const end = offsets + FFirstWordOffsets.size();
      for (; offsets != end; offsets += 2, table += 512) first &= table[window[offsets[0]]] & table[256 + window[offsets[1]]];
      return first;
    }
    for (const uint32_t offset : FFirstWordOffsets) {
      if (offset < size) first &= table[window[offset]];
      table += 256;
    }
    return first;
  }
  // The first kZeroSpan bytes at the scan offset are zeros (and held in the window).
  bool zerosAhead(int64_t ofs, std::span<const uint8_t> window);
  static constexpr uint32_t kZeroSpan = 4096;

  std::vector<std::unique_ptr<TStreamAnalyser>> Analysers;
  TMPEGStreamAnalyser* MpegAnalyser = nullptr;
  TBits256 EnabledSet;
  std::vector<bool> FActiveById;  // ActiveIds as a lookup, per scan
  std::vector<int64_t> CallTimes;  // clock ticks in Analyse per enabled analyser
  std::vector<int64_t> CallCounts;
  std::vector<uint32_t> FStatIndex;
  // Steps without the pre-match, counted as one call of every enabled analyser, and per enabled
  // analyser the steps it was left out of (it came after the accepting one).
  int64_t FWholeSteps = 0;
  std::vector<int64_t> FLeftOut;  // per analyser id: its entry in CallTimes and CallCounts
  // Per offset that some analyser's first look is taken at: for each byte value there, the analysers
  // it leaves in the running (every analyser that looks at another offset, or at none).
  struct TFirstLook {
    uint32_t Offset = 0;
    TBits256 Pass[256];
  };
  std::vector<TFirstLook> FFirstLooks;
  // The same tables cut to their first word while every analyser id fits in it, look after look by
  // byte value: a few kilobytes that stay in the first-level cache, where the full ones do not.
  std::vector<uint64_t> FFirstWord;
  std::vector<uint32_t> FFirstWordOffsets;
  uint32_t FFirstWordReach = 0;  // the largest of them
  bool FFirstWordOnly = false;
  // The analysers that find nothing where kZeroSpan zeros stand, and the disk bytes [FZeroFrom,
  // FZeroUntil) last seen to be zeros: a run of them is looked at once, not at every step.
  TBits256 FZeroQuiet;
  int64_t FZeroFrom = -1;
  int64_t FZeroUntil = -1;
  std::unique_ptr<TDiskDataStream> DiskStream;
  std::unique_ptr<TComfortDataStream> ComfortStream;
  std::unique_ptr<TAnalyseResult> CurrentResult;
  std::unique_ptr<TAnalyseResult> OpenResult;
  // Set when the last filter did not parse: the carving then scans nothing.
  bool FFilterInvalid = false;
  // No block from FClaimedFrom to this offset is analysed: it belongs to the last file with a known end.
  int64_t FLastClaimedByte = -1;
  int64_t FClaimedFrom = 0;
  std::unique_ptr<TCheckPool> FPool;
  int64_t FStepsSinceFiling = 0;
  // The blocks FLooksFrom, FLooksFrom + FLooksStep, ... up to FLooksTo of the quiet run of stamp
  // FLooksStamp that every enabled format's looks let pass: a later scanner of the run may stop it
  // short, and the next run over the same held bytes does not look at them again.
  uint64_t FLooksStamp = 0;
  int64_t FLooksFrom = 0;
  int64_t FLooksTo = -1;
  uint32_t FLooksStep = 0;
  // The block of that run after FLooksTo whose looks let some format in (-1: none known): a run a later
  // scanner stopped before it meets it again, and is stopped there without the looks.
  int64_t FLooksStop = -1;
  // The analysers whose first looks let every block pass (asked at every block: each is asked about a
  // run at a time), and what they answered for the held bytes of stamp FAlwaysStamp, blocks FAlwaysStep
  // apart: the blocks from FAlwaysFrom up to before FAlwaysTo are quiet for all of them.
  uint64_t FAlwaysAsked = 0;
  uint64_t FAlwaysStamp = 0;
  uint32_t FAlwaysStep = 0;
  int64_t FAlwaysFrom = 0;
  int64_t FAlwaysTo = 0;
  // Per analyser id: the blocks from From up to before To are quiet for it, and at Stop (-1: none
  // known) it finds something.
  struct TAlwaysKnown {
    int64_t From = 0;
    int64_t To = 0;
    int64_t Stop = -1;
  };
  std::vector<TAlwaysKnown> FAlwaysKnown;
  // The files handed to the pool whose checks the scan has not taken back, first and last byte, in the order
  // handed; the last byte of any of them at most (-1: none).
  std::deque<std::pair<int64_t, int64_t>> FUnchecked;
  int64_t FUncheckedTo = -1;
  // The bytes the cache was last told to keep for the checks.
  std::pair<int64_t, int64_t> FKept{-1, -1};
  // Tells the cache the bytes of the open file and of those waiting for their checks: the checks read
  // them again after the scan has passed them.
  void keepUnchecked();
  // The oldest file handed to the pool came back checked.
  void takenBack();
  // The bytes that the check of the last filed file vouches for, first and last: a find inside them is that
  // file's bytes, not a file of its own.
  int64_t FProvenStart = -1;
  int64_t FProvenStop = -1;
  // The parts that the structures of the files filed place inside them, disk ranges [from, to), joined and
  // ascending: a find that begins in one is its file's own part, not a file of its own.
  std::vector<std::pair<int64_t, int64_t>> FOwnParts;
  // Files whose checks answered, in the order they were closed, until the scan has passed their ends.
  std::deque<std::unique_ptr<TClosedFile>> FChecked;
  // Where the finds of the scan begin, ascending; those at or before the last file filed are let go.
  std::deque<int64_t> FFindStarts;
  // Disk offsets of the first clusters that deleted files' entries name on the volume of a deleted-file
  // scan, ascending.
  std::vector<int64_t> FDeletedStarts;
  // The scan has ended: every find is known.
  bool FScanOver = false;
  // The least end the open file's header gives where the next find closes it (0: none).
  int64_t FOpenMinimum = 0;
  // Just past the end that the last find's structure gives, where that lies inside a block and no find was
  // looked for there yet (-1: none).
  int64_t FEndInside = -1;
  int64_t FDiskSize = 0;
  uint64_t FLastTicks = 0;
  // The calls of one step in kTimedEvery are timed: a clock reading costs as much as a call that answers at
  // its first byte, and the average the log gives is the same.
  static constexpr int64_t kTimedEvery = 16;
  int64_t FSteps = 0;
  bool FTimedStep = false;
  uint64_t FTicksStart = 0;
  std::chrono::steady_clock::time_point FClockStart;
};

#include "carving/rawanalyser.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "carving/carvedcheck.h"
#include "carving/formats/mpeg.h"
#include "carving/mimematcher.h"
#include "carving/rawvolumeitem.h"
#include "engine/checkplace.h"
#include "engine/kindsignature.h"
#include "engine/recovery.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;
using namespace TRecoveryOption;

namespace {
// The clock of the per-call times. Every block times every analyser it tries, and a system clock
// reading can cost more than a placeholder's whole call; the cycle counter is converted to time once,
// against the steady clock, at the end of the scan.
uint64_t CallTicks() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
// The first bytes of the file a thread checks, which a picture's check reads more than once (its walk,
// then its decode; a PDF's pictures twice more): read from the disk once and kept by the thread, which
// holds on to the memory for its next file.
class TReadOnce {
public:
  static constexpr int64_t kMaxKept = 16 << 20;

  // fromDisk reads the file's bytes; the first limit of them (at most kMaxKept) are kept as read.
  TReadOnce(int64_t limit, const TContentReader& fromDisk) : FLimit(std::min(limit, kMaxKept)), FFromDisk(fromDisk) {}

  int32_t operator()(int64_t ofs, void* buffer, int32_t count) {
    if (ofs < 0 || count <= 0) return 0;
    if (ofs + count > FLimit) return FFromDisk(ofs, buffer, count);
    while (FHeld < ofs + count) {
      if (FHeld == tCapacity) grow();
      const int32_t want = static_cast<int32_t>(std::min({kPiece, tCapacity - FHeld, FLimit - FHeld}));
      const int32_t got = FFromDisk(FHeld, tBytes.get() + FHeld, want);
      if (got <= 0) return 0;
      FHeld += std::min(got, want);
    }
    std::memcpy(buffer, tBytes.get() + ofs, static_cast<size_t>(count));
    return count;
  }

private:
  static constexpr int64_t kPiece = 1 << 20;
  void grow() {
    const int64_t capacity = std::min(FLimit, std::max(tCapacity * 2, FHeld + kPiece));
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(capacity)]);
    if (FHeld > 0) std::memcpy(bytes.get(), tBytes.get(), static_cast<size_t>(FHeld));
    tBytes = std::move(bytes);
    tCapacity = capacity;
  }

  const int64_t FLimit;
  const TContentReader& FFromDisk;
  int64_t FHeld = 0;
  static thread_local std::unique_ptr<uint8_t[]> tBytes;
  static thread_local int64_t tCapacity;
};
thread_local std::unique_ptr<uint8_t[]> TReadOnce::tBytes;
thread_local int64_t TReadOnce::tCapacity = 0;

// Small reads of a check (a movie's samples, walked by their first bytes) taken from a piece of the file
// read ahead of them: one disk request per piece instead of one per sample.
class TReadAhead {
public:
  // size: the file's size as its check sees it; nothing is read ahead past it (on a failing disk every
  // read may cost retries).
  TReadAhead(const TContentReader& fromDisk, const int64_t& size) : FFromDisk(fromDisk), FSize(size) {}

  int32_t operator()(int64_t ofs, void* buffer, int32_t count) {
    if (ofs < 0 || count <= 0) return 0;
    const int32_t piece = static_cast<int32_t>(std::clamp<int64_t>(FSize - ofs, 0, kPiece));
    if (count >= kSmall || count >= piece) return FFromDisk(ofs, buffer, count);
    if (ofs < FStart || ofs + count > FStart + FHeld) {
      if (!tBytes) tBytes = std::make_unique<uint8_t[]>(kPiece);
      FStart = ofs;
      FHeld = std::max(0, FFromDisk(ofs, tBytes.get(), piece));
      // Near the disk's end a piece cannot be had whole: the read as asked.
      if (FHeld < count) {
        FHeld = 0;
        return FFromDisk(ofs, buffer, count);
      }
    }
    std::memcpy(buffer, tBytes.get() + (ofs - FStart), static_cast<size_t>(count));
    return count;
  }
  // The file's bytes lie elsewhere from now on.
  void forget() { FHeld = 0; }

private:
  static constexpr int32_t kPiece = 1 << 20;
  static constexpr int32_t kSmall = 256 << 10;
  const TContentReader& FFromDisk;
  const int64_t& FSize;
  int64_t FStart = 0;
  int32_t FHeld = 0;
  static thread_local std::unique_ptr<uint8_t[]> tBytes;
};
thread_local std::unique_ptr<uint8_t[]> TReadAhead::tBytes;

// Ranges [from, to) sorted and joined where they touch or overlap: each then ends before the next begins.
void JoinRanges(std::vector<std::pair<int64_t, int64_t>>& ranges) {
  std::sort(ranges.begin(), ranges.end());
  size_t n = 0;
  for (const auto& r : ranges) {
    if (r.second <= r.first) continue;
    if (n > 0 && r.first <= ranges[n - 1].second)
      ranges[n - 1].second = std::max(ranges[n - 1].second, r.second);
    else
      ranges[n++] = r;
  }
  ranges.resize(n);
}

// Whether joined ranges hold the offset.
bool RangesHold(const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t at) {
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), at,
                                      [](int64_t v, const auto& r) { return v < r.first; });
  return after != ranges.begin() && at < std::prev(after)->second;
}
}  // namespace

// A file the carving closed, on its way to its check and into the results.
class TRawAnalyser::TClosedFile : public TCheckJob {
public:
  TClosedFile(const TRawAnalyser& owner, TAnalyseResult result, bool endOpen)
      : Result(std::move(result)), EndOpen(endOpen), Decided(Result.Stop), Owner(owner) {}
  void run(const std::function<bool()>& gate) override { Owner.checkClosed(*this, gate); }

  TAnalyseResult Result;
  bool EndOpen;           // the carving closed it at the next find or at the disk's end
  int64_t Decided;        // the end the carving gave it
  bool FinishLeft = false;  // the analyser's end search waits for the check
  bool Checked = false;     // its kind has a check, which gave Verdict
  TCarvedVerdict Verdict;
  int64_t CheckedSize = 0;  // the size the check was given
  bool CutAtLimit = false;  // its end is not known and the size limit for lost files cut it
  TBlockSkips Skips;        // on an ext2 or ext3 volume: the block map blocks among its data
  int64_t MinimumEnd = 0;   // the least end its header gives, where the carving closes it at the next find
  bool InsideEarlier = false;  // refused at its start inside a file filed before, which it did not cut
  // The pictures its structure places inside it that hold up, [from, to) from its start.
  std::vector<std::pair<int64_t, int64_t>> Parts;
  // Blocks of zeros where map blocks stand are stepped over too (Cleared: those among Skips).
  bool TakeCleared = false;
  std::vector<int64_t> Cleared;

  // What a check changes, kept to undo one tried with the cleared map blocks stepped over.
  struct TState {
    TAnalyseResult Result;
    bool EndOpen;
    bool Checked;
    TCarvedVerdict Verdict;
    int64_t CheckedSize;
    bool CutAtLimit;
    TBlockSkips Skips;
    std::vector<std::pair<int64_t, int64_t>> Parts;
  };
  TState state() const { return {Result, EndOpen, Checked, Verdict, CheckedSize, CutAtLimit, Skips, Parts}; }
  void restore(TState s) {
    Result = std::move(s.Result);
    EndOpen = s.EndOpen;
    Checked = s.Checked;
    Verdict = std::move(s.Verdict);
    CheckedSize = s.CheckedSize;
    CutAtLimit = s.CutAtLimit;
    Skips = std::move(s.Skips);
    Parts = std::move(s.Parts);
  }

private:
  const TRawAnalyser& Owner;
};

TRawAnalyser::TRawAnalyser(TRecovery* engine) : TRawAnalyser(engine, FormatSlots()) {}

TRawAnalyser::TRawAnalyser(TRecovery* engine, const std::vector<TFormatSlot>& slots)
    : TCarvingAnalyser(engine, "TRawAnalyser") {
  ActiveIds.Clear();
  // The engine copies this into its option 0x800000 once after creation: the pre-match is off until
  // the user turns the option on.
  UseSigMatcher = false;
  if (engine) SignatureFileName = engine->FSignatureFile;
  Log(INFO, "raw recovery engine initialized");
  const TFormatContext context{engine, SignatureFileName};
  const bool textDetection = engine && engine->hasOption(TRecoveryOption::textDetection);
  for (const TFormatSlot& slot : slots) {
    if (slot.Condition == TFormatCondition::TextDetection && !textDetection) continue;
    // The analyser id and the pre-match's sets hold one byte.
    if (Analysers.size() >= 256) {
      LogFmt(ERROR, "analyser %s refused: no analyser id left", slot.ClassName);
      continue;
    }
    if (TStreamAnalyser* a = slot.Create(context)) addStreamAnalyser(a);
  }
  logStreamAnalysers();
  SigMatcher.Compile();
  resetMimeFilter();
}

TRawAnalyser::~TRawAnalyser() { Log(INFO, "freeing raw analyser"); }

void TRawAnalyser::addStreamAnalyser(TStreamAnalyser* analyser) {
  const uint32_t id = static_cast<uint32_t>(Analysers.size());
  LogFmt(INFO, "addStreamAnalyser: adding to sigMatcher: %s (%d) ", analyser->ClassName(), id);
  Analysers.emplace_back(analyser);
  if (!MpegAnalyser) MpegAnalyser = dynamic_cast<TMPEGStreamAnalyser*>(analyser);
  analyser->RegisterSignatures(SigMatcher, static_cast<uint8_t>(id));
  for (const TMimeEntry& e : analyser->MimeEntries) MimeTypes.Add(e.Mime, e.Extension, e.IconKey, analyser);
}

void TRawAnalyser::logStreamAnalysers() const {
  Log(INFO, "----------------------------- stream analysers -------------------------------");
  for (const auto& a : Analysers) a->LogMimeEntries();
}

void TRawAnalyser::setMimeFilter(const std::string& expression) {
  LogFmt(INFO, "setMimeFilter Filter=%s", expression);
  try {
    MimeTypes.SetFilter(expression, &ActiveIds);
    FFilterInvalid = false;
  } catch (const WildcardException& e) {
    // An exception must not leave the worker; the carving runs on no filter it cannot read.
    LogFmt(ERROR, "%s", e.Message);
    ActiveIds.Clear();
    FFilterInvalid = true;
  }
}

void TRawAnalyser::resetMimeFilter() {
  Log(INFO, "resetMimeFilter");
  MimeTypes.SetFilter("*", &ActiveIds);
  FFilterInvalid = false;
  EnabledSet.clear();
  for (uint32_t i = 0; i < Analysers.size(); ++i) EnabledSet.set(i);
}

uint32_t TRawAnalyser::getPreferredAnalyseSize() {
  return FEngine && FEngine->FAnalyseVolume ? FEngine->FAnalyseVolume->getAllocBlockSize() : 0;
}

void TRawAnalyser::scanBegin() {
  FActiveById.assign(MimeTypes.GetCount(), false);
  for (uint16_t id : ActiveIds)
    if (id < FActiveById.size()) FActiveById[id] = true;
  // An analyser runs when one of its own types is active, also when a later analyser registered the
  // same mime and so owns the type in the registry.
  EnabledSet.clear();
  for (uint32_t i = 0; i < Analysers.size(); ++i) {
    for (const TMimeEntry& e : Analysers[i]->MimeEntries) {
      const TMimeType* t = MimeTypes.Find(e.Mime);
      if (t && FActiveById[t->Id]) {
        EnabledSet.set(i);
        break;
      }
    }
  }
  FLooksStamp = 0;
  FLooksTo = -1;
  FLooksStop = -1;
  FAlwaysStamp = 0;
  FAlwaysFrom = FAlwaysTo = 0;
  FAlwaysKnown.assign(Analysers.size(), TAlwaysKnown{});
  Log(INFO, "scanBegin");
  FFinished = FFilterInvalid;
  if (FFilterInvalid) Log(ERROR, "the file-type filter is invalid: the carving does not run");
  CallTimes.clear();
  CallCounts.clear();
  FLeftOut.clear();
  FWholeSteps = 0;
  FSteps = 0;
  if (MpegAnalyser) MpegAnalyser->AutoConcat = FEngine->hasOption(autoConcatBrokenVideoStreams);
  const TScanParams* params = FEngine->scanParams.get();
  TVolume* volume = FEngine->FAnalyseVolume;
  const uint32_t allocUnit =
      volume && volume->hasFlag(TVolumeFlag::flag_mountSuccess) ? volume->getAllocBlockSize() : 0;
  Log(INFO, "=== Registered mime-types -    ===");
  for (uint32_t i = 0; i < Analysers.size(); ++i) {
    Analysers[i]->MaxStreamSize = static_cast<uint64_t>(params->MaxLostFileSize);
    Analysers[i]->Options = params->FOptions;
    Analysers[i]->AllocUnit = allocUnit;
    Analysers[i]->ScanBegins();
    Analysers[i]->IsTypeActive = [this](const std::string& mime) {
      const TMimeType* t = MimeTypes.Find(mime);
      return t && t->Id < FActiveById.size() && FActiveById[t->Id];
    };
    if (!EnabledSet.test(i)) continue;
    CallTimes.push_back(0);
    CallCounts.push_back(0);
    FLeftOut.push_back(0);
    LogFmt(INFO, "%s", Analysers[i]->GetMimeTypesString());
  }
  Log(INFO, "=== Registered mime-types - end ===");
  FStatIndex.assign(Analysers.size(), 0);
  for (uint32_t i = 0, k = 0; i < Analysers.size(); ++i)
    if (EnabledSet.test(i)) FStatIndex[i] = k++;
  buildFirstLooks();
  FZeroQuiet.clear();
  for (uint32_t i = 0; i < Analysers.size(); ++i)
    if (PassOverZeros && EnabledSet.test(i) && Analysers[i]->FindsNothingInZeros(kZeroSpan)) FZeroQuiet.set(i);
  FZeroFrom = FZeroUntil = -1;
  DiskStream = std::make_unique<TDiskDataStream>(FEngine->FDisk);
  ComfortStream = std::make_unique<TComfortDataStream>(DiskStream.get());
  CurrentResult = std::make_unique<TAnalyseResult>();
  OpenResult.reset();
  noSigMatchCount = 0;
  SigMatchCount = 0;
  FLastClaimedByte = -1;
  FClaimedFrom = 0;
  FProvenStart = FProvenStop = -1;
  FOwnParts.clear();
  FChecked.clear();
  FFindStarts.clear();
  FScanOver = false;
  FOpenMinimum = 0;
  FEndInside = -1;
  // Where a deleted file's entry says that file begins, a file found by its content most likely ends.
  FDeletedStarts.clear();
  if (FEngine->FScanType == TScanType::scanDeletedFiles && FEngine->FAnalyseVolume)
    FDeletedStarts = FEngine->FAnalyseVolume->deletedFileStarts();
  if (!FDeletedStarts.empty())
    LogFmt(INFO, "%d first clusters that deleted files' entries name: a file found by its content that runs into "
           "one ends before it", FDeletedStarts.size());
  FStepsSinceFiling = 0;
  FUnchecked.clear();
  FUncheckedTo = -1;
  FKept = {-1, -1};
  // A file waiting holds its place and kind, not its bytes. The queue is long: the scan runs on through
  // a stretch of photos (costly checks) while the helpers catch up during songs and movies, where the
  // scan closes few files.
  FPool = std::make_unique<TCheckPool>(CheckThreads, 8 * size_t(CheckThreads) + 1,
                                       [engine = FEngine] { return engine->holdWhilePaused(); });
  FDiskSize = DiskStream->Size();
  FClockStart = std::chrono::steady_clock::now();
  FTicksStart = CallTicks();
}

void TRawAnalyser::buildFirstLooks() {
  FFirstLooks.clear();
  for (uint32_t i = 0; i < Analysers.size(); ++i) {
    const TStreamAnalyser& a = *Analysers[i];
    for (const auto& [offset, bytes] : {std::pair{a.FirstByteOffset, a.FirstBytes}, std::pair{a.SecondByteOffset, a.SecondBytes}}) {
      if (bytes == TBits256::All()) continue;
      auto look = std::find_if(FFirstLooks.begin(), FFirstLooks.end(), [at = offset](const TFirstLook& l) { return l.Offset == at; });
      if (look == FFirstLooks.end()) {
        look = FFirstLooks.emplace(FFirstLooks.end());
        look->Offset = offset;
        std::fill(std::begin(look->Pass), std::end(look->Pass), TBits256::All());
      }
      for (uint32_t b = 0; b < 256; ++b)
        if (!bytes.test(b)) look->Pass[b].reset(i);
    }
  }
  FFirstWordOnly = Analysers.size() <= 64;
  FFirstWord.clear();
  FFirstWordOffsets.clear();
  FFirstWordReach = 0;
  if (FFirstWordOnly)
    for (const TFirstLook& look : FFirstLooks) {
      FFirstWordOffsets.push_back(look.Offset);
      FFirstWordReach = std::max(FFirstWordReach, look.Offset);
      for (uint32_t b = 0; b < 256; ++b) FFirstWord.push_back(look.Pass[b].w[0]);
    }
  FAlwaysAsked = 0;
  if (FFirstWordOnly) {
    FAlwaysAsked = Analysers.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << Analysers.size()) - 1;
    for (const uint64_t pass : FFirstWord) FAlwaysAsked &= pass;
  }
  // A look that passes every analyser makes the looks even in number: two are taken a turn.
  if (FFirstWordOnly && FFirstWordOffsets.size() % 2 != 0) {
    FFirstWordOffsets.push_back(0);
    FFirstWord.insert(FFirstWord.end(), 256, ~uint64_t{0});
  }
}

TBits256 TRawAnalyser::firstLookPasses(std::span<const uint8_t> window) const {
  if (FFirstWordOnly) {
    // The other words stay all set: no analyser has an id there.
    TBits256 passes = TBits256::All();
    passes.w[0] = firstWordPasses(window.data(), window.size());
    return passes;
  }
  TBits256 passes = TBits256::All();
  for (const TFirstLook& look : FFirstLooks)
    if (look.Offset < window.size()) passes &= look.Pass[window[look.Offset]];
  return passes;
}

void TRawAnalyser::scan() {
  if (!ComfortStream) return;
  // Files whose checks answered meanwhile reach the results while the scan goes on.
  if (++FStepsSinceFiling >= 1024) {
    FStepsSinceFiling = 0;
    fileChecked(false);
  }
  keepUnchecked();
  const int64_t ofs = FEngine->scanDiskOfs;
  if (FEndInside >= 0 && ofs > FEndInside) lookAtEndInside();
  // Blocks of a file whose end is known are not offered again; the other scanners still see them.
  if (ofs <= FLastClaimedByte && ofs >= FClaimedFrom) return;
  // The analysers look at the block through the bytes the scan loop holds (the cache keeps them for the
  // whole step); only what lies past them is asked of the cache.
  const TDataBlock& held = FEngine->FScanBuffer;
  const std::span<const uint8_t> window =
      held.data() ? std::span<const uint8_t>(held.data(), static_cast<size_t>(held.getSize()))
                  : std::span<const uint8_t>();
  // Reads a little past the window (a check that looks at a kilobyte where the window is a block) are
  // answered from the rest of the window's cache line, where the scan loop holds it in place.
  const std::span<const uint8_t> inPlace = FEngine->FScanHeld;
  DiskStream->SetWindow(ofs, inPlace.data() && inPlace.data() == window.data() && inPlace.size() > window.size()
                                 ? inPlace
                                 : window);
  struct TWindowScope {
    TDiskDataStream* stream;
    ~TWindowScope() { stream->ClearWindow(); }
  } windowScope{DiskStream.get()};
  FLastTicks = 0;
  FTimedStep = (++FSteps & (kTimedEvery - 1)) == 0;
  TBits256 tried = EnabledSet;
  const bool preMatch = UseSigMatcher;
  if (preMatch) {
    TBits256 candidates;
    if (ComfortStream->Seek(ofs, 0) >= 0) {
      // The span may point into a cache line: the match is over before any analyser reads.
      const std::span<const uint8_t> head = ComfortStream->GetData(kPreMatchSize);
      candidates = SigMatcher.Match(head);
    }
    candidates &= EnabledSet;
    if (candidates.none()) {
      ++noSigMatchCount;
      return;
    }
    ++SigMatchCount;
    tried = candidates;
  }
  // In index order; one whose first look fails counts as a call that answered false. Without the
  // pre-match every enabled analyser counts once per step up to the one that accepts: the counts are
  // kept per step and per analyser left out, not per call.
  const TBits256 passes = firstLookPasses(window);
  const TBits256 calls = tried & passes;
  const bool whole = !preMatch;
  if (whole) ++FWholeSteps;
  // Empty space: every analyser the first look leaves finds nothing in zeros. Each counts as called.
  if ((calls & FZeroQuiet) == calls && !calls.none() && zerosAhead(ofs, window)) {
    if (!whole) tried.forEach([&](uint32_t j) { ++CallCounts[FStatIndex[j]]; });
    return;
  }
  for (uint32_t word = 0; word < 4; ++word) {
    for (uint64_t bits = calls.w[word]; bits; bits &= bits - 1) {
      const uint32_t i = word * 64 + static_cast<uint32_t>(std::countr_zero(bits));
      if (!tryAnalyser(Analysers[i].get(), FStatIndex[i], !whole)) continue;
      tried.forEach([&](uint32_t j) {
        if (whole && j > i)
          ++FLeftOut[FStatIndex[j]];
        else if (!whole && j < i && !passes.test(j))
          ++CallCounts[FStatIndex[j]];
      });
      return;
    }
  }
  if (!whole)
    tried.forEach([&](uint32_t j) {
      if (!passes.test(j)) ++CallCounts[FStatIndex[j]];
    });
}

uint32_t TRawAnalyser::quietBlocks(const TQuietRun& run) {
  if (!ComfortStream) return run.Count;
  // The pre-match counts its steps otherwise.
  if (UseSigMatcher) return 0;
  auto count = static_cast<uint32_t>(std::clamp<int64_t>(1023 - FStepsSinceFiling, 0, run.Count));
  // The place right after the last find's end is looked at before the blocks after it.
  if (FEndInside >= 0)
    count = static_cast<uint32_t>(std::clamp<int64_t>(
        FEndInside < run.Ofs ? 0 : (FEndInside - run.Ofs) / run.Step + 1, 0, count));
  // The looks depend on the bytes alone: those of an earlier run over the same held bytes stand.
  const bool same = run.Stamp != 0 && run.Stamp == FLooksStamp && run.Step == FLooksStep && run.Ofs >= FLooksFrom &&
                    run.Ofs <= FLooksTo + run.Step && (run.Ofs - FLooksFrom) % run.Step == 0;
  if (!same) {
    FLooksStamp = run.Stamp;
    FLooksStep = run.Step;
    FLooksFrom = run.Ofs;
    FLooksTo = run.Ofs - run.Step;
    FLooksStop = -1;
  }
  // What the analysers asked at every block answered stands for the same held bytes, also past a block
  // the run stopped at.
  if (run.Stamp == 0 || run.Stamp != FAlwaysStamp || run.Step != FAlwaysStep || (run.Ofs - FAlwaysFrom) % run.Step != 0) {
    FAlwaysStamp = run.Stamp;
    FAlwaysStep = run.Step;
    FAlwaysFrom = FAlwaysTo = run.Ofs;
    FAlwaysKnown.assign(Analysers.size(), TAlwaysKnown{});
  }
  // Held in registers from block to block: the calls below could change members for all the compiler knows.
  const uint32_t step = run.Step;
  const uint8_t* const data = run.Data;
  const size_t heldBytes = run.Held;
  const uint64_t always = EnabledSet.w[0] & FAlwaysAsked;
  const uint64_t others = EnabledSet.w[0] & ~always;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t ofs = run.Ofs + static_cast<int64_t>(i) * step;
    if (ofs <= FLooksTo) continue;
    if (ofs <= FLastClaimedByte && ofs >= FClaimedFrom) continue;
    if (ofs == FLooksStop) return i;
    const uint8_t* at = data + static_cast<size_t>(i) * step;
    const std::span<const uint8_t> held(at, heldBytes - static_cast<size_t>(i) * step);
    const auto stop = [&] {
      if (run.Stamp != 0) FLooksStop = ofs;
      return i;
    };
    if (FFirstWordOnly) {
      // Every id in the first word: one word of looks and of enabled analysers.
      for (uint64_t bits = others & firstWordPasses(at, run.Window); bits; bits &= bits - 1)
        if (!Analysers[static_cast<uint32_t>(std::countr_zero(bits))]->FindsNothingAt(held)) return stop();
      if (always != 0 && (ofs < FAlwaysFrom || ofs >= FAlwaysTo)) {
        // Each asked about the rest of the run at once, where it has not answered for this block yet.
        int64_t to = INT64_MAX;
        for (uint64_t bits = always; bits; bits &= bits - 1) {
          const auto id = static_cast<uint32_t>(std::countr_zero(bits));
          TAlwaysKnown& known = FAlwaysKnown[id];
          if (ofs < known.From || ofs >= known.To) {
            if (ofs == known.Stop) return stop();
            const uint32_t quiet = Analysers[id]->QuietRun(at, held.size(), count - i, step);
            known.From = ofs;
            known.To = ofs + static_cast<int64_t>(quiet) * step;
            known.Stop = quiet < count - i ? known.To : -1;
            if (quiet == 0) return stop();
          }
          to = std::min(to, known.To);
        }
        FAlwaysFrom = ofs;
        FAlwaysTo = to;
      }
    } else {
      const TBits256 calls = EnabledSet & firstLookPasses({at, run.Window});
      for (uint32_t word = 0; word < 4; ++word)
        for (uint64_t bits = calls.w[word]; bits; bits &= bits - 1)
          if (!Analysers[word * 64 + static_cast<uint32_t>(std::countr_zero(bits))]->FindsNothingAt(held)) return stop();
    }
    if (run.Stamp != 0 && ofs == FLooksTo + step) FLooksTo = ofs;
  }
  return count;
}

void TRawAnalyser::passedQuiet(const TQuietRun& run) {
  if (!ComfortStream) return;
  // As scan() counts each of these steps: one call of every enabled analyser, none accepting, where the
  // block is not the last closed file's.
  FStepsSinceFiling += run.Count;
  int64_t claimed = 0;
  if (FLastClaimedByte >= run.Ofs && run.Count > 0) {
    const int64_t step = run.Step;
    const int64_t first = FClaimedFrom <= run.Ofs ? 0 : (FClaimedFrom - run.Ofs + step - 1) / step;
    const int64_t last = std::min<int64_t>((FLastClaimedByte - run.Ofs) / step, run.Count - 1);
    claimed = std::max<int64_t>(0, last - first + 1);
  }
  FSteps += run.Count - claimed;
  FWholeSteps += run.Count - claimed;
}

bool TRawAnalyser::zerosAhead(int64_t ofs, std::span<const uint8_t> window) {
  if (window.size() < kZeroSpan) return false;
  const int64_t need = ofs + kZeroSpan;
  if (ofs >= FZeroFrom && need <= FZeroUntil) return true;
  // The run goes on from where the zeros seen end, when this window starts inside it; else it starts here.
  int64_t from = ofs;
  if (ofs >= FZeroFrom && ofs <= FZeroUntil) {
    from = FZeroUntil;
  } else {
    FZeroFrom = ofs;
  }
  const uint8_t* p = window.data() + (from - ofs);
  const uint8_t* const end = window.data() + window.size();
  // Eight bytes at a time up to the first that is not zero.
  while (p + 8 <= end) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word != 0) break;
    p += 8;
  }
  while (p < end && *p == 0) ++p;
  FZeroUntil = ofs + (p - window.data());
  return need <= FZeroUntil;
}

void TRawAnalyser::checkLittleEndian(const TStreamAnalyser* analyser, const char* operation,
                                     TComfortDataStream& stream) const {
  assert(stream.LittleEndian && "an analyser left the stream big endian");
  if (!stream.LittleEndian) {
    LogFmt(ERROR, "%s left the stream big endian in %s", analyser->ClassName(), operation);
    stream.SetLittleEndian(true);
  }
}

bool TRawAnalyser::ignoreDetection(const char* why) {
  LogFmt(DEBUG, "%s", why);
  CurrentResult->Clear();
  return false;
}

bool TRawAnalyser::tryAnalyser(TStreamAnalyser* analyser, uint32_t statIndex, bool count, int64_t at) {
  const int64_t ofs = at >= 0 ? at : FEngine->scanDiskOfs;
  ComfortStream->Seek(ofs, 0);
  if (FTimedStep && FLastTicks == 0) FLastTicks = CallTicks();
  const bool detected = analyser->Analyse(*ComfortStream, *CurrentResult);
  // One clock reading per call: each call's time runs from the previous reading of this step.
  if (FTimedStep) {
    const uint64_t now = CallTicks();
    CallTimes[statIndex] += static_cast<int64_t>(now - FLastTicks);
    FLastTicks = now;
  }
  if (count) ++CallCounts[statIndex];
  checkLittleEndian(analyser, "Analyse", *ComfortStream);
  if (!detected) return false;

  TAnalyseResult& r = *CurrentResult;
  LogFmt(DEBUG, "detected at block %d (ofs=%d), mimeType=%s by %s", ofs / FEngine->FDisk->GetBlockSize(), ofs,
         r.MimeType, analyser->ClassName());
  if (r.Start < ofs) {
    LogFmt(WARNING, "Streamanalyser is BROKEN (%s): start < scandiskofs", analyser->ClassName());
    r.Start = ofs;
  }
  r.Analyser = analyser;
  const TMimeType* type = MimeTypes.Find(r.MimeType);
  if (!type || !FActiveById[type->Id]) return ignoreDetection("ignoring (mime type not active)");

  const TScanParams* params = FEngine->scanParams.get();
  const bool knownEnd = r.Stop > 0 && !r.StopIsMinimum;
  // Stop is the last byte: one at the disk size already lies outside the disk.
  const bool validEnd = r.Stop > r.Start && r.Stop < FDiskSize;
  if (knownEnd && validEnd && FEngine->hasOption(useMinLostFileSize) && r.GetSize() < params->MinLostFileSize) {
    // Enlarging the file would take in foreign bytes and hide any file that starts in them.
    LogFmt(WARNING, "%s at %d is below MinLostFileSize, size: %d < %d", r.MimeType, r.Start, r.GetSize(),
           params->MinLostFileSize);
    return ignoreDetection("ignoring (below the minimum size)");
  }

  // The open file's own analyser, starting inside it at one of its own units and ending where it ends: the
  // file's own tail (a movie's last box, an archive's later entry), not a file of its own.
  if (OpenResult && OpenResult->Analyser == analyser && analyser->FindsOwnUnits() && knownEnd && validEnd && !OpenResult->StopIsMinimum &&
      OpenResult->Stop == r.Stop && OpenResult->Start < r.Start)
    return ignoreDetection("ignoring (the open file's own tail)");
  completeLastResult(ofs - 1);
  OpenResult = std::move(CurrentResult);
  CurrentResult = std::make_unique<TAnalyseResult>();
  TAnalyseResult& open = *OpenResult;
  LogFmt(DEBUG, "stream analyser result: type=%s, start=%d, stop=%d (size=%d)", open.MimeType, open.Start, open.Stop,
         open.GetSize());

  bool invalid = false;
  if (knownEnd) {
    if (!validEnd) {
      LogFmt(WARNING, "invalid size or end pos");
      open.Stop = 0;
      invalid = true;
    } else if (FEngine->hasOption(useMaxLostFileSize) && open.GetSize() > params->MaxLostFileSize) {
      // The limit is for files whose end is not known: a file cut at it would pass for a whole one.
      LogFmt(INFO, "%s at %d exceeds MaxLostFileSize, size: %d > %d; its end is known: kept whole", open.MimeType,
             open.Start, open.GetSize(), params->MaxLostFileSize);
    }
  }
  if (open.StopIsMinimum) LogFmt(DEBUG, "stream end=%d is just a minimum value => stopPos = next file start", open.Stop);
  FFindStarts.insert(std::upper_bound(FFindStarts.begin(), FFindStarts.end(), open.Start), open.Start);
  // An end the header declares proves nothing of the bytes before it: a newer file may stand there, so
  // the scan goes on through them, and the file's check decides at its filing whether a find there is its
  // own bytes. Only the units the analyser's own walk met are stepped over. Bytes up to an end that is only
  // the furthest the file may reach may already be the next file's: the scan goes on through them too.
  if (!invalid && !open.StopIsMaximum && open.Start < open.Stop && open.Stop < FDiskSize) {
    int64_t sure = 0;
    if (open.Claim > open.Start && open.Claim < open.Stop)
      sure = open.Claim;
    else if (open.Walked > open.Start && open.Walked <= open.Stop)
      sure = open.Walked;
    if (sure > 0) {
      LogFmt(DEBUG, "skipscanToOfs=%d ; lastResult.stop=%d, lastResult.start=%d", sure, open.Stop, open.Start);
      FLastClaimedByte = sure;
      FClaimedFrom = open.WalkedFrom > open.Start && open.WalkedFrom <= sure ? open.WalkedFrom : 0;
      // Stepping the engine over the file hides its blocks from every other scanner: only when alone.
      if (FOnlyScanner && FClaimedFrom == 0) FEngine->skipScanToOfs(sure);
    }
  }
  // The least the file's header says it holds: closed at a find before that, another file stands inside it.
  FOpenMinimum = !invalid && open.StopIsMinimum && open.Start < open.Stop && open.Stop < FDiskSize ? open.Stop : 0;
  // Its structure ends inside a block: another file may begin right after it, where no block starts.
  FEndInside = -1;
  if (knownEnd && !invalid && !open.StopIsMaximum && !open.Broken && !open.CutShort &&
      (open.Stop + 1) % FEngine->FDisk->GetBlockSize() != 0 && open.Stop + 1 < FDiskSize)
    FEndInside = open.Stop + 1;
  if (open.StopIsMinimum) open.Stop = 0;
  return true;
}

void TRawAnalyser::lookAtEndInside() {
  const int64_t at = std::exchange(FEndInside, -1);
  if (at < 0 || at >= FDiskSize || ComfortStream->Seek(at, 0) != at) return;
  uint8_t head[kPreMatchSize];
  const int32_t got = ComfortStream->Read(static_cast<uint32_t>(std::min<int64_t>(kPreMatchSize, FDiskSize - at)), head);
  if (got <= 0) return;
  const std::span<const uint8_t> window(head, static_cast<size_t>(got));
  TBits256 calls = EnabledSet & firstLookPasses(window);
  if (UseSigMatcher) calls &= got == int32_t(kPreMatchSize) ? SigMatcher.Match(window) : TBits256();
  LogFmt(DEBUG, "the file found before ends at %d, inside a block: the analysers look there", at);
  // Not one of the scan's steps: neither counted nor timed.
  const bool timed = std::exchange(FTimedStep, false);
  for (uint32_t word = 0; word < 4; ++word)
    for (uint64_t bits = calls.w[word]; bits; bits &= bits - 1) {
      const uint32_t i = word * 64 + static_cast<uint32_t>(std::countr_zero(bits));
      if (tryAnalyser(Analysers[i].get(), FStatIndex[i], false, at)) {
        FTimedStep = timed;
        return;
      }
    }
  FTimedStep = timed;
}

void TRawAnalyser::completeLastResult(int64_t closing, bool here) {
  if (!OpenResult) return;
  TAnalyseResult& r = *OpenResult;
  Log(DEBUG, "previous data stream is complete");
  // The carving gives the end itself: the next find, or the disk's end.
  bool endOpen = r.Stop == 0;
  if (r.Stop == 0) {
    r.Stop = closing;
    LogFmt(DEBUG, "setting last result (%s @ %d) stoppos to %d", r.MimeType, r.Start, closing);
  } else {
    LogFmt(DEBUG, "detected data stream size: %d", r.GetSize());
    const int64_t diskBytes = FEngine->FDisk->GetBlockCount() * static_cast<int64_t>(FEngine->FDisk->GetBlockSize());
    if (r.GetSize() > diskBytes) {
      Log(WARNING, "invalid size");
      r.Stop = closing;
    } else if (r.StopIsMaximum && r.Stop > closing && closing > r.Start) {
      LogFmt(DEBUG, "%s at %d may reach past the next find; closed at %d", r.MimeType, r.Start, closing + 1);
      r.Stop = closing;
    } else if (r.Claim > r.Start && closing >= r.Claim && closing <= r.Stop) {
      // Another file begins where the file's own bytes were not sure: its end is not known.
      LogFmt(DEBUG, "%s at %d: the next find begins at the end of its sure bytes; closed at %d", r.MimeType,
             r.Start, closing + 1);
      r.Stop = closing;
      r.SizeUnknown = true;
    }
    // The next file begins right after its units: they ended where it was written.
    if (r.CutShort && closing == r.Stop) r.CutShort = false;
  }
  if (endOpen) r.CutShort = false;
  auto file = std::make_unique<TClosedFile>(*this, std::move(r), endOpen);
  file->MinimumEnd = std::exchange(FOpenMinimum, 0);
  OpenResult.reset();
  TAnalyseResult& closed = file->Result;
  if (closed.Analyser && closed.Analyser->FinishOnlySearchesEnd(closed) &&
      CarvedKindOf(closed.MimeType) != TContentKind::None) {
    file->FinishLeft = true;
  } else if (closed.Analyser) {
    finish(*file, *ComfortStream);
  }
  if (here) {
    fileChecked(true);
    // A disk that stopped answering has no bytes for the check: the file is kept unchecked.
    file->run([this] { return !FEngine->FDiskGone; });
    FChecked.push_back(std::move(file));
    fileReady();
    return;
  }
  while (FPool->full())
    if (std::unique_ptr<TCheckJob> done = FPool->takeDone(true)) {
      FChecked.emplace_back(static_cast<TClosedFile*>(done.release()));
      takenBack();
    }
  FUnchecked.emplace_back(closed.Start, closed.Stop);
  FUncheckedTo = std::max(FUncheckedTo, closed.Stop);
  FPool->add(std::move(file));
  fileChecked(false);
}

void TRawAnalyser::takenBack() {
  if (!FUnchecked.empty()) FUnchecked.pop_front();
  if (FUnchecked.empty()) FUncheckedTo = -1;
}

void TRawAnalyser::keepUnchecked() {
  TCachedDisk* disk = FEngine->FDisk;
  if (!disk) return;
  int64_t from = FUnchecked.empty() ? -1 : FUnchecked.front().first;
  int64_t to = FUncheckedTo;
  if (OpenResult) {
    const TAnalyseResult& r = *OpenResult;
    if (from < 0) from = r.Start;
    // Where its end is not known yet, up to the next find: kept as far as the cache keeps lines.
    to = std::max(to, r.Stop > r.Start ? r.Stop : std::numeric_limits<int64_t>::max());
  }
  const std::pair<int64_t, int64_t> kept = from < 0 ? std::pair<int64_t, int64_t>{-1, -1} : std::pair{from, to};
  if (kept == FKept) return;
  FKept = kept;
  disk->keepForRereads(kept.first, kept.second);
}

void TRawAnalyser::checkClosed(TClosedFile& f, const std::function<bool()>& gate) const {
  if (!FEngine->FDisk) return;
  // A file ext3 deleted keeps its data where they were, but its map blocks among them hold zeros: where
  // blocks of zeros stand at the places of map blocks, the file is first checked with them stepped over,
  // and kept so where its check then holds across them.
  std::vector<int64_t> cleared;
  TBlockSkips skips = blockMapSkips(f.Result, &cleared);
  if (!cleared.empty() && CarvedKindOf(f.Result.MimeType) != TContentKind::None) {
    TClosedFile::TState before = f.state();
    f.TakeCleared = true;
    f.Cleared = std::move(cleared);
    checkClosedWith(f, gate, std::move(skips));
    if (f.Stopped) return;
    if (holdsAcrossCleared(f)) {
      LogFmt(INFO, "%s at %d: read past %d block(s) of zeros where the ext volume keeps its block map; its check "
             "holds across them", f.Result.MimeType, f.Result.Start, f.Cleared.size());
      return;
    }
    LogFmt(DEBUG, "%s at %d: its check does not hold with the blocks of zeros where the block map stands stepped "
           "over; read as it lies", f.Result.MimeType, f.Result.Start);
    f.restore(std::move(before));
    f.TakeCleared = false;
    f.Cleared.clear();
    skips = blockMapSkips(f.Result);
  }
  checkClosedWith(f, gate, std::move(skips));
}

bool TRawAnalyser::holdsAcrossCleared(const TClosedFile& f) const {
  const TAnalyseResult& r = f.Result;
  const TCarvedVerdict& v = f.Verdict;
  if (!f.Checked || !v.Checked || v.Broken || v.Incomplete || r.Broken) return false;
  // Only the blocks stepped over inside the file as it is listed count; its check must vouch for bytes
  // after the last of them: a kind that looks only at its headers cannot tell the map's zeros from its data.
  int64_t last = -1;
  for (int64_t c : f.Cleared)
    if (c > r.Start && c <= r.Stop) last = c;
  if (last < 0) return true;
  const int64_t after = f.Skips.fileSize(r.Start, last + f.Skips.blockSize() - r.Start);
  return std::min(v.Walk.Vouched, v.Size) > after;
}

void TRawAnalyser::checkClosedWith(TClosedFile& f, const std::function<bool()>& gate, TBlockSkips skips) const {
  TAnalyseResult& r = f.Result;
  TCachedDisk* disk = FEngine->FDisk;
  const int64_t diskSize = FDiskSize;
  const uint32_t blockSize = disk->GetBlockSize();
  f.Skips = std::move(skips);
  // The file's bytes: the run from its start, less the blocks stepped over in it.
  // A read that fails where the file's first block read before: the disk stopped answering (it may be
  // read on another thread, ahead of the check).
  std::atomic<bool> diskStopped{false};
  const TContentReader fromDisk = [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0) return 0;
    const int64_t at = f.Skips.diskOffset(r.Start, ofs);
    if (at >= diskSize) return 0;
    const uint32_t n = static_cast<uint32_t>(
        std::min<int64_t>({f.Skips.runLength(r.Start, ofs, count), diskSize - at, TDisk::kMaxReadSize}));
    const uint64_t filledBefore = ReadBlocksFilled;
    const bool read = disk->readThrough(at, n, buffer);
    if ((!read || ReadBlocksFilled != filledBefore) &&
        (disk->IsGone() || !disk->StillAnswers(r.Start / std::max<uint32_t>(blockSize, 1)))) {
      if (!disk->IsGone()) disk->NoteGone(kDiskStoppedText);
      diskStopped = true;
      return 0;
    }
    return read ? static_cast<int32_t>(n) : 0;
  };
  TContentKind kind = CarvedKindOf(r.MimeType);
  const bool pictures = kind == TContentKind::Jpeg || kind == TContentKind::Pdf;
  f.CheckedSize = f.Skips.fileSize(r.Start, r.GetSize());
  TReadAhead ahead(fromDisk, f.CheckedSize);
  const TContentReader fromPieces = [&](int64_t ofs, void* buffer, int32_t count) { return ahead(ofs, buffer, count); };
  std::optional<TReadOnce> once(std::in_place, pictures ? diskSize - r.Start : 0, fromPieces);
  // The gate is asked for bytes the thread holds too: a pause or a cancel holds a decode at its next piece.
  // A disk that stopped answering gives the check nothing more: what it checked so far is no verdict.
  const TContentReader read = [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (!gate() || diskStopped) {
      f.Stopped = true;
      return 0;
    }
    const int32_t got = (*once)(ofs, buffer, count);
    if (diskStopped) f.Stopped = true;
    return got;
  };
  // Its bytes lie in one run from its start where no block is stepped over: a deleted photo the file system's
  // scanner checked there is not decoded again.
  std::optional<TCheckPlace> place;
  place.emplace(read, static_cast<const TDisk*>(disk), f.Skips.empty() ? r.Start : -1);
  // The verdict holds the file: its size is the one the check found, on the disk with the skipped blocks.
  const auto take = [&](const TCarvedVerdict& v) {
    f.Checked = true;
    f.Verdict = v;
    f.Parts = v.Walk.Embedded;
    r.SetSize(f.Skips.span(r.Start, v.Size));
  };
  if (f.FinishLeft) {
    const TCarvedVerdict v = CheckCarvedFile(kind, f.CheckedSize, f.EndOpen, blockSize, read);
    if (f.Stopped) return;
    // Where the walk met the file's end, the analyser's search would meet the same end marker: within
    // its reach, and of the first picture.
    const TContentWalk& walk = v.Walk;
    const bool jpeg = kind == TContentKind::Jpeg;
    bool found = walk.End > 0 && (jpeg ? walk.FirstEnd == walk.End : !v.Broken) &&
                 static_cast<uint64_t>(walk.End) <= r.Analyser->MaxStreamSize;
    bool finished = false;
    if (found && kind == TContentKind::Pdf) {
      // Revisions appended after the end the check met belong to the file too, also past where the carving
      // closed it: the analyser's end search follows them. An end it gives inside the check's is the check's.
      const int64_t met = r.Start + f.Skips.span(r.Start, walk.End) - 1;
      const bool broken = r.Broken;
      finishClosed(f, gate);
      if (f.Stopped) return;
      found = r.Stop <= met;
      finished = true;
      // So is its word on a revision the search takes for broken before that end (the search reads the disk
      // as it lies: a block map block stepped over among the revisions makes one look like no revision of
      // this file); one that begins where the check's end lies is past what the check vouches for.
      if (found && r.Stop < met) r.Broken = broken;
    }
    if (found) {
      take(v);
      return;
    }
    if (!finished) finishClosed(f, gate);
    if (f.Stopped) return;
    // The end Finish gave may take in block map blocks the end the carving gave did not, or leave some out.
    TBlockSkips skips = blockMapSkips(r, f.TakeCleared ? &f.Cleared : nullptr);
    if (skips.skipped() != f.Skips.skipped()) {
      f.Skips = std::move(skips);
      ahead.forget();
      once.emplace(pictures ? diskSize - r.Start : 0, fromPieces);
      place.reset();
      place.emplace(read, static_cast<const TDisk*>(disk), f.Skips.empty() ? r.Start : -1);
    }
    kind = CarvedKindOf(r.MimeType);
  }
  cutAtLimit(f);
  if (kind == TContentKind::None) {
    // Broken where its format cannot tell, and carved to the next find: not into text that follows.
    if (r.Broken && f.EndOpen) {
      const int64_t size = f.Skips.fileSize(r.Start, r.GetSize());
      const int64_t cut = CutBeforeText(size, blockSize, read);
      if (f.Stopped) return;
      if (cut < size) {
        LogFmt(INFO, "%s at %d: broken, and text follows at %d of the %d bytes carved; cut there", r.MimeType,
               r.Start, cut, size);
        r.SetSize(f.Skips.span(r.Start, cut));
      }
    }
    // Its bytes are not judged; the pictures its structure places are.
    if (const TContentKind parts = CarvedPartsKindOf(r.MimeType); parts != TContentKind::None) {
      std::vector<std::pair<int64_t, int64_t>> placed = PlacedParts(parts, f.Skips.fileSize(r.Start, r.GetSize()), read);
      if (!f.Stopped) f.Parts = std::move(placed);
    }
    return;
  }
  f.CheckedSize = f.Skips.fileSize(r.Start, r.GetSize());
  const TCarvedVerdict v = CheckCarvedFile(kind, f.CheckedSize, f.EndOpen, blockSize, read);
  if (f.Stopped) return;
  take(v);
}

int64_t TRawAnalyser::pictureBehind(const TClosedFile& f, const std::function<bool()>& gate) const {
  const TAnalyseResult& r = f.Result;
  const TCarvedVerdict& v = f.Verdict;
  // Only a picture listed to its own end, with bytes of the carving's run left after it.
  if (f.Stopped || !f.Checked || !v.Checked || v.Broken || v.Incomplete || v.Walk.End <= 0 || v.Size != v.Walk.End ||
      r.GetSize() != f.Skips.span(r.Start, v.Walk.End) || CarvedKindOf(r.MimeType) != TContentKind::Jpeg ||
      r.Stop >= f.Decided)
    return -1;
  const TMimeType* type = MimeTypes.Find("image/jpeg");
  if (!type || type->Id >= FActiveById.size() || !FActiveById[type->Id]) return -1;
  TCachedDisk* disk = FEngine->FDisk;
  const int64_t from = r.Stop + 1;
  // A start and the segment after it, where the picture behind begins at the last place looked at.
  uint8_t bytes[kBehindReach + 24];
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(sizeof bytes, f.Decided + 1 - from));
  if (n < 4 || !gate() || !disk->readThrough(from, static_cast<uint32_t>(n), bytes)) return -1;
  for (int32_t i = 0; i < kBehindReach && i + 3 < n; ++i) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || bytes[i + 2] != 0xFF) continue;
    // As the analyser takes a start: its first segment ends where the next marker begins.
    const int64_t segmentEnd = JpegFirstSegmentEnd(bytes + i, static_cast<size_t>(n - i));
    if (segmentEnd < 0) continue;
    const int64_t marker = from + i + segmentEnd;
    uint8_t next = 0;
    if (marker > f.Decided || !disk->readThrough(marker, 1, &next) || next != 0xFF) continue;
    return from + i;
  }
  return -1;
}

std::unique_ptr<TRawAnalyser::TClosedFile> TRawAnalyser::fileBehind(const TClosedFile& f) {
  // On the scan's thread: a pause holds the check, a cancel or a disk that stopped answering ends it.
  const std::function<bool()> gate = [this] { return FEngine->holdWhilePaused() && !FEngine->FDiskGone; };
  const int64_t at = pictureBehind(f, gate);
  if (at < 0) return nullptr;
  TAnalyseResult result;
  result.MimeType = "image/jpeg";
  result.Start = at;
  result.Stop = f.Decided;
  result.StopIsMinimum = true;
  result.Analyser = f.Result.Analyser;
  LogFmt(DEBUG, "a JPEG begins at %d, right behind the end of the %s at %d: a file of its own", at, f.Result.MimeType,
         f.Result.Start);
  auto behind = std::make_unique<TClosedFile>(*this, std::move(result), true);
  behind->FinishLeft = behind->Result.Analyser && behind->Result.Analyser->FinishOnlySearchesEnd(behind->Result);
  checkClosed(*behind, gate);
  if (behind->Stopped) return nullptr;
  return behind;
}

void TRawAnalyser::cutAtLimit(TClosedFile& f) const {
  TAnalyseResult& r = f.Result;
  const TScanParams* params = FEngine->scanParams.get();
  if (f.CutAtLimit || !f.EndOpen || !FEngine->hasOption(useMaxLostFileSize) || params->MaxLostFileSize <= 0 ||
      r.GetSize() <= params->MaxLostFileSize)
    return;
  LogFmt(WARNING, "%s at %d: its end is not known; cut at MaxLostFileSize, size: %d > %d", r.MimeType, r.Start,
         r.GetSize(), params->MaxLostFileSize);
  r.SetSize(params->MaxLostFileSize);
  f.CutAtLimit = true;
}

void TRawAnalyser::finishClosed(TClosedFile& f, const std::function<bool()>& gate) const {
  TDiskDataStream disk(FEngine->FDisk, [&] {
    if (gate()) return true;
    f.Stopped = true;
    return false;
  });
  TComfortDataStream stream(&disk);
  finish(f, stream);
}

void TRawAnalyser::finish(TClosedFile& f, TComfortDataStream& stream) const {
  TAnalyseResult& r = f.Result;
  r.Analyser->Finish(stream, r);
  checkLittleEndian(r.Analyser, "Finish", stream);
  if (r.Stop < r.Start || r.Stop >= FDiskSize) {
    LogFmt(WARNING, "%s at %d: Finish gave the end %d outside the disk; keeping %d", r.MimeType, r.Start, r.Stop,
           f.Decided);
    r.Stop = f.Decided;
  }
  // An end marker that Finish searched for is no end the structure gives: where the file breaks before
  // it, the marker found lies in other bytes.
  if (r.Stop != f.Decided && !r.StopIsMinimum) f.EndOpen = false;
}

void TRawAnalyser::fileChecked(bool wait) {
  if (FPool)
    while (std::unique_ptr<TCheckJob> done = FPool->takeDone(wait)) {
      FChecked.emplace_back(static_cast<TClosedFile*>(done.release()));
      takenBack();
    }
  fileReady();
}

void TRawAnalyser::fileReady() {
  while (!FChecked.empty()) {
    TClosedFile& f = *FChecked.front();
    // A find inside it begins at a block the scan has reached: later finds lie past its end.
    if (!FScanOver && f.Result.Stop >= FEngine->scanDiskOfs) return;
    if (!findsInsideKnown(f)) return;
    const bool listed = fileClosed(f);
    const int64_t start = f.Result.Start;
    // A picture right behind it comes next, before the find that closed it; behind a find that is another
    // file's part lies more of that file.
    std::unique_ptr<TClosedFile> behind = listed ? fileBehind(f) : nullptr;
    FChecked.pop_front();
    if (behind) FChecked.push_front(std::move(behind));
    // Every file filed later begins after this one; the finds up to its start tell them nothing.
    while (!FFindStarts.empty() && FFindStarts.front() <= start) FFindStarts.pop_front();
  }
}

int64_t TRawAnalyser::vouchedEnd(const TClosedFile& f) const {
  const TAnalyseResult& r = f.Result;
  const TCarvedVerdict& v = f.Verdict;
  if (f.Stopped || !f.Checked || !v.Checked || v.Broken || v.Incomplete || v.Walk.Vouched <= 0) return r.Start;
  return r.Start + f.Skips.span(r.Start, std::min(v.Walk.Vouched, v.Size));
}

std::vector<std::pair<int64_t, int64_t>> TRawAnalyser::ownParts(const TClosedFile& f) const {
  std::vector<std::pair<int64_t, int64_t>> parts;
  if (f.Stopped) return parts;
  const int64_t start = f.Result.Start;
  for (const auto& [from, to] : f.Parts)
    parts.emplace_back(start + f.Skips.span(start, from), start + f.Skips.span(start, to));
  JoinRanges(parts);
  return parts;
}

bool TRawAnalyser::refusedAtStart(const TClosedFile& f) const {
  const TCarvedVerdict& v = f.Verdict;
  if (f.Stopped || !f.Checked || !v.Checked || !v.Broken || v.BrokeAt < 0) return false;
  return v.BrokeAt < int64_t{FEngine->FDisk->GetBlockSize()};
}

TRawAnalyser::TClosedFile* TRawAnalyser::checkedAt(int64_t start) {
  for (const std::unique_ptr<TClosedFile>& c : FChecked)
    if (c->Result.Start == start) return c.get();
  return nullptr;
}

bool TRawAnalyser::findsInsideKnown(const TClosedFile& f) {
  const TAnalyseResult& r = f.Result;
  const std::vector<std::pair<int64_t, int64_t>> parts = ownParts(f);
  for (auto find = std::lower_bound(FFindStarts.begin(), FFindStarts.end(), std::max(r.Start + 1, vouchedEnd(f)));
       find != FFindStarts.end() && *find <= r.Stop; ++find) {
    if (RangesHold(parts, *find)) continue;
    const TClosedFile* later = checkedAt(*find);
    // Still open or under its check: filed at a later turn. Once the scan is over and every check has
    // answered, a find not among them was stopped before its check.
    if (!later) return FScanOver && (!FPool || FPool->empty());
    if (!refusedAtStart(*later)) return true;
  }
  return true;
}

int64_t TRawAnalyser::otherFileInside(const TClosedFile& f, TDoubtReason& why) {
  const TAnalyseResult& r = f.Result;
  // The file's own first block is its own; what its check vouches for stays its own.
  const int64_t from = std::max(r.Start + 1, vouchedEnd(f));
  int64_t at = -1;
  // So are the pictures its structure places that hold up as such.
  const std::vector<std::pair<int64_t, int64_t>> parts = ownParts(f);
  const auto own = [&](int64_t start) { return RangesHold(parts, start); };
  // A find whose own kind refuses it at its start is a head met by chance in the file's bytes (a picture's
  // coded data hold every byte sequence now and then): no file that ends this one.
  std::vector<TClosedFile*> falseStarts;
  auto find = std::lower_bound(FFindStarts.begin(), FFindStarts.end(), from);
  for (; find != FFindStarts.end() && *find <= r.Stop; ++find) {
    if (own(*find)) continue;
    TClosedFile* later = checkedAt(*find);
    if (!later || !refusedAtStart(*later)) break;
    falseStarts.push_back(later);
  }
  if (find != FFindStarts.end() && *find <= r.Stop) {
    at = *find;
    why = TDoubtReason::AnotherFileInside;
  }
  const auto deleted = std::lower_bound(FDeletedStarts.begin(), FDeletedStarts.end(), from);
  if (deleted != FDeletedStarts.end() && *deleted <= r.Stop && (at < 0 || *deleted < at)) {
    at = *deleted;
    why = TDoubtReason::RunsIntoOtherFile;
  }
  for (TClosedFile* inside : falseStarts)
    if (at < 0 || inside->Result.Start < at) inside->InsideEarlier = true;
  return at;
}

bool TRawAnalyser::fileClosed(TClosedFile& f) {
  TAnalyseResult& r = f.Result;
  TDoubtReason doubt = TDoubtReason::None;
  if (f.InsideEarlier) {
    LogFmt(INFO, "%s at %d: its structure breaks at %d, in its first sector, inside the file filed before, which "
           "goes on over it: that file's bytes; not listed", r.MimeType, r.Start, f.Verdict.BrokeAt);
    return false;
  }
  if (f.Stopped) {
    // Stopped before or in its check: the size limit still holds for an end not known.
    cutAtLimit(f);
    LogFmt(INFO, "%s at %d: the scan was stopped before its check; kept as carved, %d bytes", r.MimeType, r.Start,
           r.GetSize());
    doubt = TDoubtReason::NotChecked;
  } else if (f.Checked) {
    const TCarvedVerdict& v = f.Verdict;
    if (v.Broken)
      LogFmt(INFO, "%s at %d: its structure breaks at %d of the %d bytes carved: possibly damaged, kept to %d",
             r.MimeType, r.Start, v.BrokeAt, f.CheckedSize, v.Size);
    else if (v.Size < f.CheckedSize)
      LogFmt(INFO, "%s at %d: its own end lies at %d of the %d bytes carved; cut there", r.MimeType, r.Start, v.Size,
             f.CheckedSize);
    if (v.Incomplete)
      LogFmt(INFO, "%s at %d: a part it cannot be used without is missing: incomplete", r.MimeType, r.Start);
    if (v.Broken)
      doubt = TDoubtReason::StructureBroken;
    else if (v.Incomplete)
      doubt = TDoubtReason::EndMissing;
  }
  const TScanParams* params = FEngine->scanParams.get();
  // Its own end inside the limit: nothing of it was cut.
  if (doubt == TDoubtReason::None && f.CutAtLimit && r.GetSize() == params->MaxLostFileSize)
    doubt = TDoubtReason::CutAtSizeLimit;
  if (doubt == TDoubtReason::None && f.MinimumEnd > f.Decided) {
    LogFmt(INFO, "%s at %d: the next find begins at %d, inside the %d bytes its header gives at least; it ends there",
           r.MimeType, r.Start, f.Decided + 1, f.MinimumEnd - r.Start + 1);
    doubt = TDoubtReason::AnotherFileInside;
  }
  if (doubt == TDoubtReason::None && r.CutShort) {
    LogFmt(INFO, "%s at %d: its units stop at %d where other bytes go on, and no file found begins there: "
           "incomplete", r.MimeType, r.Start, r.Stop + 1);
    doubt = TDoubtReason::EndMissing;
  }
  TDoubtReason why = TDoubtReason::None;
  if (const int64_t other = otherFileInside(f, why); other > r.Start) {
    if (why == TDoubtReason::AnotherFileInside)
      LogFmt(INFO, "%s at %d: another file found by its content begins at %d, inside the %d bytes it was given, "
             "where its check does not vouch for its bytes; it ends there", r.MimeType, r.Start, other, r.GetSize());
    else
      LogFmt(INFO, "%s at %d: a deleted file's entry says that file begins at %d, inside the %d bytes it was given, "
             "where its check does not vouch for its bytes; it ends there", r.MimeType, r.Start, other, r.GetSize());
    r.Stop = other - 1;
    doubt = why;
  }
  if (FEngine->hasOption(useMinLostFileSize) && r.GetSize() < params->MinLostFileSize) {
    LogFmt(WARNING, "%s at %d is below MinLostFileSize, size: %d < %d; no item", r.MimeType, r.Start, r.GetSize(),
           params->MinLostFileSize);
    return false;
  }
  if (r.GetSize() <= 0) return false;
  if (r.Start > FProvenStart && r.Start <= FProvenStop) {
    LogFmt(INFO, "%s at %d lies inside the file at %d, whose check proved it whole to %d; not listed", r.MimeType,
           r.Start, FProvenStart, FProvenStop);
    return false;
  }
  // Files are filed by their starts: a picture that ends before this one begins holds nothing later.
  FOwnParts.erase(FOwnParts.begin(), std::partition_point(FOwnParts.begin(), FOwnParts.end(),
                                                         [&](const auto& p) { return p.second <= r.Start; }));
  if (RangesHold(FOwnParts, r.Start)) {
    LogFmt(INFO, "%s at %d is a part that a file filed before places at [%d, %d); not listed", r.MimeType, r.Start,
           FOwnParts.front().first, FOwnParts.front().second);
    return false;
  }
  createItem(r, doubt, f.Skips);
  const size_t before = FOwnParts.size();
  // Only what lies within the file as listed: a part it was cut before is no longer its own.
  for (const auto& [from, to] : ownParts(f))
    if (to > r.Start + 1 && from <= r.Stop)
      FOwnParts.emplace_back(std::max(from, r.Start + 1), std::min(to, r.Stop + 1));
  if (FOwnParts.size() != before) JoinRanges(FOwnParts);
  const int64_t vouched = std::min(vouchedEnd(f), r.Stop + 1);
  if (vouched > r.Start) {
    FProvenStart = r.Start;
    FProvenStop = vouched - 1;
  }
  return true;
}

TBlockSkips TRawAnalyser::blockMapSkips(const TAnalyseResult& r, std::vector<int64_t>* cleared) const {
  if (cleared) cleared->clear();
  TVolume* volume = FEngine->FAnalyseVolume;
  TDisk* disk = FEngine->FDisk;
  if (FEngine->FAnalyseVolumeType != TFileSystemType::EXT2 || !volume || !disk || r.Stop <= r.Start) return {};
  const TExtLayout layout{volume->FFirstAllocBlockOfs, volume->getAllocBlockSize()};
  const TBlockSkips skips = ExtBlockMapSkips(
      layout, r.Start, r.Stop, [disk](int64_t ofs, void* buffer, uint32_t n) { return disk->read(ofs, n, buffer); },
      cleared);
  if (!skips.empty())
    LogFmt(DEBUG, "%s at %d: %d block map block(s) of the ext volume stepped over", r.MimeType, r.Start,
           skips.skipped().size());
  return skips;
}

void TRawAnalyser::createItem(const TAnalyseResult& r, TDoubtReason doubt, const TBlockSkips& skips) {
  TVolumeItem* root = FEngine->FRootItem;
  if (!root) return;
  const uint32_t blockSize = FEngine->FDisk->GetBlockSize();
  const int64_t startBlock = r.Start / blockSize;
  std::string name = std::to_string(startBlock);
  const std::string ext = MimeTypes.GetExtension(r.MimeType);
  if (!ext.empty()) name += "." + ext;
  auto* item = new TRawVolumeItem(name, FEngine->FAnalyseVolume, skips.fileSize(r.Start, r.GetSize()), r.Start,
                                  startBlock);
  item->SetSkips(skips);
  item->setMimeType(r.MimeType);
  // A file whose block map was stepped over does not lie in one run.
  item->setFlag(TVolumeItemFlag::DATA_CONTIGUOUS, skips.empty());
  if (doubt == TDoubtReason::None && r.Broken) doubt = TDoubtReason::StructureBroken;
  if (doubt != TDoubtReason::None) {
    item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, doubt);
  } else if (r.SizeUnknown) {
    LogFmt(INFO, "%s at %d: its format gives no end; listed to the next find, size not known", r.MimeType, r.Start);
    item->markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SizeNotKnown);
  }

  TVolumeItem* folder = root;
  const size_t slash = r.MimeType.find('/');
  if (slash != std::string::npos) {
    const std::string major = r.MimeType.substr(0, slash);
    const std::string key = "Category_" + major;
    const std::string translated = FEngine->getText(key);
    TVolumeItem* category = root->findOrCreateFolder(translated != key ? translated : major);
    if (category) {
      category->setFlag(TVolumeItemFlag::DELETED, true);
      folder = category->findOrCreateFolder(r.MimeType.substr(slash + 1, 1024));
    }
  } else {
    folder = root->findOrCreateFolder(r.MimeType);
  }
  if (!folder) {
    LogFmt(ERROR, "no folder for %s; %s dropped", r.MimeType, name);
    delete item;
    return;
  }
  folder->setFlag(TVolumeItemFlag::DELETED, true);
  item->setFlag(TVolumeItemFlag::DELETED, true);
  if (!folder->addChild(item)) {
    delete item;
    return;
  }
  found(item);
  FEngine->fireItemChanged(root);
}

void TRawAnalyser::scanEnd() {
  // A cancelled scan stops the checks at once; the file still open is checked here, as it always was.
  // So does a disk that stopped answering: the checks could not read a byte, and the file still open ends
  // where the disk was last read.
  const bool gone = FEngine->FDiskGone;
  const bool cancelled = FEngine->FScanCancelled || gone;
  if (cancelled && FPool) FPool->stop();
  if (!cancelled && FEndInside >= 0 && ComfortStream) lookAtEndInside();
  FScanOver = true;
  if (FEngine->FDisk && FPool)
    completeLastResult((gone ? FEngine->scanDiskBlock : FEngine->FDisk->GetBlockCount()) *
                           int64_t{FEngine->FDisk->GetBlockSize()} - 1,
                       cancelled);
  fileChecked(true);
  FPool.reset();
  FUnchecked.clear();
  FUncheckedTo = -1;
  if (FEngine->FDisk) FEngine->FDisk->keepForRereads(-1, -1);
  FKept = {-1, -1};
  FFindStarts.clear();
  FDeletedStarts.clear();
  Log(INFO, "scanEnd");
  const int64_t total = noSigMatchCount + SigMatchCount;
  if (total > 0)
    LogFmt(INFO, "noSigMatchCount=%d (%d percent); SigMatchCount=%d (%d percent); totalMatchCount=%d", noSigMatchCount,
           noSigMatchCount * 100 / total, SigMatchCount, SigMatchCount * 100 / total, total);
  // Each step without the pre-match called every enabled analyser but those after an accepting one.
  for (size_t k = 0; k < CallCounts.size(); ++k) CallCounts[k] += FWholeSteps - FLeftOut[k];
  const double nanoseconds =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - FClockStart).count();
  const uint64_t ticks = CallTicks() - FTicksStart;
  const double nsPerTick = ticks > 0 ? nanoseconds / static_cast<double>(ticks) : 0.0;
  uint32_t k = 0;
  for (uint32_t i = 0; i < Analysers.size() && k < CallTimes.size(); ++i) {
    if (!EnabledSet.test(i)) continue;
    const double us = static_cast<double>(CallTimes[k] * kTimedEvery) * nsPerTick / 1000.0 /
                      static_cast<double>(std::max<int64_t>(1, CallCounts[k]));
    LogFmt(INFO, "average analyser call time (%s): %.3f us", Analysers[i]->ClassName(), us);
    ++k;
  }
  ComfortStream.reset();
  DiskStream.reset();
  CurrentResult.reset();
  OpenResult.reset();
}

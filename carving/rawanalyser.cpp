#include "carving/rawanalyser.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "carving/carvedcheck.h"
#include "carving/formats/mpeg.h"
#include "carving/mimematcher.h"
#include "carving/rawvolumeitem.h"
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
}  // namespace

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
  Log(INFO, "scanBegin");
  FFinished = FFilterInvalid;
  if (FFilterInvalid) Log(ERROR, "the file-type filter is invalid: the carving does not run");
  CallTimes.clear();
  CallCounts.clear();
  FLeftOut.clear();
  FWholeSteps = 0;
  if (MpegAnalyser) MpegAnalyser->AutoConcat = FEngine->hasOption(autoConcatBrokenVideoStreams);
  const TScanParams* params = FEngine->scanParams.get();
  Log(INFO, "=== Registered mime-types -    ===");
  for (uint32_t i = 0; i < Analysers.size(); ++i) {
    Analysers[i]->MaxStreamSize = static_cast<uint64_t>(params->MaxLostFileSize);
    Analysers[i]->Options = params->FOptions;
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
  DiskStream = std::make_unique<TDiskDataStream>(FEngine->FDisk);
  ComfortStream = std::make_unique<TComfortDataStream>(DiskStream.get());
  CurrentResult = std::make_unique<TAnalyseResult>();
  OpenResult.reset();
  noSigMatchCount = 0;
  SigMatchCount = 0;
  FLastClaimedByte = -1;
  FDiskSize = DiskStream->Size();
  FClockStart = std::chrono::steady_clock::now();
  FTicksStart = CallTicks();
}

void TRawAnalyser::buildFirstLooks() {
  FFirstLooks.clear();
  for (uint32_t i = 0; i < Analysers.size(); ++i) {
    const TStreamAnalyser& a = *Analysers[i];
    if (a.FirstBytes == TBits256::All()) continue;
    auto look = std::find_if(FFirstLooks.begin(), FFirstLooks.end(),
                             [&](const TFirstLook& l) { return l.Offset == a.FirstByteOffset; });
    if (look == FFirstLooks.end()) {
      look = FFirstLooks.emplace(FFirstLooks.end());
      look->Offset = a.FirstByteOffset;
      std::fill(std::begin(look->Pass), std::end(look->Pass), TBits256::All());
    }
    for (uint32_t b = 0; b < 256; ++b)
      if (!a.FirstBytes.test(b)) look->Pass[b].reset(i);
  }
  FFirstWordOnly = Analysers.size() <= 64;
  FFirstWord.clear();
  FFirstWordOffsets.clear();
  if (FFirstWordOnly)
    for (const TFirstLook& look : FFirstLooks) {
      FFirstWordOffsets.push_back(look.Offset);
      for (uint32_t b = 0; b < 256; ++b) FFirstWord.push_back(look.Pass[b].w[0]);
    }
}

TBits256 TRawAnalyser::firstLookPasses(std::span<const uint8_t> window) const {
  if (FFirstWordOnly) {
    // The other words stay all set: no analyser has an id there.
    uint64_t first = ~uint64_t{0};
    const uint64_t* table = FFirstWord.data();
    for (const uint32_t offset : FFirstWordOffsets) {
      if (offset < window.size()) first &= table[window[offset]];
      table += 256;
    }
    TBits256 passes = TBits256::All();
    passes.w[0] = first;
    return passes;
  }
  TBits256 passes = TBits256::All();
  for (const TFirstLook& look : FFirstLooks)
    if (look.Offset < window.size()) passes &= look.Pass[window[look.Offset]];
  return passes;
}

void TRawAnalyser::scan() {
  if (!ComfortStream) return;
  const int64_t ofs = FEngine->scanDiskOfs;
  // Blocks of a file whose end is known are not offered again; the other scanners still see them.
  if (ofs <= FLastClaimedByte) return;
  // The analysers look at the block through the bytes the scan loop holds (the cache keeps them for the
  // whole step); only what lies past them is asked of the cache.
  const TDataBlock& held = FEngine->FScanBuffer;
  const std::span<const uint8_t> window =
      held.data() ? std::span<const uint8_t>(held.data(), static_cast<size_t>(held.getSize()))
                  : std::span<const uint8_t>();
  DiskStream->SetWindow(ofs, window);
  struct TWindowScope {
    TDiskDataStream* stream;
    ~TWindowScope() { stream->ClearWindow(); }
  } windowScope{DiskStream.get()};
  FLastTicks = 0;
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

void TRawAnalyser::checkLittleEndian(const TStreamAnalyser* analyser, const char* operation) {
  assert(ComfortStream->LittleEndian && "an analyser left the stream big endian");
  if (!ComfortStream->LittleEndian) {
    LogFmt(ERROR, "%s left the stream big endian in %s", analyser->ClassName(), operation);
    ComfortStream->SetLittleEndian(true);
  }
}

bool TRawAnalyser::ignoreDetection(const char* why) {
  LogFmt(DEBUG, "%s", why);
  CurrentResult->Clear();
  return false;
}

bool TRawAnalyser::tryAnalyser(TStreamAnalyser* analyser, uint32_t statIndex, bool count) {
  const int64_t ofs = FEngine->scanDiskOfs;
  ComfortStream->Seek(ofs, 0);
  if (FLastTicks == 0) FLastTicks = CallTicks();
  const bool detected = analyser->Analyse(*ComfortStream, *CurrentResult);
  // One clock reading per call: each call's time runs from the previous reading of this step.
  const uint64_t now = CallTicks();
  CallTimes[statIndex] += static_cast<int64_t>(now - FLastTicks);
  FLastTicks = now;
  if (count) ++CallCounts[statIndex];
  checkLittleEndian(analyser, "Analyse");
  if (!detected) return false;

  TAnalyseResult& r = *CurrentResult;
  LogFmt(DEBUG, "detected at block %d (ofs=%d), mimeType=%s by %s", FEngine->scanDiskBlock, ofs, r.MimeType,
         analyser->ClassName());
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

  completeLastResult(FEngine->scanDiskBlock, FEngine->FDisk->GetBlockSize());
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
  // Bytes up to an end that is only the furthest the file may reach may already be the next file's: the
  // scan goes on through them.
  if (!invalid && !open.StopIsMaximum && open.Start < open.Stop && open.Stop < FDiskSize) {
    LogFmt(DEBUG, "skipscanToOfs=%d ; lastResult.stop=%d, lastResult.start=%d", open.Stop, open.Stop, open.Start);
    FLastClaimedByte = open.Stop;
    // Stepping the engine over the file hides its blocks from every other scanner: only when alone.
    if (FOnlyScanner) FEngine->skipScanToOfs(open.Stop);
  }
  if (open.StopIsMinimum) open.Stop = 0;
  return true;
}

void TRawAnalyser::completeLastResult(int64_t block, uint32_t blockSize) {
  if (!OpenResult) return;
  TAnalyseResult& r = *OpenResult;
  Log(DEBUG, "previous data stream is complete");
  const int64_t closing = block * blockSize - 1;
  // The carving gives the end itself: the next find, or the disk's end.
  bool endOpen = r.Stop == 0;
  if (r.Stop == 0) {
    r.Stop = closing;
    LogFmt(DEBUG, "setting last result (%s @ %d) stoppos to block %d", r.MimeType, r.Start, block);
  } else {
    LogFmt(DEBUG, "detected data stream size: %d", r.GetSize());
    const int64_t diskBytes = FEngine->FDisk->GetBlockCount() * static_cast<int64_t>(FEngine->FDisk->GetBlockSize());
    if (r.GetSize() > diskBytes) {
      Log(WARNING, "invalid size");
      r.Stop = closing;
    } else if (r.StopIsMaximum && r.Stop > closing && closing > r.Start) {
      LogFmt(DEBUG, "%s at %d may reach past the next find; closed at block %d", r.MimeType, r.Start, block);
      r.Stop = closing;
    }
  }
  const int64_t decided = r.Stop;
  if (r.Analyser) {
    r.Analyser->Finish(*ComfortStream, r);
    checkLittleEndian(r.Analyser, "Finish");
  }
  if (r.Stop < r.Start || r.Stop >= FDiskSize) {
    LogFmt(WARNING, "%s at %d: Finish gave the end %d outside the disk; keeping %d", r.MimeType, r.Start, r.Stop,
           decided);
    r.Stop = decided;
  }
  // An end marker that Finish searched for is no end the structure gives: where the file breaks before
  // it, the marker found lies in other bytes.
  if (r.Stop != decided && !r.StopIsMinimum) endOpen = false;
  const TBlockSkips skips = blockMapSkips(r);
  const TScanParams* params = FEngine->scanParams.get();
  bool cutAtLimit = false;
  if (endOpen && FEngine->hasOption(useMaxLostFileSize) && params->MaxLostFileSize > 0 &&
      r.GetSize() > params->MaxLostFileSize) {
    LogFmt(WARNING, "%s at %d: its end is not known; cut at MaxLostFileSize, size: %d > %d", r.MimeType, r.Start,
           r.GetSize(), params->MaxLostFileSize);
    r.SetSize(params->MaxLostFileSize);
    cutAtLimit = true;
  }
  TDoubtReason doubt = checkKind(r, endOpen, skips);
  // Its own end inside the limit: nothing of it was cut.
  if (doubt == TDoubtReason::None && cutAtLimit && r.GetSize() == params->MaxLostFileSize)
    doubt = TDoubtReason::CutAtSizeLimit;
  if (FEngine->hasOption(useMinLostFileSize) && r.GetSize() < params->MinLostFileSize) {
    LogFmt(WARNING, "%s at %d is below MinLostFileSize, size: %d < %d; no item", r.MimeType, r.Start, r.GetSize(),
           params->MinLostFileSize);
  } else if (r.GetSize() > 0) {
    createItem(r, doubt, skips);
  }
  OpenResult.reset();
}

TBlockSkips TRawAnalyser::blockMapSkips(const TAnalyseResult& r) const {
  TVolume* volume = FEngine->FAnalyseVolume;
  TDisk* disk = FEngine->FDisk;
  if (FEngine->FAnalyseVolumeType != TFileSystemType::EXT2 || !volume || !disk || r.Stop <= r.Start) return {};
  const TExtLayout layout{volume->FFirstAllocBlockOfs, volume->getAllocBlockSize()};
  const TBlockSkips skips = ExtBlockMapSkips(layout, r.Start, r.Stop, [disk](int64_t ofs, void* buffer, uint32_t n) {
    return disk->read(ofs, n, buffer);
  });
  if (!skips.empty())
    LogFmt(DEBUG, "%s at %d: %d block map block(s) of the ext volume stepped over", r.MimeType, r.Start,
           skips.skipped().size());
  return skips;
}

TDoubtReason TRawAnalyser::checkKind(TAnalyseResult& r, bool endOpen, const TBlockSkips& skips) {
  const TContentKind kind = CarvedKindOf(r.MimeType);
  if (kind == TContentKind::None || !FEngine->FDisk) return TDoubtReason::None;
  TDisk* disk = FEngine->FDisk;
  const int64_t start = r.Start;
  const int64_t diskSize = FDiskSize;
  // The file's bytes: the run from its start, less the blocks stepped over in it.
  const TContentReader read = [disk, start, diskSize, &skips](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0) return 0;
    const int64_t at = skips.diskOffset(start, ofs);
    if (at >= diskSize) return 0;
    const uint32_t n = static_cast<uint32_t>(
        std::min<int64_t>({skips.runLength(start, ofs, count), diskSize - at, TDisk::kMaxReadSize}));
    return disk->read(at, n, buffer) ? static_cast<int32_t>(n) : 0;
  };
  const int64_t size = skips.fileSize(start, r.GetSize());
  const TCarvedVerdict v = CheckCarvedFile(kind, size, endOpen, disk->GetBlockSize(), read);
  if (v.Broken)
    LogFmt(INFO, "%s at %d: its structure breaks at %d of the %d bytes carved: possibly damaged, kept to %d",
           r.MimeType, r.Start, v.BrokeAt, size, v.Size);
  else if (v.Size < size)
    LogFmt(INFO, "%s at %d: its own end lies at %d of the %d bytes carved; cut there", r.MimeType, r.Start, v.Size,
           size);
  if (v.Incomplete) LogFmt(INFO, "%s at %d: a part it cannot be used without is missing: incomplete", r.MimeType, r.Start);
  r.SetSize(skips.span(start, v.Size));
  if (v.Broken) return TDoubtReason::StructureBroken;
  return v.Incomplete ? TDoubtReason::EndMissing : TDoubtReason::None;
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
  item->FMimeType = r.MimeType;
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
  if (FEngine->FDisk) completeLastResult(FEngine->FDisk->GetBlockCount(), FEngine->FDisk->GetBlockSize());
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
    const double us = static_cast<double>(CallTimes[k]) * nsPerTick / 1000.0 /
                      static_cast<double>(std::max<int64_t>(1, CallCounts[k]));
    LogFmt(INFO, "average analyser call time (%s): %.3f us", Analysers[i]->ClassName(), us);
    ++k;
  }
  ComfortStream.reset();
  DiskStream.reset();
  CurrentResult.reset();
  OpenResult.reset();
}

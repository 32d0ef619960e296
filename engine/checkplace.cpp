/*
 * A process-wide cache behind one mutex keeps picture verdicts by offset and size, and kind checks
 * by offset, size and extension, only while a TPictureVerdictScope is open and only for its one
 * disk. TCheckPlace objects form a per-thread stack that Of walks to find the disk and base behind
 * a reader. The decoded-picture count is a separate relaxed atomic.
 */
#include "engine/checkplace.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace {

struct TVerdicts {
  std::mutex Lock;
  const void* Disk = nullptr;  // the disk a scan runs on; none outside a scan
  int Scopes = 0;
  std::map<std::pair<int64_t, int64_t>, bool> Clean;
  std::map<std::tuple<int64_t, int64_t, std::string>, TKeptCheck> Checks;
};

TVerdicts& Verdicts() {
  static TVerdicts v;
  return v;
}

// Top of this thread's place stack; places must end in reverse order of creation, as each
// destructor restores its outer one.
thread_local TCheckPlace* tPlace = nullptr;
std::atomic<uint64_t> gDecoded{0};

}  // namespace

TPictureVerdictScope::TPictureVerdictScope(const void* disk) : FDisk(disk) {
  TVerdicts& v = Verdicts();
  std::lock_guard<std::mutex> guard(v.Lock);
  // Two scans at once on different disks keep none: a verdict stays with the disk it was read from.
  if (v.Scopes++ == 0) v.Disk = disk;
  else if (v.Disk != disk) v.Disk = nullptr;
  // Every new scope clears both maps, even a second one on the same disk.
  v.Clean.clear();
  v.Checks.clear();
}

TPictureVerdictScope::~TPictureVerdictScope() {
  TVerdicts& v = Verdicts();
  std::lock_guard<std::mutex> guard(v.Lock);
  // Disk is reset only when all scopes end: after scopes on disks 1 and 2 overlap, the one left
  // keeps nothing until both are gone.
  if (--v.Scopes == 0) v.Disk = nullptr;
  v.Clean.clear();
  v.Checks.clear();
}

TCheckPlace::TCheckPlace(const TContentReader& read, const void* disk, int64_t base)
    : FRead(&read), FDisk(disk), FBase(base), FOuter(tPlace) {
  tPlace = this;
}

TCheckPlace::~TCheckPlace() { tPlace = FOuter; }

bool TCheckPlace::Of(const TContentReader& read, const void*& disk, int64_t& base) {
  // The innermost place for this same reader object answers; one with no disk or a negative base
  // gives false without looking further out.
  for (const TCheckPlace* p = tPlace; p; p = p->FOuter) {
    if (p->FRead != &read) continue;
    disk = p->FDisk;
    base = p->FBase;
    return disk != nullptr && base >= 0;
  }
  return false;
}

int FindPictureVerdict(const void* disk, int64_t at, int64_t size) {
  TVerdicts& v = Verdicts();
  std::lock_guard<std::mutex> guard(v.Lock);
  if (!disk || disk != v.Disk) return -1;
  const auto it = v.Clean.find({at, size});
  return it == v.Clean.end() ? -1 : int(it->second);
}

void NotePictureVerdict(const void* disk, int64_t at, int64_t size, bool clean) {
  TVerdicts& v = Verdicts();
  std::lock_guard<std::mutex> guard(v.Lock);
  if (!disk || disk != v.Disk) return;
  v.Clean[{at, size}] = clean;
}

uint64_t PicturesDecoded() { return gDecoded.load(std::memory_order_relaxed); }

void NotePictureDecoded() { gDecoded.fetch_add(1, std::memory_order_relaxed); }

bool FindKindCheck(const void* disk, int64_t at, int64_t size, const std::string& extension, TKeptCheck& kept) {
  TVerdicts& v = Verdicts();
  std::lock_guard<std::mutex> guard(v.Lock);
  if (!disk || disk != v.Disk) return false;
  const auto it = v.Checks.find({at, size, extension});
  if (it == v.Checks.end()) return false;
  kept = it->second;
  return true;
}

void NoteKindCheck(const void* disk, int64_t at, int64_t size, const std::string& extension, const TKeptCheck& kept) {
  TVerdicts& v = Verdicts();
  std::lock_guard<std::mutex> guard(v.Lock);
  if (!disk || disk != v.Disk) return;
  v.Checks[{at, size, extension}] = kept;
}

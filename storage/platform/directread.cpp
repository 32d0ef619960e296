#include "storage/platform/directread.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvplatform {

namespace {
constexpr size_t kMemoryAlignment = 4096;
constexpr size_t kFailedAreasKept = 16;
// A failed cached read stands for the folio around it, whose size the kernel chooses (up to a few
// megabytes): the area read past the cache is the request rounded out to this.
constexpr int64_t kFailedAreaAlignment = 4 << 20;
}  // namespace

void TDirectReader::FreeDeleter::operator()(void* p) const { std::free(p); }

TDirectReader::~TDirectReader() {
  // The device layer may be a test's that is gone by now: the descriptor is closed by the system call.
  if (FDirectFd >= 0) TDeviceOps().Close(FDirectFd);
}

void TDirectReader::Close(TDeviceOps& ops) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FDirectFd >= 0) ops.Close(FDirectFd);
  FDirectFd = -1;
  FDirectRefused = false;
  FFailedAreas.clear();
}

bool TDirectReader::InFailedArea(int64_t offset, size_t count) const {
  const int64_t end = offset + static_cast<int64_t>(count);
  return std::any_of(FFailedAreas.begin(), FFailedAreas.end(),
                     [&](const auto& area) { return area.first < end && offset < area.second; });
}

void TDirectReader::NoteFailedArea(int64_t offset, size_t count) {
  if (FFailedAreas.size() >= kFailedAreasKept) FFailedAreas.erase(FFailedAreas.begin());
  const int64_t first = offset / kFailedAreaAlignment * kFailedAreaAlignment;
  const int64_t end = offset + static_cast<int64_t>(count);
  FFailedAreas.emplace_back(first, (end + kFailedAreaAlignment - 1) / kFailedAreaAlignment * kFailedAreaAlignment);
}

bool TDirectReader::ReadPastCache(TDeviceOps& ops, const std::string& path, void* buffer, size_t count,
                                  int64_t offset, uint32_t alignment) {
  if (FDirectRefused || alignment == 0 || offset % alignment != 0 || count % alignment != 0) return false;
  if (FDirectFd < 0) {
    FDirectFd = ops.Open(path, O_RDONLY | O_DIRECT);
    if (FDirectFd < 0) {
      FDirectRefused = true;
      return false;
    }
  }
  if (FBufferSize < count) {
    void* p = nullptr;
    const size_t size = (count + kMemoryAlignment - 1) / kMemoryAlignment * kMemoryAlignment;
    if (posix_memalign(&p, kMemoryAlignment, size) != 0) return false;
    FBuffer.reset(static_cast<uint8_t*>(p));
    FBufferSize = size;
  }
  errno = 0;
  if (!PreadExact(ops, FDirectFd, FBuffer.get(), count, offset)) {
    // The device takes no reads past the cache after all.
    if (errno == EINVAL) FDirectRefused = true;
    return false;
  }
  std::memcpy(buffer, FBuffer.get(), count);
  return true;
}

bool TDirectReader::Read(TDeviceOps& ops, int cachedFd, const std::string& path, void* buffer, size_t count,
                         int64_t offset, uint32_t alignment) {
  std::lock_guard<std::mutex> guard(FLock);
  const bool failedHere = !FDirectRefused && InFailedArea(offset, count);
  if (!failedHere) {
    if (PreadExact(ops, cachedFd, buffer, count, offset)) return true;
    NoteFailedArea(offset, count);
  }
  if (ReadPastCache(ops, path, buffer, count, offset, alignment)) return true;
  // A device that refuses reads past the cache is read through it as before.
  if (failedHere && FDirectRefused) return PreadExact(ops, cachedFd, buffer, count, offset);
  return false;
}

}  // namespace kvplatform

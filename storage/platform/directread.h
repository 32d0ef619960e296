#pragma once
// Reads of a block device past the page cache, for the places where a cached read failed. The kernel
// reads a device through its page cache in folios of up to several megabytes; when one sector of a folio
// does not read, every read inside the folio fails, also of sectors that read well. Read past the cache
// (O_DIRECT), only the sectors that do not read fail (or the page of the driver beneath, a loop device's
// file). Requests that touch an area where a cached read failed (rounded out to the largest folio) go past
// the cache at once, so a failing area is not asked for its whole folio again at every block.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/platform/devicelayer.h"

namespace kvplatform {

class TDirectReader {
public:
  TDirectReader() = default;
  ~TDirectReader();
  TDirectReader(const TDirectReader&) = delete;
  TDirectReader& operator=(const TDirectReader&) = delete;

  // Reads count bytes at offset of the device behind cachedFd through the cache, and past it where that
  // fails or where a cached read failed before; path opens the device past the cache (alignment: the
  // device's logical block size, which offset and count keep). False when the bytes cannot be read.
  bool Read(TDeviceOps& ops, int cachedFd, const std::string& path, void* buffer, size_t count, int64_t offset,
            uint32_t alignment);
  // Closes the descriptor past the cache and forgets the failed areas (the device was closed).
  void Close(TDeviceOps& ops);

private:
  bool ReadPastCache(TDeviceOps& ops, const std::string& path, void* buffer, size_t count, int64_t offset,
                     uint32_t alignment);
  bool InFailedArea(int64_t offset, size_t count) const;
  void NoteFailedArea(int64_t offset, size_t count);

  struct FreeDeleter {
    void operator()(void* p) const;
  };
  std::mutex FLock;
  int FDirectFd = -1;
  // The device refuses reads past the cache (a regular file on a file system without them): not tried again.
  bool FDirectRefused = false;
  std::unique_ptr<uint8_t, FreeDeleter> FBuffer;
  size_t FBufferSize = 0;
  // Byte ranges [first, end) where cached reads failed, the latest last; a few are kept.
  std::vector<std::pair<int64_t, int64_t>> FFailedAreas;
};

}  // namespace kvplatform

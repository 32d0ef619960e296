#pragma once
// A read-only stream over a disk. The disk is opened for reading while the stream exists.

#include <cstdint>

#include "core/streams.h"
#include "storage/disks.h"

class TDiskStream : public TStream {
public:
  explicit TDiskStream(TDisk* disk, const char* className = "TDiskStream");
  ~TDiskStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  // Writes nothing and answers 0.
  int32_t Write(const void* buffer, int32_t count) override;
  // A position outside 0..size is not taken; the answer is the position held afterwards.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return FDisk->GetSize(); }

private:
  TDisk* FDisk;
  int64_t FPosition = 0;
};

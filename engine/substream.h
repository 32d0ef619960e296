#pragma once
// A view of another stream in which a given byte offset is position 0 (an embedded picture, for one).

#include <cstdint>

#include "core/streams.h"

class TSubStream : public TStream {
public:
  // The inner stream is not owned.
  TSubStream(TStream* stream, int64_t start, const char* className = "TSubStream")
      : TStream(className), FStream(stream), FStart(start) {}

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  TStream* FStream;
  int64_t FStart;
};

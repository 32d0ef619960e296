#pragma once
// A memory block of a count of fixed-size elements, either owned or adopted from someone else.

#include <cstdint>

#include "core/common.h"

class TDataBlock : public TBaseObject {
public:
  explicit TDataBlock(const char* className = "TDataBlock");
  ~TDataBlock() override;

  int64_t getSize() const { return static_cast<int64_t>(FMemCount) * FMemSize; }
  bool alloc(int32_t memsize, int32_t memcount);
  // Keeps the contents of owned memory; a block that owns nothing allocates.
  bool realloc(int32_t memsize, int32_t memcount);
  void dealloc();
  // Adopts memory owned by someone else; it is never freed by the block.
  bool setPtr(void* data, int32_t memsize, int32_t memcount);
  // Copies msize x mcount bytes (0 meaning the block's own element size or count) to the byte offset.
  bool initWithData(const void* source, int64_t offset, int32_t msize, int32_t mcount);

  uint8_t* data() const { return static_cast<uint8_t*>(FData); }
  int32_t memCount() const { return FMemCount; }
  int32_t memSize() const { return FMemSize; }
  bool ownsData() const { return FOwnsData; }

private:
  static bool SizesValid(int32_t memsize, int32_t memcount);

  void* FData = nullptr;
  int32_t FMemCount = 0;
  int32_t FMemSize = 0;
  bool FOwnsData = false;
};

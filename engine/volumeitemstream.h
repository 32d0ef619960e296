#pragma once
// The data of one found item as a read-only stream, so that viewers and thumbnails read a file that
// exists only inside a scanned disk like any other.

#include <cstdint>

#include "core/streams.h"

class TVolumeItem;

class TVolumeItemStream : public TStream {
public:
  // The item is not owned.
  explicit TVolumeItemStream(TVolumeItem* item, const char* className = "TVolumeItemStream")
      : TStream(className), FItem(item) {}

  // Reads from the position; an answer of 0 or less from the item is "no data" and leaves the position.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void*, int32_t) override { return 0; }
  // Not clamped: a read from outside the data answers 0.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t) override {}

  TVolumeItem* Item() const { return FItem; }

private:
  TVolumeItem* FItem;
  int64_t FPosition = 0;
};

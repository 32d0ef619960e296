#include "engine/volumeitemstream.h"

#include <algorithm>

#include "engine/volumes.h"

int32_t TVolumeItemStream::Read(void* buffer, int32_t count) {
  if (!FItem || !buffer || count <= 0) return 0;
  const int64_t size = FItem->getSize();
  if (FPosition < 0 || FPosition >= size) return 0;
  const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(count, size - FPosition));
  const int32_t n = FItem->readDataTold(FPosition, buffer, wanted);
  if (n <= 0) return 0;
  const int32_t got = std::min(n, wanted);
  FPosition += got;
  return got;
}

int64_t TVolumeItemStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = (FItem ? FItem->getSize() : 0) + offset; break;
  }
  return FPosition;
}

/*
 * Shifts only seeks from the beginning by FStart and maps results back; reads pass straight
 * through.
 */
#include "engine/substream.h"

int32_t TSubStream::Read(void* buffer, int32_t count) { return FStream ? FStream->Read(buffer, count) : 0; }

int64_t TSubStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!FStream) return -1;
  const int64_t inner = FStream->Seek(origin == TSeekOrigin::soBeginning ? offset + FStart : offset, origin);
  return inner < 0 ? inner : inner - FStart;
}

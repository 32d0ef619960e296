#include "core/streams.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/printf.h"

void TStream::SetSize(int64_t) {}

int64_t TStream::Size() {
  int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

void TStream::WriteString(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    int32_t part = static_cast<int32_t>(std::min<size_t>(text.size() - done, 1u << 30));
    WriteBuffer(text.data() + done, part);
    done += static_cast<size_t>(part);
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int32_t kChunk = 64 * 1024;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(count, 1), kChunk)));
  int64_t left = count;
  while (left > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

THandleStream::THandleStream(int handle, const char* className) : TStream(className), FHandle(handle) {}

namespace {
// The kernel may transfer less than asked for, or be interrupted; only the end or an error stops.
template <typename Transfer>
int32_t TransferAll(int32_t count, Transfer transfer) {
  int32_t done = 0;
  while (done < count) {
    ssize_t n = transfer(done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return done;
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}
}  // namespace

int32_t THandleStream::Read(void* buffer, int32_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  return TransferAll(count, [&](int32_t done, size_t left) { return ::read(FHandle, p + done, left); });
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  return TransferAll(count, [&](int32_t done, size_t left) { return ::write(FHandle, p + done, left); });
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t newSize) {
  if (newSize < 0) return;
  if (Seek(newSize, TSeekOrigin::soBeginning) < 0) return;
  (void)::ftruncate(FHandle, static_cast<off_t>(newSize));
}

int64_t THandleStream::Size() {
  struct stat st {};
  if (::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
  return TStream::Size();
}

void TCustomMemoryStream::SetPointer(const uint8_t* memory, int64_t size) {
  FMemory = memory;
  FSize = size;
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  int64_t n = std::min<int64_t>(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  // As in a memory stream of the class library, the position may stand past the end; reads there give 0.
  // Offsets may come from damaged disk structures: a move that overflows is refused and changes nothing.
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target)) return -1;
  FPosition = target;
  return FPosition;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  int64_t end = 0;
  if (__builtin_add_overflow(FPosition, static_cast<int64_t>(count), &end)) return 0;
  if (end > static_cast<int64_t>(FData.size())) {
    // A position far past the end cannot be filled: the write transfers nothing instead of raising.
    try {
      FData.resize(static_cast<size_t>(end));
    } catch (const std::exception&) {
      return 0;
    }
  }
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  SetPointer(FData.data(), std::max<int64_t>(FSize, end));
  return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) return;
  FData.resize(static_cast<size_t>(newSize));
  SetPointer(FData.data(), newSize);
  if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  FData.clear();
  SetPointer(nullptr, 0);
  FPosition = 0;
}

TBufMemoryStream::TBufMemoryStream(const void* buffer, int64_t size, const char* className)
    : TCustomMemoryStream(className) {
  SetPointer(static_cast<const uint8_t*>(buffer), buffer ? std::max<int64_t>(size, 0) : 0);
}

int32_t TBufMemoryStream::Write(const void*, int32_t) {
  throw EStreamError(Sprintf("Writing to %s is not supported", ClassName()));
}

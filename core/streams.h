#pragma once
// The small stream family through which files, buffers and disks are read and written.

#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"

// Stream errors. Open and create errors name the file; read and write errors are short transfers.
KV_DECLARE_EXCEPTION(EStreamError, Exception);
KV_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KV_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KV_DECLARE_EXCEPTION(EReadError, EStreamError);
KV_DECLARE_EXCEPTION(EWriteError, EStreamError);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  explicit TStream(const char* className = "TStream") : FClassName(className) {}
  virtual ~TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  const char* ClassName() const { return FClassName; }

  // Transfer as many bytes as possible and answer the count; never raise.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // The new position, or -1 when the stream cannot move there.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  // Streams that cannot change their size ignore it.
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Measured through Seek, so the position stays where it was.
  virtual int64_t Size();

  // Like Read and Write, but a short transfer raises EReadError or EWriteError.
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);
  void WriteString(const std::string& text);
  // Copies count bytes from the source's position; a count of 0 copies the whole source from its start.
  int64_t CopyFrom(TStream& source, int64_t count);

private:
  const char* FClassName;
};

// A stream over an operating-system file descriptor that it does not own.
class THandleStream : public TStream {
public:
  explicit THandleStream(int handle, const char* className = "THandleStream");

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // Ends the file at newSize and moves the position there; a failure is not reported.
  void SetSize(int64_t newSize) override;
  // A regular file's size from its metadata; other handles measure through Seek.
  int64_t Size() override;

  int Handle() const { return FHandle; }

protected:
  int FHandle;
};

// Reading and seeking over a block of memory; writing is left to the subclasses.
class TCustomMemoryStream : public TStream {
public:
  explicit TCustomMemoryStream(const char* className = "TCustomMemoryStream") : TStream(className) {}

  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

  const uint8_t* Memory() const { return FMemory; }

protected:
  void SetPointer(const uint8_t* memory, int64_t size);

  const uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A growing stream that owns its memory.
class TMemoryStream : public TCustomMemoryStream {
public:
  explicit TMemoryStream(const char* className = "TMemoryStream") : TCustomMemoryStream(className) {}

  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;
  void Clear();

  // The contents as text, whatever the position.
  std::string DataString() const { return std::string(reinterpret_cast<const char*>(FMemory), FSize); }

private:
  std::vector<uint8_t> FData;
};

// Reads a buffer that the caller owns and keeps alive; no copy is made and nothing is freed.
class TBufMemoryStream : public TCustomMemoryStream {
public:
  TBufMemoryStream(const void* buffer, int64_t size, const char* className = "TBufMemoryStream");

  // Raises EStreamError: the caller's buffer is never written.
  int32_t Write(const void* buffer, int32_t count) override;
};

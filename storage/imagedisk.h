#pragma once
// A raw image file read as a read-only disk; an ISO 9660 image is read with 2048-byte blocks.

#include <cstdint>
#include <mutex>
#include <string>

#include "storage/disks.h"

class TImageDisk : public TDisk {
public:
  explicit TImageDisk(const std::string& fileName, const char* className = "TImageDisk");
  ~TImageDisk() override;

  bool IsReadOnlyKind() override { return true; }
  std::string GetID() override;
  bool readsConcurrently() const override { return true; }
  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool readHeldImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;

  // Appended to the identifier when another image of the same file name is listed already.
  void SetIDSuffix(const std::string& suffix) { FIDSuffix = suffix; }

  std::string fileName;
  int fileHandle = -1;

protected:
  // Reads at least this long ask first whether they lie in a hole of the file.
  static constexpr int64_t kHoleCheckBytes = 64 << 10;
  // Reads count blocks of the image file from byte offset first x block size.
  bool ReadFromFile(int64_t first, uint32_t count, void* buffer);
  // After a failed read: the disk is gone when the file is shorter now than when it was opened, or the
  // read said that its device is gone.
  void NoteGoneIfCut(int error);
  std::string BaseFileName() const;

private:
  std::string FIDSuffix;
  // The file's size when it was opened.
  int64_t FOpenedBytes = 0;
  // Bytes of the file known to hold data, no hole ([from, to), from < 0: none): reads inside them need
  // no question about holes, which would cost a system call each. Several threads read at once.
  std::mutex FDataLock;
  int64_t FDataFrom = -1;
  int64_t FDataTo = -1;
};

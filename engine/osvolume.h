#pragma once
// A folder tree that the operating system mounts, presented as a volume of the item model. Listing,
// reading, dates and sizes come from the file system; every wipe of a live file ends here.

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "engine/volumes.h"

// The calls of a file wipe that must happen in order; tests replace them to watch the order.
class TOSFileOps {
public:
  virtual ~TOSFileOps() = default;
  virtual ssize_t Write(int fd, const void* buffer, size_t count, off_t offset);
  virtual int DataSync(int fd);
  virtual int Truncate(int fd, off_t length);
};

// The operations in use; answers the previous ones. nullptr restores the real ones.
TOSFileOps* SetOSFileOps(TOSFileOps* ops);

// Eight capital letters, a point and three capital letters.
std::string RandomShortName();

class TOSVolume : public TVolume {
public:
  TOSVolume(TDisk* disk, TScanParams* scanParams, const char* className = "TOSVolume");

  bool isAllocationBlockUsed(int64_t) override { return false; }
  bool mount(bool addRootItem) override;
};

class TOSVolumeItem : public TVolumeItem {
public:
  TOSVolumeItem(const std::string& name, const std::string& folderPath, TVolume* volume, bool isContainer,
                int64_t size, const char* className = "TOSVolumeItem");
  ~TOSVolumeItem() override;

  int64_t getID() override { return 0; }
  uint32_t getModifiedTime() override { return FModifiedTime; }
  int64_t calcSize() override { return FSize; }
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  int32_t wipe(TWipeParams* params) override;

  // Opens the full path with the file mode (0 read, 1 write) unless a handle of that mode is open.
  void AutoOpenHandle(uint16_t mode);
  void ReleaseHandle();

  std::string getOSPath() const { return FFolderPath + FName; }
  const std::string& getFolderPath() const { return FFolderPath; }

  uint32_t FModifiedTime = 0;
  int64_t FSize = 0;

private:
  friend class TOSVolume;
  bool isVolumeRoot() const;
  // Each answers a result code and, where the system refused a step, its reason in why.
  int32_t wipeFile(TWipeParams* p, std::string& why);
  int32_t wipeFolder(TWipeParams* p, std::string& why);
  int32_t removeWithoutOpening(TWipeParams* p, const std::string& path, std::string& why);

  std::string FFolderPath;
  int FHandle = -1;
  uint16_t FHandleMode = 0;
  // errno of the last open that AutoOpenHandle could not make; 0 after one that it made.
  int FOpenError = 0;
};

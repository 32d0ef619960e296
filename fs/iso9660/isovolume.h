#pragma once
// ISO 9660 volumes with Joliet names: the volume descriptors, directory records, files as contiguous
// extents. Every position is computed in bytes, so images on 512-byte and 2048-byte block disks agree.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/volumes.h"

constexpr uint32_t kISOSectorSize = 2048;
constexpr uint32_t kISODirRecordMin = 34;
// Directory record flag: the file's data go on in the extent of the next record.
constexpr uint8_t kISOMultiExtent = 0x80;

// Unix seconds of the 7-byte recording date and the 17-character volume date; 0 when not a date.
uint32_t IsoRecordingDateToTime(const uint8_t* date);
uint32_t IsoVolumeDateToTime(const uint8_t* date);

// How the names of a directory's records are read.
enum class TISONameMode {
  Primary,  // the bytes as they are
  Joliet,   // UTF-16 big-endian
  Guess     // UTF-16 only when the first byte is 0 (found records of unknown origin)
};

class TISOVolume;

// One extent of a file recorded in several directory records (files of 4 GiB and more).
struct TISOExtentPart {
  int64_t Extent;
  int64_t Size;
};

class TISOVolumeItem : public TVolumeItem {
public:
  TISOVolumeItem(const std::string& name, TVolume* volume, int64_t extent, int64_t size, bool isFolder);
  static TISOVolumeItem* CreateRoot(TISOVolume* volume, int64_t extent, int64_t size);

  int64_t getID() override { return FExtent; }
  // A folder's extent.
  int64_t folderPlace() override { return isContainer() && FExtent > 0 ? FExtent : kNoFolderPlace; }
  uint32_t getModifiedTime() override { return FModified; }
  int64_t calcSize() override { return FSize; }
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  // A listing reads the folder's records; a file missing parts is told from them each time.
  bool listingRepeats() override { return true; }
  // The saved file keeps the time its record gives.
  void PostSave(const std::string& targetPath) override;

  // Joins the parts of a file that several records give, in their order; FExtent stays the first part's.
  void setParts(std::vector<TISOExtentPart> parts);

  int64_t FExtent;
  int64_t FSize;
  uint32_t FModified = 0;
  // Every part of a file of several extents; empty for a file in one extent.
  std::vector<TISOExtentPart> FParts;
};

class TISOVolume : public TVolume {
public:
  TISOVolume(TDisk* disk, TScanParams* scanParams);

  bool mount(bool addRootItem) override;
  bool isAllocationBlockUsed(int64_t) override { return true; }
  void addSystemRanges(TRangeCollection& ranges) override;

  // Byte offset in the volume of a logical block.
  int64_t extentOfs(int64_t extent) const { return extent * FLogicalBlockSize; }
  TISONameMode nameMode() const { return FGuessNames ? TISONameMode::Guess : FJoliet ? TISONameMode::Joliet : TISONameMode::Primary; }

  uint8_t FVolDesc[kISOSectorSize] = {};
  int64_t FVolSpaceSize = 0;
  int64_t FPrimDescOfs = -1;
  int64_t FSupplDescOfs = -1;
  bool FJoliet = false;
  int64_t FRootExtent = 0;
  int64_t FRootSize = 0;
  uint32_t FLogicalBlockSize = kISOSectorSize;
  // Set for volumes rebuilt from found directories, whose tree is not known.
  bool FGuessNames = false;
};

// Reads count bytes at a byte offset; false on failure.
using TISOReader = std::function<bool(int64_t offset, uint32_t count, void* buffer)>;

namespace TISOAnalyserRoutines {
// The records of the directory at byte offset dirOfs (size 0: unknown, taken from its "." record).
// incomplete, where given, is set when a sector of it could not be read (a failing read, unreadable
// blocks given as zeros) or holds a damaged record: records after it are missing from list.
bool parseDir(const TISOReader& read, int64_t dirOfs, std::vector<TISOVolumeItem*>& list, int64_t size,
              TISONameMode mode, bool* incomplete = nullptr);
// A "." record followed by a ".." record at the start of the buffer.
bool IsDotDotRecordPair(const uint8_t* buffer, uint32_t length, uint32_t& dotExtent, uint32_t& dotdotExtent,
                        uint32_t* dotSize = nullptr);
// The name of a directory record; the version suffix from ";" on is cut.
std::string RecordName(const uint8_t* name, uint32_t length, TISONameMode mode);
}  // namespace TISOAnalyserRoutines

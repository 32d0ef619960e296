#pragma once
// NTFS attributes: the generic attribute with its run list and data reads, and the attributes whose
// values are parsed into fields (file name, volume name, volume information).

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"

class TFileRecord;
class TNTFSVolume;

namespace TAttrFlag {
constexpr uint32_t COMPRESSED = 0x0001;
constexpr uint32_t RESIDENT = 0x0002;
constexpr uint32_t VALID = 0x0004;
constexpr uint32_t OWNCOPY = 0x0008;
constexpr uint32_t IDX_COMPLETE = 0x0010;
constexpr uint32_t IDX_ROOTREAD = 0x0020;
constexpr uint32_t PARSED = 0x0040;
constexpr uint32_t IDX_STOPPED = 0x0080;
constexpr uint32_t ENCRYPTED = 0x4000;
constexpr uint32_t SPARSE = 0x8000;
}  // namespace TAttrFlag

namespace TAttrType {
constexpr uint32_t STANDARD_INFORMATION = 0x10;
constexpr uint32_t ATTRIBUTE_LIST = 0x20;
constexpr uint32_t FILE_NAME = 0x30;
constexpr uint32_t VOLUME_NAME = 0x60;
constexpr uint32_t VOLUME_INFORMATION = 0x70;
constexpr uint32_t DATA = 0x80;
constexpr uint32_t INDEX_ROOT = 0x90;
constexpr uint32_t INDEX_ALLOCATION = 0xA0;
constexpr uint32_t BITMAP = 0xB0;
constexpr uint32_t LOGGED_UTILITY_STREAM = 0x100;
}  // namespace TAttrType

class TAttribute : public TBaseObject {
public:
  // h is the raw attribute inside record's raw bytes; copy mode bit 2 copies the body at once.
  // presetFlags lets a subclass mark its value as parsed before the body is looked at.
  TAttribute(const uint8_t* h, TFileRecord* record, uint32_t copyMode, const char* className = "TAttribute",
             uint32_t presetFlags = 0);
  ~TAttribute() override = default;

  bool isValid() const { return (Flags & TAttrFlag::VALID) != 0; }
  void SetValid(bool on) { Flags = on ? (Flags | TAttrFlag::VALID) : (Flags & ~TAttrFlag::VALID); }
  bool isResident() const { return (Flags & TAttrFlag::RESIDENT) != 0; }
  void SetResident(bool on) { Flags = on ? (Flags | TAttrFlag::RESIDENT) : (Flags & ~TAttrFlag::RESIDENT); }
  bool isCompressed() const { return (Flags & TAttrFlag::COMPRESSED) != 0; }
  bool HoldsOwnCopy() const { return (Flags & (TAttrFlag::OWNCOPY | TAttrFlag::PARSED)) != 0; }

  int64_t DataSize() const;
  int64_t AllocatedSize() const;
  // Bytes from the start that were ever written; the rest of the data reads as zeros.
  int64_t InitializedSize() const;
  int64_t LowVCN() const { return isResident() ? 0 : static_cast<int64_t>(FLowVCN); }
  int64_t HighVCN() const { return isResident() ? 0 : static_cast<int64_t>(FHighVCN); }
  uint8_t CompressionUnitExp() const { return FCUExp; }
  const uint8_t* ResidentData() const { return FValue; }
  uint64_t ResidentLength() const { return FValue ? FValueLen : 0; }
  void SetResidentData(const uint8_t* p, uint64_t len) {
    FValue = p;
    FValueLen = len;
  }
  uint16_t ResidentDataPos() const { return isResident() ? FValuePos : 0; }
  const uint8_t* RunList() const { return FRunList; }
  // Bytes of the run list that may be decoded: the copy's length, or up to the attribute's end.
  uint32_t RunListBound() const { return FRunListBound; }
  void SetRunList(const uint8_t* p, uint32_t bound) {
    FRunList = p;
    FRunListBound = bound;
  }
  uint16_t RunListPos() const { return isResident() ? 0 : FRunListPos; }

  void CopyResidentBody();
  void CopyRunList();
  // The owner's raw bytes go away: pointers that were not copied are cleared, positions stay.
  void ForgetRawBody();
  // Gives the attribute the raw body at h again (CopyBodiesToMemory) and copies it.
  void TakeRawBody(const uint8_t* h, uint32_t attrLen);

  bool NextRun(int64_t& lcn, uint32_t& count, uint32_t& pos) const;
  bool FirstRun(int64_t& lcn, uint32_t& count, uint32_t& pos) const {
    pos = 0;
    return NextRun(lcn, count, pos);
  }
  bool FindRun(int64_t vcn, int64_t& lcn, uint32_t& count, uint32_t& pos, int64_t& baseLcn);
  int64_t FirstLCN();

  uint32_t ReadNonResidentBody(void* buffer, uint32_t bufSize, int64_t pos, uint32_t count, bool toAllocatedSize,
                               bool decompress);
  // The bytes [pos, pos + count) of a non-resident body as its runs hold them; answers the bytes delivered.
  uint32_t ReadRuns(uint8_t* out, int64_t pos, uint32_t count, bool decompress, uint64_t limit);
  uint32_t ReadVCNs(int64_t vcn, uint32_t count, void* buffer, uint32_t bufSize, bool decompress);
  // The bytes [from, from + count) of one cluster of an uncompressed read, without the rest of the
  // cluster: count where ReadVCNs answers the whole cluster (zeros where nothing could be read).
  uint32_t ReadVCNPart(int64_t vcn, uint32_t from, uint32_t count, uint8_t* out);
  uint32_t ReadCompressedVCNs(int64_t vcn, uint32_t count, void* buffer, uint32_t bufSize);
  // The first byte of the body that the last ReadNonResidentBody handed out as zeros because its
  // cluster could not be read (past the disk's end, given up by the disk, no run for it); -1 for none.
  int64_t FirstUnreadPos() const { return FFirstUnread; }
  // A compression unit of the body did not decompress (its bytes were handed out as zeros); stays set.
  bool HadUndecodableUnit() const { return FUndecodable; }
  // Makes sure the body is present (reloads the owner's record when it went away).
  void EnsureBody();

  uint32_t Flags = 0;
  TFileRecord* Owner = nullptr;
  uint32_t Type = 0;
  std::string Name;

protected:
  // Decodes one run at pos; damaged tells a broken list from its terminating zero.
  bool DecodeRun(uint32_t pos, int64_t& offset, uint32_t& count, uint32_t& next, bool& damaged) const;
  TNTFSVolume* Volume() const;
  // The attribute part that holds vcn: itself when its own range holds it, else through the record.
  TAttribute* FindPart(int64_t vcn);
  // Notes the first byte of [pos, pos + count) that no run maps: zeros read past the initialised size stand
  // only for clusters the data hold.
  void NoteUnmapped(int64_t pos, uint32_t count);
  // The run that holds vcn (lcn -1: sparse); false, logged, when no part or run holds it.
  bool LocateVCN(int64_t vcn, int64_t& lcn, uint32_t& runCount);
  uint32_t ClusterSize() const;

  const uint8_t* FValue = nullptr;
  uint64_t FValueLen = 0;
  uint16_t FValuePos = 0;
  const uint8_t* FRunList = nullptr;
  uint32_t FRunListBound = 0;
  uint32_t FRunListLen = 0;
  uint64_t FLowVCN = 0;
  uint64_t FHighVCN = 0;
  uint64_t FAllocSize = 0;
  uint64_t FDataSize = 0;
  uint64_t FInitSize = 0;
  uint8_t FCUExp = 0;
  uint16_t FRunListPos = 0;
  bool FHasDescriptor = false;
  std::vector<uint8_t> FCopy;
  int64_t FFirstUnread = -1;
  bool FUndecodable = false;
  // While set, each cluster that NoteUnread notes is added by its VCN.
  std::vector<int64_t>* FUnreadVcns = nullptr;

  // Notes byte from of cluster vcn; a damaged VCN far out of range counts from the end of the range.
  void NoteUnread(int64_t vcn, uint32_t clusterSize, uint32_t from = 0) {
    const int64_t limit = (INT64_MAX - clusterSize) / std::max<uint32_t>(clusterSize, 1);
    const int64_t pos = vcn < 0 ? 0 : vcn > limit ? INT64_MAX : vcn * clusterSize + from;
    if (FFirstUnread < 0 || pos < FFirstUnread) FFirstUnread = pos;
    if (FUnreadVcns) FUnreadVcns->push_back(vcn);
  }
};

class TAttributeData : public TAttribute {
public:
  TAttributeData(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
      : TAttribute(h, record, copyMode, "TAttributeData") {}
};

class TAttributeFilename : public TAttribute {
public:
  TAttributeFilename(const uint8_t* h, TFileRecord* record, uint32_t copyMode);

  uint64_t ParentRef = 0;
  uint32_t CreationTime = 0, ModifiedTime = 0, MFTChangeTime = 0, LastAccessTime = 0;
  uint64_t AllocSize = 0;
  uint64_t RealSize = 0;
  uint32_t FileFlags = 0;
  uint8_t NameSpace = 0;
  std::string FileName;
};

class TAttributeVolumeName : public TAttribute {
public:
  TAttributeVolumeName(const uint8_t* h, TFileRecord* record, uint32_t copyMode);
  std::string VolName;
};

class TAttributeVOLUMEINFORMATION : public TAttribute {
public:
  TAttributeVOLUMEINFORMATION(const uint8_t* h, TFileRecord* record, uint32_t copyMode);
  uint8_t MajorVersion = 0, MinorVersion = 0;
  uint16_t VolFlags = 0;
};

// Parses a $FILE_NAME value of len bytes; false when the value does not hold its name.
struct TFileNameValue {
  uint64_t ParentRef = 0;
  uint32_t CreationTime = 0, ModifiedTime = 0, MFTChangeTime = 0, LastAccessTime = 0;
  uint64_t AllocSize = 0, RealSize = 0;
  uint32_t FileFlags = 0;
  uint8_t NameSpace = 0;
  std::string Name;
};
bool ParseFileNameValue(const uint8_t* v, uint64_t len, TFileNameValue& out);

#pragma once
// One MFT FILE record with its attributes, its attribute list and its extension records.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "fs/ntfs/ntfsattributes.h"

class TNTFSVolume;
class TFileRecord;
class TAttributeIndexRoot;

namespace TRecState {
constexpr uint16_t REC_DATAINTACT = 0x0002;
constexpr uint16_t REC_DATAOVERWRITTEN = 0x0004;
constexpr uint16_t REC_VALID = 0x0008;
constexpr uint16_t REC_BODIESCOPIED = 0x0010;
constexpr uint16_t REC_ASSIGNED = 0x0040;
constexpr uint16_t REC_SHARED = 0x0080;
constexpr uint16_t REC_VIRTUAL = 0x0100;
constexpr uint16_t REC_ORPHAN = 0x0200;
// Found by the lost-file scan on a volume whose cluster size nothing on the disk ties to the record: its
// non-resident data would be read with a guessed geometry, so it is not read at all.
constexpr uint16_t REC_CLUSTERSIZEUNKNOWN = 0x0400;
}  // namespace TRecState

namespace TRecParse {
constexpr uint32_t RF_INDEXROOT = 0x01;
constexpr uint32_t RF_INDEXALLOC = 0x02;
constexpr uint32_t RF_ATTRIBUTES = 0x08;
constexpr uint32_t RF_COPYBODIES = 0x10;
constexpr uint32_t RF_INDEXSAMPLE = 0x20;
}  // namespace TRecParse

// The lazy holder of an extension record's base record.
class TBaseFileRecordCont {
public:
  TBaseFileRecordCont(int64_t baseMFTNo, TFileRecord* record, TNTFSVolume* volume);
  ~TBaseFileRecordCont();
  TBaseFileRecordCont(const TBaseFileRecordCont&) = delete;
  TBaseFileRecordCont& operator=(const TBaseFileRecordCont&) = delete;
  TFileRecord* GetRecord();
  void Load();

  int64_t BaseMFTNo = 0;
  // The base record's sequence number as the extension record names it.
  uint16_t BaseSeqNo = 0;
  TFileRecord* Record = nullptr;
  TNTFSVolume* Volume = nullptr;
  bool Owned = false;
  // Set while loading, so a base that names its own extension again does not load forever.
  bool Loading = false;
};

class TAttributeListEntry : public TBaseObject {
public:
  // entry holds len bytes (the entry's own length, checked by the caller).
  TAttributeListEntry(const uint8_t* entry, uint32_t len);
  ~TAttributeListEntry() override;

  TFileRecord* Record = nullptr;
  bool Valid = false;
  uint32_t Type = 0;
  std::string Name;
  uint64_t LowVCN = 0;
  uint64_t MFTRef = 0;
  // The record the entry names belongs to another file now: the part it held is gone.
  bool Refused = false;
};

class TAttributeList : public TAttribute {
public:
  TAttributeList(const uint8_t* h, TFileRecord* record, uint32_t copyMode);
  ~TAttributeList() override;
  void ReInitAttrListStruc();

  std::vector<TAttributeListEntry*> Entries;
  uint32_t ErrorCount = 0;
  bool Reading = false;
};

class TFileRecord : public TBaseObject {
public:
  explicit TFileRecord(TNTFSVolume* volume);
  ~TFileRecord() override;

  static TFileRecord* CreateFromMFTNo(int64_t mftNo, TNTFSVolume* volume, uint32_t flags);
  static TFileRecord* CreateFromDiskOfs(int64_t diskOfs, TNTFSVolume* volume, uint32_t flags);
  // mem holds memSize bytes of a record whose fixups are applied; it is not kept.
  static TFileRecord* CreateFromMem(const uint8_t* mem, uint32_t memSize, TNTFSVolume* volume, int64_t diskOfs,
                                    uint32_t flags);

  bool isValid() const { return (State & TRecState::REC_VALID) != 0; }
  void SetValid(bool on) { State = on ? (State | TRecState::REC_VALID) : (State & ~TRecState::REC_VALID); }
  uint32_t BytesAllocatedOnDisk() const;
  // Bytes of the raw record that a walk may read: min(bytes in use, allocated, bytes held).
  uint32_t RecBound() const;
  uint32_t RemainingBytes(const uint8_t* p) const;
  const uint8_t* RecMem() const { return fRecMem; }

  std::string FileName() const;
  uint32_t FileAttributes() const;
  uint32_t CreationTime() const;
  uint32_t ModifiedTime() const;
  uint32_t LastAccessTime() const;
  bool IsDirectory() const;
  int64_t ParentMFTNo() const;
  bool IsExtension() const { return BaseRecord != nullptr; }
  // Gives the record to a volume with the extension records its list has loaded: their attributes
  // are read with the geometry of the volume the file belongs to.
  void SetVolume(TNTFSVolume* volume);

  bool SelectStream(const std::string& name);
  bool ReadData(int64_t& pos, uint32_t count, void* buffer, uint32_t bufSize, uint32_t& bytesRead, bool decompress);
  void CheckDataClusters();
  // A run of clusters on the volume: [Lcn, Lcn + Count).
  struct TClusterRun {
    int64_t Lcn = 0;
    int64_t Count = 0;
  };
  // The clusters that reading the file's data streams (the unnamed one and the named ones, every part
  // of each) reads, run by run: sparse parts and clusters past the written bytes are read from nowhere.
  std::vector<TClusterRun> DataClusters();
  // The same runs as the record names them, past the volume's end too: visit(lcn, clusters) answers false
  // to leave the rest of that part.
  void WalkDataRuns(const std::function<bool(int64_t lcn, int64_t clusters)>& visit);
  void ReloadBodies();
  void CopyBodiesToMemory();
  bool ParseAttributes(uint32_t flags);
  // Writes the raw encrypted form of the file to path + ".$efs"; true when it was written whole. why gets
  // the system's error text of a failed create or write.
  bool SaveEncryptedTo(const std::string& path, std::string* why = nullptr);

  TAttribute* FindAttribute(uint32_t type, int64_t vcn, uint16_t occurrence, const std::string& name, bool anyName,
                            uint16_t depth);
  // Whether an extension record is still this record's: it names this record as its base by number and
  // sequence (a deleted base record's sequence went on by one when it was freed), and it is not in use
  // for a file that lives where this one is deleted.
  bool ExtensionBelongs(const TFileRecord& extension) const;
  // Takes the parts that free extension records hold for this record although its list does not name them
  // (a list written before its last extension was added): each record that belongs here, each part the
  // list lacks. Resolves the main attributes again.
  void AdoptExtensions(const std::vector<int64_t>& numbers);
  void FindMainAttributes();
  void ReInitAllNonResidentAttr(bool full);
  void InitBaseRecordCont();
  // The first attribute of this record of the given type (for the volume's name and information).
  TAttribute* FirstOfType(uint32_t type) const;
  const std::vector<TAttribute*>& Attributes() const { return fAttributes; }
  const std::vector<std::pair<std::string, TAttribute*>>& StreamList() const { return Streams; }
  // Named streams the attribute list names whose record could not be found or read.
  const std::vector<std::string>& LostStreams() const { return fLostStreams; }

  uint32_t AllocatedSize = 0;
  uint16_t State = 0;
  int64_t MFTNo = 0;
  int64_t Ofs = -1;
  TNTFSVolume* Volume = nullptr;
  TAttributeIndexRoot* IndexRoot = nullptr;
  TAttributeFilename* FileNameAttr = nullptr;
  TAttribute* dataObj = nullptr;
  TAttributeList* AttrList = nullptr;
  TBaseFileRecordCont* BaseRecord = nullptr;
  uint32_t AttributeError = 0;
  // The record holds an $ATTRIBUTE_LIST, also when its body could not be read (AttrList is then nil).
  bool HasAttrListAttr = false;
  uint16_t RecordFlags = 0;
  // $STANDARD_INFORMATION times and attribute bits (the current ones; $FILE_NAME keeps old copies).
  bool HasStdInfo = false;
  uint32_t SICreationTime = 0, SIModifiedTime = 0, SIMFTChangeTime = 0, SILastAccessTime = 0, SIFileAttributes = 0;
  // The same modification and record-change times as stored (100 ns steps): they order writes within a second.
  uint64_t SIModifiedFileTime = 0, SIMFTChangeFileTime = 0;
  // The journal's sequence number of the record's last change (0 where no journal is kept).
  uint64_t LogSeqNo = 0;
  // The record's sequence number: with MFTNo, the reference other structures name it by.
  uint16_t SequenceNo = 0;
  // The first cluster of a non-resident $ATTRIBUTE_LIST (-1 for none): where its body lies on the volume.
  int64_t ListLcn = -1;

private:
  friend class TAttribute;
  friend class TAttributeList;
  void LoadByNumber(int64_t mftNo, uint32_t flags);
  // Record 0 whose name or data lie in extension records: resolves them through the list, read with
  // the runs of its own first $DATA part.
  void ResolveMFTThroughOwnList();
  void LoadAtDiskOfs(int64_t diskOfs, uint32_t flags);
  // Reads size bytes at disk offset diskOfs into buf.
  bool ReadRaw(int64_t diskOfs, uint32_t size, std::vector<uint8_t>& buf);
  // Reads the record with number MFTNo through the $MFT data.
  bool ReadRawByNumber(int64_t mftNo, uint32_t size, std::vector<uint8_t>& buf);
  void TakeHeaderFields();
  void DropRawBytes();
  void ClearAttributes();
  void AddStream(const std::string& name, TAttribute* attr);

  const uint8_t* fRecMem = nullptr;
  uint32_t fRecMemSize = 0;
  bool fLoadedByNumber = false;
  bool fReloading = false;
  std::vector<TAttribute*> fAttributes;
  std::vector<std::pair<std::string, TAttribute*>> Streams;
  std::vector<std::string> fLostStreams;
};

/*
 * Shows a three-column property table for one disk: the general disk fields, the fields of its
 * concrete disk class, what a trial mount finds on it, and then the same for each partition. Every
 * row stores its untranslated language key beside the translated caption, so FindRow and ValueOf
 * can find rows by key in any language. SetDisk is the entry point: it sets FDisk, rebuilds the
 * table through ShowDiskInfo and refits columns and window. The context-menu actions copy one row,
 * copy the whole table as text, or write that text to the log, each run guarded.
 */
#include "ui/dialogs/diskinfoform.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cinttypes>
#include <cstring>

#include "core/lang.h"
#include "core/logging.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "engine/recoverymounter.h"
#include "engine/volumes.h"
#include "fs/exfat/exfatvolume.h"
#include "fs/ext2/ext2volume.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fattypes.h"
#include "fs/fat/fatvolume.h"
#include "fs/hfs/hfsvolume.h"
#include "fs/iso9660/isovolume.h"
#include "fs/ntfs/ntfsparams.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "storage/platform/windisk.h"
#include "storage/raiddisk.h"
#include "ui/dialogs/gridfit.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/dialogs/raidwords.h"
#include "ui/views/dialogservice.h"
#include "ui/views/escapecloses.h"
#include "ui/views/qtext.h"

namespace {
std::string U(uint64_t v) { return std::to_string(v); }
std::string S(int64_t v) { return std::to_string(v); }
// A switch reads as a word of the chosen language, not as the number of the Boolean.
std::string F(bool v) { return Tr(v ? "gui_Yes" : "gui_No"); }

// The media and partition kinds as language keys, in the order of their numbers.
const char* const DiskMediaKeys[4] = {"diskinfo_media_unknown", "diskinfo_media_removable", "diskinfo_media_cddvd",
                                      "diskinfo_media_fixed"};
const char* const PartTypeKeys[14] = {
    "diskinfo_part_unknown",    "diskinfo_part_other",       "diskinfo_part_linuxdata",   "diskinfo_part_linuxswap",
    "diskinfo_part_linuxraid",  "diskinfo_part_linuxlvm",    "diskinfo_part_fat",         "diskinfo_part_ntfs",
    "diskinfo_part_applehfs",   "diskinfo_part_appleraid",   "diskinfo_part_winreserved", "diskinfo_part_winbasicdata",
    "diskinfo_part_winlvmmeta", "diskinfo_part_winlvmdata"};

// Out-of-range numbers are shown as digits: with the four media keys, 3 gives the fixed-disk text
// and 7 gives "7".
std::string NameOf(const char* const* keys, int count, int64_t i) {
  return i >= 0 && i < count ? Tr(keys[i]) : std::to_string(i);
}

// What the innermost disk is, in words rather than its class name.
std::string BaseDiskKind(TDisk* disk) {
  // Checked in this order; a disk of neither class reads as other.
  if (dynamic_cast<TImageDisk*>(disk)) return Tr("diskinfo_kind_image");
  if (dynamic_cast<TWinDisk*>(disk)) return Tr("diskinfo_kind_drive");
  return Tr("diskinfo_kind_other");
}

// Little-endian fields of the volume descriptor; all bytes of a fixed-length text, trailing blanks kept.
uint32_t Le32(const uint8_t* d, int ofs) {
  // The top byte is widened before shifting, so the shift stays in unsigned arithmetic. Example:
  // bytes 00 08 00 00 give 2048.
  return d[ofs] | (d[ofs + 1] << 8) | (d[ofs + 2] << 16) | (static_cast<uint32_t>(d[ofs + 3]) << 24);
}
uint32_t Le16(const uint8_t* d, int ofs) { return d[ofs] | (d[ofs + 1] << 8); }
// Embedded zero bytes are kept, since the whole field is copied.
std::string Fixed(const uint8_t* d, int ofs, int n) { return std::string(reinterpret_cast<const char*>(d + ofs), n); }
std::string IsoDate(const uint8_t* d, int ofs) {
  const uint32_t time = IsoVolumeDateToTime(d + ofs);
  // A result of 0 is shown as the not-available text.
  return time ? DateTimeToDisplayStr(time) : Tr("core_notAvailable");
}

// Width passed for the caption column both at construction and again after each fill.
constexpr int kDesignPropertyWidth = 250;

}  // namespace

TFormDiskInfo::TFormDiskInfo(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FormDiskInfo");
  CloseOnEscape(this);
  Logger->Log(TLogLevel::INFO, "TFormDiskInfo.FormCreate");
  auto* layout = new QVBoxLayout(this);
  LabelDiskInfo = new QLabel(this);
  layout->addWidget(LabelDiskInfo);
  // No row fills column 0, which stays a 12-pixel margin; captions go in column 1 and values in
  // column 2.
  StringGrid1 = new QTableWidget(0, 3, this);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->verticalHeader()->hide();
  FitGridRows(StringGrid1, 20);
  StringGrid1->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  StringGrid1->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  StringGrid1->setHorizontalHeaderLabels({"", Q(Tr("diskinfo_columnproperty")), Q(Tr("diskinfo_columnvalue"))});
  StringGrid1->setColumnWidth(0, 12);
  FitGridColumn(StringGrid1, 1, kDesignPropertyWidth);
  StringGrid1->setColumnWidth(2, 300);
  StringGrid1->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(StringGrid1, 1);

  setWindowTitle(Q(Tr("diskinfo_caption")));
  LabelDiskInfo->setText(Q(Tr("diskinfo_label")));
  MenuItemCopyRow = new QAction(Q(Tr("diskinfo_popup_copyrow")), this);
  MenuItemCopyRow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  MenuItemCopy = new QAction(Q(Tr("diskinfo_popup_copy")), this);
  MenuItemDumpToLog = new QAction(Q(Tr("diskinfo_popup_dumptolog")), this);
  MenuItemDumpToLog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  // The shortcuts act only while the grid or a child of it has focus; adding the actions to the
  // grid also makes them its context menu.
  for (QAction* a : {MenuItemCopyRow, MenuItemCopy, MenuItemDumpToLog}) {
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    StringGrid1->addAction(a);
  }
  StringGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(MenuItemCopyRow, &QAction::triggered, this,
          [this] { RunGuarded("TFormDiskInfo.MenuItemCopyRowClick", true, [this] { MenuItemCopyRowClick(); }); });
  connect(MenuItemCopy, &QAction::triggered, this,
          [this] { RunGuarded("TFormDiskInfo.MenuItemCopyClick", true, [this] { MenuItemCopyClick(); }); });
  connect(MenuItemDumpToLog, &QAction::triggered, this,
          [this] { RunGuarded("TFormDiskInfo.MenuItemDumpToLogClick", true, [this] { MenuItemDumpToLogClick(); }); });
  // Used by MountVolume for the trial mounts.
  FMounter = std::make_unique<TRecoveryMounter>(nullptr);
  resize(640, 560);
}

TFormDiskInfo::~TFormDiskInfo() = default;

// A null disk is allowed and leaves the table empty; columns and window are refitted after every
// fill.
void TFormDiskInfo::SetDisk(TDisk* disk) {
  if (disk) Logger->LogFmt(TLogLevel::INFO, "TFormDiskInfo.SetDisk: %s", disk->GetName());
  FDisk = disk;
  RunGuarded("TFormDiskInfo.SetDisk", true, [this] {
    ShowDiskInfo();
    FitGridColumn(StringGrid1, 1, kDesignPropertyWidth);
    FitGridColumn(StringGrid1, 2, 300);
    WidenWindowForGrid(this, StringGrid1);
  });
}

// row is the 1-based number of the row to write and is advanced past it. Example: row 1 grows the
// table to one row, fills index 0 and leaves row at 2. An empty key gives an empty caption.
void TFormDiskInfo::AddRow(int& row, const std::string& key, const std::string& value) {
  StringGrid1->setRowCount(row);
  auto* name = new QTableWidgetItem(key.empty() ? QString() : Q(Tr(key)));
  // The raw key, not its translation, is what FindRow matches.
  name->setData(Qt::UserRole, Q(key));
  StringGrid1->setItem(row - 1, 1, name);
  // The whole text goes in, blanks and all: fixed-length fields keep their width.
  StringGrid1->setItem(row - 1, 2, new QTableWidgetItem(QString::fromUtf8(value.data(), static_cast<int>(value.size()))));
  ++row;
}

// A blank separator row: empty key, caption and value.
void TFormDiskInfo::AddEmptyRow(int& row) { AddRow(row, "", ""); }

void TFormDiskInfo::ShowDiskInfo() {
  Logger->Log(TLogLevel::INFO, "TFormDiskInfo.ShowDiskInfo");
  // Clearing first means the old table never survives a change of disk, even a change to null.
  StringGrid1->setRowCount(0);
  if (!FDisk) return;
  int row = 1;
  TDisk* d = FDisk;
  // Rows are appended one by one, so that a row count of row - 1 always holds what was added.
  auto add = [&](const char* key, const std::string& value) {
    StringGrid1->setRowCount(row);
    AddRow(row, key, value);
  };
  add("diskinfo_name", d->GetName());
  add("diskinfo_id", d->GetID());
  add("diskinfo_disktype", NameOf(DiskMediaKeys, 4, d->GetMediaType()));
  add("diskinfo_parttype", NameOf(PartTypeKeys, 14, d->PartitionType()));
  add("diskinfo_disksize", FormatSizeShown(static_cast<uint64_t>(d->GetSize())));
  add("diskinfo_diskbytesize", U(static_cast<uint64_t>(d->GetSize())));
  add("diskinfo_blockcount", U(static_cast<uint64_t>(d->GetBlockCount())));
  add("diskinfo_blocksize", U(d->GetBlockSize()));
  add("diskinfo_ParentBaseBlock", U(static_cast<uint64_t>(d->ParentBaseBlock)));
  add("diskinfo_physicalblockofs", U(d->physicalBlockOfs));
  add("diskinfo_physicalblocksize", U(d->PhysicalBlockSize()));
  add("diskinfo_devicepath", d->GetDisplayPath());
  add("diskinfo_mountpoint", d->GetPath());
  add("diskinfo_interface", d->FInterface);
  // A disk that wraps another disk counts as filtered; only then is the kind of the innermost disk
  // shown.
  const bool filtered = d->InnerDisk() != nullptr;
  add("diskinfo_isfilteredDisk", F(filtered));
  if (filtered) add("diskinfo_FilteredDiskType", BaseDiskKind(d->GetBaseDisk()));
  add("diskinfo_lockcount", U(static_cast<uint32_t>(d->LockCount())));
  add("diskinfo_lost", F(d->GetIsLostVolume()));
  add("diskinfo_iswholePhysicalDisk", F(d->GetIsPhysical()));
  add("diskinfo_errorcounter", U(static_cast<uint64_t>(d->GetReadErrorCount())));
  add("diskinfo_filesystemoffset", U(static_cast<uint64_t>(d->GetStartBlock())));
  add("diskinfo_AutoAddBadBlocks", F(d->autoAddBadBlocks));
  add("diskinfo_AutoSkipBadBlocks", F(d->autoSkipBadBlocks));
  add("diskinfo_FastBadBlockSkipping", F(d->fastSkipBadBlocks));
  add("diskinfo_badblockcount", U(static_cast<uint32_t>(d->badBlockTable.Count())));
  add("diskinfo_IsSystemVolume", F(d->FIsSystem));
  // Rows specific to the disk's class; a disk of none of these three classes gets none.
  if (auto* w = dynamic_cast<TWinDisk*>(d)) {
    add("diskinfo_UseIOCTLscsi", F(w->fUseIOCTLscsi));
    add("diskinfo_Authorize", F(w->fAuthorize));
    add("diskinfo_Locked", F(w->fLocked));
    add("diskinfo_Mounted", F(w->fMounted));
    add("diskinfo_ContainsPageFile", F(w->fContainsPageFile));
  } else if (auto* img = dynamic_cast<TImageDisk*>(d)) {
    add("diskinfo_imagefilename", img->fileName);
  } else if (auto* raid = dynamic_cast<TRAIDDisk*>(d)) {
    add("diskinfo_RaidProductID", raid->productId);
    const TRAIDParameters& p = raid->params;
    add("diskinfo_RaidType", RAIDTypeName(p.raidType));
    add("diskinfo_RaidNumOfRotDisks", U(p.diskCount));
    std::string order, firsts;
    // The kMaxDisks cap keeps a larger diskCount from indexing past the arrays. Each entry keeps
    // its separator, so order 2, 0, 1 gives "2, 0, 1, ".
    for (int i = 0; i < p.diskCount && i < TRAIDParameters::kMaxDisks; ++i) {
      order += std::to_string(p.diskOrder[static_cast<size_t>(i)]) + ", ";
      firsts += S(p.GetFirstSector(i)) + ", ";
    }
    add("diskinfo_RaidRotationTranslation", order);
    add("diskinfo_RaidStripeSectors", U(static_cast<uint32_t>(p.stripeSectors)));
    add("diskinfo_RaidParityRotation", ShownRotationName(p.parityRotation));
    add("diskinfo_RaidFirstSectors", firsts);
    add("diskinfo_ParityCheckCount", U(raid->parityChecks));
    add("diskinfo_ParityCheckFailures", U(raid->parityErrors));
  }
  // The whole disk's own volume rows come before the partition list; nothing is added when it does
  // not mount.
  ShowVolumeInfo(FDisk, row);
  AddEmptyRow(row);
  const int32_t parts = FDisk->GetPartitionCount();
  add("diskinfo_numberofPartitions", S(parts));
  // Keys such as diskinfo_name repeat for every partition, so reaching a later one by key needs a
  // start row passed to FindRow.
  for (int32_t i = 0; i < parts; ++i) {
    TDisk* p = FDisk->GetPartition(i);
    add("diskinfo_partitionNo", S(i));
    add("diskinfo_name", p->GetName());
    add("diskinfo_id", p->GetID());
    add("diskinfo_parentBaseBlock", U(static_cast<uint64_t>(p->ParentBaseBlock)));
    // Block-range rows appear only for partitions of the TPartition class.
    if (auto* part = dynamic_cast<TPartition*>(p)) {
      add("diskinfo_FirstBlock", U(static_cast<uint64_t>(part->firstBlock)));
      add("diskinfo_LastBlock", U(static_cast<uint64_t>(part->lastBlock)));
    }
    ShowVolumeInfo(p, row);
    AddEmptyRow(row);
  }
}

// On success volume owns what automount produced; on failure any object automount left is deleted
// and volume stays empty, while fsType keeps whatever automount reported.
void TFormDiskInfo::MountVolume(TDisk* disk, std::unique_ptr<TVolume>& volume, TFileSystemType& fsType) {
  volume.reset();
  fsType = TFileSystemType::None;
  if (!disk) return;
  Logger->LogFmt(TLogLevel::INFO, "TFormDiskInfo.aDisk: %s", disk->GetName());
  TVolume* v = nullptr;
  if (FMounter->automount(disk, false, v, fsType)) {
    volume.reset(v);
    Logger->LogFmt(TLogLevel::INFO, "TFormDiskInfo.aDisk: %s successfully mounted", disk->GetName());
  } else {
    delete v;
  }
}

// Mounts the disk only for the length of this call; the volume is destroyed on return, so every
// value must be read before then. A disk that does not mount adds no rows.
void TFormDiskInfo::ShowVolumeInfo(TDisk* disk, int& row) {
  if (!disk) return;
  Logger->Log(TLogLevel::INFO, "TFormDiskInfo.ShowVolumeInfo");
  std::unique_ptr<TVolume> volume;
  TFileSystemType fsType = TFileSystemType::None;
  MountVolume(disk, volume, fsType);
  if (!volume) return;
  auto add = [&](const char* key, const std::string& value) { AddRow(row, key, value); };
  TVolume* v = volume.get();
  add("diskinfo_volumename", v->FName);
  add("diskinfo_volumefs", FileSystemName(fsType));
  if (v->getDisk()) add("diskinfo_volumedisk", v->getDisk()->GetName());
  add("diskinfo_volumeallocblocksize", U(v->getAllocBlockSize()));
  add("diskinfo_volumeDiskOffset", S(v->getDiskOffset()));
  add("diskinfo_volumeFirstAllocBlockOfs", U(static_cast<uint64_t>(v->FFirstAllocBlockOfs)));
  add("diskinfo_volumeUseMarkerBitmap", F(v->hasFlag(TVolumeFlag::flag_recordReads)));
  if (auto* fat = dynamic_cast<TFATVolume*>(v)) {
    add("diskinfo_FATBlockCount", U(fat->fBlockCount));
    add("diskinfo_FATClusterCount", U(fat->FClusterCount));
    add("diskinfo_FATRootDirSize", U(fat->fRootDirSize));
    add("diskinfo_FATRootDirCluster", U(fat->FRootDirCluster));
    add("diskinfo_FATRootDirOfs", S(fat->FRootDirOfs));
    add("diskinfo_FATDataOfs", S(fat->FVolDataOfs));
    TFAT* table = fat->getFat();
    // A volume without a FAT table shows FATnone and FAT number 0.
    add("diskinfo_FATType", FatTypeName(table ? table->fatType : FATnone));
    add("diskinfo_FATUseNo", S(table ? table->useFat : 0));
    add("diskinfo_FATenableReverseLookupTable", F(fat->FEnableReverseLot));
  } else if (auto* ex = dynamic_cast<TExFATVolume*>(v)) {
    const TExFATSuperBlock* sb = ex->superBlock.get();
    // Turns the FAT start block into a byte offset; masking the shift count keeps it below 64.
    // Example: block 128 with blockbits 9 gives 65536. Without a superblock, this row and the
    // root-cluster row are left out.
    if (sb) add("diskInfo_exfat_fatOfs", U(static_cast<uint64_t>(sb->fatblockstart) << (sb->blockbits & 63)));
    add("diskInfo_exfat_BitmapOfs", S(ex->bitmapOfs));
    add("diskInfo_exfat_BitmapClus", U(ex->bitmapClus));
    add("diskInfo_exfat_UpcaseOfs", S(ex->upcaseOfs));
    add("diskInfo_exfat_UpcaseClus", U(ex->upcaseClus));
    add("diskInfo_exfat_rootOfs", S(ex->rootOfs));
    if (sb) add("diskInfo_exfat_rootClus", U(static_cast<uint64_t>(sb->rootdircluster)));
    add("diskInfo_exfat_labelOfs", S(ex->labelOfs));
  } else if (auto* ntfs = dynamic_cast<TNTFSVolume*>(v)) {
    add("diskinfo_NTFSSkipBadMarkedClus", F(ntfs->SkipBadMarkedClus));
    add("diskinfo_NTFSclusbitmapsize", U(ntfs->clusbitmapsize));
    if (const TNTFSParams* p = ntfs->Params) {
      add("diskinfo_NTFSBootSeecValid", F(p->BootSectorValid));
      add("diskinfo_NTFSBytesPerClus", U(p->BytesPerClus));
      add("diskinfo_NTFSBytesPerFileRecord", U(p->BytesPerFileRecord));
      add("diskinfo_NTFSBytesPerIndexBlock", U(p->BytesPerIndexBlock));
      add("diskinfo_NTFSMetaMftStartLcn", S(p->MetaMftStartLcn));
      add("diskinfo_NTFSMetaMftMirrorStartLcn", S(p->MetaMftMirrorStartLcn));
      add("diskinfo_NTFSCountOfClusters", S(p->CountOfClusters));
      const uint32_t bs = v->getDisk() ? v->getDisk()->GetBlockSize() : 0;
      // Total bytes divided by the disk's block size, e.g. 1048576 / 512 = 2048; 0 when the volume
      // has no disk or the block size is 0.
      add("diskinfo_NTFSTotalSectors", S(bs ? p->TotalBytes / bs : 0));
    }
  } else if (auto* hfs = dynamic_cast<THFSVolume*>(v)) {
    add("diskinfo_HFSVolumeNameFound", F(hfs->FVolumeNameFound));
    add("diskinfo_HFSAllocBlockCount", U(static_cast<uint64_t>(hfs->FAllocBlockCount)));
    add("diskinfo_HFSRFARecursiveCounter", U(hfs->RFARecursiveCounter));
    add("diskinfo_HFSRecCatFileNodeSize", U(hfs->FRecCatFileNodeSize));
    add("diskinfo_HFSAllocFileContentsSize", U(static_cast<uint64_t>(hfs->FAllocFileContentsSize)));
    add("diskinfo_HFSVolumeHeaderOfs", U(static_cast<uint64_t>(hfs->FVolumeHeaderOfs)));
  } else if (auto* e2 = dynamic_cast<TEXT2Volume*>(v)) {
    add("diskinfo_EXT2superblockofs", U(static_cast<uint64_t>(e2->FSuperblockOfs)));
    add("diskinfo_EXT2blockgroupno", U(e2->FBlockGroupNo));
    // Any non-zero value reads as yes.
    add("diskinfo_EXT2SparseSuper", F(e2->FSparseSuper != 0));
    add("diskinfo_EXT2RevMajor", U(e2->FRevMajor));
    add("diskinfo_EXT2RevMinor", U(e2->FRevMinor));
    add("diskinfo_EXT2blockcount", U(e2->FBlockCount));
    add("diskinfo_EXT2INodesPerGroup", U(e2->FInodesPerGroup));
    add("diskinfo_EXT2BlocksPerGroup", U(e2->FBlocksPerGroup));
    add("diskinfo_EXT2BlockGroups", U(e2->FGroupCount));
    add("diskinfo_EXT2INodeSize", U(e2->FInodeSize));
    add("diskinfo_EXT2InodesCount", U(e2->FInodesCount));
    add("diskinfo_EXT2useBlockGroupNoForDescriptors", U(e2->FDescGroup));
  } else if (auto* iso = dynamic_cast<TISOVolume*>(v)) {
    // Fields are read at fixed offsets of the volume descriptor, up to byte 1041, so FVolDesc must
    // hold at least 1042 bytes.
    const uint8_t* d = iso->FVolDesc;
    add("diskinfo_ISOVD_typ", U(d[0]));
    add("diskinfo_ISOstd_id", Fixed(d, 1, 5));
    add("diskinfo_ISOvd_vers", U(d[6]));
    add("diskinfo_ISOsys_id", Fixed(d, 8, 32));
    add("diskinfo_ISOvol_id", Fixed(d, 40, 32));
    add("diskinfo_ISOvol_spc_size", U(Le32(d, 80)));
    add("diskinfo_ISOvol_set_size", U(Le16(d, 120)));
    add("diskinfo_ISOvol_seq_nr", U(Le16(d, 124)));
    add("diskinfo_ISOlog_blc_size", U(Le16(d, 128)));
    add("diskinfo_ISOpth_tb_size", U(Le32(d, 132)));
    add("diskinfo_ISOtyp_path_tb", U(Le32(d, 140)));
    add("diskinfo_ISOopt_path_tb", U(Le32(d, 144)));
    add("diskinfo_ISOvol_set_id", Fixed(d, 190, 128));
    add("diskinfo_ISOpubl_id", Fixed(d, 318, 128));
    add("diskinfo_ISOdata_prep_id", Fixed(d, 446, 128));
    add("diskinfo_ISOappl_id", Fixed(d, 574, 128));
    add("diskinfo_ISOc_file_id", Fixed(d, 702, 37));
    add("diskinfo_ISOabstr_file_id", Fixed(d, 739, 37));
    add("diskinfo_ISObibl_file_id", Fixed(d, 776, 37));
    add("diskinfo_ISOvol_creat_datime", IsoDate(d, 813));
    add("diskinfo_ISOvol_mod_datime", IsoDate(d, 830));
    add("diskinfo_ISOvol_expi_datime", IsoDate(d, 847));
    add("diskinfo_ISOvol_eff_datime", IsoDate(d, 864));
    add("diskinfo_ISOfile_struct_ver", U(d[881]));
    add("diskinfo_ISOxa_sign", Fixed(d, 1024, 8));
    add("diskinfo_ISOxa_flags", U(Le16(d, 1032)));
    add("diskinfo_ISOstartup_dir", Fixed(d, 1034, 8));
  }
}

// Row numbers are 1-based like AddRow's; the search starts at from and gives -1 when no row
// carries the key.
int TFormDiskInfo::FindRow(const std::string& key, int from) const {
  for (int r = from; r <= StringGrid1->rowCount(); ++r) {
    const QTableWidgetItem* it = StringGrid1->item(r - 1, 1);
    if (it && it->data(Qt::UserRole).toString().toStdString() == key) return r;
  }
  return -1;
}

std::string TFormDiskInfo::ValueOf(int row) const {
  // Row numbers below 1 and rows without a value give an empty string.
  const QTableWidgetItem* it = row >= 1 ? StringGrid1->item(row - 1, 2) : nullptr;
  if (!it) return "";
  const QByteArray b = it->text().toUtf8();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

std::string TFormDiskInfo::GetInfoText() {
  if (!FDisk) return "";
  std::string text;
  try {
    // Lines end in CRLF. The header is followed by an empty line, then one more for the grid's
    // title row. Each row then gives one line as "caption: value", or just the value where the
    // caption is empty, so blank separator rows become blank lines.
    text = TrFmt("diskinfo_dumpheader", FDisk->GetName()) + "\r\n\r\n";
    text += "\r\n";  // the title row: its captions are not cells
    for (int r = 0; r < StringGrid1->rowCount(); ++r) {
      const QTableWidgetItem* name = StringGrid1->item(r, 1);
      const QTableWidgetItem* value = StringGrid1->item(r, 2);
      const std::string n = name ? name->text().toStdString() : "";
      const std::string v = value ? value->text().toStdString() : "";
      if (!n.empty()) text += n + ": ";
      text += v + "\r\n";
    }
  } catch (...) {
    // Any exception while building throws away the partial text.
    return "";
  }
  return text;
}

void TFormDiskInfo::MenuItemCopyRowClick() {
  // Nothing is copied when no row is current, where currentRow gives -1.
  const int r = StringGrid1->currentRow();
  if (r < 0 || r >= StringGrid1->rowCount()) return;
  const QTableWidgetItem* name = StringGrid1->item(r, 1);
  const QTableWidgetItem* value = StringGrid1->item(r, 2);
  Dialogs().SetClipboardText((name ? name->text().toStdString() : "") + ": " +
                             (value ? value->text().toStdString() : ""));
}

// Copies the whole table as GetInfoText builds it; if building fails, an empty string is copied.
void TFormDiskInfo::MenuItemCopyClick() {
  Logger->Log(TLogLevel::INFO, "TFormDiskInfo.MenuItemCopyClick");
  Dialogs().SetClipboardText(GetInfoText());
}

// Writes the same text as the copy action, as one log entry.
void TFormDiskInfo::MenuItemDumpToLogClick() {
  Logger->Log(TLogLevel::INFO, "TFormDiskInfo.MenuItemDumpToLogClick");
  Logger->LogFmt(TLogLevel::INFO, "%s", GetInfoText());
}

/*
 * A window listing one volume item's and its volume's properties as name/value rows in a
 * three-column grid. It also lets three of those values be written back into the item or volume:
 * the FAT32 high word of the first cluster, the cluster size and the disk offset.
 * ShowItemProperties builds the table, then CountTotals walks a folder's descendants, filling the
 * size and count rows as it goes. While the walk runs it pumps events, so Escape, hiding or a
 * request for another item can stop it. Grid rows are addressed from 1 by AddRow, FindRow,
 * CellText and SetCellText, with row 0 standing for the header. The form registers with
 * TResultReaders so that freeing results drops its item and waits for a running count.
 */
#include "ui/dialogs/propertiesform.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "core/lang.h"
#include "core/logging.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "engine/params.h"
#include "engine/volumes.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fattable.h"
#include "fs/fat/fattypes.h"
#include "fs/fat/fatvolume.h"
#include "fs/ntfs/ntfsparams.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/disks.h"
#include "ui/dialogs/gridfit.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/views/dialogservice.h"
#include "ui/views/qtext.h"
#include "ui/views/resultreaders.h"

namespace {
// Shown as unsigned, so an ID or offset kept in a signed field reads without a minus sign.
std::string U(int64_t v) { return std::to_string(static_cast<uint64_t>(v)); }
std::string IntText(int64_t v) { return std::to_string(v); }
// Prints the same value in decimal and hexadecimal, e.g. 3 as "3 / 0x3".
std::string Hi(uint64_t v) { return Sprintf("%d / 0x%x", v, v); }

// The cluster size a volume may be given: a power of two from a sector to the largest exFAT cluster.
constexpr int64_t kMinClusterSize = 512;
// 32 MiB, i.e. 33554432 bytes.
constexpr int64_t kMaxClusterSize = 32 * 1024 * 1024;

// Signed 64-bit decimal, or hexadecimal after "$"; the whole text must be the number.
bool ParseEditInt(const std::string& text, int64_t& value) {
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  size_t b = 0;
  while (b < t.size() && t[b] == ' ') ++b;
  t = t.substr(b);
  if (t.empty()) return false;
  int base = 10;
  bool neg = false;
  size_t i = 0;
  // One optional sign comes before the "$", e.g. " -$10 " parses as hexadecimal 16 and gives -16.
  if (t[0] == '-' || t[0] == '+') {
    neg = t[0] == '-';
    i = 1;
  }
  if (i < t.size() && t[i] == '$') {
    base = 16;
    ++i;
  }
  // A sign or "$" with no digits after it is rejected.
  if (i >= t.size()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long mag = std::strtoull(t.c_str() + i, &end, base);
  // strtoull would itself skip blanks and accept a sign, so the first digit is checked here to
  // refuse texts such as "--5" or "$ 5"; ERANGE means the magnitude passed the unsigned 64-bit
  // range.
  if (errno == ERANGE || end != t.c_str() + t.size() || !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  if (base == 10 && !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  if (neg) {
    if (mag > static_cast<unsigned long long>(INT64_MAX) + 1) return false;
    // 2^63 has no positive int64_t form, so it maps straight to INT64_MIN instead of being
    // negated.
    value = mag == static_cast<unsigned long long>(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(mag);
  } else {
    // A decimal value above INT64_MAX is refused, but a hexadecimal one up to 64 bits is kept by
    // its bit pattern, e.g. "$FFFFFFFFFFFFFFFF" gives -1.
    if (base == 10 && mag > static_cast<unsigned long long>(INT64_MAX)) return false;
    value = static_cast<int64_t>(mag);
  }
  return true;
}

// A zero timestamp means none was stored and is shown as not available.
std::string DateText(uint32_t t) { return t ? DateTimeToDisplayStr(t) : Tr("core_notAvailable"); }

// A last access kept as a day only is shown without a time of day that was never stored.
std::string LastAccessDisplayStr(TVolumeItem* item) {
  const uint32_t t = item->getLastAccessTime();
  return item->lastAccessIsDateOnly() ? DateToDisplayStr(t) : DateTimeToDisplayStr(t);
}
std::string LastAccessText(TVolumeItem* item) {
  // As in DateText, a zero time is shown as not available rather than formatted.
  return item->getLastAccessTime() ? LastAccessDisplayStr(item) : Tr("core_notAvailable");
}

// A FAT32 item's first cluster has a high word of its own; FAT12 and FAT16 entries keep none, and other
// file systems keep their first cluster elsewhere. A FAT item whose table is not known may be FAT32.
bool HasHighClusterWord(TVolumeItem* item) {
  auto* fat = dynamic_cast<TFATVolumeItem*>(item);
  if (!fat) return false;
  auto* volume = dynamic_cast<TFATVolume*>(fat->getVolume());
  // Without a volume or a loaded table the type is FATnone, which counts as FAT32 here.
  const TFatType type = volume && volume->getFat() ? volume->getFat()->fatType : FATnone;
  return type == FAT32 || type == FATnone;
}

// The first cluster with a new high word, or a reason it is not taken ("" when it is).
std::string RefusedHighWord(TFATVolumeItem* item, const std::string& typed, bool parsed, int64_t value,
                            uint32_t& cluster) {
  const uint64_t current = static_cast<uint64_t>(item->getFirstDataCluster());
  // The high word must fit 16 bits; the message quotes what was typed and the current first
  // cluster.
  if (!parsed || value < 0 || value > 0xFFFF) return TrFmt("prop_refused_clusterhigh", typed, U(static_cast<int64_t>(current)));
  // The new high word replaces the upper 16 bits and the low word is kept, e.g. value 3 and
  // current 0x00020005 give 0x00030005 = 196613.
  cluster = static_cast<uint32_t>((static_cast<uint64_t>(value) << 16) | (current & 0xFFFF));
  // Clusters are counted from 2: the last one of the volume is its count + 1.
  auto* volume = dynamic_cast<TFATVolume*>(item->getVolume());
  // The range is checked only when the volume knows its cluster count; a count of 0 lets any
  // cluster through.
  if (volume && volume->FClusterCount > 0 && cluster > static_cast<uint64_t>(volume->FClusterCount) + 1)
    return TrFmt("prop_refused_clusterpastend", std::to_string(cluster), std::to_string(uint64_t{volume->FClusterCount} + 1),
                 U(static_cast<int64_t>(current)));
  return {};
}

// The file system of a volume class as a user names it.
const std::pair<const char*, const char*> kFileSystemOfClass[] = {
    {"TFATVolume", "FAT"},        {"TNTFSVolume", "NTFS"},         {"TExFATVolume", "exFAT"},
    {"TEXT2Volume", "ext2/ext3"}, {"THFSVolume", "HFS/HFS+"},      {"TISOVolume", "ISO 9660"},
};

// A volume's file system, in place of its class name; a FAT volume with its table tells its FAT type.
std::string FileSystemText(TVolume* v) {
  // A FAT volume whose table is loaded names its exact FAT type, ahead of the generic "FAT" from
  // the class table.
  if (auto* fat = dynamic_cast<TFATVolume*>(v); fat && fat->getFat() && fat->getFat()->fatType != FATnone)
    return FatTypeName(fat->getFat()->fatType);
  const std::string name = v->ClassName();
  for (const auto& [cls, fs] : kFileSystemOfClass)
    if (name == cls) return fs;
  if (name == "TOSVolume") return Tr("prop_fs_system");
  if (name == "TPlaceholderVolume") return Tr("prop_fs_none");
  // An unlisted volume class is shown by its class name.
  return name;
}

// What the item is, in place of its class name: a file or folder of its volume's file system, a file found
// by its signature, or a folder the program made for the result list.
std::string ItemKindText(TVolumeItem* item) {
  const std::string name = item->ClassName();
  if (name == "TRawVolumeItem") return Tr("prop_kind_signature");
  // An item without a volume is treated as a folder of the result list as well.
  if (name == "TDummyVolumeItem" || !item->getVolume()) return Tr("prop_kind_resultfolder");
  return TrFmt(item->isContainer() ? "prop_kind_folder" : "prop_kind_file", FileSystemText(item->getVolume()));
}

std::string StatusOf(TVolumeItem* item) {
  std::string s;
  item->getStatusText(s);
  return s;
}

// The states of an item and of a volume in the user's words. The flags the program keeps for its own
// bookkeeping (shown in the list, processed, ticked, ...) mean nothing to a person and are left out.
const std::pair<uint64_t, const char*> kItemStates[] = {
    {TVolumeItemFlag::DELETED, "prop_state_deleted"},
    {TVolumeItemFlag::LOST, "prop_state_lost"},
    {TVolumeItemFlag::ISENCRYPTED, "prop_state_encrypted"},
    {TVolumeItemFlag::WIPED, "prop_state_wiped"},
    {TVolumeItemFlag::IS_FS_ROOT, "prop_state_fsroot"},
    {TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED, "prop_state_highcluster"},
    {TVolumeItemFlag::DATA_CONTIGUOUS, "prop_state_contiguous"},
    {TVolumeItemFlag::DATA_GUESSED, "prop_state_guessed"}};
// These keys are passed to Tr unchanged, so the volume state texts use the flag names themselves
// as translation keys.
const std::pair<uint64_t, const char*> kVolumeStates[] = {
    {TVolumeFlag::flag_bsrebuilt, "flag_bsrebuilt"},       {TVolumeFlag::flag_mountSuccess, "flag_mountSuccess"},
    {TVolumeFlag::flag_bsondisk, "flag_bsondisk"},         {TVolumeFlag::flag_notyetmounted, "flag_notyetmounted"},
    {TVolumeFlag::flag_rootEmpty, "flag_rootEmpty"},       {TVolumeFlag::flag_fsoriginal, "flag_fsoriginal"},
    {TVolumeFlag::flag_fsreconstructed, "flag_fsreconstructed"}, {TVolumeFlag::flag_bsvalid, "flag_bsvalid"},
    {TVolumeFlag::flag_bsInvalid, "flag_bsInvalid"}};

template <class TObject, size_t N>
std::string StatesText(const TObject& object, const std::pair<uint64_t, const char*> (&states)[N],
                       const std::function<const char*(uint64_t flag, const char* key)>& keyOf = nullptr) {
  std::string text;
  // Set flags are joined with ", " in table order; keyOf may replace a flag's translation key, and
  // without it the table's key is used.
  for (const auto& [flag, key] : states)
    if (object.hasFlag(flag)) text += (text.empty() ? "" : ", ") + Tr(keyOf ? keyOf(flag, key) : key);
  return text;
}

// A file found by its content whose format gives no end is told so, not as read from a guessed place.
std::string ItemStatesText(TVolumeItem& item) {
  return StatesText(item, kItemStates, [&](uint64_t flag, const char* key) {
    // The doubt reason is read on each call, but only the DATA_GUESSED entry uses it.
    const bool sizeNotKnown = item.doubtReason() == TDoubtReason::SizeNotKnown;
    return flag == TVolumeItemFlag::DATA_GUESSED && sizeNotKnown ? "prop_state_sizenotknown" : key;
  });
}

constexpr int kDesignPropertiesWidth = 250;

}  // namespace

TFormProperties::TFormProperties(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("FormProperties");
  // The item shown goes with the tree: no later edit or report may reach it.
  TResultReaders::Add(this, [this] {
    FItem = nullptr;
    FHavePending = false;
    FPendingItem = nullptr;
  });
  auto* layout = new QVBoxLayout(this);
  // Column 0 is a narrow, non-editable margin; column 1 holds the property name with its
  // translation key in UserRole; column 2 holds the value, the only editable column.
  StringGrid1 = new QTableWidget(0, 3, this);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
  StringGrid1->verticalHeader()->hide();
  FitGridRows(StringGrid1, 20);
  StringGrid1->setHorizontalHeaderLabels({"", Q(Tr("diskinfo_columnproperty")), Q(Tr("diskinfo_columnvalue"))});
  StringGrid1->setColumnWidth(0, 12);
  FitGridColumn(StringGrid1, 1, kDesignPropertiesWidth);
  StringGrid1->setColumnWidth(2, 400);
  StringGrid1->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(StringGrid1, 1);
  auto* buttons = new QHBoxLayout();
  ButtonAdd = new QPushButton(Q(Tr("prop_addtoscanreport")), this);
  ButtonOk = new QPushButton(Q(Tr("gui_OK")), this);
  buttons->addStretch(1);
  buttons->addWidget(ButtonAdd);
  buttons->addWidget(ButtonOk);
  layout->addLayout(buttons);
  setWindowTitle(Q(Tr("prop_formcaption")));

  MenuItemCopyAllToClipbrd = new QAction(Q(Tr("diskinfo_popup_copy")), this);
  MenuItemCopyRowToClipbrd = new QAction(Q(Tr("diskinfo_popup_copyrow")), this);
  MenuItemCopyToScanReport = new QAction(Q(Tr("prop_addtoscanreport")), this);
  // Added as widget actions, so with ActionsContextMenu they form the grid's right-click menu.
  for (QAction* a : {MenuItemCopyAllToClipbrd, MenuItemCopyRowToClipbrd, MenuItemCopyToScanReport})
    StringGrid1->addAction(a);
  StringGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);

  // Each handler runs through RunGuarded under its own name, so an exception in a handler is
  // handled there rather than escaping into Qt's event loop.
  connect(ButtonOk, &QPushButton::clicked, this, [this] { RunGuarded("TFormProperties.ButtonOkClick", true, [this] { ButtonOkClick(); }); });
  connect(ButtonAdd, &QPushButton::clicked, this, [this] { RunGuarded("TFormProperties.ButtonAddClick", true, [this] { ButtonAddClick(); }); });
  connect(MenuItemCopyAllToClipbrd, &QAction::triggered, this, [this] {
    RunGuarded("TFormProperties.MenuItemCopyAllToClipbrdClick", true, [this] { MenuItemCopyAllToClipbrdClick(); });
  });
  connect(MenuItemCopyRowToClipbrd, &QAction::triggered, this, [this] {
    RunGuarded("TFormProperties.MenuItemCopyRowToClipbrdClick", true, [this] { MenuItemCopyRowToClipbrdClick(); });
  });
  connect(MenuItemCopyToScanReport, &QAction::triggered, this, [this] {
    RunGuarded("TFormProperties.MenuItemCopyToScanReportClick", true, [this] { MenuItemCopyToScanReportClick(); });
  });
  // Every cell change, including programmatic ones, arrives here; the builders block signals or
  // set FRebuilding so that only user edits reach OnItemChanged.
  connect(StringGrid1, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* cell) {
    RunGuarded("TFormProperties.StringGrid1EditingDone", true, [&] { OnItemChanged(cell); });
  });
  Logger->Log(TLogLevel::INFO, "TFormProperties.FormCreate");
  resize(760, 620);
  // The window is created hidden; it appears only through ShowItemProperties.
  hide();
}

TFormProperties::~TFormProperties() { TResultReaders::Remove(this); }

// True while a hold from CountTotals or any other result reader is active, i.e. while freeing
// results must wait.
bool TFormProperties::CountRunning() { return TResultReaders::Held(); }

void TFormProperties::FreeResultsWhenSafe(std::function<void()> free) { TResultReaders::FreeWhenSafe(std::move(free)); }

void TFormProperties::keyPressEvent(QKeyEvent* event) {
  // Escape stops a running count first; without one it closes the window.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (FCounting)
      FCancelCount = true;
    else
      close();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

int TFormProperties::AddRow(const std::string& name, const std::string& value, const std::string& key) {
  // Returns the new row's 1-based number, the form the row-number fields and SetCellText expect.
  const int r = StringGrid1->rowCount();
  StringGrid1->setRowCount(r + 1);
  auto* fixed = new QTableWidgetItem();
  fixed->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  StringGrid1->setItem(r, 0, fixed);
  auto* n = new QTableWidgetItem(Q(name));
  // The untranslated key identifies the row for editing and FindRow whatever language the name is
  // shown in; rows added with an empty key cannot be edited into the item.
  n->setData(Qt::UserRole, Q(key));
  n->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  StringGrid1->setItem(r, 1, n);
  // Only the value cell keeps default flags and so is editable.
  StringGrid1->setItem(r, 2, new QTableWidgetItem(Q(value)));
  return r + 1;
}

int TFormProperties::FindRow(const std::string& key) const {
  for (int r = 0; r < StringGrid1->rowCount(); ++r) {
    const QTableWidgetItem* it = StringGrid1->item(r, 1);
    // Answers a 1-based row number, or -1 when no row carries the key.
    if (it && it->data(Qt::UserRole).toString().toStdString() == key) return r + 1;
  }
  return -1;
}

std::string TFormProperties::CellText(int row, int col) const {
  // Row 0 stands for the header, so GetGridText can start with the column titles; column 0 of the
  // header is empty.
  if (row == 0) return col == 1 ? Tr("diskinfo_columnproperty") : col == 2 ? Tr("diskinfo_columnvalue") : "";
  const QTableWidgetItem* it = row >= 1 ? StringGrid1->item(row - 1, col) : nullptr;
  return it ? it->text().toStdString() : "";
}

void TFormProperties::SetCellText(int row, int col, const std::string& text) {
  // Row numbers are 1-based; out-of-range rows and missing cells are ignored.
  if (row < 1 || row > StringGrid1->rowCount()) return;
  QTableWidgetItem* it = StringGrid1->item(row - 1, col);
  if (it) it->setText(Q(text));
}

void TFormProperties::BuildTable(TVolumeItem* item) {
  // Signals stay blocked while the grid is cleared and refilled, so the new cells never look like
  // user edits; FRebuilding is a second guard checked by OnItemChanged.
  const QSignalBlocker block(StringGrid1);
  FRebuilding = true;
  FItem = item;
  TVolume* v = item->getVolume();
  StringGrid1->setRowCount(0);
  // The count rows are reset first, so a build that throws partway leaves ShowCountProgress with
  // no stale row to write to.
  FOverallSizeRow = FFileCountRow = FFolderCountRow = FFirstClusterRow = -1;
  auto add = [&](const char* key, const std::string& value) { return AddRow(Tr(key), value, key); };
  try {
    const int64_t size = item->getSize();
    add("prop_itemname", item->getName());
    add("prop_itemsize", ShownCount(size) + " (" + FormatSizeShown(static_cast<uint64_t>(size)) + ")");
    add("prop_itemId", U(item->getID()));
    add("prop_itemParentId", U(item->getParentID()));
    add("prop_itemFSRefOffset", U(item->getFSEntryOffset()));
    add("prop_itemFSChainStart", U(item->getFSChainStart()));
    add("prop_itemClass", ItemKindText(item));
    add("prop_dateCreated", DateText(item->getCreatedTime()));
    add("prop_DateModified", DateText(item->getModifiedTime()));
    add("prop_DateLastWrite", DateText(item->getLastWriteTime()));
    add("prop_DateLastAccess", LastAccessText(item));
    add("prop_firstdatablock", U(item->getFirstDataBlock()));
    const uint64_t cluster = static_cast<uint64_t>(item->getFirstDataCluster());
    FFirstClusterRow = add("prop_firstdataCluster", U(static_cast<int64_t>(cluster)));
    // The high and low rows split the first cluster at bit 16, e.g. 0x00030005 shows 3 and 5.
    const int highRow = add("prop_firstdataClusterhigh", Hi(cluster >> 16));
    if (!HasHighClusterWord(item)) {
      // Only a FAT32 entry keeps a high word: elsewhere an edit would change nothing, or a FAT12/16 chain.
      QTableWidgetItem* cell = StringGrid1->item(highRow - 1, 2);
      // The cell is made read-only and its tooltip says why; on a FAT12/16 item the hint differs
      // from the one for other file systems.
      cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
      cell->setToolTip(Q(Tr(dynamic_cast<TFATVolumeItem*>(item) ? "prop_hint_nohighword_fat" : "prop_hint_nohighword")));
    }
    add("prop_firstdataClusterLow", Hi(cluster & 0xFFFF));
    add("prop_itemStatus", ItemStatesText(*item));
    add("prop_DBID", U(item->FDBId));
    add("prop_DBParentID", U(item->FParentDBId));
    add("prop_MimeType", item->mimeType());
    std::string text;
    item->getStreamInfoText(text);
    add("prop_ForkADSInfo", text);
    item->getAttributesText(text);
    add("prop_attributes", text);
    // These three rows start empty and are filled by ShowCountProgress while CountTotals runs; for
    // a file they stay empty.
    FOverallSizeRow = add("prop_overallsize", "");
    FFileCountRow = add("prop_file_count", "");
    FFolderCountRow = add("prop_folder_count", "");
    // An unnamed, keyless row separates item values from volume values.
    AddRow("", "", "");
    if (v) {
      add("prop_volClass", FileSystemText(v));
      add("prop_VolName", v->FName);
      add("prop_VolDiskOfs", IntText(v->getDiskOffset()));
      add("prop_volClusSize", std::to_string(v->getAllocBlockSize()));
      add("prop_volTotalCluster", ShownCount(v->getAllocBlockCount()));
      const uint32_t bs = v->getDisk() ? v->getDisk()->GetBlockSize() : 0;
      // The volume offset in disk blocks, e.g. 1048576 bytes with 512-byte blocks gives 2048;
      // without a disk or block size it shows 0 instead of dividing by zero.
      add("prop_volBlkDiskOfs", IntText(bs ? v->getDiskOffset() / bs : 0));
      add("prop_volStatus", StatesText(*v, kVolumeStates));
      add("prop_volPhysicalBlockOfs", std::to_string(v->getDisk() ? v->getDisk()->physicalBlockOfs : 0));
      add("prop_volDBID", U(v->FDBId));
      if (auto* ntfs = dynamic_cast<TNTFSVolume*>(v); ntfs && ntfs->Params) {
        add("prop_volBytesPerFileRec", std::to_string(ntfs->Params->BytesPerFileRecord));
        add("prop_volBytesPerIndxBlk", std::to_string(ntfs->Params->BytesPerIndexBlock));
      }
      if (auto* fat = dynamic_cast<TFATVolume*>(v); fat && fat->getFat()) {
        add("prop_fattype", FatTypeName(fat->getFat()->fatType));
        add("prop_fat_usefatno", IntText(fat->getFat()->useFat));
      }
    }
  } catch (...) {
    FRebuilding = false;
    // FRebuilding is cleared before rethrowing so later edits are not ignored; the signal blocker
    // is released by unwinding.
    throw;
  }
  FRebuilding = false;
  // Columns and window are fitted only after a full build, with the design widths as minimums.
  FitGridColumn(StringGrid1, 1, kDesignPropertiesWidth);
  FitGridColumn(StringGrid1, 2, 400);
  WidenWindowForGrid(this, StringGrid1);
}

void TFormProperties::ShowItemProperties(TVolumeItem* item) {
  if (!item) return;
  // A count is running further up the stack, called from ShowItemProperties, and its event pumping
  // brought this call in.
  if (FCounting) {
    // The running count is below us on the stack: let it end, then its caller shows this item.
    FCancelCount = true;
    FPendingItem = item;
    FHavePending = true;
    return;
  }
  TVolumeItem* next = item;
  // The loop shows items one after another: a request that arrives during a count is stored as
  // pending and picked up once that count has returned, instead of building the grid beneath it.
  while (next) {
    FHavePending = false;
    FPendingItem = nullptr;
    bool built = false;
    RunGuarded("TFormProperties.ShowItemProperties", true, [&] {
      BuildTable(next);
      built = true;
    });
    // The window is shown even when building failed, but no count follows then, and any pending
    // item is dropped.
    show();
    raise();
    activateWindow();
    if (!built) return;
    RunGuarded("TFormProperties.CountTotals", true, [&] { CountTotals(next); });
    next = FHavePending ? FPendingItem : nullptr;
  }
}

void TFormProperties::CountTotals(TVolumeItem* item) {
  // A cancel left over from an earlier count is cleared first, so the new one is not stopped at
  // once.
  FCancelCount = false;
  // Only the children are counted: a file leaves the three rows empty.
  if (!item->isContainer()) return;
  // The walk is recursive, so the totals cover every descendant; both callbacks run for items as
  // they are visited.
  TCalcOverAllSizeParams params(0);
  params.FRecursive = true;
  params.OnCheckCancel = [this](TVolumeItem*, TGeneralParams*) { return CheckCancelCount(); };
  params.OnItemDone = [this](TVolumeItem*, TGeneralParams* p) { ShowCountProgress(p); };
  // Frees of the results wait for the count; they run when the hold ends, after the count's own end
  // below, so that they see a form that no longer counts.
  TResultReaders::THold hold([this] { FCancelCount = true; });
  // TEnd is declared after the hold and so is destroyed before it: FCounting is false, even if
  // calcOverAllSize throws, by the time waiting frees run.
  FCounting = true;
  struct TEnd {
    TFormProperties* self;
    ~TEnd() { self->FCounting = false; }
  } end{this};
  item->calcOverAllSize(&params);
}

bool TFormProperties::CheckCancelCount() {
  // Pumping events here lets Escape, the OK button, a new item request or a free request run
  // during the walk and set FCancelCount.
  QCoreApplication::processEvents();
  if (OnCountStep) OnCountStep();
  // Answering true stops the walk; hiding the window cancels the count too.
  return !isVisible() || FCancelCount;
}

void TFormProperties::ShowCountProgress(TGeneralParams* params) {
  // CountTotals is the only caller that passes these callbacks, and it passes a
  // TCalcOverAllSizeParams.
  auto* p = static_cast<TCalcOverAllSizeParams*>(params);
  // Blocked so the progress updates are not taken for user edits of the value cells.
  const QSignalBlocker block(StringGrid1);
  if (FOverallSizeRow != -1) SetCellText(FOverallSizeRow, 2, FormatSizeShown(static_cast<uint64_t>(p->overallSize)));
  if (FFolderCountRow != -1) SetCellText(FFolderCountRow, 2, ShownCount(p->FOverAllFolders));
  if (FFileCountRow != -1) SetCellText(FFileCountRow, 2, ShownCount(p->overAllCount));
}

void TFormProperties::OnItemChanged(QTableWidgetItem* cell) {
  // Edits of name or margin cells, and changes made while the grid is being rebuilt, are ignored;
  // the model row is turned into the form's 1-based row.
  if (FRebuilding || !cell || cell->column() != 2) return;
  StringGrid1EditingDone(cell->row() + 1);
}

void TFormProperties::StringGrid1EditingDone(int row) {
  // Without an item (none shown yet, or dropped when results were freed) an edit changes nothing.
  if (!FItem || row < 1 || row > StringGrid1->rowCount()) return;
  const QTableWidgetItem* name = StringGrid1->item(row - 1, 1);
  const std::string key = name ? name->data(Qt::UserRole).toString().toStdString() : "";
  // Only keyed rows can reach the item or volume; edits of other keyed rows than the three below
  // stay in the cell only.
  if (key.empty()) return;
  int64_t value = 0;
  const bool parsed = ParseEditInt(CellText(row, 2), value);
  TVolume* v = FItem->getVolume();
  const std::string typed = CellText(row, 2);
  // A value that is not taken puts the cell back to the value in force and says why.
  std::string refused;
  {
    // Signals stay blocked while cells are reset, so writing the value back does not re-enter this
    // method.
    const QSignalBlocker block(StringGrid1);
    if (key == "prop_firstdataClusterhigh" && HasHighClusterWord(FItem)) {
      // HasHighClusterWord returned true, which it does only for a TFATVolumeItem, so the downcast
      // holds.
      auto* fat = static_cast<TFATVolumeItem*>(FItem);
      uint32_t cluster = 0;
      refused = RefusedHighWord(fat, typed, parsed, value, cluster);
      if (refused.empty()) {
        fat->SetFirstCluster(cluster);
        // The full first-cluster row is refreshed to the new combined number; the low-word row
        // stays correct because its bits were kept.
        if (FFirstClusterRow != -1) SetCellText(FFirstClusterRow, 2, U(fat->getFirstDataCluster()));
      } else {
        SetCellText(row, 2, Hi(static_cast<uint64_t>(fat->getFirstDataCluster()) >> 16));
      }
    } else if (key == "prop_volClusSize" && v) {
      // Anything but a power of two in the cluster range would break the volume's block arithmetic
      // (0 divides by zero at the next read).
      if (parsed && value >= kMinClusterSize && value <= kMaxClusterSize && IsPowerOfTwo(static_cast<uint64_t>(value))) {
        v->setAllocBlockSize(static_cast<uint32_t>(value));
      } else {
        refused = TrFmt("prop_refused_clustersize", typed, std::to_string(kMinClusterSize),
                        std::to_string(kMaxClusterSize), std::to_string(v->getAllocBlockSize()));
        SetCellText(row, 2, std::to_string(v->getAllocBlockSize()));
      }
    } else if (key == "prop_VolDiskOfs" && v) {
      TDisk* disk = v->getDisk();
      // Without a disk there is no upper bound, so any non-negative offset is taken.
      const int64_t diskBytes = disk ? disk->GetBlockCount() * static_cast<int64_t>(disk->GetBlockSize()) : INT64_MAX;
      if (parsed && value >= 0 && value < diskBytes) {
        v->setDiskOffset(value);
      } else {
        // The message gives the largest offset allowed, the last byte of the disk, and the offset
        // still in force.
        refused = TrFmt("prop_refused_diskoffset", typed, IntText(std::max<int64_t>(0, diskBytes - 1)), IntText(v->getDiskOffset()));
        SetCellText(row, 2, IntText(v->getDiskOffset()));
      }
    }
  }
  // The warning is shown after the signal blocker is gone and the cell has been reset, so the grid
  // is consistent while the modal message runs.
  if (!refused.empty()) {
    Logger->LogFmt(TLogLevel::WARNING, "TFormProperties: %s \"%s\" refused", key, typed);
    MessageDlg("gui_Warning", refused, TMsgDlgType::Warning, {mrOk}, this);
  }
}

std::string TFormProperties::GetGridText() {
  std::string text;
  // Starts at 0 so the header line comes first; the loop runs through rowCount because data rows
  // are 1-based. Cells are tab-separated and lines end with CRLF.
  for (int r = 0; r <= StringGrid1->rowCount(); ++r)
    text += CellText(r, 0) + "\t" + CellText(r, 1) + "\t" + CellText(r, 2) + "\r\n";
  return text;
}

// A fixed English report, framed by dashed lines, that uses class names and raw timestamps rather
// than the grid's translated texts; zero dates are formatted as they are, not shown as not
// available.
std::string TFormProperties::GetReportText(TVolumeItem* item) {
  const std::string dashes(40, '-');
  const int64_t size = item->getSize();
  std::string t = "\r\n" + dashes + "\r\n";
  t += Sprintf("Item properties of %s, size: %d bytes (%s):", item->getName(), size,
               FormatSize(static_cast<uint64_t>(size))) + "\r\n";
  t += Sprintf("ID=%d, Parent ID=%d, Database ID=%d, Database Parent ID=%d", item->getID(), item->getParentID(),
               item->FDBId, item->FParentDBId) + "\r\n";
  t += Sprintf("Filsystem entry offset=%d, Classname=%s", item->getFSEntryOffset(), item->ClassName()) + "\r\n";
  t += Sprintf("Creation date: %s, Modification date: %s", DateTimeToDisplayStr(item->getCreatedTime()),
               DateTimeToDisplayStr(item->getModifiedTime())) + "\r\n";
  t += Sprintf("Date of last write operation: %s, Date of last access: %s",
               DateTimeToDisplayStr(item->getLastWriteTime()), LastAccessDisplayStr(item)) +
       "\r\n";
  t += Sprintf("First data block=%d", item->getFirstDataBlock()) + "\r\n";
  t += Sprintf("Mime type: %s; Status=%s", item->mimeType(), StatusOf(item)) + "\r\n";
  std::string s;
  item->getAttributesText(s);
  t += Sprintf("File Attributes: %s", s) + "\r\n";
  item->getStreamInfoText(s);
  t += Sprintf("Forks / Alternative Data Streams: %s", s) + "\r\n";
  // Volume lines are added only when the item has a volume.
  if (TVolume* v = item->getVolume()) {
    t += Sprintf("This item is located on volume: %s", v->FName) + "\r\n";
    t += Sprintf("Volume class: %s, volume disk offset=%d, byte offset/shifting=%d", v->ClassName(),
                 v->getDiskOffset(), v->getDisk() ? v->getDisk()->physicalBlockOfs : 0u) + "\r\n";
    t += Sprintf("Allocation block size=%d, Allocation block count=%d", v->getAllocBlockSize(),
                 v->getAllocBlockCount()) + "\r\n";
    v->getStatusText(s);
    t += Sprintf("Volume status: %s", s) + "\r\n";
  }
  t += dashes;
  return t;
}

void TFormProperties::ButtonOkClick() { hide(); }

void TFormProperties::ButtonAddClick() {
  if (!FItem) return;
  try {
    // The report goes to the log at REPORT level, which is how it reaches the scan report.
    Logger->LogFmt(TLogLevel::REPORT, "%s", GetReportText(FItem));
  } catch (...) {
    // Nothing is logged when the report cannot be made.
  }
}

void TFormProperties::MenuItemCopyToScanReportClick() {
  if (!FItem) return;
  // Writes the item's name and then the grid, header included, as it currently shows, edits
  // included.
  Logger->LogFmt(TLogLevel::REPORT, "%s", TrFmt("prop_ofitem", FItem->getName()));
  Logger->LogFmt(TLogLevel::REPORT, "%s", GetGridText());
}

void TFormProperties::MenuItemCopyAllToClipbrdClick() {
  if (!FItem) return;
  // The clipboard text starts with the item's name, then the whole grid, header included.
  Dialogs().SetClipboardText(TrFmt("prop_ofitem", FItem->getName()) + "\r\n" + GetGridText());
}

void TFormProperties::MenuItemCopyRowToClipbrdClick() {
  if (!FItem) return;
  // With no current row, currentRow() is -1, which becomes 0 and is turned away below, so the
  // header is never copied alone.
  const int r = StringGrid1->currentRow() + 1;
  if (r < 1 || r > StringGrid1->rowCount()) return;
  Dialogs().SetClipboardText(TrFmt("prop_ofitem", FItem->getName()) + "\r\n" + CellText(r, 0) + "\t" +
                             CellText(r, 1) + "\t" + CellText(r, 2) + "\r\n");
}

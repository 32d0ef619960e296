/*
 * Builds the S.M.A.R.T. window for a disk. The disk's device path is worked out first, using a
 * partition's parent drive. A TWinSMART reader then fills attribute and threshold buffers through
 * the replaceable ReadDevice, and ShowSMARTTable decodes up to 30 twelve-byte entries into grid
 * rows while writing a report to the log. The memo above the grid is fed by a callback log sink
 * that the window adds to the logger. Its lines are posted to the window thread and shown only
 * while the sink is enabled, which happens just for a physical drive's report and ends when the
 * window hides. Selecting a row shows that attribute's description, and the copy action puts the
 * whole grid, titles first, on the clipboard.
 */
#include "ui/dialogs/smartform.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/lang.h"
#include "core/logging.h"
#include "core/mainthreadqueue.h"
#include "storage/disks.h"
#include "storage/partition.h"
#include "storage/platform/smartfunc.h"
#include "storage/platform/windisk.h"
#include "ui/dialogs/gridfit.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/views/dialogservice.h"
#include "ui/views/escapecloses.h"
#include "ui/views/qtext.h"

namespace {
// Translation keys of the seven column titles, in column order; ColumnWidths gives each column's
// least width in pixels, which FitColumns passes on to FitGridColumn.
const char* const ColumnKeys[7] = {"smart_idvalue",  "smart_name",   "smart_currentvalue", "smart_worstvalue",
                                   "smart_treshold", "smart_status", "smart_rawvalue"};
const int ColumnWidths[7] = {80, 250, 110, 110, 110, 70, 100};
const QColor AlternateRowColour(251, 245, 236);
const QColor FailureIndicatorColour(255, 128, 128);
// Item data roles: column 0 carries the attribute number, which StringGrid1SelectCell reads back
// to find the description, and column 5 carries 1 for Good and 0 for Bad.
constexpr int kAttrRole = Qt::UserRole;
constexpr int kStatusRole = Qt::UserRole + 1;

// The attribute's name in the user's language. The names file is written in English and may be edited:
// English shows its names as written, and so does any language for a number no language file knows.
std::string ShownAttrName(const TSmartAttrType* entry) {
  // A number the names file lacks has no entry, so its row shows an empty name.
  if (!entry) return "";
  const std::string key = "smart_attr_" + std::to_string(entry->AttrId);
  if (!Language || Language->Locale == "en" || !HasTr(key)) return entry->AttrName;
  return Tr(key);
}

// The attribute's description in the user's language, as its name is.
std::string ShownAttrDescription(const TSmartAttrType& entry) {
  const std::string key = "smart_attrdesc_" + std::to_string(entry.AttrId);
  if (!Language || Language->Locale == "en" || !HasTr(key)) return entry.AttrDescription;
  return Tr(key);
}
}  // namespace

TFormSMART::TFormSMART(QWidget* parent) : QWidget(parent, Qt::Window), FAlive(std::make_shared<TFormSMART*>(this)) {
  setObjectName("FormSMART");
  auto* layout = new QVBoxLayout(this);
  Splitter1 = new QSplitter(Qt::Vertical, this);
  GroupBoxDiskInfo = new QGroupBox(Splitter1);
  auto* top = new QVBoxLayout(GroupBoxDiskInfo);
  MemoDiskInfo = new QPlainTextEdit(GroupBoxDiskInfo);
  MemoDiskInfo->setReadOnly(true);
  MemoDiskInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
  top->addWidget(MemoDiskInfo);
  GroupBoxSMARTList = new QGroupBox(Splitter1);
  auto* bottom = new QVBoxLayout(GroupBoxSMARTList);
  StringGrid1 = new QTableWidget(0, 7, GroupBoxSMARTList);
  StringGrid1->setObjectName("StringGrid1");
  StringGrid1->verticalHeader()->hide();
  FitGridRows(StringGrid1, 20);
  StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  QStringList titles;
  for (int c = 0; c < 7; ++c) {
    titles << Q(Tr(ColumnKeys[c]));
    StringGrid1->setColumnWidth(c, ColumnWidths[c]);
  }
  StringGrid1->setHorizontalHeaderLabels(titles);
  FitColumns();
  LabelEmpty = new QLabel(GroupBoxSMARTList);
  LabelEmpty->setWordWrap(true);
  LabelEmpty->hide();
  MemoDescr = new QPlainTextEdit(GroupBoxSMARTList);
  MemoDescr->setReadOnly(true);
  MemoDescr->setMaximumHeight(70);
  bottom->addWidget(StringGrid1, 1);
  bottom->addWidget(LabelEmpty);
  bottom->addWidget(MemoDescr);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 2);
  layout->addWidget(Splitter1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  ButtonClose = new QPushButton(Q(Tr("smart_close")), this);
  ButtonClose->setObjectName("ButtonClose");
  buttons->addWidget(ButtonClose);
  layout->addLayout(buttons);
  connect(ButtonClose, &QPushButton::clicked, this, [this] { close(); });
  CloseOnEscape(this);

  MenuItemCopy = new QAction(Q(Tr("smart_popup_copy")), this);
  StringGrid1->addAction(MenuItemCopy);
  StringGrid1->setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(MenuItemCopy, &QAction::triggered, this,
          [this] { RunGuarded("TFormSMART.MenuItemCopyClick", true, [this] { MenuItemCopyClick(); }); });
  // Qt gives a zero-based row, but StringGrid1SelectCell takes one-based rows. With no current
  // cell Qt gives -1, which becomes 0 and just clears the description.
  connect(StringGrid1, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    RunGuarded("TFormSMART.StringGrid1SelectCell", false, [&] { StringGrid1SelectCell(row + 1); });
  });

  setWindowTitle(Q(Tr("smart_formcaption")));
  GroupBoxDiskInfo->setTitle(Q(Tr("smart_diskinfo")));
  GroupBoxSMARTList->setTitle(Q(Tr("smart_attrlist")));
  Logger->Log(TLogLevel::INFO, "TFormSMART.FormCreate");
  MemoDiskInfo->clear();
  MemoDescr->clear();
  // Made here so FSmart is never null before a disk is set. By default ReadDevice calls the
  // reader's own ReadDevice.
  FSmart = std::make_unique<TWinSMART>();
  ReadDevice = [](TWinSMART& smart, const std::string& path) { smart.ReadDevice(path); };
  auto alive = FAlive;
  // The callback captures level and text by value, so the task posted to the window thread owns
  // its copy of the line.
  auto sink = std::make_unique<TCallbackLogSink>(Logger->Level.load(), [alive](TLogLevel level, const std::string& text) {
    // On the logging thread: never touch the memo here, never wait for the window thread.
    MainThreadQueue().Post([alive, level, text] {
      if (TFormSMART* form = *alive) form->AddLogLine(level, text);
    });
  });
  // The sink starts disabled, so the setup lines and the names-file reading below reach only the
  // log, never the memo.
  sink->Enabled = false;
  // Kept as a raw pointer because the logger owns the sink after AddSink; the destructor removes
  // the sink through this pointer.
  FLogSink = sink.get();
  Logger->AddSink(std::move(sink));
  Logger->Log(TLogLevel::INFO, "Reading smart.db...");
  SmartAttrNames.clear();
  SmartAttrCount = 0;
  ReadsmartAttrsListFromFile();
  Logger->Log(TLogLevel::INFO, "..done!");
  resize(880, 640);
  WidenWindowForGrid(this, StringGrid1);
}

TFormSMART::~TFormSMART() {
  *FAlive = nullptr;
  if (FLogSink && Logger) Logger->RemoveSink(FLogSink);
  FLogSink = nullptr;
}

void TFormSMART::SetSinkEnabled(bool on) {
  if (!FLogSink) return;
  TLogSink* sink = FLogSink;
  // The flag is changed through the logger's WithSinks callback rather than directly, because the
  // logging thread runs this sink's callback.
  Logger->WithSinks([sink, on](std::vector<std::unique_ptr<TLogSink>>&) { sink->Enabled = on; });
}

void TFormSMART::AddLogLine(TLogLevel, const std::string& text) {
  // Checked again on the window thread: lines posted before the sink was disabled arrive later and
  // are dropped here.
  if (!FLogSink || !FLogSink->Enabled) return;
  MemoDiskInfo->appendPlainText(Q(text));
}

void TFormSMART::hideEvent(QHideEvent* event) {
  // Hiding stops the memo from listening, so later log lines from other work do not pile up in a
  // window nobody sees.
  SetSinkEnabled(false);
  QWidget::hideEvent(event);
}

// A partition is read through its parent drive: a TWinDisk parent gives its DevicePath, any other
// parent its display path. Any other disk keeps its own display path, and null gives "".
std::string TFormSMART::DevicePathFor(TDisk* disk) {
  if (!disk) return "";
  std::string path = disk->GetDisplayPath();
  if (auto* part = dynamic_cast<TPartition*>(disk)) {
    TDisk* parent = part->ParentDisk();
    if (parent) {
      Logger->Log(TLogLevel::INFO, "TFormSMART.StartSMARTAnalysis: disk has a parentDisk - using physical parentDisk");
      auto* win = dynamic_cast<TWinDisk*>(parent);
      path = win ? win->DevicePath() : parent->GetDisplayPath();
    }
  }
  return path;
}

void TFormSMART::SetDisk(TDisk* disk) {
  // FDisk is stored even when null, so a later StartSMARTAnalysis does nothing.
  FDisk = disk;
  if (!disk) return;
  RunGuarded("TFormSMART.SetDisk", true, [&] {
    MemoDiskInfo->clear();
    // The report's columns line up only unwrapped.
    MemoDiskInfo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Logger->LogFmt(TLogLevel::INFO, "TFormSMART.SetDisk: disk.name=%s ; devicePath=%s; disk.ParentBaseBlock=%d",
                   disk->GetName(), disk->GetDisplayPath(), disk->ParentBaseBlock);
    if (auto* part = dynamic_cast<TPartition*>(disk))
      Logger->LogFmt(TLogLevel::INFO, "TFormSMART.SetDisk: disk is TPartition; firstBlock=%d, lastBlock=%d",
                     part->firstBlock, part->lastBlock);
    StartSMARTAnalysis();
  });
}

void TFormSMART::StartSMARTAnalysis() {
  if (!FDisk) return;
  const std::string path = DevicePathFor(FDisk);
  // A fresh reader for each analysis, so no buffers or flags from a disk read earlier carry over.
  FSmart = std::make_unique<TWinSMART>();
  ReadDevice(*FSmart, path);
  if (FSmart->FIsPhysicalDrive) {
    // The memo shows the drive's report, written in the user's language; the lines of the program's own
    // work before it (the disk chosen, the reader's steps) stay in the log.
    SetSinkEnabled(true);
    // The sink is enabled before the table is built, so the report lines that ShowSMARTTable logs
    // become the memo's text; they arrive posted, after this call returns.
    ShowSMARTTable(FSmart->FAttrData, FSmart->FThresholdData, static_cast<uint32_t>(FSmart->FAttrDataLen),
                   static_cast<uint32_t>(FSmart->FThresholdDataLen), FSmart->FModelNumber);
  } else {
    // An image file or a loop device has no drive to ask: the user reads why, not the reader's log lines
    // (the log keeps them), and no table of a disk shown before.
    SetSinkEnabled(false);
    // Wrapping is turned back on because this is a prose message, not aligned columns.
    MemoDiskInfo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    MemoDiskInfo->setPlainText(Q(FSmart->FLoopDevice ? TrFmt("smart_loopdevice", FDisk->GetName(), path)
                                                     : TrFmt("smart_nophysicaldisk", FDisk->GetName())));
    StringGrid1->setRowCount(0);
    MemoDescr->clear();
    LabelEmpty->hide();
  }
  // The memo opens at its top; report lines still queued are appended after this.
  MemoDiskInfo->moveCursor(QTextCursor::Start);
}

void TFormSMART::ShowSMARTTable(const uint8_t* attributes, const uint8_t* thresholds, uint32_t attrLength,
                                uint32_t thresholdLength, const std::string& model) {
  // The memo shows these lines as the log gets them: they are written in the user's language.
  auto info = [](const std::string& s) { Logger->LogFmt(TLogLevel::INFO, "%s", s); };
  info(TrFmt("smart_driveinfo", model));
  // Each buffer begins with a two-byte revision, low byte first: the bytes 0x10, 0x00 give 16.
  info(TrFmt("smart_revisions", attributes[0] | (attributes[1] << 8), thresholds[0] | (thresholds[1] << 8)));
  info(TrFmt("smart_lengths", static_cast<int>(attrLength), static_cast<int>(thresholdLength)));
  info("");
  for (const char* key : {"smart_note_colours", "smart_note_normalised", "smart_note_vendor", "smart_note_worst"})
    info(Tr(key));
  info(TrFmt("smart_note_verdict", Tr("smart_bad"), Tr("smart_good")));
  info(Tr("smart_note_raw"));

  StringGrid1->setRowCount(0);
  MemoDescr->clear();
  // After the revision each buffer holds 30 entries of 12 bytes, so entry i starts at byte 2 +
  // 12·i and entry 29 ends at byte 361. A number of 0 marks an unused entry.
  for (int i = 0; i < 30; ++i) {
    const uint8_t* a = attributes + 2 + i * 12;
    const uint8_t* t = thresholds + 2 + i * 12;
    const int number = a[0];
    if (number == 0) continue;
    uint64_t raw = 0;
    // The raw value is the six bytes a[5]..a[10], least significant first: the loop shifts a[10]
    // in first. For example, a[5]=0x01 and a[6]=0x02 with the rest 0 give 0x0201 = 513.
    for (int b = 5; b >= 0; --b) raw = (raw << 8) | a[5 + b];
    const TSmartAttrType* entry = FindSmartAttrName(number);
    const std::string name = ShownAttrName(entry);
    // Current is at byte 3 and worst at byte 4 of the attribute entry; the threshold is byte 1 of
    // the threshold entry with the same index. Good needs current strictly above the threshold, so
    // current 100 against threshold 100 is Bad.
    const int current = a[3], worst = a[4], threshold = t[1];
    const bool good = current > threshold;
    const std::string status = Tr(good ? "smart_good" : "smart_bad");
    const int r = StringGrid1->rowCount();
    StringGrid1->setRowCount(r + 1);
    // The id cell shows hex and decimal, e.g. number 5 becomes "0x05/  5". The threshold cell
    // stays empty when no threshold data was read.
    const std::string cells[7] = {Sprintf("0x%.2x/%3d", number, number),
                                  name,
                                  std::to_string(current),
                                  std::to_string(worst),
                                  thresholdLength != 0 ? std::to_string(threshold) : "",
                                  status,
                                  std::to_string(raw)};
    for (int c = 0; c < 7; ++c) {
      auto* cell = new QTableWidgetItem(Q(cells[c]));
      if (c != 1) cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      // Drawing: failure indicators light red, values at or under their threshold red text, and every
      // other row in the alternate colour.
      if (entry && entry->FailureIndicator > 0)
        cell->setBackground(FailureIndicatorColour);
      else if (r % 2 == 1)
        cell->setBackground(AlternateRowColour);
      if (!good) cell->setForeground(QColor(255, 0, 0));
      StringGrid1->setItem(r, c, cell);
    }
    // Set only after the row's items exist, since item(r, c) is null before setItem.
    StringGrid1->item(r, 0)->setData(kAttrRole, number);
    StringGrid1->item(r, 5)->setData(kStatusRole, good ? 1 : 0);
    // Padded columns, so the memo, which does not wrap, lines the report up.
    Logger->LogFmt(TLogLevel::INFO, "0x%.2x/%3d  %-35s %3d %10s %3d %20s %3d %10s %s %7d", number, number, name,
                   current, " ", worst, " ", threshold, " ", status, raw);
  }
  FitColumns();
  if (StringGrid1->rowCount() == 0) {
    // Without root, or on a drive that does not answer the ATA commands (NVMe), nothing comes back.
    LabelEmpty->setText(Q(Tr("smart_nodata")));
    LabelEmpty->show();
  } else {
    LabelEmpty->hide();
  }
}

void TFormSMART::FitColumns() {
  for (int c = 0; c < 7; ++c) FitGridColumn(StringGrid1, c, ColumnWidths[c]);
  WidenWindowForGrid(this, StringGrid1);
}

void TFormSMART::StringGrid1SelectCell(int row) {
  MemoDescr->clear();
  // The row is one-based. An out-of-range row, or a row whose first cell carries no number, leaves
  // the description empty.
  if (row < 1 || row > StringGrid1->rowCount()) return;
  const QTableWidgetItem* first = StringGrid1->item(row - 1, 0);
  if (!first || !first->data(kAttrRole).isValid()) return;
  if (const TSmartAttrType* entry = FindSmartAttrName(first->data(kAttrRole).toInt())) {
    MemoDescr->setPlainText(Q(ShownAttrDescription(*entry)));
    MemoDescr->moveCursor(QTextCursor::Start);
  }
}

void TFormSMART::MenuItemCopyClick() {
  std::string text;
  // A title line, then one line per row; fields are separated by tabs and lines end with CR LF,
  // and a missing item gives an empty field.
  for (int c = 0; c < 7; ++c) text += (c ? "\t" : "") + Tr(ColumnKeys[c]);
  text += "\r\n";
  for (int r = 0; r < StringGrid1->rowCount(); ++r) {
    for (int c = 0; c < 7; ++c) {
      const QTableWidgetItem* it = StringGrid1->item(r, c);
      text += (c ? "\t" : "") + (it ? it->text().toStdString() : std::string());
    }
    text += "\r\n";
  }
  Dialogs().SetClipboardText(text);
}

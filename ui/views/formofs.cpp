/*
 * Implements the offset list window that stays above other windows. It holds offset/length entries
 * in a TOffsetListModel, filled by AddEntry and the add button. Choosing an entry moves the spin
 * edit and, for entries with a length, selects those bytes in the hex editor. The spin edit is
 * clamped to the editor's stream size, and its value is shown in hex beside it. Both dumps build
 * their text through DumpLines and need a search form; placement needs a viewer; each handler
 * returns early while its partner pointer is null.
 */
#include "ui/views/formofs.h"

#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "core/lang.h"
#include "core/logging.h"
#include "core/printf.h"
#include "core/utils.h"
#include "ui/views/dialogservice.h"
#include "ui/views/escapecloses.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"
#include "ui/views/offsetlistmodel.h"
#include "ui/views/qtext.h"
#include "ui/views/spinedit64.h"

namespace {
// Lines are dropped while no Logger is set.
void LogOfsLine(TLogLevel level, const std::string& text) {
  if (Logger) Logger->Log(level, text);
}
}  // namespace

TFormOfs::TFormOfs(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle(Q(Tr("diskviewer_ofsfrm_caption")));
  // No stopFirst is given, so Escape closes this window straight away.
  CloseOnEscape(this);
  // The bare label text is kept so UpdateCountLabel can append the current count each time without
  // repeating earlier counts.
  FOffsetsText = Tr("diskviewer_lblOffsets");
  auto* layout = new QVBoxLayout(this);
  LabelOffsets = new QLabel(Q(FOffsetsText), this);
  layout->addWidget(LabelOffsets);
  Offsets = new TOffsetListModel(this);
  ListBoxOffsets = new QListView(this);
  ListBoxOffsets->setModel(Offsets);
  ListBoxOffsets->setUniformItemSizes(true);
  ListBoxOffsets->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBoxOffsets->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(ListBoxOffsets, 1);
  auto* row = new QHBoxLayout();
  SpinEditOfs = new TSpinEdit64(this);
  // The real upper bound, the stream size, is enforced in SpinEditOfsChange.
  SpinEditOfs->SetMaxValue(INT64_MAX);
  LabelHexOfs = new QLabel(this);
  row->addWidget(SpinEditOfs, 1);
  row->addWidget(LabelHexOfs, 1);
  layout->addLayout(row);
  auto* buttons = new QGridLayout();
  auto makeButton = [this](const char* key) { return new QPushButton(Q(Tr(key)), this); };
  ButtonAddToList = makeButton("diskviewer_btnAddToList");
  ButtonDeleteEntry = makeButton("diskviewer_btnDeleteEntry");
  ButtonDeleteList = makeButton("diskviewer_btnDeleteList");
  ButtonDumpToLog = makeButton("diskviewer_btnDumpToLog");
  ButtonDumpToClipBrd = makeButton("diskviewer_btnDumpToClipBrd");
  buttons->addWidget(ButtonAddToList, 0, 0);
  buttons->addWidget(ButtonDeleteEntry, 0, 1);
  buttons->addWidget(ButtonDeleteList, 1, 0);
  buttons->addWidget(ButtonDumpToLog, 1, 1);
  buttons->addWidget(ButtonDumpToClipBrd, 2, 0, 1, 2);
  layout->addLayout(buttons);
  resize(330, 360);

  connect(ButtonAddToList, &QPushButton::clicked, this, [this] { ButtonAddToListClick(); });
  connect(ButtonDeleteEntry, &QPushButton::clicked, this, [this] { ButtonDeleteEntryClick(); });
  connect(ButtonDeleteList, &QPushButton::clicked, this, [this] { ButtonDeleteListClick(); });
  connect(ButtonDumpToLog, &QPushButton::clicked, this, [this] { ButtonDumpToLogClick(); });
  connect(ButtonDumpToClipBrd, &QPushButton::clicked, this, [this] { ButtonDumpToClipBrdClick(); });
  connect(SpinEditOfs, &TCustomSpinEdit64::valueChanged, this, [this] { SpinEditOfsChange(); });
  // currentChanged fires when the current row moves by click or keyboard, so an entry is followed
  // as the user walks the list.
  connect(ListBoxOffsets->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { ListBoxOffsetsSelectionChange(); });
}

TFormOfs::~TFormOfs() = default;

void TFormOfs::AddEntry(int64_t offset, int32_t length) { Offsets->Append(offset, length); }

int32_t TFormOfs::EntryCount() const { return Offsets->Count(); }

// The label shows the stored text, a space and the count.
void TFormOfs::UpdateCountLabel() { LabelOffsets->setText(Q(FOffsetsText + Sprintf(" %d", EntryCount()))); }

void TFormOfs::SetCommandsEnabled(bool on) {
  // The list view and spin edit are switched together with the buttons, so no entry can be chosen
  // while commands are off.
  for (QWidget* w : std::initializer_list<QWidget*>{ButtonAddToList, ButtonDeleteEntry, ButtonDeleteList,
                                                    ButtonDumpToLog, ButtonDumpToClipBrd, ListBoxOffsets, SpinEditOfs})
    w->setEnabled(on);
}

// Entries added by hand always have length 1, so choosing one selects a single byte.
void TFormOfs::ButtonAddToListClick() { AddEntry(SpinEditOfs->GetValue(), 1); }

void TFormOfs::ButtonDeleteEntryClick() {
  const QModelIndex current = ListBoxOffsets->currentIndex();
  // Nothing happens while no row is current.
  if (current.isValid()) Offsets->RemoveAt(current.row());
}

void TFormOfs::ButtonDeleteListClick() {
  Offsets->Clear();
  // The label is refreshed so it shows a count of 0.
  UpdateCountLabel();
}

void TFormOfs::SpinEditOfsChange() {
  // With no editor or an empty stream, the typed value stays and the hex label is not updated.
  if (!FHexEditor || FHexEditor->StreamSize() <= 0) return;
  // Example: with a stream size of 1000, a typed 5000 becomes 999 and a typed -3 becomes 0.
  const int64_t v = std::clamp<int64_t>(SpinEditOfs->GetValue(), 0, FHexEditor->StreamSize() - 1);
  if (v != SpinEditOfs->GetValue()) SpinEditOfs->SetValue(v);
  // Example: 255 is shown as "0xFFh".
  LabelHexOfs->setText(Q(Sprintf("0x%Xh", v)));
}

void TFormOfs::ListBoxOffsetsSelectionChange() {
  const QModelIndex current = ListBoxOffsets->currentIndex();
  if (!FHexEditor || !current.isValid()) return;
  const TOffsetEntry& e = Offsets->At(current.row());
  SpinEditOfs->SetValue(e.Offset);
  // Entries of length 0 only move the spin edit. The selection end is inclusive: offset 100 with
  // length 4 selects bytes 100 to 103.
  if (e.Length > 0) {
    FHexEditor->SetSelStart(e.Offset);
    FHexEditor->SetSelEnd(e.Offset + e.Length - 1);
    FHexEditor->GotoPos(e.Offset);
  }
}

std::vector<std::string> TFormOfs::DumpLines() const {
  std::vector<std::string> lines;
  // Without a search form the byte lines show an empty search.
  const std::string bytes = FSearchForm ? FSearchForm->SearchBytes() : std::string();
  lines.push_back(TrFmt("diskviewer_ofsdump_title", FDiskText));
  lines.push_back(TrFmt("diskviewer_ofsdump_ansistr", FSearchForm ? FSearchForm->SearchBytesDisplay() : std::string()) +
                  Sprintf(" (%d)", bytes.size()));
  lines.push_back(TrFmt("diskviewer_ofsdump_hexstr", HexDump(bytes.data(), static_cast<int32_t>(bytes.size()))));
  lines.push_back(TrFmt("diskviewer_ofsdump_numEntries", EntryCount()));
  for (int32_t i = 0; i < EntryCount(); ++i) {
    // Distance to the next entry in list order; the last entry gets 0. Example: offsets 512 and
    // 1536 give 1024, then 0.
    const int64_t distance = i + 1 < EntryCount() ? Offsets->At(i + 1).Offset - Offsets->At(i).Offset : 0;
    // Entries are numbered from 1, and the offset is passed as a decimal string.
    lines.push_back(TrFmt("diskviewer_ofsdump_entry", i + 1, std::to_string(Offsets->At(i).Offset), distance));
  }
  return lines;
}

void TFormOfs::ButtonDumpToClipBrdClick() {
  if (!FSearchForm) return;
  LogOfsLine(TLogLevel::INFO, "ButtonDumpToClipBrdClick");
  std::string text;
  // Lines end in CR LF.
  for (const auto& l : DumpLines()) text += l + "\r\n";
  Dialogs().SetClipboardText(text);
}

void TFormOfs::ButtonDumpToLogClick() {
  if (!FSearchForm) return;
  LogOfsLine(TLogLevel::INFO, "TFormDiskViewer.ButtonDumpToLogClick");
  // The header line is logged at INFO, and the dump lines at REPORT.
  for (const auto& l : DumpLines()) LogOfsLine(TLogLevel::REPORT, l);
}

void TFormOfs::Place() {
  if (!FViewer) return;
  const QRect v = FViewer->frameGeometry();
  const QRect own = frameGeometry();
  // Aligns this window's frame with the viewer's lower right corner. Example: a viewer at left 100
  // with width 800 and an own width of 330 gives left 570.
  int left = v.left() + v.width() - own.width();
  int top = v.top() + v.height() - own.height();
  // Coordinates below 1 are pinned to 0 so the window stays on screen.
  move(left < 1 ? 0 : left, top < 1 ? 0 : top);
}

void TFormOfs::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Placement is redone on every show, so the window follows the viewer.
  Place();
}

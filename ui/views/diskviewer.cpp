/*
 * Builds the raw disk viewer window: a hex editor reading a TDiskStream over the shown disk, and a
 * side panel that mirrors the cursor as byte offset, hex offset, offset inside its block and block
 * number. ShowDisk opens the disk and wires the stream and the spin limits. The editor's callbacks
 * and the two spin edits update each other, and FUpdating stops the echo. Dumps render the
 * selection a piece at a time between events (StartDump, DumpStep, EndDump); the file save runs
 * inside the progress window's modal wait and polls FSaveState and FStopAsked. While either runs,
 * LockCommands disables the commands, and closeEvent and WhenNoSave make a running save stop
 * before the disk goes away.
 */
#include "ui/views/diskviewer.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <vector>

#include "core/lang.h"
#include "core/logging.h"
#include "core/ownfiles.h"
#include "core/printf.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "storage/diskstream.h"
#include "ui/views/dialogservice.h"
#include "ui/views/escapecloses.h"
#include "ui/views/hexeditor.h"
#include "ui/views/hexgridtext.h"
#include "ui/views/ownplacerefusal.h"
#include "ui/views/progressform.h"
#include "ui/views/qtext.h"
#include "ui/views/spinedit64.h"

namespace {
// Logging goes nowhere while the global Logger is null; both helpers check it on every call.
void LogLine(TLogLevel level, const std::string& text) {
  if (Logger) Logger->Log(level, text);
}

template <typename... Args>
void LogF(TLogLevel level, const char* format, const Args&... args) {
  if (Logger) Logger->LogFmt(level, format, args...);
}

// One mebibyte; SaveSelToStream rounds it down to whole blocks.
constexpr int64_t kSaveChunk = 1048576;
}  // namespace

// A dump under way: its text so far and what renders the rest.
struct TFormDiskViewer::TDumpJob {
  // Picks the destination at the end: the log when true, the clipboard when false.
  bool ToLog = false;
  // Holds the header and then each rendered piece appended by DumpStep.
  std::string Text;
  // Renders the selection's text in pieces through Next until Done reports the end.
  std::unique_ptr<hexgrid::TSelectionTextWriter> Writer;
};

// Either window may be null; FormCreate links the ones given to this viewer and to each other.
TFormDiskViewer::TFormDiskViewer(TFormSearch* searchForm, TFormOfs* ofsForm, QWidget* parent)
    : QMainWindow(parent), FSearchForm(searchForm), FOfsForm(ofsForm) {
  FormCreate();
}

// Stops any search, detaches the search and offset windows from the editor, and drops the stream
// before the disk is closed. The disk is closed only if ShowDisk had opened it.
TFormDiskViewer::~TFormDiskViewer() {
  LogLine(TLogLevel::DEBUG, "TFormDiskViewer.FormDestroy");
  FHexEditor->Search().StopSearch = true;
  if (FSearchForm) FSearchForm->SetHexEditor(nullptr);
  if (FOfsForm) FOfsForm->SetHexEditor(nullptr);
  // The editor must let go of the stream before the stream is freed on the next line.
  FHexEditor->SetStream(nullptr);
  FDiskStream.reset();
  if (FDisk && FDiskOpen) FDisk->close();
}

// Each action is a child of the window, added to it so its shortcut works without opening a menu,
// and kept in FActions so LockCommands can disable every command at once.
QAction* TFormDiskViewer::MakeAction(const char* key, const QKeySequence& shortcut,
                                     void (TFormDiskViewer::*command)()) {
  auto* a = new QAction(Q(Tr(key)), this);
  if (!shortcut.isEmpty()) a->setShortcut(shortcut);
  connect(a, &QAction::triggered, this, [this, command] {
    // Nothing may leave a slot.
    try {
      (this->*command)();
    } catch (const std::exception& e) {
      // An exception from a command is logged and swallowed, so the window stays usable.
      LogF(TLogLevel::ERROR, "TFormDiskViewer: %s", e.what());
    }
  });
  addAction(a);
  FActions.push_back(a);
  return a;
}

// Lays out the caption bar above the editor, with the 200-pixel side panel on the editor's right.
// It then creates the actions, menus and popup, hooks the editor and spin edits, and links the
// search and offset windows.
void TFormDiskViewer::FormCreate() {
  LogLine(TLogLevel::DEBUG, "TFormDiskViewer.FormCreate");
  setWindowTitle(Q(Tr("diskviewer_caption")));
  FSelectionText = Tr("diskviewer_selection");

  auto* central = new QWidget(this);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(4, 4, 4, 4);
  // The caption's plain text is reused as the dump header and as the base of the proposed file
  // name.
  Panel3 = new QLabel(central);
  Panel3->setTextFormat(Qt::PlainText);
  Panel3->setFrameShape(QFrame::StyledPanel);
  outer->addWidget(Panel3);
  auto* body = new QHBoxLayout();
  outer->addLayout(body, 1);
  FHexEditor = new THexEditor(central);
  body->addWidget(FHexEditor, 1);

  Panel2 = new QWidget(central);
  Panel2->setFixedWidth(200);
  auto* side = new QVBoxLayout(Panel2);
  LabelByteOfs = new QLabel(Q(Tr("diskviewer_byteoffset")), Panel2);
  SpinEditCursorOfs = new TSpinEdit64(Panel2);
  SpinEditCursorOfs->SetValue(0);
  LabelHexOfs = new QLabel(Panel2);
  LabelBlockOfs = new QLabel(Q(Tr("diskviewer_blockoffset")), Panel2);
  LabelBlkOfsVal = new QLabel(Panel2);
  LabelBlkOfsVal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LabelDiskBlock = new QLabel(Q(Tr("diskviewer_diskblock")), Panel2);
  SpinEditCursorBlk = new TSpinEdit64(Panel2);
  LabelSelInfo = new QLabel(Panel2);
  LabelSelInfo->setWordWrap(true);
  LabelSelInfo->setTextFormat(Qt::PlainText);
  // Room for three lines: SelectionChanged always writes three, so the panel keeps its height.
  LabelSelInfo->setMinimumHeight(3 * LabelSelInfo->fontMetrics().height() + 4);
  LabelSelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* blockRow = new QHBoxLayout();
  blockRow->addWidget(LabelBlockOfs);
  blockRow->addWidget(LabelBlkOfsVal, 1);
  side->addWidget(LabelByteOfs);
  side->addWidget(SpinEditCursorOfs);
  side->addWidget(LabelHexOfs);
  side->addLayout(blockRow);
  side->addWidget(LabelDiskBlock);
  side->addWidget(SpinEditCursorBlk);
  side->addSpacing(8);
  side->addWidget(LabelSelInfo);
  side->addStretch(1);
  body->addWidget(Panel2);
  setCentralWidget(central);

  // An empty QKeySequence, as used below, leaves an action without a shortcut.
  MenuItemSettings = MakeAction("diskviewer_menu_settings", QKeySequence(Qt::CTRL | Qt::Key_F),
                                &TFormDiskViewer::ShowSearchWindow);
  MenuItemResults = MakeAction("diskviewer_menu_results", QKeySequence(Qt::CTRL | Qt::Key_R),
                               &TFormDiskViewer::ShowOffsetWindow);
  MenuItemSetSelStart = MakeAction("diskviewer_menu_setSelStart", QKeySequence(Qt::ALT | Qt::Key_1),
                                   &TFormDiskViewer::SetSelStart);
  MenuItemSetSelEnd =
      MakeAction("diskviewer_menu_setSelEnd", QKeySequence(Qt::ALT | Qt::Key_2), &TFormDiskViewer::SetSelEnd);
  MenuItemSelectAll =
      MakeAction("diskviewer_menu_selectAll", QKeySequence(Qt::CTRL | Qt::Key_A), &TFormDiskViewer::SelectAll);
  MenuItemDumpSelToLog = MakeAction("diskviewer_menu_dumpSelToLog", QKeySequence(Qt::CTRL | Qt::Key_L),
                                    &TFormDiskViewer::DumpSelToLog);
  MenuItemDumpSelToClipbrd = MakeAction("diskviewer_menu_dumpSelToClipBrd", QKeySequence(Qt::CTRL | Qt::Key_C),
                                        &TFormDiskViewer::DumpSelToClipboard);
  MenuItemCopySelToFile = MakeAction("diskviewer_menu_copySelToFile", QKeySequence(Qt::CTRL | Qt::Key_S),
                                     &TFormDiskViewer::SaveSelToFile);
  PMenuItemSetSearchStart = MakeAction("diskviewer_popup_setsearchstart", QKeySequence(Qt::CTRL | Qt::Key_T),
                                       &TFormDiskViewer::SetSearchStart);
  PMenuItemSearch = MakeAction("diskviewer_popup_search", QKeySequence(Qt::Key_F3), &TFormDiskViewer::Search);
  PMenuItemAddOfs =
      MakeAction("diskviewer_popup_addofs", QKeySequence(Qt::CTRL | Qt::Key_O), &TFormDiskViewer::AddOfs);
  PMenuItemSetDiskOfs = MakeAction("diskviewer_popup_setdiskofs", QKeySequence(), &TFormDiskViewer::SetDiskOfs);
  PMenuItemResetDiskOfs =
      MakeAction("diskviewer_popup_resetdiskofs", QKeySequence(), &TFormDiskViewer::ResetDiskOfs);

  // The menus and the popup share the same QAction objects, so disabling one action disables it in
  // both places.
  MenuItemSearch = menuBar()->addMenu(Q(Tr("diskviewer_menu_search")));
  MenuItemSearch->addAction(MenuItemSettings);
  MenuItemSearch->addAction(MenuItemResults);
  MenuItemEdit = menuBar()->addMenu(Q(Tr("diskviewer_menu_edit")));
  for (QAction* a : {MenuItemSetSelStart, MenuItemSetSelEnd, MenuItemSelectAll, MenuItemDumpSelToLog,
                     MenuItemDumpSelToClipbrd, MenuItemCopySelToFile})
    MenuItemEdit->addAction(a);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->addAction(PMenuItemSetSearchStart);
  PopupMenu1->addAction(PMenuItemSearch);
  PopupMenu1->addSeparator();
  for (QAction* a : {MenuItemSetSelStart, MenuItemSetSelEnd, MenuItemSelectAll, PMenuItemAddOfs,
                     MenuItemDumpSelToLog, MenuItemDumpSelToClipbrd, MenuItemCopySelToFile})
    PopupMenu1->addAction(a);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(PMenuItemSetDiskOfs);
  PopupMenu1->addAction(PMenuItemResetDiskOfs);
  // The popup opens at the click position, mapped from the editor to the screen.
  FHexEditor->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FHexEditor, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu1->popup(FHexEditor->mapToGlobal(p)); });

  // Cursor moves refresh the side panel; selection changes refresh the selection info.
  FHexEditor->OnCursorMove = [this](THexEditor*, int64_t p) { CursorMoved(p); };
  FHexEditor->OnSelectionChange = [this](THexEditor*, int64_t s, int64_t e) { SelectionChanged(s, e); };
  FHexEditor->Search().SearchPos = 0;
  FHexEditor->Search().SearchBlockOfs = -1;
  // A spin edit changed by the user moves the editor's cursor. FUpdating, set while the code
  // writes the spins itself, keeps this from looping.
  connect(SpinEditCursorOfs, &TCustomSpinEdit64::valueChanged, this, [this] { SpinEditCursorOfsChange(); });
  connect(SpinEditCursorBlk, &TCustomSpinEdit64::valueChanged, this, [this] { SpinEditCursorBlkChange(); });
  resize(1000, 640);
  // While a selection is being saved, the close Escape makes asks that save to stop (closeEvent).
  CloseOnEscape(this);

  // Each window is told of this viewer and of the other window.
  if (FSearchForm) {
    FSearchForm->SetViewer(this);
    FSearchForm->SetOfsForm(FOfsForm);
  }
  if (FOfsForm) {
    FOfsForm->SetViewer(this);
    FOfsForm->SetSearchForm(FSearchForm);
  }
}

// Only one disk at a time: while the window is visible a second call is refused and logged. A
// failed open is logged, but the disk is still shown through its stream. The caption gives the
// name, the size in units (a negative size counts as 0) and the exact byte count.
void TFormDiskViewer::ShowDisk(TDisk* disk) {
  if (!disk) return;
  LogF(TLogLevel::INFO, "TFormDiskViewer.ShowDisk: %s", disk->GetName());
  if (isVisible()) {
    LogLine(TLogLevel::INFO, "TFormDiskViewer.ShowDisk: second window instance is not allowed! Exiting.");
    return;
  }
  FDisk = disk;
  FDiskOpen = disk->open(false);
  if (!FDiskOpen) LogF(TLogLevel::ERROR, "TFormDiskViewer.ShowDisk: could not open %s", disk->GetName());
  // The offsets at show time are kept so that ResetDiskOfs can restore them after SetDiskOfs.
  // Without an inner disk, both fields hold the outer disk's offset.
  FShownOffset = disk->physicalBlockOfs;
  FShownInnerOffset = disk->InnerDisk() ? disk->InnerDisk()->physicalBlockOfs : FShownOffset;
  const int64_t size = disk->GetSize();
  const std::string caption =
      disk->GetName() + " / " + FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(0, size))) + " / " +
      ShownCount(size) + " Bytes";
  Panel3->setText(Q(caption));
  if (FOfsForm) FOfsForm->SetDiskText(caption);
  FDiskStream = std::make_unique<TDiskStream>(disk);
  FHexEditor->SetStream(FDiskStream.get());
  FHexEditor->SetBlockSize(static_cast<int32_t>(disk->GetBlockSize()));
  // -1 at both ends means no selection; the dump commands check SelStart() < 0.
  FHexEditor->SetSelStart(-1);
  FHexEditor->SetSelEnd(-1);
  {
    // Any valueChanged raised by these limits is ignored by the change handlers.
    FUpdating = true;
    // Limits are the last byte offset and the last block number; an empty disk gives 0 for both.
    SpinEditCursorOfs->SetMaxValue(std::max<int64_t>(0, size - 1));
    SpinEditCursorBlk->SetMaxValue(std::max<int64_t>(0, disk->GetBlockCount() - 1));
    FUpdating = false;
  }
  // After the grid has the disk: a start set before would be checked against the last disk's size.
  if (FSearchForm) FSearchForm->SetSearchOfs(0);
  // Fills the side panel for offset 0 before the window appears.
  CursorMoved(0);
  show();
  raise();
  activateWindow();
  FHexEditor->setFocus();
}

// Ignored without a disk or stream, or for a negative position. Example with 512-byte blocks (mask
// 511, shift 9): p=1300 shows 0x514h, 1300 & 511 = 276 inside the block, and block 1300 >> 9 = 2.
void TFormDiskViewer::CursorMoved(int64_t p) {
  if (!FDisk || !FDiskStream || p < 0) return;
  FUpdating = true;
  SpinEditCursorOfs->SetValue(p);
  LabelHexOfs->setText(Q(Sprintf("0x%Xh", p)));
  LabelBlkOfsVal->setText(QString::number(p & FDisk->GetBlockMask()));
  SpinEditCursorBlk->SetValue(SpinEditCursorOfs->GetValue() >> FDisk->GetBlockShift());
  FUpdating = false;
}

// The cursor becomes a selection start with no end. FUpdating stays set while the selection
// changes, so any spin update this causes does not call back into SetCursor.
void TFormDiskViewer::SetCursor(int64_t position, bool scroll) {
  CursorMoved(position);
  FUpdating = true;
  FHexEditor->SetSelStart(position);
  FHexEditor->SetSelEnd(-1);
  FUpdating = false;
  if (scroll) FHexEditor->GotoPos(position);
}

void TFormDiskViewer::SpinEditCursorOfsChange() {
  if (FUpdating) return;
  SetCursor(SpinEditCursorOfs->GetValue(), true);
}

// The block number becomes its first byte: block 3 with shift 9 is offset 1536.
void TFormDiskViewer::SpinEditCursorBlkChange() {
  if (FUpdating || !FDisk) return;
  SetCursor(SpinEditCursorBlk->GetValue() << FDisk->GetBlockShift(), true);
}

// Writes three lines: the translated heading, start => end, and the byte count with its size in
// units.
void TFormDiskViewer::SelectionChanged(int64_t start, int64_t end) {
  const hexgrid::TSelection sel = hexgrid::TSelection::From(start, end);
  const int64_t n = sel.Count();
  // The translated first line is text, never part of the format.
  LabelSelInfo->setText(Q(FSelectionText + "\n " + ShownCount(sel.Start) + " => " + ShownCount(sel.End) + "\n" +
                          TrFmt("diskviewer_selbytes", ShownCount(n)) + " / " +
                          FormatSizeShown(static_cast<uint64_t>(n))));
}

// The start is also kept in FSelStartMark, and SetSelEnd writes it back as the start after setting
// the end at the new cursor.
void TFormDiskViewer::SetSelStart() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSelStartClick");
  FHexEditor->SetSelectActive(true);
  FHexEditor->SetSelStart(FHexEditor->CursorPos());
  FSelStartMark = FHexEditor->CursorPos();
  FHexEditor->viewport()->update();
}

// Closes the selection between the marked start and the cursor, then ends the active selecting.
void TFormDiskViewer::SetSelEnd() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSelEndClick");
  FHexEditor->SetSelEnd(FHexEditor->CursorPos());
  FHexEditor->SetSelStart(FSelStartMark);
  FHexEditor->SetSelectActive(false);
  FHexEditor->viewport()->update();
}

// Selects the whole stream, bytes 0 to size - 1; selecting is active only while the ends are set
// and repainted.
void TFormDiskViewer::SelectAll() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSelAllClick");
  FHexEditor->SetSelectActive(true);
  FHexEditor->SetSelStart(0);
  FHexEditor->SetSelEnd(FHexEditor->StreamSize() - 1);
  FHexEditor->viewport()->update();
  FHexEditor->SetSelectActive(false);
}

namespace {
// Bytes of the selection rendered between two turns of the window's events.
constexpr int64_t kDumpPiece = 65536;
}  // namespace

// Only one dump at a time. An empty selection, or one above hexgrid::kMaxTextSelection (after an
// error message), sends empty text straight to EndDump. Otherwise the job starts with a header
// naming the caption, the range and the byte count.
void TFormDiskViewer::StartDump(bool toLog) {
  if (FDump) return;
  const hexgrid::TSelection sel = hexgrid::TSelection::From(FHexEditor->SelStart(), FHexEditor->SelEnd());
  if (sel.Empty()) return EndDump(toLog, {});
  const int64_t n = sel.Count();
  if (n > hexgrid::kMaxTextSelection) {
    MessageDlg("gui_Error", TrFmt("diskviewer_dumpSelToLarge", FormatSizeShown(hexgrid::kMaxTextSelection)),
               TMsgDlgType::Error, {mrOk}, this);
    return EndDump(toLog, {});
  }
  auto job = std::make_unique<TDumpJob>();
  job->ToLog = toLog;
  job->Writer = FHexEditor->SelectionTextWriter();
  job->Text = Sprintf("\r\nHexdump of \"%s\", selection area=%d to %d (%d bytes / %s)\r\n",
                      Panel3->text().toStdString(), sel.Start, sel.End, n, FormatSize(static_cast<uint64_t>(n)));
  // Reserved at once: a text grown by doubling takes up to twice its size.
  job->Text.reserve(job->Text.size() + job->Writer->Size());
  FDump = std::move(job);
  // Stays locked until DumpStep finishes or closeEvent drops the job.
  LockCommands(true);
  // A small selection is dumped before the command returns; a large one goes on between events.
  DumpStep();
}

// Each call appends the text of up to kDumpPiece selected bytes. While more remains, a zero-delay
// timer queues the next call, so events are handled in between; a 200000-byte selection takes four
// calls. A call after closeEvent dropped the job returns at the first check.
void TFormDiskViewer::DumpStep() {
  if (!FDump) return;
  FDump->Writer->Next(FDump->Text, kDumpPiece);
  if (!FDump->Writer->Done()) {
    QTimer::singleShot(0, this, [this] { DumpStep(); });
    return;
  }
  // Taken out of FDump first, so Dumping() is false and StartDump accepts a new job once the
  // commands are unlocked.
  const std::unique_ptr<TDumpJob> job = std::move(FDump);
  LockCommands(false);
  EndDump(job->ToLog, job->Text);
}

// The log gets the text at REPORT level; otherwise it goes to the clipboard through the dialog
// service.
void TFormDiskViewer::EndDump(bool toLog, const std::string& text) {
  if (toLog)
    LogLine(TLogLevel::REPORT, text);
  else
    Dialogs().SetClipboardText(text);
}

// Nothing happens without a selection start.
void TFormDiskViewer::DumpSelToLog() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemDumpToLogClick");
  if (FHexEditor->SelStart() < 0) return;
  StartDump(true);
}

void TFormDiskViewer::DumpSelToClipboard() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemDumpToClipBrdClick");
  if (FHexEditor->SelStart() < 0) return;
  StartDump(false);
}

// Example: a selection from 512 to 1023 gives the caption made valid as a file name, followed by
// _offset_512_to_1023.img.
std::string TFormDiskViewer::ProposedFileName() const {
  const hexgrid::TSelection sel = hexgrid::TSelection::From(FHexEditor->SelStart(), FHexEditor->SelEnd());
  return MakeValidFileName(Panel3->text().toStdString()) +
         Sprintf("_offset_%d_to_%d.img", sel.Start, sel.End);
}

// The form given by SetProgressForm wins. Otherwise one is made on first use, owned by the viewer
// and kept for later saves.
TProgressForm* TFormDiskViewer::ProgressForm() {
  if (FProgress) return FProgress;
  if (!FOwnProgress) FOwnProgress = std::make_unique<TProgressForm>(this);
  return FOwnProgress.get();
}

// The same call with false re-enables everything it disabled: each action, with its shortcut, both
// spin edits, and the commands of the search and offset windows.
void TFormDiskViewer::LockCommands(bool locked) {
  for (QAction* a : FActions) a->setEnabled(!locked);
  SpinEditCursorOfs->setEnabled(!locked);
  SpinEditCursorBlk->setEnabled(!locked);
  if (FSearchForm) FSearchForm->SetCommandsEnabled(!locked);
  if (FOfsForm) FOfsForm->SetCommandsEnabled(!locked);
}

// Only one save at a time, and only with a non-empty selection and a disk. The dialog repeats
// until it is cancelled (an empty name) or a name is accepted. A name without an extension gets
// .img; a refused place reopens the dialog at that name.
void TFormDiskViewer::SaveSelToFile() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSaveSelToFileClick");
  if (FSaving) return;
  const hexgrid::TSelection sel = hexgrid::TSelection::From(FHexEditor->SelStart(), FHexEditor->SelEnd());
  if (sel.Empty() || !FDisk) return;
  std::string name, initial = ProposedFileName();
  for (;;) {
    name = Dialogs().SaveFileName(Tr("diskviewer_menu_copySelToFile"), initial, "*.img", this);
    if (name.empty()) break;
    if (std::filesystem::path(name).extension().empty()) name += ".img";
    // A saved selection is a file of ours: never onto a disk read in this run.
    if (!OwnPlaceRefusedTold(name, this)) break;
    initial = name;
  }
  if (!name.empty()) {
    LogF(TLogLevel::INFO, "savedialog1.filename=%s", name);
    // Creation can still be refused or fail. Either way the user is told and file stays null, so
    // nothing is saved.
    std::unique_ptr<TOwnFileStream> file;
    try {
      file = std::make_unique<TOwnFileStream>(name);
    } catch (const EOwnPlaceRefused& e) {
      TellOwnPlaceRefused(e.Path, e.Disk, this);
    } catch (const std::exception& e) {
      const std::string text = TrFmt("diskviewer_fileCreationError", name);
      MessageDlg("gui_Error", text, TMsgDlgType::Error, {mrOk}, this);
      LogLine(TLogLevel::ERROR, std::string(e.what()) + ": " + text);
    }
    if (file) {
      TProgressForm* progress = ProgressForm();
      progress->Reset();
      progress->setWindowTitle(Q(Tr("gui_progress")));
      progress->SetText1(Tr("gui_pleasewait"));
      // The progress window is shared: the callbacks its owner set come back after this save.
      const auto foundCancel = progress->OnCancel;
      const auto foundPaused = progress->OnPaused;
      const auto foundResumed = progress->OnResumed;
      // Cancel sets 2 and pause sets 1. Resume returns to 0 only from a pause, so a cancel is
      // never undone.
      progress->OnCancel = [this] { FSaveState = 2; };
      progress->OnPaused = [this] { FSaveState = 1; };
      progress->OnResumed = [this] {
        if (FSaveState == 1) FSaveState = 0;
      };
      FOnSaveProgress = [this](TFormDiskViewer*, int64_t done, int64_t total) { SaveProgress(done, total); };
      // Set before anything waits, so closeEvent and WhenNoSave see that a save is on the stack.
      FSaving = true;
      LockCommands(true);
      // Shared by this frame and the queued save: ok is the save's result, finished marks that it
      // has returned.
      struct TJob {
        bool ok = false, finished = false;
      };
      auto job = std::make_shared<TJob>();
      TOwnFileStream* target = file.get();
      // If the progress window is deleted during the save, its Close is skipped.
      QPointer<TProgressForm> guard(progress);
      // The save runs inside the progress window's modal wait and ends it.
      QTimer::singleShot(0, this, [this, job, target, guard] {
        job->ok = SaveSelToStream(*target);
        job->finished = true;
        if (guard) guard->Close();
      });
      // After ShowModal returns, the loop serves events until the queued save has returned, so the
      // file and the callbacks are not released under it.
      progress->ShowModal();
      while (!job->finished) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      progress->hide();
      progress->OnCancel = foundCancel;
      progress->OnPaused = foundPaused;
      progress->OnResumed = foundResumed;
      FOnSaveProgress = nullptr;
      // The file is closed before the queued WhenNoSave actions run, because they may free the
      // disk.
      file.reset();
      FSaving = false;
      LockCommands(false);
      RunAfterSave();
      if (job->ok) {
        MessageDlg("gui_Information", Tr("other_operationsuccess"), TMsgDlgType::Information, {mrOk}, this);
      } else {
        MessageDlg("gui_Error", TrFmt("other_operationerror", 10), TMsgDlgType::Error, {mrOk}, this);
      }
    }
  }
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSaveSelToFileClick: Done");
}

// Without a save, then runs at once. Otherwise FStopAsked ends the save at its next check, before
// a chunk or in its pause loop, and then waits in FAfterSave. Several calls run in the order
// given.
void TFormDiskViewer::WhenNoSave(std::function<void()> then) {
  if (!FSaving) {
    if (then) then();
    return;
  }
  LogLine(TLogLevel::INFO, "TFormDiskViewer.WhenNoSave: stopping the running save first");
  FStopAsked = true;
  if (then) FAfterSave.push_back(std::move(then));
}

// The queue is swapped out before the calls, so a callback that queues more work does not change
// the vector being run.
void TFormDiskViewer::RunAfterSave() {
  FStopAsked = false;
  std::vector<std::function<void()>> after;
  after.swap(FAfterSave);
  for (auto& then : after) then();
}

// Reads whole blocks and writes only the selected bytes. The chunk is the largest block multiple
// not above 1 MiB, but at least one block: 1048576 for 512-byte blocks, 1046640 for 2352. Example:
// lo=1000 with bs=512 gives blk 1 and skip 488, so the first pass writes min(24, remaining) bytes.
bool TFormDiskViewer::SaveSelToStream(TStream& stream) {
  FSaveState = 0;
  const hexgrid::TSelection sel = hexgrid::TSelection::From(FHexEditor->SelStart(), FHexEditor->SelEnd());
  const int64_t lo = sel.Lo(), hi = sel.Hi(), n = sel.Count();
  LogF(TLogLevel::INFO, "TFormDiskViewer.SaveSelToStream: start=%d, end=%d, bytes=%d", lo, hi, n);
  if (!FDisk || n <= 0) return false;
  const int64_t bs = FDisk->GetBlockSize();
  const uint32_t shift = FDisk->GetBlockShift();
  if (bs <= 0) return false;
  const int64_t chunk = std::max<int64_t>(bs, kSaveChunk / bs * bs);
  std::vector<uint8_t> buffer(static_cast<size_t>(chunk));
  int64_t blk = lo / bs;
  int64_t skip = lo - blk * bs;
  int64_t remaining = n;
  try {
    while (remaining > 0) {
      // Paused: wait for events without spinning; a cancel while paused is kept.
      while (FSaveState == 1 && !FStopAsked) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      // A cancel or stop request ends the copy before the next read.
      if (FSaveState == 2 || FStopAsked) break;
      int64_t count, bytes;
      const uint8_t* from = buffer.data();
      if (skip > 0) {
        count = 1;
        bytes = std::min(bs - skip, remaining);
        from += skip;
      } else {
        bytes = std::min(remaining, chunk);
        // A partial last chunk rounds up to whole blocks: 700 bytes with 512-byte blocks reads 2
        // blocks and writes 700.
        count = (bytes + bs - 1) >> shift;
      }
      // A failed read is shown, and the copy ends with bytes remaining, so the result is false.
      if (!FDisk->readBlocks(blk, static_cast<uint32_t>(count), buffer.data())) {
        const std::string text =
            Sprintf("Fatal error occured while trying to read blocks %d to %d", blk, blk + count);
        LogLine(TLogLevel::ERROR, text);
        MessageDlg("gui_Error", text, TMsgDlgType::Error, {mrOk}, this);
        break;
      }
      const int32_t written = stream.Write(from, static_cast<int32_t>(bytes));
      // A short write ends the copy the same way.
      if (written < bytes) {
        const std::string text =
            Sprintf("Fatal error occured while trying to write at stream position %d", stream.Position());
        LogLine(TLogLevel::ERROR, text);
        MessageDlg("gui_Error", text, TMsgDlgType::Error, {mrOk}, this);
        break;
      }
      // After the first, possibly partial, block every read is block-aligned.
      skip = 0;
      blk += count;
      remaining -= written;
      // The callback gets the bytes done and the total, so SaveProgress can show a percentage.
      if (FOnSaveProgress) FOnSaveProgress(this, n - remaining, n);
    }
  } catch (const std::exception& e) {
    // An exception ends the copy with bytes remaining, so the result is false.
    LogF(TLogLevel::ERROR, "Exception: %s at blk=%d, totalBytesRemaining=%d", e.what(), blk, remaining);
  }
  // True only when every selected byte was written.
  const bool result = remaining == 0;
  LogF(TLogLevel::INFO, "TFormDiskViewer.SaveSelToStream: stopped with %d bytes remaining, result=%d", remaining,
       result ? 1 : 0);
  return result;
}

// The percent is rounded to the nearest whole number: 1 MiB done of 3 MiB shows 33. processEvents
// lets pause and cancel clicks reach their callbacks between chunks.
void TFormDiskViewer::SaveProgress(int64_t done, int64_t total) {
  if (total <= 0) return;
  const double percent = std::nearbyint(static_cast<double>(done) * 100.0 / static_cast<double>(total));
  TProgressForm* progress = ProgressForm();
  progress->SetProgress(percent);
  progress->AddLog(static_cast<int32_t>(TLogLevel::INFO),
                   Sprintf("SaveSelProgress: %d %%", static_cast<int32_t>(percent)));
  QCoreApplication::processEvents();
}

void TFormDiskViewer::ReloadGrid() {
  FHexEditor->Reload();
  FHexEditor->GotoPos(0);
}

// The cursor's position inside its block becomes the disk's block offset: cursor 1300 with
// 512-byte blocks gives 276. The selection collapses to that offset.
void TFormDiskViewer::SetDiskOfs() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSetDiskOfsClick");
  if (!FDisk || FHexEditor->CursorPos() < 0) return;
  const auto o = static_cast<uint32_t>(FHexEditor->CursorPos() % FDisk->GetBlockSize());
  LogF(TLogLevel::INFO, "Setting physical block ofs=%d", o);
  SetBlockOffset(FDisk, o);
  // Lines cached under the old offset hold other bytes.
  InvalidateIfCached(FDisk);
  InvalidateIfCached(FDisk->InnerDisk());
  FHexEditor->SetSelStart(o);
  FHexEditor->SetSelEnd(o);
  ReloadGrid();
}

// The outer disk goes through SetBlockOffset, while the inner disk's field is written directly.
// The selection collapses to 0, and any exception is logged.
void TFormDiskViewer::ResetDiskOfs() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.MenuItemResetDiskOfsClick");
  if (!FDisk) return;
  try {
    // Back to the offsets the disks were shown with: 2352-byte blocks read their data at 16, not 0.
    SetBlockOffset(FDisk, FShownOffset);
    if (FDisk->InnerDisk()) FDisk->InnerDisk()->physicalBlockOfs = FShownInnerOffset;
    InvalidateIfCached(FDisk);
    InvalidateIfCached(FDisk->InnerDisk());
    FHexEditor->SetSelStart(0);
    FHexEditor->SetSelEnd(0);
    ReloadGrid();
  } catch (const std::exception& e) {
    LogF(TLogLevel::ERROR, "TFormDiskViewer.ResetDiskOfs: %s", e.what());
  }
}

// Adds the cursor's position to the offset window's list.
void TFormDiskViewer::AddOfs() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemAddOfsClick");
  if (!FOfsForm) return;
  LogF(TLogLevel::INFO, "TFormDiskViewer.PMenuItemAddOfsClick: adding offset manually: %d", FHexEditor->CursorPos());
  FOfsForm->AddEntry(FHexEditor->CursorPos(), 1);
}

// The search window gets the editor only on first use; FSearchConnected remembers that it has it.
void TFormDiskViewer::SetSearchStart() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSetSearchStartClick");
  if (!FSearchForm) return;
  if (!FSearchConnected) {
    FSearchForm->SetHexEditor(FHexEditor);
    FSearchConnected = true;
  }
  FSearchForm->SetSearchOfs(FHexEditor->CursorPos());
  LogF(TLogLevel::INFO, "formSearch.SearchOfs=%d", FSearchForm->GetSearchOfs());
}

// Does nothing until SetSearchStart or ShowSearchWindow has given the search window the editor.
void TFormDiskViewer::Search() {
  LogLine(TLogLevel::INFO, "TFormDiskViewer.PMenuItemSearchClick");
  if (FSearchForm && FSearchConnected) FSearchForm->ButtonSearchClick();
}

// Gives the editor on first use, then shows, places and raises the search window.
void TFormDiskViewer::ShowSearchWindow() {
  if (!FSearchForm) return;
  if (!FSearchConnected) {
    FSearchForm->SetHexEditor(FHexEditor);
    FSearchConnected = true;
  }
  FSearchForm->show();
  FSearchForm->Place();
  FSearchForm->raise();
}

// Gives the editor on first use, then shows, places and raises the offset window.
void TFormDiskViewer::ShowOffsetWindow() {
  if (!FOfsForm) return;
  if (!FOfsConnected) {
    FOfsForm->SetHexEditor(FHexEditor);
    FOfsConnected = true;
  }
  FOfsForm->show();
  FOfsForm->Place();
  FOfsForm->raise();
}

void TFormDiskViewer::closeEvent(QCloseEvent* event) {
  if (FSaving) {
    // The disk stays open under the save: closing asks the save to stop instead.
    FSaveState = 2;
    event->ignore();
    return;
  }
  LogLine(TLogLevel::INFO, "TFormDiskViewer.FormClose");
  // A dump under way ends with the disk it reads.
  if (FDump) {
    // Dropping the job makes any queued DumpStep return at once, and the commands are unlocked
    // again.
    FDump.reset();
    LockCommands(false);
  }
  // The search is told to stop, and pending events run before the stream is detached.
  FHexEditor->Search().StopSearch = true;
  QCoreApplication::processEvents();
  if (FOfsForm) FOfsForm->hide();
  if (FSearchForm) FSearchForm->hide();
  FHexEditor->SetStream(nullptr);
  FDiskStream.reset();
  if (FDisk && FDiskOpen) FDisk->close();
  // Cleared so the destructor does not close the disk a second time.
  FDiskOpen = false;
  QMainWindow::closeEvent(event);
  // Runs only after the stream is gone and the disk is closed.
  if (OnClosed) OnClosed();
}

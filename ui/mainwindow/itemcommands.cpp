// The commands on found items: open a copy with the desktop's program, view the data, show the
// properties, rename or resize in place, skip, wipe, and the raw form of encrypted NTFS files.
#include <sys/statvfs.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeView>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include "core/config.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/ownfiles.h"
#include "core/streams.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "engine/recovery.h"
#include "engine/volumeitemstream.h"
#include "engine/volumes.h"
#include "fs/ntfs/efsraw.h"
#include "fs/ntfs/ntfsitems.h"
#include "storage/disks.h"
#include "storage/fssimdisk.h"
#include "storage/imagedisk.h"
#include "storage/platform/sourceguard.h"
#include "storage/platform/windisk.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "storage/vmdkdisk.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/mainwindow/diskquestions.h"
#include "ui/mainwindow/folderreport.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/views/dialogservice.h"
#include "ui/views/progressform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/resultreaders.h"
#include "ui/views/viewerform.h"
#include "ui/views/volumeadapters.h"

using enum TLogLevel;
namespace fs = std::filesystem;

namespace {
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// A one-line editor laid over a cell or a tree node. Enter or leaving it applies the text; Escape
// empties it first, so that nothing is applied.
class TItemCellEditor : public QLineEdit {
public:
  TItemCellEditor(QWidget* parent, std::function<void(bool apply)> done) : QLineEdit(parent), FDone(std::move(done)) {
  }
  void Finish(bool apply) {
    if (FFinished) return;
    FFinished = true;
    RunGuarded("TForm1.NewfileListGridEditingDone", true, [&] { FDone(apply); });
  }

protected:
  // Return, Enter and Escape end the edit here: the window's shortcuts on those keys (Return opens the
  // current item) and the grid behind must not see them.
  static bool EndsEdit(const QKeyEvent* event) {
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    return mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape);
  }
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride && EndsEdit(static_cast<QKeyEvent*>(event))) {
      event->accept();
      return true;
    }
    return QLineEdit::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (EndsEdit(event)) {
      event->accept();
      if (event->key() == Qt::Key_Escape) clear();
      Finish(event->key() != Qt::Key_Escape);
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    Finish(true);
  }

private:
  std::function<void(bool)> FDone;
  bool FFinished = false;
};

// The editor's end reaches the window only while it lives: a window being destroyed takes the focus
// from the editor after its own part is gone.
std::function<void(bool)> ItemEditorDone(const std::shared_ptr<TForm1*>& alive) {
  return [alive](bool apply) {
    if (TForm1* form = *alive) form->EndItemEdit(apply);
  };
}

// The file the save wrote for the open command: a regular file directly inside the temporary folder.
// Anything else (nothing written, a name that led elsewhere, a link) is not opened.
bool IsOwnTempCopy(const std::string& file, const std::string& tempPath) {
  if (file.empty() || tempPath.empty()) return false;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code e1, e2;
  const fs::path folder = fs::canonical(fs::path(file).parent_path(), e1);
  const fs::path temp = fs::canonical(fs::path(tempPath), e2);
  return !e1 && !e2 && folder == temp;
}
}  // namespace

void TForm1::BuildItemCommands() {
  struct TCommand {
    const char* Name;
    const char* Routine;
    void (TForm1::*Handler)();
  };
  static const TCommand kCommands[] = {
      {"ActionOpenItem", "TForm1.ActionOpenItemExecute", &TForm1::ActionOpenItemExecute},
      {"ActionView", "TForm1.ActionViewExecute", &TForm1::ActionViewExecute},
      {"ActionProperties", "TForm1.ActionPropertiesExecute", &TForm1::ActionPropertiesExecute},
      {"ActionRenameItem", "TForm1.ActionRenameItemExecute", &TForm1::ActionRenameItemExecute},
      {"ActionResizeItem", "TForm1.ActionResizeItemExecute", &TForm1::ActionResizeItemExecute},
      {"ActionSkipItem", "TForm1.ActionSkipItemExecute", &TForm1::ActionSkipItemExecute},
      {"ActionWipeItem", "TForm1.ActionWipeItemExecute", &TForm1::ActionWipeItemExecute},
      {"ActionExportEFS", "TForm1.ActionExportEFSExecute", &TForm1::ActionExportEFSExecute},
      {"ActionImportEFS", "TForm1.ActionImportEFSExecute", &TForm1::ActionImportEFSExecute},
  };
  for (const TCommand& c : kCommands)
    connect(Action(c.Name), &QAction::triggered, this,
            [this, &c] { RunGuarded(c.Routine, true, [this, &c] { (this->*c.Handler)(); }); });
}

// ---------------------------------------------------------------------------------------------------
// Open

bool TForm1::TellTempRefused(const std::string& tempFolder) {
  std::string disk;
  if (!OwnPlaceRefused(tempFolder, &disk)) return false;
  Logger->LogFmt(INFO, "TForm1.ActionOpenItemExecute: the temporary folder %s lies on a disk read in this run", tempFolder);
  const std::string text = disk.empty() ? TrFmt("ownfiles_temprefused_nodisk", tempFolder)
                                        : TrFmt("ownfiles_temprefused", tempFolder, disk);
  MessageDlg("gui_Warning", text, TMsgDlgType::Warning, {mrOk}, this);
  return true;
}

void TForm1::ActionOpenItemExecute() {
  Logger->Log(INFO, "TForm1.ActionOpenItemExecute");
  if (!fTreeModel || !fTableModel || !fCurrItem || !fRecovery) return;
  TVolumeItem* item = fCurrItem;
  if (item->isContainer()) {
    if (fFolderTree->hasFocus())
      expandFolderTree(fFolderTree->currentIndex(), 1);
    else
      FolderDblClick(item);
    return;
  }
  // The run's temporary folder is made once the person agrees, and never on the disk being read.
  std::string tempPath = fRecovery->TempFolderPlace();
  std::string folder = tempPath;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  Logger->LogFmt(INFO, "TForm1.ActionOpenItemExecute: tempFile=%s", folder + item->getName());

  // The temporary folder is ours: never on a disk read in this run. The copy is a save like any other:
  // never onto the disk under recovery.
  if (TellTempRefused(tempPath)) return;
  if (tempPath.empty() || !isSavingPathSafe(tempPath)) {
    MessageDlg("gui_Warning", Tr("other_cannotsavetovolume"), TMsgDlgType::Warning, {mrOk}, this);
    return;
  }
  if (!fOpenFileInTempNoQuestion) {
    QCoreApplication::processEvents();
    // A folder chosen for it, or the run's folder once made, is where the copy goes; before that, the folder
    // the run's is made in (it gets a name of its own there).
    std::string place = tempPath;
    while (place.size() > 1 && place.back() == '/') place.pop_back();
    const bool made = IsRunOwnTempFolder(tempPath) || !fRecovery->FTempPath.empty();
    if (!made) place = std::filesystem::path(place).parent_path().string();
    const int answer =
        MessageDlg("other_question", TrFmt(made ? "other_confirmopenfile" : "other_confirmopenfile_new", ShortenPathName(place, 32)),
                   TMsgDlgType::Confirmation, {mrYes, mrNo, mrYesToAll}, this);
    if (answer == mrYesToAll)
      fOpenFileInTempNoQuestion = true;
    else if (answer != mrYes)
      return;
    // The events served meanwhile may have changed the results.
    if (fCurrItem != item || !fTableModel) return;
  }
  const std::string wanted = fRecovery->TempFolderPlace();
  tempPath = fRecovery->TempFolder();
  if (tempPath.empty()) {
    if (!TellTempRefused(wanted))
      MessageDlg("gui_Warning", Tr("other_cannotsavetovolume"), TMsgDlgType::Warning, {mrOk}, this);
    return;
  }

  if (ProgressForm) {
    ProgressForm->Reset();
    ProgressForm->setWindowTitle(Q(Tr("gui_progress")));
    ProgressForm->PictureName = "tb_save";
    ProgressForm->SetText1(Tr("other_savingfiles"));
    ProgressForm->SetText2(Tr("gui_pleasewait"));
  }
  TVolumeItemList list;
  list.PushBack(item);
  fRecovery->setOption(TRecoveryOption::useOverallSize, Config ? Config->GetBool("save", "useOverallSize", true) : true);
  fOpenAfterSave = true;
  // The user's own overwrite switch comes back afterwards, whatever it was.
  const bool overwrite = fRecovery->hasOption(TRecoveryOption::autoOverwrite);
  fRecovery->setOption(TRecoveryOption::autoOverwrite, true);
  // What the save writes is read back from its parameters: nothing left over from an earlier save.
  if (fRecovery->FSaveParams) fRecovery->FSaveParams->Reset();
  // The save and what follows read the item: a free of the results waits until the command has ended
  // (and its settings are back: the hold ends after them).
  TResultReaders::THold holdItem(nullptr);
  const std::string savedPath = fRecovery->FSavePath;
  fRecovery->FSavePath = tempPath;
  struct TRestore {
    TForm1* Form;
    std::string SavePath;
    bool Overwrite;
    ~TRestore() {
      if (Form->fRecovery) {
        Form->fRecovery->FSavePath = SavePath;
        Form->fRecovery->setOption(TRecoveryOption::autoOverwrite, Overwrite);
      }
      Form->fOpenAfterSave = false;
    }
  } restore{this, savedPath, overwrite};
  RunWorkerModal([this, &list] { fRecovery->startSave(list); });

  // The name the save chose (made valid, made unique), not one built here from the item's name.
  TSaveParams* params = fRecovery->FSaveParams.get();
  const std::string tempFile = params ? params->FCurrentItemText : std::string();
  const bool written = params && params->FCurrentItem == item && params->FItemsProcessed > 0 &&
                       params->FErrorCount == 0 && !params->cancelOperation;
  if (!written || !IsOwnTempCopy(tempFile, tempPath)) {
    Logger->LogFmt(WARNING, "TForm1.ActionOpenItemExecute: no copy of %s to open (%s)", item->getName(), tempFile);
    return;
  }
  // A copy from a scanned disk must never become a program of ours to run.
  StripExecBits(tempFile);
  const std::string mime = Upper(item->mimeType());
  Logger->LogFmt(INFO, "TForm1.ActionOpenItemExecute: opening %s (mime=%s)", tempFile, item->mimeType());
  // Pictures in our own viewer, sound and video with a player shipped beside the program; anything else,
  // and a picture our viewer cannot show, with the desktop's program, whose failure is told.
  const bool media = mime.find("AUDIO") != std::string::npos || mime.find("VIDEO") != std::string::npos;
  if (mime.find("IMAGE") != std::string::npos && ShowImageFullscreen(tempFile, true)) return;
  if (media && !LocateResource("mplayer", "", "tools").empty() && PlayMediaFile(tempFile, true)) return;
  OpenOrTell(tempFile, "TForm1.ActionOpenItemExecute");
}

// ---------------------------------------------------------------------------------------------------
// View and properties

void TForm1::ActionViewExecute() {
  Logger->Log(INFO, "TForm1.ActionViewExecute");
  if (!fCurrItem || !ViewerForm) return;
  ViewerForm->SetStream(new TVolumeItemStream(fCurrItem));
  ViewerForm->OwnsStream = true;
  ViewerForm->show();
  ViewerForm->raise();
}

void TForm1::ActionPropertiesExecute() {
  Logger->Log(INFO, "TForm1.ActionPropertiesExecute");
  if (FormProperties) FormProperties->ShowItemProperties(fCurrItem);
}

// ---------------------------------------------------------------------------------------------------
// Rename and resize in place

namespace {
// The grid row (model row) that shows the item, -1 when none does.
int RowOfItem(TVolumeTableAdapter* adapter, TVolumeItem* item) {
  if (!adapter || !item) return -1;
  for (int r = 0; r < adapter->rowCount(); ++r)
    if (adapter->ItemAt(r) == item) return r;
  return -1;
}
}  // namespace

void TForm1::ActionRenameItemExecute() {
  Logger->Log(INFO, "TForm1.ActionRenameItemExecute");
  if (!fTreeModel || !fTableModel) return;
  EndItemEdit(false);
  auto open = [this](QAbstractItemView* view, const QModelIndex& index, TVolumeItem* item, int32_t column,
                     const std::string& text) {
    auto* editor = new TItemCellEditor(view->viewport(), ItemEditorDone(FAlive));
    editor->setObjectName("ItemEditor");
    editor->setGeometry(view->visualRect(index));
    editor->setText(Q(text));
    editor->selectAll();
    editor->show();
    editor->setFocus();
    fItemEditor = editor;
    fItemEditorItem = item;
    fItemEditorColumn = column;
  };
  if (NewFileListGrid->hasFocus() && fCurrItem) {
    const int row = RowOfItem(fTableAdapter, fCurrItem);
    if (row < 0) return;
    NewFileListGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    const QModelIndex cell = fTableAdapter->index(row, 1);
    NewFileListGrid->setCurrentIndex(cell);
    open(NewFileListGrid, cell, fCurrItem, 1, fCurrItem->getName());
  } else if (fFolderTree->hasFocus() && fFolderTree->currentIndex().isValid()) {
    const QModelIndex node = fFolderTree->currentIndex();
    TVolumeItem* item = fFolderTreeAdapter->ItemAt(node);
    if (!item) return;
    open(fFolderTree, node, item, 1, item->getName());
  }
}

void TForm1::ActionResizeItemExecute() {
  Logger->Log(INFO, "TForm1.ActionResizeItemExecute");
  if (!fTreeModel || !fTableModel || !fCurrItem || !NewFileListGrid->hasFocus()) return;
  EndItemEdit(false);
  const int row = RowOfItem(fTableAdapter, fCurrItem);
  if (row < 0) return;
  NewFileListGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
  const QModelIndex cell = fTableAdapter->index(row, 3);
  NewFileListGrid->setCurrentIndex(cell);
  auto* editor = new TItemCellEditor(NewFileListGrid->viewport(), ItemEditorDone(FAlive));
  editor->setObjectName("ItemEditor");
  editor->setGeometry(NewFileListGrid->visualRect(cell));
  editor->setText(Q(std::to_string(fCurrItem->getSize())));
  editor->selectAll();
  editor->show();
  editor->setFocus();
  fItemEditor = editor;
  fItemEditorItem = fCurrItem;
  fItemEditorColumn = 3;
}

void TForm1::EndItemEdit(bool apply) {
  if (!fItemEditor) return;
  QLineEdit* editor = fItemEditor;
  fItemEditor = nullptr;
  const std::string text = editor->text().toStdString();
  TVolumeItem* item = fItemEditorItem;
  const int32_t column = fItemEditorColumn;
  fItemEditorItem = nullptr;
  const bool inGrid = editor->parentWidget() == NewFileListGrid->viewport();
  editor->hide();
  editor->deleteLater();
  if (inGrid) {
    Logger->Log(INFO, "TForm1.NewfileListGridEditingDone");
    NewFileListGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    NewFileListGrid->setFocus();
  } else {
    fFolderTree->setFocus();
  }
  // The item may have gone with its table meanwhile: only one still shown is changed.
  if (!apply || text.empty() || !item) return;
  if (inGrid ? RowOfItem(fTableAdapter, item) < 0 : !fFolderTreeAdapter->IndexOf(item).isValid()) return;
  ApplyItemEdit(item, column, text);
}

void TForm1::ApplyItemEdit(TVolumeItem* item, int32_t column, const std::string& text) {
  if (!item || text.empty()) return;
  if (column == 1) {
    Logger->LogFmt(INFO, "TForm1: renaming %s to %s", item->getName(), text);
    item->setTypedName(text);
  } else if (column == 3) {
    int64_t size = item->getSize();
    int64_t typed = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, typed);
    if (ec == std::errc() && ptr == end) size = typed;
    if (size < 0) return;
    Logger->LogFmt(INFO, "TForm1: size of %s set to %d", item->getName(), size);
    item->setUserSize(size);
  } else {
    return;
  }
  RefreshItemViews();
}

void TForm1::RefreshItemViews() {
  if (fTableAdapter->MayReadTree()) fTableAdapter->Refresh();
  if (fFolderTreeAdapter->MayReadTree()) fFolderTreeAdapter->Refresh();
  NewFileListGrid->viewport()->update();
  fFolderTree->viewport()->update();
}

// ---------------------------------------------------------------------------------------------------
// Skip

void TForm1::ActionSkipItemExecute() {
  Logger->Log(INFO, "TForm1.ActionSkipItemExecute");
  TVolumeItemList list;
  GetSelectionItemList(list);
  for (TVolumeItem* item : list)
    if (item) item->setFlag(TVolumeItemFlag::SKIPFOREACH, !item->hasFlag(TVolumeItemFlag::SKIPFOREACH));
  fFolderTree->viewport()->update();
  NewFileListGrid->viewport()->update();
}

// ---------------------------------------------------------------------------------------------------
// Wipe

namespace {
// A disk the program only reads: an image file, a RAID set put together here, a simulator.
bool ReadOnlySource(TDisk* disk) {
  for (int depth = 0; disk && depth < 64; ++depth) {
    if (dynamic_cast<TImageDisk*>(disk) || dynamic_cast<TVmdkDisk*>(disk) || dynamic_cast<TRAIDDisk*>(disk) ||
        dynamic_cast<TFileSystemSimDisk*>(disk) || dynamic_cast<TRAIDSimulatorDisk*>(disk))
      return true;
    TDisk* below = disk->InnerDisk() ? disk->InnerDisk() : disk->ParentDisk();
    if (below == disk) break;
    disk = below;
  }
  return false;
}

// The file system mounted at the folder refuses every write.
bool MountedReadOnly(const std::string& mountPoint) {
  struct statvfs vfs {};
  return !mountPoint.empty() && ::statvfs(mountPoint.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// The system mounts the disk's file system: a device of the machine answers by its mount table (an
// unmounted one gives its device node as its path), any other disk by the folder it names.
bool MountedBySystem(TDisk* disk) {
  if (!disk || disk->GetPath().empty()) return false;
  TDisk* inner = disk;
  for (int depth = 0; inner->InnerDisk() && inner->InnerDisk() != inner && depth < 64; ++depth) inner = inner->InnerDisk();
  return !dynamic_cast<TWinDisk*>(inner) || inner->IsMountedOSVolume();
}

// Why no item of the list can be wiped as asked (a language key), "" when the wipe can go ahead. A
// file still present is wiped through the mounted file system, which a volume put together by the scan
// or one the system has not mounted does not have; nothing is ever written to an image or a RAID set.
std::string WipeRefusalKey(const TVolumeItemList& list) {
  for (TVolumeItem* item : list) {
    if (!item) continue;
    TVolume* volume = item->getVolume();
    TDisk* disk = volume ? volume->getDisk() : nullptr;
    if (ReadOnlySource(disk)) return "other_wipe_readonlysource";
    if (item->isDeleted() || item->isLost()) continue;
    if (!volume || volume->hasFlag(TVolumeFlag::flag_fsreconstructed) || !MountedBySystem(disk))
      return "other_wipe_notmounted";
  }
  return "";
}
}  // namespace

namespace {
// What the wipe of the list takes, for its question: how many files and folders were chosen (a folder with all
// it holds), and their names, the first few (a folder's with its separator).
struct TWipeChoice {
  std::string Count;
  std::string Names;
};
TWipeChoice WipeChoiceText(const TVolumeItemList& list) {
  constexpr size_t kNamed = 8;
  int64_t files = 0, folders = 0;
  std::vector<std::string> names;
  for (TVolumeItem* item : list) {
    if (!item) continue;
    ++(item->isContainer() ? folders : files);
    if (names.size() < kNamed) names.push_back(item->getName() + (item->isContainer() ? "/" : ""));
  }
  const auto count = [](const char* key, int64_t n) {
    return n == 1 ? Tr(std::string(key) + "_one") : TrFmt(key, ShownCount(n));
  };
  TWipeChoice choice;
  if (files > 0 && folders > 0)
    choice.Count = TrFmt("other_wipe_what_both", count("other_wipe_what_files", files), count("other_wipe_what_folders", folders));
  else
    choice.Count = folders > 0 ? count("other_wipe_what_folders", folders) : count("other_wipe_what_files", files);
  // One a line, the lines broken as the language's texts break theirs.
  for (const std::string& name : names) choice.Names += (choice.Names.empty() ? "" : "\r\n") + name;
  if (const int64_t more = files + folders - static_cast<int64_t>(names.size()); more > 0)
    choice.Names += "\r\n" + TrFmt("other_wipe_names_more", ShownCount(more));
  return choice;
}
}  // namespace

void TForm1::ActionWipeItemExecute() {
  Logger->Log(INFO, "TForm1.ActionWipeItemExecute");
  if (!fRecovery) return;
  TVolume* volume = fRecovery->FAnalyseVolume;
  if (!volume) {
    Logger->LogFmt(ERROR, "TForm1.ActionItemWipeExecute: Volume \"%s\" is not a TVolume. Exiting wipe.", "");
    return;
  }
  TVolumeItemList list;
  GetSelectionItemList(list);
  if (list.Count() == 0) return;
  TVolumeItem* top = list.topmostAncestor();
  if (!top) return;
  // Told before anything is asked: a wipe that cannot work is not offered as a question.
  if (const std::string refusal = WipeRefusalKey(list); !refusal.empty()) {
    Logger->LogFmt(INFO, "TForm1.ActionWipeItemExecute: not wiped (%s)", refusal);
    MessageDlg("gui_Information", Tr(refusal), TMsgDlgType::Information, {mrOk}, this);
    return;
  }
  // A deleted or lost item is wiped by writing its file system's structures directly, whether the
  // deleted one is the top or lies below a live folder.
  bool deletedOrLost = top->isDeleted() || top->isLost();
  for (TVolumeItem* item : list)
    if (item && (item->isDeleted() || item->isLost())) deletedOrLost = true;

  int answer = mrNo;
  if (deletedOrLost) {
    // The program's own files would be overwritten: compared by the device the program's folder lies on.
    TVolume* topVolume = top->getVolume();
    TDisk* disk = topVolume ? topVolume->getDisk() : nullptr;
    if (disk && kvplatform::PathLiesOnDisk(GetExeDir(), disk)) {
      Logger->Log(WARNING, "TForm1.ActionWipeItemExecute: deleted or lost items lie on the program's own disk");
      MessageDlg("gui_Warning", Tr("other_wipedeletedLostwarningProgramVol"), TMsgDlgType::Warning, {mrOk}, this);
      return;
    }
    const TWipeChoice choice = WipeChoiceText(list);
    answer = Dialogs().MessageDlgDefault("gui_Warning",
                                         TrFmt("other_wipedeletedLostwarning", VolumeNameShown(topVolume), DiskAsKnown(disk),
                                               choice.Count, choice.Names),
                                         TMsgDlgType::Warning, {mrYes, mrNo}, mrNo, this);
  } else {
    // The files go through the mounted volume: named by its name and mount point, and the disk it lies on.
    TVolume* topVolume = top->getVolume();
    TDisk* disk = topVolume ? topVolume->getDisk() : nullptr;
    const std::string mountPoint = disk ? disk->GetPath() : "";
    const TWipeChoice choice = WipeChoiceText(list);
    std::string question =
        TrFmt("other_wipeconfirmation", VolumeNameShown(topVolume), mountPoint, DiskAsKnown(disk), choice.Count, choice.Names);
    // The system refuses every write to a volume mounted read-only: the question says so first.
    if (MountedReadOnly(mountPoint)) question = TrFmt("other_wipe_mountedreadonly", mountPoint) + "\n\n" + question;
    answer = Dialogs().MessageDlgDefault("gui_Warning", question, TMsgDlgType::Warning, {mrYes, mrNo}, mrNo, this);
  }
  if (answer != mrYes) return;
  // Deleted and lost items are wiped by writing onto the volume's device: it still holds the disk named.
  if (deletedOrLost && top->getVolume() && !DiskStillAsListed(top->getVolume()->getDisk(), this)) return;

  PageControlWizardNavigation->setCurrentWidget(TabSheetWizardBlank);
  if (ProgressForm) {
    ProgressForm->Reset();
    ProgressForm->setWindowTitle(Q(Tr("gui_progress")));
    ProgressForm->PictureName = "tb_wipe";
    ProgressForm->SetText1(Tr("other_wipingfiles"));
    ProgressForm->SetText2(Tr("gui_pleasewait"));
  }
  enableControls(false);

  TWipeParams* params = fRecovery->FWipeParams.get();
  TWipeReportSink report(params);
  const bool createReport = report.Wanted();

  // The views must not paint items the wipe frees: they reread the tree once it has ended.
  fTableAdapter->SetModel(nullptr);
  RunWorkerModal([this, &list] { fRecovery->startWipe(list); });
  fTableAdapter->SetModel(fTableModel.get());

  Logger->LogFmt(INFO, "TForm1.ActionWipeItemExecute: finished. CreateReport=%d", params->FWriteReport ? 1 : 0);
  ReInitAndUpdateSelectedItems();
  fFolderTreeAdapter->Refresh();
  fFolderTree->viewport()->update();
  NewFileListGrid->viewport()->update();

  if (createReport && FormWipeReport) FormWipeReport->ShowModalReport(report.Report(), params->FReportDate);
}

// ---------------------------------------------------------------------------------------------------
// Raw form of encrypted NTFS files

void TForm1::ActionExportEFSExecute() {
  Logger->Log(INFO, "TForm1.ActionExportEFSExecute");
  auto* item = dynamic_cast<TNTFSVolumeItem*>(fCurrItem);
  if (!item || (item->GetFileAttributes() & 0x4000) == 0) return;
  const std::string path = item->getPath();
  const int64_t n = ExportEFSToRaw(path, path + EfsRawSuffix);
  MessageDlg("gui_Information", n != 0 ? Tr("efsexport_good") : TrFmt("efsexport_fail", static_cast<int>(n)),
             TMsgDlgType::Information, {mrOk}, this);
}

void TForm1::ActionImportEFSExecute() {
  Logger->Log(INFO, "TForm1.ActionImportEFSExecute");
  if (!fCurrItem) return;
  const std::string suffix = Upper(EfsRawSuffix);
  const std::string name = Upper(fCurrItem->getName());
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return;
  const std::string path = fCurrItem->getPath();
  if (path.size() < suffix.size()) return;
  const std::string target = path.substr(0, path.size() - suffix.size());
  const int64_t n = ImportRawToEFS(path, target);
  MessageDlg("gui_Information", n != 0 ? Tr("efsimport_good") : TrFmt("efsimport_fail", static_cast<int>(n)),
             TMsgDlgType::Information, {mrOk}, this);
}

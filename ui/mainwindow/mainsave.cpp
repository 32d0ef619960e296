// Saving: the save page's volume tree and folder, the save and save-and-show commands, the folder report
// and the listing added to the scan report. Every folder written to is first tested against the device
// under recovery (by device identity), so nothing is ever written onto the disk being read.
#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "core/logging.h"
#include "core/ownfiles.h"
#include "core/streams.h"
#include "core/textreader.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "storage/cacheddisk.h"
#include "storage/diskmanager.h"
#include "storage/disks.h"
#include "storage/fssimdisk.h"
#include "storage/imagedisk.h"
#include "storage/platform/sourceguard.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/mainwindow/folderreport.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/mainwindow/savedest.h"
#include "ui/views/dialogservice.h"
#include "ui/views/logfileaccess.h"
#include "ui/views/ownplacerefusal.h"
#include "ui/views/platformservice.h"
#include "ui/views/progressform.h"
#include "ui/views/systemreasons.h"

using enum TLogLevel;

namespace {
constexpr int kSaveDiskRole = Qt::UserRole + 1;

// Images, RAID sets and the simulators are read through; they never hold a folder to save into.
bool IsSpecialDisk(TDisk* d) {
  return dynamic_cast<TImageDisk*>(d) || dynamic_cast<TRAIDDisk*>(d) || dynamic_cast<TFileSystemSimDisk*>(d) ||
         dynamic_cast<TRAIDSimulatorDisk*>(d);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  return !path.empty() && path.back() == PathDelim ? path : path + PathDelim;
}

std::string WithoutTrailingDelim(std::string path) {
  while (path.size() > 1 && path.back() == PathDelim) path.pop_back();
  return path;
}


void PrepareProgress(const char* text1) {
  if (!ProgressForm) return;
  ProgressForm->setWindowTitle(Q(Tr("gui_progress")));
  ProgressForm->PictureName = "tb_save";
  ProgressForm->SetText1(Tr(text1));
  ProgressForm->SetText2(Tr("gui_pleasewait"));
}

QList<QStandardItem*> SaveTreeRow(TDisk* disk, const std::string& typeKey, int32_t image,
                                  const std::vector<QPixmap>& images) {
  auto* name = new QStandardItem(Q(disk->GetName()));
  name->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(disk)), kSaveDiskRole);
  if (image >= 0 && image < static_cast<int32_t>(images.size()) && !images[static_cast<size_t>(image)].isNull())
    name->setIcon(QIcon(images[static_cast<size_t>(image)]));
  name->setData(image, Qt::UserRole + 2);
  auto* type = new QStandardItem(Q(Tr(typeKey)));
  auto* size = new QStandardItem(Q(FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(disk->GetSize(), 0)))));
  for (QStandardItem* i : {name, type, size}) i->setEditable(false);
  return {name, type, size};
}
}  // namespace

// ---------------------------------------------------------------------------------------------------
// The save page

void TForm1::initSavePage() {
  QWidget* page = TabSheetWizardSelectSaveVol;
  delete page->layout();
  auto* layout = new QVBoxLayout(page);
  auto* availLabel = new QLabel(Q(Tr("wiz_savevol_availdisk")), page);
  availLabel->setObjectName("LabelWizardSelectSaveVolAvailDisks");
  availLabel->setWordWrap(true);
  auto* panel = new QWidget(page);
  panel->setObjectName("PanelWizardSelectSaveVol");
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  fSaveTreeModel = new QStandardItemModel(0, 3, this);
  SaveVolTreeListView = NewVolumeTreeView(panel, "SaveVolTreeListView", fSaveTreeModel);
  panelLayout->addWidget(SaveVolTreeListView);
  connect(SaveVolTreeListView->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& index) {
            RunGuarded("TForm1.SaveVolTreeListViewClick", [&] { SaveVolTreeListViewClick(index); });
          });
  connect(SaveVolTreeListView, &QTreeView::doubleClicked, this,
          [this] { RunGuarded("TForm1.SaveVolTreeListViewDblkClick", [this] { SaveVolTreeListViewDblkClick(); }); });

  auto* pathLabel = new QLabel(Q(Tr("wiz_savevol_path")), page);
  pathLabel->setObjectName("LabelWizardSelectSaveVolPath");
  if (!EditSaveVolPath) {
    EditSaveVolPath = new QLineEdit(page);
    EditSaveVolPath->setObjectName("EditSaveVolPath");
  }
  ButtonUserDefinedSavePath = new QPushButton(Q(Tr("wiz_savevol_btnsavepath")), page);
  ButtonUserDefinedSavePath->setObjectName("ButtonUserDefinedSavePath");
  connect(ButtonUserDefinedSavePath, &QPushButton::clicked, this, [this] {
    RunGuarded("TForm1.ButtonUserDefinedSavePathClick", true, [this] { ButtonUserDefinedSavePathClick(); });
  });
  ImageSelectSaveVol = new QLabel(page);
  ImageSelectSaveVol->setObjectName("ImageSelectSaveVol");
  try {
    LoadPNG4(ImageSelectSaveVol, "wiz_SelectSaveVol");
  } catch (const std::exception& e) {
    Logger->LogFmt(WARNING, "picture wiz_SelectSaveVol: %s", e.what());
  }
  ImageSelectSaveVol->setVisible(ImageSelectSaveVol->pixmap().isNull() == false);

  layout->addWidget(availLabel);
  auto* treeRow = new QHBoxLayout();
  treeRow->addWidget(panel, 1);
  treeRow->addWidget(ImageSelectSaveVol, 0, Qt::AlignTop);
  layout->addLayout(treeRow, 1);
  layout->addWidget(pathLabel);
  auto* pathRow = new QHBoxLayout();
  pathRow->addWidget(EditSaveVolPath, 1);
  pathRow->addWidget(ButtonUserDefinedSavePath);
  layout->addLayout(pathRow);

  // The save and report commands.
  struct TCommand {
    const char* Name;
    const char* Routine;
    void (TForm1::*Handler)();
  };
  static const TCommand kCommands[] = {
      {"ActionSave", "TForm1.ActionSaveExecute", &TForm1::ActionSaveExecute},
      {"ActionSaveOpenFP", "TForm1.ActionSaveOpenFPExecute", &TForm1::ActionSaveOpenFPExecute},
      {"ActionSaveFolderReport", "TForm1.ActionSaveFolderReportExecute", &TForm1::ActionSaveFolderReportExecute},
      {"ActionAddToScanReport", "TForm1.ActionAddToScanReportExecute", &TForm1::ActionAddToScanReportExecute},
      {"ActionViewScanReport", "TForm1.ActionViewScanReportExecute", &TForm1::ActionViewScanReportExecute},
  };
  for (const TCommand& c : kCommands)
    connect(Action(c.Name), &QAction::triggered, this,
            [this, c] { RunGuarded(c.Routine, true, [this, &c] { (this->*c.Handler)(); }); });
}

TDisk* TForm1::SaveTreeDiskOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  return reinterpret_cast<TDisk*>(index.sibling(index.row(), 0).data(kSaveDiskRole).value<quintptr>());
}

std::string TForm1::MakeDefaultSavePath(const std::string& base) {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return DefaultSavePath(base, CfgStr("save", "defaultSavePath", "recovered"),
                         CfgBool("save", "addDateTimeToSavePath", false),
                         CfgStr("save", "dateTimeStringFormat", "MM-DD-YYYY hh-nn-ss"), local);
}

void TForm1::updateDiskTreeSaveVol() {
  Logger->Log(INFO, "TForm1.updateDiskTreeSaveVol");
  if (!fSaveTreeModel) return;
  if (EditSaveVolPath) EditSaveVolPath->clear();
  TDisk* source = sourceDisk();
  const std::string sourceName = source ? source->GetName() : std::string();
  if (source) Logger->LogFmt(INFO, "TForm1.updateDiskTreeSaveVol: selectedDisk=%s", sourceName);
  // The rebuild is no user's choice: the click handler sees none of it.
  QSignalBlocker block(SaveVolTreeListView->selectionModel());
  SaveVolTreeListView->setUpdatesEnabled(false);
  fSaveTreeModel->removeRows(0, fSaveTreeModel->rowCount());
  const bool showFixed = CfgBool("media", "showFixed", true);
  Logger->LogFmt(INFO, "showFixed=%d", showFixed ? 1 : 0);
  // A disk or volume on the same physical disk as the source is never offered, whatever its name.
  auto onSource = [source](TDisk* d) {
    if (!source) return false;
    return d->GetName() == source->GetName() || kvplatform::DisksShareDevice(d, source);
  };
  TDiskManager* manager = DiskManager;
  const int32_t count = manager ? manager->getDiskCount() : 0;
  for (int32_t i = 0; i < count; ++i) {
    TDisk* d = manager->GetDisk(i);
    if (!d || onSource(d) || IsSpecialDisk(d) || d->GetIsLostVolume()) continue;
    const int32_t media = d->GetMediaType();
    if (media == 3 && !showFixed) continue;
    const bool whole = d->GetIsPhysical();
    if (!whole && source && !d->GetPath().empty() && !isSavingPathSafe(d->GetPath())) continue;
    const int32_t image = media == 1 ? 4 : media == 2 ? 3 : 1;
    QList<QStandardItem*> row = SaveTreeRow(d, whole ? "vol_disk" : "vol_volume", image, ImageListVolumeTypes);
    fSaveTreeModel->appendRow(row);
    int32_t children = 0;
    for (int32_t p = 0; p < d->GetPartitionCount(); ++p) {
      TDisk* part = d->GetPartition(p);
      if (!part || IsSpecialDisk(part) || part->GetPath().empty() || part->GetDisplayPath().empty()) continue;
      if (source && (onSource(part) || !isSavingPathSafe(part->GetPath()))) continue;
      row[0]->appendRow(SaveTreeRow(part, "vol_volume", part->GetIsLostVolume() ? 2 : 0, ImageListVolumeTypes));
      ++children;
    }
    // A disk is offered only through its usable volumes.
    if (whole && children == 0) fSaveTreeModel->removeRow(fSaveTreeModel->rowCount() - 1);
  }
  SaveVolTreeListView->expandAll();
  FitVolumeColumns(SaveVolTreeListView);
  SaveVolTreeListView->setUpdatesEnabled(true);
}

void TForm1::SaveVolTreeListViewClick(const QModelIndex& index) {
  Logger->Log(INFO, "TForm1.SaveVolTreeListViewClick");
  EditSaveVolPath->clear();
  TDisk* disk = SaveTreeDiskOf(index);
  if (!disk || !SaveVolTreeListView->selectionModel()->isRowSelected(index.row(), index.parent())) return;
  fSaveDisk = disk;
  Logger->LogFmt(INFO, "TForm1.SaveVolumeTreeListViewClick selected: %s, mountpoint=%s, devicePath=%s, whole=%d",
                 disk->GetName(), disk->GetPath(), disk->GetDisplayPath(), disk->GetIsPhysical() ? 1 : 0);
  const std::string mount = disk->GetPath();
  if (IsSpecialDisk(disk) || disk->GetIsLostVolume() || disk->GetIsPhysical() || mount.empty() ||
      disk->GetDisplayPath().empty()) {
    Logger->Log(ERROR, "TForm1.SaveVolumeTreeListViewClick wrong disktype selected for saving.");
    return;
  }
  std::string base = IncludeTrailingPathDelimiter(mount);
  if (CfgBool("save", "preferUserPathOnSaveVol", true)) {
    // The profile folder lies on the volume when both share its file system, whatever their names.
    const std::string home = GetHomeDir();
    uint64_t homeDevice = 0, volumeDevice = 0;
    if (!home.empty() && kvplatform::PathDeviceNumber(home, homeDevice) &&
        kvplatform::PathDeviceNumber(mount, volumeDevice) && homeDevice == volumeDevice)
      base = IncludeTrailingPathDelimiter(home);
  }
  EditSaveVolPath->setText(Q(WithoutTrailingDelim(MakeDefaultSavePath(base))));
  updateWizardNavControls();
}

void TForm1::SaveVolTreeListViewDblkClick() {
  Logger->Log(INFO, "TForm1.SaveVolTreeListViewDblkClick");
  if (fSaveDisk) WizardContinue();
}

void TForm1::ButtonUserDefinedSavePathClick() {
  Logger->Log(INFO, "TForm1.ButtonUserDefinedSavePathClick");
  std::string folder;
  const std::string edit = EditSaveVolPath->text().toStdString();
  if (!edit.empty() && DirectoryExistsUNC(edit))
    folder = edit;
  else if (fSaveDisk)
    folder = fSaveDisk->GetPath();
  std::string initial = folder.empty() ? std::string("sample_file.txt")
                                       : IncludeTrailingPathDelimiter(folder) + "sample_file.txt";
  for (;;) {
    const std::string chosen = Dialogs().SaveTargetName(Tr("other_choosedestfolder"), initial, this);
    if (chosen.empty()) return;
    if (isSavingPathSafe(chosen)) {
      EditSaveVolPath->setText(Q(WithoutTrailingDelim(std::filesystem::path(chosen).parent_path().string())));
      updateWizardNavControls();
      return;
    }
    MessageDlg("gui_Warning", Tr("other_cannotsavetovolume"), TMsgDlgType::Warning, {mrOk}, this);
    initial = chosen;
  }
}

bool TForm1::CheckFreeSpaceForSavingPath() {
  const std::string path = EditSaveVolPath ? EditSaveVolPath->text().toStdString() : std::string();
  Logger->LogFmt(INFO, "TForm1.CheckFreeSpaceForSavingPath: %s", path);
  if (path.empty()) return false;
  // The folder is usually still to be made: its volume is the one of its nearest existing parent.
  std::filesystem::path probe(WithoutTrailingDelim(path));
  while (!DirectoryExistsUNC(probe.string()) && probe.has_parent_path() && probe.parent_path() != probe)
    probe = probe.parent_path();
  int64_t total = 0, free = 0;
  Platform().DiskFree(probe.string(), total, free);
  const int64_t min = Config ? Config->GetInt("save", "minFreeSpaceInSavingPath", 0) : 0;
  if (free >= min) return true;
  Logger->LogFmt(INFO, "TForm1.CheckFreeSpaceForSavingPath: %d bytes free < cfg.minFreeSpaceInSavingPath=%d", free, min);
  MessageDlg("gui_Error",
             TrFmt("other_needminimumspace", FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(min, 0))),
                   ShortenPathName(path, 20), FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(free, 0)))),
             TMsgDlgType::Error, {mrOk}, this);
  EditSaveVolPath->clear();
  return false;
}

bool TForm1::ForcePathesAndApplyToEngine(bool fromSavePage) {
  std::string userSaveDir = EditSaveVolPath ? EditSaveVolPath->text().toStdString() : std::string();
  Logger->LogFmt(INFO, "TForm1.ForcePathesAndApplyToEngine: SaveVolWizardPageIsUsed=%d, userSaveDir=%s, rec.SavePath=%s",
                 fromSavePage ? 1 : 0, userSaveDir, fRecovery ? fRecovery->FSavePath : std::string());
  if (fromSavePage) {
    // The edit box takes any typed folder: it gets the source test the tree and the dialog apply.
    if (!userSaveDir.empty() && !isSavingPathSafe(userSaveDir)) {
      MessageDlg("gui_Warning", Tr("other_cannotsavetovolume"), TMsgDlgType::Warning, {mrOk}, this);
      userSaveDir.clear();
    } else if (!DirectoryExistsUNC(userSaveDir)) {
      Logger->LogFmt(INFO, "userSaveDir does not exist. Creating %s", userSaveDir);
      try {
        ForceDirectoriesUNC(userSaveDir);
        if (!DirectoryExistsUNC(userSaveDir)) {
          Logger->Log(ERROR, "userSaveDir could not be created.");
          userSaveDir.clear();
        }
      } catch (const std::exception& e) {
        Logger->LogFmt(ERROR, "userSaveDir could not be created: %s", e.what());
        userSaveDir.clear();
      }
    }
    if (EditSaveVolPath) EditSaveVolPath->setText(Q(userSaveDir));
    if (!userSaveDir.empty() && fRecovery) fRecovery->FSavePath = userSaveDir;
  }
  Logger->Log(INFO, "TForm1.ForcePathesAndApplyToEngine: -- done --");
  return !fromSavePage || !userSaveDir.empty();
}

// ---------------------------------------------------------------------------------------------------
// Saving

void TForm1::ActionSaveExecute() {
  Logger->Log(INFO, "TForm1.ActionSaveExecute");
  if (!fRecovery) return;
  // A name typed in a dialog of this command holds for its save only, also when none starts.
  struct TForgetTypedName {
    TRecovery* Engine;
    ~TForgetTypedName() { Engine->FSaveAsName.clear(); }
  } forget{fRecovery.get()};
  // The dialog needs to know what is saved: a name typed there names only the one item saved.
  TVolumeItemList list(16);
  GetSelectionItemList(list);
  TVolumeItem* soleItem = list.Count() == 1 ? list.Get(0) : nullptr;
  const bool severalItems = list.Count() > 1;
  if (!CfgBool("save", "disableSaveDialog", false)) {
    if (!ChooseDestFolder(soleItem, severalItems)) return;
  } else if (!fRecovery->FSavePath.empty() && !isSavingPathSafe(fRecovery->FSavePath)) {
    // The folder of the save page was tested against the source of its time; the source may differ now.
    MessageDlg("gui_Warning", Tr("other_cannotsavetovolume"), TMsgDlgType::Warning, {mrOk}, this);
    return;
  }
  if (fRecovery->FSavePath.empty()) return;
  // A folder that takes no file would fail every item of the save: the user hears why at once and may
  // choose another one.
  for (std::string why; !SaveFolderWritable(fRecovery->FSavePath, why);) {
    Logger->LogFmt(ERROR, "TForm1.ActionSaveExecute: the folder %s cannot be written: %s", fRecovery->FSavePath, why);
    if (MessageDlg("gui_Error", TrFmt("other_savefolder_notwritable", fRecovery->FSavePath, ReasonShown(why)), TMsgDlgType::Error,
                   {mrYes, mrNo}, this) != mrYes ||
        !ChooseDestFolder(soleItem, severalItems))
      return;
  }
  PageControlWizardNavigation->setCurrentWidget(TabSheetWizardBlank);
  if (list.Count() == 0) {
    updateWizardNavControls();
    return;
  }
  PrepareProgress("other_savingfiles");
  enableControls(false);
  fRecovery->setOption(TRecoveryOption::CheckDiskFullOnSave, CfgBool("save", "checkDiskFullOnSave", false));
  fRecovery->setOption(TRecoveryOption::autoOverwrite, false);
  fRecovery->setOption(TRecoveryOption::useOverallSize, CfgBool("save", "useOverallSize", true));
  RunWorkerModal([this, &list] { fRecovery->startSave(list); }, [this] { RenameSavedAsTyped(); });
  // The list must outlive the worker.
  fRecovery->waitForActiveRecoveryThread(false);
}

void TForm1::RenameSavedAsTyped() {
  const TSaveParams* p = fWorkerFinished && fRecovery ? fRecovery->FSaveParams.get() : nullptr;
  // A folder keeps its name: only a file is saved under a name typed for it.
  if (!p || !p->FSaveAsItem || p->FSaveAsName.empty() || p->FSaveAsItem->isContainer()) return;
  // Only a save that wrote the file whole gives it the name it was saved under.
  const bool saved = p->FErrorCount == 0 && !p->cancelOperation && p->FNoRoomNeeded == 0 && p->FItemsProcessed > 0;
  if (!saved) return;
  {
    std::unique_lock<std::mutex> lock;
    if (fViewLock) lock = std::unique_lock<std::mutex>(*fViewLock);
    p->FSaveAsItem->setTypedName(p->FSaveAsName);
  }
  RefreshItemViews();
}

void TForm1::ActionSaveOpenFPExecute() {
  Logger->Log(INFO, "TForm1.ActionSaveOpenFPExecute");
  if (!fCurrItem || !fRecovery) return;
  // Only what this save wrote is shown, never what an earlier save left in the parameters.
  if (fRecovery->FSaveParams) fRecovery->FSaveParams->FTopTarget.clear();
  fOpenAfterSave = true;
  try {
    ActionSaveExecute();
  } catch (...) {
    fOpenAfterSave = false;
    throw;
  }
  fOpenAfterSave = false;
  // The folder chosen, with what was saved into it selected (not the folder of the file written last,
  // which for a saved folder lies deep inside it).
  const std::string target = fRecovery->FSaveParams ? fRecovery->FSaveParams->FTopTarget : std::string();
  if (!target.empty() && (FileExistsUNC(target) || DirectoryExistsUNC(target)))
    ShowInFolderOrTell(target, "TForm1.ActionSaveOpenFPExecute");
}

// ---------------------------------------------------------------------------------------------------
// Reports

void TForm1::ActionSaveFolderReportExecute() {
  Logger->Log(INFO, "TForm1.ActionSaveFolderReportExecute");
  std::string fileName, initial = Tr("report_filename");
  for (;;) {
    fileName = Dialogs().SaveFileName(Tr("report_choosename"), initial, Tr("report_filter"), this);
    if (fileName.empty()) return;
    // The dialog's default extension.
    if (std::filesystem::path(fileName).extension().empty()) fileName += ".html";
    // A report is a file of ours: never onto a disk read in this run, nor the disk under recovery.
    if (OwnPlaceRefusedTold(fileName, this)) {
      initial = fileName;
      continue;
    }
    if (isSavingPathSafe(fileName)) break;
    MessageDlg("gui_Warning", Tr("other_cannotsavetovolume"), TMsgDlgType::Warning, {mrOk}, this);
    initial = fileName;
  }
  std::unique_ptr<TOwnFileStream> file;
  try {
    file = std::make_unique<TOwnFileStream>(fileName);
  } catch (const EOwnPlaceRefused& e) {
    TellOwnPlaceRefused(e.Path, e.Disk, this);
    return;
  } catch (const std::exception&) {
    Logger->LogFmt(ERROR, "TTextReaderWriter.CreationError, filename=%s", fileName);
    return;
  }
  TTextReaderWriter writer(file.release(), true);
  CreateFolderReport(&writer, 1);
}

void TForm1::CreateFolderReport(TTextReaderWriter* writer, int32_t htmlOrText) {
  PageControlWizardNavigation->setCurrentWidget(TabSheetWizardBlank);
  Logger->LogFmt(INFO, "TForm1.CreateFolderReport: htmlOrText=%d", htmlOrText);
  TVolumeItemList list(16);
  GetSelectionItemList(list);
  if (list.Count() == 0 || !fRecovery) {
    updateWizardNavControls();
    return;
  }
  PrepareProgress("other_addingtoreport");
  enableControls(false);
  fRecovery->setOption(TRecoveryOption::useOverallSize, CfgBool("save", "useOverallSize", true));
  // Lines end in CR LF; the HTML form turns them into breaks.
  const std::string header = FolderReportHeader(FormatNow(DateTimeDisplayFormat().c_str()), windowTitle().toStdString());
  const std::string footer = FolderReportFooter();
  RunWorkerModal([&] { fRecovery->startCreateFolderReport(list, writer, header, footer, htmlOrText == 1); });
  // The writer and the list must outlive the worker.
  fRecovery->waitForActiveRecoveryThread(false);
}

void TForm1::ActionAddToScanReportExecute() {
  Logger->Log(INFO, "TForm1.ActionAddToScanReportExecute");
  bool found = false, open = false;
  if (Logger)
    Logger->WithSinks([&](std::vector<std::unique_ptr<TLogSink>>& sinks) {
      for (auto& sink : sinks)
        if (auto* file = dynamic_cast<TTextFileLogSink*>(sink.get())) {
          found = true;
          // A log held in memory takes the listing as well; it goes into the file with the rest.
          open = open || file->IsOpen() || file->IsHeld();
        }
    });
  if (!found) return;
  auto notWritten = [this] {
    Logger->Log(ERROR, "logger.TextReaderWriter.CreationError!");
    MessageDlg("gui_Error", TrFmt("other_addtoscanreport_notwritten", LogFileNameInUse()), TMsgDlgType::Error, {mrOk}, this);
  };
  if (!open) return notWritten();
  // The worker writes into memory while other threads go on logging; the listing then goes into the log
  // file in one write under the logger's lock, so no logged line lands inside it. Its end is told only
  // once the listing is in the log file.
  TMemoryStream listing;
  {
    struct TAdding {
      TForm1* Form;
      explicit TAdding(TForm1* form) : Form(form) {
        Form->fAddingToScanReport = true;
        ++Form->fHoldFinishedNotice;
      }
      ~TAdding() {
        Form->fAddingToScanReport = false;
        --Form->fHoldFinishedNotice;
      }
    } adding(this);
    TTextReaderWriter writer(&listing, false);
    CreateFolderReport(&writer, 0);
  }
  if (fRecovery && fRecovery->cancelOperation) {
    fFinishedNotice = nullptr;
    MessageDlg("gui_Information", Tr("other_addtoscanreport_cancelled"), TMsgDlgType::Information, {mrOk}, this);
    return;
  }
  if (listing.Size() == 0) return;
  if (!Logger->AppendPlainLinesToFiles(listing.DataString())) {
    fFinishedNotice = nullptr;
    return notWritten();
  }
  ShowFinishedNotice();
}

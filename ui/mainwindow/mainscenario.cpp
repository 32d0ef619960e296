// Scenarios: which file systems a scenario scans (settings, probe mount, check boxes), which disks a
// media kind offers, and how the chosen scenario starts.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <cctype>
#include <functional>
#include <memory>
#include <utility>

#include "core/config.h"
#include "core/lang.h"
#include "engine/recovery.h"
#include "engine/recoverystatistic.h"
#include "engine/recoverydiags.h"
#include "engine/recoverymounter.h"
#include "engine/recoveryoptions.h"
#include "engine/volumes.h"
#include "storage/disks.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/windowpictures.h"
#include "ui/views/diskmap.h"
#include "ui/views/chooser.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/views/dialogservice.h"
#include "ui/views/disklistname.h"
#include "ui/views/progressform.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"

using enum TLogLevel;

namespace {
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// The kind names matched in the settings lists, by kind number.
const char* const kKindNames[FileSystemTypeCount] = {"FAT", "HFS",    "ISO", "UDF", "NTFS",  "EXT2/3", "Raw",
                                                     "Foo", "XFS",    "Reiser", "OS", "ExFAT", "None"};

// Disk kinds of the disks.
constexpr int32_t kDiskUnknown = 0, kDiskRemovable = 1, kDiskCdDvd = 2, kDiskFixed = 3;

// What the results page says when a scan found nothing: the step not taken yet, never the one just
// taken.
std::string NothingFoundHint(TScanType scenario, bool raw, bool cancelled, bool diskGone, TFileSystemType volume) {
  if (diskGone) return Tr("wiz_nothingfound_diskgone");
  if (cancelled) return Tr("wiz_nothingfound_cancelled");
  // Linux clears a deleted file's block list there: no deleted-files search can find it.
  if (scenario == TScanType::scanDeletedFiles && volume == TFileSystemType::EXT2)
    return TrFmt("wiz_nothingfound_ext", Tr("op_formatted"), Tr("wiz_scenario_enableraw"));
  if (scenario != TScanType::scanLostFiles) return TrFmt("wiz_nothingfound", Tr("op_formatted"));
  if (!raw) return TrFmt("wiz_nothingfound_raw", Tr("wiz_scenario_enableraw"));
  return TrFmt("wiz_nothingfound_elsewhere", Tr("op_volumes"));
}

// Frees a probe's volume with the root item its reader may have made.
void FreeProbeVolume(TVolume* volume) {
  if (!volume) return;
  delete volume->getRootItem();
  delete volume;
}
}  // namespace

// The files the Wipe scenario lists are those of the system's mount of the volume: without one the list
// stays empty, and the page says why and what to do.
std::string TForm1::WipePageHint() const {
  if (!fRecovery || fRecovery->FAnalyseVolume || !fSelectedDisk) return Tr("wiz_wipe_hint");
  if (fSelectedDisk->GetIsPhysical()) return TrFmt("wiz_wipe_wholedisk", Tr("op_diskTools_WipeDisk"));
  return TrFmt("wiz_wipe_notmounted", DiskListName(fSelectedDisk), Tr("op_deleted"));
}

TScanType TForm1::selectedScenario() const {
  const TChooserItem* item = ChooserScenario ? ChooserScenario->Selected() : nullptr;
  if (!item || item->ItemID < 0 || item->ItemID > static_cast<int32_t>(TScanType::scanDiskTools))
    return TScanType::scanBrowse;
  return static_cast<TScanType>(item->ItemID);
}

void TForm1::selectScenario(TScanType scenario) {
  for (int32_t i = 0; i < ChooserScenario->Count(); ++i)
    if (ChooserScenario->GetItem(i)->ItemID == static_cast<int32_t>(scenario)) {
      ChooserScenario->SetSelected(ChooserScenario->GetItem(i));
      return;
    }
  // No wizard entries yet: add the scenario's own entry so that its name can be read back.
  TChooserItem* item = ChooserScenario->AddItem();
  item->ItemID = static_cast<int32_t>(scenario);
  item->Caption = ScanTypeName(scenario);
  ChooserScenario->SetSelected(item);
}

TFileSystemSet TForm1::getScenarioFSTypes(int32_t media, TScanType scenario, bool& quickScan) {
  TFileSystemSet set = 0;
  quickScan = false;
  if (!Config) return set;
  const std::string section = std::string("scenario_") + ScanTypeName(scenario);
  const std::string key = std::string("win_") + (media >= 0 && media < 5 ? MediaKeys[media] : "");
  try {
    std::string value = Config->GetValue(section, key, "");
    if (value.empty()) value = Config->GetValue("scenario_default", key, "");
    size_t start = 0;
    while (!value.empty() && start <= value.size()) {
      size_t comma = value.find(',', start);
      if (comma == std::string::npos) comma = value.size();
      std::string item = value.substr(start, comma - start);
      // Only leading blanks are skipped: "ntfs " matches nothing.
      item.erase(0, item.find_first_not_of(' ') == std::string::npos ? item.size() : item.find_first_not_of(' '));
      const std::string upper = AsciiUpper(item);
      if (upper == "QUICKSCAN") {
        quickScan = true;
      } else {
        for (uint32_t k = 0; k < FileSystemTypeCount; ++k)
          if (upper == AsciiUpper(kKindNames[k])) {
            set |= FsBit(static_cast<TFileSystemType>(k));
            break;
          }
      }
      start = comma + 1;
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(WARNING, "getScenarioFSTypes: %s", e.what());
  }

  // These three switches belong to the scenario alone: [scenario_default] never supplies them.
  if (fSelectedDisk && fSelectedDisk->GetIsPhysical() && Config->GetBool(section, "win_add_raw_on_whole_disk", false))
    set |= FsBit(TFileSystemType::Raw);

  if (fSelectedDisk) {
    TFileSystemType mounted = TFileSystemType::None;
    try {
      TRecoveryMounter mounter(nullptr);
      TVolume* volume = nullptr;
      if (!mounter.automount(fSelectedDisk, false, volume, mounted)) mounted = TFileSystemType::None;
      FreeProbeVolume(volume);
    } catch (const std::exception& e) {
      Logger->LogFmt(WARNING, "getScenarioFSTypes: probe mount: %s", e.what());
      mounted = TFileSystemType::None;
    }
    if (mounted != TFileSystemType::None) {
      set |= FsBit(mounted);
      if (Config->GetBool(section, "win_no_other_fs_on_mount_success", false))
        return FsBit(mounted);
      if (Config->GetBool(section, "win_no_raw_on_mount_success", false)) set &= ~FsBit(TFileSystemType::Raw);
    }
  }
  return set;
}

void TForm1::SetCheckBoxesToFSSet(TFileSystemSet set, bool quickScan) {
  Logger->Log(INFO, "SetCheckBoxesToFSSet");
  for (QCheckBox* b : {CheckBoxScenarioFAT, CheckBoxScenarioEXFAT, CheckBoxScenarioHFS, CheckBoxScenarioNTFS,
                       CheckBoxScenarioISO, CheckBoxScenarioUDF, CheckBoxScenarioEXT2, CheckBoxScenarioRAW})
    b->setChecked(false);
  CheckBoxScenarioFAT->setChecked(HasFs(set, TFileSystemType::FAT));
  CheckBoxScenarioEXFAT->setChecked(HasFs(set, TFileSystemType::ExFAT));
  CheckBoxScenarioHFS->setChecked(HasFs(set, TFileSystemType::HFS));
  CheckBoxScenarioISO->setChecked(HasFs(set, TFileSystemType::ISO));
  CheckBoxScenarioUDF->setChecked(HasFs(set, TFileSystemType::UDF));
  CheckBoxScenarioNTFS->setChecked(HasFs(set, TFileSystemType::NTFS));
  if (HasFs(set, TFileSystemType::EXT2)) {
    if (Config && Config->GetBool("ext2", "enable", false)) {
      CheckBoxScenarioEXT2->setChecked(true);
    } else if (set == FsBit(TFileSystemType::EXT2)) {
      CheckBoxScenarioRAW->setChecked(true);
      CheckBoxScenarioFAT->setChecked(true);
    }
  }
  if (HasFs(set, TFileSystemType::Raw)) CheckBoxScenarioRAW->setChecked(true);
  CheckBoxScenarioQuickScan->setChecked(quickScan);
}

void TForm1::ApplyScenarioOptionsToRecovery() {
  Logger->Log(INFO, "TForm1.ApplyScenarioOptionsToRecovery");
  TFileSystemSet set = 0;
  const std::pair<QCheckBox*, TFileSystemType> boxes[] = {
      {CheckBoxScenarioFAT, TFileSystemType::FAT},   {CheckBoxScenarioEXFAT, TFileSystemType::ExFAT},
      {CheckBoxScenarioNTFS, TFileSystemType::NTFS}, {CheckBoxScenarioHFS, TFileSystemType::HFS},
      {CheckBoxScenarioISO, TFileSystemType::ISO},   {CheckBoxScenarioUDF, TFileSystemType::UDF},
      {CheckBoxScenarioEXT2, TFileSystemType::EXT2}, {CheckBoxScenarioRAW, TFileSystemType::Raw}};
  for (const auto& [box, kind] : boxes)
    if (box->isChecked()) set |= FsBit(kind);
  fRecovery->setOption(TRecoveryOption::quickScan, CheckBoxScenarioQuickScan->isChecked());
  fRecovery->FEnabledFileSystems = set;
}

namespace {
bool DiskKindAllowedForMedia(int32_t media, int32_t diskKind) {
  if (diskKind == kDiskUnknown) return true;
  switch (media) {
    case 0:  // hard drive
    case 3:  // multimedia
    case 4:  // RAID
      return diskKind == kDiskFixed || diskKind == kDiskRemovable;
    case 1: return diskKind == kDiskRemovable;
    case 2: return diskKind == kDiskCdDvd;
    default: return false;
  }
}
}  // namespace

bool TForm1::isDiskKindAllowedForMedia(int32_t diskKind) {
  return DiskKindAllowedForMedia(ChooseMediaType ? ChooseMediaType->GetSelectedIndex() : -1, diskKind);
}

int32_t TForm1::MediaKindListing(int32_t diskKind) {
  for (int32_t media = 0; media <= 4; ++media)
    if (DiskKindAllowedForMedia(media, diskKind)) return media;
  return -1;
}

void TForm1::CheckBoxScenarioEXT2Change() {
  if (!(Config && Config->GetBool("ext2", "enable", false)) && CheckBoxScenarioEXT2->isChecked()) {
    CheckBoxScenarioEXT2->setChecked(false);
    MessageDlg("gui_Information", Tr("other_featurenotavailable"), TMsgDlgType::Information, {mrOk}, this);
  }
}

void TForm1::RunWorkerModal(const std::function<void()>& start, const std::function<void()>& beforeNotice) {
  fWorkerFinished = false;
  fWorkerErrors.clear();
  // The status bar follows the new operation's reading until its end tells its count.
  fUnreadToldDisk = nullptr;
  fCollectWorkerErrors = true;
  fFinishedNotice = nullptr;
  const bool outerRun = std::exchange(fInWorkerRun, true);
  enableControls(false);
  start();
  if (!fWorkerFinished && ProgressForm) ProgressForm->ShowModal();
  fInWorkerRun = outerRun;
  fCollectWorkerErrors = false;
  // The worker reported its end while it still counted as running; until it is marked done the views
  // would not read the finished tree (an empty folder tree after the scan). It only leaves its thread now.
  if (fWorkerFinished && fRecovery) fRecovery->waitForActiveRecoveryThread(false);
  // The message comes last: what the user sees behind it is what stays once it is closed, and the
  // progress window's wait, which takes no input for the main window, has ended before it.
  if (beforeNotice) beforeNotice();
  if (fHoldFinishedNotice == 0) ShowFinishedNotice();
}

void TForm1::ShowFinishedNotice() {
  if (std::function<void()> notice = std::exchange(fFinishedNotice, nullptr)) {
    fShowingFinishedNotice = true;
    notice();
    fShowingFinishedNotice = false;
  }
  if (std::exchange(fCloseAfterNotice, false)) {
    auto alive = FAlive;
    QTimer::singleShot(0, this, [alive] {
      if (TForm1* form = *alive) form->close();
    });
  }
}

bool TForm1::FormattedVolumeOffered() const {
  for (int32_t i = 0; ChooserScenario && i < ChooserScenario->Count(); ++i) {
    const TChooserItem* item = ChooserScenario->GetItem(i);
    if (item->ItemID == static_cast<int32_t>(TScanType::scanLostFiles)) return item->Enabled;
  }
  return false;
}

void TForm1::RunFormattedVolume() {
  Logger->Log(INFO, "TForm1.RunFormattedVolume");
  if (!fRecovery || !FormattedVolumeOffered()) return;
  // As the scenario page sets it when the user chooses it: its file systems and content search.
  selectScenario(TScanType::scanLostFiles);
  ApplyScenarioOptionsToRecovery();
  // The user accepted that these results replace the deleted files' ones: no second question.
  fScanDone = false;
  PageControlWizardNavigation->setCurrentWidget(TabSheetWizardBlank);
  setWizardHeader(Tr("wiz_scanning"), Tr("wiz_scanning_hint"));
  processScenario();
}

void TForm1::processScenario() {
  Logger->Log(INFO, "TForm1.processScenario");
  if (TFormProperties::CountRunning()) {
    // The scenario replaces the results that a properties count further down the stack still walks:
    // it starts once that count has returned.
    Logger->Log(INFO, "TForm1.processScenario: waiting for the properties count to end");
    auto alive = FAlive;
    TFormProperties::FreeResultsWhenSafe([alive] {
      if (*alive) (*alive)->processScenario();
    });
    return;
  }
  const TScanType scenario = selectedScenario();
  // A scan that found nothing leaves nothing to lose: the next one is not asked about.
  const TRecoveryStatistic* found = fRecovery ? fRecovery->FStatistic.get() : nullptr;
  const bool resultsShown = fRecovery && fRecovery->FRootItem && fRecovery->FRootItem->getChildCount(true) > 0 &&
                            (!found || found->TotalFilesFound + found->TotalFoldersFound > 0);
  if (fScanDone) {
    if ((scenario == TScanType::scanDeletedFiles || scenario == TScanType::scanLostFiles) && resultsShown) {
      if (MessageDlg("gui_confirmation", Tr("wiz_rescan"), TMsgDlgType::Confirmation, {mrYes, mrNo}, this) != mrYes) {
        // Nothing runs: the header says again what the results in view are.
        setWizardHeader(fResultsHeader.first, fResultsHeader.second);
        PageControlWizardNavigation->setCurrentWidget(TabSheetWizardNavigation);
        fFolderTree->viewport()->update();
        enableControls(true);
        return;
      }
    } else {
      fScanDone = false;
    }
  }
  // What the page said of the last results (nothing found there) is no word on the new ones: the views
  // emptied now and filled during the scan do not bring it back.
  fResultsHeader = {};
  clearResults();

  // The results as the user gets them: the tree made, its top node current and opened; a scan's before
  // its finished message shows.
  const bool raw = HasFs(fRecovery->FEnabledFileSystems, TFileSystemType::Raw);
  auto showResults = [this, scenario, raw] {
    setTableModel(nullptr);
    setTreeModel(new TVolumeTreeModel(fRecovery.get()));
    fFolderTree->viewport()->update();
    const QModelIndex top = firstTopLevelNode();
    if (top.isValid()) {
      fFolderTree->setCurrentIndex(top);
      expandFolderTree(top, 1);
    }
    // An empty tree alone does not tell the user that nothing was found, nor where to look next.
    const bool nothing = !fRecovery || !fRecovery->FRootItem || fRecovery->FRootItem->getChildCount(true) == 0;
    if (nothing && scenario != TScanType::scanWipe && PageControlWizardContent->currentWidget() == TabSheetWizardRecover) {
      const bool cancelled = fRecovery && (fRecovery->FScanCancelled || fRecovery->cancelOperation);
      setResultsHeader(Tr("wiz_save"), NothingFoundHint(scenario, raw, cancelled, fRecovery && fRecovery->FDiskGone,
                                                        fRecovery ? fRecovery->FAnalyseVolumeType : TFileSystemType::None));
    }
  };

  switch (scenario) {
    case TScanType::scanBrowse:
      QApplication::setOverrideCursor(Qt::WaitCursor);
      fRecovery->openDiskAsVolume(true);
      QApplication::restoreOverrideCursor();
      setResultsHeader(Tr("wiz_save"), Tr("wiz_save_hint"));
      PageControlWizardNavigation->setCurrentWidget(TabSheetWizardNavigation);
      break;
    case TScanType::scanDeletedFiles:
    case TScanType::scanLostFiles:
    case TScanType::scanLostVolumes: {
      if (ProgressForm) {
        ProgressForm->Reset();
        ProgressForm->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
        ProgressForm->SetText1(Tr(std::string("core_scantype_") + ScanTypeName(scenario)));
        ProgressForm->SetText2(Tr("wiz_scanning_hint"));
        ProgressForm->PictureName = kScenarioPictures[static_cast<int>(scenario)];
      }
      fRecovery->FScanType = scenario;
      RunWorkerModal([this] { fRecovery->startScan(); },
                     scenario == TScanType::scanLostVolumes ? std::function<void()>() : std::function<void()>(showResults));
      break;
    }
    case TScanType::scanWipe:
      QApplication::setOverrideCursor(Qt::WaitCursor);
      fRecovery->openDiskAsOSVolume(true);
      QApplication::restoreOverrideCursor();
      setResultsHeader(Tr("wiz_wipe"), WipePageHint());
      PageControlWizardNavigation->setCurrentWidget(TabSheetWizardNavigation);
      break;
    case TScanType::scanDiskDiags:
      setWizardContentPage(TabSheetWizardDiskDiags);
      setWizardHeader(Tr("wiz_diskdiags"), Tr("wiz_diskdiags_hint"));
      if (fSelectedDisk && fDiags) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        struct TRestoreCursor {
          ~TRestoreCursor() { QApplication::restoreOverrideCursor(); }
        } restoreCursor;
        fGraphMap->setDisk(fSelectedDisk);
        fDiags->SetDisk(fSelectedDisk);
        std::vector<std::string> sizes;
        int32_t index = 0;
        fDiags->FillBurstSizeList(sizes, index);
        ComboBoxScanBurst->clear();
        for (const auto& s : sizes) ComboBoxScanBurst->addItem(QString::fromStdString(s));
        ComboBoxScanBurst->setCurrentIndex(index);
        ComboBoxScanBurst->setEnabled(true);
        fGraphMap->clear();
        fDiags->InitBlockMap();
        fGraphMap->update();
        ProgressBar1->setValue(0);
        ButtonPauseResumeScan->setEnabled(false);
        ButtonStartStopScan->setEnabled(true);
        LabelStatus->clear();
        MemoLog->clear();
        LabelDiskDiagsTop->setText(QString::fromStdString(
            Tr("diskdiag_disksurface") + ", " + TrFmt("diskdiag_blsize", std::to_string(fGraphMap->FBlocksPerCell()))));
      }
      // The page was entered with the blank navigation area: Back leads off it again.
      PageControlWizardNavigation->setCurrentWidget(TabSheetWizardNavigation);
      break;
    case TScanType::scanDiskTools: break;
  }

  if (scenario == TScanType::scanBrowse || scenario == TScanType::scanWipe) showResults();
}

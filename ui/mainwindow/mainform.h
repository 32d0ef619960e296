#pragma once
// The main window: the wizard frame, its timers and status bar, the engine it owns and the engine's
// listener, the callback log sink, and the scenarios it starts. The wizard pages fill the frame's
// pages; they use the fields below by these names.

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QModelIndex>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/logging.h"
#include "engine/recoverylistener.h"
#include "engine/recoveryutils.h"
#include "ui/mainwindow/wizardrules.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QStackedWidget;
class QTreeView;
class QStandardItemModel;
class QLineEdit;
class QMenu;
class QPainter;
class QSlider;
class QTabWidget;
class QToolButton;
class QWidget;
class TThumbBrowser;
class TChooser;
class TVolumeItem;
class TVolumeItemList;
class TChooserItem;
class TDeviceChange;
class TDisk;
class TDiskManager;
class TGuiTimer;
class TLogSink;
class TProcessUNC;
class TRecovery;
class TRecoveryDiags;
class TRecoveryDrawGrid;
class TSystemImageList;
class TTextReaderWriter;
class Tgraphmap;
class TgraphmapLegend;
class TVolumeTableAdapter;
class TVolumeTableModel;
class TVolumeTreeAdapter;
class TVolumeTreeModel;
class TRecoveryStatistic;
class TremoteRecFrm;

// Media kinds of the media-type chooser, by entry index.
extern const char* const MediaKeys[5];

// A tree of volumes with name, type and size columns, one whole row selectable, no editing.
QTreeView* NewVolumeTreeView(QWidget* parent, const char* name, QStandardItemModel* model);
// Widens the columns of such a tree to its titles and shown rows.
void FitVolumeColumns(QTreeView* view);
// Blocks of a disk as the window counts them to the user: sectors, with the bytes they hold.
std::string SectorsShown(int64_t blocks, uint32_t blockSize);

// The text with an Alt key of its own ("&" before its first letter not in used, the start of a word
// first), the letter added to used; an "&" of the text is kept as one.
QString WithMnemonic(const QString& text, QSet<QChar>& used);

class TForm1 : public QMainWindow, public IRecoveryEventListener {
  Q_OBJECT
public:
  TForm1();
  ~TForm1() override;

  // ---- Life cycle ----
  // Separate from the constructor so that the pages' overrides are in place when it runs.
  void FormCreate();
  void FormActivate();
  bool FormCloseQuery();
  void FormClose();
  // Runs once, from the destructor at the latest; frees what the window owns in a fixed order.
  void FormDestroy();
  void FormResize();

  void showSpinner(bool show);
  void readMainSettings();
  void updateCaption();
  // Widens each status panel to the longest text it shows; answers the width the status bar needs. Where
  // that is more than room (the screen's width), the panels share room instead.
  int32_t FitStatusPanels(int32_t room = 0);
  void enableControls(bool enable);
  void expandFolderTree(const QModelIndex& node, int32_t depth);
  void DeleteTempPath();
  void setWizardContentPage(QWidget* page);
  void setWizardHeader(const std::string& title, const std::string& text);
  // The header of the results in view, kept to be shown again when a scan is not run after all.
  void setResultsHeader(const std::string& title, const std::string& text);

  // ---- Plain commands (maincommands.cpp) ----
  // Connects the commands' actions (made here or found by object name) and builds the main menu.
  void BuildCommands();
  void ActionAboutExecute();
  void ActionHelpExecute();
  void ActionExitExecute();
  void ActionOptionsExecute();
  void ActionEmailRecExecute();
  void ActionOpenLogFileExecute();
  // Open path with the desktop's program, or show a file selected in its folder; false, with the user
  // told what failed and why, when nothing opened. routine names the command in the log.
  bool OpenOrTell(const std::string& path, const char* routine);
  bool ShowInFolderOrTell(const std::string& file, const char* routine);
  bool TellOpenFailure(const std::string& path, int status, const char* routine);
  void FollowOpener(std::unique_ptr<TProcessUNC> opener, const std::string& path, const char* routine);
  void ActionOpenSavePathExecute();
  void ActionOSDiskAdminExecute();
  void ActionCertMgrExecute();
  void ActionRemoteRecoveryExecute();
  void ActionDebugFullExecute();
  // Throws on purpose: the crash simulation is for the exception hook of the event loop.
  [[noreturn]] void ActionDebugSimCrashExecute();
  void ActionSimulateCorruptDiskExecute();
  void ActionSimulateReadErrorsExecute();
  void ActionTestDeletedScanExecute();
  // The Expert menu's switch: the expert mode, stored as the options window stores it.
  void MenuItemExpertClick();

  // ---- Item commands (itemcommands.cpp) ----
  // Connects the item commands' actions.
  void BuildItemCommands();
  void ActionOpenItemExecute();
  void ActionViewExecute();
  void ActionPropertiesExecute();
  void ActionRenameItemExecute();
  void ActionResizeItemExecute();
  void ActionSkipItemExecute();
  void ActionWipeItemExecute();
  void ActionExportEFSExecute();
  void ActionImportEFSExecute();
  // Applies the text of an in-place edit to the item: column 1 renames it, column 3 sets its size
  // (a decimal number; a negative one changes nothing, anything else keeps the size).
  void ApplyItemEdit(TVolumeItem* item, int32_t column, const std::string& text);
  // The table and the tree show an item's changed name or size.
  void RefreshItemViews();
  // Ends the open in-place edit, applying its text unless cancelled.
  void EndItemEdit(bool apply);
  // The open in-place editor of the grid or the folder tree, nullptr when none is open.
  QLineEdit* fItemEditor = nullptr;
  TVolumeItem* fItemEditorItem = nullptr;
  int32_t fItemEditorColumn = 0;

  // ---- Timers ----
  void TimerStatusTimer();
  // The read errors of the disk in use in the status bar; nothing while no disk is in use.
  void ShowDiskErrors();
  void ShowBadBlocksPopup();
  void TimerSpinnerTimer();
  void TimerVolumeHintTimer();
  void TimerUSBUpdateStartTimer();
  void TimerUSBUpdateTimer();
  void TimerUSBUpdateStopTimer();
  // A device event on the disk pages: Back and Continue wait a few seconds after the last event of a
  // burst, and say why meanwhile.
  void HoldNavigationForDevices();
  static constexpr int32_t kDeviceHoldTicks = 3;
  // Unreadable sectors from which on the progress window names the option that skips ahead after a
  // read error: with one failing read per sector such an area takes long.
  static constexpr int64_t kLongBadArea = 100;
  // Continue as the active page's choices allow it (after a device hold, which gave no saved state back).
  void updateContinueForPage();
  void DevicePlugInOutEvent();
  // The pages before a disk is in use, where device events may rebuild the disk list.
  bool OnDiskChoicePage() const;

  // ---- Log sink and progress window events ----
  // The sink's callback: runs on the logging thread and only posts the line to the window thread.
  void OnLogMessage(TLogLevel level, const std::string& text);
  // The window thread's half: MemoLog during a surface scan, then the engine's listener; an error the
  // worker logged (fromWorker) is kept as a reason its operation failed.
  void LogMessageOnWindowThread(TLogLevel level, const std::string& text, bool fromWorker);
  void OnProgressFormVisible();
  // Every second of a shown progress window: where a read that stands in a damaged area of the disk is,
  // and what the operation could not read so far.
  void OnProgressFormTick();
  void OnProgressFormPaused();
  void OnProgressFormResumed();
  void OnProgressFormCancel();
  void BitBtnWizardProgressCancelClick();
  void OptionsChanged();

  // ---- Results (mainresults.cpp) ----
  void setTreeModel(TVolumeTreeModel* model);
  void setTableModel(TVolumeTableModel* model);
  void clearResults();
  // The first top-level node of the folder tree (the engine's root), invalid when there is none.
  QModelIndex firstTopLevelNode() const;
  // Texts, pictures and settings of the result views, at the first activation.
  void initResultViews();
  // Stops the thumbnail collector and unhooks the views' calls into the window before it goes.
  void DetachResultViews();
  void setupFileListGrid();
  void setFileListColumnWidths();
  // The selected node of the folder tree, invalid when there is none.
  QModelIndex SelectedFolderNode() const;
  TVolumeItem* GetNodeItem(const QModelIndex& node) const;
  bool InitNodeData(const QModelIndex& node, TVolumeItem*& item);
  QModelIndex FindChildNodeForItem(const QModelIndex& node, TVolumeItem* item);
  QModelIndex FindChildNodeById(const QModelIndex& node, int32_t index);
  // The picture of an icon code of the models, from ImageListRecoveryItem.
  QIcon RecoveryItemIcon(int32_t iconCode) const;
  bool TablePageActive() const;
  bool ThumbnailPageActive() const;
  // The table model's item of a data entry (0 and up), nullptr for none.
  TVolumeItem* TableItem(int32_t entry) const;

  void FolderTreeNodeFilled();
  void FolderTreeAfterPaint();
  void FolderTreeChange(const QModelIndex& node);
  void FolderTreeFocusChanged();
  void FolderTreeClick();
  void FolderTreeChecked(const QModelIndex& node, Qt::CheckState state);
  // Sets a node's check state as the tree would (FolderTreeChecked runs when it changes).
  void SetNodeCheckState(const QModelIndex& node, Qt::CheckState state);

  void NewfileListGridDrawCell(QPainter* painter, int32_t column, int32_t row, const QRect& rect);
  void NewfileListGridSelectCell(int32_t column, int32_t row, Qt::KeyboardModifiers modifiers);
  void NewfileListGridClick();
  // True when the key was used (Escape while editing).
  bool NewfileListGridKeyDown(int key, Qt::KeyboardModifiers modifiers);
  void NewfileListGridKeyPress(const QString& text);
  void NewfileListGridEditingDone(int32_t column, const std::string& text);
  void NewfileListGridEditButtonClick();
  void NewfileListGridHeaderClick(int32_t column);
  void NewfileListGridResize();
  int32_t NewfileListGridGetCheckboxState(int32_t row);
  void NewfileListGridSetCheckboxState(int32_t row, int32_t state);

  // Thumbnail view; the two request handlers run on its collector thread.
  void OnThumbRequestBitmap(int32_t index, QImage& bitmap);
  void OnThumbRequestText(int32_t index, QString& text);
  void OnThumbSelectedEvent(int32_t index, bool selected);
  void OnThumbDoubleClickedEvent(int32_t index);
  void OnThumbGetCheckboxState(int32_t index, int32_t& state);
  void OnThumbSetCheckboxState(int32_t index, int32_t state);
  void TrackBarThumbnailsChange();
  void CheckBoxThumbnailsAutoEnlargeChange();

  void EditSearchEnter();
  void EditSearchChange();
  void TimerSearchKeywordTimer();
  void ImageSearchClick();
  void ImageSearchPopupClick();
  void ActionSearchExecute();
  void ActionFuzzySearchExecute();
  void ActionSelectAllExecute();
  void ActionParentFolderExecute();
  virtual void FolderDblClick(TVolumeItem* item);
  virtual void ReInitAndUpdateSelectedItems();
  void SelectNextItemBeginningWithChar(QChar key);
  // Makes the node the tree's selected one and shows its folder (also when it was selected already).
  void SelectFolderNode(const QModelIndex& node);
  // Makes a file's thumbnail on the collector thread; the thumbnail generator unless a test sets it.
  std::function<void(TVolumeItem* item, QImage& bitmap)> ThumbnailMaker;

  // ---- Disk selection ----
  // Makes the disk the engine's disk; on failure logs, shows "gui_Error" and keeps no selection.
  bool selectSourceDisk(TDisk* disk);

  // ---- Scenarios ----
  TFileSystemSet getScenarioFSTypes(int32_t media, TScanType scenario, bool& quickScan);
  void SetCheckBoxesToFSSet(TFileSystemSet set, bool quickScan);
  void ApplyScenarioOptionsToRecovery();
  bool isDiskKindAllowedForMedia(int32_t diskKind);
  // The first media kind whose disk list shows disks of this kind, -1 for none.
  static int32_t MediaKindListing(int32_t diskKind);
  void processScenario();
  // Whether the scenario strip offers Formatted volume for the chosen disk.
  bool FormattedVolumeOffered() const;
  // Runs Formatted volume on the chosen disk, as its scenario page would (after a deleted-files scan that met
  // an earlier file system's folders offered it).
  void RunFormattedVolume();
  void CheckBoxScenarioEXT2Change();
  // The scenario chooser's selected scan type; scanBrowse without a selection.
  TScanType selectedScenario() const;
  std::string WipePageHint() const;
  bool ResultsHoldNothing() const;
  bool ResultsOfReadOnlySet() const;
  // Back to the disk list from the pages that work on the chosen disk, once a device event found it gone.
  void LeavePagesOfGoneDisk(const std::string& name);
  // The chosen disk as the list names it, where its device no longer holds it; "" while it is there.
  std::string ChosenDiskGoneName();
  // Selects the chooser's entry of a scan type (the wizard does it through the user's click).
  void selectScenario(TScanType scenario);

  // Starts a worker and waits in the progress window until RecoveryThreadFinished closes it. Once the
  // wait has ended and the worker has left, beforeNotice makes the views final, then the finished
  // message shows.
  void RunWorkerModal(const std::function<void()>& start, const std::function<void()>& beforeNotice = nullptr);

  // ---- Hand-offs to the wizard, selection and save parts ----
  virtual void initWizardPageContents();
  // The commands' pictures, and the result views' own pictures ahead of the file icons in their lists.
  void LoadActionPictures();
  void LoadRecoveryItemPictures();
  virtual void updateToolbar();
  virtual void updateWizardNavControls();
  virtual void updateWizardPageContents();
  virtual void UpdateActionStatus();
  virtual void setCurrItem(TVolumeItem* item);
  virtual void updateDiskTreeSelVol();
  // The rows under parent let go of their disks (the list is being made anew); they stay until it is shown.
  void ForgetSourceTreeDisks(const QModelIndex& parent);
  // Who asked for a new disk list: the person (the command, the key, the end of a disk tool), who hears
  // first what a new list drops; or a disk that came or went, whose new list keeps the loaded images
  // and asks nothing.
  enum class TDiskRefreshCause { Person, DeviceChange };
  // keepAdded: the images loaded (and the RAID sets built of them) stay listed. True when the list was
  // made now, false when it is made later (a window or a command still reads listed disks).
  virtual bool refreshdiskTreeSelVol(bool keepAdded = false);
  // False when the list was kept: the user kept it at the question, or a device's new list would drop
  // what a scan found.
  virtual bool ActionrefreshdiskTreeExecute(TDiskRefreshCause cause = TDiskRefreshCause::Person);

  // ---- Wizard pages and navigation ----
  void WizardContinue();
  void WizardGoBack();
  void updateWizardStepLabel();
  void updateScenarioChooserItem();
  void ChooseMediaTypeChange();
  void ChooserScenarioChange();
  void ChooserScenarioSelChange();
  void ChooserDiskToolsChange();
  // The tools strip offers the tools that write onto the chosen disk only where it can be written.
  void OfferDiskToolsForChosenDisk();
  void ImageScenarioDetailsClick();
  void LabelWizardWelcomeURLClick();
  void WizardSelectVolumeDetailsClick();
  // The wizard page a content page stands for (Welcome for one it does not know).
  TWizPage WizPageOf(QWidget* page) const;
  QWidget* ContentPageOf(TWizPage page) const;
  TWizState WizardState() const;
  // The command or tool-bar action of that object name, made on first use.
  QAction* Action(const char* name);
  // Runs the command of the disk tool chosen on the tools page (the Check page's Continue).
  virtual void RunSelectedDiskTool();
  // The save page's checks (mainsave.cpp). Each answers whether the path in EditSaveVolPath is still usable;
  // a failed check empties it, which keeps the wizard on the page.
  virtual bool CheckFreeSpaceForSavingPath();
  virtual bool ForcePathesAndApplyToEngine(bool fromSavePage);
  virtual void updateDiskTreeSaveVol();
  // The current item's facts for the item commands; the result views fill them in.
  virtual void DescribeCurrentItem(TActionInput& in);

  // ---- Disk selection and sources ----
  void SelectVolumeTreeListViewClick(const QModelIndex& index);
  void ActionLoadImageFileExecute();
  // The part after the file dialog: lists the image (VMDK by the setting) and selects it.
  void LoadImageFile(const std::string& file);
  void ActionReconstructRAIDExecute();
  void FormKeyPress(const QString& key);
  // The source tree's node showing the disk (invalid when none does).
  QModelIndex SourceTreeNodeOf(TDisk* disk) const;
  TDisk* SourceTreeDiskOf(const QModelIndex& index) const;
  // Selects the node of a disk that was just added; keeps the selection when no node shows it.
  void SelectAddedDisk(TDisk* disk);
  // Asks for a save folder and hands it to the engine; false when the user cancels. With one item to
  // save (soleItem) the dialog proposes its name and the item is saved under a name typed there; with
  // several the typed path is the folder they go into; otherwise (a folder asked for during a save) the
  // typed name's folder is taken.
  virtual bool ChooseDestFolder(TVolumeItem* soleItem = nullptr, bool severalItems = false);
  // Asks, during a save whose destination has no room left, for the folder the rest goes into (made when
  // it is missing) and hands it to the engine; false when the user cancels.
  bool ChooseFolderForRest();
  // True when the one item saved keeps its name in the save folder; where a file of that name is there
  // (kept, the item renamed), true only once the person has heard the new name and gone on.
  bool KeepsNameAtTarget(TVolumeItem* item);
  // After a save: the one item saved whole under a name typed for it takes that name in the results.
  void RenameSavedAsTyped();

  // ---- Diagnostics page ----
  void BindDiagsEvents();
  void ButtonStartStopScanClick();
  void ButtonPauseResumeScanClick();
  void ButtonSMARTClick();
  void ButtonBadBlocksListClick();
  void OnDiagsBlockState(int64_t block, int32_t state);
  void OnDiagsIdle();
  void OnDiagsProgress(int64_t position, int64_t total, int32_t speed);
  void OnDiagsPausedResumed();
  void OnDiagsScanFinished();
  // Percent of a running scan (position of total - 1) and of a stop or pause (block of the count);
  // 100 for a one-block disk, 0 for an empty one.
  static int32_t DiagsRunPercent(int64_t position, int64_t total);
  static int32_t DiagsStopPercent(int64_t block, int64_t blockCount);
  void SetDiagsStatus(const std::string& inner);
  // Before the disk list frees its disks: the scanner (a paused scan holds a volume mounted on its
  // disk) and the map let go of theirs, and the page goes back to idle.
  void ReleaseDiagsDisk();

  // ---- Disk tools ----
  void ActionCreateImageFileExecute();
  void ActionRestoreImageFileExecute();
  void ActionCopyDiskExecute();
  void ActionWipeDiskExecute();
  void ActionCleanupDiskExecute();
  void ActionRefreshDiskExecute();
  void ActionViewDiskExecute();
  void ActionDiskInfoExecute();
  // The information, S.M.A.R.T. and disk viewer windows let go of their disks (before the list is remade).
  void ReleaseShownDisks();
  // Counts a window open that points at listed disks (the RAID window's member lists, a new set's
  // members, the set it edits): the disk list is not made again meanwhile, but once the last one closed.
  class TDiskListHold {
  public:
    explicit TDiskListHold(TForm1& form);
    ~TDiskListHold();
    TDiskListHold(const TDiskListHold&) = delete;
    TDiskListHold& operator=(const TDiskListHold&) = delete;

  private:
    TForm1& FForm;
  };
  int32_t fDiskListHolds = 0;
  // Makes the disk list a hold kept waiting, once nothing holds the listed disks any more.
  void MakeWaitingDiskList();
  // The disk viewer shows a listed disk: a list made by a device event waits until it has closed.
  bool ViewerHoldsDiskList() const;
  // The disk viewer's disk went while the viewer showed it: the volume page says so until the next list.
  std::string fViewerGoneNote;
  bool fDiskRefreshWaiting = false;
  // The waiting refresh was asked for by the person, not only by a device change.
  bool fDiskRefreshWaitingAsks = false;
  // A disk came or went that the list does not show: its new list would have dropped what a scan found.
  bool fDeviceChangeNotListed = false;
  // Connects the tool commands to their actions.
  void BindDiskToolActions();
  // The progress window's caption, picture and two lines for a disk tool.
  void PrepareToolProgress(const char* picture, const char* textKey);
  // The file dialogs of the image tools, asked again until the answer does not lie on the disk read
  // or written (and, for a restore, is a regular file); "" when the user cancels.
  std::string ChooseImageTarget(TDisk* source);
  std::string ChooseRestoreSource(TDisk* target);

  // Save destination: each candidate folder is tested against the source disk, and by settings against
  // the system's volume and disk.
  bool isSavingPathSafe(const std::string& destPath);
  // The temporary folder lies on a disk read in this run: the person is told so (true), nothing is made.
  bool TellTempRefused(const std::string& tempFolder);
  bool isSavingPathOnOSVol(const std::string& path);
  bool isSavingPathOnOSDisk(const std::string& path);
  void ActionViewScanReportExecute();
  // The disk list as the disk manager walks it, each disk followed by its partitions.
  std::vector<TDisk*> diskListEntries();
  TDisk* sourceDisk() const;

  // ---- Saving and reports (mainsave.cpp) ----
  // The save page's tree, path button and picture, and the save and report commands' connections.
  void initSavePage();
  // The proposed save folder below base, ending in a path delimiter.
  std::string MakeDefaultSavePath(const std::string& base);
  void SaveVolTreeListViewClick(const QModelIndex& index);
  void SaveVolTreeListViewDblkClick();
  void ButtonUserDefinedSavePathClick();
  TDisk* SaveTreeDiskOf(const QModelIndex& index) const;
  void ActionSaveExecute();
  void ActionSaveOpenFPExecute();
  void ActionSaveFolderReportExecute();
  // Runs the folder report of the selection into an open writer: 1 HTML, 0 plain text.
  void CreateFolderReport(TTextReaderWriter* writer, int32_t htmlOrText);
  void ActionAddToScanReportExecute();
  QTreeView* SaveVolTreeListView = nullptr;
  QStandardItemModel* fSaveTreeModel = nullptr;
  QPushButton* ButtonUserDefinedSavePath = nullptr;
  QLabel* ImageSelectSaveVol = nullptr;

  // ---- IRecoveryEventListener ----
  bool RecoveryProgress(double percent) override;
  void RecoveryLogMessage(int32_t level, const std::string& text) override;
  void RecoveryThreadFinished(TRecoveryThread* thread) override;
  void RecoveryCurrentItem(const std::string& text) override;
  int32_t RecoveryConfirmOverwrite(const std::string& fileName) override;
  void diskListChanged() override;
  void RecoveryItemChanged(TVolumeItem* item) override;
  std::string RecoveryTranslate(const std::string& key) override;
  void RecoveryInfoMsg(const std::string& text, int32_t kind) override;
  int32_t RecoveryDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path) override;
  void RecoveryStatistics(TRecoveryStatistic* stat) override;

  // ---- Components of the frame ----
  QWidget* PanelWizardHeader = nullptr;
  QLabel* LabelWizardHeaderTitle = nullptr;
  QLabel* LabelWizardHeaderText = nullptr;
  QStackedWidget* PageControlWizardContent = nullptr;
  QStackedWidget* PageControlWizardNavigation = nullptr;
  QWidget* TabSheetWizardWelcome = nullptr;
  QWidget* TabSheetWizardChooseMediaType = nullptr;
  QWidget* TabSheetWizardSelectVolume = nullptr;
  QWidget* TabSheetWizardScenario = nullptr;
  QWidget* TabSheetWizardCheck = nullptr;
  QWidget* TabSheetWizardSelectSaveVol = nullptr;
  QWidget* TabSheetWizardDiskDiags = nullptr;
  QWidget* TabSheetWizardDiskTools = nullptr;
  // The navigation area's pages: Back and Continue, the progress page, and the blank one.
  QWidget* TabSheetWizardNavigation = nullptr;
  QWidget* TabSheetWizardProgress = nullptr;
  QWidget* PanelWizardWelcome = nullptr;
  QWidget* PanelWizardWelcomeImagePanel = nullptr;
  QLabel* LabelWelcomeTitle = nullptr;
  QLabel* LabelWelcomeText = nullptr;
  QLabel* LabelWizardWelcome2 = nullptr;  // the company line
  QLabel* ImageWizardWelcomeRight = nullptr;
  QWidget* PanelScenarioDetails = nullptr;
  std::vector<QLabel*> StatusPanels;
  QLabel* ImageSpinner = nullptr;
  std::vector<QPixmap> ImageListSpinner;
  QLabel* ImageSelectVolumeHint = nullptr;
  QLabel* ImageSelectVolumeHintBack = nullptr;
  QPlainTextEdit* MemoLog = nullptr;
  QWidget* PanelDiskMap = nullptr;
  QWidget* PanelDiskMapLegend = nullptr;
  // The disk map and its legend, children of the two panels above.
  Tgraphmap* fGraphMap = nullptr;
  TgraphmapLegend* fGraphMapLegend = nullptr;
  QLabel* LabelStatus = nullptr;
  QLabel* LabelDiskDiagsTop = nullptr;
  QComboBox* ComboBoxScanBurst = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* ButtonPauseResumeScan = nullptr;
  QPushButton* ButtonStartStopScan = nullptr;
  QPushButton* ButtonBadBlocksList = nullptr;
  QPushButton* ButtonSMART = nullptr;
  QLabel* LabelBurstSize = nullptr;
  QAction* ActionContinue = nullptr;
  QAction* ActionGoBack = nullptr;
  QAction* MenuItemExpert = nullptr;
  QAction* MenuItemSimCorruptDisk = nullptr;
  QAction* MenuItemSimReadErrors = nullptr;
  QPushButton* BitBtnWizardProgressCancel = nullptr;
  QCheckBox* CheckBoxScenarioFAT = nullptr;
  QCheckBox* CheckBoxScenarioEXFAT = nullptr;
  QCheckBox* CheckBoxScenarioNTFS = nullptr;
  QCheckBox* CheckBoxScenarioHFS = nullptr;
  QCheckBox* CheckBoxScenarioISO = nullptr;
  QCheckBox* CheckBoxScenarioUDF = nullptr;
  QCheckBox* CheckBoxScenarioEXT2 = nullptr;
  QCheckBox* CheckBoxScenarioRAW = nullptr;
  QCheckBox* CheckBoxScenarioQuickScan = nullptr;
  QCheckBox* CheckBoxThumbnailsAutoEnlarge = nullptr;
  TRecoveryDrawGrid* NewFileListGrid = nullptr;
  // The Recover page: folder tree on the left, search panel and the table and thumbnail pages right.
  QWidget* PanelTreeViewRecover = nullptr;
  QTabWidget* PageControlRecover = nullptr;
  QWidget* TabSheetTable = nullptr;
  QWidget* TabSheetThumbnails = nullptr;
  QWidget* PanelTableItems = nullptr;
  QWidget* PanelThumbnails = nullptr;
  TThumbBrowser* fThumbBrowser = nullptr;
  QSlider* TrackBarThumbnails = nullptr;
  QLineEdit* EditSearch = nullptr;
  QToolButton* ImageSearch = nullptr;
  QToolButton* ImageSearchPopup = nullptr;
  QMenu* PopupMenuSearch = nullptr;
  QMenu* PopupMenuBrowse = nullptr;
  // Made on first use and kept: its programs outlive a closing until the next showing.
  TremoteRecFrm* fRemoteRecFrm = nullptr;

  // ---- Timers ----
  std::unique_ptr<TGuiTimer> TimerStatus, TimerSpinner, TimerVolumeHint, TimerUSBUpdate, TimerSearchKeyword;
  // The one pending disk-tree refresh of the device debounce.
  std::unique_ptr<TGuiTimer> TimerDeviceRefresh;

  // ---- Own fields ----
  TChooserItem* fMediaTypeItem = nullptr;
  TChooser* ChooseMediaType = nullptr;
  TChooser* ChooserScenario = nullptr;
  TChooser* ChooserDiskTools = nullptr;
  TDisk* fSelectedDisk = nullptr;
  // The first disk chosen in this run that holds the settings file, as the end's question names it.
  std::string fSettingsDiskText;
  TDisk* fSaveDisk = nullptr;
  TDisk* fDestDisk = nullptr;
  QTreeView* fFolderTree = nullptr;
  TVolumeTreeAdapter* fFolderTreeAdapter = nullptr;
  TVolumeTableAdapter* fTableAdapter = nullptr;
  bool fFolderTreeClicked = false;
  // The item the item commands act on (not owned).
  TVolumeItem* fCurrItem = nullptr;
  // Appends the items the save, report and item commands work on (the list does not own them).
  void GetSelectionItemList(TVolumeItemList& list);
  std::unique_ptr<TVolumeTreeModel> fTreeModel;
  std::unique_ptr<TVolumeTableModel> fTableModel;
  std::unique_ptr<std::mutex> fViewLock;
  bool fWizardInitialized = false;
  bool fFirstActivation = true;
  int32_t fSpinnerFrame = 0;
  int32_t fVolumeHintTicks = 0;
  int32_t fVolumeHintIndex = 0;
  bool fSearchKeywordChanged = false;
  bool fSearchEditPristine = true;
  QWidget* fPrevWizardPage = nullptr;
  int32_t fWizardStep = 0;
  bool fOpenAfterSave = false;
  // The folder listing being made goes into the scan report, not into a report file.
  bool fAddingToScanReport = false;
  bool fExpertMode = false;
  bool fOpenFileInTempNoQuestion = false;
  bool fThumbnailGeneratorEnabled = true;
  bool fSystemThumbsEnabled = true;
  bool fBadBlksPopupEnabled = false;
  // [main] deleteTempPath, copied while the settings exist: the window is freed after them.
  bool fDeleteTempPathSetting = false;
  bool fScanDone = false;
  // Fixed disks the "h" key hid from the disk list; the page says so, or an empty list has no reason.
  int32_t fHiddenFixedDisks = 0;
  // Where each disk that left the disk list stood (the identity of the row it stood before): a disk that
  // comes back takes its place again.
  std::map<QString, QString> fGoneDiskPlaces;
  std::string volumePageHint() const;
  std::pair<std::string, std::string> fResultsHeader;
  bool fCopyDiskSelected = false;
  // The options dialog opens on its bad-block page, once the diagnostics page's bad-block button chose it.
  bool fOptionsOnBadBlockPage = false;
  std::unique_ptr<TDeviceChange> fDeviceChange;
  QSocketNotifier* fDeviceNotifier = nullptr;
  int32_t fUSBUpdateTicks = 0;
  // What the progress window's last tick saw of the running operation: the percent its reading had
  // reached (-1: none beyond what the operation reported), and the sectors it could not read.
  double fLivePercentShown = -1.0;
  int64_t fLiveUnreadSeen = 0;
  bool fDeviceRefreshPending = false;
  // The last device refresh found the disks the list shows and changed nothing.
  bool fDevicesUnchanged = false;
  // A device event came before the window stood: it is taken once the first activation is done.
  bool fDeviceEventBeforeShown = false;
  // A disk came or went while the disk list was not shown: the list is made again when it is.
  bool fDeviceChangeMissed = false;
  std::unique_ptr<TRecoveryDiags> fDiags;
  bool fUseCheckBoxes = false;
  // The status-bar text kept while the folder tree shows its wait message; empty when none is kept.
  std::string fStatusText;
  bool fStatusTextPending = false;
  // Set while the window moves the tree's selection itself: the tree's change event does nothing.
  bool fIgnoreTreeChange = false;
  // A key of the grid that moves its current row is being handled.
  bool fGridKeyMove = false;
  std::unique_ptr<TRecovery> fRecovery;
  std::unique_ptr<TSystemImageList> ImageListRecoveryItem, ImageListRecoveryItemLarge, ImageListRecoveryItemJumbo;
  // The disk manager this window made and published as the global one.
  std::unique_ptr<TDiskManager> fDiskManager;
  // The callback sink this window added to the logger (owned by the logger).
  TLogSink* fLogSink = nullptr;
  // Set by RecoveryThreadFinished; a worker that ended before its modal show skips the show.
  bool fWorkerFinished = false;
  // Inside RunWorkerModal the finished message waits here until the command's wait has ended; while a
  // wizard move is held (fHoldFinishedNotice > 0) until its page and tool bar are final.
  bool fInWorkerRun = false;
  int32_t fHoldFinishedNotice = 0;
  std::function<void()> fFinishedNotice;
  void ShowFinishedNotice();
  // The ERROR lines logged while the running worker worked: why an operation failed, to tell the user.
  std::vector<std::string> fWorkerErrors;
  // The sectors the last operation could not read, as its end told them, and the disk it read.
  TDisk* fUnreadToldDisk = nullptr;
  int64_t fUnreadTold = 0;
  bool fCollectWorkerErrors = false;
  // The settings checksum failed: the program body ends after the first show.
  bool fTerminateRequested = false;
  // The window was closed while an operation ran: it was stopped, and the window closes at its end,
  // once the finished message of a save has told what was saved.
  bool fCloseWhenIdle = false;
  bool fAskingCloseWhileRunning = false;
  bool fShowingFinishedNotice = false;
  bool fCloseAfterNotice = false;
  void CloseOnceTold();
  bool fEndingOnSignal = false;
  // SIGTERM or SIGINT: the window closes as on a Yes to the close question, telling nothing more.
  void EndOnSignal();
  // Closes the popup or modal window that waits for an answer; false when none but the main window's own.
  bool CloseWaitingWindow();
  int fSignalClosedWindows = 0;
  static constexpr int kMaxSignalClosedWindows = 200;
  static bool CleanupPossible(TDisk* disk);
  QColor fWizardBGColor;

  // ---- Wizard pages ----
  QWidget* TabSheetWizardRecover = nullptr;  // the results page
  QWidget* TabSheetWizardBlank = nullptr;
  QPushButton* BitBtnWizardBack = nullptr;
  QPushButton* BitBtnWizardContinue = nullptr;
  QWidget* GroupBoxLegend = nullptr;
  QLabel* LabelWizardHeaderStep = nullptr;
  QLabel* LabelWizardChooseMediaInfo = nullptr;
  QLabel* LabelWizardScenarioInfo = nullptr;
  QLabel* LabelWizardScenarioDetails = nullptr;
  QLabel* LabelWizardDiskTools = nullptr;
  QLabel* LabelWizardSelectVolumeImportant = nullptr;
  QLabel* ImageSelectVolume = nullptr;
  QPushButton* WizardSelectVolumeDetails = nullptr;
  QTreeView* SelectVolumeTreeListView = nullptr;
  QStandardItemModel* fSourceTreeModel = nullptr;
  QLineEdit* EditSaveVolPath = nullptr;
  QLabel* LabelWizardCheckMediaType = nullptr;
  QLabel* LabelWizardCheckVolume = nullptr;
  QLabel* LabelWizardCheckScenario = nullptr;
  QLabel* LabelWizardCheckScenarioFileSystems = nullptr;
  QLabel* LabelSearchedFileSystems = nullptr;
  QLabel* LabelWizardCheckScenarioSavePath = nullptr;
  QLabel* LabelSavePath = nullptr;
  QLabel* LabelWizardWelcomeURL = nullptr;
  QWidget* PanelSearch = nullptr;
  QAction* MenuItemDebug = nullptr;
  std::vector<QPixmap> ImageListMediaTypes, ImageListScenarioTypes, ImageListDiskTools, ImageListVolumeTypes;

protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Ctrl+Right and Ctrl+Left are Continue and Back wherever the keys are in the window, also in a text
  // field; while the command is greyed they do nothing at all (never a move in the list or strip that
  // has the keys). True when the key was taken here.
  bool WizardKey(QObject* watched, QKeyEvent* key);
  // Gives each item of the main menus an Alt key of its own within its menu.
  void GiveMenuItemsAccessKeys();

private:
  void BuildFrame();
  QWidget* AddContentPage(const char* name);
  void BuildScenarioPage();
  void BuildDiagsPage();
  void BuildNavigationPage();
  void ApplyColours();
  void SetPanelColour(QWidget* panel, const QColor& colour);
  // What the user is told of the ended worker, decided now and shown when called.
  std::function<void()> FinishedNotice(TRecoveryThread* thread);
  // The scan report's lines of a scan or a save that ended, in the user's words.
  void ReportWorkerEnd(TRecoveryThread* thread);
  void HideProgressForQuestion();
  void ShowProgressAfterQuestion();

  bool FDestroyed = false;
  // A diagnostics handler is on the stack (the scan serves window events inside it).
  bool FInDiagsClick = false;
  // Posted log lines hold it: the window clears it when it goes, so a line still queued does nothing.
  std::shared_ptr<TForm1*> FAlive;
};

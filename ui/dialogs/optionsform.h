#pragma once
// The options dialog: edits the engine's option bits and its scan, carving and wipe parameters, the
// carving file-type filter, the scan region and the bad-block list of the selected disk, the log level
// and a few switches only the main window reads. Values persist in settings section "optionsform".

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TBadBlockMan;
class TDBSession;
class TDisk;
class TMimeTypes;
class TRecovery;
class TSpinEdit64;

class TOptionsForm : public QDialog {
  Q_OBJECT
public:
  static constexpr const char* kSection = "optionsform";
  static constexpr int64_t kMaxOffset = 1152921504606846976LL;  // 2^60
  static constexpr int kCustomFilter = 7;

  explicit TOptionsForm(QWidget* parent = nullptr);
  ~TOptionsForm() override;

  void SetRecoveryEngine(TRecovery* engine) { FRecoveryEngine = engine; }
  void SetMimeTypes(TMimeTypes* mimeTypes) { FMimeTypes = mimeTypes; }
  // The session holder; none by default.
  void SetDBSession(TDBSession* session) { FDBSession = session; }
  void LoadOptionsFromConfig();
  void ApplyOptionsToEngine();
  void SaveOptionsToConfig();
  // Shows the dialog modally; answers QDialog::Accepted after OK.
  int ShowModal();

  // Shared by the handlers.
  void UpdateTabSheetMimeTypes();
  void EvalTabSheetMimeTypes();
  static std::string GetMimeFilterExpression(int index, const std::string& custom);
  void FillScanBurstSizes();
  int64_t GetScanBurstSize() const;
  void SelectScanBurstSize(int64_t size);
  void UncheckRawSizeMenuItems();
  void UpdateTabSheetLogging();
  void UpdateTabSheetBadBlocks();
  void UpdateTabSheetScanRegion();
  void UpdateScanRegionLabel(bool stop);
  void UpdateLostFileSizes();
  // What every showing does: reload the settings and every page, then show the start page.
  void FormActivate();

  // Handlers.
  void TreeView1Change();
  void ComboBoxMimeFilterSelect();
  void FileTypeToggled(QTreeWidgetItem* item);
  void ListViewFileTypesColumnClick(int column);
  void TrackBarChange(bool stop);
  void SpinEditChange(bool stop);
  void LostFileSizeChange(bool max);
  void MenuItemSizeClick(QAction* sender);
  void EditBoundChange(bool to);
  void ListViewBadBlocksSelectItem();
  void ButtonAddBadBlkClick();
  void ButtonDelBadBlkClick();
  void ButtonApplyBadBlkClick();
  void ButtonClearListClick();
  void ButtonLoadListClick();
  void ButtonSaveListClick();
  void ButtonSelectFolderClick();
  void BitBtnOkClick();
  void BitBtnCancelClick();
  void BitBtnHelpClick();

  // Run by Help and after OK (the main window's commands).
  std::function<void()> OnHelpClick;
  std::function<void()> OnOptionsChanged;
  // The page shown when the dialog opens; once set it stays.
  QWidget* StartPage = nullptr;

  // Controls.
  QTreeWidget* TreeView1;
  QStackedWidget* PageControlOptions;
  QWidget *TabSheetFileTypes, *TabSheetScanRegion, *TabSheetScanOptions, *TabSheetAdvScanOptions,
      *TabSheetWipeOptions, *TabSheetBadBlockManager, *TabSheetDBOptions, *TabSheetLogging, *TabSheetViewOpt;
  QPushButton *BitBtnHelp, *BitBtnOk, *BitBtnCancel;
  // Scan region.
  QLabel *Label1, *LabelScanRegionStart, *LabelScanRegionStop, *LabelScanRegionStartValue, *LabelScanRegionStopValue,
      *LabelOfsStart, *LabelOfsStop;
  QSlider *TrackBarScanRegionStart, *TrackBarScanRegionStop;
  TSpinEdit64 *SpinEditStart, *SpinEditStop;
  // File types.
  QTreeWidget* ListViewFileTypes;
  QLabel *Label2, *Label3, *Label4, *LabelEnabledFileTypesCount;
  QComboBox* ComboBoxMimeFilter;
  // Scan options.
  QLabel *LabelScanOptionsTop, *LabelSkipUsedAllocBlks;
  QCheckBox *CheckBoxAutoRename, *CheckBoxDetDel, *CheckBoxIgnoreAll, *CheckBoxOnlyRootItems;
  QComboBox* ComboBoxSkipUsedAllocBlks;
  // Advanced scan options.
  QLabel *LabelAdvScanOptionsTop, *LabelScanBurstSize, *LabelLimitLostFileSize, *LabelRawMax, *LabelRawMin;
  QCheckBox *CheckBoxAutoOffset, *CheckBoxConcatVideoPieces;
  QComboBox* ComboBoxScanBurstSize;
  QGroupBox* GroupBoxRaw;
  QDoubleSpinBox *SpinEditMaxLostFileSize, *SpinEditMinLostFileSize;
  QMenu* PopupMenuRawSizes;
  QAction* MenuItemUserDef;
  // The size items in menu order, without the separators.
  std::vector<QAction*> FSizeItems;
  // Wipe options.
  QLabel *LabelWipeOptionsTop, *LabelWipeMethod;
  QComboBox* ComboBoxWipeMethod;
  QCheckBox* CheckBoxCreateWipeReport;
  // Bad blocks.
  QLabel *Label10, *Label11, *Label12, *Label13;
  QTreeWidget* ListViewBadBlocks;
  QLineEdit *EditFrom, *EditTo;
  QPushButton *ButtonAddBadBlk, *ButtonDelBadBlk, *ButtonApplyBadBlk, *ButtonClearList, *ButtonLoadList,
      *ButtonSaveList;
  QCheckBox *CheckBoxAutoAddBadBlks, *CheckBoxAutoSkipBadBlks, *CheckBoxFastSkipBadBlks;
  // Logging.
  QLabel *Label6, *Label8, *Label9, *LabelLogFilename;
  QComboBox* ComboBoxLogLevel;
  // View.
  QLabel* Label7;
  QCheckBox *CheckBoxExpert, *CheckBoxAutoRemFolders, *CheckBoxCompleteSound;
  // Database (never shown).
  QLabel *LabelDBOpt, *LabelDBFolder, *LabelDBAttn;
  QCheckBox* CheckBoxUseDB;
  QLineEdit* EditDBFolder;
  QPushButton* ButtonSelectFolder;

  // State.
  std::string FLastFromText, FLastToText;
  bool FSizeFromMenu = false;
  TRecovery* FRecoveryEngine = nullptr;
  std::string FCustomMimeFilter;
  TMimeTypes* FMimeTypes = nullptr;
  bool FSliderMovesSpin = true;
  bool FSpinMovesSlider = true;
  // The spin edit the size menu acts on: the one last entered or asked for the menu.
  QDoubleSpinBox* FSizeTarget = nullptr;
  // Column the file-type list is sorted by (the last one clicked).
  int FMimeSortColumn = 0;
  // Visibility of each page as the settings ask, by page.
  std::vector<std::pair<QWidget*, bool>> FPageVisible;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildControls();
  void BuildTree();
  void SetCaptions();
  // The page tree as wide as its names need in the user's font and language (the design's 190 pixels at
  // the least), the lists' columns as wide as their titles, and the window as wide as its contents then need.
  void FitTreeToTexts();
  // Each column as wide as its title and rows need, the design's width at the least.
  static void FitListColumns(QTreeWidget* list, std::initializer_list<int> designWidths);
  TDisk* SelectedDisk() const;
  // The bad-block list of the selected disk's base disk, nullptr without engine or disk.
  TBadBlockMan* BadBlockList() const;
  static bool ReadBound(const QString& text, int64_t& value);

  TDBSession* FDBSession = nullptr;
  QTreeWidgetItem* FFirstChild = nullptr;
};

#pragma once
// The RAID window: the user describes a RAID set whose controller is gone (kind, members in order, first
// sectors, stripe size, parity rotation, disk order) or lets the RAID disk probe the layout and picks one
// of the scored layouts. The window edits a TRAIDDisk it does not own and writes into it only values
// that all read correctly.

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/raidtypes.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeView;
class QWidget;
class TDisk;
class TDiskManager;
class TProbeResultModel;
struct TProbeRow;
class TRAIDDisk;

class TRAIDForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int kMembers = TRAIDParameters::kMaxDisks;

  // products: the products table (not owned); nullptr reads raidproducts.ini next to the program.
  explicit TRAIDForm(QWidget* parent = nullptr, const TRAIDProductsFile* products = nullptr);
  ~TRAIDForm() override;

  void SetDiskManager(TDiskManager* diskManager);
  void SetRaidDisk(TRAIDDisk* raidDisk, bool applyProductDefaults);
  // Shows the window modally; true when it was closed with OK.
  bool execute(bool canCancel);

  // Operations the handlers share (public for the main window's tests).
  void updateGUIControls();
  void updateAvailableComponents();
  // Reads and checks every field, then writes them into the RAID disk; false (nothing written, the
  // first bad field named in LabelErrorText) when a start sector or the stripe size does not read, the
  // stripe size is 0, two members are the same disk or the disk order does not name each member once.
  bool UpdateRAIDParams();
  void ProbeProgress(bool& cancel, double percent);
  void SetProbeOptionsShown(bool show, bool animate);
  static std::string DefaultDiskOrderText(int count);
  // A disk chosen for one member (or a disk with a volume chosen on it) is greyed in the other members' lists.
  void UpdateMemberOffers();
  // The first item of the combo carrying exactly that object (nullptr: the "<missing>" item), else -1.
  static int IndexOfDiskObject(const QComboBox* combo, const TDisk* disk);
  const TRAIDProductsFile& Products() const { return *FProducts; }

  // Handlers.
  void ComboBoxTypeChange();
  void SpinEditComponentCountChange();
  void ComboBoxDisk1Change();
  void ButtonStartScanClick();
  void ButtonCancelScanClick();
  // Ticks "Probe the disk order" and probes again.
  void ButtonProbeOrderClick();
  // What the list says under it after a probe: that no layout tried has the file system agree, or that
  // layouts of other disk orders agree too; empty where neither is so.
  std::string ProbeVerdict() const;
  // Writes the fields into the set and closes the window, unless the user declines a layout whose file
  // system's structures disagree (the set then keeps the layout it had).
  void ButtonOKClick();
  // True when the set's layout is taken: its file system's structures agree and no other layout of the
  // probe fits as well, no file system mounts to tell, or the user takes it all the same when asked.
  bool LayoutTakenAfterCheck();
  // The probe's other layouts whose structures all agree, as the question names them.
  std::vector<std::string> OtherSoundLayouts() const;
  void ButtonProbeOptionsClick();
  void ListViewCombinationsSelectItem();
  void ListViewCombinationsColumnClick(int column);
  // Rebuilds the result list from the RAID disk's scored layouts (best first), those above 0.0 and those
  // the file system agrees with everywhere; rows that fit equally well say so.
  void RebuildResultList();

  // While the probe runs, Esc and Cancel stop it and the window closes once it has returned.
  void reject() override;

  // Runs the main window's help command.
  std::function<void()> OnHelpClick;

  // Controls.
  QLabel *ImageRaid, *ImageArrowRight, *ImageArrowDown, *LabelIntro;
  QLabel *LabelType, *LabelNumberDisks, *LabelChooseDisks, *LabelStartSectors;
  QComboBox* ComboBoxType;
  QSpinBox* SpinEditComponentCount;
  std::array<QLabel*, kMembers> FRowNumbers{};
  std::array<QComboBox*, kMembers> FDiskCombos{};
  std::array<QLineEdit*, kMembers> FStartSectorEdits{};
  QLabel *LabelStripeSize, *LabelParityRotation, *LabelDiskOrder;
  QLineEdit *EditStripeSize, *EditDiskOrder;
  QComboBox* ComboBoxParity;
  QFrame *Panel1, *Panel2, *Panel4;
  QLabel *LabelFindParams, *LabelScanIntro, *LabelProgressStatus, *LabelChooseCombination, *LabelProbedCombinations;
  QPushButton *ButtonStartScan, *ButtonCancelScan, *ButtonProbeOptions;
  // Under the list after a probe: none of the layouts tried has the file system agree with itself, or
  // layouts of other disk orders agree as well; the button probes the disk order too.
  QLabel* LabelProbeVerdict = nullptr;
  QPushButton* ButtonProbeOrder = nullptr;
  QProgressBar* ProgressBar1;
  QTreeView* ListViewCombinations;
  TProbeResultModel* FResults;
  QLabel *LabelParametersToProbe, *LabelBestResults;
  QCheckBox* CheckBoxProbeDiskOrder;
  QGroupBox *GroupBoxProbeStartSectos, *GroupBoxProbeStripeSizes, *GroupBoxParityRotations;
  QLineEdit *EditProbeStartSectors, *EditProbeStripeSizes;
  // Rotation check boxes by rotation number (0 none ... 6 backwarddelay).
  std::array<QCheckBox*, 7> FRotationBoxes{};
  QCheckBox *CheckBoxProbeParityNone, *CheckBoxProbeParityForward, *CheckBoxProbeParityBackward,
      *CheckBoxProbeParityForwardDyn, *CheckBoxProbeParityBackwardDyn, *CheckBoxProbeParityForwardDelay,
      *CheckBoxProbeParityBackwardDelay;
  QLabel *LabelError, *LabelErrorText, *ImageError, *LabelEndInfo;
  QPushButton *ButtonHelp, *ButtonCancel, *ButtonOK;

  // State.
  bool FCanCancel = false;
  bool FInitialised = false;
  // The design's 983 and 800 pixels, or what the texts need in the user's font and language (FitSizeToTexts).
  int FWideWidth = 983;
  int FNarrowWidth = 800;
  bool FProbing = false;
  bool FResultsShown = false;
  TDiskManager* FDiskManager = nullptr;
  TRAIDDisk* FRaidDisk = nullptr;
  bool FCancelProbe = false;
  int FSortColumn = -1;
  bool FSortDescending = false;
  int FLastTypeIndex = -1;
  int FLastCombination = -1;
  // The text of the first field that did not read at the last UpdateRAIDParams ("" when all did).
  std::string FFieldError;
  // The field FFieldError is about; typing in it takes the reason away until OK reads the fields again.
  QWidget* FErrorField = nullptr;
  void FieldEdited(QWidget* field);
  // A close asked for while the probe ran: the probe is stopped and the window closes when it returns.
  bool FCloseAfterProbe = false;
  // Result-list rebuilds so far (the benchmark reports how often the probe's reports rebuilt it).
  int FRebuilds = 0;
  // True from the probe's start until probeParameters has returned, also after the user stopped it.
  bool FProbeRunning = false;

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildControls();
  void SetCaptions();
  void FormShow();
  const TRAIDProduct* SelectedProduct() const;
  int MemberCount() const;
  void SelectParity(TParityRotation rotation);
  // The result list's columns from their titles, typical values and the list's font.
  void SizeResultColumns();
  // A number longer than the columns were sized for widens its column: every row is read whole.
  void WidenNumberColumns(const std::vector<TProbeRow>& rows);
  // The narrow and wide widths and the options strip's width from the texts in the window's font and
  // language, within the screen where the texts allow; answers the height the window opens with.
  int FitSizeToTexts();

  QWidget* FNarrowPart = nullptr;
  QWidget* FProbeArea = nullptr;
  QWidget* FStripClip = nullptr;
  QWidget* FStripContent = nullptr;
  std::array<int, 7> FColumnWidths{};  // one per result column
  std::unique_ptr<TRAIDProductsFile> FOwnProducts;
  const TRAIDProductsFile* FProducts;
  int64_t FLastRebuildMs = -1;
};

#pragma once
// The search window of the disk viewer: the search text as a string or as hex bytes, case handling,
// an optional offset inside the disk block for match starts, the start position; runs the grid's
// find up to its next match, which it shows and lists in the offset window, or stops it.

#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TFormOfs;
class THexEditor;
class TSpinEdit64;

class TFormSearch : public QWidget {
  Q_OBJECT
public:
  explicit TFormSearch(QWidget* parent = nullptr);
  ~TFormSearch() override;

  // Connects the grid's found and progress events to this window.
  void SetHexEditor(THexEditor* grid);
  THexEditor* HexEditor() const { return FHexEditor; }
  void SetViewer(QWidget* viewer) { FViewer = viewer; }
  void SetOfsForm(TFormOfs* form) { FOfsForm = form; }

  void SetSearchOfs(int64_t position);
  int64_t GetSearchOfs() const;
  void ButtonSearchClick();
  void SetSearchState(int32_t state);
  int32_t SearchState() const { return FSearchState; }
  // The bytes to find, and their display form (control bytes as '?').
  const std::string& SearchBytes() const { return FSearchBytes; }
  std::string SearchBytesDisplay() const;
  // Off while the viewer saves a selection.
  void SetCommandsEnabled(bool on);
  // Beside the offset window at the viewer's lower right.
  void Place();

  void EditSearchChange();
  void RadioButtonHexChange();
  void CheckBoxSearchAtBlkOfsChange();
  void SpinEditBlkOfsChange();
  void SpinEditSearchPosChange();

  QLabel* LabelSearchFor = nullptr;
  QLineEdit* EditSearch = nullptr;
  QGroupBox* RadioGroupType = nullptr;
  QRadioButton* RadioButtonHex = nullptr;
  QRadioButton* RadioButtonString = nullptr;
  QCheckBox* CheckBoxIgnoreCase = nullptr;
  QLabel* LabelSearchStr = nullptr;
  QLabel* LabelSearchPos = nullptr;
  TSpinEdit64* SpinEditSearchPos = nullptr;
  QCheckBox* CheckBoxSearchAtBlkOfs = nullptr;
  QSpinBox* SpinEditBlkOfs = nullptr;
  QPushButton* ButtonSearch = nullptr;
  QProgressBar* ProgressBarSearch = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  bool Found(int64_t position, int32_t length);
  void Progress();
  void ShowSearchPos();

  int32_t FSearchState = 0;
  std::string FSearchBytes;
  bool FHexMode = false;
  bool FInterpreting = false;
  int64_t FFoundThisRun = 0;                   // matches the running search reported
  std::vector<std::string> FToldWrongChars;  // the characters the last wrong-character message named
  THexEditor* FHexEditor = nullptr;
  QWidget* FViewer = nullptr;
  TFormOfs* FOfsForm = nullptr;
};

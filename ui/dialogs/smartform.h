#pragma once
// The S.M.A.R.T. window: the attribute values and thresholds of the physical drive behind a disk, one
// row per attribute with its name from the names file, its values and a Good/Bad verdict. Failure
// indicators get a light-red background, attributes at or under their threshold red text. A memo above
// shows the log lines written while the window listens (drive information and attribute report).

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableWidget;
class TCallbackLogSink;
class TDisk;
class TWinSMART;
enum class TLogLevel : uint32_t;

class TFormSMART : public QWidget {
  Q_OBJECT
public:
  explicit TFormSMART(QWidget* parent = nullptr);
  ~TFormSMART() override;

  void SetDisk(TDisk* disk);
  void StartSMARTAnalysis();
  void ShowSMARTTable(const uint8_t* attributes, const uint8_t* thresholds, uint32_t attrLength,
                      uint32_t thresholdLength, const std::string& model);
  // The log sink's callback: any thread; the line reaches the memo on the window thread.
  void AddLogLine(TLogLevel level, const std::string& text);
  void MenuItemCopyClick();
  void StringGrid1SelectCell(int row);
  // The whole-disk node whose S.M.A.R.T. data a disk shows (a partition's parent drive).
  static std::string DevicePathFor(TDisk* disk);

  // Reads the drive; a test puts a reader of prepared buffers here.
  std::function<void(TWinSMART&, const std::string&)> ReadDevice;

  QGroupBox* GroupBoxDiskInfo = nullptr;
  QPlainTextEdit* MemoDiskInfo = nullptr;
  QSplitter* Splitter1 = nullptr;
  QGroupBox* GroupBoxSMARTList = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QLabel* LabelEmpty = nullptr;
  QPlainTextEdit* MemoDescr = nullptr;
  QAction* MenuItemCopy = nullptr;
  QPushButton* ButtonClose = nullptr;

  TDisk* FDisk = nullptr;
  std::unique_ptr<TWinSMART> FSmart;
  TCallbackLogSink* FLogSink = nullptr;

protected:
  void hideEvent(QHideEvent* event) override;

private:
  void SetSinkEnabled(bool on);
  // Each column as wide as its title and rows need in the user's font and language.
  void FitColumns();
  // Posted lines hold it; the destructor clears it, so a line still queued does nothing.
  std::shared_ptr<TFormSMART*> FAlive;
};

#pragma once
// The offset window of the disk viewer: every match the search reports and offsets added by hand;
// choosing an entry selects it in the grid; the list can be dumped to the log or the clipboard.

#include <QWidget>
#include <cstdint>
#include <string>

class QLabel;
class QListView;
class QPushButton;
class TFormSearch;
class THexEditor;
class TOffsetListModel;
class TSpinEdit64;

class TFormOfs : public QWidget {
  Q_OBJECT
public:
  explicit TFormOfs(QWidget* parent = nullptr);
  ~TFormOfs() override;

  void SetHexEditor(THexEditor* grid) { FHexEditor = grid; }
  // The window the two tool windows sit beside, and the search window whose bytes the dump shows.
  void SetViewer(QWidget* viewer) { FViewer = viewer; }
  void SetSearchForm(TFormSearch* form) { FSearchForm = form; }
  void SetDiskText(const std::string& text) { FDiskText = text; }
  const std::string& DiskText() const { return FDiskText; }

  // Entries are added at the end; the count label is refreshed separately.
  void AddEntry(int64_t offset, int32_t length);
  int32_t EntryCount() const;
  void UpdateCountLabel();
  // The lines both dumps write.
  std::vector<std::string> DumpLines() const;
  // Off while the viewer saves a selection.
  void SetCommandsEnabled(bool on);
  // Beside the search window at the viewer's lower right.
  void Place();

  void ButtonAddToListClick();
  void ButtonDeleteEntryClick();
  void ButtonDeleteListClick();
  void ButtonDumpToLogClick();
  void ButtonDumpToClipBrdClick();
  void ListBoxOffsetsSelectionChange();
  void SpinEditOfsChange();

  QLabel* LabelOffsets = nullptr;
  QListView* ListBoxOffsets = nullptr;
  TOffsetListModel* Offsets = nullptr;
  TSpinEdit64* SpinEditOfs = nullptr;
  QLabel* LabelHexOfs = nullptr;
  QPushButton* ButtonAddToList = nullptr;
  QPushButton* ButtonDeleteEntry = nullptr;
  QPushButton* ButtonDeleteList = nullptr;
  QPushButton* ButtonDumpToLog = nullptr;
  QPushButton* ButtonDumpToClipBrd = nullptr;

protected:
  void showEvent(QShowEvent* event) override;

private:
  THexEditor* FHexEditor = nullptr;
  std::string FDiskText = "unknown disk";
  std::string FOffsetsText;
  QWidget* FViewer = nullptr;
  TFormSearch* FSearchForm = nullptr;
};

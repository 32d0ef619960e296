#pragma once
// The item properties window: the properties of one found item and of its volume as a table of
// property and value, the running totals of what lies below the item, three editable values of the
// recovery model (high half of a FAT first cluster, the volume's cluster size and its disk offset), and
// the item's properties for the scan report or the clipboard.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class TGeneralParams;
class TVolumeItem;

class TFormProperties : public QWidget {
  Q_OBJECT
public:
  explicit TFormProperties(QWidget* parent = nullptr);
  ~TFormProperties() override;

  // Builds the table, shows the window and counts the totals below the item. Called again while a
  // count runs, it ends that count first and then shows the new item.
  void ShowItemProperties(TVolumeItem* item);
  int AddRow(const std::string& name, const std::string& value, const std::string& key);
  std::string GetGridText();
  std::string GetReportText(TVolumeItem* item);

  void ButtonOkClick();
  void ButtonAddClick();
  void MenuItemCopyToScanReportClick();
  void MenuItemCopyAllToClipbrdClick();
  void MenuItemCopyRowToClipbrdClick();
  // Applies the text of the cell as an edit of the row's property.
  void StringGrid1EditingDone(int row);

  // Every path that frees result items goes through here (see TResultReaders): with a totals count on
  // the stack (it walks those items) the count is asked to stop and the free waits until the count has
  // returned; otherwise every window that reads result items lets go of them first.
  static void FreeResultsWhenSafe(std::function<void()> free);
  // Whether a free would wait now: a count or other work that walks result items is on the stack.
  static bool CountRunning();

  // Row of a key (grid rows: the title row is 0, data rows from 1); -1 when none.
  int FindRow(const std::string& key) const;
  std::string CellText(int row, int col) const;
  void SetCellText(int row, int col, const std::string& text);

  QTableWidget* StringGrid1 = nullptr;
  QPushButton* ButtonAdd = nullptr;
  QPushButton* ButtonOk = nullptr;
  QAction* MenuItemCopyAllToClipbrd = nullptr;
  QAction* MenuItemCopyRowToClipbrd = nullptr;
  QAction* MenuItemCopyToScanReport = nullptr;

  TVolumeItem* FItem = nullptr;
  int FOverallSizeRow = -1, FFileCountRow = -1, FFolderCountRow = -1, FFirstClusterRow = -1;
  bool FCancelCount = false;
  // Called after each child of a count, after the window's events; tests use it to act mid-count.
  std::function<void()> OnCountStep;

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void BuildTable(TVolumeItem* item);
  void CountTotals(TVolumeItem* item);
  bool CheckCancelCount();
  void ShowCountProgress(TGeneralParams* params);
  void OnItemChanged(QTableWidgetItem* cell);

  bool FRebuilding = false;
  bool FCounting = false;
  bool FHavePending = false;
  TVolumeItem* FPendingItem = nullptr;
};

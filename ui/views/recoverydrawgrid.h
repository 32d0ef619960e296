#pragma once
// The result grid: a table of the selected folder's entries with one check flag per entry. The header is
// row 0 of the grid, so entry i is grid row i + 1 and model row i.

#include <QStyledItemDelegate>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <vector>

class TRecoveryDrawGrid : public QTableView {
  Q_OBJECT
public:
  explicit TRecoveryDrawGrid(QWidget* parent = nullptr);

  // Keeps the flags of the entries that remain; new ones are clear. The grid has count + 1 rows (the
  // header) while count > 0 and none otherwise.
  void setItemCount(int32_t count);
  int32_t RowCount() const { return FRowCount; }
  int32_t ItemCount() const { return static_cast<int32_t>(FSelection.size()); }
  bool isSelected(int32_t index) const;
  int32_t selectedCount() const;
  int32_t firstSelected() const;
  int32_t nextSelected(int32_t index) const;
  void select(int32_t index, bool value);
  // index -1 sets every entry; a change repaints the grid at once when repaint is set.
  void selectEx(int32_t index, bool value, bool repaint);
  void selectAll(bool value, bool repaint);
  // Paints a check box into a cell of the first column (state: Qt::Checked, Unchecked or PartiallyChecked).
  virtual void drawCheckBox(QPainter* painter, int column, int row, const QRect& rect, Qt::CheckState state) const;
  // Toggles the check box of the current cell: checked becomes unchecked, anything else checked.
  void ToggleCheckBox();

  bool ShowCheckBoxes = false;
  // The check state of an entry and its change, kept by the owner; without them the entry's flag is used.
  std::function<Qt::CheckState(int32_t entry)> OnGetCheckState;
  std::function<void(int32_t entry, Qt::CheckState state)> OnSetCheckState;

  Qt::CheckState CheckStateOf(int32_t entry) const;
  // The button of the press being handled (the pressed() signal does not tell it).
  Qt::MouseButton PressedButton() const { return FPressedButton; }

signals:
  void CheckBoxToggled(int entry);

protected:
  void mousePressEvent(QMouseEvent* event) override;
  // Home and End go to the first and the last row: the grid lists rows, not cells to walk sideways.
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
  std::vector<uint8_t> FSelection;
  int32_t FRowCount = 0;
  Qt::MouseButton FPressedButton = Qt::NoButton;
};

// Paints the check column through the grid's drawCheckBox and the other cells as usual.
class TCheckColumnDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit TCheckColumnDelegate(TRecoveryDrawGrid* grid);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
  TRecoveryDrawGrid* FGrid;
};

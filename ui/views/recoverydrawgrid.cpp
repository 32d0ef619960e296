/*
 * Implements a single-selection table whose per-entry check flags live in a byte vector, apart
 * from Qt's row selection. The delegate paints column 0 through the grid's drawCheckBox, using
 * CheckStateOf. CheckStateOf prefers the owner's OnGetCheckState over the stored flag. A left
 * click in column 0 or a call to ToggleCheckBox sends the change to OnSetCheckState, or else to
 * select. ItemCount is the flag vector's size, not the model's row count, so setItemCount must be
 * called for the flag queries to cover the model's entries.
 */
#include "ui/views/recoverydrawgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

TRecoveryDrawGrid::TRecoveryDrawGrid(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new TCheckColumnDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  verticalHeader()->hide();
  // Rows follow the font with 4 pixels to spare; a 15-pixel font gives 19-pixel rows.
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setHighlightSections(false);
  setWordWrap(false);
}

void TRecoveryDrawGrid::setItemCount(int32_t count) {
  // resize keeps the existing flags and zero-fills the new ones. A negative count is clamped to
  // zero before the cast to size_t. Going from 3 to 5 entries keeps flags 0 to 2 and adds two
  // clear ones.
  FSelection.resize(static_cast<size_t>(std::max(0, count)), 0);
  // Without entries the grid has no header row either.
  FRowCount = count > 0 ? count + 1 : 0;
  horizontalHeader()->setVisible(count > 0);
}

bool TRecoveryDrawGrid::isSelected(int32_t index) const {
  // The bounds check comes before the index, so a negative or too large index reads as unselected.
  return index >= 0 && index < ItemCount() && FSelection[static_cast<size_t>(index)] != 0;
}

int32_t TRecoveryDrawGrid::selectedCount() const {
  return static_cast<int32_t>(std::count_if(FSelection.begin(), FSelection.end(), [](uint8_t f) { return f != 0; }));
}

// Together with nextSelected this walks the checked entries: for (i = firstSelected(); i >= 0; i =
// nextSelected(i)).
int32_t TRecoveryDrawGrid::firstSelected() const {
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (FSelection[static_cast<size_t>(i)]) return i;
  return -1;
}

int32_t TRecoveryDrawGrid::nextSelected(int32_t index) const {
  // An out-of-range start gives -1, which ends such a walk.
  if (index < 0 || index >= ItemCount()) return -1;
  for (int32_t i = index + 1; i < ItemCount(); ++i)
    if (FSelection[static_cast<size_t>(i)]) return i;
  return -1;
}

void TRecoveryDrawGrid::select(int32_t index, bool value) { selectEx(index, value, true); }

void TRecoveryDrawGrid::selectAll(bool value, bool repaint) { selectEx(-1, value, repaint); }

void TRecoveryDrawGrid::selectEx(int32_t index, bool value, bool repaint) {
  const uint8_t flag = value ? 1 : 0;
  bool changed = false;
  // Index -1 covers 0 to ItemCount() - 1. With no entries last is -1 and the loop does not run.
  const int32_t first = index == -1 ? 0 : index;
  const int32_t last = index == -1 ? ItemCount() - 1 : index;
  // Any other out-of-range index returns before a flag is touched.
  if (index != -1 && (index < 0 || index >= ItemCount())) return;
  for (int32_t i = first; i <= last; ++i) {
    uint8_t& f = FSelection[static_cast<size_t>(i)];
    // Flags that already match are skipped, so changed stays false and no repaint is forced.
    if (f == flag) continue;
    f = flag;
    changed = true;
    // Marked for repainting, not repainted yet.
    if (model() && i < model()->rowCount()) viewport()->update(visualRect(model()->index(i, 0)));
  }
  // update marks the viewport; repaint then paints it at once, without waiting for the event loop.
  if (changed && repaint) {
    viewport()->update();
    viewport()->repaint();
  }
}

Qt::CheckState TRecoveryDrawGrid::CheckStateOf(int32_t entry) const {
  // The owner's callback wins; the stored flag is read only when none is set.
  if (OnGetCheckState) return OnGetCheckState(entry);
  return isSelected(entry) ? Qt::Checked : Qt::Unchecked;
}

void TRecoveryDrawGrid::drawCheckBox(QPainter* painter, int, int, const QRect& rect, Qt::CheckState state) const {
  QStyleOptionButton option;
  option.initFrom(this);
  // The box side is the smallest of the cell's width and height and the style's indicator width,
  // centred in the cell. For a 60x19 cell and a 13-pixel indicator, side is 13, left offset
  // (60-13)/2 = 23 and top offset (19-13)/2 = 3.
  const int side = std::min({rect.width(), rect.height(),
                             style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this)});
  option.rect = QRect(rect.left() + (rect.width() - side) / 2, rect.top() + (rect.height() - side) / 2, side, side);
  option.state |= QStyle::State_Enabled;
  // PartiallyChecked maps to State_NoChange; any other state that is not Checked maps to
  // State_Off.
  option.state |= state == Qt::Checked            ? QStyle::State_On
                  : state == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                  : QStyle::State_Off;
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
}

void TRecoveryDrawGrid::ToggleCheckBox() {
  const QModelIndex current = currentIndex();
  if (!current.isValid()) return;
  const int32_t entry = current.row();
  if (entry < 0 || entry >= ItemCount()) return;
  // Unchecked and partially checked both become Checked.
  const Qt::CheckState state = CheckStateOf(entry) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
  // With OnSetCheckState set, the flag vector is left alone and the owner keeps the state.
  if (OnSetCheckState)
    OnSetCheckState(entry, state);
  else
    select(entry, state == Qt::Checked);
  emit CheckBoxToggled(entry);
  viewport()->repaint(visualRect(current));
  viewport()->update();
}

void TRecoveryDrawGrid::mousePressEvent(QMouseEvent* event) {
  // FPressedButton is set only while the base handler runs, so slots on pressed() can read
  // PressedButton(); it is cleared right after.
  FPressedButton = event->button();
  QTableView::mousePressEvent(event);
  FPressedButton = Qt::NoButton;
  const QModelIndex at = indexAt(event->position().toPoint());
  // Only a click in the check column does something of its own.
  if (ShowCheckBoxes && at.isValid() && at.column() == 0 && event->button() == Qt::LeftButton) {
    // The clicked cell becomes current first, because ToggleCheckBox acts on currentIndex().
    setCurrentIndex(at);
    ToggleCheckBox();
  }
}

TCheckColumnDelegate::TCheckColumnDelegate(TRecoveryDrawGrid* grid) : QStyledItemDelegate(grid), FGrid(grid) {}

void TCheckColumnDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Other columns, and every column while check boxes are hidden, paint the default way.
  if (index.column() != 0 || !FGrid->ShowCheckBoxes) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // Selection background first, then the box.
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // With text and icon cleared, CE_ItemViewItem draws only the background and selection, and the
  // box goes on top.
  opt.text.clear();
  opt.icon = QIcon();
  QStyle* style = FGrid->style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, FGrid);
  // The row is passed as a grid row, entry + 1, because the header is grid row 0.
  FGrid->drawCheckBox(painter, index.column(), index.row() + 1, option.rect, FGrid->CheckStateOf(index.row()));
}

QModelIndex TRecoveryDrawGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  if ((action == MoveHome || action == MoveEnd) && model() && model()->rowCount(rootIndex()) > 0) {
    // Home and End keep the current column. With no current cell they take the column at x = 0;
    // std::max turns a -1 from logicalIndexAt into 0.
    const int column = currentIndex().isValid() ? currentIndex().column() : horizontalHeader()->logicalIndexAt(0);
    const int row = action == MoveHome ? 0 : model()->rowCount(rootIndex()) - 1;
    return model()->index(row, std::max(column, 0), rootIndex());
  }
  return QTableView::moveCursor(action, modifiers);
}

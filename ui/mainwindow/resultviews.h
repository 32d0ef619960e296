#pragma once
// Pieces of the Recover page that the main window puts together: the picture numbers of the models'
// icon codes, the grid's column widths and sort keys, the first-letter jump, and the grid's header,
// cell painter and the folder tree that reports the end of each paint.

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TForm1;

// Picture number in ImageListRecoveryItem of an icon code of the tree and table models.
int32_t RecoveryItemPicture(int32_t iconCode);

// Widths of the grid's seven columns for a grid of width w: each column after the name as wide as it needs
// (needs[c], for its title and its widest text), and the name column the room that is left, at least
// needs[1]; where the grid is narrower than that, the table scrolls.
std::array<int32_t, 7> FileListColumnWidths(int32_t w, bool checkBoxes, const std::array<int32_t, 7>& needs);

// What each column needs for its title (in the header's font) and its widest text (in the cells' font):
// a type with the longest word that tells a file's doubt, a size of four digits and two decimals, a date,
// a ten-digit ID, the longest name of a file system; the name column a minimum of its own.
std::array<int32_t, 7> FileListColumnNeeds(const QFontMetrics& cells, const QFontMetrics& header,
                                           const std::vector<QString>& titles);

// What the type column needs for a common type followed by the longest word that tells a file's doubt,
// in the grid's font.
int32_t TypeColumnMinimum(const QFontMetrics& metrics);

// The volume's sort key of a grid column (1 name, 2 size, 3 date modified, 4 ID), 0 for none.
int32_t SortKeyOfColumn(int32_t column);

// The entry a typed character jumps to among n entries: the first after pos whose name begins with the
// character (compared in upper case), else the first one; -1 when none matches or pos is not below n.
int32_t NextEntryBeginningWith(int32_t n, int32_t pos, char32_t c, const std::function<std::string(int32_t)>& nameOf);

// The grid's column titles over the header gradient, shortened with an ellipsis.
class TResultGridHeader : public QHeaderView {
  Q_OBJECT
public:
  explicit TResultGridHeader(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The column titles; the model's own titles where none is given.
  std::vector<QString> Titles;

protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// Paints every data cell through the window (NewfileListGridDrawCell).
class TResultGridDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  explicit TResultGridDelegate(TForm1* form, QObject* parent = nullptr);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
  TForm1* FForm;
};

// Hands the key presses, mouse presses, resizes and focus entries of a widget to the window before the widget sees them.
class TViewEventFilter : public QObject {
  Q_OBJECT
public:
  explicit TViewEventFilter(QObject* parent) : QObject(parent) {}
  // Answers true when the key was used up.
  std::function<bool(QKeyEvent* event)> OnKey;
  std::function<void()> OnFocusIn;
  std::function<void()> OnResize;
  std::function<void()> OnMousePress;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// The folder tree: tells the window when a paint has ended.
class TFolderTreeView : public QTreeView {
  Q_OBJECT
public:
  using QTreeView::QTreeView;
  std::function<void()> OnAfterPaint;
  std::function<void(bool focused)> OnFocusChanged;
  // True while the view handles its focus entry, in which it makes a first node current on its own.
  bool InFocusIn() const { return FInFocusIn; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  bool FInFocusIn = false;
};

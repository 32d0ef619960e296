/*
 * Implements the Recover page's helpers and widgets. Free functions map icon codes to pictures,
 * measure the grid's seven columns and share its width among them, map columns to sort keys and
 * find the entry a typed letter jumps to. FileListColumnNeeds produces the array that
 * FileListColumnWidths takes. The header paints its own gradient and titles. The delegate, the
 * event filter and the folder tree pass cell paints, keys, focus, clicks, resizes and paint ends
 * on to the window, each call wrapped in RunGuarded under a name of its own.
 */
#include "ui/mainwindow/resultviews.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/gui/pictures.h"
#include "core/lang.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "core/gui/windowhelpers.h"
#include "engine/volumes.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/platformservice.h"

namespace {
// Red 0xC9, green 0xC9, blue 0xC0.
constexpr TColor kHeaderBase = 0xC0C9C9;

int32_t Round(double v) { return static_cast<int32_t>(std::lround(v)); }

// Takes at most two UTF-16 units, so a surrogate pair becomes one code point before it is
// upper-cased; an empty string gives 0.
char32_t UpperFirst(const QString& s) {
  if (s.isEmpty()) return 0;
  const QList<uint> codes = s.left(2).toUcs4();
  return codes.isEmpty() ? 0 : QChar::toUpper(static_cast<char32_t>(codes.front()));
}
}  // namespace

int32_t RecoveryItemPicture(int32_t iconCode) {
  // Codes from 50 up are shifted down, so 53 gives picture 3; the listed codes share pictures, and
  // any other code is its own picture.
  if (iconCode >= 50) return iconCode - 50;
  switch (iconCode) {
    case 1:
    case 2: return 2;
    case 3: return 6;
    case 5:
    case 16: return 7;
    case 7:
    case 8:
    case 17:
    case 18: return 5;
    case 15: return 8;
    default: return iconCode;
  }
}

std::array<int32_t, 7> FileListColumnWidths(int32_t w, bool checkBoxes, const std::array<int32_t, 7>& needs) {
  // Example: check boxes on and needs[2..6] summing to 376 give others = 400, so a 600-pixel grid
  // leaves the name max(needs[1], 200).
  std::array<int32_t, 7> widths = {checkBoxes ? 24 : 0, 0, needs[2], needs[3], needs[4], needs[5], needs[6]};
  int32_t others = 0;
  for (size_t c = 0; c < widths.size(); ++c)
    if (c != 1) others += widths[c];
  // The name takes the room the window has; the other columns keep what their texts need.
  widths[1] = std::max(needs[1], w - others);
  return widths;
}

std::array<int32_t, 7> FileListColumnNeeds(const QFontMetrics& cells, const QFontMetrics& header,
                                           const std::vector<QString>& titles) {
  // A cell's text starts 5 pixels in, and a title too; as much again after each.
  auto text = [&cells](const std::string& s) { return cells.horizontalAdvance(QString::fromStdString(s)) + 10; };
  std::array<int32_t, 7> needs{};
  // Sixteen 'x' stand for a short name; the extra 20 is room for the icon.
  needs[1] = text(std::string(16, 'x')) + 20;  // a short name beside its icon
  needs[2] = TypeColumnMinimum(cells);
  // 1023 << 30 bytes is 1023 GiB, the largest count of that unit.
  needs[3] = text(FormatSizeShown(1023ull << 30));
  // Whichever is wider, a fixed date or the text shown when no date is known.
  needs[4] = std::max(text(DateTimeToDisplayStr(4102358399u)), text(Tr("core_NotAvailable")));
  // The largest 32-bit unsigned value, ten digits.
  needs[5] = text("4294967295");
  for (const char* kind : {"class_TFATVolumeItem", "class_TExFATVolumeItem", "class_TNTFSVolumeItem", "class_THFSVolumeItem",
                           "class_TISOVolumeItem", "class_TEXT2VolumeItem", "class_TOSVolumeItem", "class_TRawVolumeItem",
                           "class_TDummyVolumeItem"})
    needs[6] = std::max(needs[6], text(Tr(kind)));
  // Column 0 (the check box) takes no title; a title needs its header-font width plus 12.
  for (size_t c = 1; c < needs.size() && c < titles.size(); ++c)
    needs[c] = std::max(needs[c], header.horizontalAdvance(titles[c]) + 12);
  return needs;
}

int32_t TypeColumnMinimum(const QFontMetrics& metrics) {
  int32_t widest = 0;
  for (const char* key : {"core_PossiblyDamaged", "core_Incomplete", "core_SizeNotKnown"})
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString("video/quicktime, " + Tr(key))));
  // The cell's text starts 5 pixels in; as much again after it.
  return widest + 10;
}

// The type (2) and file system (6) columns, like the check box (0), do not sort.
int32_t SortKeyOfColumn(int32_t column) {
  switch (column) {
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    default: return 0;
  }
}

int32_t NextEntryBeginningWith(int32_t n, int32_t pos, char32_t c, const std::function<std::string(int32_t)>& nameOf) {
  // A negative pos searches from the start, since every i is above it.
  if (pos >= n || n <= 0) return -1;
  const char32_t wanted = QChar::toUpper(c);
  int32_t first = -1;
  // Example: names "apple", "Bob", "avocado" and c = 'a': pos 0 gives 2; pos 2 finds nothing later
  // and wraps to 0. Empty names never match.
  for (int32_t i = 0; i < n; ++i) {
    const std::string name = nameOf(i);
    if (name.empty() || UpperFirst(QString::fromStdString(name)) != wanted) continue;
    if (i > pos) return i;
    if (first < 0) first = i;
  }
  return first;
}

// ---- header ----

TResultGridHeader::TResultGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(true);
  setHighlightSections(false);
  setSortIndicatorShown(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSize TResultGridHeader::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  // The title stands 20 pixels above the bottom edge: room for it and a margin above.
  s.setHeight(std::max(s.height(), fontMetrics().height() + 12));
  return s;
}

void TResultGridHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!rect.isValid()) return;
  painter->save();
  const int half = rect.height() / 2;
  QLinearGradient upper(0, rect.top(), 0, rect.top() + half);
  upper.setColorAt(0, ToQColor(ScaleColor(kHeaderBase, 1.25)));
  upper.setColorAt(1, ToQColor(ScaleColor(kHeaderBase, 1.2)));
  painter->fillRect(QRect(rect.left(), rect.top(), rect.width(), half), upper);
  QLinearGradient lower(0, rect.top() + half, 0, rect.bottom() + 1);
  lower.setColorAt(0, ToQColor(ScaleColor(kHeaderBase, 1.15)));
  lower.setColorAt(1, ToQColor(ScaleColor(kHeaderBase, 1.1)));
  painter->fillRect(QRect(rect.left(), rect.top() + half, rect.width(), rect.height() - half), lower);
  painter->setPen(ToQColor(ScaleColor(kHeaderBase, 0.9)));
  painter->drawLine(rect.topRight(), rect.bottomRight());
  QString title;
  if (logicalIndex >= 0 && logicalIndex < static_cast<int>(Titles.size()))
    title = Titles[static_cast<size_t>(logicalIndex)];
  else if (model())
    title = model()->headerData(logicalIndex, Qt::Horizontal).toString();
  painter->setPen(palette().color(QPalette::WindowText));
  // Centres the title in the bottom 20 pixels, never above the top: with top 0, height 30 and a
  // 14-pixel font, y = 30 - 20 + 3 = 13.
  const int y = std::max(rect.top(), rect.bottom() + 1 - 20 + (20 - painter->fontMetrics().height()) / 2);
  DrawTextEllipsis(*painter, rect.adjusted(0, 0, -2, 0), rect.left() + 5, y, title, 0);
  painter->restore();
}

// ---- grid cells ----

TResultGridDelegate::TResultGridDelegate(TForm1* form, QObject* parent) : QStyledItemDelegate(parent), FForm(form) {}

void TResultGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  RunGuarded("TForm1.NewfileListGridDrawCell", [&] {
    // The window is handed the model row plus one, so row 0 goes out as 1.
    FForm->NewfileListGridDrawCell(painter, index.column(), index.row() + 1, option.rect);
  });
}

bool TViewEventFilter::eventFilter(QObject* watched, QEvent* event) {
  bool used = false;
  // Only the key handler can swallow an event; focus, clicks and resizes still reach the widget.
  if (event->type() == QEvent::KeyPress && OnKey)
    RunGuarded("TForm1.KeyPress", [&] { used = OnKey(static_cast<QKeyEvent*>(event)); });
  else if (event->type() == QEvent::FocusIn && OnFocusIn)
    RunGuarded("TForm1.Enter", [&] { OnFocusIn(); });
  else if (event->type() == QEvent::MouseButtonPress && OnMousePress)
    RunGuarded("TForm1.Click", [&] { OnMousePress(); });
  else if (event->type() == QEvent::Resize && OnResize)
    RunGuarded("TForm1.Resize", [&] { OnResize(); });
  return used || QObject::eventFilter(watched, event);
}

// ---- folder tree ----

void TFolderTreeView::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (OnAfterPaint) RunGuarded("TForm1.FolderTreeAfterPaint", [this] { OnAfterPaint(); });
}

void TFolderTreeView::focusInEvent(QFocusEvent* event) {
  // The flag is raised only while the base handler runs, so code it triggers can ask InFocusIn();
  // OnFocusChanged comes after the flag is lowered.
  FInFocusIn = true;
  QTreeView::focusInEvent(event);
  FInFocusIn = false;
  if (OnFocusChanged) RunGuarded("TForm1.FolderTreeFocusChanged", [this] { OnFocusChanged(true); });
}

void TFolderTreeView::focusOutEvent(QFocusEvent* event) {
  QTreeView::focusOutEvent(event);
  if (OnFocusChanged) RunGuarded("TForm1.FolderTreeFocusChanged", [this] { OnFocusChanged(false); });
}

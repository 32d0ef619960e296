/*
 * TTextLines keeps every line in one string, with a vector of end offsets, and TTextLinesView is a
 * scroll area that turns into QString, through ShownLine, only the lines it paints or copies. The
 * vertical bar counts whole lines. The horizontal bar counts pixels, estimated from the longest
 * line. The selection is an anchor and a cursor TPlace, set by the mouse or by Select, in columns
 * of the shown text. Painting, hit testing and copying all read lines through Shown or Painted.
 * SetLines resets the selection and the scroll position and then recomputes the bars, as resize
 * and font changes also do.
 */
#include "ui/views/textlinesview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

// No separator is stored: each line's end is the block's size after appending it, and line i runs
// from the previous end to its own. Example: appending "ab" and then "c" gives FText "abc" and
// FEnds {2, 3}.
void TTextLines::Append(std::string_view line) {
  FText.append(line);
  FEnds.push_back(FText.size());
  FLongest = std::max(FLongest, line.size());
}

std::string_view TTextLines::Line(size_t i) const {
  // An index past the last line yields an empty view rather than throwing.
  if (i >= FEnds.size()) return {};
  const size_t start = i == 0 ? 0 : FEnds[i - 1];
  // The view points into FText, so it stays valid only until the next Append, Clear or SetLines.
  return std::string_view(FText).substr(start, FEnds[i] - start);
}

void TTextLines::Clear() {
  // Swapping with empty temporaries gives the memory back, which clear() alone would keep, so
  // MemoryBytes then reports only what empty containers hold.
  std::string().swap(FText);
  std::vector<size_t>().swap(FEnds);
  FLongest = 0;
}

TTextLinesView::TTextLinesView(QWidget* parent) : QAbstractScrollArea(parent) {
  // This is only the default and callers may replace it. Every column the view uses counts
  // characters of the QString it returns, not bytes.
  ShownLine = [](std::string_view line) { return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())); };
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Scrolling only repaints, because paintEvent reads both bar values directly.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
}

void TTextLinesView::SetLines(TTextLines lines) {
  // Freed first: a string moved from a short one keeps the room it had.
  FLines.Clear();
  FLines = std::move(lines);
  // The old places may not exist in the new lines, so the caret and any drag in progress are
  // reset.
  FAnchor = FCursor = {};
  FSelecting = false;
  verticalScrollBar()->setValue(0);
  horizontalScrollBar()->setValue(0);
  // The ranges depend on the new line count and the new longest line, so they are recomputed
  // before the repaint.
  UpdateScrollBars();
  viewport()->update();
}

void TTextLinesView::Clear() { SetLines(TTextLines()); }

QString TTextLinesView::Shown(int line) const {
  if (line < 0 || line >= LineCount()) return {};
  return ShownLine(FLines.Line(static_cast<size_t>(line)));
}

QString TTextLinesView::Painted(int line) const {
  if (line < 0 || line >= LineCount()) return {};
  // Only the first kLongestPainted bytes are converted, which bounds the cost of painting and hit
  // testing on a very long line. Shown still converts the line whole.
  return ShownLine(FLines.Line(static_cast<size_t>(line)).substr(0, kLongestPainted));
}

QString TTextLinesView::toPlainText() const {
  QString text;
  for (int i = 0; i < LineCount(); ++i) {
    if (i > 0) text += '\n';
    text += Shown(i);
  }
  return text;
}

void TTextLinesView::setPlainText(const QString& text) {
  TTextLines lines;
  if (!text.isEmpty())
    for (const QString& line : text.split('\n')) lines.Append(line.toStdString());
  SetLines(std::move(lines));
}

void TTextLinesView::Select(int anchorLine, int anchorColumn, int cursorLine, int cursorColumn) {
  auto clamp = [this](int line, int column) {
    TPlace p;
    // With no lines, both bounds are 0. The max keeps the upper bound from falling below the lower
    // one, which std::clamp requires.
    p.Line = std::clamp(line, 0, std::max(LineCount() - 1, 0));
    // The column may equal the line's length, which is the place after its last character.
    p.Column = std::clamp(column, 0, static_cast<int>(Shown(p.Line).size()));
    return p;
  };
  FAnchor = clamp(anchorLine, anchorColumn);
  FCursor = clamp(cursorLine, cursorColumn);
  viewport()->update();
}

void TTextLinesView::SelectAll() {
  if (LineCount() == 0) return;
  Select(0, 0, LineCount() - 1, static_cast<int>(Shown(LineCount() - 1).size()));
}

// An equal anchor and cursor are a caret with nothing selected.
bool TTextLinesView::HasSelection() const { return LineCount() > 0 && !(FAnchor == FCursor); }

QString TTextLinesView::SelectedText() const {
  if (!HasSelection()) return {};
  // TPlace orders by line and then by column, so from and to are the start and end whichever way
  // the selection was made.
  const TPlace from = std::min(FAnchor, FCursor), to = std::max(FAnchor, FCursor);
  QString text;
  for (int line = from.Line; line <= to.Line; ++line) {
    const QString shown = Shown(line);
    const int start = line == from.Line ? from.Column : 0;
    // Lines in the middle are taken whole, and the last line stops at the end column. Example:
    // from (0,2) to (1,1) over "abcd" and "xyz" gives "cd\nx".
    const int end = line == to.Line ? to.Column : static_cast<int>(shown.size());
    if (line > from.Line) text += '\n';
    text += shown.mid(start, end - start);
  }
  return text;
}

int TTextLinesView::LineHeight() const { return std::max(1, fontMetrics().lineSpacing()); }

// At least 1, so the page step and the range stay sensible on a tiny viewport.
int TTextLinesView::VisibleLines() const { return std::max(1, (viewport()->height() - kMargin) / LineHeight()); }

int TTextLinesView::FirstVisibleLine() const { return verticalScrollBar()->value(); }

void TTextLinesView::UpdateScrollBars() {
  const int visible = VisibleLines();
  // Bar values are first-line indices. The maximum is the count less a page, so the last page is
  // full. Example: 100 lines with 20 visible gives 0..80.
  verticalScrollBar()->setRange(0, std::max(0, LineCount() - visible));
  verticalScrollBar()->setPageStep(visible);
  verticalScrollBar()->setSingleStep(1);
  // The widest line is not measured: the longest one in characters, at the font's widest character.
  const QFontMetrics metrics = fontMetrics();
  // Example: a longest line of 80 bytes, a 'W' of 10 px and the margin 4 give 808 px. The product
  // is 64-bit and capped at 2^24 so that the int conversion cannot overflow on huge lines.
  const int64_t wide = static_cast<int64_t>(FLines.Longest()) * metrics.horizontalAdvance(QLatin1Char('W')) + 2 * kMargin;
  const int width = static_cast<int>(std::min<int64_t>(wide, 1 << 24));
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(std::max(1, metrics.averageCharWidth()));
}

void TTextLinesView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateScrollBars();
}

void TTextLinesView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The viewport is given the widget's font, whose metrics also set the line height and the bar
    // ranges.
    viewport()->setFont(font());
    UpdateScrollBars();
    viewport()->update();
  }
}

void TTextLinesView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QFontMetrics metrics(font());
  const int height = LineHeight();
  const int first = FirstVisibleLine();
  // One extra line covers a row that is partly visible at the bottom. With no lines, last is -1
  // and nothing is drawn.
  const int last = std::min(LineCount() - 1, first + viewport()->height() / height + 1);
  // The horizontal bar's value in pixels shifts every line left.
  const int x0 = kMargin - horizontalScrollBar()->value();
  const TPlace from = std::min(FAnchor, FCursor), to = std::max(FAnchor, FCursor);
  const bool selection = HasSelection();
  const QPalette& colours = palette();
  for (int line = first; line <= last; ++line) {
    const int y = kMargin + (line - first) * height;
    const QString text = Painted(line);
    // A selected line is drawn in three runs so that only its middle part gets the highlight
    // colours: before start, start to end, and after end.
    if (selection && line >= from.Line && line <= to.Line) {
      const int start = line == from.Line ? from.Column : 0;
      const int end = line == to.Line ? to.Column : static_cast<int>(text.size());
      const int left = x0 + metrics.horizontalAdvance(text.left(start));
      // A selected line end shows as a space's width.
      const int right = x0 + metrics.horizontalAdvance(text.left(end)) +
                        (line < to.Line ? metrics.horizontalAdvance(QLatin1Char(' ')) : 0);
      painter.fillRect(QRect(left, y, right - left, height), colours.color(QPalette::Active, QPalette::Highlight));
      painter.setPen(colours.color(QPalette::Text));
      painter.drawText(x0, y + metrics.ascent(), text.left(start));
      painter.setPen(colours.color(QPalette::Active, QPalette::HighlightedText));
      painter.drawText(left, y + metrics.ascent(), text.mid(start, end - start));
      painter.setPen(colours.color(QPalette::Text));
      painter.drawText(x0 + metrics.horizontalAdvance(text.left(end)), y + metrics.ascent(), text.mid(end));
    } else {
      painter.setPen(colours.color(QPalette::Text));
      painter.drawText(x0, y + metrics.ascent(), text);
    }
  }
}

TTextLinesView::TPlace TTextLinesView::PlaceAt(const QPoint& at) const {
  TPlace p;
  if (LineCount() == 0) return p;
  // The row is the first visible line plus the whole line heights below the top margin, and a
  // point above the margin counts as the first visible line. The result is clamped to existing
  // lines.
  p.Line = std::clamp(FirstVisibleLine() + std::max(at.y() - kMargin, 0) / LineHeight(), 0, LineCount() - 1);
  const QString text = Painted(p.Line);
  const QFontMetrics metrics(font());
  const int x = at.x() - kMargin + horizontalScrollBar()->value();
  // The column whose left edge is nearest the point.
  int column = 0, left = 0;
  while (column < text.size()) {
    const int right = metrics.horizontalAdvance(text.left(column + 1));
    // A point left of a character's midpoint falls before it. Example: with a first character 10
    // px wide, x = 4 gives column 0 and x = 6 gives column 1.
    if (x < (left + right) / 2) break;
    left = right;
    ++column;
  }
  p.Column = column;
  return p;
}

void TTextLinesView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  const TPlace at = PlaceAt(event->position().toPoint());
  // Shift keeps the old anchor, so the press extends the selection to the new place.
  if (!(event->modifiers() & Qt::ShiftModifier)) FAnchor = at;
  FCursor = at;
  FSelecting = true;
  viewport()->update();
}

void TTextLinesView::mouseMoveEvent(QMouseEvent* event) {
  // Moves count only while a press started here and the left button is still held.
  if (!FSelecting || !(event->buttons() & Qt::LeftButton)) return;
  const QPoint at = event->position().toPoint();
  FCursor = PlaceAt(at);
  // Dragged past the top or the bottom, the view follows.
  if (at.y() < 0) verticalScrollBar()->setValue(FirstVisibleLine() - 1);
  // The view moves one line per move event outside the viewport, and QScrollBar clamps the value
  // at both ends.
  if (at.y() > viewport()->height()) verticalScrollBar()->setValue(FirstVisibleLine() + 1);
  viewport()->update();
}

void TTextLinesView::mouseReleaseEvent(QMouseEvent* event) {
  // Only ends the drag. The selection stays as the last move left it.
  FSelecting = false;
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void TTextLinesView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::SelectAll)) {
    SelectAll();
    return;
  }
  // These keys only scroll: they move neither the cursor nor the selection.
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  QScrollBar* v = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up: v->setValue(v->value() - 1); break;
    case Qt::Key_Down: v->setValue(v->value() + 1); break;
    case Qt::Key_PageUp: v->setValue(v->value() - v->pageStep()); break;
    case Qt::Key_PageDown: v->setValue(v->value() + v->pageStep()); break;
    case Qt::Key_Home:
      if (ctrl) v->setValue(0);
      // Home always returns to the left edge, and with Ctrl it also goes to the first line.
      // Ctrl+End goes to the last page and leaves the horizontal position as it is.
      horizontalScrollBar()->setValue(0);
      break;
    case Qt::Key_End:
      if (ctrl) v->setValue(v->maximum());
      break;
    case Qt::Key_Left: horizontalScrollBar()->setValue(horizontalScrollBar()->value() - horizontalScrollBar()->singleStep()); break;
    case Qt::Key_Right: horizontalScrollBar()->setValue(horizontalScrollBar()->value() + horizontalScrollBar()->singleStep()); break;
    // Any other key goes to the scroll area, and the return skips nothing, since no code follows
    // the switch.
    default: QAbstractScrollArea::keyPressEvent(event); return;
  }
}

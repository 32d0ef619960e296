/*
 * Shows a stream as a grid of cells while holding only one window of it in memory. RecalcLayout
 * derives the column widths, row height, row count and window size from the fonts and the
 * viewport. LoadWindow fills FWindow and FReadable through ReadShown, and paintEvent draws the
 * title row and the data rows from them. Scrolling never moves pixels: keys, wheel, drags and
 * scroll-bar actions all end in SetWindowStart or LoadWindow, and outside a thumb drag the bar is
 * then set back to the thumb for the new start. The cursor cell and the selection are stream
 * positions, changed through SelectCell, which raises OnCursorMove or OnSelectionChange.
 */
#include "ui/views/hexeditor.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <exception>

#include "core/streams.h"
#include "storage/disks.h"

using namespace hexgrid;

THexEditor::THexEditor(QWidget* parent) : QAbstractScrollArea(parent) {
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  FFontOffset = FFontHex = FFontData = fixed;
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The vertical bar is a fixed scale with steps of 1, not a row count. OnScrollAction turns each
  // action into a window move, so the bar's own steps never decide how far the view scrolls.
  verticalScrollBar()->setRange(0, kScrollMax);
  verticalScrollBar()->setSingleStep(1);
  verticalScrollBar()->setPageStep(1);
  // actionTriggered is followed so that an action can be read as a row or a page and the thumb
  // corrected before the slider keeps it.
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) { OnScrollAction(action); });
  // CellRect and CellAt read the horizontal bar's value directly, so a change needs only a
  // repaint.
  connect(horizontalScrollBar(), &QAbstractSlider::valueChanged, viewport(), [this] { viewport()->update(); });
  // This fills FWidths, which starts zeroed.
  RecalcLayout();
}

THexEditor::~THexEditor() = default;

void THexEditor::SetStream(TStream* stream) {
  FStream = stream;
  // Detaching drops the loaded bytes, and RecalcLayout then shrinks the grid to the title row and
  // a window of 0.
  if (!stream) {
    FSize = 0;
    FWindow.clear();
    FReadable.clear();
    RecalcLayout();
    viewport()->update();
    return;
  }
  try {
    // A negative size reads as 0, and a stream that throws on Size or Seek is shown as empty.
    FSize = std::max<int64_t>(0, stream->Size());
    stream->Seek(0, TSeekOrigin::soBeginning);
  } catch (const std::exception&) {
    FSize = 0;
  }
  FWindowStart = 0;
  FCurRow = 1;
  FCursorPos = 0;
  // RecalcLayout reloads only when the window size changes, so LoadWindow(0) follows to read the
  // new stream even when the size stays the same.
  RecalcLayout();
  LoadWindow(0);
  UpdateScrollBars();
  viewport()->update();
}

void THexEditor::SetBlockSize(int32_t size) {
  FBlockSize = size;
  // The finder keeps its own copy of the block size, and Find copies it again before each search.
  FSearch.BlockSize = size;
  viewport()->update();
}

void THexEditor::SetFontOffset(const QFont& font) {
  FFontOffset = font;
  RecalcLayout();
}
void THexEditor::SetFontHex(const QFont& font) {
  FFontHex = font;
  RecalcLayout();
}
void THexEditor::SetFontData(const QFont& font) {
  FFontData = font;
  RecalcLayout();
}
void THexEditor::SetFonts(const QFont& font) {
  FFontOffset = FFontHex = FFontData = font;
  RecalcLayout();
}

const QFont& THexEditor::FontOfColumn(int32_t col) const {
  // Columns 0 and 1 take the offset font, columns up to kSeparatorCol the hex font, and the
  // separator column and those after it the data font.
  if (col <= 1) return FFontOffset;
  return col < kSeparatorCol ? FFontHex : FFontData;
}

void THexEditor::RecalcLayout() {
  const QFontMetrics mo(FFontOffset), mh(FFontHex), md(FFontData);
  FWidths[0] = mo.horizontalAdvance(QStringLiteral("640000000000")) + 2;
  FWidths[1] = mo.horizontalAdvance(QStringLiteral("109951162777600")) + 2;
  for (int32_t c = kFirstHexCol; c < kSeparatorCol; ++c) FWidths[c] = mh.horizontalAdvance(QStringLiteral("AA")) + 4;
  for (int32_t c = kSeparatorCol; c < kColumns; ++c) FWidths[c] = md.horizontalAdvance(QStringLiteral("W")) + 4;
  // The row height is at least 1, so the divisions by FRowHeight here and in CellAt never divide
  // by zero.
  FRowHeight = std::max({mo.height() + 2, mh.height() + 4, md.height() + 4, 1});

  const int32_t oldWindow = FWindowSize;
  if (FStream && FSize > 0) {
    // A 404-pixel viewport with 20-pixel rows gives 20 rows: the title row plus 19 data rows.
    FRowCount = std::max(1, (viewport()->height() - 4) / FRowHeight);
    FWindowSize = WindowSizeForRows(FRowCount);
  } else {
    // Without data only the title row is shown.
    FRowCount = 1;
    FWindowSize = 0;
  }
  FBigJump = BigJump(FSize, FWindowSize);
  // With only the title row, LastDataRow is 0 and the cursor is held at row 1.
  FCurRow = std::clamp(FCurRow, 1, std::max(1, LastDataRow()));
  // Reallocating discards the loaded bytes. So it is done, and the window re-read at its old
  // start, only when the window size changed or the buffers are out of step with it.
  if (FWindowSize != oldWindow || FWindow.size() != static_cast<size_t>(FWindowSize)) {
    FWindow.assign(static_cast<size_t>(FWindowSize), 0);
    FReadable.assign(static_cast<size_t>(FWindowSize), 0);
    LoadWindow(FWindowStart);
  }
  UpdateScrollBars();
  viewport()->update();
}

void THexEditor::LoadWindow(int64_t position) {
  if (!FStream || FWindowSize < kBytesPerRow || FSize <= 0) return;
  const int64_t p = LoadPosition(position, FSize);
  FWindowStart = p;
  // Zeroing first leaves the bytes past the stream's end at 0, and ByteOfWindowIndex never shows
  // those bytes anyway.
  std::fill(FWindow.begin(), FWindow.end(), uint8_t{0});
  // A 1000-byte stream with a 320-byte window at p 960 asks for only 40 bytes.
  const auto want = static_cast<int32_t>(std::min<int64_t>(FWindowSize, FSize - p));
  ReadShownBytes([this](int64_t at, uint8_t* b, int32_t n) { return ReadShown(at, b, n); }, p, want, PieceSize(),
                 FWindow.data(), FReadable.data());
}

int32_t THexEditor::ReadShown(int64_t position, uint8_t* buffer, int32_t count) const {
  // A disk hands out zeros for the blocks it could not read and counts them: those are no bytes to show.
  const uint64_t filledBefore = ReadBlocksFilled;
  // Only a change of the counter during this read counts, so its earlier value does not matter.
  const int32_t n = ReadAt(position, buffer, count);
  return ReadBlocksFilled == filledBefore ? n : 0;
}

int32_t THexEditor::ReadAt(int64_t position, uint8_t* buffer, int32_t count) const {
  if (!FStream || position < 0 || count <= 0) return 0;
  try {
    // A seek that lands elsewhere counts as nothing read, so no bytes are taken from another
    // offset.
    if (FStream->Seek(position, TSeekOrigin::soBeginning) != position) return 0;
    // Clamping keeps the count within the buffer asked for, whatever Read returns.
    return std::clamp(FStream->Read(buffer, count), 0, count);
  } catch (const std::exception&) {
    // The unread part keeps its '#'.
    return 0;
  }
}

void THexEditor::UpdateScrollBars() {
  const bool scrollable = FStream && FSize > 0 && FWindowSize >= kBytesPerRow;
  verticalScrollBar()->setEnabled(scrollable);
  // OnScrollAction returns at once while this flag is set, so placing the thumb here is not taken
  // as a user action.
  FAdjustingBar = true;
  verticalScrollBar()->setValue(scrollable ? ThumbForWindowStart(FWindowStart, FSize) : 0);
  FAdjustingBar = false;
  int32_t total = 0;
  for (int32_t w : FWidths) total += w;
  // With 900 pixels of columns in a 700-pixel viewport, the range is 0..200; when all columns fit,
  // it is 0..0.
  horizontalScrollBar()->setRange(0, std::max(0, total - viewport()->width()));
  horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
}

void THexEditor::SetWindowStart(int64_t start) {
  if (!FStream || FSize <= 0 || FWindowSize < kBytesPerRow) return;
  // The window reloads only on a real change, but the bar is set either way, so a request clamped
  // at either end still leaves the thumb on the window.
  start = ClampWindowStart(start, FSize, FWindowSize);
  if (start != FWindowStart) {
    LoadWindow(start);
    viewport()->update();
  }
  UpdateScrollBars();
}

void THexEditor::ScrollRows(int64_t rows) { SetWindowStart(FWindowStart + rows * kBytesPerRow); }

void THexEditor::ScrollPages(int64_t pages) {
  SetWindowStart(FWindowStart + static_cast<int64_t>(FWindowSize) * pages);
}

void THexEditor::ScrollToStart() { SetWindowStart(0); }

void THexEditor::ScrollToEnd() { SetWindowStart(FSize - FWindowSize); }

void THexEditor::OnScrollAction(int action) {
  if (FAdjustingBar) return;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      ScrollRows(1);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      ScrollRows(-1);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      ScrollPages(1);
      break;
    case QAbstractSlider::SliderPageStepSub:
      ScrollPages(-1);
      break;
    case QAbstractSlider::SliderToMinimum:
      ScrollToStart();
      break;
    case QAbstractSlider::SliderToMaximum:
      ScrollToEnd();
      break;
    // Dragging maps the thumb position straight to a window start and loads it there, skipping
    // SetWindowStart's bar update.
    case QAbstractSlider::SliderMove:
      if (FStream && FSize > 0 && FWindowSize >= kBytesPerRow) {
        const int64_t start = WindowStartForThumb(verticalScrollBar()->sliderPosition(), FSize, FWindowSize);
        if (start != FWindowStart) {
          LoadWindow(start);
          viewport()->update();
        }
      }
      return;  // the thumb stays where the user drags it
    default:
      return;
  }
  // The bar shows the window, not the step the action would have made.
  verticalScrollBar()->setSliderPosition(StreamSize() > 0 ? ThumbForWindowStart(FWindowStart, FSize) : 0);
}

// paintEvent places cells from the bars' state, so a repaint is all a scroll needs.
void THexEditor::scrollContentsBy(int, int) { viewport()->update(); }

int32_t THexEditor::ByteOfWindowIndex(int64_t index) const {
  // This returns -1 outside the window or past the stream's end, kUnreadableByte for a byte the
  // load could not read, and otherwise the byte.
  if (index < 0 || index >= FWindowSize || FWindowStart + index >= FSize) return -1;
  if (!FReadable[static_cast<size_t>(index)]) return kUnreadableByte;
  return FWindow[static_cast<size_t>(index)];
}

int64_t THexEditor::PositionOfCell(int32_t row, int32_t col) const {
  const int32_t b = ByteIndexOfColumn(col);
  if (row < 1 || row > LastDataRow() || b < 0 || FWindowSize < kBytesPerRow) return -1;
  // Row 1 is the window's first row. With a start of 4096 and 16 bytes a row, row 3, byte 5 is
  // 4096 + 32 + 5 = 4133. A cell past the stream's end gives -1.
  const int64_t p = FWindowStart + static_cast<int64_t>(row - 1) * kBytesPerRow + b;
  return p < FSize ? p : -1;
}

std::string THexEditor::CellText(int32_t row, int32_t col) const {
  if (col < 0 || col >= kColumns) return {};
  if (row == 0) return TitleCellText(col);
  const int64_t rowStart = FWindowStart + static_cast<int64_t>(row - 1) * kBytesPerRow;
  const int32_t b = ByteIndexOfColumn(col);
  // Columns without a byte pass -1, and their text rests on the row's start alone.
  const int32_t byte = b < 0 ? -1 : ByteOfWindowIndex(static_cast<int64_t>(row - 1) * kBytesPerRow + b);
  return DataCellText(col, rowStart, byte);
}

QRect THexEditor::CellRect(int32_t row, int32_t col) const {
  int32_t x = -horizontalScrollBar()->value();
  // The width of a column past the end is taken from the last column, because col is clamped for
  // the width lookup.
  for (int32_t c = 0; c < col && c < kColumns; ++c) x += FWidths[c];
  return {x, row * FRowHeight, FWidths[std::clamp(col, 0, kColumns - 1)], FRowHeight};
}

bool THexEditor::CellAt(const QPoint& p, int32_t& row, int32_t& col) const {
  // Division rounds toward zero, so a point just above the top would give row 0; the y check below
  // rejects it.
  row = p.y() / FRowHeight;
  int32_t x = p.x() + horizontalScrollBar()->value();
  col = -1;
  for (int32_t c = 0; c < kColumns; ++c) {
    if (x < FWidths[c]) {
      col = c;
      break;
    }
    x -= FWidths[c];
  }
  return col >= 0 && p.y() >= 0;
}

void THexEditor::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  const QPalette& pal = palette();
  painter.fillRect(viewport()->rect(), pal.base());
  const TSelection sel = TSelection::From(FSelStart, FSelEnd);
  // Highlighting needs both ends, so a start alone highlights nothing.
  const bool hasSel = FSelStart >= 0 && FSelEnd >= 0;
  for (int32_t row = 0; row < FRowCount; ++row) {
    // For row 0 this value lies one row before the window, but blockRow is false there.
    const int64_t rowStart = FWindowStart + static_cast<int64_t>(row - 1) * kBytesPerRow;
    const bool blockRow = row > 0 && FWindowSize >= kBytesPerRow && IsBlockRow(rowStart, FBlockSize);
    for (int32_t col = 0; col < kColumns; ++col) {
      const QRect r = CellRect(row, col);
      // Cells wholly outside the viewport's width are skipped.
      if (r.right() < 0 || r.left() > viewport()->width()) continue;
      const int64_t pos = PositionOfCell(row, col);
      const bool selected = hasSel && pos >= 0 && pos >= sel.Lo() && pos <= sel.Hi();
      QColor text = pal.color(QPalette::Text);
      if (row == 0) {
        painter.fillRect(r, pal.button());
        text = pal.color(QPalette::ButtonText);
      } else if (selected) {
        painter.fillRect(r, pal.highlight());
        text = pal.color(QPalette::HighlightedText);
      }
      painter.setPen(pal.color(QPalette::Midlight));
      painter.drawLine(r.topRight(), r.bottomRight());
      painter.drawLine(r.bottomLeft(), r.bottomRight());
      if (row > 0 && row == FCurRow && col == FCurCol) {
        painter.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
        painter.drawRect(r.adjusted(0, 0, -1, -1));
      }
      const std::string t = CellText(row, col);
      // A byte that could not be read is told apart from the data in colour too.
      if (row > 0 && !selected && pos >= 0 && IsByteColumn(col) &&
          ByteOfWindowIndex(pos - FWindowStart) == kUnreadableByte)
        text = pal.color(QPalette::Disabled, QPalette::Text);
      QString s;
      if (col >= kFirstCharCol && row > 0) {
        // One Latin-1 character per byte; bytes without a glyph show as a dot.
        const QChar ch(uchar(t.empty() ? ' ' : t[0]));
        s = ch.isPrint() ? QString(ch) : QStringLiteral(".");
      } else {
        s = QString::fromLatin1(t.data(), static_cast<int>(t.size()));
      }
      painter.setFont(FontOfColumn(col));
      painter.setPen(text);
      painter.drawText(r.adjusted(2, 0, -2, 0), Qt::AlignRight | Qt::AlignVCenter, s);
      // The block line is drawn after the text and grid lines, so it lies over them.
      if (blockRow) {
        painter.setPen(QColor(255, 0, 0));
        painter.drawLine(r.topLeft(), r.topRight());
      }
    }
  }
}

void THexEditor::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  RecalcLayout();
}

void THexEditor::SetSelStart(int64_t position) {
  if (position == FSelStart) return;
  FSelStart = position;
  MoveCursorTo(position);
  viewport()->update();
  if (OnSelectionChange) OnSelectionChange(this, FSelStart, FSelEnd);
}

void THexEditor::SetSelEnd(int64_t position) {
  if (position == FSelEnd) return;
  FSelEnd = position;
  viewport()->update();
  if (OnSelectionChange) OnSelectionChange(this, FSelStart, FSelEnd);
}

void THexEditor::MoveCursorTo(int64_t position) {
  // A position outside the loaded window or past the end leaves the cursor where it is.
  if (position < FWindowStart || position >= FWindowStart + FWindowSize || position >= FSize) return;
  const int64_t index = position - FWindowStart;
  const auto b = static_cast<int32_t>(index % kBytesPerRow);
  FSelecting = true;
  FCurRow = static_cast<int32_t>(index / kBytesPerRow) + 1;
  // The cursor stays in its half: from a character cell it moves to the byte's character cell,
  // otherwise to its hex cell.
  FCurCol = FCurCol >= kFirstCharCol ? kFirstCharCol + b : kFirstHexCol + b;
  FCursorPos = position;
  FSelecting = false;
  viewport()->update();
}

void THexEditor::GotoPos(int64_t position) {
  if (!FStream || FWindowSize < kBytesPerRow || FSize <= 0) return;
  // A position already in the window leaves both the window and the cursor as they are.
  if (position >= FWindowStart && position < FWindowStart + FWindowSize) return;
  // The load starts at the row holding the position: position 1000 with 16-byte rows loads from
  // 992.
  LoadWindow(std::max<int64_t>(0, position) / kBytesPerRow * kBytesPerRow);
  UpdateScrollBars();
  // The cursor is placed after the load, so it is measured against the new window.
  MoveCursorTo(position);
  viewport()->update();
}

void THexEditor::Reload() {
  LoadWindow(FWindowStart);
  viewport()->update();
}

void THexEditor::SelectCell(int32_t row, int32_t col) {
  if (row < 1 || row > LastDataRow() || !IsByteColumn(col)) return;
  FCurRow = row;
  FCurCol = col;
  const int64_t pos = PositionOfCell(row, col);
  FCursorPos = pos;
  viewport()->update();
  // A cell without a byte moves the cursor but leaves the selection alone.
  if (FSelecting || pos < 0) return;
  // In select mode, the first choice sets the start and later ones move the end.
  if (FSelectActive) {
    if (FSelStart < 0) {
      SetSelStart(pos);
    } else {
      SetSelEnd(pos);
    }
    return;
  }
  // Otherwise the selection collapses to this cell with no end, and only OnCursorMove is raised.
  FSelStart = pos;
  FSelEnd = -1;
  if (OnCursorMove) OnCursorMove(this, FSelStart);
}

// Tab and Backtab never move focus, so keyPressEvent receives them and jumps to TwinColumn of the
// current column.
bool THexEditor::focusNextPrevChild(bool) { return false; }

void THexEditor::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  int32_t row = FCurRow, col = FCurCol;
  // Left, Right, Home and End keep the cursor within its current half, hex or character.
  const bool hexHalf = col < kSeparatorCol;
  const int32_t firstCol = hexHalf ? kFirstHexCol : kFirstCharCol;
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      col = TwinColumn(col);
      break;
    case Qt::Key_Left:
      col = std::max(firstCol, col - 1);
      break;
    case Qt::Key_Right:
      col = std::min(firstCol + kBytesPerRow - 1, col + 1);
      break;
    case Qt::Key_Up:
      // At the first data row the window scrolls instead and the cursor keeps its row, and Down
      // does the same at the last data row.
      if (row <= 1) {
        ScrollRows(-1);
      } else {
        --row;
      }
      break;
    case Qt::Key_Down:
      if (row >= LastDataRow()) {
        ScrollRows(1);
      } else {
        ++row;
      }
      break;
    case Qt::Key_PageUp:
      // Ctrl turns one page into FBigJump pages.
      ScrollPages(-(ctrl ? FBigJump : 1));
      break;
    case Qt::Key_PageDown:
      ScrollPages(ctrl ? FBigJump : 1);
      break;
    case Qt::Key_Home:
      if (ctrl) {
        ScrollToStart();
        row = 1;
      }
      col = firstCol;
      break;
    case Qt::Key_End:
      if (ctrl) {
        ScrollToEnd();
        row = std::max(1, LastDataRow());
      }
      col = firstCol + kBytesPerRow - 1;
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  event->accept();
  // Keys go through SelectCell just as a click does, so select mode extends the selection from the
  // keyboard too.
  SelectCell(row, col);
}

void THexEditor::mousePressEvent(QMouseEvent* event) {
  setFocus();
  int32_t row, col;
  if (event->button() == Qt::LeftButton && CellAt(event->position().toPoint(), row, col)) SelectCell(row, col);
  event->accept();
}

void THexEditor::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || FWindowSize < kBytesPerRow) return;
  int32_t row, col;
  const QPoint p = event->position().toPoint();
  // Clamping to 0 makes a drag above or left of the grid land on the first row or column.
  CellAt(QPoint(std::max(0, p.x()), std::max(0, p.y())), row, col);
  row = std::clamp(row, 1, LastDataRow());
  // Dragging on the first or last data row scrolls one row per move.
  if (row == 1) ScrollRows(-1);
  if (row == LastDataRow()) ScrollRows(1);
  // Outside the byte columns, a drag keeps the current column.
  if (!IsByteColumn(col)) col = FCurCol;
  const int64_t pos = PositionOfCell(row, col);
  FCurRow = row;
  FCurCol = col;
  // Without a selection start nothing is selected, though the cursor cell still moves.
  if (pos >= 0 && FSelStart >= 0) {
    FCursorPos = pos;
    SetSelEnd(pos);
  }
  viewport()->update();
}

void THexEditor::wheelEvent(QWheelEvent* event) {
  const int dy = event->angleDelta().y();
  if (dy == 0 || FWindowSize < kBytesPerRow) {
    event->accept();
    return;
  }
  int32_t row = FCurRow;
  // Each event moves one row, whatever the size of the turn, and scrolls at the first and last
  // data rows as Up and Down do.
  if (dy > 0) {
    if (row <= 1) {
      ScrollRows(-1);
    } else {
      --row;
    }
  } else {
    if (row >= LastDataRow()) {
      ScrollRows(1);
    } else {
      ++row;
    }
  }
  event->accept();
  SelectCell(row, FCurCol);
}

std::string THexEditor::SelectionText(bool wholeWindow) const {
  // ReadShown is the reader, so bytes the disk could not read come back as nothing read, as in the
  // grid.
  TTextLayout layout{FWidths, FRowCount, PieceSize()};
  return hexgrid::SelectionText(
      layout, StreamSize(), [this](int64_t p, uint8_t* b, int32_t n) { return ReadShown(p, b, n); },
      TSelection::From(FSelStart, FSelEnd), wholeWindow, FWindowStart);
}

std::unique_ptr<hexgrid::TSelectionTextWriter> THexEditor::SelectionTextWriter() const {
  TTextLayout layout{FWidths, FRowCount, PieceSize()};
  // This passes false and 0 where SelectionText passes wholeWindow and the window start.
  return std::make_unique<hexgrid::TSelectionTextWriter>(
      layout, StreamSize(), [this](int64_t p, uint8_t* b, int32_t n) { return ReadShown(p, b, n); },
      TSelection::From(FSelStart, FSelEnd), false, 0);
}

void THexEditor::Find(const std::string& pattern) {
  FSearch.BlockSize = FBlockSize;
  // The search reads through ReadAt, not ReadShown, so it sees bytes as the stream returns them.
  FSearch.Find(pattern, StreamSize(), [this](int64_t p, uint8_t* b, int32_t n) { return ReadAt(p, b, n); });
}

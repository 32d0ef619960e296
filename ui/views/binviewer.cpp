/*
 * Shows a stream as pages of lines that are laid out only when needed. LayoutFrom reads just
 * enough bytes from FTop and passes them to LayoutViewLines, which cuts them into hex rows,
 * fixed-width binary lines, or text lines that break at CR, LF or CR LF and wrap at the viewport's
 * width. FTop, the first byte shown, is the only scroll state. Keys, the wheel and the scroll bar
 * all move it through ScrollLines, ScrollToOffset or ScrollToLastPage, each ending in Relayout,
 * which drops the cached page, resets the bar and repaints. Text lines have no fixed length, so
 * PreviousLineStart steps back by laying the text out again from the nearest earlier line end.
 */
#include "ui/views/binviewer.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <exception>

#include "core/streams.h"
#include "ui/views/hexgridtext.h"

namespace {
// The scroll bar's range: its value is FTop scaled to 0..65535 of the stream's size, so the range
// does not depend on how large the stream is.
constexpr int kBinScrollMax = 65535;
// How far back (in lines of the widest kind) a step back looks for the line end a text line began at.
constexpr int64_t kLinesLookedBack = 64;

// One Latin-1 character per byte; bytes without a glyph show as a dot.
QChar Shown(uint8_t b) {
  // The byte becomes the Latin-1 code point of the same value.
  const QChar c(static_cast<uchar>(b));
  return c.isPrint() ? c : QChar('.');
}
}  // namespace

std::vector<TViewLine> LayoutViewLines(TViewerMode mode, const uint8_t* data, int64_t length, int64_t start,
                                       int32_t charsPerLine, int32_t maxLines, bool atEnd) {
  std::vector<TViewLine> lines;
  // Below one, a text line could never take a character, and a binary step of zero would never end
  // the loop.
  charsPerLine = std::max(1, charsPerLine);
  if (mode == vbmodeHex || mode == vbmodeBinary) {
    // Hex and binary lines hold a fixed byte count, so line k always starts at start + k * per and
    // no byte decides where a line breaks.
    const int64_t per = mode == vbmodeHex ? hexgrid::kBytesPerRow : charsPerLine;
    for (int64_t i = 0; i < length && static_cast<int32_t>(lines.size()) < maxLines; i += per) {
      TViewLine l{start + i, {}};
      const int64_t n = std::min(per, length - i);
      if (mode == vbmodeHex) {
        // The hex grid's rows: offset, 16 hex cells, the characters.
        l.Text = QString::fromStdString(hexgrid::DataCellText(0, start + i, 0)) + QStringLiteral("  ");
        for (int64_t k = 0; k < hexgrid::kBytesPerRow; ++k)
          l.Text += QString::fromStdString(
                        hexgrid::DataCellText(hexgrid::kFirstHexCol, 0, k < n ? data[i + k] : -1).substr(0, 2)) +
                    QChar(' ');
        l.Text += QChar(' ');
        for (int64_t k = 0; k < n; ++k) l.Text += Shown(data[i + k]);
      } else {
        for (int64_t k = 0; k < n; ++k) l.Text += Shown(data[i + k]);
      }
      lines.push_back(std::move(l));
    }
    return lines;
  }
  // Text reads one byte per character, Unicode two bytes with the low byte first; a trailing odd
  // byte of a Unicode buffer is never read.
  const int64_t unit = mode == vbmodeUnicode ? 2 : 1;
  auto codeAt = [&](int64_t i) -> uint32_t {
    return unit == 2 ? static_cast<uint32_t>(data[i] | (data[i + 1] << 8)) : data[i];
  };
  int64_t i = 0;
  TViewLine cur{start, {}};
  bool open = false;
  // A unit is taken only while all of its bytes are in the buffer. Example in text, width 16,
  // atEnd: "ab\r\ncd" gives lines at 0 ("ab") and 4 ("cd").
  while (i + unit <= length && static_cast<int32_t>(lines.size()) < maxLines) {
    if (!open) {
      cur = {start + i, {}};
      open = true;
    }
    const uint32_t c = codeAt(i);
    if (c == '\r' || c == '\n') {
      if (c == '\r') {
        if (i + 2 * unit > length && !atEnd) break;  // whether an LF follows is not known yet
        // CR LF is one line end: the LF is consumed with the CR, so it cannot end a second, empty
        // line.
        if (i + 2 * unit <= length && codeAt(i + unit) == '\n') i += unit;
      }
      i += unit;
      lines.push_back(std::move(cur));
      open = false;
      continue;
    }
    // The character that does not fit is left unconsumed and opens the next line, so width 3 over
    // "abcdefg" gives lines at 0, 3 and 6. Line ends are checked first, so a CR right after a full
    // line ends that line instead of adding an empty one.
    if (cur.Text.size() >= charsPerLine) {
      lines.push_back(std::move(cur));
      open = false;
      continue;
    }
    cur.Text += unit == 2 ? QChar(static_cast<char16_t>(c)) : Shown(static_cast<uint8_t>(c));
    // A tab shows as one space, which keeps one character per unit so the width count stays exact.
    if (c == '\t') cur.Text.back() = QChar(' ');
    i += unit;
  }
  // An open line at the buffer's end is kept if it has text or the stream ends here; an empty one
  // before more bytes, such as a CR whose LF is not read yet, is dropped.
  if (open && static_cast<int32_t>(lines.size()) < maxLines && (atEnd || !cur.Text.isEmpty()))
    lines.push_back(std::move(cur));
  return lines;
}

TBinViewer::TBinViewer(QWidget* parent) : QAbstractScrollArea(parent) {
  // CharsPerLine measures one 'W' and relies on the fixed-pitch font making every character that
  // wide.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  setFont(fixed);
  viewport()->setFont(fixed);
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The range stands for the whole stream, not pixels; every user action on the bar goes through
  // OnScrollAction.
  verticalScrollBar()->setRange(0, kBinScrollMax);
  connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int a) { OnScrollAction(a); });
}

void TBinViewer::SetStream(TStream* stream) {
  FStream = stream;
  FSize = 0;
  if (stream) {
    try {
      // A throwing or negative size leaves an empty view: LayoutFrom returns no lines and
      // UpdateBar disables the bar.
      FSize = std::max<int64_t>(0, stream->Size());
    } catch (const std::exception&) {
      FSize = 0;
    }
  }
  FTop = 0;
  Relayout();
}

void TBinViewer::SetMode(TViewerMode mode) {
  if (mode == FMode) return;
  FMode = mode;
  // Snaps the top onto the new mode's line grid, such as a multiple of 16 in hex or an even offset
  // in Unicode; text keeps the offset as it is.
  FTop = Align(FTop);
  Relayout();
}

int32_t TBinViewer::CharsPerLine() const {
  const int w = std::max(1, fontMetrics().horizontalAdvance(QChar('W')));
  // 8 pixels of margin, matching paintEvent's 4-pixel indent; never fewer than 16 characters
  // however narrow the viewport.
  return std::max(16, (viewport()->width() - 8) / w);
}

int32_t TBinViewer::VisibleLines() const {
  return std::max(1, viewport()->height() / std::max(1, fontMetrics().height()));
}

int64_t TBinViewer::Align(int64_t offset) const {
  // Clamped into the stream first (0 when it is empty), then rounded down: in hex, offset 37
  // becomes 32. Binary depends on the current width, so a resize needs a new Align.
  offset = std::clamp<int64_t>(offset, 0, std::max<int64_t>(0, FSize - 1));
  switch (FMode) {
    case vbmodeHex:
      return offset / hexgrid::kBytesPerRow * hexgrid::kBytesPerRow;
    case vbmodeBinary:
      return offset / CharsPerLine() * CharsPerLine();
    case vbmodeUnicode:
      return offset / 2 * 2;
    default:
      return offset;
  }
}

std::vector<TViewLine> TBinViewer::LayoutFrom(int64_t start, int32_t lines) {
  if (!FStream || start < 0 || start >= FSize) return {};
  const int64_t perLine = FMode == vbmodeHex ? hexgrid::kBytesPerRow : static_cast<int64_t>(CharsPerLine()) * BytesPerUnit();
  // Four units past the page let a CR at its end see whether an LF follows; never more than what
  // remains of the stream.
  const int64_t want = std::min<int64_t>(FSize - start, perLine * lines + 4 * BytesPerUnit());
  std::vector<uint8_t> buffer(static_cast<size_t>(want));
  int64_t got = 0;
  try {
    // A seek that lands elsewhere or a throwing read leaves got at 0, which lays out nothing; a
    // short read lays out what was read.
    if (FStream->Seek(start, TSeekOrigin::soBeginning) == start)
      got = std::max(0, FStream->Read(buffer.data(), static_cast<int32_t>(want)));
  } catch (const std::exception&) {
    got = 0;
  }
  // atEnd tells the layout that no bytes follow the buffer, so a final CR or a partial last line
  // is shown rather than held back.
  return LayoutViewLines(FMode, buffer.data(), got, start, CharsPerLine(), lines, start + got >= FSize);
}

const std::vector<TViewLine>& TBinViewer::PageLines() {
  // Laid out once per change; Relayout and a slider drag clear FPageValid.
  if (!FPageValid) {
    FPage = LayoutFrom(FTop, VisibleLines());
    FPageValid = true;
  }
  return FPage;
}

int64_t TBinViewer::PreviousLineStart(int64_t offset) {
  if (offset <= 0) return 0;
  if (FMode == vbmodeHex) return std::max<int64_t>(0, offset - hexgrid::kBytesPerRow);
  if (FMode == vbmodeBinary) return std::max<int64_t>(0, offset - CharsPerLine());
  // Where a text line wraps depends on where its line began: the lines before offset are laid out from
  // the line end before them. Laid out from any other byte, the layout's last line start before offset
  // may be a byte or two back only.
  const int64_t unit = BytesPerUnit();
  // Room for 64 full-width lines plus a CR LF each, never more than the bytes before offset.
  const int64_t window = std::min<int64_t>(offset, kLinesLookedBack * (CharsPerLine() + 2) * unit);
  // Aligning keeps Unicode reads on even offsets so that byte pairs form the right units.
  const int64_t from = Align(offset - window);
  std::vector<uint8_t> bytes(static_cast<size_t>(offset - from));
  int64_t got = 0;
  try {
    if (FStream->Seek(from, TSeekOrigin::soBeginning) == from)
      got = std::max(0, FStream->Read(bytes.data(), static_cast<int32_t>(bytes.size())));
  } catch (const std::exception&) {
    got = 0;
  }
  // A partial final unit cannot be decoded, so it is dropped.
  got = got / unit * unit;
  auto code = [&](int64_t i) -> uint32_t {
    return unit == 2 ? static_cast<uint32_t>(bytes[static_cast<size_t>(i)] | (bytes[static_cast<size_t>(i) + 1] << 8))
                     : bytes[static_cast<size_t>(i)];
  };
  auto lineEnd = [&](int64_t i) { return code(i) == '\r' || code(i) == '\n'; };
  // The previous line's own line end (LF, CR or CR LF) does not begin it.
  int64_t end = got;
  // Example: bytes "ab\ncd\n" with offset 6: the trailing LF is stripped, the scan meets the LF at
  // 2, the anchor is 3, and the layout from 3 gives "cd" at 3.
  if (end >= unit && code(end - unit) == '\n') {
    end -= unit;
    if (end >= unit && code(end - unit) == '\r') end -= unit;
  } else if (end >= unit && code(end - unit) == '\r') {
    end -= unit;
  }
  int64_t anchor = -1;
  for (int64_t i = end - unit; i >= 0; i -= unit)
    if (lineEnd(i)) {
      anchor = from + i + unit;
      break;
    }
  // No line end in the window (a text without any): one wrapped line back.
  if (anchor < 0 && from > 0) return std::max<int64_t>(0, offset - CharsPerLine() * unit);
  // The window reached the stream's start without a line end, so the text's first line starts at
  // 0.
  if (anchor < 0) anchor = 0;
  int64_t best = anchor;
  // Each line takes at least one unit, so (offset - anchor) / unit + 2 lines reach past offset.
  // Width 3 over "abcdefg" with offset 7 gives starts 0, 3 and 6, and the result is 6.
  for (const auto& l : LayoutFrom(anchor, static_cast<int32_t>((offset - anchor) / unit) + 2)) {
    if (l.Start >= offset) break;
    best = l.Start;
  }
  // When the layout offers no start before offset, stepping back one unit still moves the top.
  return best < offset ? best : std::max<int64_t>(0, offset - unit);
}

void TBinViewer::ScrollLines(int32_t lines) {
  if (!FStream || FSize <= 0) return;
  if (lines > 0) {
    // The start of line number lines becomes the top; where the stream ends sooner, the top stays,
    // so scrolling down stops when fewer lines remain.
    const auto page = LayoutFrom(FTop, lines + 1);
    if (static_cast<int32_t>(page.size()) > lines) FTop = page[static_cast<size_t>(lines)].Start;
  } else {
    // Each step back is found on its own, since text lines have no fixed length; it stops at the
    // stream's start.
    for (int32_t i = 0; i < -lines && FTop > 0; ++i) FTop = PreviousLineStart(FTop);
  }
  Relayout();
}

void TBinViewer::ScrollToOffset(int64_t offset) {
  FTop = Align(offset);
  Relayout();
}

void TBinViewer::ScrollToLastPage() {
  if (!FStream || FSize <= 0) return;
  // From the start of the last line: a text's last byte may lie inside a wrapped line.
  FTop = FMode == vbmodeText || FMode == vbmodeUnicode ? PreviousLineStart(FSize) : Align(FSize - 1);
  // Then steps back enough lines that the last line sits at the bottom, as far as the stream's
  // start allows.
  ScrollLines(-(VisibleLines() - 1));
}

void TBinViewer::Relayout() {
  FPageValid = false;
  UpdateBar();
  viewport()->update();
}

void TBinViewer::UpdateBar() {
  // Set while the bar is moved in code, so OnScrollAction ignores any action raised meanwhile.
  FAdjustingBar = true;
  const bool on = FStream && FSize > 0;
  verticalScrollBar()->setEnabled(on);
  verticalScrollBar()->setValue(
      on ? static_cast<int>(std::nearbyint(kBinScrollMax * static_cast<double>(FTop) / static_cast<double>(FSize))) : 0);
  FAdjustingBar = false;
}

void TBinViewer::OnScrollAction(int action) {
  if (FAdjustingBar) return;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      ScrollLines(1);
      break;
    case QAbstractSlider::SliderSingleStepSub:
      ScrollLines(-1);
      break;
    case QAbstractSlider::SliderPageStepAdd:
      ScrollLines(VisibleLines());
      break;
    case QAbstractSlider::SliderPageStepSub:
      ScrollLines(-VisibleLines());
      break;
    case QAbstractSlider::SliderToMinimum:
      ScrollToOffset(0);
      break;
    case QAbstractSlider::SliderToMaximum:
      ScrollToLastPage();
      break;
    case QAbstractSlider::SliderMove: {
      // In double: size x position overflows 64 bits on large items.
      const double v = verticalScrollBar()->sliderPosition();
      FTop = Align(static_cast<int64_t>(std::nearbyint(static_cast<double>(FSize) * v / kBinScrollMax)));
      // No UpdateBar here, so the slider stays where it was dragged instead of snapping to the
      // aligned top.
      FPageValid = false;
      viewport()->update();
      return;
    }
    default:
      return;
  }
  // actionTriggered comes after the slider has stepped its own position but before the value
  // follows; restoring the value that UpdateBar set from FTop keeps the bar where the line-based
  // scroll put the view.
  verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
}

// Nothing is shifted in pixels; the view is redrawn from FTop.
void TBinViewer::scrollContentsBy(int, int) { viewport()->update(); }

void TBinViewer::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new width changes the binary line length and the text wrap, so the top is aligned again and
  // the page laid out again.
  FTop = Align(FTop);
  Relayout();
}

void TBinViewer::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down:
      ScrollLines(1);
      break;
    case Qt::Key_Up:
      ScrollLines(-1);
      break;
    case Qt::Key_PageDown:
      ScrollLines(VisibleLines());
      break;
    case Qt::Key_PageUp:
      ScrollLines(-VisibleLines());
      break;
    case Qt::Key_Home:
      ScrollToOffset(0);
      break;
    case Qt::Key_End:
      ScrollToLastPage();
      break;
    default:
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TBinViewer::wheelEvent(QWheelEvent* event) {
  const int dy = event->angleDelta().y();
  // Three lines per event in the wheel's direction, whatever the size of the delta.
  if (dy != 0) ScrollLines(dy > 0 ? -3 : 3);
  event->accept();
}

void TBinViewer::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), palette().base());
  p.setPen(palette().color(QPalette::Text));
  const QFontMetrics fm(font());
  // The first baseline sits 2 pixels below the top; lines follow at the font's line height,
  // starting at x = 4.
  int y = fm.ascent() + 2;
  for (const auto& l : PageLines()) {
    p.drawText(4, y, l.Text);
    y += fm.height();
  }
}

/*
 * Draws one square cell per entry, each as wide as the strip is high, from FFirstVisible on,
 * beginning two button widths from the left edge. Back and forward buttons at the ends show only
 * when there is something to scroll to. The strip owns its entries, and FSelected and FHover point
 * into them, so Clear resets both before dropping the entries. Mouse presses, moves and keys find
 * entries through ItemIndexAt or GetItem, move selection or hover only onto enabled entries, then
 * repaint and raise OnSelect or OnHover. recalc sizes the buttons to their glyphs and to the
 * strip's height on each resize.
 */
#include "ui/views/chooser.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include "core/gui/pictures.h"
#include "core/gui/windowhelpers.h"
#include "core/logging.h"

namespace {
void LogInfo(const char* text) {
  // Nothing is logged while no Logger is installed.
  if (Logger) Logger->Log(TLogLevel::INFO, text);
}

QToolButton* MakeScrollButton(QWidget* parent, int left) {
  auto* b = new QToolButton(parent);
  b->setAutoRaise(true);
  // The buttons never take focus, so Tab and the keys reach the strip itself.
  b->setFocusPolicy(Qt::NoFocus);
  // recalc later gives each button its glyph's width and the strip's height, and moves the forward
  // one to the right edge.
  b->setGeometry(left, 0, 30, 80);
  return b;
}
}  // namespace

TChooser::TChooser(QWidget* parent) : QWidget(parent) {
  LogInfo("TChooser.create");
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  FFirstVisible = 0;
  LogInfo("init");
  FBackButton = MakeScrollButton(this, 0);
  FForwardButton = MakeScrollButton(this, 100);
  connect(FBackButton, &QToolButton::clicked, this, [this] { ScrollBack(); });
  connect(FForwardButton, &QToolButton::clicked, this, [this] { ScrollForward(); });
  // A glyph that fails to load is logged and leaves its button without an icon.
  try {
    LoadPNG6(FBackButton, "chooser_back");
    LoadPNG6(FForwardButton, "chooser_forward");
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(TLogLevel::ERROR, "TChooser: %s", e.what());
  }
  // The glyph files decide the buttons' width.
  for (QToolButton* b : {FBackButton, FForwardButton}) {
    // The first size the icon offers becomes the icon size, which recalc then uses as the button's
    // width.
    QList<QSize> sizes = b->icon().availableSizes();
    if (!sizes.isEmpty()) b->setIconSize(sizes.first());
  }
  UpdateButtons();
  LogInfo("TChooser.create done");
}

TChooser::~TChooser() { LogInfo("TChooser destroy"); }

TChooserItem* TChooser::AddItem() {
  // Each entry lives on the heap, so the pointer returned stays valid as the vector grows, until
  // Clear.
  FItems.push_back(std::make_unique<TChooserItem>());
  UpdateButtons();
  update();
  return FItems.back().get();
}

TChooserItem* TChooser::GetItem(int32_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return FItems[static_cast<size_t>(index)].get();
}

void TChooser::Clear() {
  // The pointers are reset before the entries they point at are destroyed; OnSelect is not raised
  // here.
  FSelected = nullptr;
  FHover = nullptr;
  FItems.clear();
  FFirstVisible = 0;
  UpdateButtons();
  update();
}

void TChooser::SetSelected(TChooserItem* item) {
  // Raises OnSelect even when the entry is already selected, and does not check Enabled.
  FSelected = item;
  update();
  emit OnSelect(this);
}

int32_t TChooser::GetSelectedIndex() const {
  // A linear search; -1 when nothing is selected or the entry is not in the strip.
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].get() == FSelected && FSelected) return i;
  return -1;
}

int32_t TChooser::ButtonWidth() const { return FBackButton->width(); }

int32_t TChooser::CellsDrawn() const {
  const int32_t h = height();
  if (h <= 0) return 0;
  // Room left after four button widths, in square cells: width 600, buttons 30 wide and height 100
  // give (600 - 120) / 100 = 4 cells, never more than there are entries.
  const int32_t room = (width() - 4 * ButtonWidth()) / h;
  return std::max(0, std::min(Count(), room));
}

int32_t TChooser::ItemIndexAt(int x, int /*y*/) const {
  const int32_t h = height();
  if (h <= 0 || Count() == 0) return -1;
  // Truncation toward zero: a point left of the first cell gives cell 0.
  const int32_t cell = (x - 2 * ButtonWidth()) / h;
  // A cell past those drawn holds no entry the user can see.
  if (cell < 0 || cell >= CellsDrawn()) return -1;
  // Example: buttons 30 wide, height 100, x = 250 gives cell (250 - 60) / 100 = 1, the entry after
  // FFirstVisible.
  const int32_t index = cell + FFirstVisible;
  return index < Count() ? index : -1;
}

void TChooser::SetFirstVisible(int32_t first) {
  // Clamped to a valid index, or 0 for an empty strip; the last entry may come first, leaving the
  // cells after it empty.
  FFirstVisible = std::clamp(first, 0, std::max(0, Count() - 1));
  UpdateButtons();
  update();
}

void TChooser::ScrollBack() { SetFirstVisible(std::max(FFirstVisible - 1, 0)); }

// With no entries Count() - 1 is -1, which SetFirstVisible clamps back to 0.
void TChooser::ScrollForward() { SetFirstVisible(std::min(FFirstVisible + 1, Count() - 1)); }

void TChooser::recalc() {
  LogInfo("TChooser.recalc");
  for (QToolButton* b : {FBackButton, FForwardButton}) {
    // A button with a glyph takes the glyph's width; without one it keeps its width.
    const int glyph = b->icon().isNull() ? b->width() : b->iconSize().width();
    b->resize(glyph, height());
  }
  // The back button stays at x = 0, where the constructor placed it.
  FForwardButton->move(width() - FForwardButton->width(), 0);
  UpdateButtons();
}

void TChooser::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LogInfo("TChooser.OnResize");
  recalc();
}

void TChooser::UpdateButtons() {
  FBackButton->setVisible(FFirstVisible > 0);
  // Forward shows while entries lie past the last drawn cell.
  FForwardButton->setVisible(FFirstVisible + CellsDrawn() < Count());
}

void TChooser::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor face = palette().color(QPalette::Window);
  p.setPen(face);
  p.setBrush(face);
  p.drawRect(rect().adjusted(0, 0, -1, -1));

  const int32_t h = height();
  const int32_t cells = CellsDrawn();
  QFont font = p.font();
  font.setPixelSize(12);
  p.setFont(font);
  const QFontMetrics fm(font);
  for (int32_t c = 0; c < cells; ++c) {
    TChooserItem* item = GetItem(FFirstVisible + c);
    if (!item) break;
    // Cells start after two button widths, the same origin ItemIndexAt uses.
    const int32_t x = 2 * ButtonWidth() + c * h;
    QPixmap picture;
    // An ImageIndex outside Images draws the cell without a picture.
    if (Images && item->ImageIndex >= 0 && item->ImageIndex < static_cast<int32_t>(Images->size()))
      picture = (*Images)[static_cast<size_t>(item->ImageIndex)];

    QColor textColour = ToQColor(clBlack);
    if (item == FSelected || item == FHover) {
      QColor pen = ToQColor(clGray), brush = ToQColor(clHighlight);
      // Hovered only: light grey border and fill; the selected look wins for an entry that is
      // both.
      if (item != FSelected) pen = brush = ToQColor(ScaleColor(clSilver, 1.2));
      if (item == FSelected && item->Enabled) textColour = ToQColor(clHighlightText);
      p.setPen(QPen(pen, 1));
      p.setBrush(brush);
      p.drawRoundedRect(QRectF(x + 0.5, 0.5, h - 1, h - 1), 15, 15);
      p.setBrush(face);
    }
    // Disabled overrides every other text colour.
    if (!item->Enabled) textColour = ToQColor(clSilver);

    if (!picture.isNull()) {
      p.save();
      if (!item->Enabled) p.setOpacity(0.25);
      // Centred across the cell, 10 pixels below its top.
      p.drawPixmap(x + (h - picture.width()) / 2, 10, picture);
      p.restore();
    }

    const QString caption = QString::fromStdString(item->Caption);
    const int textHeight = fm.height();
    // Two caption lines at the cell's bottom, 10 pixels in from each side.
    QRect textRect(x + 10, h - (2 * textHeight + 3), std::max(0, h - 20), 2 * textHeight + 3);
    p.setPen(textColour);
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, caption);
    p.setPen(ToQColor(clBlack));
    // The keyboard's place: the selected entry, or the first one while none is selected.
    if (hasFocus() && (item == FSelected || (!FSelected && c == 0))) {
      p.save();
      p.setRenderHint(QPainter::Antialiasing, false);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
      p.drawRoundedRect(QRect(x + 3, 3, h - 7, h - 7), 12, 12);
      p.restore();
    }
  }
}

void TChooser::SelectByKey(int32_t direction, bool last) {
  int32_t index = GetSelectedIndex();
  // Direction 0 starts just outside the list, so the first step lands on the first or the last
  // entry.
  if (direction == 0) {
    index = last ? Count() : -1;
    direction = last ? -1 : 1;
  } else if (index < 0) {
    // With nothing selected, an arrow key starts from the matching end.
    index = direction > 0 ? -1 : Count();
  }
  for (int32_t i = index + direction; i >= 0 && i < Count(); i += direction) {
    TChooserItem* item = GetItem(i);
    // Disabled entries are skipped; if every entry in the way is disabled, nothing changes.
    if (!item->Enabled) continue;
    if (i < FFirstVisible) SetFirstVisible(i);
    const int32_t shown = std::max(CellsDrawn(), 1);
    // Scrolls only as far as needed: with FFirstVisible 0 and 4 cells drawn, i = 5 gives first 2,
    // showing 2 to 5.
    if (i >= FFirstVisible + shown) SetFirstVisible(i - shown + 1);
    // The keys take over from the pointer: what the strip shows is the entry chosen, not one the pointer
    // rested on before.
    FHover = nullptr;
    if (item != FSelected) SetSelected(item);
    return;
  }
}

void TChooser::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down: SelectByKey(1); break;
    case Qt::Key_Left:
    case Qt::Key_Up: SelectByKey(-1); break;
    case Qt::Key_Home: SelectByKey(0); break;
    case Qt::Key_End: SelectByKey(0, true); break;
    default: QWidget::keyPressEvent(event); return;
  }
  event->accept();
}

void TChooser::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // Repaints to show or hide the dotted focus frame.
  update();
}

void TChooser::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void TChooser::mousePressEvent(QMouseEvent* event) {
  FMouseX = event->position().toPoint().x();
  FMouseY = event->position().toPoint().y();
  // Taking focus on a press lets the keys work next.
  if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  TChooserItem* item = GetItem(ItemIndexAt(FMouseX, FMouseY));
  // A press on empty space, on a disabled entry or on the selected entry changes nothing.
  if (item && item != FSelected && item->Enabled) {
    FSelected = item;
    update();
    emit OnSelect(this);
  }
}

void TChooser::mouseMoveEvent(QMouseEvent* event) {
  FMouseX = event->position().toPoint().x();
  FMouseY = event->position().toPoint().y();
  TChooserItem* item = GetItem(ItemIndexAt(FMouseX, FMouseY));
  // Hover moves only onto another enabled entry; leaveEvent is what clears it.
  if (item && item != FHover && item->Enabled) {
    FHover = item;
    update();
    emit OnHover(this);
  }
}

void TChooser::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (FHover) {
    FHover = nullptr;
    update();
    emit OnHover(this);
  }
}

void TChooser::mouseDoubleClickEvent(QMouseEvent* event) {
  LogInfo("TChoose.OnDblClickEvent");
  FMouseX = event->position().toPoint().x();
  FMouseY = event->position().toPoint().y();
  // The press before a double click has already selected an enabled entry, so OnDblClick fires
  // only when the cell under the pointer is that entry.
  if (!FSelected) return;
  if (GetItem(ItemIndexAt(FMouseX, FMouseY)) == FSelected) emit OnDblClick(this);
}

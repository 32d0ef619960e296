/*
 * TThumbBrowser paints a scrolling grid of thumbnail cells, and TThumbCollectorThread fetches
 * their pictures on a worker thread. Painting asks GetCachedBitmap for each cell. A missing
 * picture is pushed onto FRequests and wakes the collector, which takes the newest request, calls
 * OnRequestBitmap or scales the default picture, stores the result in a cache ordered in
 * FCacheOrder and posts a repaint through MainThreadQueue. A new count takes the same road:
 * setThumbCount hands it to the collector, which resets the cache and posts ApplyCount back.
 * Posted calls hold the shared TAlive, whose View the destructor clears only after joining the
 * thread, so late posts do nothing. FBitmapLock guards the pictures and the cache order,
 * FRequestLock the requests, and code that needs both takes them in that order.
 */
#include "ui/views/thumbbrowser.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/gui/windowhelpers.h"
#include "core/logging.h"
#include "core/mainthreadqueue.h"

namespace {

// At most this many pictures are kept (up to 260 x 260 pixels each, whatever the cell size).
constexpr int32_t CacheSlots = 200;
// MaxThumbSize bounds the cell size, the enlarged cell and the scaled default picture, and
// MinThumbSize is the smallest cell setThumbSize accepts.
constexpr int32_t MaxThumbSize = 260;
constexpr int32_t MinThumbSize = 80;

template <typename... Args>
void Log(TLogLevel level, std::string_view format, const Args&... args) {
  if (Logger) Logger->LogFmt(level, format, args...);
}

// Rounds to nearest in the current rounding mode, which by default sends halves to even: 2.5 gives
// 2 and 3.5 gives 4.
int32_t RoundEven(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

TColor ToTColor(const QColor& c) {
  return RGBColor(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// A colour scaled as the cells draw it; system colours are resolved first.
QColor Scaled(TColor colour, double factor) { return ToQColor(ScaleColor(ToTColor(ToQColor(colour)), factor)); }

}  // namespace

// ---- collector ----

TThumbCollectorThread::TThumbCollectorThread(TThumbBrowser* browser) : FBrowser(browser) {
  Log(TLogLevel::INFO, "TThumbCollectorThread.create");
}

TThumbCollectorThread::~TThumbCollectorThread() {
  // Joining here means the thread never outlives this object.
  Terminate();
  WaitFor();
}

// Execute reads FBrowser on the new thread, so this must run once, after the browser's FAlive and
// locks exist.
void TThumbCollectorThread::Start() { FThread = std::thread([this] { Execute(); }); }

void TThumbCollectorThread::SetPendingCount(int32_t count) {
  std::lock_guard<std::mutex> g(FLock);
  // -1 means no count is pending, and a newer count replaces one not yet taken.
  FPendingCount = count;
}

void TThumbCollectorThread::WakeUp() {
  std::lock_guard<std::mutex> g(FLock);
  // The flag is set under the lock before notifying, so a waiter checking its predicate cannot
  // miss the wake.
  FWakeSet = true;
  FWake.notify_all();
}

void TThumbCollectorThread::Sleep() {
  std::lock_guard<std::mutex> g(FLock);
  // Clearing the flag lets the next WaitForWakeUp block. The browser calls this with its request
  // lock held, once no request remains.
  FWakeSet = false;
}

void TThumbCollectorThread::Terminate() {
  // Set before WakeUp so that the woken thread sees it in its wait predicate.
  FTerminated = true;
  WakeUp();
}

void TThumbCollectorThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

int32_t TThumbCollectorThread::TakePendingCount() {
  std::lock_guard<std::mutex> g(FLock);
  const int32_t count = FPendingCount;
  // Taking the count resets it to -1, so each count is applied once.
  FPendingCount = -1;
  return count;
}

void TThumbCollectorThread::WaitForWakeUp() {
  std::unique_lock<std::mutex> g(FLock);
  // A count that arrived after it was last looked for also ends the sleep.
  FWake.wait(g, [this] { return FWakeSet || FPendingCount >= 0 || FTerminated.load(); });
}

void TThumbCollectorThread::Execute() {
  Log(TLogLevel::INFO, "TThumbCollector executing");
  bool busy = false;
  // This copy of the shared TAlive keeps it valid for the posted calls even after the browser is
  // gone.
  const std::shared_ptr<TThumbBrowser::TAlive> alive = FBrowser->FAlive;
  try {
    while (!Terminated()) {
      const int32_t count = TakePendingCount();
      if (count >= 0) {
        // A pending count comes before any request. The cache is reset here on the worker, and the
        // view's own counters are updated on the window thread after that.
        FBrowser->ResetThumbs(count);
        MainThreadQueue().Post([alive, count] {
          if (alive->View) alive->View->ApplyCount(count);
        });
        // Loops back so that a further count, or termination, is seen before any request is
        // served.
        continue;
      }
      const int32_t i = FBrowser->PeekRequest();
      // With no request, the end of busy time is reported once. The thread then sleeps until it is
      // woken, a count arrives, or it is terminated.
      if (i < 0) {
        if (busy) {
          MainThreadQueue().Post([alive] {
            if (alive->View) alive->View->NotifyIdle();
          });
          busy = false;
        }
        if (!Terminated()) {
          Log(TLogLevel::DEBUG2, "TThumbCollector suspending");
          WaitForWakeUp();
          Log(TLogLevel::DEBUG2, "TThumbCollector active again");
        }
        continue;
      }
      if (!busy) {
        MainThreadQueue().Post([alive] {
          if (alive->View) alive->View->NotifyBusy();
        });
        busy = true;
      }
      QImage bitmap;
      // The handler runs on this thread and may leave the image null. The index may already be
      // past a new count, which StoreBitmap checks.
      if (FBrowser->OnRequestBitmap) FBrowser->OnRequestBitmap(this, i, bitmap);
      if (bitmap.isNull()) {
        QImage fallback;
        {
          std::lock_guard<std::mutex> g(FBrowser->FBitmapLock);
          // Copied under the lock, because setDefaultBitmap may replace the picture from the
          // window thread.
          fallback = FBrowser->FDefaultBitmap;
        }
        if (!fallback.isNull()) {
          int32_t w = MaxThumbSize, h = MaxThumbSize;
          // w and h start at MaxThumbSize and FitThumbSize adjusts them from the fallback's size.
          // A side that is not positive leaves the cell without a picture.
          FitThumbSize(fallback.width(), fallback.height(), w, h);
          if (w > 0 && h > 0)
            bitmap = fallback.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
      }
      // StoreBitmap refuses an index beyond the current count, as after a count change.
      const bool stored = !bitmap.isNull() && FBrowser->StoreBitmap(i, bitmap);
      // The request is popped even when nothing was stored, so a failing index is not asked for
      // again in a loop. Popping the last request also clears the wake flag.
      FBrowser->PopRequest(i);
      // A cell without a picture would be asked for again by the repaint: no repaint for it.
      if (stored && !Terminated())
        MainThreadQueue().Post([alive, i] {
          // IsVisible is checked when the post runs on the window thread, against the latest
          // painted layout.
          if (alive->View && alive->View->IsVisible(i)) alive->View->RequestRepaint();
        });
    }
  } catch (const std::exception& e) {
    // Any exception ends the loop, and FFinished is still set after it.
    Log(TLogLevel::ERROR, "TThumbCollector: %s", e.what());
  }
  FFinished = true;
}

// ---- view ----

TThumbBrowser::TThumbBrowser(QWidget* parent) : QAbstractScrollArea(parent) {
  Log(TLogLevel::INFO, "TThumbBrowser.create");
  // Created before the collector starts, since Execute copies FBrowser->FAlive as soon as it
  // begins.
  FAlive = std::make_shared<TAlive>();
  FAlive->View = this;
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  verticalScrollBar()->setSingleStep(1);
  // The order has CacheSlots entries, and -1 marks an empty slot. Its size never changes.
  FCacheOrder.assign(CacheSlots, -1);
  FCollector = std::make_unique<TThumbCollectorThread>(this);
  FCollector->Start();
  // Every 100 ms the timer reissues repaints deferred during painting and scrolls when the pointer
  // rests near an edge.
  FTimer.setInterval(100);
  connect(&FTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  FTimer.start();
  Layout();
}

TThumbBrowser::~TThumbBrowser() {
  Log(TLogLevel::INFO, "TThumbBrowser.destroy");
  FTimer.stop();
  // The thread is joined before View is cleared and the cache is freed, so no worker call touches
  // the browser afterwards, and posts already queued see a null View.
  terminateCollectorThread();
  FAlive->View = nullptr;
  ResetThumbs(0);
}

void TThumbBrowser::terminateCollectorThread() {
  Log(TLogLevel::INFO, "TThumbBrowser.terminateCollectorThread");
  if (!FCollector) return;
  Log(TLogLevel::INFO, "TThumbBrowser: terminating thread");
  FCollector->Terminate();
  Log(TLogLevel::INFO, "TThumbBrowser: waiting for collector thread to finish");
  // The collector never waits for the window thread, so it ends without events being served.
  FCollector->WaitFor();
  FCollector.reset();
  Log(TLogLevel::INFO, "TThumbBrowser: collector thread finished");
}

void TThumbBrowser::setThumbCount(int32_t count) {
  Log(TLogLevel::INFO, "TThumbBrowser.setThumbCount (%d)", count);
  // A negative count becomes 0. FCount changes only when the collector's posted ApplyCount runs,
  // so it still holds the old count on return.
  count = std::max(count, 0);
  if (FCollector) {
    FCollector->SetPendingCount(count);
    FCollector->WakeUp();
  }
  SetScrollPos(0);
}

void TThumbBrowser::setThumbSize(int32_t size) {
  Log(TLogLevel::INFO, "TThumbBrowser.setThumbSize sz=%d", size);
  // Cells are always square. Example: 40 becomes 80 and 300 becomes 260.
  size = std::clamp(size, MinThumbSize, MaxThumbSize);
  FCellWidth = size;
  FCellHeight = size;
  Layout();
}

void TThumbBrowser::setDefaultBitmap(const QImage& bitmap) {
  std::lock_guard<std::mutex> g(FBitmapLock);
  FDefaultBitmap = bitmap;
}

// ---- layout ----

void TThumbBrowser::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  Layout();
}

void TThumbBrowser::Layout() {
  FClientWidth = viewport()->width();
  FClientHeight = viewport()->height();
  FVisibleRows = 0;
  // Columns are rounded to the nearest whole number, so a column that fits only in part can count.
  // Example: 350 px with 100 px cells gives 4 columns, the last one cut; 250 px gives 2.
  FColumns = std::max(1, RoundEven(static_cast<double>(FClientWidth) / FCellWidth));
  const int32_t visible = RoundEven(static_cast<double>(FClientHeight) / FCellHeight);
  // Computed in double, so rows can be fractional. Example: 10 cells in 3 columns give 4.0, and 9
  // give about 3.67.
  const double rows = static_cast<double>(FCount + FColumns - 1) / FColumns;
  const int32_t maximum =
      std::max(RoundEven(((FClientHeight % FCellHeight) + FCellHeight * (rows - visible)) / FScrollUnit), 0);
  QScrollBar* bar = verticalScrollBar();
  // One page step scrolls one cell height.
  bar->setPageStep(RoundEven(static_cast<double>(FCellHeight) / FScrollUnit));
  bar->setMaximum(maximum);
  // The caption band is a sixth of the cell width, kept within 16..30 px. The 12 px check box sits
  // 20 px above the band, near the cell's left edge.
  FCaptionHeight = std::clamp(FCellWidth / 6, 16, 30);
  FCheckBoxRect = QRect(2, FCellHeight - FCaptionHeight - 20, 12, 12);
  RequestRepaint();
}

// ---- cache and requests ----

void TThumbBrowser::CacheOrderRemove(int32_t index) {
  // Removing shifts the later entries one place toward the front and empties the last slot.
  auto it = std::find(FCacheOrder.begin(), FCacheOrder.end(), index);
  if (it == FCacheOrder.end()) return;
  std::move(it + 1, FCacheOrder.end(), it);
  FCacheOrder.back() = -1;
}

void TThumbBrowser::CacheOrderAdd(int32_t index) {
  // The index goes into the empty slot nearest the back. When no slot is empty, it is not recorded
  // at all.
  for (size_t k = FCacheOrder.size(); k-- > 0;)
    if (FCacheOrder[k] < 0) {
      FCacheOrder[k] = index;
      return;
    }
}

QImage TThumbBrowser::PeekCachedBitmap(int32_t index) {
  std::lock_guard<std::mutex> g(FBitmapLock);
  // Unlike GetCachedBitmap, this leaves both the cache order and the requests as they are.
  if (index < 0 || index >= static_cast<int32_t>(FBitmaps.size())) return QImage();
  return FBitmaps[index];
}

bool TThumbBrowser::MayRequest(int32_t index) const {
  // Only the CacheSlots indices starting at the first visible cell may be requested. Example: with
  // FFirstIndex 40, indices 40..239 may be.
  return index >= FFirstIndex && index - FFirstIndex < CacheSlots;
}

QImage TThumbBrowser::GetCachedBitmap(int32_t index, bool request) {
  std::lock_guard<std::mutex> g(FBitmapLock);
  if (index < 0 || index >= static_cast<int32_t>(FBitmaps.size())) return QImage();
  if (!FBitmaps[index].isNull()) {
    // On a hit the index is removed and added again. The removal empties the back slot, so the
    // index lands at the back.
    CacheOrderRemove(index);
    CacheOrderAdd(index);
    return FBitmaps[index];
  }
  // PushRequest takes FRequestLock while FBitmapLock is held, the same order ResetThumbs uses.
  if (request) PushRequest(index);
  return QImage();
}

bool TThumbBrowser::StoreBitmap(int32_t index, const QImage& bitmap) {
  std::lock_guard<std::mutex> g(FBitmapLock);
  if (index < 0 || index >= static_cast<int32_t>(FBitmaps.size())) return false;
  // Each store frees the front entry's picture whenever the front slot holds an index. While the
  // front slot is empty, nothing is evicted.
  const int32_t oldest = FCacheOrder.front();
  if (oldest >= 0) {
    // Checked against the current size before the picture is freed.
    if (oldest < static_cast<int32_t>(FBitmaps.size())) FBitmaps[oldest] = QImage();
    CacheOrderRemove(oldest);
  }
  // Removed first so that an index stored again is not recorded twice.
  CacheOrderRemove(index);
  FBitmaps[index] = bitmap;
  CacheOrderAdd(index);
  return true;
}

void TThumbBrowser::PushRequest(int32_t index) {
  {
    std::lock_guard<std::mutex> g(FRequestLock);
    auto it = std::find(FRequests.begin(), FRequests.end(), index);
    // A repeated request moves to the back, and PeekRequest serves the back first.
    if (it != FRequests.end()) FRequests.erase(it);
    FRequests.push_back(index);
  }
  if (FCollector) FCollector->WakeUp();
}

int32_t TThumbBrowser::PeekRequest() {
  std::lock_guard<std::mutex> g(FRequestLock);
  if (!FRequests.empty()) return FRequests.back();
  // The wake flag is cleared while FRequestLock is held, and PushRequest wakes the thread only
  // after adding under that lock. A racing push is therefore either seen here or wakes the thread
  // afterwards, so the collector cannot sleep through it.
  if (FCollector) FCollector->Sleep();
  return -1;
}

void TThumbBrowser::PopRequest(int32_t index) {
  std::lock_guard<std::mutex> g(FRequestLock);
  auto it = std::find(FRequests.begin(), FRequests.end(), index);
  if (it != FRequests.end()) FRequests.erase(it);
  if (FRequests.empty() && FCollector) FCollector->Sleep();
}

void TThumbBrowser::ResetThumbs(int32_t count) {
  // Both locks are held, pictures first, so painting and the collector see either the old state or
  // the new one, not a mix.
  std::lock_guard<std::mutex> g(FBitmapLock);
  {
    std::lock_guard<std::mutex> r(FRequestLock);
    FRequests.clear();
  }
  // Every picture is dropped, and a count of 0 frees them all.
  FBitmaps.assign(static_cast<size_t>(std::max(count, 0)), QImage());
  std::fill(FCacheOrder.begin(), FCacheOrder.end(), -1);
}

void TThumbBrowser::ApplyCount(int32_t count) {
  FCount = count;
  // The selection and rubber-band flags are reset with each new count.
  FSelected.assign(static_cast<size_t>(count), 0);
  FRubberSelected.assign(static_cast<size_t>(count), 0);
  // Focus and hot indices past the new end are dropped.
  if (FFocusedIndex >= count) FFocusedIndex = -1;
  if (FHotIndex >= count) FHotIndex = -1;
  Layout();
}

std::vector<int32_t> TThumbBrowser::CacheOrder() {
  std::lock_guard<std::mutex> g(FBitmapLock);
  return FCacheOrder;
}

int32_t TThumbBrowser::RequestCount() {
  std::lock_guard<std::mutex> g(FRequestLock);
  return static_cast<int32_t>(FRequests.size());
}

void TThumbBrowser::NotifyBusy() { emit busyChanged(true); }
void TThumbBrowser::NotifyIdle() { emit busyChanged(false); }

// ---- selection ----

void TThumbBrowser::SetSelection(int32_t index, uint32_t flags) {
  // ssValue is the value to set and ssToggle flips the flag instead. ssNotify emits thumbSelected,
  // and ssRepaint repaints at the end.
  const bool value = flags & ssValue;
  const bool toggle = flags & ssToggle;
  const bool notify = flags & ssNotify;
  auto change = [&](int32_t i) {
    // Returns false when nothing would change, so an unchanged cell gets no signal and no focus
    // move.
    if (!toggle && (FSelected[i] != 0) == value) return false;
    FSelected[i] = toggle ? !FSelected[i] : value;
    return true;
  };
  if (index < 0) {
    for (int32_t i = 0; i < static_cast<int32_t>(FSelected.size()); ++i) change(i);
    // With index -1, one signal with index -1 covers all cells, whether or not any changed.
    if (notify) emit thumbSelected(-1, value);
  } else if (index < static_cast<int32_t>(FSelected.size())) {
    if (change(index)) {
      // Selecting a cell moves focus to it, while deselecting leaves focus where it is.
      if (FSelected[index]) FFocusedIndex = index;
      if (notify) emit thumbSelected(index, FSelected[index] != 0);
    }
  }
  if (flags & ssRepaint) RequestRepaint();
}

void TThumbBrowser::select(int32_t index, bool value) {
  if (index < 0) return;
  SetSelection(index, ssRepaint | (value ? uint32_t(ssValue) : 0u));
}

void TThumbBrowser::selectAll(bool value) { SetSelection(-1, ssRepaint | (value ? uint32_t(ssValue) : 0u)); }

int32_t TThumbBrowser::selectedCount() const {
  return static_cast<int32_t>(std::count_if(FSelected.begin(), FSelected.end(), [](uint8_t f) { return f != 0; }));
}

int32_t TThumbBrowser::firstSelected() const { return nextSelected(-1); }

int32_t TThumbBrowser::nextSelected(int32_t index) const {
  const int32_t n = static_cast<int32_t>(FSelected.size());
  // -1 starts the walk at the first cell. Any other index out of range ends it.
  if (index < -1 || index >= n) return -1;
  for (int32_t i = index + 1; i < n; ++i)
    if (FSelected[i]) return i;
  return -1;
}

bool TThumbBrowser::isSelected(int32_t index) const {
  return index >= 0 && index < static_cast<int32_t>(FSelected.size()) && FSelected[index];
}

bool TThumbBrowser::IsVisible(int32_t index) const {
  // Uses FFirstIndex and FVisibleCount from the last paint.
  return index >= FFirstIndex && index <= FFirstIndex + FVisibleCount - 1;
}

void TThumbBrowser::RequestRepaint() {
  // Inside paintEvent the repaint is only noted, and TimerTick issues it on its next tick.
  if (FPainting) FNeedRepaint = true;
  else viewport()->update();
}

void TThumbBrowser::doGetCheckboxState(int32_t index, int32_t& state) {
  if (OnGetCheckboxState) OnGetCheckboxState(index, state);
}

void TThumbBrowser::doSetCheckboxState(int32_t index, int32_t state) {
  if (OnSetCheckboxState) OnSetCheckboxState(index, state);
}

// ---- painting ----

void TThumbBrowser::paintEvent(QPaintEvent*) {
  FPainting = true;
  FNeedRepaint = false;
  const int32_t s = verticalScrollBar()->value();
  // The offset is how far the top row is scrolled out of view, 0 or negative. Example: FScrollUnit
  // 10, s 13 and cell height 100 give -30.
  FRowOffset = -((FScrollUnit * s) % FCellHeight);
  // Adding the offset leaves a whole number of cells, so the division is exact. Example: 130 - 30
  // = 100, which is row 1, and with 4 columns the first index is 4.
  FFirstIndex = RoundEven(static_cast<double>(s * FScrollUnit + FRowOffset) / FCellHeight) * FColumns;
  // Counts every row touched, including partial rows at the top and the bottom.
  FVisibleRows = (std::abs(FRowOffset) + FClientHeight + FCellHeight - 1) / FCellHeight;
  // Clamped so that the last page covers only existing cells, and never below 0.
  FVisibleCount = std::max(0, std::min(FVisibleRows * FColumns, FCount - FFirstIndex));

  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  // A gray background with a silver frame around the viewport.
  painter.fillRect(rect(), ToQColor(clGray));
  painter.setPen(ToQColor(clSilver));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(QRect(0, 0, FClientWidth - 1, FClientHeight - 1));

  // The page after the visible one is asked for ahead, farthest first, so the visible ones come first.
  // No more pictures are asked for than the cache holds, counted from the first visible one: each
  // further one would evict one that is shown, and the collector would never idle.
  for (int32_t i = FFirstIndex + 2 * FVisibleRows * FColumns - 1; i >= FFirstIndex + FVisibleRows * FColumns; --i)
    if (i < FCount && MayRequest(i)) GetCachedBitmap(i, true);

  // The hot cell is skipped in the loop and drawn last, enlarged, so that it covers its
  // neighbours.
  const bool enlargeHot = FAutoEnlarge && FHotIndex >= FFirstIndex && FHotIndex < FFirstIndex + FVisibleCount;
  for (int32_t k = 0; k < FVisibleCount; ++k) {
    const int32_t i = FFirstIndex + k;
    if (enlargeHot && i == FHotIndex) continue;
    DrawCell(painter, i, k / FColumns, k % FColumns, false);
  }
  if (enlargeHot) {
    const int32_t k = FHotIndex - FFirstIndex;
    DrawCell(painter, FHotIndex, k / FColumns, k % FColumns, true);
  }
  if (FRubberBand) {
    const TRect r = NormalizeRect(FRubberRect);
    // The rubber band is drawn over all cells, hatched, with a red outline.
    QBrush brush(Scaled(clHighlight, 1.1), Qt::DiagCrossPattern);
    painter.setBrush(brush);
    painter.setPen(QPen(ToQColor(RGBColor(255, 0, 0)), 2));
    painter.drawRect(QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
  }
  FPainting = false;
}

QRect TThumbBrowser::EnlargedCellRect(int32_t row, int32_t column) const {
  // Never wider or taller than the view, and wholly inside it: a cell at an edge grows inwards.
  const int32_t w = std::min({RoundEven(FCellWidth * 2.0), MaxThumbSize, std::max(FClientWidth, FCellWidth)});
  const int32_t h = std::min({RoundEven(FCellHeight * 2.0), MaxThumbSize, std::max(FClientHeight, FCellHeight)});
  // Centred on the normal cell, then clamped inside the viewport. Example: column 0, cell 100 and
  // w 200 give x = -50, clamped to 0.
  int32_t x = column * FCellWidth - (w - FCellWidth) / 2;
  int32_t y = FRowOffset + row * FCellHeight - (h - FCellHeight) / 2;
  x = std::clamp(x, 0, std::max(0, FClientWidth - w));
  y = std::clamp(y, 0, std::max(0, FClientHeight - h));
  return QRect(x, y, w, h);
}

void TThumbBrowser::DrawCell(QPainter& painter, int32_t i, int32_t row, int32_t column, bool enlarged) {
  int32_t x = column * FCellWidth;
  int32_t y = FRowOffset + row * FCellHeight;
  if (FRubberBand && i < static_cast<int32_t>(FRubberSelected.size()))
    FRubberSelected[i] = RectsOverlap(TRect{x, y, x + FCellWidth, y + FCellHeight}, NormalizeRect(FRubberRect));
  const bool selectedLook = i < static_cast<int32_t>(FSelected.size()) && (FSelected[i] || FRubberSelected[i]);
  QColor brush = selectedLook ? ToQColor(clHighlight) : ToQColor(clSilver);
  int32_t w = FCellWidth, h = FCellHeight;
  if (enlarged) {
    brush = ToQColor(ScaleColor(ToTColor(brush), 1.1));
    const QRect r = EnlargedCellRect(row, column);
    x = r.x();
    y = r.y();
    w = r.width();
    h = r.height();
  }
  painter.setBrush(brush);
  painter.setPen(Scaled(clGray, 1.2));
  // Shrunk by a thirtieth of the width on the right and bottom, leaving a gap between cells. The
  // corner radius is a twentieth of the width.
  const QRect cell(x, y, w - w / 30, h - w / 30);
  painter.drawRoundedRect(cell, w / 10 / 2.0, w / 10 / 2.0);
  painter.setPen(Qt::white);
  DrawThumb(painter, i, cell, selectedLook);
  if (ShowCheckBoxes && !enlarged) {
    int32_t state = 0;
    doGetCheckboxState(i, state);
    QStyleOptionButton option;
    option.rect = FCheckBoxRect.translated(x, y);
    // State 0 shows unchecked, 1 checked, and any other value partly checked.
    option.state = QStyle::State_Enabled | (state == 0 ? QStyle::State_Off : state == 1 ? QStyle::State_On : QStyle::State_NoChange);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);
  }
}

void TThumbBrowser::DrawThumb(QPainter& painter, int32_t i, const QRect& rect, bool selectedLook) {
  // Cells past the count, such as those beyond the last cell, get no picture or caption.
  if (i >= FCount) return;
  // A copy: the collector may replace or free the cached picture while it is drawn. A cell beyond what
  // the cache holds shows a picture still cached but neither asks for one nor keeps it in use.
  const QImage bitmap = MayRequest(i) ? GetCachedBitmap(i, true) : PeekCachedBitmap(i);
  // The padding is a sixth of the caption height.
  const int32_t pad = FCaptionHeight / 6;
  if (!bitmap.isNull()) {
    // The picture area leaves out the padding and the caption band at the bottom, and the picture
    // is centred in it.
    const QRect area = rect.adjusted(pad, pad, -pad, -pad - FCaptionHeight);
    int32_t w = area.width(), h = area.height();
    FitThumbSize(bitmap.width(), bitmap.height(), w, h);
    if (w > 0 && h > 0) {
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRect(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2, w, h), bitmap);
    }
  }
  if (OnGetMark) {
    const QPixmap mark = OnGetMark(i);
    if (!mark.isNull()) {
      // The mark sits at the top right, its side the caption height kept within 8..32.
      const int32_t side = std::clamp(FCaptionHeight, 8, 32);
      painter.drawPixmap(QRect(rect.right() - pad - side, rect.top() + pad, side, side), mark);
    }
  }
  if (OnGetCaption) {
    QString text;
    OnGetCaption(i, text);
    QFont font = painter.font();
    // The caption font is half the caption height in pixels, and at least 1.
    font.setPixelSize(std::max(1, FCaptionHeight / 2));
    painter.setFont(font);
    painter.setPen(selectedLook ? Qt::white : Qt::black);
    const QRect band(rect.left() + pad, rect.bottom() + 1 - FCaptionHeight, rect.width() - 2 * pad, FCaptionHeight);
    const QFontMetrics metrics(font);
    const int32_t textY = band.top() + (band.height() - metrics.height()) / 2;
    DrawTextEllipsis(painter, band, band.left(), textY, text, 0);
  }
}

// ---- hit testing ----

int32_t TThumbBrowser::IndexAt(int32_t x, int32_t y) const {
  // Uses the last paint's layout. Points right of the last column, or above the scrolled top row,
  // hit nothing.
  if (x < 0 || x >= FCellWidth * FColumns) return -1;
  const int32_t dy = y - FRowOffset;
  if (dy < 0) return -1;
  // Example: cell 100, 4 columns, first index 4, offset -30, point (250, 60): dy is 90, so row 0,
  // column 2, index 6.
  const int32_t index = (dy / FCellHeight) * FColumns + FFirstIndex + x / FCellWidth;
  return index < FCount ? index : -1;
}

bool TThumbBrowser::InCheckBox(int32_t x, int32_t y) const {
  if (x < 0 || x >= FCellWidth * FColumns) return false;
  const int32_t dy = y - FRowOffset;
  if (dy < 0) return false;
  // The point's place within its cell is tested against the cell-relative box.
  return FCheckBoxRect.contains(x % FCellWidth, dy % FCellHeight);
}

// ---- mouse ----

void TThumbBrowser::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) return RightPress(event->position().toPoint());
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const int32_t x = event->position().toPoint().x(), y = event->position().toPoint().y();
  FMouseDown = true;
  FRubberRect = TRect{x, y, x, y};
  setFocus(Qt::MouseFocusReason);
  const int32_t old = FFocusedIndex;
  FFocusedIndex = IndexAt(x, y);
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (FFocusedIndex < 0) {
    // Empty space: a plain press clears the selection; -1 must never reach SetSelection as "all" here.
    if (!ctrl && !shift) SetSelection(-1, ssNotify);
  } else if (ShowCheckBoxes && InCheckBox(x, y)) {
    // A default of 2 makes an unanswered query count as unchecked, so the click checks the box.
    int32_t state = 2;
    doGetCheckboxState(FFocusedIndex, state);
    doSetCheckboxState(FFocusedIndex, state == 1 ? 0 : 1);
  } else if (ShowCheckBoxes || (!ctrl && !shift)) {
    // With check boxes shown, every press on a cell outside its box selects just that cell,
    // whatever the modifiers.
    SetSelection(-1, ssNotify);
    SetSelection(FFocusedIndex, ssNotify | ssValue);
  } else if (ctrl) {
    // Ctrl flips only the pressed cell, leaving the rest of the selection.
    SetSelection(FFocusedIndex, ssNotify | ssToggle);
  } else {
    const int32_t now = FFocusedIndex;
    if (old < now) {
      // Toward higher indices, Shift selects from just after the old focus up to the new one.
      // Toward lower, it deselects from the old focus down to just after the new one. Example: old
      // 2, new 5 selects 3, 4 and 5; old 5, new 2 deselects 5, 4 and 3.
      for (int32_t i = std::min(old + 1, FCount - 1); i <= now; ++i) SetSelection(i, ssNotify | ssValue);
    } else if (now < old) {
      for (int32_t i = std::min(old, FCount - 1); i >= now + 1; --i) SetSelection(i, ssNotify);
    }
    // Restored, because SetSelection moves focus to each cell it selects.
    FFocusedIndex = now;
  }
  RequestRepaint();
}

void TThumbBrowser::RightPress(const QPoint& at) {
  // The pop-up menu that follows acts on the chosen thumbnails: one not chosen under the pointer becomes
  // the only one chosen first, as a right-click chooses a table row; a chosen one keeps them all. Empty
  // space keeps the selection.
  const int32_t index = IndexAt(at.x(), at.y());
  if (index < 0) return;
  setFocus(Qt::MouseFocusReason);
  if (isSelected(index)) return;
  SetSelection(-1, ssNotify);
  SetSelection(index, ssNotify | ssValue);
  FFocusedIndex = index;
  RequestRepaint();
}

void TThumbBrowser::mouseMoveEvent(QMouseEvent* event) {
  FMouseX = event->position().toPoint().x();
  FMouseY = event->position().toPoint().y();
  if (FMouseDown && (event->buttons() & Qt::LeftButton)) {
    // While dragging, no cell is enlarged, and the band spans from the press point to the pointer.
    FHotIndex = -1;
    FRubberBand = true;
    FRubberRect.Right = FMouseX;
    FRubberRect.Bottom = FMouseY;
    RequestRepaint();
  } else {
    const int32_t hot = IndexAt(FMouseX, FMouseY);
    if (hot != FHotIndex) {
      FHotIndex = hot;
      RequestRepaint();
    }
  }
}

void TThumbBrowser::ReleaseLeft() {
  for (int32_t i = 0; i < static_cast<int32_t>(FRubberSelected.size()); ++i)
    if (FRubberSelected[i] && !FSelected[i]) SetSelection(i, ssNotify | ssValue);
  std::fill(FRubberSelected.begin(), FRubberSelected.end(), 0);
  FMouseDown = false;
  FRubberBand = false;
  RequestRepaint();
}

void TThumbBrowser::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  // A click is a press and release with no drag in between.
  const bool click = FMouseDown && !FRubberBand;
  ReleaseLeft();
  if (click) emit thumbClick(FFocusedIndex);
}

void TThumbBrowser::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseDoubleClickEvent(event);
  // The double click is reported for the cell focused by the preceding press.
  emit thumbDoubleClicked(FFocusedIndex);
  ReleaseLeft();
}

void TThumbBrowser::enterEvent(QEnterEvent* event) {
  FMouseInside = true;
  QAbstractScrollArea::enterEvent(event);
}

void TThumbBrowser::leaveEvent(QEvent* event) {
  FMouseInside = false;
  FHotIndex = -1;
  RequestRepaint();
  QAbstractScrollArea::leaveEvent(event);
}

void TThumbBrowser::wheelEvent(QWheelEvent* event) {
  // Touchpads send small deltas: one step per full notch accumulated.
  FWheelRest += event->angleDelta().y();
  QScrollBar* bar = verticalScrollBar();
  // A negative delta, a wheel turned toward the user, scrolls down.
  while (FWheelRest <= -120) {
    FWheelRest += 120;
    SetScrollPos(std::min(bar->value() + 4, bar->maximum()));
  }
  while (FWheelRest >= 120) {
    FWheelRest -= 120;
    SetScrollPos(std::max(bar->value() - 4, 0));
  }
  event->accept();
}

void TThumbBrowser::SetScrollPos(int32_t position) {
  verticalScrollBar()->setValue(position);
  ScrollChanged();
}

// The scroll area calls this when the user moves the bar, and only a changed position repaints.
void TThumbBrowser::scrollContentsBy(int, int) { ScrollChanged(); }

void TThumbBrowser::ScrollChanged() {
  const int32_t position = verticalScrollBar()->value();
  if (position != FScrollPos) {
    FScrollPos = position;
    viewport()->update();
  }
}

void TThumbBrowser::TimerTick() {
  // Picks up repaints that were deferred during painting.
  if (FNeedRepaint) RequestRepaint();
  if (!FMouseInside) return;
  QScrollBar* bar = verticalScrollBar();
  bool moved = false;
  // While the pointer is inside and within 40 px of the top or bottom, the view scrolls one unit
  // per tick.
  if (FMouseY < 40 && bar->value() > 0) {
    SetScrollPos(bar->value() - 1);
    moved = true;
  } else if (FMouseY > FClientHeight - 40 && bar->value() < bar->maximum()) {
    SetScrollPos(bar->value() + 1);
    moved = true;
  }
  if (moved) {
    // The hot thumbnail follows the content under the resting pointer.
    FHotIndex = FRubberBand ? -1 : IndexAt(FMouseX, FMouseY);
    RequestRepaint();
  }
}

// ---- keys ----

void TThumbBrowser::keyPressEvent(QKeyEvent* event) {
  // The scroll area's own arrow and page keys would move the bar a second time: not passed on.
  const bool handled = HandleKey(event);
  emit keyDown(event->key(), event->modifiers());
  if (handled) event->accept();
  else QWidget::keyPressEvent(event);
}

bool TThumbBrowser::HandleKey(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  QScrollBar* bar = verticalScrollBar();
  const int32_t n = FCount, c = FColumns, r = std::max(FVisibleRows, 1);
  const int32_t p = bar->value(), l = bar->pageStep(), m = bar->maximum();
  int32_t& f = FFocusedIndex;
  auto selectN = [&](int32_t i) { SetSelection(i, ssNotify | ssValue); };
  auto deselectN = [&](int32_t i) { SetSelection(i, ssNotify); };
  auto ifHidden = [&](int32_t pos) {
    if (!IsVisible(f)) SetScrollPos(std::clamp(pos, 0, m));
  };
  const int key = event->key();
  // With no thumbnails, no key is handled.
  if (n <= 0) return false;
  bool handled = true;
  if (ctrl && key == Qt::Key_A) {
    // Ctrl+A selects all, or clears the selection when all are already selected.
    SetSelection(-1, ssNotify | (selectedCount() == n ? 0u : uint32_t(ssValue)));
  } else if (ctrl) {
    switch (key) {
      case Qt::Key_Down: SetScrollPos(std::min(p + 1, m)); break;
      case Qt::Key_Up: SetScrollPos(std::max(p - 1, 0)); break;
      case Qt::Key_PageDown: SetScrollPos(std::min(p + l, m)); break;
      case Qt::Key_PageUp: SetScrollPos(std::max(p - l, 0)); break;
      case Qt::Key_Home: SetScrollPos(0); break;
      case Qt::Key_End: SetScrollPos(m); break;
      default: handled = false;
    }
  } else if (shift) {
    switch (key) {
      case Qt::Key_Down:
      case Qt::Key_PageDown: {
        // Shift+Down extends by one row and Shift+PageDown by a page of visible rows, selecting
        // the cells after focus up to the new one. Example: f 5 and c 4 select 6..9 and focus 9.
        const int32_t last = std::min(f + (key == Qt::Key_Down ? c : c * r), n - 1);
        const int32_t from = f;
        for (int32_t i = from + 1; i <= last; ++i) selectN(i);
        f = std::max(f, last);
        ifHidden(p + l);
        break;
      }
      case Qt::Key_Up:
      case Qt::Key_PageUp: {
        const int32_t start = std::max(f - (key == Qt::Key_Up ? c : c * r) + 1, 0);
        // Deselects from focus back over one row or page, then moves focus to the cell before them
        // and selects it. Example: f 9 and c 4 deselect 9..6 and focus 5.
        for (int32_t i = f; i >= start; --i) deselectN(i);
        f = std::max(start - 1, 0);
        selectN(f);
        ifHidden(p - l);
        break;
      }
      case Qt::Key_Right:
        f = std::min(f + 1, n - 1);
        selectN(f);
        ifHidden(std::min(p + l, m));
        break;
      case Qt::Key_Left:
        f = std::max(f - 1, 0);
        selectN(f);
        ifHidden(p - l);
        break;
      case Qt::Key_Home:
        // Flips each cell from focus down to 0, then makes sure cell 0 is selected.
        for (int32_t i = f; i >= 0; --i) SetSelection(i, ssNotify | ssToggle);
        f = 0;
        selectN(0);
        ifHidden(0);
        break;
      case Qt::Key_End:
        for (int32_t i = std::max(f, 0); i <= n - 1; ++i) selectN(i);
        f = n - 1;
        ifHidden(m);
        break;
      default: handled = false;
    }
  } else {
    // Plain keys clear the selection and select only the target cell.
    int32_t target = -2, pos = 0;
    switch (key) {
      case Qt::Key_Down: target = std::min(f + c, n - 1); pos = std::min(p + l, m); break;
      case Qt::Key_Up: target = std::max(f - c, 0); pos = p - l; break;
      case Qt::Key_Right: target = std::min(f + 1, n - 1); pos = std::min(p + l, m); break;
      case Qt::Key_Left: target = std::max(f - 1, 0); pos = p - l; break;
      case Qt::Key_Home: target = 0; pos = 0; break;
      case Qt::Key_End: target = n - 1; pos = m; break;
      default: handled = false;
    }
    if (handled) {
      SetSelection(-1, ssNotify);
      f = target;
      selectN(f);
      // The view scrolls only when the new focus is off screen, and ifHidden clamps the position
      // into the bar's range.
      ifHidden(pos);
    }
  }
  if (handled) RequestRepaint();
  return handled;
}

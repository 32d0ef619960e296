#pragma once
// The thumbnail view of a result folder: a grid of pictures with captions, selection flags, optional
// check boxes and a vertical scroll bar. Thumbnail i is row i of the owner's table; pictures, captions
// and check states come from the owner. Pictures are made one at a time by the view's own collector
// thread, newest request first, and kept in a bounded cache.

#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/gui/pictures.h"

class TThumbBrowser;

class TThumbCollectorThread {
public:
  explicit TThumbCollectorThread(TThumbBrowser* browser);
  // Stops and joins the thread when that has not been done.
  ~TThumbCollectorThread();
  TThumbCollectorThread(const TThumbCollectorThread&) = delete;
  TThumbCollectorThread& operator=(const TThumbCollectorThread&) = delete;

  void Start();
  void SetPendingCount(int32_t count);
  void WakeUp();
  // Lets the next wait sleep until a wake-up.
  void Sleep();
  void Terminate();
  void WaitFor();
  bool Terminated() const { return FTerminated.load(); }
  bool Finished() const { return FFinished.load(); }

private:
  void Execute();
  // -1 when no count waits.
  int32_t TakePendingCount();
  void WaitForWakeUp();

  TThumbBrowser* FBrowser;
  std::mutex FLock;  // guards FPendingCount and FWakeSet
  std::condition_variable FWake;
  int32_t FPendingCount = -1;
  bool FWakeSet = false;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

class TThumbBrowser : public QAbstractScrollArea {
  Q_OBJECT
  friend class TThumbCollectorThread;

public:
  explicit TThumbBrowser(QWidget* parent = nullptr);
  ~TThumbBrowser() override;

  // Selection flag values of SetSelection.
  enum : uint32_t { ssRepaint = 1, ssValue = 2, ssNotify = 4, ssToggle = 8 };

  void setThumbCount(int32_t count);
  void setThumbSize(int32_t size);
  void terminateCollectorThread();

  void select(int32_t index, bool value);
  void selectAll(bool value);
  int32_t selectedCount() const;
  int32_t firstSelected() const;
  int32_t nextSelected(int32_t index) const;
  bool isSelected(int32_t index) const;
  // index -1 stands for every thumbnail.
  void SetSelection(int32_t index, uint32_t flags);
  bool IsVisible(int32_t index) const;
  void RequestRepaint();

  // The picture shown when the owner gives none; may be set at any time.
  void setDefaultBitmap(const QImage& bitmap);
  bool ShowCheckBoxes = false;
  bool FAutoEnlarge = false;

  // Runs on the collector thread: the owner fills the picture of thumbnail i, or leaves it null.
  std::function<void(TThumbCollectorThread* sender, int32_t index, QImage& bitmap)> OnRequestBitmap;
  std::function<void(int32_t index, QString& text)> OnGetCaption;
  // The mark drawn at a thumbnail's top right corner (the table's icon of a deleted or lost file); a null
  // picture draws none. Asked on the window thread while painting.
  std::function<QPixmap(int32_t index)> OnGetMark;
  std::function<void(int32_t index, int32_t& state)> OnGetCheckboxState;
  std::function<void(int32_t index, int32_t state)> OnSetCheckboxState;

  virtual void doGetCheckboxState(int32_t index, int32_t& state);
  virtual void doSetCheckboxState(int32_t index, int32_t state);

  // The cached picture of i (a copy); with request set a missing one is asked of the collector.
  QImage GetCachedBitmap(int32_t index, bool request);
  // Stores the picture for i, evicting the least recently used one when the cache is full.
  bool StoreBitmap(int32_t index, const QImage& bitmap);
  int32_t PeekRequest();
  void PopRequest(int32_t index);
  void PushRequest(int32_t index);

  // Layout and state, read by tests and the owner.
  int32_t Count() const { return FCount; }
  int32_t CellWidth() const { return FCellWidth; }
  int32_t Columns() const { return FColumns; }
  // Where the hot thumbnail of that row and column is drawn enlarged: twice its cell, kept inside the view.
  QRect EnlargedCellRect(int32_t row, int32_t column) const;
  int32_t VisibleRows() const { return FVisibleRows; }
  int32_t FirstIndex() const { return FFirstIndex; }
  int32_t VisibleCount() const { return FVisibleCount; }
  int32_t CaptionHeight() const { return FCaptionHeight; }
  QRect CheckBoxRect() const { return FCheckBoxRect; }
  int32_t FocusedIndex() const { return FFocusedIndex; }
  int32_t HotIndex() const { return FHotIndex; }
  int32_t IndexAt(int32_t x, int32_t y) const;
  bool InCheckBox(int32_t x, int32_t y) const;
  // The use order of the cache, least recently used first, -1 for a free slot.
  std::vector<int32_t> CacheOrder();
  int32_t RequestCount();

signals:
  void thumbSelected(int index, bool selected);
  void thumbClick(int index);
  void thumbDoubleClicked(int index);
  void busyChanged(bool busy);
  // Every key pressed in the view, after the view has handled its own.
  void keyDown(int key, Qt::KeyboardModifiers modifiers);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  // Ties posted calls to the view: they run only while it exists (both sides on the window thread).
  struct TAlive {
    TThumbBrowser* View = nullptr;
  };

  void Layout();
  // Collector side of a count change: requests and pictures go under the lock.
  void ResetThumbs(int32_t count);
  // Window side of a count change: flags, count and layout.
  void ApplyCount(int32_t count);
  // The cached picture of i without a request and without marking it used.
  QImage PeekCachedBitmap(int32_t index);
  // Whether painting may ask for the picture of i: only as many from the first visible one as fit.
  bool MayRequest(int32_t index) const;
  void CacheOrderRemove(int32_t index);
  void CacheOrderAdd(int32_t index);
  void DrawCell(QPainter& painter, int32_t i, int32_t row, int32_t column, bool enlarged);
  void DrawThumb(QPainter& painter, int32_t i, const QRect& rect, bool selectedLook);
  void NotifyBusy();
  void NotifyIdle();
  void SetScrollPos(int32_t position);
  void ReleaseLeft();
  void RightPress(const QPoint& at);
  void ScrollChanged();
  void TimerTick();
  // True when the key is one of the view's own.
  bool HandleKey(QKeyEvent* event);

  int32_t FCount = 0;
  int32_t FCellWidth = 130, FCellHeight = 130;
  int32_t FScrollUnit = 10;
  int32_t FColumns = 1, FVisibleRows = 0;
  int32_t FClientWidth = 0, FClientHeight = 0;
  int32_t FRowOffset = 0;
  int32_t FFirstIndex = 0, FVisibleCount = 0;
  int32_t FFocusedIndex = -1;
  int32_t FHotIndex = -1;
  int32_t FScrollPos = -1;
  int32_t FCaptionHeight = 21;
  QRect FCheckBoxRect;
  bool FMouseDown = false, FRubberBand = false, FMouseInside = false;
  TRect FRubberRect;
  int32_t FMouseX = 0, FMouseY = 0;
  bool FPainting = false, FNeedRepaint = false;
  int32_t FWheelRest = 0;
  std::vector<uint8_t> FSelected, FRubberSelected;

  std::mutex FBitmapLock;  // guards FBitmaps, FCacheOrder and FDefaultBitmap
  std::vector<QImage> FBitmaps;
  std::vector<int32_t> FCacheOrder;
  QImage FDefaultBitmap;
  std::mutex FRequestLock;  // guards FRequests; taken inside FBitmapLock
  std::vector<int32_t> FRequests;

  std::shared_ptr<TAlive> FAlive;
  QTimer FTimer;
  std::unique_ptr<TThumbCollectorThread> FCollector;
};

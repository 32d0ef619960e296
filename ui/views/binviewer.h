#pragma once
// A text and hex viewer over a stream of any size: text (Latin-1 with CR, LF and CR LF ending lines),
// binary (fixed-width lines of characters), hex (the hex grid's rows) and Unicode (UTF-16LE) views.
// It reads only through the stream, one page at a time, and maps its scroll bar to byte offsets.

#include <QAbstractScrollArea>
#include <QString>
#include <cstdint>
#include <vector>

class TStream;

enum TViewerMode : int32_t { vbmodeText = 0, vbmodeBinary = 1, vbmodeHex = 2, vbmodeUnicode = 3 };

// One line of a page: where it starts in the stream and what it shows.
struct TViewLine {
  int64_t Start = 0;
  QString Text;
};

// Lays out up to maxLines lines from start over bytes already read (data holds the bytes from start
// on; atEnd: no bytes follow them). Lines wrap at charsPerLine.
std::vector<TViewLine> LayoutViewLines(TViewerMode mode, const uint8_t* data, int64_t length, int64_t start,
                                       int32_t charsPerLine, int32_t maxLines, bool atEnd);

class TBinViewer : public QAbstractScrollArea {
  Q_OBJECT
public:
  explicit TBinViewer(QWidget* parent = nullptr);

  // Not owned; nullptr detaches.
  void SetStream(TStream* stream);
  TStream* Stream() const { return FStream; }
  void SetMode(TViewerMode mode);
  TViewerMode Mode() const { return FMode; }

  // The first byte shown, and the lines of the page shown.
  int64_t TopOffset() const { return FTop; }
  const std::vector<TViewLine>& PageLines();
  void ScrollLines(int32_t lines);
  void ScrollToOffset(int64_t offset);
  // The last page, full where the item fills one: End and the scroll bar's end.
  void ScrollToLastPage();
  int32_t CharsPerLine() const;
  int32_t VisibleLines() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

private:
  void Relayout();
  std::vector<TViewLine> LayoutFrom(int64_t start, int32_t lines);
  int64_t PreviousLineStart(int64_t offset);
  int64_t Align(int64_t offset) const;
  int32_t BytesPerUnit() const { return FMode == vbmodeUnicode ? 2 : 1; }
  void UpdateBar();
  void OnScrollAction(int action);

  TStream* FStream = nullptr;
  int64_t FSize = 0;
  int64_t FTop = 0;
  TViewerMode FMode = vbmodeHex;
  std::vector<TViewLine> FPage;
  bool FPageValid = false;
  bool FAdjustingBar = false;
};

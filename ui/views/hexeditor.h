#pragma once
// The hex grid over a seekable stream of any size: rows of 16 bytes with their offsets in hex and in
// decimal, hex cells and character cells. Only one window of rows is ever read; the vertical scroll
// bar maps the whole stream onto 0..65535. It carries a cursor, a selection, block markers and the
// search state of the disk viewer.

#include <QAbstractScrollArea>
#include <QFont>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/views/hexfind.h"
#include "ui/views/hexgridtext.h"

class TStream;

class THexEditor : public QAbstractScrollArea {
  Q_OBJECT
public:
  explicit THexEditor(QWidget* parent = nullptr);
  ~THexEditor() override;

  // The data shown (not owned; the grid never writes to it). nullptr detaches it.
  void SetStream(TStream* stream);
  TStream* Stream() const { return FStream; }
  int64_t StreamSize() const { return FStream ? FSize : 0; }

  int64_t SelStart() const { return FSelStart; }
  int64_t SelEnd() const { return FSelEnd; }
  // The setters raise OnSelectionChange when the value changes; the start also moves the cursor cell.
  void SetSelStart(int64_t position);
  void SetSelEnd(int64_t position);
  int64_t CursorPos() const { return FCursorPos; }
  // Reads the window shown again (the bytes under it changed).
  void Reload();
  // Loads the window holding position unless it is loaded already, and moves the cursor cell there.
  void GotoPos(int64_t position);
  // While on, cells chosen by the user extend the selection instead of moving it.
  bool SelectActive() const { return FSelectActive; }
  void SetSelectActive(bool on) { FSelectActive = on; }
  // Rows whose first byte is a multiple of it get a red line; -1 switches the markers off.
  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t size);

  void SetFontOffset(const QFont& font);
  void SetFontHex(const QFont& font);
  void SetFontData(const QFont& font);
  // The three at once.
  void SetFonts(const QFont& font);

  // The text rendering of the selection (or, with wholeWindow, of the window shown), UTF-8.
  std::string SelectionText(bool wholeWindow) const;
  // The selection's text made a few windows at a time; it reads through this grid while it lives.
  std::unique_ptr<hexgrid::TSelectionTextWriter> SelectionTextWriter() const;

  // The search state and the find over the stream.
  hexgrid::THexFinder& Search() { return FSearch; }
  void Find(const std::string& pattern);

  std::function<void(THexEditor* sender, int64_t position)> OnCursorMove;
  std::function<void(THexEditor* sender, int64_t start, int64_t end)> OnSelectionChange;

  // Scrolling, as the keys and the scroll bar do it.
  void ScrollRows(int64_t rows);
  void ScrollPages(int64_t pages);
  void ScrollToStart();
  void ScrollToEnd();

  // Layout and window, for the owner and for tests.
  const hexgrid::TColumnWidths& ColumnWidths() const { return FWidths; }
  int32_t RowCount() const { return FRowCount; }
  int32_t RowHeight() const { return FRowHeight; }
  int32_t WindowSize() const { return FWindowSize; }
  int64_t WindowStart() const { return FWindowStart; }
  int32_t BigJumpPages() const { return FBigJump; }
  int32_t CurrentRow() const { return FCurRow; }
  int32_t CurrentCol() const { return FCurCol; }
  // The text of a cell of the window shown (row 0: the title row).
  std::string CellText(int32_t row, int32_t col) const;
  // The cell's rectangle in the viewport.
  QRect CellRect(int32_t row, int32_t col) const;
  // Reads through the stream; 0 without one.
  int32_t ReadAt(int64_t position, uint8_t* buffer, int32_t count) const;
  // Reads what the grid shows: 0 when the disk could not read every byte asked for.
  int32_t ReadShown(int64_t position, uint8_t* buffer, int32_t count) const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;

private:
  void RecalcLayout();
  void LoadWindow(int64_t position);
  void SetWindowStart(int64_t start);
  void UpdateScrollBars();
  void OnScrollAction(int action);
  // -1 when the cell holds no byte.
  int64_t PositionOfCell(int32_t row, int32_t col) const;
  int32_t ByteOfWindowIndex(int64_t index) const;
  // The user chose a cell.
  void SelectCell(int32_t row, int32_t col);
  // Moves the current cell to the position without raising events.
  void MoveCursorTo(int64_t position);
  bool CellAt(const QPoint& p, int32_t& row, int32_t& col) const;
  int32_t LastDataRow() const { return FRowCount - 1; }
  const QFont& FontOfColumn(int32_t col) const;
  // A failed read is made again block by block.
  int32_t PieceSize() const { return FBlockSize > 0 ? FBlockSize : 512; }

  TStream* FStream = nullptr;
  int64_t FSize = 0;
  std::vector<uint8_t> FWindow;
  std::vector<uint8_t> FReadable;  // per byte of the window: 1 when it was read
  int32_t FWindowSize = 0;
  int64_t FWindowStart = 0;
  int32_t FBigJump = 1;
  int32_t FBlockSize = 512;
  int64_t FCursorPos = 0;
  int64_t FSelStart = -1, FSelEnd = -1;
  bool FSelecting = false;
  bool FSelectActive = false;
  bool FAdjustingBar = false;
  int32_t FRowCount = 1;
  int32_t FRowHeight = 16;
  int32_t FCurRow = 1, FCurCol = hexgrid::kFirstHexCol;
  hexgrid::TColumnWidths FWidths{};
  QFont FFontOffset, FFontHex, FFontData;
  hexgrid::THexFinder FSearch;
};

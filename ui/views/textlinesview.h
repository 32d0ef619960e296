#pragma once
// A read-only view of many lines of text: the lines are kept as one block of bytes with the end of each
// line, and only the lines in sight are turned into text and laid out, when they are painted. A text of
// 63 MB takes about that much memory and shows at once, where a text document lays out every line first
// and takes several times it.

#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Lines of text as one block of bytes.
class TTextLines {
public:
  void Append(std::string_view line);
  // Room for this many bytes of lines, taken at once (pages the lines never reach are never touched).
  void Reserve(size_t bytes) { FText.reserve(bytes); }
  size_t Count() const { return FEnds.size(); }
  std::string_view Line(size_t i) const;
  // The longest line's length in bytes.
  size_t Longest() const { return FLongest; }
  // What the lines take: their bytes and the end of each.
  size_t MemoryBytes() const { return FText.capacity() + FEnds.capacity() * sizeof(size_t); }
  // Empties and frees.
  void Clear();

private:
  std::string FText;
  std::vector<size_t> FEnds;
  size_t FLongest = 0;
};

class TTextLinesView : public QAbstractScrollArea {
  Q_OBJECT
public:
  explicit TTextLinesView(QWidget* parent = nullptr);

  // How a line is shown; by default its bytes read as UTF-8.
  std::function<QString(std::string_view)> ShownLine;

  // Shows these lines from the first, with nothing selected.
  void SetLines(TTextLines lines);
  const TTextLines& Lines() const { return FLines; }
  // Empties the view and frees its lines.
  void Clear();
  int LineCount() const { return static_cast<int>(FLines.Count()); }
  QString Shown(int line) const;
  // Every line as shown, joined by line feeds.
  QString toPlainText() const;
  // Shows the lines of a text (split at line feeds).
  void setPlainText(const QString& text);

  // A selection in lines and characters of the shown lines, from an anchor to the cursor (in either order).
  void Select(int anchorLine, int anchorColumn, int cursorLine, int cursorColumn);
  void SelectAll();
  bool HasSelection() const;
  // The selected text as shown, its lines joined by line feeds.
  QString SelectedText() const;
  int FirstVisibleLine() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  struct TPlace {
    int Line = 0, Column = 0;
    bool operator<(const TPlace& o) const { return Line != o.Line ? Line < o.Line : Column < o.Column; }
    bool operator==(const TPlace& o) const = default;
  };
  void UpdateScrollBars();
  int LineHeight() const;
  int VisibleLines() const;
  // The line and column under a point of the viewport.
  TPlace PlaceAt(const QPoint& at) const;
  // A line as painted: a line longer than this many bytes is shown cut (it is copied whole).
  QString Painted(int line) const;
  static constexpr size_t kLongestPainted = 32768;

  TTextLines FLines;
  TPlace FAnchor, FCursor;
  bool FSelecting = false;
  static constexpr int kMargin = 4;
};

#pragma once
// A horizontal strip of large picture buttons with a caption under each picture, scrolled by a back and
// a forward button. A click selects an entry, a double click on the selected entry confirms it. Tab
// reaches the strip; the arrow keys, Home and End select the entries.

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QToolButton;

class TChooserItem {
public:
  std::string Caption;
  int32_t ImageIndex = -1;
  int32_t ItemID = -1;
  // A disabled entry is drawn faded and can be neither selected nor hovered.
  bool Enabled = true;
};

class TChooser : public QWidget {
  Q_OBJECT
public:
  explicit TChooser(QWidget* parent = nullptr);
  ~TChooser() override;

  // The new entry, owned by the strip; the caller fills its fields.
  TChooserItem* AddItem();
  TChooserItem* GetItem(int32_t index) const;
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  void Clear();
  // Selects the entry (nullptr for none), repaints and raises OnSelect.
  void SetSelected(TChooserItem* item);
  TChooserItem* Selected() const { return FSelected; }
  TChooserItem* Hovered() const { return FHover; }
  int32_t GetSelectedIndex() const;
  // The entry drawn at the point, or -1 where no entry is drawn. Left of the first cell counts as the
  // first visible entry.
  int32_t ItemIndexAt(int x, int y) const;

  int32_t FirstVisible() const { return FFirstVisible; }
  void SetFirstVisible(int32_t first);
  // The number of cells drawn at the current size.
  int32_t CellsDrawn() const;
  void ScrollBack();
  void ScrollForward();
  QToolButton* BackButton() const { return FBackButton; }
  QToolButton* ForwardButton() const { return FForwardButton; }

  // Pictures of the entries by ImageIndex; set by the owner, not owned.
  const std::vector<QPixmap>* Images = nullptr;

signals:
  void OnSelect(TChooser* sender);
  void OnHover(TChooser* sender);
  void OnDblClick(TChooser* sender);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

private:
  void recalc();
  void UpdateButtons();
  int32_t ButtonWidth() const;
  // Selects the next enabled entry from the selected one in the direction (+1, -1), or the first or
  // last enabled one (direction 0 from the front, from the back with last) and scrolls it into view.
  void SelectByKey(int32_t direction, bool last = false);

  std::vector<std::unique_ptr<TChooserItem>> FItems;
  TChooserItem* FSelected = nullptr;
  TChooserItem* FHover = nullptr;
  QToolButton* FBackButton = nullptr;
  QToolButton* FForwardButton = nullptr;
  int32_t FFirstVisible = 0;
  int32_t FMouseX = 0;
  int32_t FMouseY = 0;
};

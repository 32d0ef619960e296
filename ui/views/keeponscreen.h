#pragma once
// Every window that opens stays wholly on the screen's free area: one centred on a main window near an
// edge, or taller than the screen, is moved back and, where it must be, made smaller.

#include <QObject>
#include <QRect>

class QWidget;

// Moves (and if it is larger than the area, shrinks) the window so that its frame lies inside area.
void FitOnScreen(QWidget* window, const QRect& area);

// Installed on the application: fits each top-level window to the screen's free area as it is shown.
class TKeepOnScreen : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

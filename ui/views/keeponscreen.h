#pragma once
// Every window that opens stays wholly on the screen's free area: one centred on a main window near an
// edge, or taller than the screen, is moved back and, where it must be, made smaller.

#include <QMargins>
#include <QObject>
#include <QRect>

class QWidget;

// Where a window's inside goes (and how large it is) so that its frame (title bar included) lies inside
// area: frame is what the window manager adds around the inside.
QRect FittedClient(const QRect& client, const QMargins& frame, const QRect& area);

// The frame the window manager adds around window: its own once the window manager has framed it; before
// that, the frame of another framed window of the program, as the new one will get the same.
QMargins FrameMarginsOf(const QWidget* window);

// Moves (and if it is larger than the area, shrinks) the window so that its frame lies inside area.
void FitOnScreen(QWidget* window, const QRect& area);

// Installed on the application: fits each top-level window to the free area of the screen it opens on
// (that of the window it belongs to) as it is shown; a dialog that centres itself on its window once it
// has done so.
class TKeepOnScreen : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

/*
 * Shows a frameless splash window the size of its picture, centred on the available screen, and
 * polls a 100 ms platform timer. On each tick it either raises the window again or, once the time
 * is over or Alt is down, hides it, stops the timer, sets FDone and emits Done. ShowSplash starts
 * both the clock and the timer.
 */
#include "ui/dialogs/splashform.h"

#include <QLabel>
#include <QPixmap>

#include "ui/views/platformservice.h"

TSplashForm::TSplashForm()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FImage(new QLabel(this)),
      FTimer(Platform().CreateTimer(100)) {
  FImage->move(0, 0);
  FTimer->OnTimer = [this] { TimerTick(); };
}

TSplashForm::~TSplashForm() = default;

void TSplashForm::ShowSplash() {
  const QPixmap picture = FImage->pixmap();
  // Without a picture the window is 1×1 rather than an empty size.
  const QSize size = picture.isNull() ? QSize(1, 1) : picture.size();
  FImage->resize(size);
  resize(size);
  const QRect screen = Platform().AvailableScreenGeometry();
  move(screen.x() + (screen.width() - size.width()) / 2, screen.y() + (screen.height() - size.height()) / 2);
  show();
  FDone = false;
  FStartMs = Platform().NowMs();
  FTimer->SetEnabled(true);
}

void TSplashForm::TimerTick() {
  // Whole seconds, truncated: with FShowTimeSeconds 3 the splash stays while elapsed is 0 to 3, so
  // until 4000 ms have passed.
  const int64_t elapsedSeconds = (Platform().NowMs() - FStartMs) / 1000;
  if (FShowTimeSeconds >= elapsedSeconds && !Platform().AltKeyDown()) {
    // Raising it again keeps it above any windows opened while the program starts.
    raise();
    return;
  }
  hide();
  FTimer->SetEnabled(false);
  FDone = true;
  emit Done();
}

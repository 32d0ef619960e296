#pragma once
// The splash screen: one picture in the middle of the screen while the program starts. It ends by
// itself once its time is over or Alt is held, and then says so through Done.

#include <QWidget>
#include <cstdint>
#include <memory>

class QLabel;
class TGuiTimer;

class TSplashForm : public QWidget {
  Q_OBJECT
public:
  TSplashForm();
  ~TSplashForm() override;

  // Sizes the window to its picture, centres it on the screen, shows it and starts the timer.
  void ShowSplash();
  // Every 100 ms while running.
  void TimerTick();

  QLabel* FImage;
  std::unique_ptr<TGuiTimer> FTimer;
  int32_t FShowTimeSeconds = 3;
  bool FDone = false;

signals:
  void Done();

private:
  // The stopwatch's start, on the platform clock.
  int64_t FStartMs = 0;
};

// ctest-labels: ui-shell
// The splash ends at the first tick after its whole seconds have passed, or at the next tick once Alt
// is held; the fake clock drives its 100 ms timer.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>

#include "tests/ui/support/fakeplatform.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/splashform.h"

namespace splashform_test {
struct TSplashCase {
  int32_t showSeconds;
  // A negative value means Alt is never pressed in that case.
  int64_t altAtMs;  // -1: never
  int64_t endsAtMs;
};

// Each instance runs the same body with one TSplashCase from the Times list below.
class SplashTest : public UiTest, public ::testing::WithParamInterface<TSplashCase> {};

TEST_P(SplashTest, EndsAtTheExpectedTick) {
  const TSplashCase c = GetParam();
  TFakePlatformScope platform;
  TSplashForm splash;
  splash.FShowTimeSeconds = c.showSeconds;
  QSignalSpy done(&splash, &TSplashForm::Done);
  splash.ShowSplash();
  EXPECT_TRUE(splash.isVisible());
  int64_t endedAt = -1;
  // The 10 s limit ends the loop even if the splash never finishes, and endedAt stays -1.
  while (platform.Fake.Now < 10000 && endedAt < 0) {
    if (c.altAtMs >= 0 && platform.Fake.Now >= c.altAtMs) platform.Fake.Alt = true;
    // Advancing the fake clock in 10 ms steps fires the splash's 100 ms timer whenever a tick
    // falls due, so the end is seen within one step.
    platform.Fake.Advance(10);
    if (splash.FDone) endedAt = platform.Fake.Now;
  }
  EXPECT_EQ(endedAt, c.endsAtMs);
  EXPECT_EQ(done.count(), 1);
  EXPECT_FALSE(splash.isVisible());
  EXPECT_FALSE(splash.FTimer->Enabled());
  // Two more seconds would be many more ticks, so a second Done would appear here if the timer had
  // kept running.
  platform.Fake.Advance(2000);
  EXPECT_EQ(done.count(), 1) << "the timer stays off once the splash ended";
}

// The cases run as follows. Three seconds ends at 4000 ms, and zero seconds ends at 1000 ms. Alt
// held from 1550 ms ends the splash at the 1600 ms tick, long before its three seconds.
INSTANTIATE_TEST_SUITE_P(Times, SplashTest,
                         ::testing::Values(TSplashCase{3, -1, 4000}, TSplashCase{0, -1, 1000},
                                           TSplashCase{3, 1550, 1600}, TSplashCase{1, -1, 2000}));

TEST_F(UiTest, SplashIsCentredOnTheScreenAtItsPictureSize) {
  TFakePlatformScope platform;
  platform.Fake.Screen = QRect(0, 0, 1000, 800);
  TSplashForm splash;
  QPixmap picture(200, 100);
  picture.fill(Qt::red);
  splash.FImage->setPixmap(picture);
  splash.ShowSplash();
  EXPECT_EQ(splash.size(), QSize(200, 100));
  // The picture is centred on the fake screen: (1000 - 200) / 2 = 400 and (800 - 100) / 2 = 350.
  EXPECT_EQ(splash.pos(), QPoint(400, 350));
}

}  // namespace splashform_test

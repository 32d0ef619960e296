#pragma once
// Screenshots of the windows: each set registers its shots in a file of this folder with KV_SCREENSHOT;
// ./screenshots.sh SET runs kv_screens under Xvfb, which shows every shot of SET and writes
// build/screens/SET/<name>.png.

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TScreenShot {
  std::string Set, Name;
  // Builds the window to shoot, filled with example content; the runner shows it (when the maker has not),
  // lets it settle and grabs it. The widget is deleted after the shot.
  std::function<std::unique_ptr<QWidget>()> Make;
};

std::vector<TScreenShot>& ScreenShots();

// The folder the shots are written to; a shot that draws several steps writes the earlier ones there.
std::string& ScreenShotFolder();

// Runs the event loop for about ms milliseconds so that timers and posted work land before a shot.
void Settle(int ms);

// Runs action; the first message box it shows is drawn as <name>.png into the shot folder and closed
// unanswered.
void ShootMessageBoxOf(const std::string& name, const std::function<void()>& action);

namespace walk {
class TWalkDriver;
}
class QPixmap;
// Ends a walk the shots drove (the dialog service and settings left as the other sets expect) and gives
// its last picture as the set's own.
std::unique_ptr<QWidget> EndShotWalk(walk::TWalkDriver& walker, const QPixmap& last);

struct TScreenShotRegistration {
  TScreenShotRegistration(const char* set, const char* name, std::function<std::unique_ptr<QWidget>()> make) {
    ScreenShots().push_back({set, name, std::move(make)});
  }
};

#define KV_SCREEN_CAT2(a, b) a##b
#define KV_SCREEN_CAT(a, b) KV_SCREEN_CAT2(a, b)
// KV_SCREENSHOT("views", "chooser") { auto w = std::make_unique<...>(); ...; return w; }
// Named by a counter, not the line: the sources are compiled several to a unit.
#define KV_SCREENSHOT(set, name) KV_SCREENSHOT_NUMBERED(set, name, __COUNTER__)
#define KV_SCREENSHOT_NUMBERED(set, name, n)                                                        \
  static std::unique_ptr<QWidget> KV_SCREEN_CAT(KvShot_, n)();                                      \
  static TScreenShotRegistration KV_SCREEN_CAT(KvShotReg_, n)(set, name, &KV_SCREEN_CAT(KvShot_, n)); \
  static std::unique_ptr<QWidget> KV_SCREEN_CAT(KvShot_, n)()

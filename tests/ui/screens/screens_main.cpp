// kv_screens SET OUTDIR [EXEPATH [LOCALE]]: writes OUTDIR/<name>.png for every registered shot of SET, with
// the texts of LOCALE's language file (English when none is named).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/logging.h"
#include "tests/ui/screens/screens.h"
#include "ui/views/queuepump.h"

// A function-local static, so the registration objects that KV_SCREENSHOT places in other units
// can append to it during static initialization, before main runs, whatever order those units
// start in.
std::vector<TScreenShot>& ScreenShots() {
  static std::vector<TScreenShot> shots;
  return shots;
}

std::string& ScreenShotFolder() {
  static std::string folder;
  return folder;
}

// Pumps events for at most 20 ms per pass with a 10 ms sleep after each, until ms have passed; the
// last pass can run past ms by up to about 30 ms.
void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// The watch timer starts before action runs, so while action blocks in a modal box, that box's own
// event loop still fires it every 50 ms. Rejecting the box ends the loop and lets action return,
// and watch stops when it leaves scope. If action shows no message box, nothing is written.
void ShootMessageBoxOf(const std::string& name, const std::function<void()>& action) {
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [name] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        Settle(200);
        box->grab().save(QString::fromStdString(ScreenShotFolder() + "/" + name + ".png"), "PNG");
        box->reject();
        return;
      }
  });
  watch.start(50);
  action();
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kv_screens SET OUTDIR [EXEPATH [LOCALE]]\n");
    return 2;
  }
  QApplication app(argc, argv);
  QIcon::setThemeName("Adwaita");
  // The program's folder (lang/, images/) in the build tree.
  if (argc > 3) SetExePathOverride(argv[3]);
  Logger = new TLogger();
  // The shots read the shipped settings; whatever they write goes to a home folder of their own.
  char home[] = "/tmp/kvscreens-XXXXXX";
  if (mkdtemp(home)) setenv("HOME", home, 1);
  Config = new TConfig();
  Language = new TLanguage();
  Language->setliffoldername("lang");
  if (!Language->setLocale(argc > 4 ? argv[4] : "en")) return 2;
  TQueuePump pump;

  const std::string set = argv[1];
  QDir().mkpath(argv[2]);
  ScreenShotFolder() = argv[2];
  int written = 0, failed = 0;
  for (auto& shot : ScreenShots()) {
    if (shot.Set != set) continue;
    std::unique_ptr<QWidget> w;
    try {
      w = shot.Make();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", shot.Name.c_str(), e.what());
    }
    // A maker that threw or returned nothing counts as failed.
    if (!w) {
      ++failed;
      continue;
    }
    if (!w->isVisible()) w->show();
    w->raise();
    Settle(400);
    QString file = QString::fromStdString(std::string(argv[2]) + "/" + shot.Name + ".png");
    if (w->grab().save(file, "PNG")) {
      std::printf("%s\n", file.toStdString().c_str());
      ++written;
    } else {
      ++failed;
    }
    // The widget is deleted before the next maker runs, and the short settle lets work posted
    // while it closed be handled first.
    w.reset();
    Settle(50);
  }
  std::printf("%d written, %d failed\n", written, failed);
  // Only removes the folder while HOME still names it.
  if (std::getenv("HOME") == std::string(home)) QDir(home).removeRecursively();
  // Success needs at least one picture and no failure, so a SET with no registered shots exits 1.
  return failed == 0 && written > 0 ? 0 : 1;
}

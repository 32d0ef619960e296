// The windows that show large texts, as a person opens them: the report viewer opening a text of 20 MB
// and one of 63 MB, and the disk viewer dumping a 4 MiB selection to the log and to the clipboard. For
// each: the time until it is shown, the longest time the window's event loop stood still meanwhile (a
// timer of 5 ms ticks beside it), the memory it added at its peak and what stays once the window is
// closed. Beside them in the same run: `wc -l` of the same text (reading it once) and a plain Qt text view
// (QPlainTextEdit) given the whole text. Every measurement runs in a child process of its own.
//   ui_textviews_bench
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench/childrun.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "core/logging.h"
#include "storage/imagedisk.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "ui/dialogs/reportform.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"

namespace {

struct TResult {
  double Seconds = 0, StallMs = 0, AddedMiB = 0, AfterCloseMiB = 0;
  std::string Note;
};

double RssMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// Runs body in a child with its own window library, after warm-up (a small text shown and closed, so that
// fonts and the like are loaded before the start is measured). body answers the seconds, the longest stall
// and the memory after closing (MiB above the start); the parent adds the peak from the child's rusage.
TResult InChild(const std::function<void()>& warmUp, const std::function<TResult(double baseMiB)>& body) {
  double peak = 0;
  const std::string text = RunInChild(
      [&] {
        static int argc = 1;
        static char name[] = "ui_textviews_bench";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        if (!Logger) Logger = new TLogger();
        if (!Language) Language = new TLanguage();
        warmUp();
        QApplication::processEvents();
        const double base = RssMiB();
        const TResult r = body(base);
        char line[512];
        std::snprintf(line, sizeof line, "%f %f %f %f %s", r.Seconds, r.StallMs, base, r.AfterCloseMiB, r.Note.c_str());
        return std::string(line);
      },
      peak);
  TResult r;
  double base = 0;
  char note[256] = "";
  std::sscanf(text.c_str(), "%lf %lf %lf %lf %255[^\n]", &r.Seconds, &r.StallMs, &base, &r.AfterCloseMiB, note);
  r.Note = note;
  r.AddedMiB = peak - base;
  return r;
}

// Counts the longest time between two ticks of a 5 ms timer while it runs.
class TStallWatch {
public:
  TStallWatch() {
    FClock.start();
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      FLongest = std::max(FLongest, FClock.restart());
    });
    FTimer.start(5);
  }
  double LongestMs() const { return static_cast<double>(FLongest); }

private:
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLongest = 0;
};

// Runs the event loop until done answers true, and a little longer, so that a timer that stood still
// ticks once more.
void RunUntil(const std::function<bool()>& done) {
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 30) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

TResult Report(const std::string& file, const std::string& small) {
  auto warmUp = [&] {
    TFormReport form;
    form.ShowReport(small);
    RunUntil([&] { return !form.Reading(); });
    form.close();
  };
  return InChild(warmUp, [&](double base) {
    TResult r;
    auto form = std::make_unique<TFormReport>();
    TStallWatch stalls;
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    QTimer::singleShot(0, [&] {
      form->ShowReport(file);
      shown = true;
    });
    RunUntil([&] { return shown && !form->Reading(); });
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.StallMs = stalls.LongestMs();
    r.Note = std::to_string(form->LineCount()) + " lines";
    form->close();
    QApplication::processEvents();
    r.AfterCloseMiB = RssMiB() - base;
    return r;
  });
}

TResult PlainTextView(const std::string& file, const std::string& small) {
  auto warmUp = [&] {
    QPlainTextEdit view;
    view.setPlainText(QString::fromStdString(TTempDir::ReadFile(small)));
    view.show();
    QApplication::processEvents();
  };
  return InChild(warmUp, [&](double base) {
    TResult r;
    QPlainTextEdit view;
    view.setReadOnly(true);
    view.setLineWrapMode(QPlainTextEdit::NoWrap);
    view.resize(760, 560);
    view.show();
    TStallWatch stalls;
    QApplication::processEvents();
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    QTimer::singleShot(0, [&] {
      view.setPlainText(QString::fromStdString(TTempDir::ReadFile(file)));
      view.repaint();
      done = true;
    });
    RunUntil([&] { return done; });
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.StallMs = stalls.LongestMs();
    r.Note = std::to_string(view.document()->blockCount()) + " lines";
    view.clear();
    view.close();
    QApplication::processEvents();
    r.AfterCloseMiB = RssMiB() - base;
    return r;
  });
}

TResult Dump(const std::string& image, const std::string& log, bool toLog) {
  return InChild([] {}, [&](double base) {
    TResult r;
    Logger->AddSink(std::make_unique<TTextFileLogSink>(TLogLevel::INFO, log, false, false));
    TFormSearch search;
    TFormOfs ofs;
    auto viewer = std::make_unique<TFormDiskViewer>(&search, &ofs);
    TImageDisk disk(image);
    viewer->ShowDisk(&disk);
    THexEditor* grid = viewer->HexEditor();
    grid->SetSelStart(0);
    grid->SetSelEnd(4 * 1024 * 1024 - 1);
    QApplication::processEvents();
    const double before = RssMiB() - base;
    TStallWatch stalls;
    const auto start = std::chrono::steady_clock::now();
    bool started = false;
    QTimer::singleShot(0, [&] {
      if (toLog)
        viewer->DumpSelToLog();
      else
        viewer->DumpSelToClipboard();
      started = true;
    });
    RunUntil([&] { return started && !viewer->Dumping(); });
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.StallMs = stalls.LongestMs();
    r.Note = toLog ? "log " + std::to_string(TTempDir::ReadFile(log).size() / 1048576) + " MiB"
                   : "clipboard " + std::to_string(QApplication::clipboard()->text().size() / 1048576) + " Mi chars";
    viewer->close();
    QApplication::clipboard()->clear();
    QApplication::processEvents();
    r.AfterCloseMiB = RssMiB() - base - before;
    return r;
  });
}

TResult WordCount(const std::string& file) {
  TResult r;
  const auto start = std::chrono::steady_clock::now();
  int code = -1;
  r.Note = RunCapture({"sh", "-c", "wc -l < '" + file + "'"}, &code);
  while (!r.Note.empty() && r.Note.back() == '\n') r.Note.pop_back();
  r.Note += " lines";
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return r;
}

// A log of the program's own form: REPORT lines and a few others, lines of about 90 characters.
std::string MakeLog(const TTempDir& dir, const std::string& name, int64_t bytes) {
  const std::string path = dir / name;
  std::ofstream out(path, std::ios::binary);
  int64_t written = 0;
  for (int64_t i = 0; written < bytes; ++i) {
    char line[160];
    const int n = std::snprintf(line, sizeof line, "12:%02d:%02d  %08llx  %s: file %lld of the folder DCIM/100CANON, 4096 bytes at cluster %lld\r\n",
                                static_cast<int>(i / 60 % 60), static_cast<int>(i % 60), static_cast<unsigned long long>(i),
                                i % 7 == 0 ? "INFO    " : "REPORT  ", static_cast<long long>(i), static_cast<long long>(i * 8 + 2));
    out.write(line, n);
    written += n;
  }
  return path;
}

void Print(const char* what, const TResult& r) {
  std::printf("%-44s %9.2f %11.0f %10.1f %12.1f  %s\n", what, r.Seconds, r.StallMs, r.AddedMiB, r.AfterCloseMiB,
              r.Note.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TTempDir dir;
  const std::string tiny = MakeLog(dir, "report.txt", 20'000);
  const std::string small = MakeLog(dir, "report20.txt", 20'000'000);
  const std::string large = MakeLog(dir, "report63.txt", 63'000'000);
  const std::string image = dir / "disk.img";
  {
    std::ofstream out(image, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 11);
    for (int i = 0; i < 8; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  std::printf("%-44s %9s %11s %10s %12s  %s\n", "what", "seconds", "stall ms", "peak +MiB", "closed +MiB", "note");
  for (const auto& [what, file] : {std::pair{"report viewer, 20 MB text", small}, std::pair{"report viewer, 63 MB text", large}}) {
    Print(what, Report(file, tiny));
    Print("  beside it: plain Qt text view", PlainTextView(file, tiny));
    Print("  beside it: wc -l", WordCount(file));
  }
  Print("disk viewer, 4 MiB dumped to the log", Dump(image, dir / "log.txt", true));
  Print("disk viewer, 4 MiB dumped to the clipboard", Dump(image, dir / "log2.txt", false));
  return 0;
}

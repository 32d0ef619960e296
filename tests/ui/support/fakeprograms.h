#pragma once
// Helpers for window tests that start fake programs: their recorded lines, waiting with the event loop
// running, and whether a process still runs.

#include <sys/types.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir.h"

inline std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Runs the event loop until done() or the bound, which only catches a hang.
template <typename F>
bool WaitFor(F done, int ms = 120000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline bool PidAlive(pid_t pid) {
  // A zombie still answers kill(0); its state letter tells.
  std::string all = TTempDir::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] != 'Z';
}

// ctest-labels: ui-shell
// The completion sound starts the first player found on the search path with the file as its one
// argument, without a shell; with no player nothing starts. The log file handed to the windows holds
// the line logged just before.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/logfile.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "ui/mainwindow/soundoutput.h"
#include "ui/views/logfileaccess.h"

namespace soundoutput_test {

namespace fs = std::filesystem;

// A fake player: writes its arguments, one a line, to <name>.args beside itself.
void FakePlayer(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << path
                      << ".args\"\n";
  chmod(path.c_str(), 0755);
}

std::string WaitForFile(const std::string& path) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);  // only against a hang
  while (std::chrono::steady_clock::now() < end) {
    std::string text = TTempDir::ReadFile(path);
    if (!text.empty()) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(SoundOutput, FirstPlayerOnThePathGetsTheFileAsItsOneArgument) {
  TTempDir dir;
  const std::string bin = dir.Path + "/bin", later = dir.Path + "/later";
  fs::create_directories(bin);
  fs::create_directories(later);
  FakePlayer(bin, "paplay");
  FakePlayer(later, "pw-play");
  TProcessSoundOutput output(bin + ":" + later);
  EXPECT_EQ(output.FindPlayer(), later + "/pw-play") << "pw-play is tried before paplay";

  TProcessSoundOutput paOnly(bin);
  EXPECT_EQ(paOnly.FindPlayer(), bin + "/paplay");
  const std::string sound = dir.Path + "/complete; touch " + dir.Path + "/injected.wav";
  paOnly.PlayWave(sound);
  EXPECT_EQ(WaitForFile(bin + "/paplay.args"), sound + "\n");
  EXPECT_FALSE(fs::exists(dir.Path + "/injected.wav")) << "no shell sees the name";
}

TEST(SoundOutput, NoPlayerOrRelativeFoldersStartNothing) {
  TTempDir dir;
  FakePlayer(dir.Path, "aplay");
  for (const std::string& path : {std::string(), std::string(":"), std::string("."), std::string("relative/bin")}) {
    SCOPED_TRACE(path);
    TProcessSoundOutput output(path);
    EXPECT_EQ(output.FindPlayer(), "");
    output.PlayWave(dir.Path + "/x.wav");
    output.PlayMp3(dir.Path + "/x.mp3");
  }
  EXPECT_FALSE(fs::exists(dir.Path + "/aplay.args"));
}

TEST(LogFileAccess, LineLoggedJustBeforeIsInTheFile) {
  TTempDir dir;
  const std::string file = dir.Path + "/korvesta_log.txt";
  auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::INFO, file, false, false);
  TLogSink* raw = sink.get();
  Logger->AddSink(std::move(sink));
  Logger->Log(TLogLevel::INFO, "the line just before opening the log");
  const std::string name = FlushedLogFileName();
  Logger->RemoveSink(raw);
  EXPECT_EQ(name, file);
  std::string text = TTempDir::ReadFile(name);
  EXPECT_NE(text.find("the line just before opening the log"), std::string::npos);
}

}  // namespace soundoutput_test

// ctest-labels: ui-walk
// A file of the results opened with Open (Edit menu) is copied into the run's private temporary folder
// for the desktop's program. The program runs in a child process, started the way the program starts,
// and ends the two ways a person ends it: File, Exit, and SIGTERM (the session ends, kill). Either way,
// and whether the temporary folder (TMPDIR) is a person's own or one every user may write to, the run's
// folder and the copy in it are gone once the process has ended.
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>

#include "core/unicodeprocess.h"
#include "engine/recovery.h"
#include "tests/ui/walk/walkdriver.h"

extern char** environ;

namespace openedcopies_test {
using namespace walk;

constexpr const char* kEndVar = "KV_WALK_CHILD_END";
constexpr const char* kImageVar = "KV_WALK_CHILD_IMAGE";
constexpr const char* kReportVar = "KV_WALK_CHILD_REPORT";
constexpr const char* kFileName = "Holiday notes.txt";

// A small FAT volume holding one text file.
TMadeImage MakeNotesImage(const TTempDir& dir) {
  TMadeImage image;
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) image.Why = "tool missing: mkfs.fat or mcopy";
  if (!image) return image;
  image.Path = dir / "walk-notes.img";
  const std::string file = dir.WriteFile(kFileName, Pattern(3000, 5));
  EXPECT_TRUE(Run({"mkfs.fat", "-F", "16", "-n", "NOTES", "-C", image.Path, "16384"}) &&
              Run({"mcopy", "-i", image.Path, file, "::/"}))
      << "mkfs.fat or mcopy failed";
  image.Files[kFileName] = Sha256Hex(Pattern(3000, 5));
  return image;
}

// The lines the child wrote to the report so far.
std::map<std::string, std::string> ReadReport(const std::string& path) {
  std::map<std::string, std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    out[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return out;
}

class OpenedCopiesWalk : public WalkTest {
protected:
  void TearDown() override {
    SetDesktopOpener(nullptr);
    WalkTest::TearDown();
  }
};

// The child: the program started, the image loaded, scanned, its file opened; then the end the parent
// asked for.
TEST_F(OpenedCopiesWalk, DISABLED_ChildRun) {
  const char* end = std::getenv(kEndVar);
  const char* image = std::getenv(kImageVar);
  const char* reportPath = std::getenv(kReportVar);
  ASSERT_TRUE(end && image && reportPath) << "started by the test below only";
  std::ofstream report(reportPath, std::ios::app);
  std::vector<std::string> opened;
  SetDesktopOpener([&opened](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenFolderListing(kFileName)) << GridNames().join(", ").toStdString();
    ClickRow(W().NewFileListGrid, GridCell(GridRow(kFileName)));
    Fake.Answers.push_back(mrYes);  // the copy goes to the temporary folder: yes
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionOpenItem"));
    ASSERT_TRUE(WaitFor([&] { return !opened.empty(); }, 60000)) << "the file was not handed to the desktop's program";
    const std::string copy = opened.front();
    EXPECT_EQ(Sha256Hex(ReadWholeFile(copy)), Sha256Hex(Pattern(3000, 5))) << copy;
    report << "temp " << W().fRecovery->FTempPath << "\n" << "copy " << copy << "\n" << std::flush;
    if (std::string(end) == "term") {
      report << "ready\n" << std::flush;
      // The parent's SIGTERM closes the window; the bound only ends a child the parent never signals.
      EXPECT_TRUE(WaitFor([&] { return !W().isVisible(); }, 180000)) << "no SIGTERM came";
    }
  });
  EXPECT_EQ(Exit, 0);
  report << "ended\n" << std::flush;
}

// Runs the child until it has ended: SIGTERM once it says it is ready (with term). Answers its exit
// status, -1 when it did not end by itself within the bound, which only catches a hang.
int RunChild(const std::string& end, const std::string& image, const std::string& reportPath, const std::string& tmpDir) {
  const std::vector<std::string> args = {"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                         "--gtest_filter=OpenedCopiesWalk.DISABLED_ChildRun"};
  std::vector<std::string> env = {std::string(kEndVar) + "=" + end, std::string(kImageVar) + "=" + image,
                                  std::string(kReportVar) + "=" + reportPath, "TMPDIR=" + tmpDir,
                                  // A desktop session's runtime folder; without one the window library
                                  // makes one in TMPDIR.
                                  "XDG_RUNTIME_DIR=" + tmpDir + "-runtime"};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("TMPDIR=", 0) != 0 && std::string(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
      env.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  bool signalled = end != "term";
  int status = 0;
  for (int waited = 0; waited < 300000; waited += 20) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!signalled && ReadReport(reportPath).count("ready")) {
      kill(pid, SIGTERM);
      signalled = true;
    }
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST_F(OpenedCopiesWalk, TheOpenedCopyGoesWithTheRunOnExitAndOnSigterm) {
  const TMadeImage image = MakeNotesImage(Images);
  if (!image) GTEST_SKIP() << image.Why;
  struct TTempCase {
    const char* Name;
    mode_t Mode;
  } temps[] = {{"own", 0700}, {"shared", 01777}};
  for (const TTempCase& t : temps)
    for (const char* end : {"exit", "term"}) {
      SCOPED_TRACE(std::string(t.Name) + " TMPDIR, " + end);
      const std::string tmpDir = Images / (std::string("tmp-") + t.Name + "-" + end);
      ASSERT_TRUE(std::filesystem::create_directory(tmpDir));
      ASSERT_EQ(chmod(tmpDir.c_str(), t.Mode), 0);
      ASSERT_TRUE(std::filesystem::create_directory(tmpDir + "-runtime"));
      ASSERT_EQ(chmod((tmpDir + "-runtime").c_str(), 0700), 0);
      const std::string reportPath = Images / (std::string("report-") + t.Name + "-" + end);
      EXPECT_EQ(RunChild(end, image.Path, reportPath, tmpDir), 0) << "the program did not end cleanly";
      const auto report = ReadReport(reportPath);
      ASSERT_TRUE(report.count("temp") && report.count("copy")) << "the child did not open the file";
      EXPECT_TRUE(report.count("ended")) << "the program body did not return";
      const std::string temp = report.at("temp");
      const std::string copy = report.at("copy");
      ASSERT_FALSE(temp.empty());
      EXPECT_EQ(copy.rfind(temp, 0), 0u) << copy << " is not in " << temp;
      EXPECT_FALSE(std::filesystem::exists(copy)) << "the opened copy outlived the run";
      EXPECT_EQ(temp.rfind(tmpDir + "/", 0), 0u) << temp << " is not in the TMPDIR " << tmpDir;
      EXPECT_FALSE(std::filesystem::exists(temp)) << "the temporary folder outlived the run";
      std::string left;
      for (const auto& e : std::filesystem::directory_iterator(tmpDir)) left += " " + e.path().filename().string();
      EXPECT_TRUE(left.empty()) << "the run left in TMPDIR:" << left;
    }
}

}  // namespace openedcopies_test

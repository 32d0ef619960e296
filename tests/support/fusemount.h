#pragma once
// A FUSE driver that the test runs in the foreground: the driver writes the last of a volume after umount
// has returned, so its end is waited for before anything reads the image.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_capture.h"

class TFuseMount {
public:
  TFuseMount() = default;
  TFuseMount(const TFuseMount&) = delete;
  TFuseMount& operator=(const TFuseMount&) = delete;
  ~TFuseMount() { Finish(); }

  // Starts the driver (its name found as every tool's is) with its output thrown away and waits until dir
  // is a mount point; false when the driver ended first or the mount never came.
  bool Start(std::vector<std::string> args, const std::string& dir) {
    FDir = dir;
    args[0] = ToolProgram(args[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&FPid, argv[0], &actions, nullptr, argv.data(), environ) != 0) FPid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // A bound that only catches a mount that never comes.
    for (int i = 0; FPid > 0 && i < 1200 && !Mounted(); ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
        FPid = 0;
        break;
      }
      usleep(50000);
    }
    return Mounted();
  }

  bool Mounted() const {
    struct stat a {}, b {};
    return FPid > 0 && stat(FDir.c_str(), &a) == 0 && stat((FDir + "/..").c_str(), &b) == 0 && a.st_dev != b.st_dev;
  }

  // Unmounts and waits for the driver; true when it ended well.
  bool Finish() {
    if (FPid <= 0) return false;
    const bool unmounted = RunWithInput({"umount", FDir}, "/dev/null") == 0;
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 2400 && (done = waitpid(FPid, &status, WNOHANG)) == 0; ++i) usleep(50000);
    if (done == 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
    }
    FPid = 0;
    return unmounted && done != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

private:
  std::string FDir;
  pid_t FPid = 0;
};

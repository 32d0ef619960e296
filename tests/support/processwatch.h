#pragma once
// Watching programs a test starts from outside: whether a process still runs, a bounded wait for its end
// or for a file it writes, and a program that starts a program of its own and, on TERM, ends it and leaves
// a mark.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/tempdir.h"

// A process runs (a zombie has ended).
inline bool ProcessRuns(pid_t pid) {
  const std::string stat = TTempDir::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The bounds of these waits only catch a hang.
inline bool ProcessEndsWithin(pid_t pid, int boundMs = 30000) {
  for (int waited = 0; waited < boundMs && ProcessRuns(pid); waited += 10) usleep(10000);
  return !ProcessRuns(pid);
}

inline bool FileAppearsWithin(const std::string& path, int boundMs = 180000) {
  for (int waited = 0; waited < boundMs; waited += 10) {
    if (std::filesystem::exists(path)) return true;
    usleep(10000);
  }
  return false;
}

inline pid_t PidInFile(const std::string& path) {
  const std::string text = TTempDir::ReadFile(path);
  return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

// Writes dir/group.sh: it starts `sleep 600` and, on TERM, ends it, writes dir/cleaned and exits (or, when it
// ignores TERM, runs on). Once its trap is set it writes its own pid to dir/leader.pid and its program's to
// dir/child.pid.
inline std::string WriteGroupScript(const std::string& dir, bool ignoresTerm = false) {
  const std::string path = dir + "/group.sh";
  const std::string onTerm =
      ignoresTerm ? "trap '' TERM\n" : "trap 'kill $child 2>/dev/null; echo ended > \"" + dir + "/cleaned\"; exit 0' TERM\n";
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\nsleep 600 &\nchild=$!\n" << onTerm << "echo $child > \"" << dir
                                        << "/child.tmp\" && mv \"" << dir << "/child.tmp\" \"" << dir
                                        << "/child.pid\"\necho $$ > \"" << dir << "/leader.tmp\" && mv \"" << dir
                                        << "/leader.tmp\" \"" << dir << "/leader.pid\"\nwait $child\nwhile :; do sleep 1; done\n";
  chmod(path.c_str(), 0755);
  return path;
}

// Writes dir/careless.sh: a program that starts two `sleep 600` of its own and does nothing about them on
// TERM (it just ends, they live on), as a remote-desktop server, a viewer or a sound player may. It writes
// its pid to dir/leader.pid and its programs' to dir/first.pid and dir/second.pid once all run.
inline std::string WriteCarelessGroupScript(const std::string& dir) {
  const std::string path = dir + "/careless.sh";
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\nsleep 600 &\necho $! > \"" << dir << "/first.pid\"\nsleep 600 &\necho $! > \""
                                        << dir << "/second.pid\"\necho $$ > \"" << dir << "/leader.tmp\" && mv \"" << dir
                                        << "/leader.tmp\" \"" << dir << "/leader.pid\"\nwait\n";
  chmod(path.c_str(), 0755);
  return path;
}

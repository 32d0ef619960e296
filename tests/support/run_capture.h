#pragma once
// Runs tools with an argument vector (no shell): capturing standard output, or feeding a file as input.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// Where a tool is: the folders of PATH, then the system folders that a user's PATH may leave out
// (formatters and other tools for root lie there). Empty when it is nowhere.
inline std::string FindTool(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::vector<std::string> dirs;
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "";
  for (size_t from = 0; from <= path.size();) {
    const size_t colon = std::min(path.find(':', from), path.size());
    if (colon > from) dirs.push_back(path.substr(from, colon - from));
    from = colon + 1;
  }
  for (const char* d : {"/usr/local/sbin", "/usr/sbin", "/sbin", "/usr/local/bin", "/usr/bin", "/bin"}) dirs.push_back(d);
  for (const auto& dir : dirs) {
    const std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

// The program a tool's name starts: the one FindTool finds (so that a tool a test was told is there is
// the one it runs), else the name as given.
inline std::string ToolProgram(const std::string& name) {
  const std::string full = FindTool(name);
  return full.empty() ? name : full;
}

// Debian's python3, which the project's packages equip (python3-pil): a python3 found first on PATH may be
// a version manager's shim that starts dozens of shells for each call, or lack those modules.
inline std::string Python3() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

inline std::string RunCapture(const std::vector<std::string>& args, int* exitCode = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const std::string program = ToolProgram(args.empty() ? std::string() : args[0]);
  int rc = args.empty() ? -1 : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else if (exitCode) {
    *exitCode = -1;
  }
  close(fds[0]);
  return out;
}

// Runs a tool with an argument vector and a file as its standard input; answers its exit code.
inline int RunWithInput(const std::vector<std::string>& args, const std::string& inputPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const std::string program = ToolProgram(args.empty() ? std::string() : args[0]);
  const int rc = args.empty() ? -1 : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

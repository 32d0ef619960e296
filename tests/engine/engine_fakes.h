#pragma once
// Small fakes for the engine tests: items with data in memory, a volume over a fake disk, a child process
// with a file-size limit, and a thread with the worker's 20 MiB stack for the deep walks.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../support/fakedisk.h"
#include "../support/ownstack.h"
#include "../support/tempdir.h"
#include "engine/osvolume.h"
#include "engine/volumes.h"

namespace fs = std::filesystem;

class TTestVolume : public TVolume {
public:
  explicit TTestVolume(TDisk* disk = nullptr, TScanParams* params = nullptr) : TVolume(disk, params, "TTestVolume") {}
  bool isAllocationBlockUsed(int64_t) override { return false; }
};

// A file or folder whose data lives in memory; readData can be made to stop early or answer a value.
class TFakeItem : public TVolumeItem {
public:
  TFakeItem(const std::string& name, TVolume* volume, bool folder, std::string data = "")
      : TVolumeItem(name, volume, folder, "TFakeItem"), Data(std::move(data)) {}
  int64_t calcSize() override { return isContainer() ? 0 : (FakeSize >= 0 ? FakeSize : static_cast<int64_t>(Data.size())); }
  int32_t readData(int64_t offset, void* buffer, int32_t count) override {
    ++ReadCalls;
    if (offset == AnswerAt) return Answer;
    if (StopAt >= 0 && offset >= StopAt) return 0;
    if (ReadableEnd >= 0 && offset + count > ReadableEnd) return 0;
    if (offset < 0 || offset >= static_cast<int64_t>(Data.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(Data.size()) - offset);
    std::memcpy(buffer, Data.data() + offset, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
  }
  uint32_t getModifiedTime() override { return Time; }
  int64_t getID() override { return Id; }
  // A folder of an id lies where that id says; one of no id exists only in the results.
  int64_t folderPlace() override { return isContainer() && getID() > 0 ? getID() : kNoFolderPlace; }
  bool PreSave(const std::string&) override { return WriteMain; }
  void PostSave(const std::string& target) override { PostSaves.push_back(target); }

  TFakeItem* add(TFakeItem* child) {
    addChild(child);
    return child;
  }

  std::string Data;
  int64_t FakeSize = -1;
  int64_t StopAt = -1;
  // As a disk cut short: a read that reaches past this offset answers nothing at all.
  int64_t ReadableEnd = -1;
  int64_t AnswerAt = -1;
  int32_t Answer = 0;
  uint32_t Time = 0;
  int64_t Id = 0;
  bool WriteMain = true;
  int ReadCalls = 0;
  std::vector<std::string> PostSaves;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

inline std::string ReadFile(const std::string& path) { return TTempDir::ReadFile(path); }

// Sorted names of a folder's entries (links not followed).
inline std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs fn in a child process whose files may grow to at most limitBytes (writes past it fail with
// EFBIG instead of a signal); answers the child's exit code, or -1. fn receives the limit so it can
// lift it again.
inline int RunWithFileSizeLimit(rlim_t limitBytes, const std::function<int(struct rlimit&)>& fn) {
  fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    struct rlimit lowered = limit;
    lowered.rlim_cur = limitBytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    ::_exit(fn(limit));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs fn on a thread with the engine worker's 20 MiB stack.
inline void RunOnWorkerStack(const std::function<void()>& fn) { RunOnStackOf(20 * 1024 * 1024, fn); }

// Runs a program by argument vector and answers its exit status.
inline int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::string cmdOut = (fs::temp_directory_path() / ("kvengine_out_" + std::to_string(::getpid()))).string();
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* f = std::freopen(cmdOut.c_str(), "w", stdout);
    (void)f;
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = ReadFile(cmdOut);
  ::unlink(cmdOut.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

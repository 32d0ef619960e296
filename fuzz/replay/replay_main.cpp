// Runs the fuzz target named first on the command line once over every file in the folders (or files)
// named after it, so the seeds and the inputs that once crashed are replayed by every test run without
// libFuzzer. Every target is compiled into this program and registers itself (fuzz/support/fuzztarget.h).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz/support/fuzztarget.h"

namespace {

struct TTarget {
  kvfuzz::TTestOneInput TestOneInput = nullptr;
  kvfuzz::TInitialize Initialize = nullptr;
};

// Filled while the targets' sources are initialised, before main.
std::map<std::string, TTarget>& Targets() {
  static std::map<std::string, TTarget> targets;
  return targets;
}

bool RunFile(const TTarget& target, const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so a read one past its end is caught by the sanitizer.
  std::vector<uint8_t> exact(data);
  target.TestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
  return true;
}

}  // namespace

bool kvfuzz::Register(const char* sourceFile, TTestOneInput testOneInput, TInitialize initialize) {
  std::string name = std::filesystem::path(sourceFile).filename().string();
  const std::string suffix = "_fuzz.cpp";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  TTarget& target = Targets()[name];
  if (testOneInput) target.TestOneInput = testOneInput;
  if (initialize) target.Initialize = initialize;
  return true;
}

int main(int argc, char** argv) {
  const auto found = argc > 1 ? Targets().find(argv[1]) : Targets().end();
  if (found == Targets().end() || !found->second.TestOneInput) {
    std::fprintf(stderr, "usage: %s TARGET INPUT...: no fuzz target named '%s'\n", argv[0], argc > 1 ? argv[1] : "");
    return 2;
  }
  const TTarget& target = found->second;
  // The target sees the command line libFuzzer would give it: the inputs after the program's name.
  argv[1] = argv[0];
  ++argv;
  --argc;
  if (target.Initialize) target.Initialize(&argc, &argv);
  size_t count = 0;
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_regular_file(arg, ec)) {
      ok = RunFile(target, arg) && ok;
      ++count;
      continue;
    }
    if (!std::filesystem::is_directory(arg, ec)) continue;  // a target may have no regressions yet
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      ok = RunFile(target, f) && ok;
      ++count;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  if (count == 0) {
    std::fprintf(stderr, "no inputs: a fuzz target needs at least one seed\n");
    return 1;
  }
  return ok ? 0 : 1;
}

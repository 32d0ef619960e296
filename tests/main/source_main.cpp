// The main of every test program. A program holds the tests of a whole folder of test sources; CTest runs
// each source's tests as a test of its own, with --kv_source=<the source's file name without extension>.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// gtest's filter syntax: positive patterns, then '-' and negative ones, each ':'-separated, with * and ?.
bool GlobMatches(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, star = std::string_view::npos, from = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      from = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++from;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool AnyMatches(std::string_view patterns, std::string_view name) {
  while (true) {
    const size_t colon = patterns.find(':');
    if (GlobMatches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns.remove_prefix(colon + 1);
  }
}

bool FilterTakes(const std::string& filter, const std::string& name) {
  const size_t dash = filter.find('-');
  const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
  if (!AnyMatches(positive.empty() ? "*" : positive, name)) return false;
  return dash == std::string::npos || !AnyMatches(std::string_view(filter).substr(dash + 1), name);
}

std::string StemOf(const char* file) {
  std::string_view path(file ? file : "");
  path.remove_prefix(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  return std::string(path.substr(0, path.find('.')));
}

}  // namespace

int main(int argc, char** argv) {
  std::string source;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg.substr(0, 12) == "--kv_source=")
      source = arg.substr(12);
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  ::testing::InitGoogleMock(&count, args.data());
  if (!source.empty()) {
    // The source's own tests, within the filter given on the command line.
    const std::string given = GTEST_FLAG_GET(filter);
    std::string filter;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
      const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
      for (int t = 0; t < suite.total_test_count(); ++t) {
        const ::testing::TestInfo& info = *suite.GetTestInfo(t);
        const std::string name = std::string(suite.name()) + "." + info.name();
        if (StemOf(info.file()) == source && FilterTakes(given, name)) filter += (filter.empty() ? "" : ":") + name;
      }
    }
    if (filter.empty()) {
      std::fprintf(stderr, "no test of this program comes from %s within the filter %s\n", source.c_str(), given.c_str());
      return 1;
    }
    GTEST_FLAG_SET(filter, filter);
  }
  return RUN_ALL_TESTS();
}

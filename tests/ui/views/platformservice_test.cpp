// ctest-labels: ui-shell
// The window system's platform service: the memory figures of the status bar. The page file it
// answers is the swap alone, so a machine without swap shows none instead of its memory again.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/ui/support/uitest.h"
#include "ui/views/platformservice.h"

namespace platformservice_test {

std::map<std::string, uint64_t> MemInfoKiB() {
  std::map<std::string, uint64_t> values;
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (in >> key >> kib) {
    values[key] = kib;
    in.ignore(256, '\n');
  }
  return values;
}

TEST(PlatformService, PageFileIsTheSwapAlone) {
  SetPlatformService(nullptr);
  uint64_t totalPhys = 0, availPhys = 0, totalPage = 0, availPage = 0;
  Platform().MemoryStatus(totalPhys, availPhys, totalPage, availPage);
  const auto info = MemInfoKiB();
  ASSERT_TRUE(info.count("SwapTotal:"));
  // The kernel reports both in whole KiB; sysinfo counts in its memory unit.
  EXPECT_EQ(totalPage / 1024, info.at("SwapTotal:"));
  EXPECT_LE(availPage, totalPage);
  EXPECT_LE(availPhys, totalPhys);
  EXPECT_EQ(totalPhys / 1024, info.at("MemTotal:"));
  if (info.at("SwapTotal:") == 0) EXPECT_EQ(availPage, 0u);
}

}  // namespace platformservice_test

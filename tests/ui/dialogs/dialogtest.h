#pragma once
// Shared set-up of the dialog tests: a settings store whose per-user layer lives in a private folder,
// a disk manager that lists only the disks a test adds, and small disks in memory.

#include <cstdlib>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/environment.h"
#include "storage/diskmanager.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"

// HOME points into a private folder while the store is made, so the per-user layer is written there.
class DialogTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    const char* home = std::getenv("HOME");
    FOldHome = home ? home : "";
    setenv("HOME", Home.Path.c_str(), 1);
    InitGlobalOSVars(false);
    FreeConfig();
    InitConfig();
  }
  void TearDown() override {
    FreeConfig();
    setenv("HOME", FOldHome.c_str(), 1);
    InitGlobalOSVars(false);
    UiTest::TearDown();
  }
  TTempDir Home;

private:
  std::string FOldHome;
};

class TTestDiskManager : public TDiskManager {
public:
  void scanForDisks() override {}
  void scanForPartitions() override {}
};

// A disk of the given blocks, name and media type (3 = fixed) with the given partitions.
inline std::unique_ptr<TFakeDisk> NamedDisk(const std::string& name, int64_t blocks, int32_t mediaType = 0) {
  auto disk = std::make_unique<TFakeDisk>(blocks);
  disk->SetName(name);
  disk->SetMediaType(mediaType);
  return disk;
}

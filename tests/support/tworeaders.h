#pragma once
// Two readers on one volume: the thumbnail collector reads items while the window, the viewer or a save
// reads others. The engine opens an image made by real tools, and two threads read different items of
// its one volume at once; every read must give the data the tools wrote. Run under ThreadSanitizer
// (./test.sh --tsan -L two-readers) this shows the volume-wide state the reads share.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/recoveryutils.h"
#include "engine/volumes.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/run_capture.h"

// Every file below root by its name (names are unique in these images), folders loaded on the way.
inline std::map<std::string, TVolumeItem*> FilesByName(TVolumeItem* root) {
  std::map<std::string, TVolumeItem*> out;
  bool changed = false;
  root->walkChildren(
      [&](TVolumeItem* item, bool&, bool& keep) {
        keep = true;
        if (!item->isContainer()) out[item->getName()] = item;
      },
      false, true, 0, changed);
  return out;
}

// An item's data through readData, in pieces of an odd size so that reads cross blocks.
inline std::string ReadItemData(TVolumeItem* item) {
  std::string data;
  std::vector<char> buffer(65537);
  while (static_cast<int64_t>(data.size()) < item->getSize()) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(buffer.size(), item->getSize() - data.size()));
    const int32_t got = item->readData(static_cast<int64_t>(data.size()), buffer.data(), want);
    if (got <= 0) break;
    data.append(buffer.data(), static_cast<size_t>(got));
  }
  return data;
}

// Reads items on two threads at once, the first thread those at even places, the second the others,
// `rounds` times over; answers one line per read that did not give the data expected.
inline std::vector<std::string> ReadOnTwoThreads(const std::vector<std::pair<TVolumeItem*, std::string>>& items,
                                                 int rounds = 3) {
  std::mutex lock;
  std::vector<std::string> wrong;
  auto reader = [&](size_t first) {
    for (int round = 0; round < rounds; ++round)
      for (size_t i = first; i < items.size(); i += 2) {
        if (ReadItemData(items[i].first) == items[i].second) continue;
        std::lock_guard<std::mutex> guard(lock);
        wrong.push_back(items[i].first->getName() + " in round " + std::to_string(round));
      }
  };
  std::thread one(reader, 0), two(reader, 1);
  one.join();
  two.join();
  return wrong;
}

// The engine over an image file, browsed (or scanned, for carved items) as the window does.
class TTwoReadersRun {
public:
  TTwoReadersRun(const std::string& image, TScanType type) : Disk(image) {
    RegisterAllReaders();
    Engine = std::make_unique<TRecovery>();
    if (!Engine->setDisk(&Disk)) return;
    Engine->FScanType = type;
    if (type == TScanType::scanBrowse)
      Engine->openDiskAsVolume(true);
    else
      Engine->doScan();
    Opened = Engine->FRootItem != nullptr;
  }
  ~TTwoReadersRun() {
    if (Engine) Engine->setDisk(nullptr);
  }
  TTwoReadersRun(const TTwoReadersRun&) = delete;
  TTwoReadersRun& operator=(const TTwoReadersRun&) = delete;

  // Finds each named file and reads them all on two threads; expected maps names to their data.
  void ExpectTwoReadersAgree(const std::map<std::string, std::string>& expected) {
    ASSERT_TRUE(Opened);
    const auto files = FilesByName(Engine->FRootItem);
    std::vector<std::pair<TVolumeItem*, std::string>> items;
    for (const auto& [name, data] : expected) {
      auto it = files.find(name);
      ASSERT_NE(it, files.end()) << name << " not listed";
      items.push_back({it->second, data});
    }
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(ReadOnTwoThreads(items), std::vector<std::string>{});
  }

  TImageDisk Disk;
  std::unique_ptr<TRecovery> Engine;
  bool Opened = false;
};

// Contents of several sizes: below one block, a few blocks, and a few hundred KiB that cross many.
inline std::map<std::string, std::string> TwoReadersContents(const std::string& prefix, const std::string& ext) {
  const size_t sizes[] = {300, 5000, 70001, 200000, 333333, 17};
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::string data(sizes[i], '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(i) * 7919u;
    for (char& c : data) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    out[prefix + std::to_string(i) + ext] = data;
  }
  return out;
}

// Writes the contents as files below folder, every other one in its subfolder "sub".
inline void WriteContents(const std::string& folder, const std::map<std::string, std::string>& contents) {
  std::filesystem::create_directories(folder + "/sub");
  size_t i = 0;
  for (const auto& [name, data] : contents)
    std::ofstream(folder + (i++ % 2 ? "/sub/" : "/") + name, std::ios::binary) << data;
}

// An ISO 9660 image of the contents made by xorriso with one more option (Joliet, HFS+); its path, or
// empty where xorriso failed.
inline std::string MakeIsoOf(const std::string& folder, const std::map<std::string, std::string>& contents,
                             const std::string& option) {
  WriteContents(folder + "/src", contents);
  int rc = -1;
  RunCapture({"xorriso", "-as", "mkisofs", "-quiet", option, "-o", folder + "/image.iso", folder + "/src"}, &rc);
  return rc == 0 ? folder + "/image.iso" : "";
}

// The engine logs through the global logger: a quiet one per test.
class TwoReaders : public LoggedTest {
protected:
  void SetUp() override { InstallLogger(TLogLevel::ERROR); }
};

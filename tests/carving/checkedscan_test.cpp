// The checks of carved files beside the scan, over a card of photos written by cjpeg at cluster boundaries
// with other bytes between: whole photos, a photo cut short, one holding another photo's cluster, photos
// that hold a thumbnail or a small picture inside a segment of their own, two photos 100 bytes apart. The
// scan lists the same items in the same order with the same flags on one thread, on several, and paused and
// resumed on the worker; a photo whose walk met its end is not searched for its end again; a find inside a photo
// its check proved whole is not listed; a cancelled scan lists every file exact or told.
// ctest-labels: carving-images
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "../engine/ops_fakes.h"
#include "../engine/scan_fakes.h"
#include "carving/carvingregister.h"
#include "carving/rawanalyser.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "smallpng.h"
#include "storage/imagedisk.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"

namespace checkedscan_test {

using Bytes = std::string;
constexpr int64_t kCluster = 4096;
constexpr const char* kPair = "a photo with another 100 bytes behind it";

struct TPlanted {
  std::string What;
  Bytes File;
  int64_t At = 0;
};

// A segment of the photo's own (APPn or COM) right after its start marker, holding inner at a sector
// boundary of the photo: a find there is a find at a block of the card.
Bytes WithInner(const Bytes& photo, uint8_t marker, const Bytes& inner) {
  const Bytes payload = Bytes(506, 'p') + inner + Bytes(100, 'q');
  const size_t length = payload.size() + 2;
  Bytes segment = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)};
  return photo.substr(0, 2) + segment + payload + photo.substr(2);
}

class CheckedScan : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!HaveTool("cjpeg")) return;
    Dir = new TTempDir();
    const auto photo = [](const std::string& stem, int w, int h, uint32_t seed, int quality, bool restarts = false) {
      return CjpegPhoto(*Dir, stem, w, h, GradientNoise(w, h, seed, 3, 26), quality, restarts);
    };
    const Bytes a = photo("a", 640, 480, 1, 90), b = photo("b", 600, 400, 2, 85), c = photo("c", 500, 500, 3, 90);
    const Bytes d = photo("d", 500, 500, 4, 60), e = photo("e", 400, 300, 5, 92), thumb = photo("t", 160, 120, 6, 75);
    const Bytes f = photo("f", 420, 300, 7, 88), g = photo("g", 640, 360, 8, 70), h1 = photo("h1", 300, 200, 9, 80);
    const Bytes h2 = photo("h2", 300, 200, 10, 80), i = photo("i", 480, 320, 11, 90, true);
    const size_t gap = (h1.size() + 100) % 512 ? 100 : 101;
    Bytes withCluster = c;
    withCluster.replace(c.size() / 2 / kCluster * kCluster, kCluster, d.substr(d.size() / 2 / kCluster * kCluster, kCluster));
    Planted = {
        {"a whole photo", a},
        {"a photo cut short", b.substr(0, b.size() * 3 / 5)},
        {"a photo holding another photo's cluster", withCluster},
        {"a photo holding a thumbnail", WithInner(e, 0xE9, thumb)},
        {"a photo holding a small picture in a comment", WithInner(f, 0xFE, SmallPng())},
        {"a whole photo of low quality", g},
        // The second picture starts off a sector boundary, as a stereo pair's without its index does.
        {kPair, h1 + Bytes(gap, '\0') + h2},
        {"a whole photo with restart markers", i},
    };
    int64_t at = kCluster;
    for (TPlanted& p : Planted) {
      p.At = at;
      at += (int64_t(p.File.size()) + kCluster - 1) / kCluster * kCluster + 2 * kCluster;
    }
    // Two files: no index makes them one.
    const auto pair = std::find_if(Planted.begin(), Planted.end(), [](const TPlanted& p) { return p.What == kPair; });
    pair->File = h1;
    Planted.push_back({"the photo right behind another", h2, pair->At + int64_t(h1.size() + gap)});
    Image = MakeSparseImage(*Dir, "card.img", at + kCluster);
    const Bytes filler(size_t(at + kCluster), 'x');
    WriteAt(Image, 0, filler.data(), filler.size());
    for (const TPlanted& p : Planted) WriteAt(Image, p.At, p.File.data(), p.File.size());
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    if (!Dir) GTEST_SKIP() << "cjpeg missing";
    EnsureTestLogger();
    RegisterCarving();
  }

  // Every item under the result root in the order it was filed: path, size, flags, doubt, SHA-256.
  static std::vector<std::string> Listing(TRecovery& engine) {
    std::vector<std::string> out;
    const std::function<void(TVolumeItem*, const std::string&)> walk = [&](TVolumeItem* item, const std::string& prefix) {
      for (uint32_t k = 0; k < item->getChildCount(true); ++k) {
        TVolumeItem* c = item->getChild(k, true);
        const std::string path = prefix + c->getName();
        if (c->isContainer())
          walk(c, path + "/");
        else
          out.push_back(path + " " + std::to_string(c->getSize()) + " " + std::to_string(c->status()) + " " +
                        std::to_string(static_cast<int>(c->doubtReason())) + " " + Sha256Hex(ReadAll(c)));
      }
    };
    walk(engine.FRootItem, "");
    return out;
  }

  static TRawAnalyser& Raw(TRecovery& engine) { return dynamic_cast<TRawAnalyser&>(*engine.FRawAnalyser); }

  // The lost-file scan on this thread with the number of helpers given.
  static std::vector<std::string> Scan(uint32_t threads) {
    TImageDisk disk(Image);
    TRecovery engine;
    if (!engine.setDisk(&disk)) return {"no disk"};
    engine.FScanType = TScanType::scanLostFiles;
    Raw(engine).CheckThreads = threads;
    engine.doScan();
    std::vector<std::string> out = Listing(engine);
    engine.setDisk(nullptr);
    return out;
  }

  static std::map<int64_t, TRawVolumeItem*> ByStart(TRecovery& engine) {
    std::map<int64_t, TRawVolumeItem*> out;
    std::vector<TVolumeItem*> stack{engine.FRootItem};
    while (!stack.empty()) {
      TVolumeItem* item = stack.back();
      stack.pop_back();
      for (uint32_t k = 0; k < item->getChildCount(true); ++k) stack.push_back(item->getChild(k, true));
      if (auto* raw = dynamic_cast<TRawVolumeItem*>(item)) out[raw->StartOffset] = raw;
    }
    return out;
  }

  static inline TTempDir* Dir = nullptr;
  static inline std::string Image;
  static inline std::vector<TPlanted> Planted;
};

TEST_F(CheckedScan, WholePhotosAreExactAndNothingInsideAPhotoProvenWholeIsListed) {
  TImageDisk disk(Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  const auto items = ByStart(engine);
  std::map<int64_t, std::string> expected;
  for (const TPlanted& p : Planted) expected[p.At] = p.What;
  for (const auto& [start, item] : items)
    EXPECT_TRUE(expected.count(start)) << item->getName() << " at " << start << " is no planted file's start";
  for (const TPlanted& p : Planted) {
    SCOPED_TRACE(p.What);
    const auto it = items.find(p.At);
    ASSERT_NE(it, items.end()) << "not listed";
    TRawVolumeItem* item = it->second;
    const bool whole = p.What.find("cut short") == std::string::npos && p.What.find("cluster") == std::string::npos;
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), !whole);
    if (whole) {
      EXPECT_EQ(Sha256Hex(ReadAll(item)), Sha256Hex(p.File)) << "not exact";
      EXPECT_EQ(item->mimeType(), "image/jpeg");
    }
  }
  engine.setDisk(nullptr);
}

TEST_F(CheckedScan, HelpersListWhatOneThreadLists) {
  const std::vector<std::string> alone = Scan(0);
  ASSERT_EQ(alone.size(), Planted.size());
  for (uint32_t threads : {1u, 4u}) EXPECT_EQ(Scan(threads), alone) << threads << " helpers";
}

// The end search of a photo reads the photo once more; where the check's walk met the photo's end
// marker it is not run. A photo whose carving was cut short by a find inside it is still searched.
TEST_F(CheckedScan, APhotoWhoseCheckMetItsEndIsNotSearchedAgain) {
  auto capture = std::make_unique<TCaptureSink>(TLogLevel::DEBUG);
  TCaptureSink* lines = capture.get();
  Logger->AddSink(std::move(capture));
  const TLogLevel level = Logger->Level;
  Logger->Level = TLogLevel::DEBUG;
  Scan(2);
  Logger->Level = level;
  const auto endFound = [&](const TPlanted& p) {
    return lines->Contains("EOI marker found at " + std::to_string(p.At + int64_t(p.File.size()) - 2));
  };
  for (const TPlanted& p : Planted) {
    SCOPED_TRACE(p.What);
    if (p.What.find("whole") != std::string::npos) {
      EXPECT_FALSE(endFound(p)) << "searched for its end again";
    }
    if (p.What.find("thumbnail") != std::string::npos) {
      EXPECT_TRUE(endFound(p)) << "the search did not run";
    }
  }
  Logger->WithSinks([lines](auto& sinks) {
    std::erase_if(sinks, [lines](const auto& s) { return s.get() == lines; });
  });
}

class CheckedScanOnWorker : public CheckedScan {
protected:
  // Runs the scan on the engine's worker, as the window starts it: report is called at each progress
  // report (every paced step is one), waiting in the window's loop while the worker waits in a pause.
  // prepare, when given, sets the engine up once its disk is set; Running is the engine while it runs.
  std::vector<std::string> RunOnWorker(const std::function<void(TRecoveryThread*, int)>& report,
                                       const std::function<void(TRecoveryThread*)>& waiting = nullptr,
                                       const std::string& image = Image,
                                       const std::function<void(TRecovery&)>& prepare = nullptr) {
    UseSteppingClock();
    TImageDisk disk(image);
    TRecovery engine;
    TOpsListener listener;
    engine.FListener = &listener;
    EXPECT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanLostFiles;
    Raw(engine).CheckThreads = 3;
    if (prepare) prepare(engine);
    Running = &engine;
    TRecoveryThread* worker = nullptr;
    int reports = 0;
    listener.ProgressAnswer = [&](double) {
      report(worker, ++reports);
      return true;
    };
    worker = engine.startScan();
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // only to catch a hang
    while (!worker->isDone() && std::chrono::steady_clock::now() < hang) {
      MainThreadQueue().Drain();
      if (waiting && worker->isPaused()) waiting(worker);
      MainThreadQueue().WaitForWork(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(worker->isDone()) << "the scan hung";
    MainThreadQueue().Drain();
    engine.waitForActiveRecoveryThread();
    std::vector<std::string> out = Listing(engine);
    Running = nullptr;
    TProgressPacer::SetClock(nullptr);
    engine.FListener = nullptr;
    engine.setDisk(nullptr);
    return out;
  }
  void TearDown() override { TProgressPacer::SetClock(nullptr); }
  TRecovery* Running = nullptr;
};

TEST_F(CheckedScanOnWorker, APausedAndResumedScanListsWhatAnUninterruptedOneLists) {
  const std::vector<std::string> alone = Scan(0);
  int pauses = 0;
  const std::vector<std::string> paused = RunOnWorker(
      [&](TRecoveryThread* worker, int report) {
        if (worker && report % 3 == 1) worker->requestPause();
      },
      [&](TRecoveryThread* worker) {
        ++pauses;
        worker->resume();
      });
  EXPECT_GT(pauses, 0);
  EXPECT_EQ(paused, alone);
}

// An untold item is a planted file exact, or lies inside a planted file that is told (one whose check
// the cancel stopped lets the files inside it be listed).
TEST_F(CheckedScanOnWorker, ACancelledScanListsEveryFileExactOrTold) {
  // Cancelled at the first report from a place on: before the first photo, among the first ones, half way
  // (the scan reports at each step, and steps over the blocks nothing could start in a run at a time).
  for (const int64_t from : {int64_t{0}, 30 * kCluster, 120 * kCluster}) {
    SCOPED_TRACE(from);
    bool cancelled = false;
    const std::vector<std::string> listed = RunOnWorker([&](TRecoveryThread* worker, int) {
      const int64_t ofs = Running ? Running->scanDiskOfs : 0;
      if (worker && !cancelled && ofs >= from) {
        cancelled = true;
        worker->requestCancel();
      }
    });
    EXPECT_TRUE(cancelled);
    if (from == 120 * kCluster) {
      EXPECT_FALSE(listed.empty());
    }
    std::map<int64_t, std::pair<int, std::string>> items;  // by start: doubt, SHA-256
    for (const std::string& line : listed) {
      std::istringstream fields(line);
      std::string path, size, status, sha;
      int doubt = -1;
      fields >> path >> size >> status >> doubt >> sha;
      items[std::stoll(path.substr(path.rfind('/') + 1)) * 512] = {doubt, sha};
    }
    for (const auto& [start, item] : items) {
      if (item.first != static_cast<int>(TDoubtReason::None)) continue;
      const auto in = std::find_if(Planted.begin(), Planted.end(), [start = start](const TPlanted& p) {
        return start >= p.At && start < p.At + int64_t(p.File.size());
      });
      ASSERT_NE(in, Planted.end()) << start << " lies in no planted file";
      if (in->At == start) {
        EXPECT_EQ(item.second, Sha256Hex(in->File)) << in->What << " is neither exact nor told";
      } else {
        ASSERT_TRUE(items.count(in->At)) << "a file inside " << in->What << ", which is not listed";
        EXPECT_NE(items[in->At].first, static_cast<int>(TDoubtReason::None))
            << "a file inside " << in->What << ", which is listed whole";
      }
    }
  }
}

// A photo carved to the next find, whose check the cancel stops before it ran: no check cut it to its own
// end, so the size limit for lost files still does, and it is told.
TEST_F(CheckedScanOnWorker, AFileWhoseCheckACancelStoppedIsCutAtTheSizeLimit) {
  constexpr int64_t kLimit = 64 << 10;
  const Bytes a = CjpegPhoto(*Dir, "limit_a", 400, 300, GradientNoise(400, 300, 21, 3, 26), 90);
  const Bytes b = CjpegPhoto(*Dir, "limit_b", 300, 200, GradientNoise(300, 200, 22, 3, 26), 90);
  ASSERT_GT(int64_t(a.size()), kLimit / 2);
  const int64_t atA = 4 * kCluster, atB = atA + (1 << 20);
  const std::string image = MakeSparseImage(*Dir, "limit.img", atB + 16 * kCluster);
  const Bytes filler(size_t(atB + 16 * kCluster), 'x');
  WriteAt(image, 0, filler.data(), filler.size());
  WriteAt(image, atA, a.data(), a.size());
  WriteAt(image, atB, b.data(), b.size());
  bool cancelled = false;
  // Cancelled at the last report before the second photo: the scan closes the first one there, and its
  // check, run on the worker (no helpers), is refused at its first read.
  const std::vector<std::string> listed = RunOnWorker(
      [&](TRecoveryThread* worker, int) {
        const int64_t ofs = Running ? Running->scanDiskOfs : 0;
        if (worker && !cancelled && ofs >= atB - kCluster && ofs < atB) {
          cancelled = true;
          worker->requestCancel();
        }
      },
      nullptr, image,
      [&](TRecovery& engine) {
        Raw(engine).CheckThreads = 0;
        engine.scanParams->MaxLostFileSize = kLimit;
      });
  ASSERT_TRUE(cancelled);
  const std::string name = std::to_string(atA / 512) + ".jpg ";
  const auto first = std::find_if(listed.begin(), listed.end(), [&](const std::string& l) {
    return l.find("/" + name) != std::string::npos;
  });
  ASSERT_NE(first, listed.end());
  std::istringstream fields(first->substr(first->find(name) + name.size()));
  int64_t size = 0;
  int status = 0, doubt = -1;
  fields >> size >> status >> doubt;
  EXPECT_EQ(size, kLimit) << "not cut at the size limit";
  EXPECT_EQ(doubt, static_cast<int>(TDoubtReason::NotChecked));
}

}  // namespace checkedscan_test

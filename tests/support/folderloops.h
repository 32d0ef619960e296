#pragma once
// What every folder-loop table does with a damaged card: Browse or a scan of it, everything listed saved as
// "select all" takes it with the count before, and what that left in the folder saved to and in the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "tests/support/capture_sink.h"
#include "tests/support/ownstack.h"
#include "tests/support/watchdog.h"

namespace folderloops {

// The engine with the disk chosen and its volume mounted as Browse mounts it; null when no volume mounts.
inline std::unique_ptr<TRecovery> BrowsingEngine(TDisk* disk) {
  RegisterAllReaders();
  auto engine = std::make_unique<TRecovery>();
  if (!engine->setDisk(disk)) return nullptr;
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  return engine->FRootItem ? std::move(engine) : nullptr;
}

struct TSavedAll {
  std::unique_ptr<TRecovery> Engine;
  int Folders = 0;       // below the folder saved to
  int EmptyFolders = 0;
  std::multimap<std::string, std::string> Files;  // by file name: its bytes, once per copy saved
  int Told = 0;          // log lines telling a folder that lies inside itself
  int Counted = 0;       // of those, lines with the count of such messages not written
};

// Browse (scan scanBrowse) or the scan of disk, then every item its root lists saved into out. A scan or a
// save that went round would never end: limit only catches that, ending the test program.
inline TSavedAll ScanAndSaveAll(TDisk* disk, TScanType scan, const std::string& out, TCaptureSink* capture,
                                std::chrono::seconds limit = std::chrono::seconds(900)) {
  TSavedAll result;
  std::filesystem::create_directories(out);
  if (Logger) Logger->BeginOperation();
  if (capture) capture->Clear();
  RunWithWatchdog("scan and save of a card with folder loops", limit, [&] {
    std::unique_ptr<TRecovery>& engine = result.Engine;
    if (scan == TScanType::scanBrowse) {
      engine = BrowsingEngine(disk);
    } else {
      RegisterAllReaders();
      engine = std::make_unique<TRecovery>();
      if (!engine->setDisk(disk)) return;
      engine->FScanType = scan;
      engine->doScan();
    }
    if (!engine || !engine->FRootItem) return;
    TVolumeItemList list;
    ListFolder(engine->FRootItem);
    for (uint32_t i = 0; i < engine->FRootItem->getChildCount(true); ++i) list.PushBack(engine->FRootItem->getChild(i, true));
    engine->FSavePath = out;
    engine->setOption(TRecoveryOption::useOverallSize, true);
    engine->doSave(list);
  });
  if (Logger) Logger->EndOperation();
  for (auto& e : std::filesystem::recursive_directory_iterator(out)) {
    if (e.is_directory()) {
      ++result.Folders;
      result.EmptyFolders += std::filesystem::is_empty(e.path());
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    result.Files.emplace(e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
  }
  if (capture)
    for (const std::string& line : capture->Snapshot()) {
      result.Told += line.find("lies inside itself") != std::string::npos;
      result.Counted += line.find("more messages like this one were counted") != std::string::npos &&
                        line.find("lies inside itself") != std::string::npos;
    }
  return result;
}

// The folder at path below root, each folder on the way opened in the tree (ListFolder) as it is reached;
// null where a name is not there.
inline TVolumeItem* OpenedInTheTree(TVolumeItem* root, const std::vector<std::string>& path) {
  TVolumeItem* at = root;
  for (const std::string& name : path) {
    ListFolder(at);
    TVolumeItem* next = nullptr;
    for (uint32_t i = 0; i < at->getChildCount(true) && !next; ++i)
      if (at->getChild(i, true)->getName() == name) next = at->getChild(i, true);
    if (!next) return nullptr;
    at = next;
  }
  return at;
}

// The files the walk from root reaches, by path below it, and the deepest folder it entered.
struct TReached {
  std::map<std::string, TVolumeItem*> Files;
  int32_t Deepest = 0;
};
inline TReached ReachedBelow(TVolumeItem* root) {
  struct TVisitor : TTreeVisitor {
    TReached Reached;
    std::vector<std::string> Path;
    TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
      if (!item->isContainer()) {
        std::string path;
        for (const std::string& part : Path) path += part + "/";
        Reached.Files[path + item->getName()] = item;
      }
      return TAnswer::Go;
    }
    void enter(TVolumeItem* folder, int32_t depth) override {
      if (depth > 0) Path.push_back(folder->getName());
      Reached.Deepest = std::max(Reached.Deepest, depth);
    }
    void leave(TVolumeItem*, int32_t depth) override {
      if (depth > 0) Path.pop_back();
    }
  } visitor;
  TTreeWalk(visitor).walkBelow(root);
  return visitor.Reached;
}

// The log lines n folders that lie inside themselves write in one operation: each told up to the logger's
// bound, then one line with the count of the rest.
inline int ToldLines(int n) { return std::min<int>(n, TLogger::KindLimit) + (n > int(TLogger::KindLimit) ? 1 : 0); }

// Every folder the walk from root reaches whose name passes pick, as Browse shows it: each must be marked
// as pointing back at the folder at path at (empty: any), list nothing when opened, and hold nothing.
// Answers how many there are.
inline int CheckMarked(TVolumeItem* root, const std::function<bool(const std::string&)>& pick, const std::string& at) {
  struct TVisitor : TTreeVisitor {
    std::vector<TVolumeItem*> Picked;
    std::function<bool(const std::string&)> Pick;
    TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
      if (item->isContainer() && Pick(item->getName())) Picked.push_back(item);
      return TAnswer::Go;
    }
  } visitor;
  visitor.Pick = pick;
  TTreeWalk(visitor).walkBelow(root);
  for (TVolumeItem* item : visitor.Picked) {
    const std::string path = PathInVolume(item);
    EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POINTS_BACK)) << path;
    if (!at.empty()) EXPECT_EQ(item->pointsBackAt(), at) << path;
    EXPECT_FALSE(ListFolder(item)) << path;
    EXPECT_EQ(item->getChildCount(true), 0u) << path;
  }
  return static_cast<int>(visitor.Picked.size());
}

}  // namespace folderloops

#pragma once
// Items and a volume for the result-view tests: folders and files in memory that count how often the
// views load their children and read their sizes.

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/volumes.h"

class TViewTestVolume : public TVolume {
public:
  TViewTestVolume() : TVolume(nullptr, nullptr, "TViewTestVolume") {}
  bool isAllocationBlockUsed(int64_t) override { return false; }
};

class TViewItem : public TVolumeItem {
public:
  TViewItem(const std::string& name, TVolume* volume, bool folder, const char* className = "TViewItem")
      : TVolumeItem(name, volume, folder, className) {}
  int64_t calcSize() override {
    ++SizeCalls;
    return Size;
  }
  int32_t readData(int64_t, void*, int32_t) override { return 0; }
  uint32_t getModifiedTime() override { return Time; }
  int64_t getID() override { return Id; }
  bool addChildren(int32_t, int32_t) override {
    ++AddChildrenCalls;
    ++TotalAddChildren;
    return true;
  }

  TViewItem* add(TViewItem* child) {
    addChild(child);
    return child;
  }
  TViewItem* folder(const std::string& name) { return add(new TViewItem(name, getVolume(), true)); }
  TViewItem* file(const std::string& name, int64_t size = 0) {
    auto* f = add(new TViewItem(name, getVolume(), false));
    f->Size = size;
    return f;
  }

  int64_t Size = 0;
  uint32_t Time = 0;
  int64_t Id = 0;
  int AddChildrenCalls = 0;
  int SizeCalls = 0;
  static inline std::atomic<int> TotalAddChildren{0};
};

// A class of its own, for the file-system column.
class TOtherViewItem : public TViewItem {
public:
  TOtherViewItem(const std::string& name, TVolume* volume) : TViewItem(name, volume, false, "TOtherViewItem") {}
};

#include <memory>

#include "engine/recovery.h"

// An engine whose result root is a tree of view items that the test builds and owns.
struct TViewTree {
  TViewTree() {
    root.reset(new TViewItem("root", &volume, true));
    engine.FRootItem = root.get();
  }
  ~TViewTree() {
    engine.FRootItem = nullptr;
    engine.FSearchResults = nullptr;
  }
  TRecovery engine;
  TViewTestVolume volume;
  std::unique_ptr<TViewItem> root;
};

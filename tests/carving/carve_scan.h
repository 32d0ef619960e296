#pragma once
// A lost-files scan of a small image through the engine with the program's own format slots, listing
// every carved item as "folder/sub/name size".

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../engine/scan_fakes.h"
#include "carving/carvingregister.h"
#include "carving/rawanalyser.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/support/bytesdisk.h"
#include "tests/support/fs_tools.h"

// prepare, when given, adjusts the engine once the disk is set.
inline std::vector<std::string> CarveImage(const std::string& image, bool preMatch,
                                           const std::function<void(TRecovery&)>& prepare = nullptr) {
  RegisterCarving();
  TImageDisk disk(image);
  TRecovery engine;
  if (!engine.setDisk(&disk)) return {"no disk"};
  if (prepare) prepare(engine);
  engine.FScanType = TScanType::scanLostFiles;
  engine.setOption(TRecoveryOption::UseSigMatcherInRawAnalyser, preMatch);
  engine.doScan();
  std::vector<std::string> out;
  std::vector<std::pair<TVolumeItem*, std::string>> stack{{engine.FRootItem, ""}};
  while (!stack.empty()) {
    auto [item, prefix] = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
      TVolumeItem* c = item->getChild(i, true);
      const std::string path = prefix + c->getName();
      if (c->isContainer())
        stack.push_back({c, path + "/"});
      else
        out.push_back(path + " " + std::to_string(c->getSize()));
    }
  }
  engine.setDisk(nullptr);
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string Item(const std::string& path, int64_t size) { return path + " " + std::to_string(size); }

// The lost-file scan of the disk as the program starts it (the size limit for lost files at its default;
// prepare, when given, adjusts the engine once the disk is set): each carved item, while the engine still
// holds it.
inline void ForEachCarved(TDisk& disk, const std::function<void(TRawVolumeItem*)>& take,
                          const std::function<void(TRecovery&)>& prepare = nullptr) {
  RegisterCarving();
  TRecovery engine;
  if (!engine.setDisk(&disk)) return;
  if (prepare) prepare(engine);
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  bool changed = false;
  engine.FRootItem->walkChildren(
      [&](TVolumeItem* i, bool&, bool&) {
        if (auto* raw = dynamic_cast<TRawVolumeItem*>(i)) take(raw);
      },
      false, true, 0, changed);
  engine.setDisk(nullptr);
}

// One carved item, with its bytes.
struct TListed {
  int64_t Start = 0;
  std::string Mime;
  int64_t Size = 0;
  bool Told = false;
  TDoubtReason Why = TDoubtReason::None;
  std::string Data;
};

// A lost-file scan of the bytes as the program starts it (with helpers checking beside the scan, the
// program's number unless given); the items by their first byte.
inline std::map<int64_t, TListed> CarveBytes(const std::string& image, int helpers = -1) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(image.data());
  TBytesDisk disk(std::vector<uint8_t>(bytes, bytes + image.size()));  // copied whole, not byte by byte
  std::map<int64_t, TListed> out;
  const auto threads = [helpers](TRecovery& engine) {
    if (helpers >= 0) dynamic_cast<TRawAnalyser&>(*engine.FRawAnalyser).CheckThreads = uint32_t(helpers);
  };
  ForEachCarved(
      disk,
      [&](TRawVolumeItem* raw) {
        out[raw->StartOffset] = {raw->StartOffset, raw->mimeType(), raw->getSize(),
                                 raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), raw->doubtReason(), ReadAll(raw)};
      },
      threads);
  return out;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = random();
    std::memcpy(&out[i], &v, 4);
  }
  return out;
}

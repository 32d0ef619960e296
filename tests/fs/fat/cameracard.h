#pragma once
// Camera cards of FAT32 made with mkfs.fat and mtools: photos in DCIM/100CAM01, some deleted, new ones
// written into the gaps, then quick-formatted. The photos are cjpeg's, from pixels each test makes.

#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/cjpeg.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatfixture {

// The name a camera gives its photo n.
inline std::string CameraName(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "IMG%05d.JPG", n);
  return b;
}

// The bytes mdir says are free on the volume; -1 when it does not say.
inline int64_t FreeBytes(const std::string& img) {
  const std::string listing = RunCapture({"mdir", "-i", img, "::/"});
  const size_t at = listing.find("bytes free");
  if (at == std::string::npos) return -1;
  std::string digits;
  for (size_t i = listing.rfind('\n', at) + 1; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(listing[i]))) digits += listing[i];
  return digits.empty() ? -1 : std::stoll(digits);
}

// Where cluster c of the FAT32 volume at the image's start lies.
inline int64_t ClusterOffset(const std::string& img, int64_t c) {
  // The boot sector only: the image may be tens of megabytes, asked once per file.
  std::string bs(512, '\0');
  std::ifstream(img, std::ios::binary).read(bs.data(), 512);
  const auto le = [&](int at, int n) {
    int64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(bs[size_t(at + i)]);
    return v;
  };
  const int64_t sector = le(11, 2), perCluster = le(13, 1), reserved = le(14, 2), fats = le(16, 1);
  const int64_t fatSize = le(22, 2) ? le(22, 2) : le(36, 4);
  const int64_t rootSectors = (le(17, 2) * 32 + sector - 1) / sector;
  return (reserved + fats * fatSize + rootSectors) * sector + (c - 2) * perCluster * sector;
}

// The runs of clusters (first, last) of a file, as mshowfat shows them.
inline std::vector<std::pair<int64_t, int64_t>> ClusterRuns(const std::string& img, const std::string& path) {
  const std::string text = RunCapture({"mshowfat", "-i", img, path});
  std::vector<std::pair<int64_t, int64_t>> runs;
  static const std::regex run("<(\\d+)(-(\\d+))?>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), run); it != std::sregex_iterator(); ++it) {
    const int64_t first = std::stoll((*it)[1]);
    runs.emplace_back(first, (*it)[3].matched ? std::stoll((*it)[3]) : first);
  }
  return runs;
}

struct TPiecedCard {
  std::string Image;
  std::map<std::string, std::string> Live;     // name -> bytes
  std::map<std::string, std::string> Deleted;  // name as the scan lists it -> bytes
  // name -> the runs (first, last cluster) each live photo took before the format
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> Runs;
};

// A camera's photo of width x height with the seed.
using TCameraPhoto = std::function<std::string(int width, int height, uint32_t seed)>;

// FAT32 with 1 KiB clusters: 30 photos, a video that takes every free cluster, ten photos deleted, new
// photos larger than the gaps written while they fit (each fills a gap and goes on in the next, so that it
// lies in two pieces), then a quick format. Image is empty when a tool failed.
inline TPiecedCard MakePiecedCard(const TTempDir& dir, const std::string& name, const TCameraPhoto& photo) {
  constexpr int64_t kCluster = 1024;
  TPiecedCard card;
  const std::string img = MakeFat(dir, name, 32, 72 << 20, {"-s", "2"});
  if (img.empty() || !Mkdir(img, "::/DCIM") || !Mkdir(img, "::/DCIM/100CAM01")) return {};
  for (int n = 1; n <= 30; ++n) {
    const std::string bytes = photo(90 + (n * 37) % 70, 80 + (n * 53) % 60, uint32_t(n));
    if (bytes.empty() || !Put(dir, img, "::/DCIM/100CAM01/" + CameraName(n), bytes)) return {};
    card.Live[CameraName(n)] = bytes;
  }
  const int64_t free = FreeBytes(img);
  if (free < 0 || !Put(dir, img, "::/MVI00001.MOV", Blob(size_t(free), 99))) return {};
  int64_t holes = 0;
  for (int n : {3, 5, 8, 11, 13, 16, 19, 22, 24, 27}) {
    if (!Del(img, "::/DCIM/100CAM01/" + CameraName(n))) return {};
    holes += (int64_t(card.Live[CameraName(n)].size()) + kCluster - 1) / kCluster;
    card.Deleted["_" + CameraName(n).substr(1)] = card.Live[CameraName(n)];
    card.Live.erase(CameraName(n));
  }
  for (int n = 31; n <= 60; ++n) {
    const std::string bytes = photo(110 + (n * 29) % 40, 100 + (n * 17) % 30, uint32_t(n));
    const int64_t clusters = (int64_t(bytes.size()) + kCluster - 1) / kCluster;
    if (bytes.empty() || clusters > holes) break;
    if (!Put(dir, img, "::/DCIM/100CAM01/" + CameraName(n), bytes)) return {};
    holes -= clusters;
    card.Live[CameraName(n)] = bytes;
  }
  for (const auto& [n, bytes] : card.Live) card.Runs[n] = ClusterRuns(img, "::/DCIM/100CAM01/" + n);
  if (Run({"mkfs.fat", "-F", "32", "-s", "2", "-n", "CARD", img}) != 0) return {};
  card.Image = img;
  return card;
}

// The lost-file scan of a card's image as the window runs it, with the engine's option bits added (0x2:
// deleted entries too).
struct TCardScan {
  TCardScan(const std::string& image, uint64_t options) : Disk(image) {
    RegisterAllReaders();
    Ready = Engine.setDisk(&Disk);
    if (!Ready) return;
    Engine.FOptions |= options;
    Engine.FScanType = TScanType::scanLostFiles;
    Engine.doScan();
  }
  ~TCardScan() { Engine.setDisk(nullptr); }

  TImageDisk Disk;
  TRecovery Engine;
  bool Ready = false;
};

}  // namespace fatfixture

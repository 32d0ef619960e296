#pragma once
// Images for the exFAT tests: made by mkfs.exfat and filled by exfatwriter.py at test time, read as
// image files or copied into a FakeDisk; and the small helpers that read items back.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/fakedisk.h"
#include "../../support/run_capture.h"
#include "../../support/tempdir.h"
#include "core/logging.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "engine/volumes.h"
#include "fs/exfat/exfatregister.h"
#include "storage/imagedisk.h"

struct TWrittenFile {
  int64_t size = 0;
  std::string sha256;
  bool deleted = false;
};

struct TExFATImage {
  std::string path;
  // What the writer put there, by path from the root ("/d/a.bin").
  std::map<std::string, TWrittenFile> files;
  std::string error;
};

inline bool ToolRuns(const std::vector<std::string>& args) {
  int rc = -1;
  RunCapture(args, &rc);
  return rc == 0;
}

inline std::string WriterScript() {
  const char* src = std::getenv("KV_SOURCE_DIR");
  return std::string(src ? src : ".") + "/tests/fs/exfat/exfatwriter.py";
}

// Makes the image; error names the missing tool or the failed step.
inline TExFATImage MakeExFATImage(const TTempDir& temp, const std::string& name, int64_t bytes,
                                  const std::string& clusterSize, const std::string& label,
                                  const std::string& opsJson) {
  TExFATImage image;
  image.path = temp / name;
  {
    std::ofstream out(image.path, std::ios::binary);
    out.close();
  }
  if (truncate(image.path.c_str(), bytes) != 0) {
    image.error = "truncate failed";
    return image;
  }
  int rc = -1;
  std::vector<std::string> mkfs = {"mkfs.exfat"};
  if (!clusterSize.empty()) mkfs.insert(mkfs.end(), {"-c", clusterSize});
  if (!label.empty()) mkfs.insert(mkfs.end(), {"-L", label});
  mkfs.push_back(image.path);
  RunCapture(mkfs, &rc);
  if (rc != 0) {
    image.error = "mkfs.exfat is not available";
    return image;
  }
  if (opsJson.empty()) return image;
  const std::string spec = temp.WriteFile(name + ".json", opsJson);
  const std::string manifest = RunCapture({Python3(), WriterScript(), image.path, spec}, &rc);
  if (rc != 0) {
    image.error = "python3 or the writer failed";
    return image;
  }
  std::istringstream lines(manifest);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string path, size, sha, state;
    std::getline(f, path, '\t');
    std::getline(f, size, '\t');
    std::getline(f, sha, '\t');
    std::getline(f, state, '\t');
    image.files[path] = {std::stoll(size), sha, state == "deleted"};
  }
  return image;
}

// A card as a camera fills it, written by the writer into a volume mkfs.exfat made: the folders, then each
// file whole from its bytes in path order ("/DCIM/100CARD/IMG_1000.JPG"); then the paths deleted, a folder
// with all it holds.
inline TExFATImage MakeExFATCard(const TTempDir& temp, const std::string& name, int64_t bytes,
                                 const std::vector<std::string>& folders, const std::map<std::string, std::string>& files,
                                 const std::vector<std::string>& deleted) {
  std::string ops = "[";
  const auto add = [&ops](const std::string& op) { ops += (ops.size() > 1 ? "," : "") + op; };
  for (const std::string& folder : folders) add(R"({"op":"mkdir","path":")" + folder + R"("})");
  int n = 0;
  for (const auto& [path, data] : files) {
    const std::string from = temp.WriteFile(name + ".data" + std::to_string(n++), data);
    add(R"({"op":"file","path":")" + path + R"(","size":)" + std::to_string(data.size()) + R"(,"from":")" + from + R"("})");
  }
  for (const std::string& path : deleted) add(R"({"op":"delete","path":")" + path + R"(","recursive":true})");
  return MakeExFATImage(temp, name, bytes, "", "", ops + "]");
}

// The writer's operations for a folder /big of 500 files (fixed seed) whose listing of 2 KiB clusters lies in
// 24 pieces with a live file's clusters between them, and a live /keep.txt; then /big deleted as rm -r
// deletes it, its FAT entries zeroed or kept (as the Linux drivers keep them).
inline std::string PiecesFolderOps(bool keepFat) {
  constexpr int64_t kCluster = 2048;
  std::mt19937 random(171);
  std::string ops = R"([{"op":"file","path":"/keep.txt","size":100,"seed":1})";
  std::string files;
  int64_t entries = 0;
  for (int i = 1; i <= 500; ++i) {
    const std::string n = std::to_string(i);
    const uint32_t kind = random() % 3;
    const std::string name = kind == 0   ? "n" + n + ".txt"
                             : kind == 1 ? "Quarterly report " + n
                                         : "Minutes of the meeting on budget item " + n + ".docx";
    entries += 2 + static_cast<int64_t>(name.size() + 14) / 15;
    files += R"(,{"op":"file","path":"/big/)" + name + R"(","size":)" + std::to_string(random() % 5000) +
             R"(,"seed":)" + std::to_string(1000 + i) + "}";
  }
  const int64_t clusters = (entries + 1) * 32 / kCluster + 2;
  ops += R"(,{"op":"mkdir","path":"/big","clusters":)" + std::to_string(clusters) +
         R"(,"pieces":24,"between":"/between.bin","seed":7})" + files +
         R"(,{"op":"delete","path":"/big","recursive":true,"keepfat":)" + (keepFat ? "true" : "false") + "}]";
  return ops;
}

// The image's bytes as a FakeDisk with the given block size (the image size must be a multiple of it).
template <typename TDiskKind = TFakeDisk>
std::unique_ptr<TDiskKind> LoadFakeDisk(const std::string& path, uint32_t blockSize) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const auto size = static_cast<int64_t>(in.tellg());
  auto disk = std::make_unique<TDiskKind>(size / blockSize, blockSize);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(disk->Data.data()), static_cast<std::streamsize>(disk->Data.size()));
  return disk;
}

inline std::string HexDigest(const unsigned char* digest, unsigned int length) {
  static const char* const hex = "0123456789abcdef";
  std::string s;
  for (unsigned int i = 0; i < length; ++i) {
    s += hex[digest[i] >> 4];
    s += hex[digest[i] & 15];
  }
  return s;
}

inline std::string Sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return HexDigest(digest, length);
}

// The item's data read through readData in chunks; stops at the first short answer.
inline std::string ReadChunked(TVolumeItem* item, int32_t chunk = 1 << 20) {
  std::string out;
  std::vector<char> buffer(static_cast<size_t>(chunk));
  const int64_t size = item->getSize();
  while (static_cast<int64_t>(out.size()) < size) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(chunk, size - static_cast<int64_t>(out.size())));
    const int32_t got = item->readData(static_cast<int64_t>(out.size()), buffer.data(), want);
    if (got <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(got));
    if (got < want) break;
  }
  return out;
}

// Every item below root by its path from the root ("/d/a.bin"), loading folders on the way.
inline void CollectItems(TVolumeItem* root, std::map<std::string, TVolumeItem*>& out, const std::string& prefix = "",
                         int depth = 0) {
  if (depth > 16) return;
  root->addChildren(0, 0);
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
    TVolumeItem* child = root->getChild(i, true);
    const std::string path = prefix + "/" + child->getName();
    out[path] = child;
    if (child->isContainer()) CollectItems(child, out, path, depth + 1);
  }
}

// Zeroes sectors 0 to 23, the main and the backup boot region, as a damaged start leaves a volume.
inline void ZeroBootSectors(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  const std::string zeros(24 * 512, '\0');
  f.seekp(0);
  f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// The child of a scan's root with this name (a rebuilt volume is named by its label), or null.
inline TVolumeItem* RootChildNamed(TVolumeItem* root, const std::string& name) {
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (root->getChild(i, true)->getName() == name) return root->getChild(i, true);
  return nullptr;
}

// One scan of an image as the window runs it (a browse mounts it as a volume). Its items below the
// engine's result root, by path and by name (the names of the tests' volumes are unique), are listed on
// the first ask.
struct TExFATScan {
  TExFATScan(const std::string& image, TScanType type) : Disk(image) {
    Ready = Engine.setDisk(&Disk);
    if (!Ready) return;
    Engine.FScanType = type;
    if (type == TScanType::scanBrowse)
      Engine.openDiskAsVolume(true);
    else
      Engine.doScan();
  }
  ~TExFATScan() { Engine.setDisk(nullptr); }

  const std::map<std::string, TVolumeItem*>& Items() {
    if (!FListed && Ready && Engine.FRootItem) {
      CollectItems(Engine.FRootItem, FItems);
      for (const auto& [path, item] : FItems) FByName[item->getName()] = item;
    }
    FListed = true;
    return FItems;
  }
  std::map<std::string, TVolumeItem*>& ByName() {
    Items();
    return FByName;
  }
  // Items whose name is name, wherever they are listed.
  std::vector<TVolumeItem*> Named(const std::string& name) {
    std::vector<TVolumeItem*> out;
    for (const auto& [path, item] : Items())
      if (item->getName() == name) out.push_back(item);
    return out;
  }
  // The item whose path ends with suffix ("/dir"), or null.
  TVolumeItem* At(const std::string& suffix) {
    for (const auto& [path, item] : Items())
      if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return item;
    return nullptr;
  }
  // The rebuilt volume's root item of this name (its label), or null.
  TVolumeItem* Rebuilt(const std::string& name) {
    return Ready && Engine.FRootItem ? RootChildNamed(Engine.FRootItem, name) : nullptr;
  }
  // Saves the items named into out; the save's parameters tell what it said.
  const TSaveParams& Save(const std::string& out, const std::vector<std::string>& names) {
    std::filesystem::create_directories(out);
    TVolumeItemList list;
    for (const std::string& name : names) list.PushBack(ByName().at(name));
    Engine.FSavePath = out;
    Engine.doSave(list);
    return *Engine.FSaveParams;
  }

  TImageDisk Disk;
  TRecovery Engine;
  bool Ready = false;

private:
  bool FListed = false;
  std::map<std::string, TVolumeItem*> FItems;
  std::map<std::string, TVolumeItem*> FByName;
};

// A test of the exFAT reader through the engine, which logs through the global logger: each test has a
// logger of its own, quiet but for errors (KV_EXFAT_LOG shows the whole log on the console). The suite
// knows the exFAT file system only, unless it registers others itself.
class ExFATEngineTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ClearFileSystemKinds();
    RegisterExFATFileSystem();
  }
  void SetUp() override {
    Logger = new TLogger();
    Logger->Level = TLogLevel::ERROR;
    if (std::getenv("KV_EXFAT_LOG")) {
      Logger->AddSink(std::make_unique<TConsoleLogSink>(TLogLevel::DEBUG));
      Logger->Level = TLogLevel::DEBUG;
    }
  }
  void TearDown() override {
    delete Logger;
    Logger = nullptr;
  }

  TTempDir Temp;
};

#pragma once
// Shared by the ext2 tests: images made with the e2fsprogs tools, the walk of a mounted tree with the
// SHA-256 of every file, and the names and data that The Sleuth Kit and debugfs give for the same image.

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "fs/ext2/ext2volume.h"
#include "storage/imagedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

// The SHA-256 of debugfs's dump of a path or an inode ("<12>").
inline std::string DebugfsDumpSha(const std::string& image, const std::string& what, const TTempDir& tmp) {
  const std::string out = tmp / "dump.out";
  std::filesystem::remove(out);
  RunCapture({"debugfs", "-R", "dump " + what + " " + out, image});
  return Sha256Hex(ReadWholeFile(out));
}

// The same for many paths or inodes in one debugfs run.
inline std::map<std::string, std::string> DebugfsDumpShas(const std::string& image, const std::vector<std::string>& what,
                                                          const TTempDir& tmp) {
  std::string commands;
  for (size_t i = 0; i < what.size(); ++i) {
    std::filesystem::remove(tmp / ("d" + std::to_string(i)));
    commands += "dump \"" + what[i] + "\" " + (tmp / ("d" + std::to_string(i))) + "\n";
  }
  const std::string file = tmp.WriteFile("commands", commands);
  RunCapture({"debugfs", "-f", file, image});
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < what.size(); ++i) out[what[i]] = Sha256Hex(ReadWholeFile(tmp / ("d" + std::to_string(i))));
  return out;
}

// Bytes that differ per file, so that a file read from another file's blocks never matches.
inline std::string Pattern(size_t n, uint32_t seed) {
  std::string bytes(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return bytes;
}

// A source tree with the cases the reader must handle: small, sparse, indirect and triple-indirect files,
// a fast symlink and a folder of 300 entries.
inline void MakeSourceTree(const std::string& root, bool tripleFile) {
  namespace fs = std::filesystem;
  fs::create_directories(root + "/sub/deep");
  fs::create_directories(root + "/big");
  std::ofstream(root + "/a.txt") << "hello\n";
  {
    std::ofstream f(root + "/sub/b.bin", std::ios::binary);
    for (int i = 0; i < 300000; ++i) f.put(static_cast<char>((static_cast<uint32_t>(i) * 7919u) >> 3));
  }
  fs::create_symlink("a.txt", root + "/link");
  auto sparse = [](const std::string& path, int64_t size, int64_t at, const std::string& text) {
    { std::ofstream f(path, std::ios::binary); }
    fs::resize_file(path, static_cast<uintmax_t>(size));
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f << text;
  };
  sparse(root + "/sparse", 3 * 1024 * 1024, 2000000, "DATA");
  if (tripleFile) sparse(root + "/sub/triple", 70 * 1024 * 1024, 69000000, "TRIPLE");
  for (int i = 1; i <= 300; ++i) std::ofstream(root + "/big/f" + std::to_string(i) + ".txt") << i << "\n";
}

// mke2fs -d with the given extra arguments; false when the tool failed.
inline bool MakeExtImage(const std::string& image, const std::vector<std::string>& options, const std::string& source,
                         const std::string& size) {
  std::vector<std::string> args = {"mke2fs", "-q", "-F"};
  args.insert(args.end(), options.begin(), options.end());
  if (!source.empty()) {
    args.push_back("-d");
    args.push_back(source);
  }
  args.push_back(image);
  args.push_back(size);
  int code = -1;
  RunCapture(args, &code);
  return code == 0;
}

// A card as a camera fills it, made by mke2fs -d with the options from a tree of the folders ("DCIM/100CARD")
// and files (path to bytes); then the paths deleted by debugfs, a folder after the files it holds. False when a
// tool failed.
inline bool MakeExtCard(const std::string& image, const TTempDir& tmp, const std::vector<std::string>& options,
                        const std::string& size, const std::vector<std::string>& folders,
                        const std::map<std::string, std::string>& files, const std::vector<std::string>& deleted) {
  const std::string source = image + ".tree";
  std::filesystem::create_directories(source);
  for (const std::string& folder : folders) std::filesystem::create_directories(source + "/" + folder);
  for (const auto& [path, data] : files) std::ofstream(source + "/" + path, std::ios::binary) << data;
  if (!MakeExtImage(image, options, source, size)) return false;
  if (deleted.empty()) return true;
  std::string commands;
  for (const std::string& path : deleted) {
    for (const auto& [file, data] : files)
      if (file.rfind(path + "/", 0) == 0) commands += "rm /" + file + "\n";
    commands += (files.count(path) ? "rm /" : "rmdir /") + path + "\n";
  }
  int code = -1;
  RunCapture({"debugfs", "-w", "-f", tmp.WriteFile(std::filesystem::path(image).filename().string() + ".commands", commands), image},
             &code);
  return code == 0;
}

// A mounted ext2 volume over an image file.
struct TMountedExt2 {
  explicit TMountedExt2(const std::string& image, int64_t superblockOfs = 1024, uint32_t descGroup = 0)
      : disk(image), volume(&disk, nullptr) {
    disk.open(false);
    volume.FSuperblockOfs = superblockOfs;
    volume.FDescGroup = descGroup;
    mounted = volume.mount(true);
  }
  // The item tree owns the root item, not the volume.
  ~TMountedExt2() {
    delete volume.getRootItem();
    disk.close();
  }
  TImageDisk disk;
  TEXT2Volume volume;
  bool mounted = false;
};

// Runs one scan of the engine over a disk, as the scan harness does.
struct TEngineScan {
  TEngineScan(TDisk* disk, TScanType type) {
    EnsureTestLogger();
    RegisterAllReaders();
    ok = engine.setDisk(disk);
    if (!ok) return;
    engine.FScanType = type;
    engine.doScan();
  }
  TRecovery engine;
  bool ok = false;
};

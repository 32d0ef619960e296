#pragma once
// FAT test images made at test time with mkfs.fat and mtools, and the peer tools' view of them
// (fls for names, icat for data) to compare the reader with.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/folderloops.h"
#include "tests/support/run_capture.h"
#include "tests/support/sparsecopy.h"
#include "tests/support/tempdir.h"

namespace fatfixture {

inline bool HaveTool(const std::string& tool) {
  // Asked again for every row: one shell per tool and program is enough.
  static std::mutex lock;
  static std::map<std::string, bool> known;
  std::lock_guard<std::mutex> guard(lock);
  const auto it = known.find(tool);
  if (it != known.end()) return it->second;
  int rc = -1;
  RunCapture({"sh", "-c", "command -v " + tool}, &rc);
  return known[tool] = rc == 0;
}

#define FAT_REQUIRE_TOOLS(...)                                                    \
  for (const char* t : {__VA_ARGS__})                                             \
    if (!fatfixture::HaveTool(t)) GTEST_SKIP() << "tool not installed: " << t;

inline int Run(const std::vector<std::string>& args) {
  int rc = -1;
  RunCapture(args, &rc);
  return rc;
}

inline std::string Sha256(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    hex += b;
  }
  return hex;
}

// A reproducible blob of n bytes.
inline std::string Blob(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// A reproducible text of n bytes: lines of words, as a text file holds.
inline std::string TextBlob(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"track", "point", "north", "east", "time", "speed", "the", "of", "and", "log"};
  std::string s;
  uint32_t x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 10];
    s += (x >> 8) % 9 == 0 ? '\n' : ' ';
  }
  s.resize(n);
  return s;
}

// An empty image of the given size formatted as FAT12, 16 or 32.
inline std::string MakeFat(const TTempDir& dir, const std::string& name, int fatBits, int64_t sizeBytes,
                           const std::vector<std::string>& extraMkfs = {}) {
  const std::string img = dir / name;
  { std::ofstream(img, std::ios::binary); }
  if (truncate(img.c_str(), sizeBytes) != 0) return {};
  std::vector<std::string> args{"mkfs.fat", "-F", std::to_string(fatBits), "-n", "LBL" + std::to_string(fatBits)};
  args.insert(args.end(), extraMkfs.begin(), extraMkfs.end());
  args.push_back(img);
  return Run(args) == 0 ? img : std::string();
}

// Copies bytes into the image at an mtools path ("::/DIR/NAME").
inline bool Put(const TTempDir& dir, const std::string& img, const std::string& target, const std::string& bytes) {
  const std::string src = dir.WriteFile("put.tmp", bytes);
  return Run({"mcopy", "-o", "-i", img, src, target}) == 0;
}
// Copies bytes into the volume at an mtools path, written (and created) at `when`: mcopy -m keeps the
// source file's time.
inline bool PutDated(const TTempDir& dir, const std::string& volume, const std::string& target, const std::string& bytes,
              int64_t when) {
  const std::string src = dir.WriteFile("dated.tmp", bytes);
  const timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  if (utimes(src.c_str(), times) != 0) return false;
  return Run({"mcopy", "-m", "-o", "-i", volume, src, target}) == 0;
}

// Clears the FSInfo hint of the next free cluster, as a camera or another system leaves it: the next
// file written takes the first free clusters of the volume.
inline bool ForgetNextFree(const std::string& img, int64_t volumeOffset) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t bpb[512];
  if (!f.seekg(volumeOffset).read(reinterpret_cast<char*>(bpb), 512)) return false;
  const int64_t at = volumeOffset + int64_t(LE16(bpb + 48)) * LE16(bpb + 11) + 492;
  return bool(f.seekp(at).write("\xFF\xFF\xFF\xFF", 4));
}

inline bool Mkdir(const std::string& img, const std::string& target) { return Run({"mmd", "-i", img, target}) == 0; }
inline bool Del(const std::string& img, const std::string& target) { return Run({"mdel", "-i", img, target}) == 0; }
inline bool DelTree(const std::string& img, const std::string& target) {
  return Run({"mdeltree", "-i", img, target}) == 0;
}

struct TFlsEntry {
  std::string inode;
  bool deleted = false;
  bool dir = false;
};

// fls -r -p (plus extra flags): each line's path and entry in the tool's order (a path may come twice),
// without the tool's virtual files and label entries.
inline std::vector<std::pair<std::string, TFlsEntry>> FlsLines(const std::string& img,
                                                               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"fls", "-r", "-p"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(img);
  std::vector<std::pair<std::string, TFlsEntry>> out;
  std::string text = RunCapture(args);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.rfind("v/v", 0) == 0 || line.rfind("V/V", 0) == 0) continue;
    const std::string path = line.substr(tab + 1);
    if (path.find("(Volume Label Entry)") != std::string::npos || path.find("$OrphanFiles") != std::string::npos)
      continue;
    TFlsEntry e;
    e.dir = line[0] == 'd' || line[2] == 'd';
    std::string head = line.substr(3, tab - 3);
    if (head.find('*') != std::string::npos) e.deleted = true;
    std::string inode;
    for (char c : head)
      if (isdigit(static_cast<unsigned char>(c)))
        inode += c;
      else if (!inode.empty())
        break;
    e.inode = inode;
    out.emplace_back(path, e);
  }
  return out;
}

// The same as path -> entry; of a path listed twice, the later entry.
inline std::map<std::string, TFlsEntry> Fls(const std::string& img, const std::vector<std::string>& extra = {}) {
  std::map<std::string, TFlsEntry> out;
  for (auto& [path, e] : FlsLines(img, extra)) out[path] = e;
  return out;
}

// The bytes The Sleuth Kit reads for some of the files fls lists (lines: FlsLines of every file, live and
// deleted, with `kind`'s options), by path: one tsk_recover run exports every file, where an icat per
// file starts a process and loads the volume each time. A path listed for two files (the export holds
// only one of them) or not exported (an empty file) is read by icat with icatOptions, the later entry's.
inline std::map<std::string, std::string> TskFiles(const std::string& img,
                                                   const std::vector<std::pair<std::string, TFlsEntry>>& lines,
                                                   const std::function<bool(const std::string&, const TFlsEntry&)>& wanted,
                                                   const std::vector<std::string>& kind = {},
                                                   const std::vector<std::string>& icatOptions = {}) {
  std::map<std::string, TFlsEntry> files;
  std::map<std::string, int> listed;
  for (const auto& [path, e] : lines) {
    if (e.dir) continue;
    ++listed[path];
    if (wanted(path, e)) files[path] = e;
  }
  const TTempDir exported;
  std::vector<std::string> recover{"tsk_recover", "-e"};
  recover.insert(recover.end(), kind.begin(), kind.end());
  recover.insert(recover.end(), {img, exported.Path});
  if (!files.empty()) RunCapture(recover);
  std::map<std::string, std::string> out;
  for (const auto& [path, e] : files) {
    const std::string file = exported / path;
    std::error_code error;
    if (listed[path] == 1 && std::filesystem::is_regular_file(file, error) && std::filesystem::file_size(file, error) > 0) {
      out[path] = TTempDir::ReadFile(file);
      continue;
    }
    std::vector<std::string> icat{"icat"};
    icat.insert(icat.end(), icatOptions.begin(), icatOptions.end());
    icat.insert(icat.end(), kind.begin(), kind.end());
    icat.insert(icat.end(), {img, e.inode});
    out[path] = RunCapture(icat);
  }
  return out;
}

inline std::string IcatSha(const std::string& img, const std::string& inode) {
  return Sha256(RunCapture({"icat", img, inode}));
}

// Names as fls prints them: every character outside ASCII becomes "^".
inline std::string FlsStyle(const std::string& name) {
  std::string s;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80)
      s += name[i];
    else if ((b & 0xC0) != 0x80)
      s += '^';
  }
  return s;
}

inline std::string ItemData(TVolumeItem* item) {
  std::string data(static_cast<size_t>(item->getSize()), '\0');
  size_t done = 0;
  while (done < data.size()) {
    const int32_t want = static_cast<int32_t>(std::min<size_t>(data.size() - done, 1 << 20));
    const int32_t got = item->readData(static_cast<int64_t>(done), data.data() + done, want);
    if (got <= 0) return "<read failed>";
    done += static_cast<size_t>(got);
  }
  return data;
}

// Path of an item below the volume root, "/" separated, without a leading "/".
inline std::string RelPath(TVolumeItem* item, TVolumeItem* root) {
  std::string p;
  for (TVolumeItem* i = item; i && i != root; i = i->getParent()) p = i->getName() + (p.empty() ? "" : "/" + p);
  return p;
}

// Every item below root, listed recursively (children loaded on demand).
inline std::map<std::string, TVolumeItem*> Tree(TVolumeItem* root) {
  std::map<std::string, TVolumeItem*> out;
  bool changed = false;
  root->walkChildren([&](TVolumeItem* item, bool&, bool& keep) { out[RelPath(item, root)] = item; keep = true; }, false, true, 0,
                     changed);
  return out;
}

// The image's bytes on an in-memory disk with the given block size.
// The whole file, read in one piece (the character-wise read is slow on images of tens of MiB).
inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Calls found(offset, entry) for each 32-byte slot of the image whose 11 name bytes are name11 and whose
// attribute byte is that of an entry (live or deleted), in the image's order, until it answers false. The
// image is read a piece at a time: the entries sought lie in a few clusters of an image of tens of MiB.
inline void ForEachEntryNamed(const std::string& img, const std::string& name11,
                              const std::function<bool(int64_t, const uint8_t*)>& found) {
  if (name11.size() != 11) return;
  std::ifstream in(img, std::ios::binary);
  std::vector<char> piece(1 << 20);  // a multiple of 32: slots never straddle two pieces
  for (int64_t base = 0; in; base += static_cast<int64_t>(piece.size())) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<size_t>(in.gcount());
    const char* p = piece.data();
    for (size_t at = 0; at + 32 <= got; at += 32)
      if (p[at] == name11[0] && std::memcmp(p + at, name11.data(), 11) == 0 && static_cast<uint8_t>(p[at + 11]) < 0x40 &&
          !found(base + static_cast<int64_t>(at), reinterpret_cast<const uint8_t*>(p + at)))
        return;
  }
}

// Edits the 32-byte directory entry (live or deleted) whose 11 name bytes are name11, wherever it lies in
// the image; false unless there is exactly one.
inline bool PatchEntry(const std::string& img, const std::string& name11, const std::function<void(uint8_t*)>& edit) {
  std::vector<std::pair<int64_t, std::string>> edits;
  ForEachEntryNamed(img, name11, [&](int64_t at, const uint8_t* e) {
    std::string entry(reinterpret_cast<const char*>(e), 32);
    edit(reinterpret_cast<uint8_t*>(entry.data()));
    edits.emplace_back(at, entry);
    return true;
  });
  std::fstream out(img, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [at, entry] : edits) {
    out.seekp(at);
    out.write(entry.data(), 32);
  }
  return edits.size() == 1 && out.good();
}

// The first cluster the entry (live or deleted) whose 11 name bytes are name11 gives; 0 when there is none.
inline uint32_t EntryFirstClusterIn(const std::string& img, const std::string& name11) {
  uint32_t first = 0;
  ForEachEntryNamed(img, name11, [&](int64_t, const uint8_t* e) {
    first = uint32_t(LE16(e + 20)) << 16 | LE16(e + 26);
    return false;
  });
  return first;
}

// The engine with the disk chosen and its volume mounted as Browse mounts it; null when no volume mounts.
inline std::unique_ptr<TRecovery> BrowsingEngine(TDisk* disk) { return folderloops::BrowsingEngine(disk); }

inline std::unique_ptr<TFakeDisk> LoadFake(const std::string& img, uint32_t blockSize) {
  std::ifstream in(img, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())));
  in.seekg(0);
  // Straight into the disk's bytes: no second copy of the image.
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  auto disk = std::make_unique<TFakeDisk>(std::move(bytes), blockSize);
  disk->open(false);
  return disk;
}

// A disk mounted by the engine's factory; the volume and its root item are held until the end.
struct TAutoMounted {
  explicit TAutoMounted(TDisk* disk) : Params(0), Mounter(&Params) {
    RegisterAllReaders();
    TVolume* volume = nullptr;
    Mounted = Mounter.automount(disk, true, volume, Kind);
    Volume.reset(volume);
    if (volume) Root.reset(volume->getRootItem());
  }
  TScanParams Params;
  TRecoveryMounter Mounter;
  TFileSystemType Kind = TFileSystemType::None;
  bool Mounted = false;
  std::unique_ptr<TVolume> Volume;
  std::unique_ptr<TVolumeItem> Root;
};

// A fresh global logger per test; WARNING keeps the DEBUG lines of big images out of the run time.
class FatTest : public LoggedTest {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
};

}  // namespace fatfixture

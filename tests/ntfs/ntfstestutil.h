#pragma once
// Shared helpers of the NTFS tests: images made by mkntfs and ntfscp, The Sleuth Kit as the oracle,
// a mounted image, and a byte-level writer of FILE records and attributes.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/recoverymounter.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/fakedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/regex.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

#define NTFS_REQUIRE_TOOLS()                                                                    \
  do {                                                                                          \
    for (const char* t : {"mkntfs", "ntfscp", "fls", "icat"})                                   \
      if (!HaveTool(t)) GTEST_SKIP() << "tool missing: " << t;                                  \
  } while (0)

// Makes an image of sizeMiB with mkntfs and the extra options; answers false when mkntfs fails.
inline bool MakeNTFSImage(const std::string& path, int sizeMiB, const std::vector<std::string>& extra = {}) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  if (truncate(path.c_str(), static_cast<off_t>(sizeMiB) << 20) != 0) return false;
  std::vector<std::string> args = {ToolPath("mkntfs"), "-F", "-Q", "-q"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  int rc = -1;
  RunCapture(args, &rc);
  return rc == 0;
}

inline bool NtfsCp(const std::string& img, const std::string& src, const std::string& dst,
                   const std::string& stream = "", bool keepTime = false) {
  std::vector<std::string> args = {ToolPath("ntfscp"), "-f"};
  if (keepTime) args.push_back("-t");
  if (!stream.empty()) args.insert(args.end(), {"-N", stream});
  args.insert(args.end(), {img, src, dst});
  int rc = -1;
  RunCapture(args, &rc);
  return rc == 0;
}

// Copies many small files into an image: through an ntfs-3g mount where FUSE works (fast), else
// one ntfscp call per file. files maps names in the root folder to contents.
inline bool FillRoot(const std::string& img, const std::map<std::string, std::string>& files, TTempDir& dir) {
  if (access("/dev/fuse", R_OK | W_OK) == 0 && HaveTool("ntfs-3g") && getuid() == 0) {
    const std::string mnt = dir / "mnt";
    mkdir(mnt.c_str(), 0700);
    // ntfs-3g leaves a daemon behind: its output must not be a pipe that we read to the end.
    int rc = RunWithInput({"ntfs-3g", img, mnt}, "/dev/null");
    if (rc == 0) {
      bool ok = true;
      for (auto& [name, data] : files) {
        std::ofstream out(mnt + "/" + name, std::ios::binary);
        out << data;
        ok = ok && out.good();
      }
      rc = RunWithInput({"umount", mnt}, "/dev/null");
      return ok && rc == 0;
    }
  }
  for (auto& [name, data] : files)
    if (!NtfsCp(img, dir.WriteFile("fill.tmp", data), name)) return false;
  return true;
}

// An ntfs-3g mount whose process is ours: it writes the last of the volume after umount has
// returned, so the image is read only once that process has ended.
class TNtfs3gMount {
public:
  TNtfs3gMount(const std::string& img, const std::string& dir) {
    FMount.Start({"ntfs-3g", "-o", "streams_interface=windows,no_detach", img, dir}, dir);
  }
  bool Mounted() const { return FMount.Mounted(); }
  // Unmounts and waits for the process; true when it ended well.
  bool Finish() { return FMount.Finish(); }

private:
  TFuseMount FMount;
};

inline std::string Icat(const std::string& img, const std::string& ref) { return RunCapture({"icat", img, ref}); }

// Clusters that istat lists for the first attribute of the type (by name: "$DATA", "$INDEX_ALLOCATION")
// of an inode, in VCN order; 0 stands for a sparse cluster.
inline std::vector<int64_t> IstatClusters(const std::string& img, int64_t inode, const std::string& type) {
  std::istringstream lines(RunCapture({"istat", img, std::to_string(inode)}));
  std::vector<int64_t> out;
  std::string line;
  bool in = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Type:", 0) == 0) {
      if (in) break;
      in = line.rfind("Type: " + type + " ", 0) == 0;
      continue;
    }
    if (!in) continue;
    std::istringstream words(line);
    std::string w;
    while (words >> w)
      if (std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; })) out.push_back(std::stoll(w));
  }
  return out;
}

// Writes bytes to a new file (on a mounted volume); false when the volume is full or anything else fails.
inline bool WriteNewFile(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// A card as a camera fills it, written through ntfs-3g into a volume of sizeMiB that mkntfs made: the folders
// ("DCIM/100CARD"), then each file from its bytes in path order; then the paths deleted by the driver, a
// folder with all it holds. Answers why it could not be made, empty when it was.
inline std::string MakeNTFSCard(const std::string& img, int sizeMiB,
                                const std::vector<std::string>& folders, const std::map<std::string, std::string>& files,
                                const std::vector<std::string>& deleted) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) return "ntfs-3g with FUSE (root)";
  if (!HaveTool("mkntfs")) return "tool missing: mkntfs";
  if (!MakeNTFSImage(img, sizeMiB)) return "mkntfs failed";
  const std::string mnt = img + ".mnt";
  mkdir(mnt.c_str(), 0700);
  TNtfs3gMount mount(img, mnt);
  if (!mount.Mounted()) return "ntfs-3g did not mount";
  bool ok = true;
  for (const std::string& folder : folders) ok = ok && mkdir((mnt + "/" + folder).c_str(), 0755) == 0;
  for (const auto& [path, data] : files) ok = ok && WriteNewFile(mnt + "/" + path, data);
  std::error_code error;
  for (const std::string& path : deleted) ok = ok && std::filesystem::remove_all(mnt + "/" + path, error) > 0;
  if (!mount.Finish() || !ok) return "the card was not written";
  rmdir(mnt.c_str());
  return "";
}

// Appends cluster-sized pieces to a file (made when missing) until the volume is full; answers the bytes
// added, -1 when the file cannot be opened.
inline int64_t AppendUntilFull(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  std::string piece(4096, '\0');
  int64_t added = 0;
  // A volume of at most a few hundred MiB is full long before the bound.
  for (uint32_t i = 0; i < (1u << 18); ++i) {
    for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>((i * 131 + k * 7) & 0xFF);
    const ssize_t w = write(fd, piece.data(), piece.size());
    if (w <= 0) break;
    added += w;
  }
  close(fd);
  return added;
}

struct TFlsEntry {
  char Type = '?';
  bool Deleted = false;
  int64_t MFTNo = 0;
  uint32_t AttrType = 0;
  uint32_t AttrId = 0;
  std::string Path;
  // The attribute's size as fls -l gives it; -1 when not listed with -l.
  int64_t Size = -1;
  std::string Ref() const { return std::to_string(MFTNo) + "-" + std::to_string(AttrType) + "-" + std::to_string(AttrId); }
  // NTFS names hold no colon: the first one starts the stream name (which may hold anything else).
  std::string Stream() const {
    const auto colon = Path.find(':');
    return colon == std::string::npos ? std::string() : Path.substr(colon + 1);
  }
};

inline std::vector<TFlsEntry> Fls(const std::string& img, const std::vector<std::string>& extra = {"-r", "-p"}) {
  std::vector<std::string> args = {"fls"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(img);
  std::vector<TFlsEntry> out;
  const bool sized = std::find(extra.begin(), extra.end(), "-l") != extra.end();
  std::stringstream ss(RunCapture(args));
  std::string line;
  static const TRegex re(R"(^(\S)/(\S) (\* )?(\d+)-(\d+)-(\d+):\t(.*)$)");
  while (std::getline(ss, line)) {
    TRegexMatch m;
    if (!RegexMatch(line, re, &m)) continue;
    TFlsEntry e;
    e.Type = m[1][0] == '-' ? m[2][0] : m[1][0];
    e.Deleted = !m[3].empty();
    e.MFTNo = std::stoll(m[4]);
    e.AttrType = static_cast<uint32_t>(std::stoul(m[5]));
    e.AttrId = static_cast<uint32_t>(std::stoul(m[6]));
    e.Path = m[7];
    // With -l the path is followed by four times, the size, the owner and the group, each after a tab.
    size_t cut = sized ? e.Path.size() : std::string::npos;
    for (int k = 0; k < 7 && cut != std::string::npos; ++k) cut = cut == 0 ? std::string::npos : e.Path.rfind('\t', cut - 1);
    if (cut != std::string::npos) {
      const std::string rest = e.Path.substr(cut + 1);
      e.Path.resize(cut);
      // rest: four times, then the size.
      size_t at = 0;
      for (int k = 0; k < 4; ++k) at = rest.find('\t', at) + 1;
      e.Size = std::stoll(rest.substr(at));
    }
    out.push_back(e);
  }
  return out;
}

// Every allocated file's default data stream by its path, from one tsk_recover run: an icat per file
// starts a process and loads the volume each time.
inline std::map<std::string, std::string> AllocatedFiles(const std::string& img) {
  TTempDir out;
  RunCapture({"tsk_recover", "-a", img, out.Path});
  std::map<std::string, std::string> files;
  for (const auto& f : std::filesystem::recursive_directory_iterator(out.Path))
    if (f.is_regular_file())
      files[std::filesystem::relative(f.path(), out.Path).string()] = TTempDir::ReadFile(f.path().string());
  return files;
}

// An entry's bytes as The Sleuth Kit reads them: from the exported files, else (named streams) icat.
inline std::string OracleData(const std::string& img, const TFlsEntry& e,
                              const std::map<std::string, std::string>& exported) {
  const auto it = e.Stream().empty() ? exported.find(e.Path) : exported.end();
  if (it != exported.end()) return it->second;
  // An empty attribute (tsk_recover exports no empty files) has no bytes to read: no process for it.
  return e.Size == 0 ? std::string() : Icat(img, e.Ref());
}

// The regular files of an image that are not metafiles, as fls lists them.
inline std::vector<TFlsEntry> UserFiles(const std::string& img) {
  std::vector<TFlsEntry> r;
  for (auto& e : Fls(img, {"-r", "-p", "-l"}))
    if (e.Type == 'r' && !e.Deleted && e.Path[0] != '$') r.push_back(e);
  return r;
}

// An image file mounted as an NTFS volume (without root item).
struct TMountedImage {
  explicit TMountedImage(const std::string& path, uint32_t blockSize = 512) : Disk(path) {
    if (blockSize != 512) Disk.SetBlockSize(blockSize);
    Opened = Disk.open(false);
    Volume = std::make_unique<TNTFSVolume>(&Disk, nullptr);
    Mounted = Opened && Volume->mount(false);
  }
  ~TMountedImage() {
    Volume.reset();
    if (Opened) Disk.close();
  }
  TImageDisk Disk;
  std::unique_ptr<TNTFSVolume> Volume;
  bool Opened = false;
  bool Mounted = false;
};

// A disk (an image file, or one the test made) mounted by the factory's automount, with its root item.
struct TBrowsed {
  explicit TBrowsed(const std::string& img) : TBrowsed(std::make_unique<TImageDisk>(img)) {}
  explicit TBrowsed(std::unique_ptr<TDisk> disk) : Owned(std::move(disk)), Disk(*Owned), Params(0), Mounter(&Params) {
    // The engine's factory logs through the global logger.
    EnsureTestLogger();
    RegisterAllReaders();
    TFileSystemType kind;
    Mounted = Mounter.automount(&Disk, true, Volume, kind) && kind == TFileSystemType::NTFS;
  }
  ~TBrowsed() { delete Volume; }
  TNTFSVolume* Ntfs() const { return dynamic_cast<TNTFSVolume*>(Volume); }
  std::unique_ptr<TDisk> Owned;
  TDisk& Disk;
  TScanParams Params;
  TRecoveryMounter Mounter;
  TVolume* Volume = nullptr;
  bool Mounted = false;
};

// Every file below folder, each folder listed as the window lists a folder it opens.
inline std::vector<TVolumeItem*> ListedFiles(TVolumeItem* folder) {
  std::vector<TVolumeItem*> files;
  std::vector<TVolumeItem*> folders{folder};
  while (!folders.empty()) {
    TVolumeItem* at = folders.back();
    folders.pop_back();
    ListFolder(at);
    for (uint32_t i = 0; i < at->getChildCount(true); ++i) {
      TVolumeItem* child = at->getChild(i, true);
      (child->isContainer() ? folders : files).push_back(child);
    }
  }
  return files;
}

// The deleted-file scan of an NTFS image, run as the window runs it.
struct TNtfsDeletedScan {
  explicit TNtfsDeletedScan(const std::string& img) : Disk(img) {
    EnsureTestLogger();
    RegisterAllReaders();
    Disk.scanPartitionTable();
    Ok = Engine.setDisk(&Disk);
    if (!Ok) return;
    Engine.FScanType = TScanType::scanDeletedFiles;
    Engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
    Engine.doScan();
  }
  TImageDisk Disk;
  TRecovery Engine;
  bool Ok = false;
};

// The child of a folder by its name (the folder's children loaded first); nullptr when it has none.
inline TVolumeItem* ChildNamed(TVolumeItem* folder, const std::string& name) {
  if (!folder) return nullptr;
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
    if (folder->getChild(i, true)->getName() == name) return folder->getChild(i, true);
  return nullptr;
}

// A folder's index blocks (the root's unless told): disk offsets and the names each holds.
struct TRootBlock {
  int64_t DiskOfs;
  std::set<std::string> Names;
};
inline std::vector<TRootBlock> RootBlocks(const std::string& img, int64_t folder = 5) {
  std::vector<TRootBlock> blocks;
  TMountedImage m(img);
  std::unique_ptr<TFileRecord> root(TFileRecord::CreateFromMFTNo(folder, m.Volume.get(), 0x0B));
  auto* alloc = dynamic_cast<TAttributeIndexAllocation*>(root->FindAttribute(0xA0, 0, 0, "$I30", false, 0));
  if (!alloc || !root->IndexRoot) return blocks;
  const uint32_t C = m.Volume->Params->BytesPerClus;
  const uint32_t B = root->IndexRoot->BytesPerIndexBlock;
  for (int64_t vcn = 0; vcn <= alloc->HighVCN(); vcn += std::max<uint32_t>(1, B / C)) {
    int64_t lcn = 0, base = 0;
    uint32_t cnt = 0, pos = 0;
    if (!alloc->FindRun(vcn, lcn, cnt, pos, base) || lcn < 0) continue;
    TRootBlock rb{lcn * C, {}};
    std::string b(B, '\0');
    std::ifstream in(img, std::ios::binary);
    in.seekg(rb.DiskOfs);
    in.read(&b[0], B);
    auto* p = reinterpret_cast<uint8_t*>(&b[0]);
    ApplyNTFSFixups(p, B);
    for (uint64_t off = 0x18 + LE32(p + 0x18); off + 0x10 <= B;) {
      const uint32_t len = LE16(p + off + 8);
      if (len < 0x10 || (LE32(p + off + 0x0C) & 2)) break;
      std::unique_ptr<TIdxDirEntry> e(CreateIdxDirEntry(p + off, len));
      if (e && e->MFTNo > 11) rb.Names.insert(e->Name);
      off += len;
    }
    blocks.push_back(rb);
  }
  return blocks;
}

// Reads the whole selected data of a record.
inline std::string ReadAll(TFileRecord* rec, bool decompress = true, uint32_t chunk = 1 << 20) {
  std::string out;
  if (!rec || !rec->dataObj) return out;
  // Kept for the thread: a fresh mebibyte per record is zeroed and faulted in again each time. Of the
  // chunk's size exactly, so that a read past it still hits the allocation's end.
  thread_local std::vector<uint8_t> buf;
  if (buf.size() != chunk) buf = std::vector<uint8_t>(chunk);
  int64_t pos = 0;
  const int64_t size = rec->dataObj->DataSize();
  while (pos < size) {
    uint32_t got = 0;
    const int64_t before = pos;
    rec->ReadData(pos, chunk, buf.data(), chunk, got, decompress);
    out.append(reinterpret_cast<char*>(buf.data()), got);
    if (got == 0 || pos == before) break;
  }
  return out;
}

inline std::string ReadStream(TNTFSVolume* vol, int64_t mftNo, const std::string& stream) {
  std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMFTNo(mftNo, vol, 11));
  if (!rec->isValid() || !rec->SelectStream(stream)) return "<no stream>";
  return ReadAll(rec.get());
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g() & 0xFF);
  return s;
}

// ------------------------------------------------------------------------------------------------
// Byte-level FILE record writer (fixups counted as applied, as CreateFromMem expects).

inline void Put16(std::string& s, size_t at, uint16_t v) { std::memcpy(&s[at], &v, 2); }
inline void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
inline void Put64(std::string& s, size_t at, uint64_t v) { std::memcpy(&s[at], &v, 8); }

// UTF-16LE of a UTF-8 text (characters of the basic plane).
inline std::string U16(const std::string& utf8) {
  std::string r;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xE0 && i + 2 < utf8.size()) {
      cp = ((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      cp = ((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F);
      n = 2;
    }
    r.push_back(static_cast<char>(cp & 0xFF));
    r.push_back(static_cast<char>(cp >> 8));
    i += n;
  }
  return r;
}
// Characters (UTF-16 units) of a UTF-8 text.
inline size_t U16Len(const std::string& utf8) { return U16(utf8).size() / 2; }

inline std::string Pad8(std::string s) {
  while (s.size() % 8) s.push_back('\0');
  return s;
}

inline std::string ResidentAttr(uint32_t type, const std::string& value, const std::string& name = "",
                                uint16_t flags = 0) {
  const std::string n16 = U16(name);
  const size_t valueOff = Pad8(std::string(0x18 + n16.size(), '\0')).size();
  std::string a(valueOff, '\0');
  a += value;
  a = Pad8(a);
  Put32(a, 0, type);
  Put32(a, 4, static_cast<uint32_t>(a.size()));
  a[8] = 0;
  a[9] = static_cast<char>(U16Len(name));
  Put16(a, 0x0A, 0x18);
  Put16(a, 0x0C, flags);
  Put32(a, 0x10, static_cast<uint32_t>(value.size()));
  Put16(a, 0x14, static_cast<uint16_t>(valueOff));
  std::memcpy(&a[0x18], n16.data(), n16.size());
  return a;
}

inline std::string NonResidentAttr(uint32_t type, const std::string& runs, uint64_t lowVcn, uint64_t highVcn,
                                   uint64_t allocSize, uint64_t dataSize, const std::string& name = "",
                                   uint16_t flags = 0, uint8_t cuExp = 0) {
  const std::string n16 = U16(name);
  const size_t rlOff = Pad8(std::string(0x40 + n16.size(), '\0')).size();
  std::string a(rlOff, '\0');
  a += runs;
  a = Pad8(a);
  Put32(a, 0, type);
  Put32(a, 4, static_cast<uint32_t>(a.size()));
  a[8] = 1;
  a[9] = static_cast<char>(U16Len(name));
  Put16(a, 0x0A, 0x40);
  Put16(a, 0x0C, flags);
  Put64(a, 0x10, lowVcn);
  Put64(a, 0x18, highVcn);
  Put16(a, 0x20, static_cast<uint16_t>(rlOff));
  a[0x22] = static_cast<char>(cuExp);
  Put64(a, 0x28, allocSize);
  Put64(a, 0x30, dataSize);
  Put64(a, 0x38, dataSize);
  std::memcpy(&a[0x40], n16.data(), n16.size());
  return a;
}

// A $FILE_NAME value.
inline std::string FileNameValue(const std::string& name, uint8_t nameSpace, uint64_t parent = 5,
                                 uint32_t flags = 0x20) {
  std::string v(0x42, '\0');
  Put64(v, 0, parent);
  Put32(v, 0x38, flags);
  v[0x40] = static_cast<char>(U16Len(name));
  v[0x41] = static_cast<char>(nameSpace);
  return v + U16(name);
}

inline std::string FileRecord(const std::vector<std::string>& attrs, uint32_t size = 1024, uint32_t mftNo = 64,
                              uint64_t baseRef = 0) {
  std::string r(size, '\0');
  std::memcpy(&r[0], "FILE", 4);
  Put16(r, 4, 0x30);
  Put16(r, 6, static_cast<uint16_t>(size / 512 + 1));
  Put16(r, 0x14, 0x38);
  Put16(r, 0x16, 1);
  Put32(r, 0x1C, size);
  Put64(r, 0x20, baseRef);
  Put32(r, 0x2C, mftNo);
  size_t off = 0x38;
  for (auto& a : attrs) {
    std::memcpy(&r[off], a.data(), a.size());
    off += a.size();
  }
  Put32(r, off, 0xFFFFFFFF);
  Put32(r, 0x18, static_cast<uint32_t>(off + 8));
  return r;
}

// A fake disk with an NTFS volume of given cluster size over it (no $MFT, no bitmap).
struct TMemVolume {
  TMemVolume(uint32_t clusterSize, int64_t clusters, int64_t diskOffset = 0)
      : Disk((diskOffset + clusters * clusterSize) / 512 + 8) {
    Disk.open(false);
    Volume = std::make_unique<TNTFSVolume>(&Disk, nullptr);
    Volume->setDiskOffset(diskOffset);
    Volume->Params->PrepareParams(4096, clusterSize, clusters * int64_t(clusterSize));
    Volume->TVolume::setAllocBlockSize(clusterSize);
  }
  ~TMemVolume() {
    Volume.reset();
    Disk.close();
  }
  // Fills cluster lcn with the byte value.
  void FillCluster(int64_t lcn, uint8_t value) {
    const uint32_t C = Volume->Params->BytesPerClus;
    std::memset(Disk.Data.data() + Volume->getDiskOffset() + lcn * C, value, C);
  }
  void PutBytes(int64_t diskOfs, const std::string& bytes) { std::memcpy(Disk.Data.data() + diskOfs, bytes.data(), bytes.size()); }
  std::unique_ptr<TFileRecord> Record(const std::string& bytes, uint32_t flags = TRecParse::RF_COPYBODIES) {
    return std::unique_ptr<TFileRecord>(TFileRecord::CreateFromMem(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                                   static_cast<uint32_t>(bytes.size()), Volume.get(),
                                                                   -1, flags));
  }
  TFakeDisk Disk;
  std::unique_ptr<TNTFSVolume> Volume;
};

// Zeroes, in a whole volume's bytes, the boot sector and its copy at the end, the first 16 MFT records
// and their mirror (the volume's first four records, 1 KiB each).
inline void DestroySystemFiles(std::string& v) {
  const uint64_t cluster = uint64_t(LE16(reinterpret_cast<const uint8_t*>(&v[0x0B]))) * uint8_t(v[0x0D]);
  const uint64_t mft = LE64(reinterpret_cast<const uint8_t*>(&v[0x30])) * cluster;
  const uint64_t mirr = LE64(reinterpret_cast<const uint8_t*>(&v[0x38])) * cluster;
  std::fill(v.begin() + static_cast<std::ptrdiff_t>(mft), v.begin() + static_cast<std::ptrdiff_t>(mft + 16 * 1024), '\0');
  std::fill(v.begin() + static_cast<std::ptrdiff_t>(mirr), v.begin() + static_cast<std::ptrdiff_t>(mirr + 4 * 1024), '\0');
  std::fill(v.begin(), v.begin() + 512, '\0');
  std::fill(v.end() - 512, v.end(), '\0');
}

inline std::string DecompressXz(const std::string& path) { return RunCapture({"xz", "-dc", path}); }

inline std::string SourceDir() {
  const char* s = std::getenv("KV_SOURCE_DIR");
  return s ? s : ".";
}

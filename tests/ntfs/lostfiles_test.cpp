// ctest-labels: ntfs-n3
// The lost-file scan: volumes whose boot sectors are gone are rebuilt from their system files at the
// true offset and cluster size, their trees equal fls and icat of the undamaged original, and the
// scan never alters the engine's scan windows.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "readers/registerreaders.h"
#include "core/hashtable.h"
#include "fs/ntfs/ntfsutils.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsitems.h"
#include "storage/cacheddisk.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/quietlistener.h"

namespace lostfiles_test {
struct TLostScan {
  // rangeEnd: the disk offset where the scan stops (0: the whole disk); everyBlock: every block is offered
  // to the scanner, none stepped over.
  explicit TLostScan(const std::string& img, bool registerReaders = true, int64_t rangeEnd = 0, bool everyBlock = false)
      : Disk(img) {
    EnsureTestLogger();
    if (registerReaders) RegisterAllReaders();
    Disk.scanPartitionTable();
    Ok = Engine.setDisk(&Disk);
    if (!Ok) return;
    if (rangeEnd > 0) Engine.scanParams->setScanRangeOfs(&Disk, 0, rangeEnd);
    Engine.FScanType = TScanType::scanLostFiles;
    Engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
    Engine.FStepOverQuiet = !everyBlock;
    Engine.doScan();
  }
  std::vector<TNTFSVolume*> Volumes() {
    std::vector<TNTFSVolume*> out;
    for (uint32_t i = 0; i < Engine.FVolumes.Count(); ++i)
      if (auto* v = dynamic_cast<TNTFSVolume*>(Engine.FVolumes.Get(i))) out.push_back(v);
    return out;
  }
  TImageDisk Disk;
  TRecovery Engine;
  bool Ok = false;
};

// (path, size, SHA-256) of every user file and stream of an image, as fls and icat show them.
std::set<std::string> Expected(const std::string& img) {
  std::set<std::string> out;
  const auto exported = AllocatedFiles(img);
  for (auto& e : UserFiles(img)) {
    const std::string data = OracleData(img, e, exported);
    out.insert(e.Path + " " + std::to_string(data.size()) + " " + Sha256Hex(data));
  }
  return out;
}

// The same set from a volume's tree; streams come from the sibling files that saving writes.
void Listed(TVolumeItem* folder, const std::string& prefix, TTempDir& dir, std::set<std::string>& out) {
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* c = folder->getChild(i, true);
    const std::string path = prefix.empty() ? c->getName() : prefix + "/" + c->getName();
    if (c->getName().empty() || c->getName()[0] == '$') continue;
    if (c->isContainer()) {
      Listed(c, path, dir, out);
      continue;
    }
    const std::string data = ReadAll(c);
    out.insert(path + " " + std::to_string(data.size()) + " " + Sha256Hex(data));
    auto* n = dynamic_cast<TNTFSVolumeItem*>(c);
    if (!n || !n->FileRecord() || n->FileRecord()->StreamList().empty()) continue;
    const std::string target = dir / "saved";
    { std::ofstream(target) << data; }
    c->PostSave(target);
    for (auto& s : n->FileRecord()->StreamList()) {
      if (s.first.empty()) continue;
      const std::string sd = TTempDir::ReadFile(StreamSiblingPath(target, s.first));
      out.insert(path + ":" + s.first + " " + std::to_string(sd.size()) + " " + Sha256Hex(sd));
    }
  }
}

void FillVolume(const std::string& img, TTempDir& dir) {
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("a", "hello world\n"), "small.txt"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("b", RandomBytes(100001, 1)), "k100.bin"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("c", RandomBytes(300000, 2) + "tail"), "k300.bin"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("d", RandomBytes(5000, 3)), "k100.bin", "ads1"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("e", "main stream\n"), "f20.txt"));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("s", RandomBytes(50 + i * 300, 10 + i)), "f20.txt",
                       "S" + std::to_string(100 + i) + std::string(96, 'x')));
}

// The volume image at byte 1 MiB of a raw image, with both of its boot sectors zeroed.
std::string EmbedWithoutBootSectors(const std::string& vol, TTempDir& dir) {
  std::string v = TTempDir::ReadFile(vol);
  std::fill(v.begin(), v.begin() + 512, '\0');
  std::fill(v.end() - 512, v.end(), '\0');
  const std::string mib(1 << 20, '\0');
  return dir.WriteFile("raw.img", mib + v + mib);
}

TNTFSVolume* VolumeAt(TLostScan& s, int64_t ofs, bool original) {
  for (TNTFSVolume* v : s.Volumes())
    if (v->getDiskOffset() == ofs && v->hasFlag(TVolumeFlag::flag_fsoriginal) == original) return v;
  return nullptr;
}

TEST(NTFSLostFiles, VolumesWithoutBootSectorsAreRebuiltFromTheirSystemFiles) {
  NTFS_REQUIRE_TOOLS();
  struct Row {
    int sizeMiB;
    std::vector<std::string> opts;
    uint32_t cluster;
    uint32_t record;
  };
  const Row rows[] = {{16, {"-c", "4096"}, 4096, 1024},
                      {32, {"-c", "8192"}, 8192, 1024},
                      {64, {"-c", "65536"}, 65536, 1024},
                      {16, {"-s", "4096", "-c", "4096"}, 4096, 4096}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cluster);
    TTempDir dir;
    const std::string img = dir / "v.img";
    ASSERT_TRUE(MakeNTFSImage(img, row.sizeMiB, row.opts));
    FillVolume(img, dir);
    const auto expected = Expected(img);
    ASSERT_EQ(expected.size(), 25u);
    TLostScan s(EmbedWithoutBootSectors(img, dir));
    ASSERT_TRUE(s.Ok);
    TNTFSVolume* v = VolumeAt(s, 1 << 20, true);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Params->BytesPerClus, row.cluster);
    EXPECT_EQ(v->Params->BytesPerFileRecord, row.record);
    std::set<std::string> got;
    Listed(v->getRootItem(), "", dir, got);
    EXPECT_EQ(got, expected);
  }
}

int64_t WindowsChanged = -1;
int64_t WindowsSeen = 0;
// Hashes every scan window before and after the scanner looked at it.
class THashingAnalyser : public TNTFSAnalyser {
public:
  using TNTFSAnalyser::TNTFSAnalyser;
  void scan() override {
    const std::string before(reinterpret_cast<const char*>(FEngine->FScanBuffer.data()),
                             static_cast<size_t>(FEngine->FScanBuffer.getSize()));
    TNTFSAnalyser::scan();
    ++WindowsSeen;
    if (std::memcmp(before.data(), FEngine->FScanBuffer.data(), before.size()) != 0) ++WindowsChanged;
  }
};

TEST(NTFSLostFiles, ScanWindowsAreNeverAltered) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  // A file that holds FILE records of another volume (a disk image) at 512-byte boundaries.
  const std::string inner = dir / "inner.img";
  ASSERT_TRUE(MakeNTFSImage(inner, 2));
  ASSERT_TRUE(NtfsCp(img, inner, "inner.img"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("a", RandomBytes(20000, 5)), "a.bin"));
  const std::string raw = EmbedWithoutBootSectors(img, dir);
  EnsureTestLogger();
  RegisterAllReaders();
  RegisterFileSystemKind(
      TFileSystemType::NTFS, [](TDisk* d, TScanParams* p) -> TVolume* { return new TNTFSVolume(d, p); },
      [](TRecovery* e) -> TAbstractAnalyser* { return new THashingAnalyser(e); });
  WindowsChanged = 0;
  WindowsSeen = 0;
  {
    // Every window the scanner is handed is counted: none is stepped over.
    TLostScan s(raw, false, 0, true);
    ASSERT_TRUE(s.Ok);
    EXPECT_NE(VolumeAt(s, 1 << 20, true), nullptr);
  }
  RegisterAllReaders();
  EXPECT_GT(WindowsSeen, 1000);
  EXPECT_EQ(WindowsChanged, 0);
}

// Makes a folder of files on an ntfs-3g mount; false when FUSE is not available here.
bool MakeFolderOnMount(const std::string& img, const std::string& folder, int count, TTempDir& dir) {
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0) return false;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  if (RunWithInput({"ntfs-3g", img, mnt}, "/dev/null") != 0) return false;
  // Files differ per folder, so that a wrong folder's data never matches.
  const uint32_t salt = static_cast<uint32_t>(std::hash<std::string>()(folder));
  bool ok = mkdir((mnt + "/" + folder).c_str(), 0755) == 0;
  for (int i = 0; ok && i < count; ++i) {
    std::ofstream out(mnt + "/" + folder + "/file" + std::to_string(1000 + i) + ".dat", std::ios::binary);
    out << RandomBytes(static_cast<size_t>(100 + i * 997), static_cast<uint32_t>(i + 7) ^ salt);
    ok = out.good();
  }
  return RunWithInput({"umount", mnt}, "/dev/null") == 0 && ok;
}

// Zeroes every INDX block whose first entry names folder as its parent.
int ZeroIndexBlocksOf(std::string& v, int64_t folder) {
  int n = 0;
  for (size_t at = 0; at + 4096 <= v.size(); at += 512) {
    if (v.compare(at, 4, "INDX") != 0) continue;
    const auto* b = reinterpret_cast<const uint8_t*>(&v[at]);
    const size_t e = 0x18 + LE32(b + 0x18);
    if (e + 0x18 > 4096 || MftNoOfRef(LE64(b + e + 0x10)) != folder) continue;
    std::fill(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + 4096), '\0');
    ++n;
  }
  return n;
}

TEST(NTFSLostFiles, VolumeIsRebuiltFromAFolderIndexBlockAndRecord) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", "4096"}));
  if (!MakeFolderOnMount(img, "sub", 100, dir)) GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("a", RandomBytes(7000, 99)), "top.bin"));
  std::set<std::string> expected;
  const auto exported = AllocatedFiles(img);
  for (auto& e : UserFiles(img)) {
    const std::string data = OracleData(img, e, exported);
    expected.insert(e.Path + " " + std::to_string(data.size()) + " " + Sha256Hex(data));
  }
  ASSERT_EQ(expected.size(), 101u);
  std::string v = TTempDir::ReadFile(img);
  DestroySystemFiles(v);
  const std::string mib(1 << 20, '\0');
  TLostScan s(dir.WriteFile("raw.img", mib + v + mib));
  ASSERT_TRUE(s.Ok);
  TNTFSVolume* rebuilt = VolumeAt(s, 1 << 20, false);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_TRUE(rebuilt->hasFlag(TVolumeFlag::flag_fsreconstructed));
  EXPECT_EQ(rebuilt->Params->BytesPerClus, 4096u);
  EXPECT_EQ(rebuilt->FName, "NTFS FS rebuilt at block 2048");
  std::set<std::string> got;
  Listed(rebuilt->getRootItem(), "", dir, got);
  // The folder and every file of it survive with their data; the root's own files survive as records.
  std::set<std::string> sub;
  for (auto& e : expected)
    if (e.rfind("sub/", 0) == 0) sub.insert(e);
  ASSERT_EQ(sub.size(), 100u);
  for (auto& e : sub) EXPECT_TRUE(got.count(e)) << e;
  EXPECT_TRUE(got.count(*std::find_if(expected.begin(), expected.end(),
                                      [](const std::string& e) { return e.rfind("top.bin ", 0) == 0; })));
}

TEST(NTFSLostFiles, FoundIndexBlocksTieAtMostFourFilesToOneFolder) {
  struct Row {
    const char* seed;
    bool valid;
    int64_t parent;
    int64_t entries;
  };
  // Six entries of folder 64 (only four are kept), and a block that mixes two folders.
  const Row rows[] = {{"folder_vcn0", true, 64, 4}, {"mixed_parents", false, 64, 1}};
  for (const Row& row : rows) {
    std::string b = TTempDir::ReadFile(SourceDir() + "/fuzz/seeds/ntfs_foundindex/" + row.seed);
    ASSERT_EQ(b.size(), 4096u) << row.seed;
    auto* p = reinterpret_cast<uint8_t*>(b.data());
    ASSERT_TRUE(ApplyNTFSFixups(p, 4096));
    std::unique_ptr<TRcvdIndxBlk> blk(TRcvdIndxBlk::CreateFromBuf(p, 4096, 12345));
    EXPECT_EQ(blk->Valid, row.valid) << row.seed;
    EXPECT_EQ(blk->ParentMFTNo, row.parent) << row.seed;
    EXPECT_EQ(blk->DirEntries->Count(), row.entries) << row.seed;
    EXPECT_EQ(blk->DiskOfs, 12345);
  }
}

std::atomic<bool> InEndPhase{false};
std::atomic<int> EndAnswers{0};
std::chrono::steady_clock::time_point FirstRefusal, EndDone;
class TEndPhaseAnalyser : public TNTFSAnalyser {
public:
  using TNTFSAnalyser::TNTFSAnalyser;
  void scanEnd() override {
    InEndPhase = true;
    TNTFSAnalyser::scanEnd();
    EndDone = std::chrono::steady_clock::now();
  }
};
// Goes along with the scan and refuses from the end phase on.
class TCancelInEndPhase : public TQuietListener {
public:
  TCancelInEndPhase() { OverwriteAnswer = 2; }
  bool RecoveryProgress(double) override {
    if (!InEndPhase) return true;
    if (EndAnswers++ == 0) FirstRefusal = std::chrono::steady_clock::now();
    return false;
  }
};

TEST(NTFSLostFiles, CancelStopsTheEndPhase) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", "4096"}));
  if (!MakeFolderOnMount(img, "sub", 100, dir)) GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  std::string v = TTempDir::ReadFile(img);
  DestroySystemFiles(v);
  const std::string mib(1 << 20, '\0');
  const std::string raw = dir.WriteFile("raw.img", mib + v + mib);
  EnsureTestLogger();
  RegisterAllReaders();
  RegisterFileSystemKind(
      TFileSystemType::NTFS, [](TDisk* d, TScanParams* p) -> TVolume* { return new TNTFSVolume(d, p); },
      [](TRecovery* e) -> TAbstractAnalyser* { return new TEndPhaseAnalyser(e); });
  InEndPhase = false;
  EndAnswers = 0;
  TCancelInEndPhase listener;
  {
    TImageDisk disk(raw);
    disk.scanPartitionTable();
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FListener = &listener;
    engine.FScanType = TScanType::scanLostFiles;
    engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
    engine.doScan();
    engine.FListener = nullptr;
    ASSERT_GE(EndAnswers.load(), 1);
    // Only a hang is caught here; the end phase stops at its first question.
    const auto stop = std::chrono::duration_cast<std::chrono::milliseconds>(EndDone - FirstRefusal).count();
    RecordProperty("cancel_to_stop_ms", static_cast<int>(stop));
    EXPECT_LT(stop, 30000);
    // The folder's volume would have been rebuilt had the end phase gone on.
    for (uint32_t i = 0; i < engine.FVolumes.Count(); ++i)
      EXPECT_EQ(dynamic_cast<TNTFSVolume*>(engine.FVolumes.Get(i)), nullptr) << engine.FVolumes.Get(i)->FName;
  }
  RegisterAllReaders();
}

TEST(NTFSLostFiles, AFolderThatFailsLeavesTheValidatedClusterSize) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", "4096"}));
  if (!MakeFolderOnMount(img, "one", 100, dir) || !MakeFolderOnMount(img, "two", 100, dir))
    GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  std::set<std::string> expected;
  int64_t two = 0;
  const auto exported = AllocatedFiles(img);
  for (auto& e : Fls(img)) {
    if (e.Path == "two") two = e.MFTNo;
    if (e.Type != 'r' || e.Path.rfind("one/", 0) != 0) continue;
    const std::string data = OracleData(img, e, exported);
    expected.insert(e.Path + " " + std::to_string(data.size()) + " " + Sha256Hex(data));
  }
  ASSERT_EQ(expected.size(), 100u);
  ASSERT_GT(two, 16);
  std::string v = TTempDir::ReadFile(img);
  DestroySystemFiles(v);
  // The second folder's index is gone: no cluster size reads it.
  ASSERT_GE(ZeroIndexBlocksOf(v, two), 1);
  const std::string mib(1 << 20, '\0');
  TLostScan s(dir.WriteFile("raw.img", mib + v + mib));
  ASSERT_TRUE(s.Ok);
  TNTFSVolume* rebuilt = VolumeAt(s, 1 << 20, false);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->Params->BytesPerClus, 4096u);
  std::set<std::string> got;
  Listed(rebuilt->getRootItem(), "", dir, got);
  for (auto& e : expected) EXPECT_TRUE(got.count(e)) << e;
}

// The root's only entry was a folder: the volume rebuilt from that folder is kept, the folder's files
// listed under it with their bytes.
TEST(NTFSLostFiles, AVolumeWhoseRootHeldOnlyAFolderIsKept) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", "4096"}));
  if (!MakeFolderOnMount(img, "sub", 100, dir)) GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  std::set<std::string> expected;
  const auto exported = AllocatedFiles(img);
  for (auto& e : UserFiles(img)) {
    const std::string data = OracleData(img, e, exported);
    expected.insert(e.Path + " " + std::to_string(data.size()) + " " + Sha256Hex(data));
  }
  ASSERT_EQ(expected.size(), 100u);
  std::string v = TTempDir::ReadFile(img);
  DestroySystemFiles(v);
  const std::string mib(1 << 20, '\0');
  TLostScan s(dir.WriteFile("raw.img", mib + v + mib));
  ASSERT_TRUE(s.Ok);
  TNTFSVolume* rebuilt = VolumeAt(s, 1 << 20, false);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->Params->BytesPerClus, 4096u);
  std::set<std::string> got;
  Listed(rebuilt->getRootItem(), "", dir, got);
  EXPECT_EQ(got, expected);
}

// Writes files (paths below the root, folders made on the way) on an ntfs-3g mount; false without FUSE.
bool WriteOnMount(const std::string& img, const std::vector<std::pair<std::string, std::string>>& files, TTempDir& dir) {
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0) return false;
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  if (RunWithInput({"ntfs-3g", img, mnt}, "/dev/null") != 0) return false;
  bool ok = true;
  for (auto& [path, data] : files) {
    const auto slash = path.rfind('/');
    if (slash != std::string::npos) std::filesystem::create_directories(mnt + "/" + path.substr(0, slash));
    std::ofstream out(mnt + "/" + path, std::ios::binary);
    out << data;
    ok = ok && out.good();
  }
  return RunWithInput({"umount", mnt}, "/dev/null") == 0 && ok;
}

// Every file below folder with its path.
void FilesBelow(TVolumeItem* folder, const std::string& prefix, std::vector<std::pair<std::string, TVolumeItem*>>& out) {
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* c = folder->getChild(i, true);
    const std::string path = prefix.empty() ? c->getName() : prefix + "/" + c->getName();
    if (c->isContainer())
      FilesBelow(c, path, out);
    else
      out.push_back({path, c});
  }
}

// A volume quick-formatted with another cluster size: its old files are read only at a cluster size that
// something on the disk proves; every old file listed holds its own bytes or cannot be read at all.
TEST(NTFSLostFiles, OldFilesOfAVolumeFormattedWithOtherClustersAreExactOrTold) {
  NTFS_REQUIRE_TOOLS();
  struct Row {
    const char* cluster;
    int inA, inB;  // files of 64 KiB in folder a (the first records, covered by the new $MFT) and folder b
    bool someExact, someTold;
    int64_t scanEnd;  // 0: the whole disk
  };
  const Row rows[] = {// No folder's index is left, but the old $MFT record, in its mirror, proves 4 KiB clusters.
                      {"1024", 100, 0, true, false, 0},
                      // Folder b's index proves 4 KiB clusters.
                      {"1024", 40, 100, true, false, 0},
                      {"65536", 200, 100, true, false, 0},
                      // Folder b's index blocks lie past the scanned part: the new volume's size does not read
                      // them, the old one does.
                      {"1024", 40, 100, true, false, 4 << 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cluster) + " " + std::to_string(row.inA) + "/" + std::to_string(row.inB));
    TTempDir dir;
    const std::string img = dir / "v.img";
    ASSERT_TRUE(MakeNTFSImage(img, 32, {"-c", "4096"}));
    std::vector<std::pair<std::string, std::string>> files;
    std::map<std::string, std::string> old;
    for (int i = 0; i < row.inA; ++i) files.push_back({"a/f" + std::to_string(10 + i) + ".bin", RandomBytes(65536, 100 + i)});
    for (int i = 0; i < row.inB; ++i) files.push_back({"b/g" + std::to_string(10 + i) + ".bin", RandomBytes(65536, 500 + i)});
    if (!WriteOnMount(img, files, dir)) GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
    for (auto& [path, data] : files) old[path.substr(path.rfind('/') + 1)] = data;
    if (row.scanEnd > 0) {
      // The premise: folder b's first index block lies past the part scanned.
      int64_t b = 0;
      for (auto& e : Fls(img))
        if (e.Path == "b") b = e.MFTNo;
      ASSERT_GT(b, 0);
      ASSERT_FALSE(RootBlocks(img, b).empty());
      ASSERT_GT(RootBlocks(img, b).front().DiskOfs, row.scanEnd);
    }
    int rc = -1;
    RunCapture({ToolPath("mkntfs"), "-F", "-Q", "-q", "-c", row.cluster, img}, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("n", "the new volume's file\n"), "new.txt"));
    TLostScan s(img, true, row.scanEnd);
    ASSERT_TRUE(s.Ok);
    int exact = 0, told = 0;
    TVolumeItem* firstTold = nullptr;
    for (TNTFSVolume* v : s.Volumes()) {
      if (v->hasFlag(TVolumeFlag::flag_fsoriginal)) continue;
      std::vector<std::pair<std::string, TVolumeItem*>> listed;
      FilesBelow(v->getRootItem(), "", listed);
      for (auto& [path, item] : listed) {
        const auto it = old.find(item->getName());
        if (it == old.end()) continue;
        ASSERT_EQ(item->getSize(), 65536) << path;
        const std::string data = ReadAll(item);
        if (data == it->second && !item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) {
          ++exact;
        } else if (data.empty() && item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) {
          ++told;
          if (!firstTold) firstTold = item;
        } else
          ADD_FAILURE() << v->FName << " (" << v->Params->BytesPerClus << "-byte clusters): " << path
                        << " holds other bytes";
      }
    }
    if (firstTold) {
      // Saving it writes nothing and tells why.
      const std::string out = dir / "out";
      const TSaveInto save(out, {firstTold});
      const TSaveParams& params = save.Params;
      EXPECT_EQ(params.FErrorCount, 1);
      ASSERT_EQ(params.FFailures.size(), 1u);
      EXPECT_EQ(params.FFailures[0].Kind, TSaveParams::TFailure::Unlocated);
      EXPECT_TRUE(std::filesystem::is_empty(out));
    }
    EXPECT_EQ(exact > 0, row.someExact) << exact;
    EXPECT_EQ(told > 0, row.someTold) << told;
    EXPECT_GT(exact + told, row.inA / 2) << "the old files are listed";
  }
}

// Nothing left on the disk ties the records found to a cluster size or a place (no boot sector, no system
// file, no folder record with index blocks, no list): they are still listed, under a lost volume; the files whose
// data lie in their records are exact, the others are told unlocated and never read with a guess.
TEST(NTFSLostFiles, RecordsThatNothingPlacesAreListedUnderALostVolume) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", "4096"}));
  const std::map<std::string, std::string> files = {
      {"a.txt", "a small note\n"}, {"b.txt", "another small note\n"}, {"big.bin", RandomBytes(20000, 5)}};
  for (const auto& [name, data] : files) ASSERT_TRUE(NtfsCp(img, dir.WriteFile("src", data), name));
  std::string v = TTempDir::ReadFile(img);
  DestroySystemFiles(v);
  TLostScan s(dir.WriteFile("gone.img", v));
  ASSERT_TRUE(s.Ok);
  const auto volumes = s.Volumes();
  ASSERT_EQ(volumes.size(), 1u) << "the records found are listed nowhere";
  TVolumeItem* root = volumes[0]->getRootItem();
  ASSERT_NE(root, nullptr);
  std::map<std::string, TVolumeItem*> listed;
  root->addChildren(0, 0);
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) listed[root->getChild(i, true)->getName()] = root->getChild(i, true);
  std::vector<TVolumeItem*> list;
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(listed.count(name));
    TVolumeItem* item = listed[name];
    EXPECT_EQ(item->getSize(), static_cast<int64_t>(data.size()));
    const bool resident = data.size() < 600;
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED), !resident);
    EXPECT_TRUE(ReadAll(item) == (resident ? data : std::string()));
    list.push_back(item);
  }
  const std::string out = dir / "out";
  const TSaveInto save(out, list);
  const TSaveParams& params = save.Params;
  EXPECT_EQ(params.FErrorCount, 1);
  ASSERT_EQ(params.FFailures.size(), 1u);
  EXPECT_EQ(params.FFailures[0].Kind, TSaveParams::TFailure::Unlocated);
  EXPECT_EQ(params.FFailures[0].Path, out + "/big.bin");
  EXPECT_EQ(TTempDir::ReadFile(out + "/a.txt"), files.at("a.txt"));
  EXPECT_EQ(TTempDir::ReadFile(out + "/b.txt"), files.at("b.txt"));
  EXPECT_FALSE(std::filesystem::exists(out + "/big.bin"));
}

// Small folders (their index inside their records) whose volume lost its boot sector and first records: each
// folder's record is its files' parent, whichever of them the scan places first (folders inside folders are
// often placed after their files, a deep chain of them all at once); no nameless "MFT N" stands in for a folder
// whose record was found, and no file is listed twice.
TEST(NTFSLostFiles, AFolderFoundByItsRecordIsTheParentOfItsFiles) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", "4096"}));
  std::vector<std::string> folders;
  for (int f = 1; f <= 6; ++f) {
    folders.push_back("f" + std::to_string(f));
    if (!MakeFolderOnMount(img, folders.back(), 2, dir)) GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  }
  // A chain of 80 folders, each inside the one before.
  std::vector<std::pair<std::string, std::string>> chain;
  std::string path;
  for (int n = 1; n <= 80; ++n) {
    folders.push_back(path += (path.empty() ? "n" : "/n") + std::to_string(n));
    for (int i = 0; i < 2; ++i)
      chain.push_back({path + "/file" + std::to_string(1000 + i) + ".dat", RandomBytes(100 + i * 997, 10 * n + i)});
  }
  ASSERT_TRUE(WriteOnMount(img, chain, dir));
  std::string v = TTempDir::ReadFile(img);
  DestroySystemFiles(v);
  TLostScan s(dir.WriteFile("gone.img", v));
  ASSERT_TRUE(s.Ok);
  std::map<std::string, int> listed;
  std::vector<std::string> standIns;
  std::function<void(TVolumeItem*, const std::string&)> walk = [&](TVolumeItem* folder, const std::string& path) {
    folder->addChildren(0, 0);
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      TVolumeItem* c = folder->getChild(i, true);
      const std::string p = path + "/" + c->getName();
      if (c->getName().rfind("MFT ", 0) == 0) standIns.push_back(p);
      if (c->isContainer())
        walk(c, p);
      else
        ++listed[c->getName().rfind("file", 0) == 0 ? folder->getName() + "/" + c->getName() : c->getName()];
    }
  };
  for (TNTFSVolume* vol : s.Volumes())
    if (vol->getRootItem()) walk(vol->getRootItem(), "");
  EXPECT_TRUE(standIns.empty()) << "a stand-in beside a folder found by its record: " << standIns.front();
  for (const std::string& folder : folders)
    for (const char* name : {"file1000.dat", "file1001.dat"}) {
      const std::string key = folder.substr(folder.rfind('/') + 1) + "/" + name;
      EXPECT_EQ(listed[key], 1) << key;
    }
}

}  // namespace lostfiles_test

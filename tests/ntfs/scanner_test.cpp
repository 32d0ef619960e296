// ctest-labels: ntfs-n3
// The NTFS scanner through the engine: deleted files of a mounted volume (a complete MFT walk, also
// for short ranges, and every item hung in the tree) and lost volumes found by their boot sectors.

#include <gtest/gtest.h>

#include <set>

#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/recoverymounter.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsitems.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"
#include "tests/ntfs/ntfstestutil.h"

namespace scanner_test {
struct TScan {
  TScan(const std::string& img, TScanType type, int64_t rangeEnd = 0) : Disk(img) {
    EnsureTestLogger();
    RegisterAllReaders();
    Disk.scanPartitionTable();
    Ok = Engine.setDisk(&Disk);
    if (!Ok) return;
    Engine.FScanType = type;
    if (rangeEnd) Engine.scanParams->setScanRangeOfs(Engine.FDisk, 0, rangeEnd);
    Engine.doScan();
  }
  TVolumeItem* DeletedRoot() {
    for (uint32_t i = 0; Engine.FRootItem && i < Engine.FRootItem->getChildCount(true); ++i)
      if (Engine.FRootItem->getChild(i, true)->getName() == "NTFS deleted") return Engine.FRootItem->getChild(i, true);
    return nullptr;
  }
  // The partitions that the lost-volume scan added to the disk.
  std::vector<TPartition*> LostVolumes() {
    std::vector<TPartition*> out;
    for (int32_t i = 0; i < Engine.FDisk->GetPartitionCount(); ++i) {
      auto* p = dynamic_cast<TPartition*>(Engine.FDisk->GetPartition(i));
      if (p && p->GetIsLostVolume()) out.push_back(p);
    }
    return out;
  }
  TImageDisk Disk;
  TRecovery Engine;
  bool Ok = false;
};

void Collect(TVolumeItem* item, std::map<int64_t, TNTFSVolumeItem*>& out, std::map<int64_t, std::string>* paths = nullptr,
             const std::string& path = "") {
  // Listed as the window lists a folder it opens.
  ListFolder(item);
  for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
    auto* c = dynamic_cast<TNTFSVolumeItem*>(item->getChild(i, true));
    if (!c) continue;
    const std::string p = path.empty() ? c->getName() : path + "/" + c->getName();
    // Made from a record (one let go is asked nothing of it here), not a stand-in for a missing folder.
    if ((c->RecordLetGo() || c->FileRecord()) && c->isDeleted()) {
      out[c->getID()] = c;
      if (paths) (*paths)[c->getID()] = p;
    }
    Collect(c, out, paths, p);
  }
}

std::set<int64_t> FlsDeleted(const std::string& img) {
  std::set<int64_t> s;
  for (auto& e : Fls(img, {"-r", "-d", "-p"}))
    if (e.Deleted && e.MFTNo >= 16 && e.Path.rfind("$OrphanFiles", 0) != 0) s.insert(e.MFTNo);
  return s;
}

std::string FragImage(TTempDir& dir) {
  return dir.WriteFile("frag.img", DecompressXz(SourceDir() + "/tests/ntfs/data/frag.img.xz"));
}

std::string Data(TVolumeItem* item) {
  std::string out;
  std::vector<char> buf(65536);
  for (int64_t pos = 0; pos < item->getSize();) {
    const int32_t n = item->readData(pos, buf.data(), static_cast<int32_t>(buf.size()));
    if (n <= 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
    pos += n;
  }
  return out;
}

// Disk offset of a record, through the volume's $MFT.
int64_t RecordOfs(const std::string& img, int64_t mftNo) {
  TMountedImage m(img);
  std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(mftNo, m.Volume.get(), TRecParse::RF_ATTRIBUTES));
  return r->Ofs;
}

// Rewrites bytes of a record's first 510 bytes (no fixup word there) in the image.
void PatchRecord(const std::string& img, int64_t mftNo, const std::function<void(std::string&)>& patch) {
  const int64_t ofs = RecordOfs(img, mftNo);
  ASSERT_GT(ofs, 0);
  std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
  std::string r(1024, '\0');
  io.seekg(ofs);
  io.read(&r[0], 1024);
  patch(r);
  io.seekp(ofs);
  io.write(r.data(), 1024);
}

// The offset of the $FILE_NAME value inside a raw record.
size_t FileNameValueOfs(const std::string& r) {
  size_t off = LE16(reinterpret_cast<const uint8_t*>(&r[0x14]));
  while (off + 0x18 < r.size()) {
    const uint32_t type = LE32(reinterpret_cast<const uint8_t*>(&r[off]));
    const uint32_t len = LE32(reinterpret_cast<const uint8_t*>(&r[off + 4]));
    if (type == 0x30) return off + LE16(reinterpret_cast<const uint8_t*>(&r[off + 0x14]));
    if (type == 0xFFFFFFFF || len == 0) break;
    off += len;
  }
  return 0;
}

TEST(NTFSScanner, DeletedScanFindsWhatFlsShowsDeleted) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("xz")) GTEST_SKIP() << "tool missing: xz";
  TTempDir dir;
  const std::string img = FragImage(dir);
  const auto expected = FlsDeleted(img);
  ASSERT_GT(expected.size(), 1000u);
  std::map<int64_t, TNTFSVolumeItem*> full;
  std::map<int64_t, std::string> paths;
  {
    TScan s(img, TScanType::scanDeletedFiles);
    ASSERT_TRUE(s.Ok);
    ASSERT_NE(s.DeletedRoot(), nullptr);
    Collect(s.DeletedRoot(), full, &paths);
    std::set<int64_t> got;
    for (auto& [no, it] : full) got.insert(no);
    EXPECT_EQ(got, expected);
    // Files whose clusters are still free read as icat shows them.
    int k = 0;
    for (auto& [no, it] : full) {
      const bool named = it->getName() == "deleted.txt" || it->getName() == "x.txt";
      if (it->isContainer() || ((k++ % 97) != 0 && !named)) continue;
      if (!(it->FileRecord()->State & TRecState::REC_DATAINTACT)) continue;
      EXPECT_TRUE(Data(it) == Icat(img, std::to_string(no))) << paths[no];
    }
    // A deleted file keeps only a summary of its record once the scan is done: what the list asks of it is
    // what the record itself says, and the record read again by its number gives the same.
    int summarized = 0;
    for (auto& [no, it] : full) {
      if (!it->RecordLetGo()) continue;
      ++summarized;
      std::unique_ptr<TNTFSVolumeItem> fresh(TNTFSVolumeItem::CreateFromMFTNo(no, it->getVolume(), TRecParse::RF_ATTRIBUTES));
      ASSERT_NE(fresh->FileRecord(), nullptr);
      SCOPED_TRACE(paths[no]);
      EXPECT_EQ(it->getID(), fresh->getID());
      EXPECT_EQ(it->getParentID(), fresh->getParentID());
      EXPECT_EQ(it->getSize(), fresh->getSize());
      EXPECT_EQ(it->getCreatedTime(), fresh->getCreatedTime());
      EXPECT_EQ(it->getModifiedTime(), fresh->getModifiedTime());
      EXPECT_EQ(it->getLastWriteTime(), fresh->getLastWriteTime());
      EXPECT_EQ(it->getLastAccessTime(), fresh->getLastAccessTime());
      EXPECT_EQ(it->GetFileAttributes(), fresh->GetFileAttributes());
      EXPECT_TRUE(it->RecordLetGo()) << "a question of the list read the record again";
    }
    EXPECT_GT(summarized, 1000);
    std::set<std::string> named;
    for (auto& [no, p] : paths) named.insert(p);
    EXPECT_TRUE(named.count("NTFS deleted/gone/x.txt") || named.count("gone/x.txt"));
  }
  // A scan whose range covers less than the MFT finds the same set.
  TScan s(img, TScanType::scanDeletedFiles, 512 * 1024);
  std::map<int64_t, TNTFSVolumeItem*> part;
  Collect(s.DeletedRoot(), part);
  std::set<int64_t> got;
  for (auto& [no, it] : part) got.insert(no);
  EXPECT_EQ(got, expected);
}

int64_t LastEntriesExamined = -1;
// Keeps the count of MFT entries read by the scanner once the engine frees it.
class TCountingAnalyser : public TNTFSAnalyser {
public:
  using TNTFSAnalyser::TNTFSAnalyser;
  ~TCountingAnalyser() override { LastEntriesExamined = EntriesExamined; }
};

TEST(NTFSScanner, FullDeletedScanReadsEachFreeEntryOnce) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("xz")) GTEST_SKIP() << "tool missing: xz";
  TTempDir dir;
  const std::string img = FragImage(dir);
  int64_t freeEntries = 0;
  {
    TMountedImage m(img);
    ASSERT_TRUE(m.Mounted);
    ASSERT_TRUE(m.Volume->LoadMFTBitmap());
    for (int64_t e = 16; e < m.Volume->MFTEntriesCount; ++e)
      if (!((m.Volume->MFTBitmap[static_cast<size_t>(e >> 3)] >> (e & 7)) & 1)) ++freeEntries;
  }
  ASSERT_GT(freeEntries, 1000);
  EnsureTestLogger();
  RegisterAllReaders();
  RegisterFileSystemKind(
      TFileSystemType::NTFS, [](TDisk* d, TScanParams* p) -> TVolume* { return new TNTFSVolume(d, p); },
      [](TRecovery* e) -> TAbstractAnalyser* { return new TCountingAnalyser(e); });
  {
    TImageDisk disk(img);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanDeletedFiles;
    engine.doScan();
  }
  // 512-byte engine blocks and 1024-byte records: the windows overlap, the entries are read once.
  EXPECT_EQ(LastEntriesExamined, freeEntries);
  RegisterAllReaders();
}

TEST(NTFSScanner, UnlinkedDeletedItemsHangUnderTheRoot) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("xz")) GTEST_SKIP() << "tool missing: xz";
  TTempDir dir;
  const std::string img = FragImage(dir);
  std::map<std::string, int64_t> no;
  for (auto& e : Fls(img, {"-r", "-d", "-p"})) no[e.Path] = e.MFTNo;
  const int64_t delFile = no["deleted.txt"], gone = no["gone"], other = no["fill/f00006"];
  ASSERT_GT(delFile, 16);
  ASSERT_GT(gone, 16);
  ASSERT_GT(other, 16);
  // deleted.txt names the system folder 11; "gone" and a second deleted folder name each other.
  PatchRecord(img, delFile, [](std::string& r) { Put64(r, FileNameValueOfs(r), 11 | (uint64_t(1) << 48)); });
  PatchRecord(img, gone, [&](std::string& r) { Put64(r, FileNameValueOfs(r), uint64_t(other) | (uint64_t(1) << 48)); });
  PatchRecord(img, other, [&](std::string& r) {
    const size_t v = FileNameValueOfs(r);
    Put64(r, v, uint64_t(gone) | (uint64_t(1) << 48));
    Put32(r, v + 0x38, 0x10000000);
  });
  TScan s(img, TScanType::scanDeletedFiles);
  ASSERT_NE(s.DeletedRoot(), nullptr);
  std::map<int64_t, TNTFSVolumeItem*> found;
  Collect(s.DeletedRoot(), found);
  EXPECT_TRUE(found.count(delFile));
  EXPECT_TRUE(found.count(gone));
  EXPECT_TRUE(found.count(other));
}

TEST(NTFSScanner, LostVolumesInDiskBlocks) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string a = dir / "a.img", b = dir / "b.img";
  ASSERT_TRUE(MakeNTFSImage(a, 8));
  ASSERT_TRUE(MakeNTFSImage(b, 8, {"-s", "4096", "-L", "holiday"}));
  const std::string mib(1 << 20, '\0');
  const std::string va = TTempDir::ReadFile(a), vb = TTempDir::ReadFile(b);
  // Volume A at block 2048, volume B at block 2048 + 16384 + 2048; the last copy of B is cut short.
  const std::string raw = dir.WriteFile("raw.img", mib + va + mib + vb + mib + vb.substr(0, 4 << 20));
  const int64_t rawBlocks = static_cast<int64_t>(TTempDir::ReadFile(raw).size() / 512);
  TScan s(raw, TScanType::scanLostVolumes);
  ASSERT_TRUE(s.Ok);
  std::set<std::pair<int64_t, int64_t>> parts;
  std::map<int64_t, std::string> names;
  for (TPartition* p : s.LostVolumes()) {
    parts.insert({p->firstBlock, p->lastBlock});
    names[p->firstBlock] = p->GetName();
  }
  const int64_t startB = 2048 + 16384 + 2048, startC = startB + 16384 + 2048;
  const std::set<std::pair<int64_t, int64_t>> expected = {
      {2048, 2047 + 16384}, {startB, startB + 16383}, {startC, rawBlocks - 1}};
  EXPECT_EQ(parts, expected);
  // Named by the label, or after the block of the boot sector where there is none.
  EXPECT_EQ(names, (std::map<int64_t, std::string>{{2048, "NTFS BS at block 2048"}, {startB, "holiday"}, {startC, "holiday"}}));
  // A second scan finds the same volumes: the disk refuses them again, and nothing leaks.
  const int32_t before = s.Engine.FDisk->GetPartitionCount();
  s.Engine.doScan();
  EXPECT_EQ(s.Engine.FDisk->GetPartitionCount(), before);
}

}  // namespace scanner_test

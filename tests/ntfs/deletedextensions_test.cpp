// ctest-labels: ntfs-n3
// A deleted file whose data runs sit in extension records: a 40 MiB volume filled with 4 KiB files through
// ntfs-3g, every other one deleted (in the order their clusters lie), a 6.8 MB file written into the holes
// (its runs fill its base record and several extension records) and deleted. ntfs-3g frees the file with
// its extension records, removes its name and leaves a list that lacks the last extension record. The
// deleted-files scan lists it and reads it whole from those records, which still name it as their base;
// a record that names another base, or that is in use for a file that lives, is no part of it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/recovery.h"
#include "fs/ntfs/ntfsitems.h"
#include "readers/registerreaders.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/sparsecopy.h"

namespace deletedextensions_test {

constexpr int64_t kBigSize = 6800000;

struct TFragmented {
  TTempDir Dir;
  std::string Img;
  std::string Skip;
  std::string Big;                    // the deleted file's bytes
  std::set<std::string> DeletedShas;  // the bytes of every file deleted
};

// Fills the volume through ntfs-3g; answers "" or why it could not.
std::string MakeFragmented(TFragmented& f) {
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0) return "ntfs-3g with FUSE (root)";
  for (const char* t : {"mkntfs", "fls", "tsk_recover"})
    if (!HaveTool(t)) return std::string("tool missing: ") + t;
  if (!MakeNTFSImage(f.Img, 40)) return "mkntfs failed";
  const std::string mnt = f.Dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  std::map<std::string, std::string> files;
  {
    TNtfs3gMount mount(f.Img, mnt);
    if (!mount.Mounted()) return "ntfs-3g did not mount";
    // 40 MiB hold fewer than 10240 files of 4 KiB: the bound only ends a walk that would not.
    for (int i = 0; i < 12000; ++i) {
      const std::string name = "f" + std::to_string(10000 + i) + ".bin";
      std::string bytes = RandomBytes(4096, static_cast<uint32_t>(i + 1));
      if (!WriteNewFile(mnt + "/" + name, bytes)) {
        unlink((mnt + "/" + name).c_str());
        break;
      }
      files[name] = std::move(bytes);
    }
    if (!mount.Finish()) return "umount failed";
  }
  if (files.size() < 5000) return "filling ended after " + std::to_string(files.size()) + " files";
  // The order their clusters lie in: deleting every other one in it leaves holes of one cluster.
  std::vector<std::pair<int64_t, std::string>> placed;
  {
    TBrowsed b(f.Img);
    if (!b.Mounted) return "the filled volume does not mount";
    TVolumeItem* root = b.Volume->getRootItem();
    root->addChildren(0, 0);
    for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
      TVolumeItem* item = root->getChild(i, true);
      if (files.count(item->getName())) placed.emplace_back(item->getFirstDataBlock(), item->getName());
    }
  }
  std::sort(placed.begin(), placed.end());
  TNtfs3gMount mount(f.Img, mnt);
  if (!mount.Mounted()) return "ntfs-3g did not mount again";
  for (size_t i = 0; i < placed.size(); i += 2) {
    if (unlink((mnt + "/" + placed[i].second).c_str()) != 0) return "unlink failed";
    f.DeletedShas.insert(Sha256Hex(files[placed[i].second]));
  }
  f.Big = RandomBytes(kBigSize, 77);
  if (!WriteNewFile(mnt + "/big.bin", f.Big)) return "the big file did not fit";
  if (unlink((mnt + "/big.bin").c_str()) != 0) return "unlink of the big file failed";
  f.DeletedShas.insert(Sha256Hex(f.Big));
  if (!mount.Finish()) return "umount failed";
  return "";
}

TFragmented& Fragmented() {
  // Held to the program's end, when its folder goes with it.
  static const std::unique_ptr<TFragmented> f = [] {
    auto made = std::make_unique<TFragmented>();
    made->Img = made->Dir / "frag.img";
    made->Skip = MakeFragmented(*made);
    return made;
  }();
  return *f;
}

struct TDeletedScan {
  explicit TDeletedScan(const std::string& img) : Disk(img) {
    EnsureTestLogger();
    RegisterAllReaders();
    Ok = Engine.setDisk(&Disk);
    if (!Ok) return;
    Engine.FScanType = TScanType::scanDeletedFiles;
    Engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
    Engine.doScan();
  }
  // Every deleted file below the result root.
  void Collect(TVolumeItem* folder, std::vector<TNTFSVolumeItem*>& out) {
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      TVolumeItem* child = folder->getChild(i, true);
      if (child->isContainer())
        Collect(child, out);
      else if (auto* item = dynamic_cast<TNTFSVolumeItem*>(child); item && item->isDeleted())
        out.push_back(item);
    }
  }
  std::vector<TNTFSVolumeItem*> Files() {
    std::vector<TNTFSVolumeItem*> out;
    if (Ok && Engine.FRootItem) Collect(Engine.FRootItem, out);
    return out;
  }
  TImageDisk Disk;
  TRecovery Engine;
  bool Ok = false;
};

// The deleted file is listed and reads whole from its base record and extension records, as the save writes
// it; every deleted file tsk_recover gives back whole is listed too.
TEST(NTFSDeletedExtensions, AFileWhoseRunsSitInExtensionRecordsComesBackWhole) {
  TFragmented& f = Fragmented();
  if (!f.Skip.empty()) GTEST_SKIP() << f.Skip;
  TDeletedScan scan(f.Img);
  ASSERT_TRUE(scan.Ok);
  std::vector<TNTFSVolumeItem*> big;
  std::set<std::string> ours;
  for (TNTFSVolumeItem* item : scan.Files()) {
    if (item->getSize() == kBigSize) big.push_back(item);
    if (item->getSize() == 4096) ours.insert(Sha256Hex(ReadAll(item)));
  }
  ASSERT_EQ(big.size(), 1u) << "the deleted file is listed once";
  TNTFSVolumeItem* item = big[0];
  TFileRecord* rec = item->FileRecord();
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(rec->AttrList, nullptr) << "its runs need extension records";
  // Its name went with the extension record that held it: it is listed under its record's number.
  const std::string name = item->getName();
  EXPECT_TRUE(name == "big.bin" || name == "MFT " + std::to_string(item->getID())) << name;
  // It was written into the clusters of the small files deleted before it: deleted all, nothing but times
  // could say whose bytes those clusters hold, so it is told, and its bytes are still read whole.
  EXPECT_EQ(item->doubtReason(), TDoubtReason::SharedOrderUnknown);
  EXPECT_EQ(Sha256Hex(ReadAll(item)), Sha256Hex(f.Big));
  ours.insert(Sha256Hex(ReadAll(item)));

  TTempDir out;
  TSaveInto save(out / "saved", {item});
  EXPECT_EQ(save.Params.FErrorCount, 0);
  EXPECT_EQ(Sha256Hex(ReadWholeFile(out / ("saved/" + name))), Sha256Hex(f.Big));

  // What tsk_recover gives back whole of the deleted files is listed here with the same bytes.
  TTempDir theirs;
  RunCapture({"tsk_recover", f.Img, theirs.Path});
  size_t whole = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(theirs.Path)) {
    if (!e.is_regular_file()) continue;
    const std::string sha = Sha256Hex(TTempDir::ReadFile(e.path()));
    if (!f.DeletedShas.count(sha)) continue;
    ++whole;
    EXPECT_TRUE(ours.count(sha)) << e.path();
  }
  EXPECT_GT(whole, 1000u);
}

// An extension record belongs to a base record while it names that record as its base, by number and by
// sequence, and is not in use for a file that lives where the base record is deleted. Freeing a record
// counts its sequence on: a deleted base record is named by the sequence it had in use.
TEST(NTFSDeletedExtensions, AnExtensionRecordBelongsToTheBaseItNames) {
  struct TRow {
    const char* what;
    bool baseInUse;
    uint16_t baseSeq;
    int64_t namedBase;
    uint16_t namedSeq;
    bool extInUse;
    bool belongs;
  };
  const TRow rows[] = {
      {"live file, its extension", true, 7, 40, 7, true, true},
      {"deleted file, freed with it", false, 8, 40, 7, false, true},
      {"deleted file, freed without counting on", false, 7, 40, 7, false, true},
      {"deleted file, extension in use for a live file", false, 8, 40, 7, true, false},
      {"deleted file, extension names another base", false, 8, 41, 7, false, false},
      {"deleted file, extension of an older use", false, 8, 40, 6, false, false},
      {"live file, extension of its earlier use", true, 8, 40, 7, true, false},
      {"deleted file at the sequence's wrap", false, 1, 40, 0xFFFF, false, true},
  };
  TMemVolume mv(512, 0x1000);
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    auto record = [&](int64_t no, uint16_t seq, bool inUse, int64_t base, uint16_t baseSeq) {
      const uint64_t baseRef = base ? static_cast<uint64_t>(base) | (uint64_t{baseSeq} << 48) : 0;
      std::string r = FileRecord({ResidentAttr(0x80, "part")}, 1024, static_cast<uint32_t>(no), baseRef);
      Put16(r, 0x10, seq);
      Put16(r, 0x16, inUse ? 1 : 0);
      return mv.Record(r);
    };
    auto base = record(40, row.baseSeq, row.baseInUse, 0, 0);
    auto ext = record(45, 3, row.extInUse, row.namedBase, row.namedSeq);
    ASSERT_TRUE(base->isValid() && ext->isValid() && ext->IsExtension());
    EXPECT_EQ(base->ExtensionBelongs(*ext), row.belongs);
  }
}

constexpr int64_t kOldSize = 3000000, kNewSize = 2500000;

// A copy of the fragmented volume used on in one ntfs-3g session: a spacer and then the old file are written
// into the holes, both deleted, and a new file written: its records are taken from where the last file
// record was, so it takes the old file's extension records, and its clusters from the holes the spacer left,
// so the old file's own clusters stay as they were.
struct TTaken {
  TTempDir Dir;
  std::string Img;
  std::string Skip;
  std::string Old = RandomBytes(kOldSize, 9), New = RandomBytes(kNewSize, 11);
};

std::string MakeTaken(TTaken& t, bool deleteNew) {
  TFragmented& f = Fragmented();
  if (!f.Skip.empty()) return f.Skip;
  CopyImage(f.Img, t.Img);
  const std::string mnt = t.Dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  TNtfs3gMount mount(t.Img, mnt);
  if (!mount.Mounted()) return "ntfs-3g did not mount the copy";
  if (!WriteNewFile(mnt + "/spacer.bin", RandomBytes(kOldSize, 8)) || !WriteNewFile(mnt + "/old.bin", t.Old))
    return "the files did not fit";
  if (unlink((mnt + "/spacer.bin").c_str()) != 0 || unlink((mnt + "/old.bin").c_str()) != 0) return "unlink failed";
  if (!WriteNewFile(mnt + "/new.bin", t.New)) return "the new file did not fit";
  if (deleteNew && unlink((mnt + "/new.bin").c_str()) != 0) return "unlink of the new file failed";
  if (!mount.Finish()) return "umount failed";
  return "";
}

TTaken& Taken(bool deleteNew) {
  // Each made once, on first use, and held to the program's end.
  static std::unique_ptr<TTaken> made[2];
  std::unique_ptr<TTaken>& slot = made[deleteNew ? 1 : 0];
  if (!slot) {
    slot = std::make_unique<TTaken>();
    slot->Img = slot->Dir / (deleteNew ? "taken_deleted.img" : "taken_live.img");
    slot->Skip = MakeTaken(*slot, deleteNew);
  }
  return *slot;
}

// The MFT numbers of the records that the list of record no names, by istat.
std::set<int64_t> ListedRecords(const std::string& img, int64_t no) {
  std::set<int64_t> out;
  std::istringstream lines(RunCapture({"istat", img, std::to_string(no)}));
  std::string line;
  static const TRegex re(R"(^Type: \d+-\d+\s+MFT Entry: (\d+)\s+VCN: \d+)");
  while (std::getline(lines, line)) {
    TRegexMatch m;
    if (RegexMatch(line, re, &m)) out.insert(std::stoll(m[1]));
  }
  out.erase(no);
  return out;
}

struct TTakenRow {
  const char* What;
  bool DeleteNew;
};

void PrintTo(const TTakenRow& row, std::ostream* out) { *out << row.What; }

class NTFSExtensionsTaken : public ::testing::TestWithParam<TTakenRow> {};

// The old file's list names records that hold the new file's now: they are no part of it. It is listed told
// incomplete and reads only the part its own record holds, as icat does; no deleted file reads the new file's
// bytes in its place.
TEST_P(NTFSExtensionsTaken, AreNotReadForTheOldFile) {
  const TTakenRow& row = GetParam();
  TTaken& t = Taken(row.DeleteNew);
  if (!t.Skip.empty()) GTEST_SKIP() << t.Skip;
  TDeletedScan scan(t.Img);
  ASSERT_TRUE(scan.Ok);
  TNTFSVolumeItem* old = nullptr;
  TNTFSVolumeItem* added = nullptr;
  std::map<TNTFSVolumeItem*, std::string> bytes;
  // Only a file as large as the new one can read its bytes.
  for (TNTFSVolumeItem* item : scan.Files()) {
    if (item->getSize() < kNewSize) continue;
    bytes[item] = ReadAll(item);
    if (item->getSize() == kOldSize && bytes[item].compare(0, 4096, t.Old, 0, 4096) == 0) old = item;
    if (item->getSize() == kNewSize) added = item;
  }
  ASSERT_NE(old, nullptr) << "the old file is not listed";
  // The case did what it meant: the new file's records are ones the old file's list names.
  const std::set<int64_t> named = ListedRecords(t.Img, old->getID());
  int64_t newNo = -1;
  if (!row.DeleteNew) {
    for (const TFlsEntry& e : UserFiles(t.Img))
      if (e.Path == "new.bin") newNo = e.MFTNo;
  } else {
    ASSERT_NE(added, nullptr) << "the deleted new file is not listed";
    newNo = added->getID();
  }
  ASSERT_TRUE(named.count(newNo)) << "the new file's record " << newNo << " is not one the old file's list names";

  const std::string& read = bytes[old];
  EXPECT_GT(read.size(), 0u);
  EXPECT_LT(static_cast<int64_t>(read.size()), kOldSize);
  EXPECT_EQ(Sha256Hex(read), Sha256Hex(t.Old.substr(0, read.size()))) << "it reads bytes not its own";
  EXPECT_EQ(Sha256Hex(read), Sha256Hex(Icat(t.Img, std::to_string(old->getID()))));
  EXPECT_TRUE(old->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_EQ(old->doubtReason(), TDoubtReason::PartRecordsGone);
  EXPECT_NE(old->getName(), "new.bin");
  for (const auto& [item, data] : bytes)
    if (item != added) EXPECT_NE(Sha256Hex(data), Sha256Hex(t.New)) << item->getName() << " reads the new file";
  if (added) EXPECT_EQ(Sha256Hex(bytes[added]), Sha256Hex(t.New)) << "the deleted new file is read whole from its own records";

  // The save writes what the list read and tells it.
  TTempDir out;
  TSaveInto save(out / "saved", {old});
  EXPECT_EQ(Sha256Hex(ReadWholeFile(out / ("saved/" + old->getName()))), Sha256Hex(read));
  EXPECT_GT(save.Params.FPossiblyDamagedCount + static_cast<int64_t>(save.Params.FFailures.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, NTFSExtensionsTaken,
                         ::testing::Values(TTakenRow{"the new file lives", false}, TTakenRow{"the new file deleted too", true}),
                         [](const auto& info) { return std::string(info.param.DeleteNew ? "NewDeleted" : "NewLives"); });

}  // namespace deletedextensions_test

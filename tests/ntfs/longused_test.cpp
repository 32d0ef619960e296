// ctest-labels: ntfs-n3
// A long-used volume: filled with thousands of files and emptied again until its $MFT grew in pieces
// between file data and needs an attribute list, whose $FILE_NAME and a part of whose $DATA lie in
// extension records. It mounts, and browse, deleted and lost scans equal fls and icat.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsitems.h"
#include "readers/registerreaders.h"
#include "tests/ntfs/ntfstestutil.h"

namespace longused_test {
// The user's files of the long-used volume: names and their bytes.
const std::string kBigName = "big.bin";
const std::string kStreamsName = "many streams " + std::string(150, 'n') + ".txt";
std::string StreamName(int s) { return "S" + std::to_string(100 + s) + std::string(100, 'x'); }

// Fills a fresh 64 MiB volume with 4 KiB files until it is full, frees every other one, lets the
// $MFT grow into those one-cluster holes until record 0 needs an attribute list, deletes again, and
// then writes a fragmented 8 MiB file and a file of 60 streams renamed after its streams (so that
// its $FILE_NAME moves to an extension record). Answers "" or why it could not.
// inRoot: every file in the root folder, the only folder with index blocks (else in folders of their own).
std::string MakeLongUsedVolume(const std::string& img, TTempDir& dir, bool inRoot = false) {
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0) return "ntfs-3g with FUSE";
  if (!MakeNTFSImage(img, 64)) return "mkntfs failed";
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  TNtfs3gMount mount(img, mnt);
  // Nothing is written unless the volume is really mounted there.
  if (!mount.Mounted()) return "ntfs-3g did not mount";
  std::string why;
  auto gone = [&](const std::string& path) {
    if (unlink(path.c_str()) != 0 && why.empty()) why = "unlink failed: " + path;
  };
  const std::string fill = inRoot ? mnt : mnt + "/fill";
  if (!inRoot) mkdir(fill.c_str(), 0755);
  auto fillName = [&](int i) { return fill + "/d" + std::to_string(100000 + i); };
  int filled = 0;
  // 64 MiB hold fewer than 16384 files of 4 KiB: the bound only ends a walk that would not.
  while (filled < 20000 && WriteNewFile(fillName(filled), RandomBytes(4096, static_cast<uint32_t>(filled)))) ++filled;
  if (filled < 8000 || filled >= 20000) why = "filling ended after " + std::to_string(filled) + " files";
  // The file that found the volume full, when its name was made.
  unlink(fillName(filled).c_str());
  for (int i = 0; why.empty() && i < filled; i += 2) gone(fillName(i));
  const int empties = 8000;
  // In a folder of their own, removed after them: emptying a large folder leaves stale keys that fls
  // takes for files.
  const std::string tmp = inRoot ? mnt : mnt + "/tmp";
  if (!inRoot) mkdir(tmp.c_str(), 0755);
  auto emptyName = [&](int i) { return tmp + "/e" + std::to_string(100000 + i); };
  for (int i = 0; why.empty() && i < empties; ++i)
    if (!WriteNewFile(emptyName(i), "")) why = "empty file " + std::to_string(i) + " failed";
  for (int i = 0; why.empty() && i < empties; ++i) gone(emptyName(i));
  if (why.empty() && !inRoot && rmdir(tmp.c_str()) != 0) why = "rmdir failed";
  for (int i = 1; why.empty() && i < filled; i += 4) gone(fillName(i));
  if (why.empty() && !WriteNewFile(mnt + "/" + kBigName, RandomBytes(8 << 20, 77))) why = "big file failed";
  const std::string folder = inRoot ? mnt : mnt + "/streams";
  if (!inRoot) mkdir(folder.c_str(), 0755);
  if (why.empty() && !WriteNewFile(folder + "/many.txt", "main\n")) why = "streams file failed";
  for (int s = 0; why.empty() && s < 60; ++s)
    if (!WriteNewFile(folder + "/many.txt:" + StreamName(s), RandomBytes(50 + s * 10, 500 + s))) why = "stream failed";
  if (why.empty() && rename((folder + "/many.txt").c_str(), (folder + "/" + kStreamsName).c_str()) != 0)
    why = "rename failed";
  if (!mount.Finish() && why.empty()) why = "umount failed";
  return why;
}

// Where record no keeps its attributes, as ntfsinfo shows them: "$FILE_NAME@16" and so on.
std::set<std::string> AttributePlaces(const std::string& img, int64_t no) {
  std::set<std::string> out;
  std::stringstream ss(RunCapture({ToolPath("ntfsinfo"), "-i", std::to_string(no), img}));
  std::string line;
  static const TRegex re(R"(^Dumping attribute (\$[A-Z_]+) \(0x[0-9a-f]+\) from mft record (\d+))");
  while (std::getline(ss, line)) {
    TRegexMatch m;
    if (RegexSearch(line, re, &m)) out.insert(m[1] + "@" + m[2]);
  }
  return out;
}

// The named streams of record no and the record each lies in, as ntfsinfo shows them.
std::map<std::string, int64_t> StreamPlaces(const std::string& img, int64_t no) {
  std::map<std::string, int64_t> out;
  std::stringstream ss(RunCapture({ToolPath("ntfsinfo"), "-i", std::to_string(no), img}));
  std::string line;
  static const TRegex data(R"(^Dumping attribute \$DATA \(0x80\) from mft record (\d+))");
  static const TRegex name(R"(^\s*Attribute name:\s*'(.*)'$)");
  int64_t in = -1;
  while (std::getline(ss, line)) {
    TRegexMatch m;
    if (RegexSearch(line, data, &m))
      in = std::stoll(m[1]);
    else if (line.rfind("Dumping", 0) == 0)
      in = -1;
    else if (in >= 0 && RegexSearch(line, name, &m))
      out[m[1]] = in;
  }
  return out;
}

struct TLongUsed {
  TTempDir Dir;
  std::string Img;
  std::string Skip;
  std::set<std::string> Expected;  // path, size and digest of every user file and stream
  int64_t BigNo = 0, StreamsNo = 0;
};

TLongUsed* MakeLongUsed(bool inRoot) {
  auto* u = new TLongUsed;
  u->Img = u->Dir / "v.img";
  for (const char* t : {"mkntfs", "fls", "icat", "tsk_recover", "ntfsinfo"})
    if (!HaveTool(t)) u->Skip = std::string("tool missing: ") + t;
  if (u->Skip.empty()) u->Skip = MakeLongUsedVolume(u->Img, u->Dir, inRoot);
  if (!u->Skip.empty()) return u;
  const auto exported = AllocatedFiles(u->Img);
  const std::string streams = inRoot ? kStreamsName : "streams/" + kStreamsName;
  for (auto& e : UserFiles(u->Img)) {
    const std::string data = OracleData(u->Img, e, exported);
    u->Expected.insert(e.Path + " " + std::to_string(data.size()) + " " + Sha256Hex(data));
    if (e.Path == kBigName) u->BigNo = e.MFTNo;
    if (e.Path == streams) u->StreamsNo = e.MFTNo;
  }
  return u;
}

// One volume for the whole program: making it takes thousands of file operations.
TLongUsed& LongUsed() {
  // Held to the program's end, when its folder goes with it.
  static const std::unique_ptr<TLongUsed> v(MakeLongUsed(false));
  return *v;
}

// The same with every file in the root folder.
TLongUsed& LongUsedInRoot() {
  // Held to the program's end, when its folder goes with it.
  static const std::unique_ptr<TLongUsed> v(MakeLongUsed(true));
  return *v;
}

#define REQUIRE_LONG_USED()                                         \
  TLongUsed& lu = LongUsed();                                       \
  if (!lu.Skip.empty()) GTEST_SKIP() << lu.Skip;                    \
  do {                                                              \
  } while (0)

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

// Equal sets, told as the lines that differ (the whole sets are too long to read).
void ExpectSameLines(const std::set<std::string>& got, const std::set<std::string>& expected) {
  int told = 0;
  for (auto& e : expected)
    if (!got.count(e) && ++told <= 10) ADD_FAILURE() << "missing or different: " << e;
  for (auto& g : got)
    if (!expected.count(g) && ++told <= 20) ADD_FAILURE() << "got: " << g;
  EXPECT_EQ(got.size(), expected.size());
}

// The lines of the set that begin with one of the prefixes.
std::set<std::string> Starting(const std::set<std::string>& all, const std::vector<std::string>& prefixes) {
  std::set<std::string> out;
  for (auto& e : all)
    for (auto& p : prefixes)
      if (e.rfind(p, 0) == 0) out.insert(e);
  return out;
}

struct TScan {
  TScan(const std::string& img, TScanType type, TFileSystemSet kinds = FsBit(TFileSystemType::NTFS)) : Disk(img) {
    EnsureTestLogger();
    RegisterAllReaders();
    Disk.scanPartitionTable();
    Ok = Engine.setDisk(&Disk);
    if (!Ok) return;
    Engine.FScanType = type;
    Engine.FEnabledFileSystems = kinds;
    Engine.doScan();
  }
  std::vector<TNTFSVolume*> Volumes() {
    std::vector<TNTFSVolume*> out;
    for (uint32_t i = 0; i < Engine.FVolumes.Count(); ++i)
      if (auto* v = dynamic_cast<TNTFSVolume*>(Engine.FVolumes.Get(i))) out.push_back(v);
    return out;
  }
  TNTFSVolume* VolumeAt(int64_t ofs, bool original) {
    for (TNTFSVolume* v : Volumes())
      if (v->getDiskOffset() == ofs && v->hasFlag(TVolumeFlag::flag_fsoriginal) == original) return v;
    return nullptr;
  }
  TImageDisk Disk;
  TRecovery Engine;
  bool Ok = false;
};

// Deleted items below a folder by MFT number, with their paths.
void CollectDeleted(TVolumeItem* item, std::map<int64_t, std::string>& out, const std::string& path = "") {
  // Listed as the window lists a folder it opens.
  ListFolder(item);
  for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
    auto* c = dynamic_cast<TNTFSVolumeItem*>(item->getChild(i, true));
    if (!c) continue;
    const std::string p = path.empty() ? c->getName() : path + "/" + c->getName();
    if ((c->RecordLetGo() || c->FileRecord()) && c->isDeleted()) out[c->getID()] = p;
    CollectDeleted(c, out, p);
  }
}

const std::string kMiB(1 << 20, '\0');

TEST(NTFSLongUsed, TheMftHoldsItsNameAndADataPartInExtensionRecords) {
  REQUIRE_LONG_USED();
  const auto mft = AttributePlaces(lu.Img, 0);
  EXPECT_TRUE(mft.count("$ATTRIBUTE_LIST@0"));
  EXPECT_EQ(mft.count("$FILE_NAME@0"), 0u) << "the $MFT's name must lie in an extension record for this volume";
  EXPECT_TRUE(mft.count("$DATA@0"));
  EXPECT_GE(std::count_if(mft.begin(), mft.end(), [](const std::string& a) { return a.rfind("$DATA@", 0) == 0; }), 2);
  for (const int64_t no : {lu.BigNo, lu.StreamsNo}) {
    ASSERT_GT(no, 16);
    const auto places = AttributePlaces(lu.Img, no);
    EXPECT_EQ(places.count("$FILE_NAME@" + std::to_string(no)), 0u)
        << "record " << no << " must keep its name in an extension record";
    // The big file's later runs and most of the streams.
    EXPECT_GE(std::count_if(places.begin(), places.end(),
                            [&](const std::string& a) {
                              return a.rfind("$DATA@", 0) == 0 && a != "$DATA@" + std::to_string(no);
                            }),
              2)
        << "record " << no << " must keep $DATA in extension records";
  }
  EXPECT_GT(lu.Expected.size(), 3000u);
}

TEST(NTFSLongUsed, BrowsedTreeEqualsFlsAndIcat) {
  REQUIRE_LONG_USED();
  TBrowsed b(lu.Img);
  ASSERT_TRUE(b.Mounted);
  std::set<std::string> got;
  Listed(b.Volume->getRootItem(), "", lu.Dir, got);
  ExpectSameLines(got, lu.Expected);
}

TEST(NTFSLongUsed, DeletedScanEqualsFls) {
  REQUIRE_LONG_USED();
  std::map<int64_t, std::string> expected;
  for (auto& e : Fls(lu.Img, {"-r", "-d", "-p"}))
    if (e.Deleted && e.MFTNo >= 16 && e.Path.rfind("$OrphanFiles", 0) != 0 && e.Stream().empty())
      expected[e.MFTNo] = e.Path;
  ASSERT_GT(expected.size(), 1000u);
  TScan s(lu.Img, TScanType::scanDeletedFiles);
  ASSERT_TRUE(s.Ok);
  std::map<int64_t, std::string> got;
  for (uint32_t i = 0; s.Engine.FRootItem && i < s.Engine.FRootItem->getChildCount(true); ++i)
    if (s.Engine.FRootItem->getChild(i, true)->getName() == "NTFS deleted")
      CollectDeleted(s.Engine.FRootItem->getChild(i, true), got);
  // fls lists every deleted file it can place; the empty files of the removed folder it cannot (that
  // folder's record kept no name), and they are the only ones found beyond it.
  std::set<int64_t> missing;
  int beyond = 0, strange = 0;
  for (auto& [no, path] : expected)
    if (!got.count(no)) missing.insert(no);
  for (auto& [no, path] : got) {
    if (expected.count(no)) continue;
    ++beyond;
    const std::string name = path.substr(path.rfind('/') + 1);
    if ((name.size() != 7 || name[0] != 'e') && ++strange <= 5) ADD_FAILURE() << "found beyond fls: " << path;
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " deleted files of fls not found, the first " << *missing.begin();
  EXPECT_EQ(strange, 0);
  EXPECT_GT(beyond, 7000);
  // Each found under its own name, in the folder fls names.
  int wrongNames = 0;
  for (auto& [no, path] : expected) {
    const auto it = got.find(no);
    if (it == got.end()) continue;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string gotName = it->second.substr(it->second.rfind('/') + 1);
    if (gotName != name && ++wrongNames <= 5) ADD_FAILURE() << no << ": " << it->second << " is " << path;
  }
  EXPECT_EQ(wrongNames, 0);
}

// Boot sectors gone: the volume comes back from its system files, the $MFT read through its list.
TEST(NTFSLongUsed, LostScanRebuildsTheVolumeFromItsSystemFiles) {
  REQUIRE_LONG_USED();
  std::string v = TTempDir::ReadFile(lu.Img);
  std::fill(v.begin(), v.begin() + 512, '\0');
  std::fill(v.end() - 512, v.end(), '\0');
  TScan s(lu.Dir.WriteFile("raw-noboot.img", kMiB + v + kMiB), TScanType::scanLostFiles);
  ASSERT_TRUE(s.Ok);
  TNTFSVolume* rebuilt = s.VolumeAt(1 << 20, true);
  ASSERT_NE(rebuilt, nullptr);
  std::set<std::string> got;
  Listed(rebuilt->getRootItem(), "", lu.Dir, got);
  ExpectSameLines(got, lu.Expected);
}

// Boot sectors and the first records gone: the volume is rebuilt from found records, and the files
// whose names lie in extension records (found before or after them, lists resident or not) are among
// them with all their bytes, every named stream too (most of them lie in extension records).
TEST(NTFSLongUsed, LostScanKeepsRecordsWhoseNameIsInAnExtensionRecord) {
  REQUIRE_LONG_USED();
  std::string v = TTempDir::ReadFile(lu.Img);
  DestroySystemFiles(v);
  TScan s(lu.Dir.WriteFile("raw-nosys.img", kMiB + v + kMiB), TScanType::scanLostFiles);
  ASSERT_TRUE(s.Ok);
  TNTFSVolume* rebuilt = s.VolumeAt(1 << 20, false);
  ASSERT_NE(rebuilt, nullptr);
  std::set<std::string> got;
  Listed(rebuilt->getRootItem(), "", lu.Dir, got);
  const std::vector<std::string> files = {kBigName + " ", "streams/" + kStreamsName};
  const auto expected = Starting(lu.Expected, files);
  ASSERT_EQ(expected.size(), 62u);
  ExpectSameLines(Starting(got, files), expected);
}

// A record that holds streams of the file is gone: saving the file writes every other stream whole and
// tells each lost one, never leaving it out unsaid or writing it empty.
TEST(NTFSLongUsed, SavingTellsTheStreamsOfALostExtensionRecord) {
  REQUIRE_LONG_USED();
  const auto places = StreamPlaces(lu.Img, lu.StreamsNo);
  ASSERT_EQ(places.size(), 60u);
  // The extension record with the most streams that holds no part of the file but streams.
  std::map<int64_t, std::set<std::string>> byRecord;
  for (auto& [name, no] : places)
    if (no != lu.StreamsNo) byRecord[no].insert(name);
  ASSERT_FALSE(byRecord.empty());
  const auto fileParts = AttributePlaces(lu.Img, lu.StreamsNo);
  int64_t lostNo = 0;
  for (auto& [no, names] : byRecord)
    if (!fileParts.count("$FILE_NAME@" + std::to_string(no)) && (!lostNo || names.size() > byRecord[lostNo].size()))
      lostNo = no;
  ASSERT_GT(lostNo, 0);
  const std::set<std::string> lost = byRecord[lostNo];
  ASSERT_LE(lost.size(), TSaveParams::MaxFailureNotes);
  int64_t lostOfs = -1;
  {
    TMountedImage m(lu.Img);
    ASSERT_TRUE(m.Mounted);
    std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(lostNo, m.Volume.get(), TRecParse::RF_ATTRIBUTES));
    ASSERT_TRUE(r->isValid());
    lostOfs = r->Ofs;
  }
  std::string v = TTempDir::ReadFile(lu.Img);
  ASSERT_GT(lostOfs, 0);
  std::fill(v.begin() + lostOfs, v.begin() + lostOfs + 1024, '\0');
  TBrowsed b(lu.Dir.WriteFile("lostext.img", v));
  ASSERT_TRUE(b.Mounted);
  TVolumeItem* folder = nullptr;
  TVolumeItem* root = b.Volume->getRootItem();
  root->addChildren(0, 0);
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (root->getChild(i, true)->getName() == "streams") folder = root->getChild(i, true);
  ASSERT_NE(folder, nullptr);
  folder->addChildren(0, 0);
  ASSERT_EQ(folder->getChildCount(true), 1u);
  TVolumeItem* file = folder->getChild(0, true);
  ASSERT_EQ(file->getName(), kStreamsName);

  const std::string out = lu.Dir / "lostext";
  const TSaveInto save(out, {file});
  const TSaveParams& params = save.Params;
  // The file under the name the save gave it (its blanks replaced).
  std::string target;
  for (const auto& f : std::filesystem::directory_iterator(out))
    if (f.path().filename().string().find(':') == std::string::npos) target = f.path().string();
  ASSERT_FALSE(target.empty());
  std::set<std::string> toldPaths, lostPaths;
  for (auto& n : params.FFailures) {
    EXPECT_EQ(n.Kind, TSaveParams::TFailure::StreamLost) << n.Path;
    toldPaths.insert(n.Path);
  }
  for (auto& name : lost) lostPaths.insert(StreamSiblingPath(target, name));
  EXPECT_EQ(params.FErrorCount, static_cast<int32_t>(lost.size()));
  EXPECT_EQ(toldPaths, lostPaths);
  std::set<std::string> got, expected;
  for (auto& [name, no] : places) {
    const std::string path = StreamSiblingPath(target, name);
    if (lost.count(name)) {
      EXPECT_FALSE(std::filesystem::exists(path)) << name << " is written though its record is gone";
      continue;
    }
    const std::string data = TTempDir::ReadFile(path);
    got.insert(name + " " + std::to_string(data.size()) + " " + Sha256Hex(data));
    expected.insert(name);
  }
  // The streams still there, exact.
  std::set<std::string> want;
  for (auto& e : Starting(lu.Expected, {"streams/" + kStreamsName + ":"})) {
    const std::string rest = e.substr(("streams/" + kStreamsName + ":").size());
    if (expected.count(rest.substr(0, rest.find(' ')))) want.insert(rest);
  }
  ASSERT_EQ(want.size(), 60u - lost.size());
  ExpectSameLines(got, want);
  const std::string main = TTempDir::ReadFile(target);
  EXPECT_EQ(Starting(lu.Expected, {"streams/" + kStreamsName + " "}).count("streams/" + kStreamsName + " " +
                                                                            std::to_string(main.size()) + " " +
                                                                            Sha256Hex(main)),
            1u);
}

// Boot sector, its copy, the first 16 records and the whole $MFTMirr gone from the volume as it lies on
// its disk, and no folder but the root (whose record is gone too) with index blocks: the scan for a
// formatted volume rebuilds it with every file and stream exact.
TEST(NTFSLongUsed, FormattedScanRebuildsTheVolumeWithoutBootSectorsSystemRecordsOrMirror) {
  TLongUsed& lu = LongUsedInRoot();
  if (!lu.Skip.empty()) GTEST_SKIP() << lu.Skip;
  const auto mftPlaces = AttributePlaces(lu.Img, 0);
  ASSERT_TRUE(mftPlaces.count("$ATTRIBUTE_LIST@0"));
  ASSERT_EQ(mftPlaces.count("$FILE_NAME@0"), 0u);
  for (const auto& e : lu.Expected) ASSERT_EQ(e.find('/'), std::string::npos) << "a file outside the root: " << e;
  std::string v = TTempDir::ReadFile(lu.Img);
  const uint64_t cluster = uint64_t(LE16(reinterpret_cast<const uint8_t*>(&v[0x0B]))) * uint8_t(v[0x0D]);
  DestroySystemFiles(v);
  // What the window's scan for a formatted hard disk looks for, the search by content included.
  const TFileSystemSet kinds = FsBit(TFileSystemType::FAT) | FsBit(TFileSystemType::ExFAT) |
                               FsBit(TFileSystemType::NTFS) | FsBit(TFileSystemType::HFS) | FsBit(TFileSystemType::ISO) |
                               FsBit(TFileSystemType::EXT2) | FsBit(TFileSystemType::Raw);
  TScan s(lu.Dir.WriteFile("formatted.img", v), TScanType::scanLostFiles, kinds);
  ASSERT_TRUE(s.Ok);
  TNTFSVolume* rebuilt = s.VolumeAt(0, false);
  ASSERT_NE(rebuilt, nullptr);
  EXPECT_EQ(rebuilt->Params->BytesPerClus, cluster);
  std::set<std::string> got;
  Listed(rebuilt->getRootItem(), "", lu.Dir, got);
  // Every file and stream exact; besides them only the deleted files whose records the scan found.
  std::set<std::string> live, missing, extra;
  for (const auto& e : lu.Expected) live.insert(e.substr(0, e.rfind(' ', e.rfind(' ') - 1)));
  for (const auto& e : lu.Expected)
    if (!got.count(e)) missing.insert(e);
  for (const auto& g : got)
    if (!lu.Expected.count(g) && live.count(g.substr(0, g.rfind(' ', g.rfind(' ') - 1)))) extra.insert(g);
  EXPECT_TRUE(missing.empty()) << missing.size() << " files missing or different, the first: " << *missing.begin();
  EXPECT_TRUE(extra.empty()) << extra.size() << " files listed again with other bytes, the first: " << *extra.begin();
  EXPECT_GE(lu.Expected.size(), 3000u);
}

// Copies of the attribute lists' clusters lie before the volume too, where an earlier copy of it lay (the
// rest of that copy overwritten since): every list votes for that place as much as for the volume's own.
// Two places alike place nothing: the files are listed and told their data cannot be placed, never read
// from the stale place untold. Every file listed untold is exact.
TEST(NTFSLongUsed, FormattedScanPlacesNoVolumeWhereTheListsVoteForTwoPlacesAlike) {
  TLongUsed& lu = LongUsedInRoot();
  if (!lu.Skip.empty()) GTEST_SKIP() << lu.Skip;
  if (!HaveTool("ntfscat")) GTEST_SKIP() << "tool missing: ntfscat";
  std::string v = TTempDir::ReadFile(lu.Img);
  // The clusters of the lists kept outside their records, found by their bytes (as ntfscat gives them).
  std::vector<int64_t> lists;
  for (const std::string& name : {kBigName, kStreamsName}) {
    const std::string body = RunCapture({ToolPath("ntfscat"), "-a", "0x20", lu.Img, "/" + name});
    for (size_t k = 0; k < body.size(); k += 4096) {
      const std::string piece = body.substr(k, 4096);
      for (size_t at = 0; at + piece.size() <= v.size(); at += 4096)
        if (v.compare(at, piece.size(), piece) == 0) lists.push_back(static_cast<int64_t>(at));
    }
  }
  ASSERT_GE(lists.size(), 2u) << "two files keep their lists outside their records";
  DestroySystemFiles(v);
  std::string stale(v.size(), '\0');
  for (const int64_t at : lists) stale.replace(static_cast<size_t>(at), 4096, v, static_cast<size_t>(at), 4096);
  TScan s(lu.Dir.WriteFile("stale.img", stale + v), TScanType::scanLostFiles);
  ASSERT_TRUE(s.Ok);
  // Path -> "size digest" of the files written.
  std::map<std::string, std::string> expected;
  for (const auto& e : lu.Expected) {
    const size_t digest = e.rfind(' '), size = e.rfind(' ', digest - 1);
    expected[e.substr(0, size)] = e.substr(size + 1);
  }
  int told = 0, exact = 0, wrong = 0;
  std::string firstWrong;
  std::function<void(TVolumeItem*, int)> walk = [&](TVolumeItem* folder, int depth) {
    if (depth > 8) return;
    folder->addChildren(0, 0);
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      TVolumeItem* c = folder->getChild(i, true);
      if (c->isContainer()) {
        walk(c, depth + 1);
        continue;
      }
      const auto it = expected.find(c->getName());
      if (it == expected.end()) continue;
      if (c->hasFlag(TVolumeItemFlag::DATA_UNLOCATED | TVolumeItemFlag::POSSIBLY_DAMAGED | TVolumeItemFlag::DATA_GUESSED)) {
        ++told;
        continue;
      }
      const std::string data = ReadAll(c);
      if (std::to_string(data.size()) + " " + Sha256Hex(data) == it->second) {
        ++exact;
      } else if (++wrong == 1) {
        firstWrong = c->getName();
      }
    }
  };
  walk(s.Engine.FRootItem, 0);
  EXPECT_EQ(wrong, 0) << "listed untold with other bytes, the first: " << firstWrong;
  EXPECT_GT(told, 3000) << "the files whose data lie outside their records";
  EXPECT_GT(exact, 0) << "the files whose data lie in their records";
}

}  // namespace longused_test

// The ISO 9660 reader: dates, descriptors, directory records, Joliet names, images on 2048-byte and
// 512-byte block disks against The Sleuth Kit and xorriso, and the lost-volume and lost-file scans.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "readers/registerreaders.h"
#include "core/logging.h"
#include "core/byteorder.h"
#include "core/ranges.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/iso9660/isoanalyser.h"
#include "fs/iso9660/isovolume.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "tests/fs/iso9660/isowriter.h"
#include "tests/support/fakedisk.h"
#include "tests/support/fs_tools.h"

namespace iso9660_test {

namespace fs = std::filesystem;
using Sector = std::vector<uint8_t>;

// A small ISO: primary descriptor at 16, optionally a Joliet one at 17, the terminator, a root folder per
// tree and one file "hello".
std::vector<uint8_t> MakeIso(bool joliet) {
  // Thirty zeroed 2048-byte sectors: descriptors from sector 16, root folders at 20 (primary) and
  // 22 (Joliet), and the file's data at 25. The volume space size written at offset 80 below is
  // 30, so it matches the image's length.
  std::vector<uint8_t> image(30 * 2048, 0);
  auto sector = [&](int n) { return image.data() + n * 2048; };
  // Writes one volume descriptor with type, the "CD001" identifier and version 1. Offsets 8 to 71
  // (system and volume identifiers) are blanked first, so a volume id shorter than 32 bytes stays
  // space-padded. Longer ids are cut at 32 bytes.
  auto descriptor = [&](int n, uint8_t type, const std::string& volId, uint32_t rootExtent) {
    uint8_t* d = sector(n);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    std::memset(d + 8, ' ', 32);
    std::memset(d + 40, ' ', 32);
    std::memcpy(d + 40, volId.data(), std::min<size_t>(volId.size(), 32));
    // By the ISO 9660 layout these are the volume space size (30 blocks), the volume set size, the
    // volume sequence number and the logical block size (2048), each stored in both byte orders.
    PutBoth32(d + 80, 30);
    PutBoth16(d + 120, 1);
    PutBoth16(d + 124, 1);
    PutBoth16(d + 128, 2048);
    // The root folder's record sits at offset 156 of the descriptor; the single 0 byte is the name
    // ISO 9660 gives a folder's own "." record.
    PutRecord(d + 156, rootExtent, 2048, true, std::string(1, '\0'));
    // Creation date 2020-01-02 03:04:05.00 in the 16-digit form. The offset byte at 829 stays 0,
    // so the time is read as GMT.
    std::memcpy(d + 813, "2020010203040500", 16);
    std::memcpy(d + 318, "PUBLISHER", 9);
  };
  descriptor(16, 1, "PRIMARY VOLUME", 20);
  // The sector that gets the terminator: 17 without Joliet, 18 when sector 17 holds the Joliet
  // descriptor.
  int next = 17;
  if (joliet) {
    const std::string id = Utf16BE(u"Joliet vol");
    // "Joliet vol" in UTF-16BE is 20 bytes, so 12 zero bytes fill the 32-byte volume id; this
    // tree's root is at sector 22.
    descriptor(17, 2, id + std::string(32 - id.size(), '\0'), 22);
    // The escape sequence "%/E" at offset 88 marks this supplementary descriptor as Joliet (UCS-2
    // level 3). The "non-Joliet supplementary" case overwrites it to make the reader ignore the
    // descriptor.
    std::memcpy(sector(17) + 88, "%/E", 3);
    next = 18;
  }
  sector(next)[0] = 255;
  std::memcpy(sector(next) + 1, "CD001", 5);
  // Each folder holds a "." and a ".." record that both name the folder's own sector, as a root's
  // parent is itself. A third record then names the 5-byte file at sector 25. PutRecord's return
  // value moves p past each record.
  auto folder = [&](int n, const std::string& fileName) {
    uint8_t* p = sector(n);
    p += PutRecord(p, n, 2048, true, std::string(1, '\0'));
    p += PutRecord(p, n, 2048, true, std::string(1, '\1'));
    PutRecord(p, 25, 5, false, fileName);
  };
  // The same file in both trees: an ISO 9660 identifier with version ";1" in the primary tree, the
  // lower-case UTF-16BE name in the Joliet tree.
  folder(20, "README.TXT;1");
  folder(22, Utf16BE(u"readme.txt;1"));
  std::memcpy(sector(25), "hello", 5);
  return image;
}

// An in-memory disk holding bytes, with the given block size.
std::unique_ptr<TFakeDisk> MemoryDisk(const std::vector<uint8_t>& bytes, uint32_t blockSize) {
  // The block count is truncated, so a trailing partial block is dropped and only whole blocks are
  // copied. For example, 30 × 2048 bytes at 512 gives 120 blocks.
  auto disk = std::make_unique<TFakeDisk>(static_cast<int64_t>(bytes.size() / blockSize), blockSize);
  std::memcpy(disk->Data.data(), bytes.data(), bytes.size() / blockSize * blockSize);
  disk->open(false);
  return disk;
}

// Mounts a TISOVolume on a disk for one test and owns the item tree it builds. Declare it in a
// scope that ends before the disk it reads from is destroyed.
struct TMountedIso {
  TMountedIso(TDisk* disk, int64_t offset = 0) : volume(disk, nullptr) {
    // offset is in bytes from the disk's start; zero leaves the volume at the disk's first byte.
    if (offset) volume.setDiskOffset(offset);
    mounted = volume.mount(true);
  }
  // The root item, and the children that addChildren hangs under it, are freed here. Items taken
  // from getRootItem must not be used after this holder goes.
  ~TMountedIso() { delete volume.getRootItem(); }
  TISOVolume volume;
  bool mounted = false;
};

TEST(IsoDates, RecordingDates) {
  // Seven bytes: years since 1900 (120 → 2020), month, day, hour, minute, second, then a signed
  // GMT offset in 15-minute steps.
  const uint8_t base[7] = {120, 1, 2, 3, 4, 5, 0};
  const uint32_t utc = IsoRecordingDateToTime(base);
  EXPECT_EQ(utc, 1577934245u);  // 2020-01-02 03:04:05 UTC
  const struct {
    uint8_t offset;
    int64_t shift;
  } cases[] = {{4, -3600}, {0xFC, 3600}, {0x80, 128 * 900}, {52, -52 * 900}};
  for (const auto& c : cases) {
    uint8_t d[7];
    std::memcpy(d, base, 7);
    d[6] = c.offset;
    EXPECT_EQ(int64_t{IsoRecordingDateToTime(d)}, int64_t{utc} + c.shift) << int(c.offset);
  }
  const uint8_t badMonth[7] = {120, 13, 2, 3, 4, 5, 0};
  // Year 121 is 2021, which has no 29 February, so the date is refused like month 13 and the
  // all-zero date.
  const uint8_t badDay[7] = {121, 2, 29, 3, 4, 5, 0};
  const uint8_t zero[7] = {};
  EXPECT_EQ(IsoRecordingDateToTime(badMonth), 0u);
  EXPECT_EQ(IsoRecordingDateToTime(badDay), 0u);
  EXPECT_EQ(IsoRecordingDateToTime(zero), 0u);
}

TEST(IsoDates, VolumeDates) {
  const struct {
    const char* text;
    uint8_t offset;
    uint32_t expected;
  } cases[] = {{"2020010203040500", 0, 1577934245u},
               {"2020010203040599", 4, 1577934245u - 3600},
               {"2020010203040500", 0xFC, 1577934245u + 3600},
               {"0000000000000000", 0, 0},
               {"20200102030405xx", 0, 1577934245u},
               {"2020AB0203040500", 0, 0},
               {"                ", 0, 0}};
  for (const auto& c : cases) {
    uint8_t d[17];
    std::memcpy(d, c.text, 16);
    d[16] = c.offset;
    EXPECT_EQ(IsoVolumeDateToTime(d), c.expected) << c.text << " " << int(c.offset);
  }
}

// Each case builds the small ISO, patches it, and states whether it mounts, the volume name kept,
// and the one root file expected. nullptr means the root lists nothing.
TEST(IsoDescriptors, TableOfImages) {
  struct TCase {
    const char* what;
    bool joliet;
    std::function<void(std::vector<uint8_t>&)> patch;
    bool mounts;
    const char* name;
    const char* file;
  };
  const TCase cases[] = {
      {"primary only", false, nullptr, true, "PRIMARY VOLUME", "README.TXT"},
      {"primary and Joliet", true, nullptr, true, "Joliet vol", "readme.txt"},
      {"no CD001 at 16", false, [](std::vector<uint8_t>& i) { i[16 * 2048 + 1] = 'X'; }, false, "", ""},
      {"terminator first", false, [](std::vector<uint8_t>& i) { i[16 * 2048] = 255; }, false, "", ""},
      {"unknown type passed over", false,
       [](std::vector<uint8_t>& i) {
         // Shifts the primary descriptor and the terminator from sectors 16–17 to 17–18, then
         // retypes sector 16 as type 3. The reader must step past it to find the primary. memmove
         // is needed as the two ranges overlap.
         std::memmove(&i[17 * 2048], &i[16 * 2048], 2 * 2048);
         i[16 * 2048] = 3;
       },
       true, "PRIMARY VOLUME", "README.TXT"},
      {"non-Joliet supplementary", true, [](std::vector<uint8_t>& i) { i[17 * 2048 + 88] = 'x'; }, true,
       "PRIMARY VOLUME", "README.TXT"},
      {"root extents disagree", false, [](std::vector<uint8_t>& i) { i[20 * 2048 + 68 + 2] = 26; }, true,
       "PRIMARY VOLUME", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image = MakeIso(c.joliet);
    if (c.patch) c.patch(image);
    auto disk = MemoryDisk(image, 2048);
    TMountedIso m(disk.get());
    // ASSERT here ends the whole test at the first case whose mount result differs, so later cases
    // are not run.
    ASSERT_EQ(m.mounted, c.mounts) << c.what;
    if (!c.mounts) continue;
    EXPECT_EQ(m.volume.FName, c.name) << c.what;
    TVolumeItem* root = m.volume.getRootItem();
    ASSERT_TRUE(root->addChildren(0, 0)) << c.what;
    if (!c.file) {
      EXPECT_EQ(root->getChildCount(true), 0u) << c.what;
      continue;
    }
    // Every case that lists a file lists exactly one: the dot records are never children.
    ASSERT_EQ(root->getChildCount(true), 1u) << c.what;
    TVolumeItem* file = root->getChild(0, true);
    EXPECT_EQ(file->getName(), c.file) << c.what;
    EXPECT_EQ(ReadAll(file), "hello") << c.what;
    EXPECT_EQ(file->getModifiedTime(), 1577934245u) << c.what;
    // The descriptor kept is the primary one, or the Joliet one that ended the search.
    EXPECT_EQ(m.volume.FVolDesc[0], c.joliet && std::string(c.name) == "Joliet vol" ? 2 : 1) << c.what;
  }
}

// In primary mode the ";version" and one trailing dot are cut, so "A.B.;1" gives "A.B" and a name
// without either stays as it is. Joliet names are decoded from UTF-16BE before the same cut.
TEST(IsoNames, RecordNameTable) {
  struct TCase {
    std::string raw;
    TISONameMode mode;
    std::string name;
  };
  const TCase cases[] = {
      {"README.TXT;1", TISONameMode::Primary, "README.TXT"},
      {"ANOTHER_FILE.;1", TISONameMode::Primary, "ANOTHER_FILE"},
      {"ANOTHER_FILE.", TISONameMode::Primary, "ANOTHER_FILE"},
      {"NOVERSION", TISONameMode::Primary, "NOVERSION"},
      {"A.B.;1", TISONameMode::Primary, "A.B"},
      {"DIR", TISONameMode::Primary, "DIR"},
      {Utf16BE(u"readme.txt;1"), TISONameMode::Joliet, "readme.txt"},
      {Utf16BE(u"plain;1"), TISONameMode::Joliet, "plain"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TISOAnalyserRoutines::RecordName(reinterpret_cast<const uint8_t*>(c.raw.data()),
                                               static_cast<uint32_t>(c.raw.size()), c.mode),
              c.name)
        << c.raw;
}

TEST(IsoDescriptors, FolderNamingItsOwnExtentIsNotListedEndlessly) {
  std::vector<uint8_t> image = MakeIso(false);
  // Offset 114 is just past the root's records: two 34-byte dot records, then 33 + 12 name bytes
  // padded to an even 46. The new folder "LOOP" names sector 20, the root itself.
  PutRecord(image.data() + 20 * 2048 + 34 + 34 + 46, 20, 2048, true, "LOOP");
  auto disk = MemoryDisk(image, 2048);
  TMountedIso m(disk.get());
  ASSERT_TRUE(m.mounted);
  // Listing to depth 50 would repeat README.TXT under each nested /LOOP if the loop were followed.
  // Exactly two paths show LOOP is listed but not entered.
  ASSERT_TRUE(m.volume.getRootItem()->addChildren(0, 50));
  std::map<std::string, std::string> tree;
  WalkTree(m.volume.getRootItem(), "", tree);
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree.count("/LOOP"), 1u);
}

// A record whose name-length byte runs past its own length: at the sector's end its name would lie past the
// sector, mid-sector it would take the next record's bytes. The listing stops at that record either way.
TEST(IsoDescriptors, NameRunningPastItsRecordEndsTheListing) {
  for (const bool atSectorEnd : {true, false}) {
    SCOPED_TRACE(atSectorEnd ? "at the sector's end" : "mid-sector");
    std::vector<uint8_t> image = MakeIso(false);
    uint8_t* sector = image.data() + 20 * 2048;
    size_t pos = 34 + 34 + 46;  // after the dots and README.TXT;1
    std::vector<std::string> expected = {"README.TXT"};
    if (atSectorEnd) {
      // Records of 250 bytes and a last shorter one bring the damaged record to the sector's last 34 bytes.
      for (int i = 0; 2014 - pos >= 250 + 34; ++i) {
        const std::string name = "F" + std::to_string(i) + std::string(215 - std::to_string(i).size(), 'X');
        pos += PutRecord(sector + pos, 25, 5, false, name);
        expected.push_back(name);
      }
      // The closing record fills the 150 bytes from 1864 to 2014: 33 + 116 name bytes + 1 pad. The
      // 34-byte damaged record then ends exactly at byte 2048.
      const std::string last = "L" + std::string(2014 - pos - 34 - 1, 'Y');
      pos += PutRecord(sector + pos, 25, 5, false, last);
      expected.push_back(last);
      ASSERT_EQ(pos, 2014u);
      ASSERT_EQ(pos, 2014u);
    }
    PutRecord(sector + pos, 25, 5, false, "B");
    // The name-length byte says 200 while the record is 34 bytes long. Neither "B" nor the record
    // placed after it is in the expected names, so both are left out of the listing.
    sector[pos + 32] = 200;
    if (!atSectorEnd) PutRecord(sector + pos + 36, 25, 5, false, "AFTER");
    auto disk = MemoryDisk(image, 2048);
    TMountedIso m(disk.get());
    ASSERT_TRUE(m.mounted);
    TVolumeItem* root = m.volume.getRootItem();
    root->addChildren(0, 0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < root->getChildCount(true); ++i) names.push_back(root->getChild(i, true)->getName());
    // Only the set of names is compared, not the order the folder lists them in.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

TEST(IsoDescriptors, SystemRangesInDiskBlocks) {
  // Without Joliet the primary descriptor is kept, and its path tables and root count.
  std::vector<uint8_t> image = MakeIso(false);
  uint8_t* pvd = image.data() + 16 * 2048;
  // Path table size 10 bytes (both byte orders) at 132. Offset 140 is the low byte of the
  // little-endian L table location; 151 is the low byte of the big-endian M table location.
  PutBoth32(pvd + 132, 10);
  pvd[140] = 23;  // type L path table, little-endian
  pvd[151] = 24;  // type M path table, big-endian
  auto disk = MemoryDisk(image, 512);
  TMountedIso m(disk.get());
  ASSERT_TRUE(m.mounted);
  TRangeCollection ranges;
  m.volume.addSystemRanges(ranges);
  int64_t distance = 0;
  // On a 512-byte disk, 2048-byte sector s covers blocks 4s to 4s+3: the descriptor at 16 is 64–67
  // and the root at 20 is 80–83. Each 10-byte path table takes one block, 92 and 96, so 93 lies
  // outside. The terminator (68) and file data (100) are not system ranges.
  for (int64_t block : {64, 67, 80, 83, 92, 96}) EXPECT_GE(ranges.FindRange(block, distance), 0) << block;
  for (int64_t block : {63, 68, 79, 84, 93, 100}) EXPECT_EQ(ranges.FindRange(block, distance), -1) << block;
}

class IsoImage : public ::testing::Test {
protected:
  // Builds one xorriso image with Joliet names. It has 300 small files in one folder, two
  // non-ASCII names, and a 50000-byte file three folders deep. The whole image is also loaded into
  // bytes so tests can copy it onto in-memory disks.
  void SetUp() override {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso not installed";
    source = tmp / "src";
    fs::create_directories(source + "/many");
    fs::create_directories(source + "/nest/a/b");
    for (int i = 1; i <= 300; ++i) std::ofstream(source + "/many/file" + std::to_string(i) + ".txt") << i << "\n";
    std::ofstream(source + "/日本.txt") << "jp\n";
    std::ofstream(source + "/Ωmega.txt") << "omega\n";
    std::ofstream(source + "/README.TXT") << "readme\n";
    {
      std::ofstream f(source + "/nest/a/b/data.bin", std::ios::binary);
      // The product wraps modulo 2^32 and its top byte becomes the data, so the file's bytes are
      // not a repeating short pattern.
      for (uint32_t i = 0; i < 50000; ++i) f.put(static_cast<char>((i * 2654435761u) >> 24));
    }
    image = tmp / "i.iso";
    int code = -1;
    RunCapture({"xorriso", "-as", "mkisofs", "-J", "-V", "MYVOL", "-publisher", "PUB", "-o", image, source}, &code);
    ASSERT_EQ(code, 0);
    bytes = std::vector<uint8_t>(fs::file_size(image));
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // The tree below a mounted root, checked against fls and icat and the known contents.
  void ExpectTreeMatchesTools(TVolumeItem* root) {
    // WalkTree maps each path below root to the SHA-256 hex of its contents, which the checks
    // below compare against known data.
    std::map<std::string, std::string> tree;
    WalkTree(root, "", tree);
    ASSERT_EQ(tree.count("/many/file300.txt"), 1u);
    EXPECT_EQ(tree.at("/日本.txt"), Sha256Hex("jp\n"));
    EXPECT_EQ(tree.at("/Ωmega.txt"), Sha256Hex("omega\n"));
    for (int i = 1; i <= 300; ++i)
      EXPECT_EQ(tree.at("/many/file" + std::to_string(i) + ".txt"), Sha256Hex(std::to_string(i) + "\n"));
    // Without The Sleuth Kit only the known contents are checked; the test does not fail.
    if (!HaveTool("fls") || !HaveTool("icat")) return;
    const auto fls = FlsTree({"fls", "-r", "-f", "iso9660", image});
    std::set<std::string> ours, theirs;
    for (const auto& [path, hash] : tree) ours.insert(path);
    for (const auto& [path, entry] : fls) theirs.insert(path);
    EXPECT_EQ(ours, theirs);
    for (const auto& [path, entry] : fls) {
      // Folders and the 300 files under /many are passed over, so icat runs only for the few
      // remaining files.
      if (entry.dir || path.rfind("/many/", 0) == 0) continue;
      const std::string data = RunCapture({"icat", "-f", "iso9660", image, std::to_string(entry.inode)});
      EXPECT_EQ(tree[path], Sha256Hex(data)) << path;
    }
  }

  TTempDir tmp;
  std::string source, image;
  std::vector<uint8_t> bytes;
};

// The image file is seen as a 2048-byte-block disk. The first mount is scoped so it is gone before
// the same bytes are mounted from a 512-byte disk, where each sector spans four blocks.
TEST_F(IsoImage, BrowsesAsIsoImageAndAs512ByteDisk) {
  TImageDisk isoDisk(image);
  ASSERT_EQ(isoDisk.GetBlockSize(), 2048u);
  {
    TMountedIso m(&isoDisk);
    ASSERT_TRUE(m.mounted);
    EXPECT_TRUE(m.volume.FJoliet);
    EXPECT_EQ(m.volume.FName, "MYVOL");
    ExpectTreeMatchesTools(m.volume.getRootItem());
  }
  auto small = MemoryDisk(bytes, 512);
  TMountedIso m(small.get());
  ASSERT_TRUE(m.mounted);
  ExpectTreeMatchesTools(m.volume.getRootItem());
}

// Without Joliet or Rock Ridge, names come from the ISO 9660 identifiers: a file without an extension is
// stored as "NAME.;1" and listed as fls lists it.
TEST_F(IsoImage, PlainIsoNamesWithoutExtensionEqualFls) {
  // Built at ISO level 3 without -J, so the volume has no Joliet tree and names come only from the
  // primary records.
  if (!HaveTool("fls")) GTEST_SKIP() << "fls not installed";
  const std::string src = tmp / "plainsrc";
  fs::create_directories(src + "/SUBDIR");
  std::ofstream(src + "/ANOTHER_FILE") << "another\n";
  std::ofstream(src + "/SUBDIR/NOEXT") << "noext\n";
  std::ofstream(src + "/WITH.EXT") << "ext\n";
  const std::string plain = tmp / "plain.iso";
  int code = -1;
  RunCapture({"xorriso", "-as", "mkisofs", "-iso-level", "3", "-V", "PLAIN", "-o", plain, src}, &code);
  ASSERT_EQ(code, 0);
  TImageDisk disk(plain);
  TMountedIso m(&disk);
  ASSERT_TRUE(m.mounted);
  EXPECT_FALSE(m.volume.FJoliet);
  std::map<std::string, std::string> tree;
  WalkTree(m.volume.getRootItem(), "", tree);
  std::set<std::string> ours, theirs;
  for (const auto& [path, hash] : tree) ours.insert(path);
  for (const auto& [path, entry] : FlsTree({"fls", "-r", "-f", "iso9660", plain})) theirs.insert(path);
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(tree.count("/ANOTHER_FILE"), 1u);
  EXPECT_EQ(tree["/ANOTHER_FILE"], Sha256Hex("another\n"));
}

TEST_F(IsoImage, PrimaryDescriptorFieldsMatchXorriso) {
  // Without Joliet the kept descriptor is the primary one, not the terminator.
  const std::string plain = tmp / "p.iso";
  // No -J here, so the primary descriptor is the only one kept. Its fields are compared with what
  // xorriso itself reports for them.
  RunCapture({"xorriso", "-as", "mkisofs", "-V", "PLAINVOL", "-publisher", "PUB", "-o", plain, source + "/nest"});
  const std::string info = RunCapture({"xorriso", "-indev", plain, "-pvd_info"});
  TImageDisk disk(plain);
  TMountedIso m(&disk);
  ASSERT_TRUE(m.mounted);
  EXPECT_FALSE(m.volume.FJoliet);
  // Reads a field of the kept descriptor and trims trailing blanks, as the padded fields are
  // blank-filled.
  auto field = [&](int offset, int length) {
    std::string text(reinterpret_cast<const char*>(m.volume.FVolDesc + offset), static_cast<size_t>(length));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  // Takes the text after the first ": " following key, up to the line's end, and trims trailing
  // blanks before comparing.
  auto expect = [&](const std::string& key, const std::string& value) {
    const size_t at = info.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    const size_t colon = info.find(": ", at);
    std::string theirs = info.substr(colon + 2, info.find('\n', colon) - colon - 2);
    while (!theirs.empty() && theirs.back() == ' ') theirs.pop_back();
    EXPECT_EQ(value, theirs) << key;
  };
  expect("Volume Id", field(40, 32));
  expect("Publisher Id", field(318, 128));
  expect("Preparer Id", field(446, 128));
  expect("Creation Time", field(813, 16));
  expect("Modif. Time", field(830, 16));
  EXPECT_EQ(m.volume.FVolDesc[0], 1);
}

TEST_F(IsoImage, VolumeAtADiskOffsetListsItsFolders) {
  const int64_t n = 7;
  // Seven sectors of 0x5A filler come before the image, and the mount is told the 14336-byte
  // offset to find it.
  std::vector<uint8_t> placed(static_cast<size_t>(n) * 2048, 0x5A);
  placed.insert(placed.end(), bytes.begin(), bytes.end());
  auto disk = MemoryDisk(placed, 2048);
  TMountedIso m(disk.get(), n * 2048);
  ASSERT_TRUE(m.mounted);
  ExpectTreeMatchesTools(m.volume.getRootItem());
}

TEST_F(IsoImage, ListingToDepthTwoReadsNoFileExtent) {
  auto disk = MemoryDisk(bytes, 2048);
  TMountedIso m(disk.get());
  ASSERT_TRUE(m.mounted);
  // Reads made while mounting are dropped, so only reads made by the listing are checked.
  disk->Reads.clear();
  ASSERT_TRUE(m.volume.getRootItem()->addChildren(0, 2));
  std::set<int64_t> fileBlocks;
  // Gathers the first sector of each non-empty file reached by the listing. On a 2048-byte disk, a
  // file's extent is also its block number.
  std::function<void(TVolumeItem*)> collect = [&](TVolumeItem* folder) {
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      auto* item = dynamic_cast<TISOVolumeItem*>(folder->getChild(i, true));
      if (item->isContainer())
        collect(item);
      else if (item->FSize > 0)
        fileBlocks.insert(item->FExtent);
    }
  };
  collect(m.volume.getRootItem());
  // More than three file extents must be found, so the check below cannot pass on an empty set.
  ASSERT_GT(fileBlocks.size(), 3u);
  for (const auto& [first, count] : disk->Reads)
    for (int64_t b = first; b < first + count; ++b) EXPECT_EQ(fileBlocks.count(b), 0u) << "file block read: " << b;
}

TEST_F(IsoImage, JolietDotDotNameSavesInsideTheTarget) {
  std::ofstream(source + "/xx") << "escape\n";
  const std::string patched = tmp / "dd.iso";
  // The image holds data.bin and xx at its root; xx is the file whose Joliet name is rewritten
  // below.
  RunCapture({"xorriso", "-as", "mkisofs", "-J", "-o", patched, source + "/nest/a/b", source + "/xx"});
  std::string data = ReadWholeFile(patched);
  const std::string from = Utf16BE(u"xx"), to = Utf16BE(u"..");
  size_t replaced = 0;
  // Each UTF-16BE "xx" becomes "..", which has the same length, so the offsets of later matches do
  // not move.
  for (size_t at = data.find(from); at != std::string::npos; at = data.find(from, at + 1), ++replaced)
    data.replace(at, from.size(), to);
  ASSERT_GT(replaced, 0u);
  std::ofstream(patched, std::ios::binary | std::ios::trunc) << data;
  TImageDisk disk(patched);
  TMountedIso m(&disk);
  ASSERT_TRUE(m.mounted && m.volume.FJoliet);
  TVolumeItem* root = m.volume.getRootItem();
  root->addChildren(0, 0);
  TVolumeItem* dotdot = nullptr;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (root->getChild(i, true)->getName() == "..") dotdot = root->getChild(i, true);
  ASSERT_TRUE(dotdot);
  const std::string target = tmp / "save/inner";
  fs::create_directories(target);
  std::vector<uint8_t> buffer(65536);
  // A 64 KiB buffer for the save. The base and current target folders must end with "/" as the
  // paths are joined onto them.
  TSaveParams params{0, buffer.data(), static_cast<int32_t>(buffer.size())};
  params.Reset();
  params.FBaseTargetFolder = target + "/";
  params.FTargetFolder = params.FBaseTargetFolder;
  dotdot->saveItem(&params);
  size_t inside = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp / "save")) {
    if (!entry.is_regular_file()) continue;
    // rfind(prefix, 0) == 0 tests that the path starts with the target folder, so nothing was
    // written beside or above it.
    EXPECT_EQ(entry.path().string().rfind(target + "/", 0), 0u) << entry.path();
    ++inside;
  }
  EXPECT_EQ(inside, 1u);
}

// ---- scans ----

struct TScanRun {
  // Registers the readers and sets the disk before scanning; if setDisk fails, ok stays false and
  // no scan is run.
  TScanRun(TDisk* disk, TScanType type) {
    EnsureTestLogger();
    RegisterAllReaders();
    ok = engine.setDisk(disk);
    if (!ok) return;
    // Raw images count as hard disks, whose scans leave ISO out: ask for it here.
    engine.FEnabledFileSystems |= FsBit(TFileSystemType::ISO);
    engine.FScanType = type;
    engine.doScan();
  }
  TRecovery engine;
  bool ok = false;
};

TEST_F(IsoImage, LostVolumeOnA512ByteDisk) {
  const int64_t n = 1001;
  // Block 1001 is not a multiple of four, so the image does not start on a 2048-byte boundary of
  // the disk. Zero blocks are placed before it and 300 after it.
  std::vector<uint8_t> placed(static_cast<size_t>(n) * 512, 0);
  placed.insert(placed.end(), bytes.begin(), bytes.end());
  placed.resize(placed.size() + 300 * 512, 0);
  auto disk = MemoryDisk(placed, 512);
  {
    // The scan runs in its own scope. The partition it found is checked on the disk after the
    // engine is destroyed.
    TScanRun run(disk.get(), TScanType::scanLostVolumes);
    ASSERT_TRUE(run.ok);
  }
  ASSERT_EQ(disk->GetPartitionCount(), 1);
  auto* partition = dynamic_cast<TPartition*>(disk->GetPartition(0));
  ASSERT_TRUE(partition);
  EXPECT_EQ(partition->firstBlock, n);
  // The partition spans exactly the image's 512-byte blocks and takes its name from the volume id.
  EXPECT_EQ(partition->lastBlock, n + static_cast<int64_t>(bytes.size() / 512) - 1);
  EXPECT_TRUE(partition->GetIsLostVolume());
  EXPECT_EQ(partition->GetName(), "MYVOL");
  partition->open(false);
  TMountedIso m(partition);
  ASSERT_TRUE(m.mounted);
  ExpectTreeMatchesTools(m.volume.getRootItem());
  partition->close();
}

TEST_F(IsoImage, LostFilesRebuildWithoutDescriptors) {
  const int64_t n = 1001;
  std::vector<uint8_t> placed(static_cast<size_t>(n) * 512, 0);
  placed.insert(placed.end(), bytes.begin(), bytes.end());
  // Zeroes the three sectors from 16, which hold the descriptors, so the scan can only rebuild the
  // volume from folder records.
  for (int s = 16; s < 19; ++s) std::memset(placed.data() + n * 512 + s * 2048, 0, 2048);
  auto disk = MemoryDisk(placed, 512);
  TScanRun run(disk.get(), TScanType::scanLostFiles);
  ASSERT_TRUE(run.ok);
  TVolumeItem* lost = run.engine.FRootItem;
  ASSERT_EQ(lost->getChildCount(true), 1u);
  TVolumeItem* volumeRoot = lost->getChild(0, true);
  auto* volume = dynamic_cast<TISOVolume*>(volumeRoot->getVolume());
  ASSERT_TRUE(volume);
  // 1001 × 512 = 512512 bytes, where the image begins.
  EXPECT_EQ(volume->getDiskOffset(), n * 512);
  // Both the primary and the Joliet tree are found; the root of each lands under its own "Extent" folder.
  TVolumeItem* orphans = volumeRoot->findOrCreateFolder("OrphanedFolders");
  bool matched = false;
  for (uint32_t i = 0; i < orphans->getChildCount(true); ++i) {
    std::map<std::string, std::string> tree;
    WalkTree(orphans->getChild(i, true), "", tree);
    // Only trees holding the Japanese name are checked, and at least one must be found.
    if (!tree.count("/日本.txt")) continue;
    matched = true;
    EXPECT_EQ(tree.at("/Ωmega.txt"), Sha256Hex("omega\n"));
    EXPECT_EQ(tree.at("/many/file300.txt"), Sha256Hex("300\n"));
    EXPECT_EQ(tree.count("/nest/a/b/data.bin"), 1u);
    size_t many = 0;
    for (const auto& [path, hash] : tree) many += path.rfind("/many/", 0) == 0;
    EXPECT_EQ(many, 300u);
  }
  EXPECT_TRUE(matched);
}

TEST(IsoScan, DotPairWhoseExtentExceedsItsBlockAddsNoVolume) {
  std::vector<uint8_t> image(64 * 2048, 0);
  uint8_t* p = image.data() + 5 * 2048;
  // A "." and ".." pair at sector 5 naming extent 100. A volume holding it would have to begin 95
  // sectors before the disk, which has only 64, and no volume or item is expected from it.
  p += PutRecord(p, 100, 2048, true, std::string(1, '\0'));
  PutRecord(p, 100, 2048, true, std::string(1, '\1'));
  auto disk = MemoryDisk(image, 2048);
  TScanRun run(disk.get(), TScanType::scanLostFiles);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.engine.FRootItem->getChildCount(true), 0u);
  EXPECT_EQ(run.engine.FVolumes.Count(), 0u);
}

// A folder whose second sector cannot be read (past the end of a cut image, failing, or in the disk's
// bad-block list) lists the names of its first sector and is marked incomplete; one read whole is not.
TEST_F(IsoImage, AFolderWhoseSectorCannotBeReadIsMarkedIncomplete) {
  enum class TLoss { None, Cut, Failing, BadBlockList };
  int64_t second = 0;
  {
    // A first mount finds the byte offset of the second sector of "many". With 300 records, that
    // folder is longer than one sector.
    auto disk = MemoryDisk(bytes, 512);
    TMountedIso m(disk.get());
    ASSERT_TRUE(m.mounted);
    TVolumeItem* root = m.volume.getRootItem();
    root->addChildren(0, 0);
    for (uint32_t i = 0; i < root->getChildCount(true); ++i)
      if (root->getChild(i, true)->getName() == "many")
        second = m.volume.extentOfs(static_cast<TISOVolumeItem*>(root->getChild(i, true))->FExtent) + 2048;
  }
  ASSERT_GT(second, 0);
  for (const TLoss loss : {TLoss::None, TLoss::Cut, TLoss::Failing, TLoss::BadBlockList}) {
    SCOPED_TRACE(static_cast<int>(loss));
    std::vector<uint8_t> copy = bytes;
    // Cut ends the image where that sector begins. Failing and BadBlockList mark only the first of
    // its four 512-byte blocks.
    if (loss == TLoss::Cut) copy.resize(static_cast<size_t>(second));
    auto disk = MemoryDisk(copy, 512);
    if (loss == TLoss::Failing) disk->Failing = {second / 512};
    if (loss == TLoss::BadBlockList) disk->badBlockTable.AddRange(second / 512, second / 512);
    TMountedIso m(disk.get());
    ASSERT_TRUE(m.mounted);
    TVolumeItem* root = m.volume.getRootItem();
    root->addChildren(0, 0);
    TVolumeItem* many = nullptr;
    for (uint32_t i = 0; i < root->getChildCount(true); ++i)
      if (root->getChild(i, true)->getName() == "many") many = root->getChild(i, true);
    ASSERT_NE(many, nullptr);
    many->addChildren(0, 0);
    std::set<std::string> listed;
    for (uint32_t i = 0; i < many->getChildCount(true); ++i) listed.insert(many->getChild(i, true)->getName());
    EXPECT_EQ(many->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), loss != TLoss::None);
    EXPECT_FALSE(root->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)) << "the root was read whole";
    if (loss == TLoss::None) {
      EXPECT_EQ(listed.size(), 300u);
    } else {
      // The names of the first sector, and none after.
      EXPECT_GT(listed.size(), 10u);
      EXPECT_LT(listed.size(), 300u);
    }
  }
}

}  // namespace iso9660_test

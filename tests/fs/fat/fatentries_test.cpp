// Directory entries and the directory parser: which entries list, under which names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/unicodestream.h"
#include "engine/params.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/fs/fat/minifat.h"

namespace fatentries_test {
using namespace fatfixture;

// Each test gets the fixture's fresh logger at WARNING level; the tests here need no further
// setup.
class FatEntries : public FatTest {};

// One raw directory entry for the case table: a short entry or a long-name piece.
struct TRaw {
  std::string name11;    // short entry name, or the 13 characters of a long-name piece
  uint8_t attr = 0x20;   // 0x0F: long-name piece
  // For a long-name piece this holds the sequence byte, not a cluster: 0x41 is piece 1 with the
  // 0x40 last-piece flag, and 0xE5 marks a deleted piece.
  uint32_t cluster = 0;  // first cluster; for a piece: its sequence byte
  uint32_t size = 0;
  // The month-13 case ORs 13 << 5 into 0x5A01, putting 13 into the FAT date's month bits (5 to 8),
  // which are zero in 0x5A01.
  uint16_t wdate = 0x5A21;
  int checksumOf = -1;  // a piece: index of the short entry whose checksum it carries (-1: 0x00)
  uint8_t caseBits = 0;  // byte 12 of a short entry: 0x08 lower-case base name, 0x10 lower-case extension
};

// The name labels the SCOPED_TRACE and picks the extra label check; listed is the exact, ordered
// root listing expected.
struct TEntryCase {
  const char* name;
  std::vector<TRaw> entries;
  std::vector<std::string> listed;
};

constexpr uint32_t kClusters = 7000;  // FAT16: 8000 sectors of 512 bytes, one per cluster

// totalSectors is 1 boot sector, 32 FAT sectors, 32 root sectors (512 entries of 32 bytes) and
// kClusters data sectors.
TMiniFat Volume() {
  TMiniFat m;
  m.fatCount = 1;
  m.fatSectors = 32;
  m.rootEntries = 512;
  m.totalSectors = 1 + 32 + 32 + kClusters;
  m.format(m.dataOfs() + 16 * 512);
  return m;
}

// The disk and volume come back through the out-parameters so the caller can still use the volume
// and its items, such as the label or a child's save, after the listing.
std::vector<std::string> ListRoot(TMiniFat& m, std::unique_ptr<TFakeDisk>& disk, std::unique_ptr<TFATVolume>& v) {
  disk = m.disk();
  v = std::make_unique<TFATVolume>(disk.get(), nullptr);
  // A failed mount yields a one-element list that matches no expected listing, so the case fails
  // instead of crashing.
  if (!v->mountFAT(true, false, false)) return {"<no mount>"};
  v->getRootItem()->addChildren(0, 0);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < v->getRootItem()->getChildCount(true); ++i)
    names.push_back(v->getRootItem()->getChild(i, true)->getName());
  return names;
}

TEST_F(FatEntries, CaseTable) {
  // Data clusters are numbered from 2, so 7000 clusters run from 2 to 7001; the "past last
  // cluster" case uses 7002 and expects no listing.
  const uint32_t last = kClusters + 1;
  // A deleted short entry without a long name shows "_" for its first byte, while a piece whose
  // checksum matches supplies the name; the "checksum mismatch" case writes 0 as the piece's
  // checksum and expects the short name. Entries that are invalid, such as a blank inside a name,
  // a forbidden character, attribute 0x40 or a cluster past the end, are left out, and the case
  // bits lower-case only a short name.
  const TEntryCase cases[] = {
      {"deleted with its long name", {{"file.txt", 0x0F, 0xE5, 0, 0, 1}, {"\xE5ILE    TXT"}}, {"file.txt"}},
      {"deleted without long name", {{"\xE5ILE    TXT"}}, {"_ILE.TXT"}},
      {"long name with checksum", {{"Long Name.txt", 0x0F, 0x41, 0, 0, 1}, {"LONGNA~1TXT"}}, {"Long Name.txt"}},
      {"checksum mismatch keeps short", {{"Long Name.txt", 0x0F, 0x41, 0, 0, -1}, {"LONGNA~1TXT"}}, {"LONGNA~1.TXT"}},
      {"folder with a size", {{"DIR        ", 0x10, 5, 512}}, {}},
      // A folder of the volume's own tree lists its entries whatever their times.
      {"write month 13", {{"A       TXT", 0x20, 0, 0, uint16_t(0x5A01 | 13 << 5)}}, {"A.TXT"}},
      {"last cluster", {{"LAST    TXT", 0x20, last, 1}}, {"LAST.TXT"}},
      {"past last cluster", {{"PAST    TXT", 0x20, last + 1, 1}}, {}},
      {"blank inside name", {{"A B     TXT"}}, {}},
      {"blank inside extension", {{"AB      T X"}}, {}},
      {"dot inside name", {{"A.B     TXT"}}, {"A.B.TXT"}},
      {"attribute 0x40", {{"ATTR    TXT", 0x40}}, {}},
      {"accented 8.3 name", {{"CAF\x90    TXT"}}, {"CAF\xC3\x89.TXT"}},
      {"byte without a 1252 counterpart", {{"A\xB0      TXT"}}, {"A_.TXT"}},
      {"parentheses kept as the disk holds them", {{"A(1)    TXT"}}, {"A(1).TXT"}},
      {"volume label", {{"MYLABEL    ", 0x08}, {"B       TXT"}}, {"B.TXT"}},
      {"forbidden character", {{"A?      TXT"}}, {}},
      {"deleted 0x05 mark", {{"\x05" "BC     TXT"}}, {"_BC.TXT"}},
      {"lower-case base name", {{"README  TXT", 0x20, 0, 0, 0x5A21, -1, 0x08}}, {"readme.TXT"}},
      {"lower-case extension", {{"README  TXT", 0x20, 0, 0, 0x5A21, -1, 0x10}}, {"README.txt"}},
      {"lower-case name and extension", {{"READ_1  TXT", 0x20, 0, 0, 0x5A21, -1, 0x18}}, {"read_1.txt"}},
      {"lower-case folder", {{"DOCS       ", 0x10, 0, 0, 0x5A21, -1, 0x08}}, {"docs"}},
      {"deleted lower-case name", {{"\xE5ILE    TXT", 0x20, 0, 0, 0x5A21, -1, 0x18}}, {"_ile.txt"}},
      {"case bits under a long name",
       {{"ReadMe.TXT", 0x0F, 0x41, 0, 0, 1}, {"README  TXT", 0x20, 0, 0, 0x5A21, -1, 0x18}},
       {"ReadMe.TXT"}},
  };
  for (const TEntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh image per case, so no entry from an earlier case stays in the root.
    TMiniFat m = Volume();
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const TRaw& r = c.entries[i];
      // Entries fill consecutive 32-byte root slots in table order, so a long-name piece lies just
      // before its short entry.
      const int64_t ofs = m.rootOfs() + int64_t(i) * 32;
      if (r.attr == 0x0F) {
        uint8_t sum = 0;
        // The checksum comes from the short name of the entry at checksumOf, e.g. index 1, the
        // entry after the piece.
        if (r.checksumOf >= 0)
          sum = LfnChecksum(reinterpret_cast<const uint8_t*>(c.entries[size_t(r.checksumOf)].name11.data()));
        m.lfn(ofs, static_cast<uint8_t>(r.cluster), r.name11, sum);
      } else {
        m.entry(ofs, r.name11, r.attr, r.cluster, r.size, r.wdate);
        // Byte 12 is written after entry(), so the case bits are exactly caseBits whatever entry()
        // put there.
        m.image[size_t(ofs) + 12] = r.caseBits;
      }
    }
    std::unique_ptr<TFakeDisk> disk;
    std::unique_ptr<TFATVolume> v;
    EXPECT_EQ(ListRoot(m, disk, v), c.listed);
    // The label entry itself is not listed; it has to end up as the volume's name.
    if (std::string(c.name) == "volume label") EXPECT_EQ(v->FName, "MYLABEL");
  }
}

// The expected text is the decimal value in parentheses followed by each flag's name; 0x13 = 0x01
// | 0x02 | 0x10 names three flags, while 0x0F is named only as a long-name piece. Reusing text
// requires each call to replace it.
TEST_F(FatEntries, AttributeText) {
  TFATVolumeItem item("A", nullptr, false);
  std::string text;
  item.FAttr = 0x20;
  item.getAttributesText(text);
  EXPECT_EQ(text, "(32) , Archive");
  item.FAttr = 0x13;
  item.getAttributesText(text);
  EXPECT_EQ(text, "(19) , Read only, Hidden, SubDir");
  item.FAttr = 0x0F;
  item.getAttributesText(text);
  EXPECT_EQ(text, "(15) , Long filename");
}

// A folder whose last cluster's table entry leads back to its first cluster.
TEST_F(FatEntries, DirectoryChainLoopListsEachEntryOnce) {
  TMiniFat m = Volume();
  m.entry(m.rootOfs(), "DIR        ", 0x10, 2, 0);
  // The entry loop below starts at slot 2, leaving the first two slots of cluster 2 to dotPair.
  m.dotPair(2, 0);
  char name[12];
  for (int i = 2; i < 16; ++i) {
    std::snprintf(name, sizeof name, "A%02d     TXT", i);
    m.entry(m.clusterOfs(2) + i * 32, name, 0x20, 0, 0);
  }
  for (int i = 0; i < 16; ++i) {
    std::snprintf(name, sizeof name, "B%02d     TXT", i);
    m.entry(m.clusterOfs(3) + i * 32, name, 0x20, 0, 0);
  }
  m.setFat(2, 3);
  // Clusters 2 and 3 point at each other, so the chain never reaches an end mark.
  m.setFat(3, 2);
  std::unique_ptr<TFakeDisk> disk;
  std::unique_ptr<TFATVolume> v;
  ASSERT_EQ(ListRoot(m, disk, v), std::vector<std::string>{"DIR"});
  TVolumeItem* dir = v->getRootItem()->getChild(0, true);
  dir->addChildren(0, 0);
  // The 14 entries of cluster 2 (slots 2 to 15) and the 16 of cluster 3, each counted once even
  // though the chain repeats.
  EXPECT_EQ(dir->getChildCount(true), 14u + 16u);
}

// A full 512-entry root followed by the first subfolder's cluster 2 in the data area.
TEST_F(FatEntries, FullRootEndsAtItsSize) {
  TMiniFat m = Volume();
  // SUB plus 511 files fill all 512 root slots, and the data area, with SUB's cluster 2, follows
  // the root directly.
  m.entry(m.rootOfs(), "SUB        ", 0x10, 2, 0);
  for (int i = 1; i < 512; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "F%05d  TXT", i);
    m.entry(m.rootOfs() + i * 32, name, 0x20, 0, 0);
  }
  m.setFat(2, 0xFFFF);
  m.dotPair(2, 0);
  // Slot 2 of SUB's cluster, just after the dot pair; if reading the root ran on into the data
  // area, INNER.TXT would be listed.
  m.entry(m.clusterOfs(2) + 64, "INNER   TXT", 0x20, 0, 0);
  std::unique_ptr<TFakeDisk> disk;
  std::unique_ptr<TFATVolume> v;
  const auto names = ListRoot(m, disk, v);
  EXPECT_EQ(names.size(), 512u);
  EXPECT_EQ(std::count(names.begin(), names.end(), "INNER.TXT"), 0);
}

TEST_F(FatEntries, LongNameDotDotIsSavedInsideTheTargetFolder) {
  TMiniFat m = Volume();
  m.entry(m.rootOfs() + 32, "DOTDOT  TXT", 0x20, 2, 5);
  m.lfn(m.rootOfs(), 0x41, "..", LfnChecksum(m.image.data() + m.rootOfs() + 32));
  m.setFat(2, 0xFFFF);
  m.fill(m.clusterOfs(2), "hello");
  std::unique_ptr<TFakeDisk> disk;
  std::unique_ptr<TFATVolume> v;
  ASSERT_EQ(ListRoot(m, disk, v), std::vector<std::string>{".."});
  TTempDir dir;
  const std::string target = dir / "out/";
  std::filesystem::create_directories(target);
  std::vector<uint8_t> buffer(65536);
  TSaveParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  params.FTargetFolder = target;
  params.FBaseTargetFolder = target;
  v->getRootItem()->getChild(0, true)->saveItem(&params);
  std::vector<std::string> outside, inside;
  for (auto& e : std::filesystem::directory_iterator(dir.Path))
    if (e.path().filename() != "out") outside.push_back(e.path().filename());
  for (auto& e : std::filesystem::directory_iterator(target)) inside.push_back(TTempDir::ReadFile(e.path()));
  EXPECT_TRUE(outside.empty());
  EXPECT_EQ(inside, std::vector<std::string>{"hello"});
  // The times of the entry go onto the saved file.
  const auto saved = *std::filesystem::directory_iterator(target);
  struct stat st {};
  ASSERT_EQ(stat(saved.path().c_str(), &st), 0);
  // The saved file's modification time must equal the entry's modified time.
  EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), v->getRootItem()->getChild(0, true)->getModifiedTime());
}

// Writes a file's long-name pieces (any UTF-16 text) and its short entry from ofs on; answers the offset
// after them.
int64_t LongNamedFile(TMiniFat& m, int64_t ofs, const std::u16string& name, const std::string& short11, uint32_t cluster,
                      uint32_t size) {
  // Rounds up to whole 13-character pieces: 124 characters give (124 + 12) / 13 = 10 pieces.
  const size_t pieces = (name.size() + 12) / 13;
  std::vector<uint8_t> shortEntry(32, 0);
  std::memcpy(shortEntry.data(), short11.data(), 11);
  // The checksum covers only the 11 name bytes; short11 must hold at least 11 bytes.
  const uint8_t sum = LfnChecksum(shortEntry.data());
  // Byte offsets of the 13 UTF-16 characters inside a long-name piece: 5 at bytes 1-10, 6 at 14-25
  // and 2 at 28-31.
  static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Pieces are written from the last to the first, as they lie before the short entry, each in the
  // next 32-byte slot.
  for (size_t k = pieces; k-- > 0; ofs += 32) {
    // The highest piece also carries the 0x40 flag; the empty name is overwritten by the put16
    // loop below.
    m.lfn(ofs, static_cast<uint8_t>((k + 1) | (k + 1 == pieces ? 0x40 : 0)), "", sum);
    for (size_t i = 0; i < 13; ++i) {
      const size_t at = k * 13 + i;
      // After the name comes one 0 and then 0xFFFF padding: for 124 characters the last piece
      // holds characters 117-123, a 0 and five 0xFFFF.
      m.put16(ofs + pos[i], at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF);
    }
  }
  m.entry(ofs, short11, 0x20, cluster, size);
  return ofs + 32;
}

// Names longer than a folder entry holds (255 bytes) are cut inside the name, keeping the extension; one
// whose cut name another file of the folder has already gets a number, before its extension too.
TEST_F(FatEntries, LongNamesCutForTheFolderKeepTheirExtension) {
  struct TName {
    std::u16string Name;
    std::string Saved;
  };
  const std::string ri = "\xE6\x97\xA5";  // U+65E5 in UTF-8
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // The cut names stay within 255 bytes: 83 three-byte characters plus ".jpg" make 253 bytes, and
  // 84 would make 256. The second name's cut matches the first's, so it gets " (2)" and 82
  // characters (254 bytes). The third keeps 125 two-byte characters plus ".png", also 254 bytes.
  const std::vector<TName> names = {
      {std::u16string(120, u'\u65E5') + u".jpg", times(ri, 83) + ".jpg"},
      {std::u16string(119, u'\u65E5') + u"\u4E59.jpg", times(ri, 82) + " (2).jpg"},
      {std::u16string(200, u'\u00E9') + u".png", times("\xC3\xA9", 125) + ".png"},
  };
  TMiniFat m = Volume();
  int64_t ofs = m.rootOfs();
  for (size_t i = 0; i < names.size(); ++i) {
    const uint32_t cluster = static_cast<uint32_t>(2 + i);
    // Each file gets its own cluster (2, 3, 4) and size 5, matching the five bytes of "file0" to
    // "file2".
    ofs = LongNamedFile(m, ofs, names[i].Name, "LONG~" + std::to_string(i + 1) + "  JPG", cluster, 5);
    m.setFat(cluster, 0xFFFF);
    m.fill(m.clusterOfs(cluster), "file" + std::to_string(i));
  }
  std::unique_ptr<TFakeDisk> disk;
  std::unique_ptr<TFATVolume> v;
  ASSERT_EQ(ListRoot(m, disk, v).size(), names.size());
  TTempDir dir;
  std::vector<uint8_t> buffer(65536);
  TSaveParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  params.Reset();
  params.FBaseTargetFolder = dir.Path;
  TVolumeItemList list;
  for (uint32_t i = 0; i < v->getRootItem()->getChildCount(true); ++i) list.PushBack(v->getRootItem()->getChild(i, true));
  // The three files are saved as one list into one folder, where the cut-name clash between the
  // first two arises.
  list.saveItems(&params);
  EXPECT_EQ(params.FErrorCount, 0);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(names[i].Saved.size(), MaxFileNameBytes);
    EXPECT_EQ(TTempDir::ReadFile(dir / names[i].Saved), "file" + std::to_string(i)) << "not saved as " << names[i].Saved;
  }
}

// A run read from a byte offset, as the scanner reads one, over three 512-byte pieces.
TEST_F(FatEntries, RunAtAnOffsetEndsAfterItsLastEntry) {
  TMiniFat m = Volume();
  const int64_t start = m.clusterOfs(4);
  for (int i = 0; i < 40; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "R%02d     TXT", i);
    m.entry(start + i * 32, name, 0x20, 0, 0);
  }
  auto disk = m.disk();
  TFATVolume plain(disk.get(), nullptr);
  // The parser is given 512 and the run's byte offset, as the scanner reads a run.
  TFATDirParser parser(&plain, 512, 0, start, true, true);
  EXPECT_EQ(parser.FRecords.size(), 40u);
  // 40 entries make 1280 bytes, so the run ends at start + 1280, inside the third piece, not at
  // that piece's end at start + 1536.
  EXPECT_EQ(parser.FDirOfs, start + 40 * 32);
  EXPECT_EQ(parser.FRecords[39].item->getFSEntryOffset(), start + 39 * 32);
}

}  // namespace fatentries_test

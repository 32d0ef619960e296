// The directory parser over hand-made entry sets: which sets become items, with which names, flags and
// times, and where a walk stops.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../../support/fakedisk.h"
#include "../../support/tempdir.h"
#include "core/timestamps.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/imagedisk.h"

namespace dirparser_test {

using TEntry = std::vector<uint8_t>;

// A 32-byte directory entry whose bytes are all zero except the type byte.
TEntry Raw(uint8_t type) {
  TEntry e(32, 0);
  e[0] = type;
  return e;
}

// Copies v's bytes into the entry at ofs in host byte order.
template <typename T>
void Put(TEntry& e, size_t ofs, T v) {
  std::memcpy(e.data() + ofs, &v, sizeof v);
}

// 2024-05-06 13:00:00 as a packed stamp.
constexpr uint32_t kStamp = (44u << 25) | (5u << 21) | (6u << 16) | (13u << 11);

// A file entry carrying the secondary count at byte 1, the attributes at 4, the same stamp three
// times at 8, 12 and 16, and the UTC offset byte three times at 22 to 24. The default offset 0x80
// is read as UTC+0. The type 0x05 gives the deleted form.
TEntry File(uint8_t secondaries, uint8_t attr = 0x20, uint8_t utc = 0x80, uint8_t type = 0x85,
            uint32_t stamp = kStamp) {
  TEntry e = Raw(type);
  e[1] = secondaries;
  Put<uint16_t>(e, 4, attr);
  Put(e, 8, stamp);
  Put(e, 12, stamp);
  Put(e, 16, stamp);
  e[22] = e[23] = e[24] = utc;
  return e;
}

// A stream extension with flags at byte 1 and the name length at 3. The length is written twice,
// at 8 and at 24, and the first cluster goes at 20. The flags 0x03 are what the contiguous case
// below uses.
TEntry Stream(uint32_t cluster, uint64_t length, uint8_t nameLength = 5, uint8_t flags = 0x01, uint8_t type = 0xC0) {
  TEntry e = Raw(type);
  e[1] = flags;
  e[3] = nameLength;
  Put<uint64_t>(e, 8, length);
  Put(e, 20, cluster);
  Put(e, 24, length);
  return e;
}

// Each character's byte is widened to one UTF-16 unit from byte 2 on. Only the first 15 characters
// fit, so callers split longer names.
TEntry Name(const std::string& part, uint8_t type = 0xC1) {
  TEntry e = Raw(type);
  for (size_t i = 0; i < part.size() && i < 15; ++i) Put<uint16_t>(e, 2 + 2 * i, static_cast<uint8_t>(part[i]));
  return e;
}

// A complete set for a short name.
std::vector<TEntry> Set(const std::string& name, uint32_t cluster = 10, uint64_t length = 100, uint8_t attr = 0x20) {
  // The secondary count is one stream plus ceil(size/15) names. For example, the 27-character
  // "a-rather-long-file-name.txt" gives 1 + 41/15 = 3 secondaries, so two name entries follow.
  std::vector<TEntry> out = {File(static_cast<uint8_t>(1 + (name.size() + 14) / 15), attr),
                             Stream(cluster, length, static_cast<uint8_t>(name.size()))};
  for (size_t i = 0; i < name.size(); i += 15) out.push_back(Name(name.substr(i, 15)));
  return out;
}

void Append(std::vector<TEntry>& to, const std::vector<TEntry>& more) { to.insert(to.end(), more.begin(), more.end()); }

// The parsed children of the root, with each name at the same index as its item.
struct TParsed {
  std::vector<std::string> names;
  std::vector<TExFATVolumeItem*> items;
};

class ExFATParserTest : public ::testing::Test {
 protected:
  // With 1000 clusters the heap spans clusters 2 to 1001, which the rows on cluster bounds below
  // rely on.
  ExFATParserTest() : Disk(4096), Volume(&Disk, nullptr) {
    Disk.open(false);
    Volume.superBlock->clustercount = 1000;
    Root = std::make_unique<TDummyVolumeItem>("root", &Volume, true);
  }
  ~ExFATParserTest() override {
    // The root is released before the disk closes.
    Root.reset();
    Disk.close();
  }

  // On the fixture's small disk, or on another volume.
  TParsed Parse(const std::vector<TEntry>& entries, TExFATVolume* on = nullptr) {
    TExFATVolume& volume = on ? *on : Volume;
    Buffer.clear();
    for (const TEntry& e : entries) Buffer.insert(Buffer.end(), e.begin(), e.end());
    // A trailing all-zero entry ends the walk after the given entries.
    Buffer.resize(Buffer.size() + 32, 0);  // end of directory
    // Each call replaces the root, so a parse never sees the children of an earlier one.
    Root = std::make_unique<TDummyVolumeItem>("root", &volume, true);
    auto parser =
        TExFATDirectoryParser::CreateOnBuffer(&volume, Buffer.data(), static_cast<int64_t>(Buffer.size()), 65536);
    TExFATVolumeItemVisitor visitor(Root.get(), parser.get());
    parser->parse(&visitor, false);
    TParsed out;
    for (uint32_t i = 0; i < Root->getChildCount(true); ++i) {
      auto* item = static_cast<TExFATVolumeItem*>(Root->getChild(i, true));
      out.names.push_back(item->getName());
      out.items.push_back(item);
    }
    return out;
  }

  TFakeDisk Disk;
  TExFATVolume Volume;
  std::unique_ptr<TDummyVolumeItem> Root;
  std::vector<uint8_t> Buffer;
};

using Names = std::vector<std::string>;

// Each row is parsed on its own, and the expected names are the root's children in order; an empty
// list means the set is dropped.
TEST_F(ExFATParserTest, EntrySetTable) {
  struct TRow {
    const char* what;
    std::vector<TEntry> entries;
    Names names;
  };
  std::vector<TRow> rows;
  rows.push_back({"one set", Set("a.txt"), {"a.txt"}});
  {
    std::vector<TEntry> e;
    // A file with cluster 0 and length 0 is kept, while cluster 0 with data is not.
    for (int i = 0; i < 10; ++i) Append(e, Set("empty" + std::to_string(i), 0, 0));
    Append(e, Set("z.txt"));
    Names n;
    for (int i = 0; i < 10; ++i) n.push_back("empty" + std::to_string(i));
    n.push_back("z.txt");
    rows.push_back({"ten empty files, then a file", e, n});
  }
  rows.push_back({"first cluster 2 is the heap's first", Set("two", 2), {"two"}});
  rows.push_back({"last cluster of the heap", Set("last", 1001), {"last"}});
  // Cluster 1002 is one past the last heap cluster, 1001.
  rows.push_back({"cluster past the heap", Set("past", 1002), {}});
  rows.push_back({"cluster 0 with data", Set("zero", 0, 10), {}});
  rows.push_back({"name split over two entries", Set("a-rather-long-file-name.txt"), {"a-rather-long-file-name.txt"}});
  // A count of 21 secondaries is rejected even though the stream and name that follow are valid.
  rows.push_back({"21 secondary entries", {File(21), Stream(10, 1), Name("x")}, {}});
  rows.push_back({"attribute bit 0x08", Set("v", 10, 1, 0x28), {}});
  rows.push_back({"attribute bit 0x40", Set("v", 10, 1, 0x60), {}});
  rows.push_back({"name entry before the stream entry", {File(2), Name("n"), Stream(10, 1)}, {}});
  rows.push_back({"stream without a name length", {File(2), Stream(10, 1, 0), Name("n")}, {}});
  // Both 0xFD and 0x7F drop the set, while 0x84 and 0xFC are accepted in the UTC test below.
  rows.push_back({"UTC offset 0xFD", {File(2, 0x20, 0xFD), Stream(10, 1), Name("n")}, {}});
  rows.push_back({"UTC offset 0x7F", {File(2, 0x20, 0x7F), Stream(10, 1), Name("n")}, {}});
  rows.push_back(
      {"month 13", {File(2, 0x20, 0x80, 0x85, (44u << 25) | (13u << 21) | (1u << 16)), Stream(10, 1), Name("n")}, {}});
  // A seconds field of 30 stands for 60 seconds, which is out of range.
  rows.push_back({"seconds/2 of 30",
                  {File(2, 0x20, 0x80, 0x85, (44u << 25) | (1u << 21) | (1u << 16) | 30u), Stream(10, 1), Name("n")},
                  {}});
  {
    // A set cut short: its name must not lead the next one.
    std::vector<TEntry> e = {File(3), Stream(10, 1, 5), Name("aaaaa")};
    // File(3) promises two name entries but gets one, so the next set's file entry comes where the
    // second name should be. Only that next set is listed.
    Append(e, Set("b.txt"));
    rows.push_back({"set cut short, then a complete one", e, {"b.txt"}});
  }
  {
    std::vector<TEntry> e;
    // Seven unknown entries in a row are skipped, twice over, while eight in a row end the walk;
    // the limit lies between them.
    for (int i = 0; i < 7; ++i) e.push_back(Raw(0xA0));
    Append(e, Set("after7"));
    for (int i = 0; i < 7; ++i) e.push_back(Raw(0x01));
    Append(e, Set("after14"));
    rows.push_back({"seven unknown entries twice", e, {"after7", "after14"}});
  }
  {
    std::vector<TEntry> e;
    for (int i = 0; i < 8; ++i) e.push_back(Raw(0xE0));
    Append(e, Set("hidden"));
    rows.push_back({"eight unknown entries in a row end the walk", e, {}});
  }
  {
    // 0x02 and 0x03, the bitmap and upcase types with the in-use bit clear, are skipped as unknown
    // without ending the walk.
    std::vector<TEntry> e = {Raw(0x02), Raw(0x03)};
    Append(e, Set("kept"));
    rows.push_back({"deleted bitmap and upcase forms are unknown", e, {"kept"}});
  }
  {
    std::vector<TEntry> e = Set("x");
    // A type byte of zero ends the walk, so the set after it is never reached.
    e.push_back(Raw(0x00));
    Append(e, Set("beyond"));
    rows.push_back({"end of directory", e, {"x"}});
  }
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Parse(row.entries).names, row.names);
  }
}

TEST_F(ExFATParserTest, DeletedSetIsListedDeleted) {
  // 0x05, 0x40 and 0x41 are the deleted forms of the file, stream and name entries.
  const TParsed p = Parse({File(2, 0x20, 0x80, 0x05), Stream(10, 7, 3, 0x01, 0x40), Name("old", 0x41)});
  ASSERT_EQ(p.names, Names{"old"});
  EXPECT_TRUE(p.items[0]->isDeleted());
  EXPECT_EQ(p.items[0]->fileofs, 65536);
}

TEST_F(ExFATParserTest, FieldsOfASet) {
  std::vector<TEntry> e = {File(2, 0x10), Stream(33, 5LL << 30, 3, 0x03), Name("dir")};
  // A set met by its bytes alone that names more than its disk holds is chance bytes: on the fixture's disk
  // of 2 MiB it is no find; on a disk of 6 GiB (a sparse image) it is one.
  EXPECT_TRUE(Parse(e).items.empty());
  TTempDir temp;
  const std::string image = temp / "large.img";
  { std::ofstream(image, std::ios::binary); }
  ASSERT_EQ(truncate(image.c_str(), 6LL << 30), 0);
  TImageDisk large(image);
  ASSERT_TRUE(large.open(false));
  TExFATVolume volume(&large, nullptr);
  volume.superBlock->clustercount = 1000;
  // Parse leaves the root on this local volume, which goes away at the end of the test.
  const TParsed p = Parse(e, &volume);
  ASSERT_EQ(p.items.size(), 1u);
  TExFATVolumeItem* item = p.items[0];
  EXPECT_TRUE(item->isContainer());
  EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS));
  EXPECT_EQ(item->cluster, 33u);
  EXPECT_EQ(item->getSize(), 5LL << 30);
  EXPECT_EQ(item->fileattr, 0x10);
  // 13:00 at UTC+0 stays 13:00 UTC.
  EXPECT_EQ(item->datemodified, EncodeDateTimeUTC(6, 5, 2024, 13, 0, 0));
  // The items go before the volume they name.
  Root.reset();
}

TEST_F(ExFATParserTest, UtcOffsetIsASignedCountOfQuarterHours) {
  const uint32_t noon = EncodeDateTimeUTC(6, 5, 2024, 12, 0, 0);
  const uint32_t two = EncodeDateTimeUTC(6, 5, 2024, 14, 0, 0);
  // 0x84 means +4 quarter-hours, so 13:00 local time is 12:00 UTC. In 0xFC the low seven bits 0x7C
  // are -4 as a signed number, so 13:00 is 14:00 UTC.
  EXPECT_EQ(Parse({File(2, 0x20, 0x84), Stream(10, 1), Name("e")}).items.at(0)->datemodified, noon);
  EXPECT_EQ(Parse({File(2, 0x20, 0xFC), Stream(10, 1), Name("w")}).items.at(0)->datemodified, two);
  // 0 means the stamp is this machine's local time.
  EXPECT_EQ(Parse({File(2, 0x20, 0x00), Stream(10, 1), Name("l")}).items.at(0)->datemodified,
            DosDateTimeToDateTime(static_cast<uint16_t>(kStamp >> 16), static_cast<uint16_t>(kStamp)));
}

// Records each label and each bitmap length, taking the length from the parser while the entry is
// visited. It counts upcase entries and ignores files.
class TBitmapRecorder : public TExFATDirectoryVisitor {
 public:
  using TExFATDirectoryVisitor::TExFATDirectoryVisitor;
  void visitLabel(const std::string& l) override { Labels.push_back(l); }
  void visitBitmap() override { Bitmaps.push_back(FParser->entryDataLength()); }
  void visitUpcaseTable(uint32_t) override { ++Upcases; }
  void visitFile() override {}
  std::vector<std::string> Labels;
  std::vector<int64_t> Bitmaps;
  int Upcases = 0;
};

TEST_F(ExFATParserTest, BitmapEntryLengthIsBoundByTheClusterCount) {
  // 1001 clusters need ceil(1001/8) = 126 bitmap bytes, so length 126 fits and 127 does not.
  Volume.superBlock->clustercount = 1001;
  std::vector<uint8_t> buffer(4 * 32, 0);
  auto put = [&](int slot, uint64_t length) {
    TEntry e = Raw(0x81);
    // The bitmap starts at cluster 2, with its length at byte 24.
    Put<uint32_t>(e, 20, 2);
    Put(e, 24, length);
    std::memcpy(buffer.data() + 32 * slot, e.data(), 32);
  };
  put(0, 126);
  put(1, 127);
  // The label entry holds its character count at byte 1 and UTF-16 units from byte 2, here "OK".
  // Slot 3 stays zero and ends the walk.
  TEntry label = Raw(0x83);
  label[1] = 2;
  Put<uint16_t>(label, 2, 'O');
  Put<uint16_t>(label, 4, 'K');
  std::memcpy(buffer.data() + 64, label.data(), 32);
  auto parser = TExFATDirectoryParser::CreateOnBuffer(&Volume, buffer.data(), static_cast<int64_t>(buffer.size()), 0);
  TBitmapRecorder recorder(parser.get());
  parser->parse(&recorder, false);
  // The bitmap of 127 bytes is dropped, and the label after it is still read.
  EXPECT_EQ(recorder.Bitmaps, std::vector<int64_t>{126});
  EXPECT_EQ(recorder.Labels, std::vector<std::string>{"OK"});
}

}  // namespace dirparser_test

// Files recorded in several directory records (ISO level 3, a file of 4 GiB and more as xorriso splits it):
// listed once under their name with their whole size, read across their extents, saved as one file. The
// images are written sparse byte by byte: xorriso's own image of a file over 4 GiB takes 4 GiB and a minute
// to write.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <regex>

#include "fs/iso9660/isovolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/iso9660/isowriter.h"
#include "tests/support/fs_tools.h"
#include "tests/support/tempdir.h"

namespace multiextent_test {

namespace fs = std::filesystem;

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen());
  return out;
}

struct TMounted {
  explicit TMounted(const std::string& image) : disk(image), volume(&disk, nullptr) {
    EnsureTestLogger();
    mounted = volume.mount(true);
    if (mounted) volume.getRootItem()->addChildren(0, 0);
  }
  ~TMounted() { delete volume.getRootItem(); }
  std::vector<TVolumeItem*> Named(const std::string& name) {
    std::vector<TVolumeItem*> out;
    TVolumeItem* root = volume.getRootItem();
    for (uint32_t i = 0; i < root->getChildCount(true); ++i)
      if (root->getChild(i, true)->getName() == name) out.push_back(root->getChild(i, true));
    return out;
  }
  TImageDisk disk;
  TISOVolume volume;
  bool mounted = false;
};

std::string ReadAt(TVolumeItem* item, int64_t offset, size_t count) {
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    const int32_t got =
        item->readData(offset + static_cast<int64_t>(done), out.data() + done, static_cast<int32_t>(count - done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return out;
}

// The inode numbers The Sleuth Kit gives the records of a name (it lists every record as a file of its
// own), in the order of the records.
std::vector<std::string> FlsRecords(const std::string& image, const std::string& name) {
  std::vector<std::string> out;
  // Bounded: a hang of the tool fails the test instead of holding it.
  std::istringstream lines(RunCapture({"timeout", "60", "fls", "-f", "iso9660", image}));
  static const std::regex entry("^r/r (\\d+):\\t(.*)$");
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, m, entry) && m[2] == name) out.push_back(m[1]);
  return out;
}

std::string Icat(const std::string& image, const std::string& inode) {
  return RunCapture({"timeout", "60", "icat", "-f", "iso9660", image, inode});
}

constexpr uint32_t kXorrisoPart = 0xFFFFF800;  // the largest whole-sector part below 4 GiB

// A file of 4 GiB + 5000 bytes split as xorriso splits it, in an image with and without Joliet names: one
// item of the whole size, its bytes read across the part boundary, and its tail as icat gives the record of
// the last part.
TEST(IsoMultiExtent, AFileOver4GiBIsOneItemOfItsWholeSize) {
  const int64_t size = (int64_t{1} << 32) + 5000;
  const uint32_t first = 33, second = first + kXorrisoPart / 2048;
  for (const bool joliet : {false, true}) {
    SCOPED_TRACE(joliet ? "Joliet" : "primary names");
    TTempDir dir;
    TIsoLayout layout;
    layout.Joliet = joliet;
    layout.Files = {{"BIG.BIN", {{first, kXorrisoPart}, {second, static_cast<uint32_t>(size - kXorrisoPart)}}},
                    {"SMALL.TXT", {{second + 4, 6}}}};
    layout.Sectors = second + 5;
    // Marks at the start, on both sides of the part boundary and at the end; zeros between.
    const std::string head = RandomBytes(4096, 1), across = RandomBytes(4096, 2), tail = RandomBytes(3000, 3);
    const int64_t acrossAt = kXorrisoPart - 2048;
    const int64_t start = int64_t{first} * 2048;
    const std::string image = dir / "split.iso";
    ASSERT_TRUE(WriteIsoImage(image, layout,
                              {{start, head}, {start + acrossAt, across}, {start + size - 3000, tail},
                               {int64_t{second + 4} * 2048, "small\n"}}));
    struct stat st {};
    ASSERT_EQ(stat(image.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the image is sparse";

    TMounted m(image);
    ASSERT_TRUE(m.mounted);
    EXPECT_EQ(m.volume.FJoliet, joliet);
    const auto items = m.Named("BIG.BIN");
    ASSERT_EQ(items.size(), 1u) << "one item, not one per record";
    TVolumeItem* big = items[0];
    EXPECT_EQ(big->getSize(), size);
    EXPECT_FALSE(big->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_EQ(Sha256Hex(ReadAt(big, 0, head.size())), Sha256Hex(head));
    EXPECT_EQ(Sha256Hex(ReadAt(big, acrossAt, across.size())), Sha256Hex(across)) << "across the part boundary";
    EXPECT_EQ(Sha256Hex(ReadAt(big, size - 3000, 3000)), Sha256Hex(tail));
    EXPECT_EQ(ReadAt(big, size - 1, 100).size(), 1u) << "nothing past the end";
    EXPECT_EQ(ReadAt(m.Named("SMALL.TXT").at(0), 0, 100), "small\n");

    if (!HaveTool("fls") || !HaveTool("icat")) continue;
    const auto records = FlsRecords(image, "BIG.BIN");
    ASSERT_EQ(records.size(), 2u) << "The Sleuth Kit lists each record";
    const std::string last = Icat(image, records[1]);
    ASSERT_EQ(last.size(), static_cast<size_t>(size - kXorrisoPart));
    EXPECT_EQ(Sha256Hex(ReadAt(big, kXorrisoPart, last.size())), Sha256Hex(last));
  }
}

// Parts apart from each other, their records crossing a folder sector, saved from the root folder: one file
// whose SHA-256 is the original's and the records' bytes in order as icat gives them, no second file of the
// name. A folder that ends before the record of the last part leaves the file told incomplete.
TEST(IsoMultiExtent, PartsApartAreSavedAsOneFile) {
  const std::string original = RandomBytes(3 * 2048 + 2 * 2048 + 777, 7);
  const std::vector<TIsoLayout::TPart> parts = {{60, 3 * 2048}, {80, 2 * 2048}, {70, 777}};
  struct TRow {
    const char* what;
    bool joliet;
    bool cut;
  };
  for (const TRow& row : {TRow{"primary", false, false}, TRow{"Joliet", true, false}, TRow{"last record missing", true, true}}) {
    SCOPED_TRACE(row.what);
    TTempDir dir;
    TIsoLayout layout;
    layout.Joliet = row.joliet;
    layout.Sectors = 90;
    // Files before it push its records over the end of the folder's first sector.
    size_t fillers = 0;
    for (;; ++fillers) {
      layout.Files.clear();
      for (size_t i = 0; i < fillers; ++i) layout.Files.push_back({"F" + std::to_string(100 + i) + ".TXT", {{50, 1}}});
      layout.Files.push_back({"THREE.BIN", parts, row.cut});
      layout.Build();
      const auto& at = layout.RecordSectors.at((row.joliet ? "J:" : "P:") + std::string("THREE.BIN"));
      if (at.front() != at.back()) break;
      ASSERT_LT(fillers, 100u);
    }
    std::vector<std::pair<int64_t, std::string>> data = {{50 * 2048, "f"}};
    size_t from = 0;
    for (const auto& part : parts) {
      data.push_back({int64_t{part.Extent} * 2048, original.substr(from, part.Size)});
      from += part.Size;
    }
    const std::string image = dir / "parts.iso";
    ASSERT_TRUE(WriteIsoImage(image, layout, data));

    TMounted m(image);
    ASSERT_TRUE(m.mounted);
    const auto items = m.Named("THREE.BIN");
    ASSERT_EQ(items.size(), 1u);
    TVolumeItem* three = items[0];
    const std::string expected = row.cut ? original.substr(0, 5 * 2048) : original;
    EXPECT_EQ(three->getSize(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(Sha256Hex(ReadAll(three)), Sha256Hex(expected));
    EXPECT_EQ(three->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), row.cut);
    if (row.cut) {
      EXPECT_EQ(three->doubtReason(), TDoubtReason::PartsMissing);
    }

    TSaveInto save(dir / "saved", {m.volume.getRootItem()});
    EXPECT_EQ(save.Params.FErrorCount, 0);
    EXPECT_EQ(save.Params.FRenamedCount, 0) << "no second file of the name";
    std::vector<std::string> saved;
    for (const auto& e : fs::recursive_directory_iterator(dir / "saved"))
      if (e.is_regular_file() && e.path().filename().string().rfind("THREE", 0) == 0) saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(Sha256Hex(ReadWholeFile(saved[0])), Sha256Hex(expected));
    const std::vector<TSaveParams::TDoubtNote> told =
        row.cut ? std::vector<TSaveParams::TDoubtNote>{{saved[0], TDoubtReason::PartsMissing}}
                : std::vector<TSaveParams::TDoubtNote>{};
    EXPECT_EQ(save.Params.FPossiblyDamaged, told);

    if (!HaveTool("fls") || !HaveTool("icat")) continue;
    std::string theirs;
    for (const std::string& inode : FlsRecords(image, "THREE.BIN")) theirs += Icat(image, inode);
    EXPECT_EQ(Sha256Hex(theirs), Sha256Hex(expected));
  }
}

}  // namespace multiextent_test

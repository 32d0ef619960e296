// The layouts FAT formatters make, against mkfs.fat's own: every layout it makes of a 64 MiB card is one a
// formatter makes; a reserved area or tables no formatter makes are not.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "fs/fat/fatformatlayout.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatformatlayout_test {

struct TMade {
  int64_t VolumeBytes = 0;
  int64_t DataOfs = 0;
  uint32_t ClusterSize = 0;
};

// The layout mkfs.fat wrote, by its boot sector.
TMade Layout(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  uint8_t b[512] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  const int64_t sector = LE16(b + 11);
  const int64_t tableSectors = LE16(b + 22) ? LE16(b + 22) : LE32(b + 36);
  const int64_t rootSectors = (int64_t(LE16(b + 17)) * 32 + sector - 1) / sector;
  const int64_t sectors = LE16(b + 19) ? LE16(b + 19) : LE32(b + 32);
  return {sectors * sector, (LE16(b + 14) + b[16] * tableSectors + rootSectors) * sector, uint32_t(sector * b[13])};
}

TEST(FatFormatLayout, MkfsLayoutsAreFormatters) {
  FAT_REQUIRE_TOOLS("mkfs.fat");
  TTempDir temp;
  const std::vector<std::vector<std::string>> formats = {
      {"32", "-s", "1"},  {"32", "-s", "2"},  {"32", "-s", "4"},  {"32", "-s", "8"},           {"32", "-s", "16"},
      {"32", "-s", "32"}, {"32", "-s", "64"}, {"32", "-s", "1", "-f", "1"}, {"32", "-s", "8", "-a"}, {"16", "-s", "4"},
      {"16", "-s", "4", "-a"}, {"16", "-s", "8", "-f", "1"}, {"16", "-s", "16"}, {"12", "-s", "64"},
  };
  for (const auto& f : formats) {
    std::string what;
    for (const auto& a : f) what += a + " ";
    SCOPED_TRACE(what);
    const std::vector<std::string> extra(f.begin() + 1, f.end());
    const std::string image = fatfixture::MakeFat(temp, "card.img", std::stoi(f[0]), 64 << 20, extra);
    ASSERT_FALSE(image.empty());
    const TMade made = Layout(image);
    EXPECT_TRUE(FormatterMakes(made.VolumeBytes, made.DataOfs, made.ClusterSize, 512));
    // Its clusters a sector later, or a table's sectors earlier, are no formatter's.
    EXPECT_FALSE(FormatterMakes(made.VolumeBytes, made.DataOfs + 512 * 97, made.ClusterSize, 512));
  }
}

// A layout whose reserved area no formatter makes, or whose tables hold far more than its clusters need, or
// whose clusters start inside the tables.
TEST(FatFormatLayout, LayoutsNoFormatterMakesAreNot) {
  const int64_t card = 64 << 20;
  // mkfs.fat -F 32 -s 1 of 64 MiB: 32 reserved sectors, two tables of 1,009 sectors.
  EXPECT_TRUE(FormatterMakes(card, (32 + 2 * 1009) * 512, 512, 512));
  EXPECT_FALSE(FormatterMakes(card, (200 + 2 * 1009) * 512, 512, 512)) << "200 reserved sectors";
  EXPECT_FALSE(FormatterMakes(card, (64 + 2 * 1009) * 512, 512, 512)) << "64 reserved sectors";
  EXPECT_FALSE(FormatterMakes(card, (32 + 2 * 1200) * 512, 512, 512)) << "tables a fifth larger than needed";
  EXPECT_FALSE(FormatterMakes(card, (32 + 2 * 900) * 512, 512, 512)) << "tables too small for the clusters";
  EXPECT_FALSE(FormatterMakes(card, 0, 512, 512));
  EXPECT_FALSE(FormatterMakes(card, card, 512, 512));
  EXPECT_FALSE(FormatterMakes(card, 1000 * 512 + 7, 512, 512)) << "not on a sector";
}

}  // namespace fatformatlayout_test

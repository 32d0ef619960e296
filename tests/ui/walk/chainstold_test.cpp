// ctest-labels: ui-walk
// A FAT16 stick browsed as it is, whose table a crash damaged (mtools wrote the files, then two links of the
// table, in both copies, were changed): one file's chain comes back to its first cluster, and another's third
// link jumps into a third file's chain. The results say it before anything is saved: the looping file is
// incomplete, the two crossed files possibly damaged, the sound one neither. The save keeps the looping file
// up to where its chain turns back and tells it incomplete, and names the crossed ones with the reason.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/byteorder.h"
#include "tests/ui/walk/walkdriver.h"

namespace chainstold_test {
using namespace walk;

// The first cluster the live entry named name11 gives.
uint32_t FirstCluster(const std::string& img, const std::string& name11) {
  std::ifstream in(img, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 0; at + 32 <= bytes.size(); at += 32)
    if (bytes.compare(at, 11, name11) == 0 && static_cast<uint8_t>(bytes[at + 11]) < 0x40)
      return LE16(reinterpret_cast<const uint8_t*>(bytes.data() + at + 26));
  return 0;
}

// Sets a FAT16 entry in both copies of the table.
bool SetLink(const std::string& img, uint32_t cluster, uint16_t value) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  uint8_t bpb[512];
  if (!f.read(reinterpret_cast<char*>(bpb), 512)) return false;
  const int64_t fatOfs = int64_t(LE16(bpb + 14)) * LE16(bpb + 11), fatSize = int64_t(LE16(bpb + 22)) * LE16(bpb + 11);
  for (int copy = 0; copy < bpb[16]; ++copy) f.seekp(fatOfs + copy * fatSize + cluster * 2).write(reinterpret_cast<const char*>(&value), 2);
  return bool(f);
}

class ChainsToldWalk : public WalkTest {
protected:
  const TFakeDialogs::TAsked* LastAsked() { return Fake.Asked.empty() ? nullptr : &Fake.Asked.back(); }
};

TEST_F(ChainsToldWalk, LoopingAndCrossedChainsAreToldInTheListAndByTheSave) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string img = Images / "walk-chains.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "16", "-s", "1", "-n", "CHAINS", "-C", img, "16384"}));
  for (const auto& [name, seed] : std::vector<std::pair<std::string, uint32_t>>{{"SOUND.BIN", 1}, {"LOOP.BIN", 2}, {"A.BIN", 3}, {"B.BIN", 4}})
    ASSERT_TRUE(walk::Run({"mcopy", "-i", img, Images.WriteFile(name, Pattern(5000, seed)), "::/" + name}));
  const uint32_t loop = FirstCluster(img, "LOOP    BIN"), a = FirstCluster(img, "A       BIN"), b = FirstCluster(img, "B       BIN");
  ASSERT_TRUE(loop >= 2 && a >= 2 && b >= 2);
  ASSERT_TRUE(SetLink(img, loop + 2, static_cast<uint16_t>(loop)));
  ASSERT_TRUE(SetLink(img, a + 2, static_cast<uint16_t>(b + 3)));

  const std::string saveFolder = Images / "saved";
  std::filesystem::create_directories(saveFolder);
  std::string told;
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(img));
    ASSERT_TRUE(OpenFolderListing("LOOP.BIN"));
    const auto type = [this](const char* name) {
      return W().NewFileListGrid->model()->index(GridRow(name), 2).data().toString().toStdString();
    };
    EXPECT_NE(type("LOOP.BIN").find(Tr("core_Incomplete")), std::string::npos) << type("LOOP.BIN");
    for (const char* name : {"A.BIN", "B.BIN"}) EXPECT_NE(type(name).find(Tr("core_PossiblyDamaged")), std::string::npos) << type(name);
    EXPECT_EQ(type("SOUND.BIN").find(Tr("core_PossiblyDamaged")), std::string::npos) << type("SOUND.BIN");
    EXPECT_EQ(type("SOUND.BIN").find(Tr("core_Incomplete")), std::string::npos) << type("SOUND.BIN");
    ASSERT_TRUE(HighlightRows({"SOUND.BIN", "LOOP.BIN", "A.BIN", "B.BIN"}));
    const size_t askedBefore = Fake.Asked.size();
    Fake.FileNames.push_back(saveFolder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    told = LastAsked()->Text;
  });
  ASSERT_EQ(Exit, 0);
  SCOPED_TRACE("told: " + told);
  const auto saved = FilesBelow(saveFolder);
  const std::string sound = SavedAs(saved, "SOUND.BIN"), looping = SavedAs(saved, "LOOP.BIN");
  const std::string crossedA = SavedAs(saved, "A.BIN"), crossedB = SavedAs(saved, "B.BIN");
  ASSERT_FALSE(sound.empty() || looping.empty() || crossedA.empty() || crossedB.empty());
  EXPECT_EQ(saved.at(sound), Sha256Hex(Pattern(5000, 1)));
  // Three clusters of 512 bytes, once each.
  EXPECT_EQ(saved.at(looping), Sha256Hex(Pattern(5000, 2).substr(0, 3 * 512)));
  // The message names each file below the folder the save made (it takes the proposed name).
  const auto shown = [](const std::string& rel) { return std::filesystem::path(rel).filename().string(); };
  EXPECT_NE(told.find(TrFmt("other_savefail_readended", shown(looping), ShownCount(3 * 512), ShownCount(5000))), std::string::npos);
  EXPECT_NE(told.find(TrFmt("other_savefail_doubt_chaincrossed", shown(crossedA))), std::string::npos);
  EXPECT_NE(told.find(TrFmt("other_savefail_doubt_chaincrossed", shown(crossedB))), std::string::npos);
  EXPECT_EQ(told.find(shown(sound)), std::string::npos) << "the sound file is named";
}

}  // namespace chainstold_test

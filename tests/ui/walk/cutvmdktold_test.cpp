// ctest-labels: ui-walk
// A FAT16 disk held in a sparse VMDK file that was cut short (a copy that stopped, a full disk) is loaded
// and browsed: the file whose last grains the VMDK file no longer holds says so in the list before anything
// is read or saved ("incomplete", its hint why); the file whose grains are all there says nothing.
#include <filesystem>

#include "tests/ui/walk/walkdriver.h"

namespace cutvmdktold_test {
using namespace walk;

using CutVmdkWalk = WalkTest;

TEST_F(CutVmdkWalk, TheFileWhoseGrainsAreMissingIsToldInTheList) {
  for (const char* tool : {"mkfs.fat", "mcopy", "qemu-img"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string img = Images / "walk-cut.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "16", "-n", "CUTDISK", "-C", img, "16384"}));
  ASSERT_TRUE(walk::Run({"mcopy", "-i", img, Images.WriteFile("FRONT.BIN", Pattern(100000, 1)), "::/FRONT.BIN"}));
  ASSERT_TRUE(walk::Run({"mcopy", "-i", img, Images.WriteFile("BACK.BIN", Pattern(3 << 20, 2)), "::/BACK.BIN"}));
  const std::string vmdk = Images / "walk-cut.vmdk";
  ASSERT_TRUE(walk::Run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", img, vmdk}));
  std::filesystem::remove(img);
  // The grains lie in the disk's order: the file's last megabyte holds BACK.BIN's last grains.
  std::filesystem::resize_file(vmdk, std::filesystem::file_size(vmdk) - (1 << 20));

  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(vmdk));
    ASSERT_TRUE(OpenFolderListing("BACK.BIN"));
    const auto cell = [this](const char* name, int role) {
      return W().NewFileListGrid->model()->index(GridRow(name), 2).data(role).toString().toStdString();
    };
    EXPECT_NE(cell("BACK.BIN", Qt::DisplayRole).find(Tr("core_Incomplete")), std::string::npos)
        << cell("BACK.BIN", Qt::DisplayRole);
    EXPECT_NE(cell("BACK.BIN", Qt::ToolTipRole).find(TrFmt("other_savefail_doubt_unreadable", "BACK.BIN")), std::string::npos)
        << cell("BACK.BIN", Qt::ToolTipRole);
    EXPECT_EQ(cell("FRONT.BIN", Qt::DisplayRole).find(Tr("core_Incomplete")), std::string::npos)
        << cell("FRONT.BIN", Qt::DisplayRole);
    EXPECT_EQ(cell("FRONT.BIN", Qt::ToolTipRole).find(TrFmt("other_savefail_doubt_unreadable", "FRONT.BIN")), std::string::npos)
        << cell("FRONT.BIN", Qt::ToolTipRole);
  });
  ASSERT_EQ(Exit, 0);
}

}  // namespace cutvmdktold_test

// ctest-labels: ui-diskviewer
// The raw disk viewer: saved selections against dd, the clicked byte, dumps, the disk offset and its
// reset on 2352-byte disks behind a cache, commands fired while a save runs, and the tool windows'
// places beside the viewer.
#include <gtest/gtest.h>

#include <QAction>
#include <QListView>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/logging.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/viewers_support.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"
#include "ui/views/offsetlistmodel.h"
#include "ui/views/spinedit64.h"

namespace diskviewer_test {
constexpr int64_t kPatternSize = 4 * 1024 * 1024;

// An image disk whose reads take a while, so that timers fire between the chunks of a save.
class TSlowImageDisk : public TImageDisk {
public:
  using TImageDisk::TImageDisk;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return TImageDisk::readBlocksImpl(first, count, buffer);
  }
};

std::string Dd(const std::string& image, int64_t skip, int64_t count) {
  return CommandOutput("dd if=" + image + " iflag=skip_bytes,count_bytes bs=65536 skip=" + std::to_string(skip) +
                       " count=" + std::to_string(count) + " status=none");
}

class DiskViewerTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    Image = Dir / "pattern.img";
    WritePatternImage(Image, kPatternSize);
    Search = std::make_unique<TFormSearch>();
    Ofs = std::make_unique<TFormOfs>();
    Viewer = std::make_unique<TFormDiskViewer>(Search.get(), Ofs.get());
    Viewer->HexEditor()->SetFonts(PinnedFont());
  }
  void TearDown() override {
    Viewer.reset();
    Search.reset();
    Ofs.reset();
    UiTest::TearDown();
  }
  // Closes the viewer before the test's disk goes away (declare it after the disk).
  std::shared_ptr<void> CloseAtEnd() {
    return std::shared_ptr<void>(nullptr, [this](void*) {
      Viewer->close();
      Viewer.reset();
    });
  }
  // Saves the grid's selection to a file in the test folder and answers its bytes.
  std::string SaveSelection(const std::string& name) {
    Fake.FileNames.push_back(Dir / name);
    Viewer->SaveSelToFile();
    return ReadWholeFile(Dir / name);
  }
  TTempDir Dir;
  std::string Image;
  std::unique_ptr<TFormSearch> Search;
  std::unique_ptr<TFormOfs> Ofs;
  std::unique_ptr<TFormDiskViewer> Viewer;
};

TEST_F(DiskViewerTest, SavedSelectionsEqualDd) {
  TImageDisk disk(Image);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  struct {
    int64_t start, end;
  } cases[] = {
      {1000, 5000},              // starts in mid-block
      {300000, 200000},          // reversed bounds
      {77777, -1},               // a single clicked byte
      {4096, 1048576 + 4095},    // ends on the edge of the first 1 MiB chunk
      {513, 2 * 1048576 + 700},  // unaligned start, several chunks, a partial last block
  };
  int i = 0;
  for (const auto& c : cases) {
    Viewer->HexEditor()->SetSelStart(c.start);
    Viewer->HexEditor()->SetSelEnd(c.end);
    const int64_t lo = c.end < 0 ? c.start : std::min(c.start, c.end);
    const int64_t n = c.end < 0 ? 1 : std::abs(c.end - c.start) + 1;
    const std::string saved = SaveSelection("sel" + std::to_string(i++) + ".img");
    EXPECT_EQ(saved.size(), static_cast<size_t>(n)) << c.start;
    EXPECT_TRUE(saved == Dd(Image, lo, n)) << c.start;
  }
  ASSERT_FALSE(Fake.Asked.empty());
  EXPECT_EQ(Fake.Asked.back().CaptionKey, "gui_Information");
}

// A click on byte 1000 and Ctrl+S save that one byte, under a name that says so.
TEST_F(DiskViewerTest, ClickedByteSavesOneByte) {
  TImageDisk disk(Image);
  auto closer = CloseAtEnd();
  Viewer->resize(1100, 700);
  Viewer->ShowDisk(&disk);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(Viewer.get()));
  THexEditor* grid = Viewer->HexEditor();
  grid->GotoPos(1000);
  const int64_t index = 1000 - grid->WindowStart();
  ASSERT_GE(index, 0);
  const QPoint at = grid->CellRect(static_cast<int32_t>(index / 16) + 1, 2 + static_cast<int32_t>(index % 16)).center();
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
  ASSERT_EQ(grid->SelStart(), 1000);
  EXPECT_EQ(grid->SelEnd(), -1);
  EXPECT_EQ(Viewer->SpinEditCursorOfs->GetValue(), 1000);
  EXPECT_EQ(Viewer->SpinEditCursorBlk->GetValue(), 1);
  EXPECT_TRUE(Viewer->ProposedFileName().ends_with("_offset_1000_to_1000.img"));
  Fake.FileNames.push_back(Dir / Viewer->ProposedFileName());
  QTest::keyClick(grid, Qt::Key_S, Qt::ControlModifier);
  const std::string saved = ReadWholeFile(Dir / Viewer->ProposedFileName());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved, Dd(Image, 1000, 1));
}

TEST_F(DiskViewerTest, DumpsRenderTheRowsOfTheSelection) {
  TImageDisk disk(Image);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  THexEditor* grid = Viewer->HexEditor();
  // Nothing selected: nothing dumped.
  grid->SetSelStart(-1);
  Viewer->DumpSelToClipboard();
  EXPECT_EQ(Fake.Clipboard, "");
  // A clicked byte renders its row.
  grid->SetSelStart(1000);
  grid->SetSelEnd(-1);
  Viewer->DumpSelToClipboard();
  EXPECT_NE(Fake.Clipboard.find("selection area=1000 to 1000 (1 bytes"), std::string::npos);
  EXPECT_NE(Fake.Clipboard.find("         3E8h"), std::string::npos);
  EXPECT_EQ(Fake.Clipboard.find("         3F8h"), std::string::npos);
  EXPECT_NE(Viewer->LabelSelInfo->text().indexOf("1 byte(s)"), -1);
  EXPECT_NE(Viewer->LabelSelInfo->text().indexOf(" 1,000 => 1,000\n"), -1) << Viewer->LabelSelInfo->text().toStdString();
  {
    // In German the count is German too.
    TLanguageScope german("de");
    grid->SetSelStart(1000);
    grid->SetSelEnd(1016);
    EXPECT_NE(Viewer->LabelSelInfo->text().indexOf("17 Byte"), -1) << Viewer->LabelSelInfo->text().toStdString();
    EXPECT_EQ(Viewer->LabelSelInfo->text().indexOf("byte(s)"), -1);
    // The offsets with German digit groups.
    EXPECT_NE(Viewer->LabelSelInfo->text().indexOf(" 1.000 => 1.016\n"), -1) << Viewer->LabelSelInfo->text().toStdString();
  }
  // Seventeen bytes: two rows.
  grid->SetSelStart(100);
  grid->SetSelEnd(116);
  Viewer->DumpSelToClipboard();
  EXPECT_NE(Fake.Clipboard.find("          64h"), std::string::npos);
  EXPECT_NE(Fake.Clipboard.find("          74h"), std::string::npos);
  EXPECT_EQ(Fake.Clipboard.find("          84h"), std::string::npos);
  EXPECT_TRUE(Fake.Asked.empty());
}

TEST_F(DiskViewerTest, DumpRefusesMoreThan128MiB) {
  const std::string big = Dir / "big.img";
  { std::ofstream(big, std::ios::binary); }
  std::filesystem::resize_file(big, 200 * 1024 * 1024);
  TImageDisk disk(big);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->HexEditor()->SetSelStart(0);
  Viewer->HexEditor()->SetSelEnd(134217728);
  Fake.Clipboard = "old";
  Viewer->DumpSelToClipboard();
  EXPECT_EQ(Fake.Clipboard, "");
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
}

// A disk whose block 5 cannot be read: the grid shows that block's bytes as "??" (greyed), not as the zeros
// the disk hands out in their place nor as filler, and the blocks around it with their bytes.
TEST_F(DiskViewerTest, BytesThatCannotBeReadAreShownApart) {
  TFakeDisk disk(64);
  disk.Failing = {5};
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->resize(Viewer->width(), std::max(Viewer->height(), 500));
  QApplication::processEvents();
  THexEditor& grid = *Viewer->HexEditor();
  ASSERT_GE(grid.RowCount(), 4) << "the grid shows too few rows";
  for (int pass = 0; pass < 2; ++pass) {  // the second time the block is in the disk's bad-block list
    SCOPED_TRACE(pass == 0 ? "first read" : "block listed as bad");
    if (pass == 0) {
      grid.GotoPos(5 * 512 - 32);
    } else {
      grid.Reload();
    }
    ASSERT_EQ(grid.WindowStart(), 5 * 512 - 32);
    // Each block holds its number as 64-bit words: block 4 reads 04 00 00 00 00 00 00 00 ...
    for (int32_t row = 1; row <= 4; ++row) {
      const bool unreadable = row > 2;
      for (int32_t b = 0; b < 16; ++b) {
        EXPECT_EQ(grid.CellText(row, hexgrid::kFirstHexCol + b), unreadable ? "??" : (b % 8 == 0 ? "04" : "00"))
            << "row " << row << ", byte " << b;
        if (unreadable) {
          EXPECT_EQ(grid.CellText(row, hexgrid::kFirstCharCol + b), "?");
        }
      }
    }
  }
  EXPECT_TRUE(disk.badBlockTable.IsBad(5));
}

TEST_F(DiskViewerTest, SetDiskOffsetTakesTheCursorInsideItsBlock) {
  TImageDisk disk(Image);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->SetCursor(1000, true);
  Viewer->SetDiskOfs();
  EXPECT_EQ(disk.physicalBlockOfs, 488u);
  Viewer->ResetDiskOfs();
  EXPECT_EQ(disk.physicalBlockOfs, 0u);
}

// A raw CD behind a cache reads its data 16 bytes into each 2352-byte frame; Reset must give that back
// and drop the lines cached under the other offset.
TEST_F(DiskViewerTest, ResetRestoresTheOffsetOf2352ByteDisks) {
  std::filesystem::create_directories(Dir / "tree");
  std::ofstream(Dir / "tree/hello.txt") << "hello";
  const std::string iso = Dir / "cd.iso";
  ASSERT_EQ(std::system(("xorriso -as mkisofs -quiet -o " + iso + " " + (Dir / "tree") + " >/dev/null 2>&1").c_str()),
            0);
  const std::string sectors = ReadWholeFile(iso);
  const int64_t blocks = static_cast<int64_t>(sectors.size() / 2048);
  TFakeDisk raw(blocks, 2048, 2352);
  for (int64_t b = 0; b < blocks; ++b) {
    uint8_t* frame = raw.Data.data() + b * 2352;
    std::memset(frame, 0xFF, 16);
    std::memcpy(frame + 16, sectors.data() + b * 2048, 2048);
    std::memset(frame + 16 + 2048, 0xEE, 2352 - 16 - 2048);
  }
  TCachedDisk cached(&raw, 1 << 20, 64 * 1024);
  auto closer = CloseAtEnd();
  SetBlockOffset(&cached, 16);  // as block-offset detection leaves a raw CD
  Viewer->ShowDisk(&cached);
  Viewer->SetCursor(1000, true);
  Viewer->SetDiskOfs();
  EXPECT_EQ(cached.physicalBlockOfs, 1000u);
  EXPECT_EQ(raw.physicalBlockOfs, 1000u);
  uint8_t head[6];
  ASSERT_TRUE(Viewer->HexEditor()->ReadAt(32768, head, 6) == 6);
  EXPECT_NE(std::string(reinterpret_cast<char*>(head + 1), 5), "CD001");
  Viewer->ResetDiskOfs();
  EXPECT_EQ(cached.physicalBlockOfs, 16u);
  EXPECT_EQ(raw.physicalBlockOfs, 16u);
  ASSERT_TRUE(Viewer->HexEditor()->ReadAt(32768, head, 6) == 6);
  EXPECT_EQ(head[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head + 1), 5), "CD001");
}

// Set disk offset and a second Ctrl+S fired while a 64 MiB save runs change nothing.
TEST_F(DiskViewerTest, CommandsDuringASaveTakeNoEffect) {
  const std::string image = Dir / "big.img";
  WritePatternImage(image, 64 * 1024 * 1024);
  TSlowImageDisk disk(image);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->SetCursor(1000, true);
  Viewer->HexEditor()->SetSelStart(0);
  Viewer->HexEditor()->SetSelEnd(64 * 1024 * 1024 - 1);
  int fired = 0;
  for (int ms : {20, 40, 60, 80}) {
    QTimer::singleShot(ms, Viewer.get(), [&] {
      ++fired;
      EXPECT_TRUE(Viewer->Saving());
      Viewer->PMenuItemSetDiskOfs->trigger();
      QTest::keyClick(Viewer->HexEditor(), Qt::Key_S, Qt::ControlModifier);
      Viewer->MenuItemCopySelToFile->trigger();
      Viewer->MenuItemSelectAll->trigger();
      Viewer->SpinEditCursorOfs->SetValue(12345);
    });
  }
  const std::string saved = SaveSelection("all.img");
  EXPECT_EQ(fired, 4);
  EXPECT_EQ(disk.physicalBlockOfs, 0u);
  EXPECT_EQ(Fake.FileTitles.size(), 1u);  // no nested save asked for a file
  ASSERT_EQ(saved.size(), 64u * 1024 * 1024);
  EXPECT_TRUE(saved == Dd(image, 0, 64 * 1024 * 1024));
  EXPECT_TRUE(Viewer->MenuItemCopySelToFile->isEnabled());
}

// Closing the viewer during a save stops the save; the disk stays open under it.
TEST_F(DiskViewerTest, CloseDuringASaveCancelsIt) {
  const std::string image = Dir / "big.img";
  WritePatternImage(image, 64 * 1024 * 1024);
  TSlowImageDisk disk(image);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->HexEditor()->SetSelStart(0);
  Viewer->HexEditor()->SetSelEnd(64 * 1024 * 1024 - 1);
  QTimer::singleShot(40, Viewer.get(), [&] { Viewer->close(); });
  const std::string saved = SaveSelection("part.img");
  EXPECT_TRUE(Viewer->isVisible());
  EXPECT_GT(saved.size(), 0u);
  EXPECT_LT(saved.size(), 64u * 1024 * 1024);
  EXPECT_TRUE(saved == Dd(image, 0, static_cast<int64_t>(saved.size())));
  ASSERT_FALSE(Fake.Asked.empty());
  EXPECT_EQ(Fake.Asked.back().CaptionKey, "gui_Error");
  // Now the close goes through.
  Viewer->close();
  EXPECT_FALSE(Viewer->isVisible());
  EXPECT_EQ(Viewer->HexEditor()->Stream(), nullptr);
}

TEST_F(DiskViewerTest, SecondShowDiskIsRefused) {
  TImageDisk disk(Image), other(Dir / "pattern.img");
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->ShowDisk(&other);
  EXPECT_EQ(Viewer->Disk(), &disk);
  Viewer->close();
  Viewer->ShowDisk(&other);
  EXPECT_EQ(Viewer->Disk(), &other);
}

// The spin edits and the cursor drive each other only one way at a time.
TEST_F(DiskViewerTest, SpinEditsMoveTheCursor) {
  TImageDisk disk(Image);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->SpinEditCursorOfs->SetValue(123456);
  EXPECT_EQ(Viewer->HexEditor()->SelStart(), 123456);
  EXPECT_EQ(Viewer->SpinEditCursorBlk->GetValue(), 123456 / 512);
  EXPECT_EQ(Viewer->LabelHexOfs->text(), "0x1E240h");
  EXPECT_EQ(Viewer->LabelBlkOfsVal->text(), QString::number(123456 % 512));
  EXPECT_LE(Viewer->HexEditor()->WindowStart(), 123456);
  Viewer->SpinEditCursorBlk->SetValue(10);
  EXPECT_EQ(Viewer->HexEditor()->SelStart(), 5120);
  EXPECT_EQ(Viewer->SpinEditCursorOfs->GetValue(), 5120);
}

// The two tool windows sit side by side at the viewer's lower right corner.
TEST_F(DiskViewerTest, ToolWindowsSitAtTheViewersLowerRight) {
  TImageDisk disk(Image);
  auto closer = CloseAtEnd();
  Viewer->setGeometry(100, 80, 1000, 700);
  Viewer->ShowDisk(&disk);
  Viewer->ShowSearchWindow();
  Viewer->ShowOffsetWindow();
  const QRect v = Viewer->frameGeometry();
  const QRect s = Search->frameGeometry(), o = Ofs->frameGeometry();
  EXPECT_EQ(o.left(), v.left() + v.width() - o.width());
  EXPECT_EQ(o.top(), v.top() + v.height() - o.height());
  EXPECT_EQ(s.left(), v.left() + v.width() - 2 * s.width() - 15);
  EXPECT_EQ(s.top(), v.top() + v.height() - s.height());
  // A viewer whose lower right corner lies nearer the screen's corner than the tool windows are wide
  // and high puts them at 0. The viewer is as small as its font lets it be: it is moved, not shrunk.
  const QRect before = Viewer->frameGeometry();
  const int cornerX = std::min(Search->frameGeometry().width(), Ofs->frameGeometry().width()) - 1;
  const int cornerY = std::min(Search->frameGeometry().height(), Ofs->frameGeometry().height()) - 1;
  Viewer->move(Viewer->pos() + QPoint(cornerX - before.right() - 1, cornerY - before.bottom() - 1));
  ASSERT_EQ(Viewer->frameGeometry().right() + 1, cornerX);
  Search->Place();
  Ofs->Place();
  EXPECT_EQ(Search->frameGeometry().topLeft(), QPoint(0, 0));
  EXPECT_EQ(Ofs->frameGeometry().topLeft(), QPoint(0, 0));
}

TEST_F(DiskViewerTest, OffsetListSelectsItsEntries) {
  TImageDisk disk(Image);
  auto closer = CloseAtEnd();
  Viewer->ShowDisk(&disk);
  Viewer->ShowOffsetWindow();
  Viewer->ShowSearchWindow();
  Viewer->SetCursor(4242, true);
  Viewer->AddOfs();
  Ofs->AddEntry(9000, 4);
  EXPECT_EQ(Ofs->EntryCount(), 2);
  EXPECT_EQ(Ofs->LabelOffsets->text().toStdString(), Tr("diskviewer_lblOffsets"));  // not refreshed by hand
  Ofs->ListBoxOffsets->setCurrentIndex(Ofs->Offsets->index(1));
  EXPECT_EQ(Viewer->HexEditor()->SelStart(), 9000);
  EXPECT_EQ(Viewer->HexEditor()->SelEnd(), 9003);
  Ofs->ButtonDumpToClipBrdClick();
  EXPECT_NE(Fake.Clipboard.find("4242"), std::string::npos);
  EXPECT_NE(Fake.Clipboard.find(TrFmt("diskviewer_ofsdump_entry", 1, std::string("4242"), int64_t(9000 - 4242))),
            std::string::npos);
  Ofs->ButtonDeleteListClick();
  EXPECT_EQ(Ofs->EntryCount(), 0);
  EXPECT_EQ(Ofs->LabelOffsets->text().toStdString(), Tr("diskviewer_lblOffsets") + " 0");
}

}  // namespace diskviewer_test

// Screenshots of the raw disk viewer with its search and offset windows, the item viewer and the disk
// map, on data made here.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/streams.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "tests/ui/screens/screens.h"
#include "ui/views/diskmap.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"
#include "ui/views/viewerform.h"

namespace diskviewer_screens {

namespace {
std::string ShotFolder() {
  static const std::string dir = [] {
    std::string d = (std::filesystem::temp_directory_path() / "kv-diskviewer-shots").string();
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Text with a few words planted between changing bytes, so that a search has something to find.
std::string PatternImage() {
  const std::string path = ShotFolder() + "/pattern.img";
  std::string data(4 * 1024 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>((i * 7) ^ (i >> 8) ^ (i >> 16));
  for (size_t at : {size_t(1000), size_t(1530), size_t(5000), size_t(70000), size_t(300000)})
    data.replace(at, 7, "KORVEST");
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

class TTextStream : public TMemoryStream {
public:
  explicit TTextStream(const std::string& text) { WriteString(text); }
};
}  // namespace

KV_SCREENSHOT("diskviewer", "diskviewer") {
  static std::unique_ptr<TImageDisk> disk;
  disk = std::make_unique<TImageDisk>(PatternImage());
  auto shot = std::make_unique<QLabel>();
  auto* search = new TFormSearch(shot.get());
  auto* ofs = new TFormOfs(shot.get());
  auto* viewer = new TFormDiskViewer(search, ofs, shot.get());
  viewer->setWindowFlags(Qt::Window);
  viewer->setGeometry(0, 0, 1180, 900);
  viewer->ShowDisk(disk.get());
  viewer->ShowSearchWindow();
  viewer->ShowOffsetWindow();
  search->EditSearch->setText("korvest");
  search->ButtonSearchClick();
  // A selection from byte 1000 across the block line at 1024.
  viewer->HexEditor()->GotoPos(900);
  viewer->HexEditor()->SetSelStart(1000);
  viewer->HexEditor()->SetSelEnd(1100);
  Settle(600);
  search->Place();
  ofs->Place();
  Settle(300);
  // The whole screen: the tool windows are windows of their own.
  shot->setPixmap(QGuiApplication::primaryScreen()->grabWindow(0));
  shot->resize(shot->pixmap().size());
  viewer->HexEditor()->Search().StopSearch = true;
  search->hide();
  ofs->hide();
  viewer->hide();
  return shot;
}

// All of a 34 MB disk selected and dumped: refused with the limit named.
KV_SCREENSHOT("diskviewer", "dump_toolarge") {
  static std::unique_ptr<TImageDisk> disk;
  const std::string path = ShotFolder() + "/large.img";
  {
    std::ofstream(path, std::ios::binary);
  }
  std::filesystem::resize_file(path, 34 * 1024 * 1024);
  disk = std::make_unique<TImageDisk>(path);
  auto shot = std::make_unique<QLabel>();
  auto* viewer = new TFormDiskViewer(new TFormSearch(shot.get()), new TFormOfs(shot.get()), shot.get());
  viewer->setWindowFlags(Qt::Window);
  viewer->setGeometry(0, 0, 1180, 900);
  viewer->ShowDisk(disk.get());
  viewer->SelectAll();
  Settle(300);
  ShootMessageBoxOf("message_dump_toolarge", [&] { viewer->DumpSelToClipboard(); });
  shot->setPixmap(viewer->grab());
  shot->resize(shot->pixmap().size());
  viewer->close();
  return shot;
}

// A volume whose table runs past the end of its image: the bytes past the end could not be read and show
// as "??", greyed, after the last row the image holds.
KV_SCREENSHOT("diskviewer", "diskviewer_unreadable") {
  static std::unique_ptr<TImageDisk> disk;
  static std::unique_ptr<TPartition> volume;
  volume.reset();
  disk = std::make_unique<TImageDisk>(PatternImage());
  disk->open(false);
  const int64_t held = disk->GetBlockCount();
  volume = std::make_unique<TPartition>("Part00", disk.get(), held - 64, held + 63);
  volume->SetIsPhysical(false);
  auto shot = std::make_unique<QWidget>();
  auto* viewer = new TFormDiskViewer(new TFormSearch(shot.get()), new TFormOfs(shot.get()), shot.get());
  viewer->setWindowFlags(Qt::Widget);
  auto* layout = new QVBoxLayout(shot.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(viewer);
  shot->resize(1180, 700);
  viewer->ShowDisk(volume.get());
  shot->show();
  Settle(100);
  viewer->HexEditor()->GotoPos(64 * 512 - 160);
  return shot;
}

namespace {

// The item viewer over a recovered text file of 120 lines, not shown yet.
std::unique_ptr<TViewerForm> TextFileViewer() {
  auto form = std::make_unique<TViewerForm>();
  std::string text;
  for (int i = 0; i < 120; ++i) text += "Line " + std::to_string(i) + " of a recovered text file\r\n";
  form->SetStream(new TTextStream(text));
  form->OwnsStream = true;
  return form;
}

}  // namespace

KV_SCREENSHOT("diskviewer", "itemviewer") {
  auto form = TextFileViewer();
  form->show();
  return form;
}

KV_SCREENSHOT("diskviewer", "itemviewer_text") {
  auto form = TextFileViewer();
  form->RadioButtonText->setChecked(true);
  form->show();
  return form;
}

// The text view after End: the last page of whole lines, full.
KV_SCREENSHOT("diskviewer", "itemviewer_text_end") {
  auto form = TextFileViewer();
  form->RadioButtonText->setChecked(true);
  form->show();
  form->Viewer()->ScrollToLastPage();
  return form;
}

KV_SCREENSHOT("diskviewer", "diskmap") {
  static std::unique_ptr<TImageDisk> disk;
  const std::string path = ShotFolder() + "/parts.img";
  {
    std::ofstream f(path, std::ios::binary);
    f.seekp(16384 * 512 - 1);
    f.put(0);
  }
  std::system(("printf 'label: dos\\nstart=2048, size=4096, type=83\\nstart=8192, size=6144, type=c\\n' | sfdisk -q " +
               path + " >/dev/null 2>&1")
                  .c_str());
  disk = std::make_unique<TImageDisk>(path);
  disk->scanPartitionTable();
  disk->SetIsPhysical(true);
  auto page = std::make_unique<QWidget>();
  page->resize(1000, 300);
  auto* layout = new QVBoxLayout(page.get());
  auto* map = new Tgraphmap(page.get());
  auto* legend = new TgraphmapLegend(page.get());
  layout->addWidget(map, 1);
  legend->setFixedHeight(60);
  layout->addWidget(legend);
  page->show();
  Settle(100);
  map->setDisk(disk.get());
  for (int64_t b = 0; b < 16384; ++b) {
    int32_t state = 0;
    if (b == 0) state = 5;
    else if (b >= 2048 && b < 6144) state = b < 2100 ? 2 : (b % 7 == 0 ? 3 : 1);
    else if (b >= 8192 && b < 14336) state = b < 8300 ? 2 : (b % 3 == 0 ? 1 : 3);
    if (b >= 12000 && b < 12040) state = 4;
    map->setBlockState(b, state);
  }
  map->update();
  return page;
}

}  // namespace diskviewer_screens

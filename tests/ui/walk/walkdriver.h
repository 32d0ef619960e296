#pragma once
// The walk: the program body started the way the program starts it (the built default settings and
// language files next to the built program, a home folder of its own), then driven only through what a
// user touches: menu items, tool buttons, chooser entries, tree and table rows, keys and double clicks.
// Only the file dialogs and message boxes answer from the test's script. The disk images are made here
// with the platforms' tools.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/languageform.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "core/unicodestream.h"
#include "engine/progresspacer.h"
#include "engine/recoverymounter.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "storage/platform/windevicedet.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/programbody.h"
#include "ui/views/chooser.h"
#include "ui/views/progressform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/textlinesview.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"

namespace walk {

// ------------------------------------------------------------------------------------------------
// Images made with the platforms' tools

// Bytes that differ per file, so that a file saved from another file's clusters never matches.
inline std::string Pattern(size_t n, uint32_t seed) {
  std::mt19937 g(seed * 2654435761u + 17u);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(' ' + g() % 90);
  return s;
}

// A drive of the machine whose node holds bytes of its own.
inline void AddDrive(TFakeDevices& devices, const std::string& name, int64_t sectors, int minor, const std::string& model) {
  devices.Drive(name, sectors, minor, model);
  devices.Fill(name, Pattern(static_cast<size_t>(sectors) * 512, static_cast<uint32_t>(minor)));
}

// An image and what a save must give back: the path below the volume of every file -> its SHA-256.
struct TMadeImage {
  std::string Path;
  std::map<std::string, std::string> Files;
  std::vector<std::string> Deleted;  // paths of Files that were deleted before the scan
  std::string Why;                   // why the image could not be made; empty when it was
  explicit operator bool() const { return Why.empty(); }
};

inline bool Run(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code == 0;
}

struct TTreeEntry {
  const char* Path;
  size_t Size;
  bool Deleted;
};

// Some twenty files in nested folders with long names (kept whole by the long-name entries).
inline const std::vector<TTreeEntry>& FamilyTree() {
  static const std::vector<TTreeEntry> tree = {
      {"Documents/Annual report 2023.txt", 3100, false},
      {"Documents/Notes on the garden.txt", 900, true},
      {"Documents/Letters/Letter to the bank.txt", 1500, true},
      {"Documents/Letters/Birthday invitation.txt", 700, false},
      {"Documents/Letters/Old letters/Tax return 2019.txt", 5200, false},
      {"Pictures/Holiday 2022/Beach at sunset.jpgdata", 21000, false},
      {"Pictures/Holiday 2022/Mountain hike.jpgdata", 17000, true},
      {"Pictures/Holiday 2022/Old town square.jpgdata", 12500, false},
      {"Pictures/Family/Grandma birthday.jpgdata", 9000, false},
      {"Pictures/Family/Christmas dinner.jpgdata", 14000, false},
      {"Music/Playlists/Summer songs.m3u", 400, false},
      {"Music/Recorded piano lesson.wavdata", 60000, false},
      {"Projects/Website draft/index page.html", 2600, false},
      {"Projects/Website draft/style sheet.css", 1300, false},
      {"Projects/Website draft/Images/logo picture.pngdata", 4400, false},
      {"Projects/Removed project/plan document.txt", 2100, true},
      {"Projects/Removed project/budget sheet.csv", 800, true},
      {"Projects/Removed project/Sketches/first sketch.pngdata", 6600, true},
      {"Readme for the family.txt", 1200, false},
      {"Shopping list backup.txt", 350, true},
  };
  return tree;
}

// Writes the family tree below root and fills the image's list of files.
inline void WriteTree(const std::string& root, TMadeImage& image) {
  uint32_t seed = 1;
  for (const TTreeEntry& e : FamilyTree()) {
    const std::string data = Pattern(e.Size, seed++);
    const std::filesystem::path p = std::filesystem::path(root) / e.Path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    image.Files[e.Path] = Sha256Hex(data);
    if (e.Deleted) image.Deleted.push_back(e.Path);
  }
}

// FAT32 made by mkfs.fat, the tree copied in by mcopy -s, then single files removed by mdel and a whole
// folder by mdeltree.
inline TMadeImage MakeFat32Image(const TTempDir& dir, const std::string& name = "walk-fat32.img") {
  TMadeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mdeltree"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / name;
  const std::string src = dir / ("tree-" + name);
  WriteTree(src, image);
  if (!Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "FAMILY", "-C", image.Path, "36000"})) {
    image.Why = "mkfs.fat failed";
    return image;
  }
  std::vector<std::string> copy = {"mcopy", "-s", "-i", image.Path};
  for (const auto& top : std::filesystem::directory_iterator(src)) copy.push_back(top.path().string());
  copy.push_back("::/");
  if (!Run(copy)) image.Why = "mcopy failed";
  for (const std::string& f : image.Deleted)
    if (f.rfind("Projects/Removed project/", 0) != 0 && !Run({"mdel", "-i", image.Path, "::/" + f})) image.Why = "mdel failed";
  if (!Run({"mdeltree", "-i", image.Path, "::/Projects/Removed project"})) image.Why = "mdeltree failed";
  return image;
}

// Two FAT32 images to be the members of a RAID set.
inline std::pair<TMadeImage, TMadeImage> MakeRaidMemberImages(const TTempDir& dir) {
  return {MakeFat32Image(dir, "walk-member-a.img"), MakeFat32Image(dir, "walk-member-b.img")};
}

// NTFS made by mkntfs (with no volume label when label is empty); the tree written and then partly
// removed through an ntfs-3g mount.
inline TMadeImage MakeNtfsImage(const TTempDir& dir, const std::string& name = "walk-ntfs.img",
                                const std::string& label = "FAMILY") {
  TMadeImage image;
  if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g")) image.Why = "tool missing: mkntfs or ntfs-3g";
  if (access("/dev/fuse", R_OK | W_OK) != 0 || getuid() != 0) image.Why = "ntfs-3g needs FUSE";
  if (!image) return image;
  image.Path = dir / name;
  { std::ofstream(image.Path, std::ios::binary | std::ios::trunc); }
  std::vector<std::string> mkntfs = {"mkntfs", "-F", "-Q", "-q", image.Path};
  if (!label.empty()) mkntfs.insert(mkntfs.end() - 1, {"-L", label});
  if (truncate(image.Path.c_str(), 24 << 20) != 0 || !Run(mkntfs)) {
    image.Why = "mkntfs failed";
    return image;
  }
  const std::string mnt = dir / ("mnt-" + name);
  std::filesystem::create_directories(mnt);
  // ntfs-3g leaves a daemon behind: its output must not be a pipe read to the end.
  if (RunWithInput({"ntfs-3g", image.Path, mnt}, "/dev/null") != 0) {
    image.Why = "ntfs-3g mount failed";
    return image;
  }
  WriteTree(mnt, image);
  sync();
  for (const std::string& f : image.Deleted) std::filesystem::remove(std::filesystem::path(mnt) / f);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(mnt) / "Projects/Removed project", ec);
  if (RunWithInput({"umount", mnt}, "/dev/null") != 0) image.Why = "umount failed";
  return image;
}

// A picture of w x h in the format ("JPEG", "PNG"), made by Qt's writers.
inline std::string PictureBytes(const char* format, int w, int h, uint32_t seed) {
  QImage picture(w, h, QImage::Format_RGB32);
  std::mt19937 g(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture.setPixel(x, y, qRgb((x * 7 + static_cast<int>(g() % 9)) & 255, (y * 5) & 255, (x ^ y) & 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, format);
  return bytes.toStdString();
}

// A raw image with no file system: a JPEG, a PNG and a ZIP planted at sector boundaries among zeros.
// Files maps "planted.jpg", "planted.png", "planted.zip" to their SHA-256.
inline TMadeImage MakeCarvingImage(const TTempDir& dir, std::map<std::string, std::string>* bytesOut = nullptr) {
  TMadeImage image;
  if (!HaveTool("zip")) image.Why = "tool missing: zip";
  if (!image) return image;
  const std::string zipSrc = dir / "zipsrc";
  std::filesystem::create_directories(zipSrc);
  std::ofstream(zipSrc + "/first.txt") << Pattern(5000, 91);
  std::ofstream(zipSrc + "/second.txt") << Pattern(3000, 92);
  const std::string zipPath = dir / "planted.zip";
  int code = -1;
  RunCapture({"sh", "-c", "cd '" + zipSrc + "' && zip -q -X '" + zipPath + "' first.txt second.txt"}, &code);
  if (code != 0) {
    image.Why = "zip failed";
    return image;
  }
  const std::map<std::string, std::pair<int64_t, std::string>> planted = {
      {"planted.jpg", {64 * 1024, PictureBytes("JPEG", 160, 120, 3)}},
      {"planted.png", {1024 * 1024 + 512, PictureBytes("PNG", 90, 70, 4)}},
      {"planted.zip", {2 * 1024 * 1024 + 4096, ReadWholeFile(zipPath)}},
  };
  std::string disk(4 << 20, '\0');
  for (const auto& [file, at] : planted) {
    if (at.second.empty()) image.Why = "no bytes for " + file;
    disk.replace(static_cast<size_t>(at.first), at.second.size(), at.second);
    image.Files[file] = Sha256Hex(at.second);
    if (bytesOut) (*bytesOut)[file] = at.second;
  }
  image.Path = dir.WriteFile("walk-carving.img", disk);
  return image;
}

// A disk with an MBR whose one partition entry was deleted: a FAT16 volume at sector 2048 that only the
// lost-volume search finds.
inline TMadeImage MakeLostPartitionImage(const TTempDir& dir) {
  TMadeImage image;
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) image.Why = "tool missing: mkfs.fat or mcopy";
  if (!image) return image;
  const std::string part = dir / "lostpart.img";
  if (!Run({"mkfs.fat", "-F", "16", "-n", "LOSTVOL", "-C", part, "16384"})) {
    image.Why = "mkfs.fat failed";
    return image;
  }
  const std::string file = dir.WriteFile("Holiday plan.txt", Pattern(4000, 77));
  if (!Run({"mcopy", "-i", part, file, "::/"})) image.Why = "mcopy failed";
  image.Files["Holiday plan.txt"] = Sha256Hex(Pattern(4000, 77));
  std::string disk(1 << 20, '\0');
  disk[510] = '\x55';
  disk[511] = '\xAA';
  // The partition table (offset 446) stays all zeros: its one entry was deleted.
  disk += ReadWholeFile(part);
  disk += std::string(1 << 20, '\0');
  image.Path = dir.WriteFile("walk-lostpart.img", disk);
  return image;
}

// A large image that holds nothing: a scan of it runs long enough to be cancelled.
inline std::string MakeSparseImage(const TTempDir& dir, int64_t bytes) {
  const std::string path = dir / "walk-sparse.img";
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  if (truncate(path.c_str(), bytes) != 0) return "";
  return path;
}

// Every regular file below root, by its path relative to root.
inline std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) out[std::filesystem::relative(it->path(), root).string()] = Sha256Hex(ReadWholeFile(it->path().string()));
  return out;
}

// The saved file whose relative path ends in "/" + path (the volume's own folder comes first), "" for none.
// A saved item keeps its own name on a Linux folder.
inline std::string SavedAs(const std::map<std::string, std::string>& saved, const std::string& path) {
  for (const auto& [rel, sha] : saved)
    if (rel == path || (rel.size() > path.size() && rel.compare(rel.size() - path.size(), path.size(), path) == 0 &&
                        rel[rel.size() - path.size() - 1] == '/'))
      return rel;
  return "";
}

// ------------------------------------------------------------------------------------------------
// What a user reads

// The keys of the English language file.
inline std::set<std::string> LanguageKeys() {
  std::set<std::string> keys;
  std::ifstream in(KvBinaryDir() + "/app/lang/en.lif");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == ';' || line[0] == '[') continue;
    std::string key = line.substr(0, eq);
    if (key.rfind("\xEF\xBB\xBF", 0) == 0) key = key.substr(3);
    keys.insert(key);
  }
  return keys;
}

// Every text a user sees in the shown windows: captions, labels, buttons, tabs, menus with the key names
// of their shortcuts, strip entries, the entries of drop-down lists, the lines of text boxes, column titles
// and the rows in view.
inline void CollectTextsOf(QWidget* top, std::set<std::string>& out) {
  auto add = [&out](const QString& s) {
    if (!s.isEmpty()) out.insert(s.toStdString());
  };
  // A menu item shows its text and, beside it, its shortcut as Qt names the keys.
  auto addItem = [&add](QAction* item) {
    if (!item->isVisible()) return;
    add(item->text());
    add(item->shortcut().toString(QKeySequence::NativeText));
  };
  {
    add(top->windowTitle());
    if (auto* popup = qobject_cast<QMenu*>(top))
      for (QAction* item : popup->actions()) addItem(item);
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
      if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
      if (auto* t = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < t->count(); ++i) add(t->tabText(i));
      if (auto* e = qobject_cast<QLineEdit*>(w)) add(e->text());
      if (auto* bar = qobject_cast<QMenuBar*>(w))
        for (QAction* a : bar->actions())
          if (a->isVisible()) {
            add(a->text());
            if (a->menu())
              for (QAction* item : a->menu()->actions()) addItem(item);
          }
      if (auto* c = qobject_cast<QComboBox*>(w))
        for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
      if (auto* memo = qobject_cast<QPlainTextEdit*>(w))
        for (const QString& line : memo->toPlainText().split('\n')) add(line);
      if (auto* lines = qobject_cast<TTextLinesView*>(w))
        for (int i = 0; i < lines->LineCount(); ++i) add(lines->Shown(i));
      if (auto* c = qobject_cast<TChooser*>(w))
        for (int i = 0; i < c->Count(); ++i) out.insert(c->GetItem(i)->Caption);
      if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
        QAbstractItemModel* m = v->model();
        if (!m) continue;
        for (int c = 0; c < m->columnCount(); ++c) add(m->headerData(c, Qt::Horizontal).toString());
        std::function<void(const QModelIndex&, int)> rows = [&](const QModelIndex& parent, int depth) {
          for (int r = 0; r < std::min(m->rowCount(parent), 200); ++r)
            for (int c = 0; c < m->columnCount(parent); ++c) {
              const QModelIndex i = m->index(r, c, parent);
              add(i.data().toString());
              if (c == 0 && depth < 4) rows(i, depth + 1);
            }
        };
        rows(QModelIndex(), 0);
      }
    }
  }
}

inline void CollectShownTexts(std::set<std::string>& out) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible()) CollectTextsOf(top, out);
}

// ------------------------------------------------------------------------------------------------
// Long operations in the test's hand: what a test sees of a running operation never depends on how
// fast the machine reads.

// The gate of a held disk, shared by the disk (which the disk list owns) and the test.
class TReadGate {
public:
  void Hold() {
    std::lock_guard<std::mutex> g(FLock);
    FHeld = true;
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FHeld = false;
    }
    FChanged.notify_all();
  }
  // True while a read waits at the gate: the operation cannot end before the test lets go.
  bool Holding() {
    std::lock_guard<std::mutex> g(FLock);
    return FWaiting > 0;
  }
  // Waits while held; the bound only ends the wait of a test that failed before it let go.
  void Pass() {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FHeld) return;
    ++FWaiting;
    FChanged.wait_for(lock, std::chrono::minutes(2), [this] { return !FHeld; });
    --FWaiting;
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FHeld = false;
  int FWaiting = 0;
};

// An image file whose worker reads wait at a gate while the test holds it. The window thread's reads
// pass: the window reads a disk when it is chosen and when it shows a volume.
class THeldImageDisk : public TImageDisk {
public:
  THeldImageDisk(const std::string& path, std::shared_ptr<TReadGate> gate) : TImageDisk(path), Gate(std::move(gate)) {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) Gate->Pass();
    return TImageDisk::readBlocksImpl(first, count, buffer);
  }
  std::shared_ptr<TReadGate> Gate;
};

// The engine's pacing clock while the object lives: every reading is 2 s after the one before, so every
// report that time would make due is made. With a held disk, the first report after the gate opens
// hears what the user did while the operation stood.
class TSteppingProgressClock {
public:
  TSteppingProgressClock() {
    TProgressPacer::SetClock([] {
      static std::atomic<int64_t> now{0};
      return now += 2000;
    });
  }
  ~TSteppingProgressClock() { TProgressPacer::SetClock({}); }
  TSteppingProgressClock(const TSteppingProgressClock&) = delete;
  TSteppingProgressClock& operator=(const TSteppingProgressClock&) = delete;
};

// The progress window's clock of the elapsed time while the object lives: it stands still until the
// test moves it.
class THeldElapsedClock {
public:
  THeldElapsedClock() {
    TProgressForm::SetClock([now = FNowMs] { return now->load(); });
  }
  ~THeldElapsedClock() { TProgressForm::SetClock({}); }
  THeldElapsedClock(const THeldElapsedClock&) = delete;
  THeldElapsedClock& operator=(const THeldElapsedClock&) = delete;
  void Advance(int64_t seconds) { *FNowMs += seconds * 1000; }

private:
  std::shared_ptr<std::atomic<int64_t>> FNowMs = std::make_shared<std::atomic<int64_t>>(0);
};

// ------------------------------------------------------------------------------------------------
// The scripted questions, but the window library's own save dialog where the test asks for it (Real
// answers true): the test drives that dialog with keys.
class TRealSaveDialog : public TDialogService {
public:
  TRealSaveDialog(TFakeDialogs& fake, std::function<bool()> real) : Fake(fake), Real(std::move(real)) {}
  int MessageDlg(const std::string& c, const std::string& t, TMsgDlgType k, const std::vector<int>& b, QWidget* p) override {
    return Fake.MessageDlg(c, t, k, b, p);
  }
  int MessageDlgDefault(const std::string& c, const std::string& t, TMsgDlgType k, const std::vector<int>& b, int d,
                        QWidget* p) override {
    return Fake.MessageDlgDefault(c, t, k, b, d, p);
  }
  std::string OpenFileName(const std::string& t, const std::string& i, const std::string& f, QWidget* p) override {
    return Fake.OpenFileName(t, i, f, p);
  }
  std::string SaveFileName(const std::string& t, const std::string& i, const std::string& f, QWidget* p) override {
    if (!Real()) return Fake.SaveFileName(t, i, f, p);
    return Shown([&] { return Dialogs().SaveFileName(t, i, f, p); });
  }
  std::string SaveTargetName(const std::string& t, const std::string& i, QWidget* p) override {
    if (!Real()) return Fake.SaveTargetName(t, i, p);
    return Shown([&] { return Dialogs().SaveTargetName(t, i, p); });
  }
  std::string SaveTargetFolder(const std::string& t, const std::string& i, QWidget* p) override {
    if (!Real()) return Fake.SaveTargetFolder(t, i, p);
    return Shown([&] { return Dialogs().SaveTargetFolder(t, i, p); });
  }
  void SetClipboardText(const std::string& text) override { Fake.SetClipboardText(text); }
  std::string ClipboardText() override { return Fake.ClipboardText(); }
  TFakeDialogs& Fake;
  std::function<bool()> Real;
  int RealShown = 0;

private:
  std::string Shown(const std::function<std::string()>& dialog) {
    ++RealShown;
    SetDialogService(nullptr);
    const std::string chosen = dialog();
    SetDialogService(this);
    return chosen;
  }
};

// ------------------------------------------------------------------------------------------------
// The walk fixture

// Waits with the event loop running until the condition holds; the bound only catches a hang.
inline bool WaitFor(const std::function<bool()>& condition, int boundMs = 120000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > boundMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

inline void Settle(int ms = 30) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

// Calls its action once on the first window (top level, shown) that its test accepts, checking every
// few milliseconds; modal windows run their own loops, so the checks run inside them.
class TWindowWatch : public QObject {
public:
  TWindowWatch(std::function<bool(QWidget*)> accept, std::function<void(QWidget*)> act)
      : Accept(std::move(accept)), Act(std::move(act)) {
    Timer.setInterval(10);
    QObject::connect(&Timer, &QTimer::timeout, this, [this] { Check(); });
    Timer.start();
  }
  bool Fired = false;

private:
  void Check() {
    if (Fired) return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible() || !Accept(w)) continue;
      Fired = true;
      Timer.stop();
      // The action may open a modal window of its own: it runs from the loop, not inside this check.
      QPointer<QWidget> target(w);
      QTimer::singleShot(0, this, [this, target] {
        if (target) Act(target);
      });
      return;
    }
  }
  QTimer Timer;
  std::function<bool(QWidget*)> Accept;
  std::function<void(QWidget*)> Act;
};

// The program started and driven; the tests' fixture and the screenshots share it.
class TWalkDriver {
public:
  explicit TWalkDriver(TFakeDialogs& dialogs) : Fake(dialogs) {}

  // A home folder of the walk's own; the program folder is the build's (its signed korvesta.ini, lang/
  // and images/); every log line is kept.
  void Begin() {
    Home = std::make_unique<TTempDir>();
    OldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", Home->Path.c_str(), 1);
    // The folders the program writes to follow this home, not the one of the walk before: its log would
    // make that walk's removed home again and stay behind in the temp folder.
    InitGlobalOSVars(false);
    // Qt keeps the settings folder it found first (its file dialog writes there): this home's, too.
    FollowHomeWithQtSettings();
    SetExePathOverride(KvBinaryDir() + "/app/korvesta");
    ResetDataWritePathTemplates();
    SetCmdLineArgs(0, nullptr);
    auto sink = std::make_unique<TCaptureSink>(TLogLevel::DEBUG2);
    Log = sink.get();
    Logger->AddSink(std::move(sink));
    // The log file the program's start opens, in the logging folder of the walk's home: the scan report
    // is read from it and added to it.
    LogFileName = GetAllowedDataWritePath(TDataWritePathType::dwptLogging) + "korvesta_log.txt";
    auto file = std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, LogFileName, false, false);
    LogFile = file.get();
    Logger->AddSink(std::move(file));
    // The program's start writes its header into the new log, as the scan report shows it.
    LogStartupHeader();
  }
  void End() {
    // KV_WALK_LOG names a file that gets the walk's log lines, for a look at a failed walk.
    if (const char* keep = std::getenv("KV_WALK_LOG"); keep && Log) {
      std::ofstream out(keep, std::ios::app);
      for (const std::string& line : Log->Snapshot()) out << line << "\n";
    }
    if (Log) Logger->RemoveSink(Log);
    Log = nullptr;
    if (LogFile) Logger->RemoveSink(LogFile);
    LogFile = nullptr;
    LogFileName.clear();
    setenv("HOME", OldHome.c_str(), 1);
    InitGlobalOSVars(false);
    FollowHomeWithQtSettings();
    ResetDataWritePathTemplates();
    Home.reset();
  }
  static void FollowHomeWithQtSettings() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    const QString folder = QString::fromLocal8Bit(home) + "/.config";
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
  }

  // Starts the program as the program starts: the language window of a first start is answered with
  // the locale, then walk runs on the shown main window, which the user finally closes (File, Exit).
  void RunProgram(const std::function<void()>& walkBody, const std::string& locale = "en") {
    TProgramBodyOptions options;
    options.LockFolder = Images.Path;
    TWindowWatch language([](QWidget* w) { return dynamic_cast<TLanguageForm*>(w) != nullptr; },
                          [this, locale](QWidget* w) {
                            auto* form = static_cast<TLanguageForm*>(w);
                            LanguageOffered = form->ComboBox1->currentText().toStdString();
                            if (OnLanguageForm && !OnLanguageForm(*form)) return;
                            for (size_t i = 0; i < Language->Locales.size(); ++i)
                              if (Language->Locales[i] == locale) form->ComboBox1->setCurrentIndex(static_cast<int>(i));
                            QTest::mouseClick(form->Button1, Qt::LeftButton);
                          });
    options.AfterShow = [this, &walkBody](TForm1&) {
      Settle();
      walkBody();
      // The user ends the program; a window still open modally is closed first.
      QTimer::singleShot(0, Form1, [this] {
        if (!Form1) return;
        // The walk closed the program itself: its quit came before this loop ran.
        if (!Form1->isVisible()) {
          QCoreApplication::quit();
          return;
        }
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        if (!MenuClick("MenuItemFile", "ActionExit")) Form1->close();
      });
    };
    Started = true;
    Exit = RunProgramBody(*qApp, options);
  }

  TForm1& W() { return *Form1; }

  // A widget of that object name in any shown window, nullptr when none.
  template <class T = QWidget>
  T* Named(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name)
        if (auto* t = qobject_cast<T*>(top)) return t;
      for (T* c : top->findChildren<T*>(name))
        if (c->isVisible() || !top->isVisible()) return c;
      if (auto* c = top->findChild<T*>(name)) return c;
    }
    return nullptr;
  }
  QAction* NamedAction(const char* name) { return W().findChild<QAction*>(name); }

  // ---- What the user touches ----

  // Opens a menu of the main menu and clicks its item; false (and a test failure) when the menu or
  // the item is not there, hidden or disabled.
  bool MenuClick(const char* menuName, const char* actionName, bool expectFailure = false) {
    QMenu* menu = W().findChild<QMenu*>(menuName);
    QAction* action = NamedAction(actionName);
    auto fail = [&](const std::string& why) {
      if (!expectFailure) ADD_FAILURE() << "menu " << menuName << " / " << actionName << ": " << why;
      return false;
    };
    if (!menu) return fail("no such menu");
    if (!action) return fail("no such command");
    return MenuBarClick(W().menuBar(), menu, action, menuName + std::string(" / ") + actionName, expectFailure);
  }

  // The same on any window's menu bar: the menu of the bar, then its item.
  bool MenuBarClick(QMenuBar* bar, QMenu* menu, QAction* action, const std::string& what, bool expectFailure = false) {
    auto fail = [&](const std::string& why) {
      if (!expectFailure) ADD_FAILURE() << "menu " << what << ": " << why;
      return false;
    };
    if (!bar || !menu || !action) return fail("no such menu or command");
    if (!bar->actions().contains(menu->menuAction()) || !menu->menuAction()->isVisible()) return fail("menu not in the menu bar");
    QWidget* window = bar->window();
    Activate(window);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    if (!WaitFor([&] { return menu->isVisible(); }, 5000)) return fail("menu does not open");
    // A window system keeps the window active and its focused widget focused while a pop-up menu is
    // open, so that a command finds the focus where the user left it; the headless platform activates
    // the pop-up itself.
    RestoreFocusBehindPopup(window);
    if (!menu->actions().contains(action) || !action->isVisible()) {
      menu->close();
      return fail("no visible item");
    }
    if (!action->isEnabled()) {
      menu->close();
      return fail("item disabled");
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    if (window->isVisible() && !QApplication::activeModalWidget()) Activate(window);
    Settle();
    return true;
  }

  static void RestoreFocusBehindPopup(QWidget* window) {
    QWidget* focused = window->focusWidget();
    // The platform's activation of the pop-up is delivered first; then the window gets the system's focus
    // back, so that nothing deactivates it once the pop-up is gone.
    QApplication::processEvents();
    if (QWindow* handle = window->windowHandle(); handle && QGuiApplication::focusWindow() != handle) {
      handle->requestActivate();
      QApplication::processEvents();
    }
    Activate(window);
    if (focused && QApplication::focusWidget() != focused) focused->setFocus(Qt::PopupFocusReason);
  }

  // The tool bar's button of that command (a button may be an action of its own that names its command),
  // nullptr when the bar has none.
  QWidget* ToolButtonOf(const char* actionName) {
    auto* bar = W().findChild<QToolBar*>("ToolBar1");
    if (!bar) return nullptr;
    for (QAction* a : bar->actions())
      if (a->objectName() == actionName || a->property("command").toString() == actionName) return bar->widgetForAction(a);
    return nullptr;
  }
  // Clicks the tool bar's button of that command.
  bool ToolClick(const char* actionName) {
    QWidget* button = ToolButtonOf(actionName);
    if (!button || !button->isVisible() || !button->isEnabled()) {
      ADD_FAILURE() << "tool button " << actionName << " not there, hidden or disabled";
      return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
    return true;
  }

  bool ButtonClick(QAbstractButton* button, const char* what) {
    if (!button || !button->isVisible() || !button->isEnabled()) {
      ADD_FAILURE() << what << " not there, hidden or disabled";
      return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    Settle();
    return true;
  }
  bool Continue() { return ButtonClick(W().BitBtnWizardContinue, "Continue"); }
  bool Back() { return ButtonClick(W().BitBtnWizardBack, "Back"); }
  bool CanContinue() { return W().BitBtnWizardContinue->isVisible() && W().BitBtnWizardContinue->isEnabled(); }
  bool CanGoBack() { return W().BitBtnWizardBack->isVisible() && W().BitBtnWizardBack->isEnabled(); }

  // Clicks the entry of the strip with that ItemID.
  bool Choose(TChooser* chooser, int32_t itemId) {
    int index = -1;
    for (int i = 0; i < chooser->Count(); ++i)
      if (chooser->GetItem(i)->ItemID == itemId) index = i;
    if (index < 0 || !chooser->isVisible()) {
      ADD_FAILURE() << chooser->objectName().toStdString() << ": no entry " << itemId;
      return false;
    }
    while (index < chooser->FirstVisible() && chooser->BackButton()->isEnabled()) QTest::mouseClick(chooser->BackButton(), Qt::LeftButton);
    for (int tries = 0; tries < 10; ++tries) {
      for (int x = 1; x < chooser->width(); x += 4)
        if (chooser->ItemIndexAt(x, chooser->height() / 2) == index) {
          QTest::mouseClick(chooser, Qt::LeftButton, {}, QPoint(x + 20, chooser->height() / 2));
          Settle();
          return chooser->Selected() == chooser->GetItem(index);
        }
      if (!chooser->ForwardButton()->isEnabled()) break;
      QTest::mouseClick(chooser->ForwardButton(), Qt::LeftButton);
    }
    ADD_FAILURE() << chooser->objectName().toStdString() << ": entry " << itemId << " not shown";
    return false;
  }

  // The row of a tree whose first column holds the text, searched depth first; invalid when none.
  static QModelIndex RowWithText(QTreeView* tree, const QString& text, const QModelIndex& parent = QModelIndex()) {
    QAbstractItemModel* m = tree->model();
    for (int r = 0; r < m->rowCount(parent); ++r) {
      const QModelIndex i = m->index(r, 0, parent);
      if (i.data().toString().contains(text)) return i;
      const QModelIndex below = RowWithText(tree, text, i);
      if (below.isValid()) return below;
    }
    return QModelIndex();
  }
  // What a window manager does for a click: the window clicked into becomes the active one (the
  // headless platform leaves a closed pop-up menu active).
  static void Activate(QWidget* window) {
    if (QApplication::activeWindow() == window) return;
    window->activateWindow();
    if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
  }
  void ClickRow(QAbstractItemView* view, const QModelIndex& index) {
    Activate(view->window());
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    Settle();
  }
  void DoubleClickRow(QAbstractItemView* view, const QModelIndex& index) {
    Activate(view->window());
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    Settle();
  }
  // Chooses the entry of a drop-down list that names the file, with the keyboard as a user does; false
  // when the list has none.
  static bool ChooseFileInList(QComboBox* combo, const std::string& path) {
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && !combo->currentText().contains(name); ++i) QTest::keyClick(combo, Qt::Key_Down);
    return combo->currentText().contains(name);
  }
  // The name field of the window library's file dialog, the keys in it as after a click; nullptr (and a
  // test failure) when the dialog has none.
  static QLineEdit* FileNameField(QWidget* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (!edit) {
      ADD_FAILURE() << "the file dialog has no name field";
      return nullptr;
    }
    Activate(dialog);
    edit->setFocus();
    return edit;
  }
  // Clicks the expand sign of a tree row (left of its text).
  void ClickExpander(QTreeView* tree, const QModelIndex& index) {
    tree->scrollTo(index);
    const QRect r = tree->visualRect(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() - tree->indentation() / 2, r.center().y()));
    Settle();
  }

  // The grid's row of an entry named so, -1 when none.
  int GridRow(const QString& name) {
    QAbstractItemModel* m = W().NewFileListGrid->model();
    for (int r = 0; m && r < m->rowCount(); ++r)
      if (m->index(r, 1).data().toString() == name) return r;
    return -1;
  }
  QStringList GridNames() {
    QStringList names;
    QAbstractItemModel* m = W().NewFileListGrid->model();
    for (int r = 0; m && r < m->rowCount(); ++r) names << m->index(r, 1).data().toString();
    return names;
  }
  QModelIndex GridCell(int row) { return W().NewFileListGrid->model()->index(row, 1); }

  // Highlights the table's rows of these names, the first with a click, the others with Ctrl; false (and a
  // test failure) when one is not listed.
  bool HighlightRows(const std::vector<QString>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      const int r = GridRow(names[i]);
      if (r < 0) {
        ADD_FAILURE() << "no row " << names[i].toStdString();
        return false;
      }
      W().NewFileListGrid->scrollTo(GridCell(r));
      QTest::mouseClick(W().NewFileListGrid->viewport(), Qt::LeftButton, i == 0 ? Qt::KeyboardModifiers() : Qt::ControlModifier,
                        W().NewFileListGrid->visualRect(GridCell(r)).center());
      Settle();
    }
    return true;
  }

  // The results of the folder chosen in the tree, in the table, opened down to the folder listing the
  // named row; false (and a test failure naming the rows shown) when none does.
  bool ShowFolderListing(const QString& name) {
    ClickRow(W().fFolderTree, W().SelectedFolderNode());
    if (OpenFolderListing(name)) return true;
    ADD_FAILURE() << name.toStdString() << " is not listed among " << GridNames().join(", ").toStdString();
    return false;
  }
  // Double-clicks the first folder row until the table lists the named row; false when it never does.
  bool OpenFolderListing(const QString& name) {
    for (int depth = 0; depth < 8 && GridRow(name) < 0; ++depth) {
      int folder = -1;
      for (int r = 0; r < W().NewFileListGrid->model()->rowCount() && folder < 0; ++r)
        if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) folder = r;
      if (folder < 0) return false;
      DoubleClickRow(W().NewFileListGrid, GridCell(folder));
    }
    return GridRow(name) >= 0;
  }

  // ---- Wizard walks ----

  QWidget* ContentPage() { return W().PageControlWizardContent->currentWidget(); }
  QWidget* NavPage() { return W().PageControlWizardNavigation->currentWidget(); }
  std::string ContentName() { return ContentPage() ? ContentPage()->objectName().toStdString() : ""; }
  std::string NavName() { return NavPage() ? NavPage()->objectName().toStdString() : ""; }
  std::string HeaderTitle() { return W().LabelWizardHeaderTitle->text().toStdString(); }

  // Loads an image through the File menu (or the tool bar) on the volume page.
  bool LoadImage(const std::string& path, bool throughToolbar = false) {
    Fake.FileNames.push_back(path);
    return throughToolbar ? ToolClick("ToolButtonLoadImageFile") : MenuClick("MenuItemFile", "ActionLoadImageFile");
  }
  // The image listed as the File menu's Load image lists it, read through a gate the test holds; the
  // gate opens by itself when the test's scope ends.
  struct THeldImage {
    std::shared_ptr<TReadGate> Gate;
    ~THeldImage() {
      if (Gate) Gate->LetGo();
    }
    TReadGate* operator->() const { return Gate.get(); }
  };
  THeldImage LoadHeldImage(const std::string& path) {
    auto gate = std::make_shared<TReadGate>();
    auto disk = std::make_unique<THeldImageDisk>(path, gate);
    TDisk* listed = disk.get();
    EXPECT_TRUE(W().fDiskManager->addDisk(std::move(disk))) << path;
    listed->scanPartitionTable();
    TRecoveryMounter::AutomountDisk(listed);
    W().updateDiskTreeSelVol();
    Settle();
    return {gate};
  }
  // Welcome -> media kind (hard drive) -> volume page.
  bool ToVolumePage(int32_t media = 0) {
    if (ContentPage() == W().TabSheetWizardWelcome && !Continue()) return false;
    if (!Choose(W().ChooseMediaType, media) || !Continue()) return false;
    return ContentPage() == W().TabSheetWizardSelectVolume;
  }
  // Clicks the source tree's row that shows the image file.
  bool PickDisk(const std::string& imagePath) {
    QTreeView* tree = W().SelectVolumeTreeListView;
    const QModelIndex row = RowWithText(tree, QString::fromStdString(std::filesystem::path(imagePath).filename().string()));
    if (!row.isValid()) {
      ADD_FAILURE() << "no row for " << imagePath;
      return false;
    }
    ClickRow(tree, row);
    // The window's caption names the disk in use.
    const QString name = QString::fromStdString(std::filesystem::path(imagePath).filename().string());
    if (!W().windowTitle().contains(name)) {
      ADD_FAILURE() << "the click on " << imagePath << " did not choose it (caption " << W().windowTitle().toStdString() << ")";
      return false;
    }
    return true;
  }
  // Welcome -> volume page, the image loaded (through the File menu or the tool bar) and picked.
  bool OpenImage(const std::string& path, bool throughToolbar = false) {
    return ToVolumePage() && LoadImage(path, throughToolbar) && PickDisk(path);
  }
  // The image opened and browsed as it is: the results page shows its volume.
  bool BrowseImage(const std::string& path) {
    if (!OpenImage(path) || !Continue() || !Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)))
      return false;
    for (int step = 0; step < 2 && ContentPage() != W().TabSheetWizardRecover; ++step)
      if (!Continue()) return false;
    return ContentPage() == W().TabSheetWizardRecover;
  }
  // The image opened, and the scan of that scenario run on it.
  bool ScanImage(const std::string& path, TScanType scenario) { return OpenImage(path) && Scan(scenario); }
  // Clicks the source tree's row whose name holds text; false (and a test failure) when there is none.
  bool ClickDiskRow(const std::string& text) {
    const QModelIndex row = RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(text));
    if (!row.isValid()) {
      ADD_FAILURE() << "no row for " << text;
      return false;
    }
    ClickRow(W().SelectVolumeTreeListView, row);
    return true;
  }
  // Welcome -> the RAID media kind (switched on in the settings) -> volume page, with the two member
  // images loaded.
  bool ToRaidVolumePageWith(const std::string& first, const std::string& second) {
    Config->SetValue("raid", "enable", "1");
    return ToVolumePage(4) && LoadImage(first) && LoadImage(second);
  }
  // From the volume page with a disk picked, to the diagnostics page; false with offered false where the
  // settings do not offer the diagnostics scenario.
  bool ToDiagnosticsPage(bool& offered) {
    offered = false;
    if (!Continue() || ContentPage() != W().TabSheetWizardScenario) {
      ADD_FAILURE() << "Continue did not lead to the scenario page";
      return false;
    }
    for (int i = 0; i < W().ChooserScenario->Count(); ++i)
      offered |= W().ChooserScenario->GetItem(i)->ItemID == static_cast<int32_t>(TScanType::scanDiskDiags);
    if (!offered || !Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDiskDiags))) return false;
    for (int step = 0; step < 2 && ContentPage() != W().TabSheetWizardDiskDiags; ++step)
      if (!Continue()) return false;
    return ContentPage() == W().TabSheetWizardDiskDiags;
  }
  // From the volume page with a disk picked to the tools page; false where the settings do not offer the
  // disk tools.
  bool ToToolsPage() {
    if (!Continue() || ContentPage() != W().TabSheetWizardScenario) return false;
    bool offered = false;
    for (int i = 0; i < W().ChooserScenario->Count(); ++i)
      offered |= W().ChooserScenario->GetItem(i)->ItemID == static_cast<int32_t>(TScanType::scanDiskTools);
    if (!offered || !Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDiskTools))) return false;
    return Continue() && ContentPage() == W().TabSheetWizardDiskTools;
  }
  // The tools page's entry of that tool; nullptr where the settings do not offer it.
  TChooserItem* DiskTool(int32_t tool) {
    for (int i = 0; i < W().ChooserDiskTools->Count(); ++i)
      if (W().ChooserDiskTools->GetItem(i)->ItemID == tool) return W().ChooserDiskTools->GetItem(i);
    return nullptr;
  }
  // Ticks a check box of the scenario page when it is not ticked yet.
  void Tick(QAbstractButton* box) {
    if (box->isChecked()) return;
    if (!box->isVisible()) W().ImageScenarioDetailsClick();
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  }
  // From the volume page with a disk picked: scenario, check page, and the scan (which runs in the
  // progress window until it ends).
  bool Scan(TScanType scenario, const std::function<void()>& onScenarioPage = nullptr) {
    if (!Continue() || ContentPage() != W().TabSheetWizardScenario) return false;
    if (!Choose(W().ChooserScenario, static_cast<int32_t>(scenario))) return false;
    if (onScenarioPage) onScenarioPage();
    if (!Continue() || ContentPage() != W().TabSheetWizardCheck) return false;
    return Continue();
  }

  // Saves into a new folder: selects everything shown in the table (Edit, Select all) and clicks the
  // tool bar's Save; the file dialog is answered with the proposed name inside the folder.
  bool SaveAllShown(const std::string& folder) {
    std::filesystem::create_directories(folder);
    ClickRow(W().NewFileListGrid, GridCell(0));
    if (!MenuClick("MenuItemEdit", "ActionSelectAll")) return false;
    Fake.FileNames.push_back(folder + "/" + kProposedName);
    return ToolClick("ActionSave");
  }

  // ---- What the test looks at ----

  // The tree's selected node and the table show the same folder.
  void ExpectTreeAndTableAgree(const std::string& where) {
    TVolumeItem* node = W().GetNodeItem(W().SelectedFolderNode());
    TVolumeItem* shown = W().fTableModel ? W().fTableModel->Folder() : nullptr;
    EXPECT_EQ(shown, node) << where << ": the table shows another folder than the tree's selected node ("
                           << (node ? node->getName() : "none") << " vs " << (shown ? shown->getName() : "none") << ")";
  }

  // The kernel's message for a block device: "add", "remove" or "change" of a whole disk or a partition
  // ("disk", "partition"), handed in as the machine's own would come (the walk hears none of those).
  void DeviceEvent(const std::string& action, const std::string& name, const std::string& devType = "disk") {
    std::string event;
    for (const std::string& field : {action + "@/devices/virtual/block/" + name, "ACTION=" + action,
                                     std::string("SUBSYSTEM=block"), "DEVNAME=" + name, "DEVTYPE=" + devType})
      event.append(field).push_back('\0');
    ASSERT_LT(W().fDeviceChange->SocketHandle(), 0) << "the walk's window hears the machine's own devices";
    if (W().fDeviceChange->HandleDatagram(reinterpret_cast<const uint8_t*>(event.data()), event.size(), 0))
      W().fDeviceChange->FirePending();
  }

  int LogCount(const std::string& part) {
    int n = 0;
    for (const auto& l : Log->Snapshot())
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }

  // The answer of a save dialog that keeps the name the dialog proposed.
  static constexpr const char* kProposedName = "*";

  TFakeDialogs& Fake;
  TTempDir Images;
  std::unique_ptr<TTempDir> Home;
  std::string OldHome;
  TCaptureSink* Log = nullptr;
  TTextFileLogSink* LogFile = nullptr;
  // The entry the language window offered when it was shown, before the walk chose its language.
  std::string LanguageOffered;
  // Runs when the language window shows, before the walk answers it; false leaves it unanswered.
  std::function<bool(TLanguageForm&)> OnLanguageForm;
  bool Started = false;
  int Exit = -1;
};

class WalkTest : public UiTest, public TWalkDriver {
protected:
  WalkTest() : TWalkDriver(UiTest::Fake) {}
  using TWalkDriver::Fake;
  void SetUp() override {
    UiTest::SetUp();
    Begin();
  }
  void TearDown() override {
    End();
    UiTest::TearDown();
  }
};

// A walk whose disk list holds the images of the test images folder (KVTESTROOT): images made in
// Images / "images" are listed as the program lists them, without a Load image.
class TestImagesWalk : public WalkTest {
protected:
  void SetUp() override {
    WalkTest::SetUp();
    std::filesystem::create_directories(Images / "images");
    setenv("KVTESTROOT", Images.Path.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KVTESTROOT");
    WalkTest::TearDown();
  }
};

}  // namespace walk

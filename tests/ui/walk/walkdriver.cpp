// The walk's helpers and driver, compiled once for every walk test program and the screenshots.
#include "tests/ui/walk/walkdriver.h"

namespace walk {

// The same n and seed always give the same bytes. The std::mt19937 engine is seeded from seed by a
// fixed multiply-add, and each byte is ' ' plus a draw mod 90, so every byte lies between 32
// (space) and 121 ('y'). The expected hashes are computed from these bytes at run time.
std::string Pattern(size_t n, uint32_t seed) {
  std::mt19937 g(seed * 2654435761u + 17u);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(' ' + g() % 90);
  return s;
}

// Declares the drive on the fake device tree, then fills all of it. The pattern is sectors × 512
// bytes held in memory at once: 2048 sectors make a 1 MiB string. Seeding by minor gives drives
// with different minors different contents.
void AddDrive(TFakeDevices& devices, const std::string& name, int64_t sectors, int minor, const std::string& model) {
  devices.Drive(name, sectors, minor, model);
  devices.Fill(name, Pattern(static_cast<size_t>(sectors) * 512, static_cast<uint32_t>(minor)));
}

// True only when the command exits with 0. The code starts at -1, so unless RunCapture stores an
// exit code of 0 the call reports failure. The captured output is dropped.
bool Run(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code == 0;
}

const std::vector<TTreeEntry>& FamilyTree() {
  // Twenty entries, each a path, a size in bytes and a removed flag. The static vector is built on
  // first use and shared by every image made from it. All three entries under Projects/Removed
  // project are flagged, and the image makers also remove that folder as a whole.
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

// Writes each entry below root with Pattern bytes seeded 1, 2, 3… in list order. It records each
// SHA-256 under the entry's relative path and lists the flagged entries in image.Deleted. Because
// the seed restarts at 1 on every call, the FAT32 and NTFS images hold the same bytes for the same
// path.
void WriteTree(const std::string& root, TMadeImage& image) {
  uint32_t seed = 1;
  for (const TTreeEntry& e : FamilyTree()) {
    const std::string data = Pattern(e.Size, seed++);
    const std::filesystem::path p = std::filesystem::path(root) / e.Path;
    // Parent folders such as Documents/Letters/Old letters are made as needed, so the order of
    // entries in the list does not matter.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    image.Files[e.Path] = Sha256Hex(data);
    if (e.Deleted) image.Deleted.push_back(e.Path);
  }
}

namespace {

// Builds the FAT32 image from the family tree. The files are first written to a folder beside the
// image and copied in with mcopy -s; the removed ones are then deleted inside the image with mdel
// and mdeltree.
TMadeImage MakeFat32ImageOnce(const TTempDir& dir, const std::string& name) {
  TMadeImage image;
  // When several tools are missing, Why names the last one checked, and the image is returned
  // unbuilt.
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mdeltree"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / name;
  const std::string src = dir / ("tree-" + name);
  WriteTree(src, image);
  // -C creates the image file, 36000 blocks of 1 KiB, with one sector per cluster (-s 1).
  if (!Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "FAMILY", "-C", image.Path, "36000"})) {
    image.Why = "mkfs.fat failed";
    return image;
  }
  std::vector<std::string> copy = {"mcopy", "-s", "-i", image.Path};
  // Only the tree's top-level entries are named here; -s copies each one recursively into the
  // volume's root ::/.
  for (const auto& top : std::filesystem::directory_iterator(src)) copy.push_back(top.path().string());
  copy.push_back("::/");
  if (!Run(copy)) image.Why = "mcopy failed";
  // Files inside Projects/Removed project are skipped here because mdeltree below removes that
  // folder with everything in it. The other four flagged files are deleted one by one. A failed
  // step sets Why, but the later steps still run.
  for (const std::string& f : image.Deleted)
    if (f.rfind("Projects/Removed project/", 0) != 0 && !Run({"mdel", "-i", image.Path, "::/" + f}))
      image.Why = "mdel failed";
  if (!Run({"mdeltree", "-i", image.Path, "::/Projects/Removed project"})) image.Why = "mdeltree failed";
  return image;
}

// Builds an NTFS image by mounting it with ntfs-3g and writing the tree through the mount. This
// needs FUSE access and root; lacking either returns the image unbuilt with its reason.
TMadeImage MakeNtfsImageOnce(const TTempDir& dir, const std::string& name, const std::string& label) {
  TMadeImage image;
  if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g")) image.Why = "tool missing: mkntfs or ntfs-3g";
  if (access("/dev/fuse", R_OK | W_OK) != 0 || getuid() != 0) image.Why = "ntfs-3g needs FUSE";
  if (!image) return image;
  image.Path = dir / name;
  { std::ofstream(image.Path, std::ios::binary | std::ios::trunc); }
  std::vector<std::string> mkntfs = {"mkntfs", "-F", "-Q", "-q", image.Path};
  // With a label, -L and the label go just before the image path, which stays the last argument.
  if (!label.empty()) mkntfs.insert(mkntfs.end() - 1, {"-L", label});
  // The empty file made above is extended by truncate to 24 << 20 = 25,165,824 bytes (24 MiB)
  // before mkntfs formats it; a failure of either step stops the build.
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
  // Files are written through the mount, so they reach the image only through ntfs-3g.
  WriteTree(mnt, image);
  // The whole tree is written and flushed before anything is removed, so the removed files existed
  // on the volume first.
  sync();
  for (const std::string& f : image.Deleted) std::filesystem::remove(std::filesystem::path(mnt) / f);
  std::error_code ec;
  // The error_code overload does not throw when the folder cannot be removed.
  std::filesystem::remove_all(std::filesystem::path(mnt) / "Projects/Removed project", ec);
  // umount also takes its input from /dev/null. A failed unmount returns the image with Why set.
  if (RunWithInput({"umount", mnt}, "/dev/null") != 0) image.Why = "umount failed";
  return image;
}

}  // namespace

// Draws a w × h picture from gradients plus seeded noise: red is x*7 plus 0–8 from the engine. Qt
// then encodes it in the named format into an in-memory buffer and returns those bytes.
std::string PictureBytes(const char* format, int w, int h, uint32_t seed) {
  QImage picture(w, h, QImage::Format_RGB32);
  std::mt19937 g(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      picture.setPixel(x, y, qRgb((x * 7 + static_cast<int>(g() % 9)) & 255, (y * 5) & 255, (x ^ y) & 255));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, format);
  return bytes.toStdString();
}

namespace {

// Lays out a 4 MiB raw disk with no file system and three files at fixed offsets for carving. The
// JPEG sits at 64 KiB (65,536), the PNG at 1 MiB + 512 (1,049,088) and the ZIP at 2 MiB + 4 KiB
// (2,101,248). Each hash goes into image.Files and, if asked, each file's bytes into *bytesOut.
TMadeImage MakeCarvingImageOnce(const TTempDir& dir, std::map<std::string, std::string>* bytesOut) {
  TMadeImage image;
  if (!HaveTool("zip")) image.Why = "tool missing: zip";
  if (!image) return image;
  const std::string zipSrc = dir / "zipsrc";
  std::filesystem::create_directories(zipSrc);
  std::ofstream(zipSrc + "/first.txt") << Pattern(5000, 91);
  std::ofstream(zipSrc + "/second.txt") << Pattern(3000, 92);
  const std::string zipPath = dir / "planted.zip";
  int code = -1;
  // zip runs inside the source folder through sh, so the archive stores the bare names first.txt
  // and second.txt. The -X option leaves out extra file attributes.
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
  // A zero-filled disk of 4 << 20 = 4,194,304 bytes.
  std::string disk(4 << 20, '\0');
  for (const auto& [file, at] : planted) {
    if (at.second.empty()) image.Why = "no bytes for " + file;
    // Replacing exactly as many bytes as are inserted keeps the disk at 4 MiB, as long as each
    // file ends before that size. A file with no bytes still gets its hash recorded, with Why set
    // just above.
    disk.replace(static_cast<size_t>(at.first), at.second.size(), at.second);
    image.Files[file] = Sha256Hex(at.second);
    if (bytesOut) (*bytesOut)[file] = at.second;
  }
  image.Path = dir.WriteFile("walk-carving.img", disk);
  return image;
}

// Makes a disk whose partition table is empty although a FAT16 volume lies at 1 MiB. The disk is a
// first MiB of zeros with only the signature bytes of sector 0, then the 16 MiB volume (16384
// blocks of 1 KiB, holding Holiday plan.txt), then 1 MiB of zeros: 18 MiB in all.
TMadeImage MakeLostPartitionImageOnce(const TTempDir& dir) {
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
  // The hash is of the same Pattern(4000, 77) bytes that were written to the copied file, so it
  // matches the file inside the volume.
  image.Files["Holiday plan.txt"] = Sha256Hex(Pattern(4000, 77));
  std::string disk(1 << 20, '\0');
  // Bytes 510 and 511 of the first 512-byte sector carry the signature that marks that sector as a
  // boot record with a partition table.
  disk[510] = '\x55';
  disk[511] = '\xAA';
  // The partition table (offset 446) stays all zeros: its one entry was deleted.
  disk += ReadWholeFile(part);
  disk += std::string(1 << 20, '\0');
  image.Path = dir.WriteFile("walk-lostpart.img", disk);
  return image;
}

// The tools' images are made once per test program, the first time a row asks, in a folder the program
// keeps; every row gets a copy of its own where it asked (a row may write to its copy). Distinct names
// stay distinct images, as each was made by its own run of the tools.
TMadeImage MadeOncePerProgram(const std::string& recipe, const std::string& path,
                              const std::function<TMadeImage(const TTempDir&, const std::string&)>& make) {
  // Both statics live for the whole program: kept holds every image made, and made maps each
  // recipe to its result, failures included. A recipe whose first attempt failed is found in made
  // and is never run again, so every later row gets the same reason.
  static TTempDir kept;
  static std::map<std::string, TMadeImage> made;
  auto it = made.find(recipe);
  if (it == made.end()) {
    std::string name = recipe;
    // The kept file is named after the recipe with '/' turned into '_'. For example, "ntfs DATA
    // sub/x.img" becomes "ntfs DATA sub_x.img" and stays a file in the kept folder.
    std::replace(name.begin(), name.end(), '/', '_');
    it = made.emplace(recipe, make(kept, name)).first;
  }
  // Each caller gets its own copy at path, overwriting any file already there. A row that writes
  // to its image therefore never changes the kept one or another row's copy.
  TMadeImage copy = it->second;
  if (!copy) return copy;
  copy.Path = path;
  std::error_code ec;
  std::filesystem::copy_file(it->second.Path, path, std::filesystem::copy_options::overwrite_existing, ec);
  // A failed copy is reported through Why, and Path is already set to the caller's path.
  if (ec) copy.Why = "copying the image made before failed: " + ec.message();
  return copy;
}

}  // namespace

// The name is part of the recipe, so two names mean two separate runs of the tools, though both
// are filled from the same tree.
TMadeImage MakeFat32Image(const TTempDir& dir, const std::string& name) {
  return MadeOncePerProgram("fat32 " + name, dir / name, MakeFat32ImageOnce);
}

namespace {

// Makes a FAT32 volume whose DATA folder holds twelve files, then formats the same image again.
// image.Files keeps the hashes of the files written before the second format.
TMadeImage MakeFormattedAgainImageOnce(const TTempDir& dir) {
  TMadeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / "formatted-again.img";
  if (!Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "CARD", "-C", image.Path, "40960"}) ||
      !Run({"mmd", "-i", image.Path, "::/DATA"})) {
    image.Why = "mkfs.fat or mmd failed";
    return image;
  }
  std::vector<std::string> copy = {"mcopy", "-i", image.Path};
  // File sizes grow by 7000 from 40,000 bytes (F000.BIN) to 117,000 bytes (F011.BIN), each with
  // its own seed from 50 to 61.
  for (int i = 0; i < 12; ++i) {
    const std::string name = Sprintf("F%03d.BIN", i);
    const std::string bytes = Pattern(40000 + 7000 * size_t(i), uint32_t(50 + i));
    image.Files["DATA/" + name] = Sha256Hex(bytes);
    copy.push_back(dir.WriteFile(name, bytes));
  }
  copy.push_back("::/DATA/");
  // Without -C, mkfs.fat formats the existing image file in place. This second format uses -s 8,
  // where the first used -s 1.
  if (!Run(copy) || !Run({"mkfs.fat", "-F", "32", "-s", "8", "-n", "CARD", image.Path}))
    image.Why = "mcopy or the second mkfs.fat failed";
  return image;
}

}  // namespace

// The lambda ignores the kept name, so the kept file is always formatted-again.img in the kept
// folder.
TMadeImage MakeFormattedAgainImage(const TTempDir& dir) {
  return MadeOncePerProgram("formatted again", dir / "formatted-again.img",
                            [](const TTempDir& kept, const std::string&) { return MakeFormattedAgainImageOnce(kept); });
}

// Two FAT32 images under different names, and so from separate runs of the tools.
std::pair<TMadeImage, TMadeImage> MakeRaidMemberImages(const TTempDir& dir) {
  return {MakeFat32Image(dir, "walk-member-a.img"), MakeFat32Image(dir, "walk-member-b.img")};
}

// Both label and name are part of the recipe, so the same file name with another label is another
// image. The label is captured by reference, which holds because the maker runs inside this call.
TMadeImage MakeNtfsImage(const TTempDir& dir, const std::string& name, const std::string& label) {
  return MadeOncePerProgram("ntfs " + label + " " + name, dir / name,
                            [&label](const TTempDir& kept, const std::string& keptName) {
                              return MakeNtfsImageOnce(kept, keptName, label);
                            });
}

// The planted bytes are filled only by the first call, the one that builds the image. The static
// map keeps them so later callers still get them in *bytesOut. It stays empty if that first build
// stopped before planting.
TMadeImage MakeCarvingImage(const TTempDir& dir, std::map<std::string, std::string>* bytesOut) {
  static std::map<std::string, std::string> planted;
  TMadeImage image = MadeOncePerProgram("carving", dir / "walk-carving.img", [](const TTempDir& kept, const std::string&) {
    return MakeCarvingImageOnce(kept, &planted);
  });
  if (bytesOut)
    for (const auto& [file, bytes] : planted) (*bytesOut)[file] = bytes;
  return image;
}

TMadeImage MakeLostPartitionImage(const TTempDir& dir) {
  return MadeOncePerProgram("lost partition", dir / "walk-lostpart.img",
                            [](const TTempDir& kept, const std::string&) { return MakeLostPartitionImageOnce(kept); });
}

std::string MakeSparseImage(const TTempDir& dir, int64_t bytes) {
  const std::string path = dir / "walk-sparse.img";
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  // truncate extends the emptied file to the given size without writing to it. On failure an empty
  // path is returned instead of the file's path.
  if (truncate(path.c_str(), bytes) != 0) return "";
  return path;
}

// Maps each regular file below root, by its path relative to root, to the SHA-256 of its contents.
// An error opening or walking the tree ends the loop without throwing, so a missing root gives an
// empty map.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file())
      out[std::filesystem::relative(it->path(), root).string()] = Sha256Hex(ReadWholeFile(it->path().string()));
  return out;
}

// Finds the saved key for path: either an exact match, or a key ending in '/' followed by path. So
// "CARD/D001/F0.BIN" matches "D001/F0.BIN" but "XD001/F0.BIN" does not. With several matches the
// first in key order wins; with none the result is an empty string.
std::string SavedAs(const std::map<std::string, std::string>& saved, const std::string& path) {
  for (const auto& [rel, sha] : saved)
    if (rel == path || (rel.size() > path.size() && rel.compare(rel.size() - path.size(), path.size(), path) == 0 &&
                        rel[rel.size() - path.size() - 1] == '/'))
      return rel;
  return "";
}

// Collects the keys of the English language file: the text before the first '=' on each line.
// Lines without '=' are skipped, as are comment lines (';') and section lines ('['). A missing
// file gives an empty set.
std::set<std::string> LanguageKeys() {
  std::set<std::string> keys;
  std::ifstream in(KvBinaryDir() + "/app/lang/en.lif");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == ';' || line[0] == '[') continue;
    std::string key = line.substr(0, eq);
    // A key that starts with these three bytes has them cut off before it is stored.
    if (key.rfind("\xEF\xBB\xBF", 0) == 0) key = key.substr(3);
    keys.insert(key);
  }
  return keys;
}

// Gathers the non-empty texts a user could see in top and its visible child widgets. These are
// titles, labels, buttons, tabs, line edits, menu items with their shortcuts, combo entries, text
// lines, and item views' headers and cells.
void CollectTextsOf(QWidget* top, std::set<std::string>& out) {
  auto add = [&out](const QString& s) {
    if (!s.isEmpty()) out.insert(s.toStdString());
  };
  // A menu item shows its text and, beside it, its shortcut as Qt names the keys.
  auto addItem = [&add](QAction* item) {
    // Hidden menu items are skipped. An item with no shortcut gives an empty shortcut text, which
    // adds nothing.
    if (!item->isVisible()) return;
    add(item->text());
    add(item->shortcut().toString(QKeySequence::NativeText));
  };
  {
    add(top->windowTitle());
    // A pop-up menu's items are actions, not child widgets, so findChildren would miss them; they
    // are read from the menu directly.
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
      // Chooser captions are inserted as they are, empty ones included.
      if (auto* c = qobject_cast<TChooser*>(w))
        for (int i = 0; i < c->Count(); ++i) out.insert(c->GetItem(i)->Caption);
      if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
        QAbstractItemModel* m = v->model();
        if (!m) continue;
        for (int c = 0; c < m->columnCount(); ++c) add(m->headerData(c, Qt::Horizontal).toString());
        // Reads at most 200 rows per parent and recurses only through column 0, down to five
        // levels (depths 0–4). A huge or deep model therefore adds a bounded number of texts.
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

// Covers every visible top-level widget, including open pop-up menus and dialogs.
void CollectShownTexts(std::set<std::string>& out) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible()) CollectTextsOf(top, out);
}

// Returns true as soon as condition holds and false once boundMs has passed. The condition is
// checked before each wait, so a condition already true costs no event processing.
bool WaitFor(const std::function<bool()>& condition, int boundMs) {
  QElapsedTimer t;
  t.start();
  // The wait sleeps until an event comes; the tick wakes it for what another thread changes without one.
  QTimer tick;
  // Every 5 ms the tick's timer event ends the wait, so the bound is checked about that often even
  // when nothing else happens.
  tick.start(5);
  while (!condition()) {
    if (t.elapsed() > boundMs) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Handles events for ms milliseconds and returns only after that time is up, even if the queue
// stays empty.
void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  // Every event that comes meanwhile is handled; between them the wait sleeps.
  QTimer end;
  end.setSingleShot(true);
  end.setTimerType(Qt::PreciseTimer);
  // The timer restarts with the time that is left after each event. With ms = 100 and an event at
  // 30 ms, it is set to 70 and fires at the end unless another event comes first.
  for (qint64 left = ms; left > 0; left = ms - t.elapsed()) {
    end.start(static_cast<int>(left));
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

// Makes later Pass calls block until LetGo. Readers already past the gate are not stopped.
void TReadGate::Hold() {
  std::lock_guard<std::mutex> g(FLock);
  FHeld = true;
}

// The flag is cleared under the lock, and the waiters are woken after the lock is released.
void TReadGate::LetGo() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FHeld = false;
  }
  FChanged.notify_all();
}

// True while at least one reader is waiting in Pass, which tells a test that its read has reached
// the gate.
bool TReadGate::Holding() {
  std::lock_guard<std::mutex> g(FLock);
  return FWaiting > 0;
}

// Blocks a reading thread while the gate is held and counts it in FWaiting. After two minutes the
// thread goes on even if the gate is still held, so a reader never waits longer than that.
void TReadGate::Pass() {
  std::unique_lock<std::mutex> lock(FLock);
  if (!FHeld) return;
  ++FWaiting;
  FChanged.wait_for(lock, std::chrono::minutes(2), [this] { return !FHeld; });
  --FWaiting;
}

// Only reads from threads other than the application's main thread wait at the gate. The main
// thread never does, so the event loop that WaitFor and Settle depend on keeps running while a
// background read is held.
bool THeldImageDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  if (QThread::currentThread() != QCoreApplication::instance()->thread()) Gate->Pass();
  return TImageDisk::readBlocksImpl(first, count, buffer);
}

// Installs a pacer clock whose every reading is 2000 more than the last. The counter is a single
// static shared by every such clock; it starts at 0 and is never reset, so the very first reading
// is 2000.
TSteppingProgressClock::TSteppingProgressClock() {
  TProgressPacer::SetClock([] {
    static std::atomic<int64_t> now{0};
    return now += 2000;
  });
}

// The form's clock reads FNowMs at each call, so the elapsed time is whatever value the test has
// stored there.
THeldElapsedClock::THeldElapsedClock() {
  TProgressForm::SetClock([now = FNowMs] { return now->load(); });
}

// Message boxes always go to the fake, whatever Real() says.
int TRealSaveDialog::MessageDlg(const std::string& c, const std::string& t, TMsgDlgType k, const std::vector<int>& b,
                                QWidget* p) {
  return Fake.MessageDlg(c, t, k, b, p);
}

int TRealSaveDialog::MessageDlgDefault(const std::string& c, const std::string& t, TMsgDlgType k,
                                       const std::vector<int>& b, int d, QWidget* p) {
  return Fake.MessageDlgDefault(c, t, k, b, d, p);
}

// Opening files also always goes to the fake; only the three save dialogs below can be real.
std::string TRealSaveDialog::OpenFileName(const std::string& t, const std::string& i, const std::string& f,
                                          QWidget* p) {
  return Fake.OpenFileName(t, i, f, p);
}

// With Real() false the fake answers. Otherwise the program's own dialog is shown through Shown,
// which counts it.
std::string TRealSaveDialog::SaveFileName(const std::string& t, const std::string& i, const std::string& f,
                                          QWidget* p) {
  if (!Real()) return Fake.SaveFileName(t, i, f, p);
  return Shown([&] { return Dialogs().SaveFileName(t, i, f, p); });
}

std::string TRealSaveDialog::SaveTargetName(const std::string& t, const std::string& i, QWidget* p) {
  if (!Real()) return Fake.SaveTargetName(t, i, p);
  return Shown([&] { return Dialogs().SaveTargetName(t, i, p); });
}

std::string TRealSaveDialog::SaveTargetFolder(const std::string& t, const std::string& i, QWidget* p) {
  if (!Real()) return Fake.SaveTargetFolder(t, i, p);
  return Shown([&] { return Dialogs().SaveTargetFolder(t, i, p); });
}

// Counts the real dialog and clears the dialog service while the dialog runs. This object is set
// as the service again only after the dialog returns.
std::string TRealSaveDialog::Shown(const std::function<std::string()>& dialog) {
  ++RealShown;
  SetDialogService(nullptr);
  const std::string chosen = dialog();
  SetDialogService(this);
  return chosen;
}

// Polls every 10 ms for a visible top-level widget that accept takes. The first one found is acted
// on once, and polling then stops.
TWindowWatch::TWindowWatch(std::function<bool(QWidget*)> accept, std::function<void(QWidget*)> act)
    : Accept(std::move(accept)), Act(std::move(act)) {
  Timer.setInterval(10);
  QObject::connect(&Timer, &QTimer::timeout, this, [this] { Check(); });
  Timer.start();
}

void TWindowWatch::Check() {
  if (Fired) return;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !Accept(w)) continue;
    Fired = true;
    Timer.stop();
    // The action may open a modal window of its own: it runs from the loop, not inside this check.
    QPointer<QWidget> target(w);
    // The QPointer turns null if the window is destroyed before the zero-delay timer runs, and
    // then nothing is done.
    QTimer::singleShot(0, this, [this, target] {
      if (target) Act(target);
    });
    return;
  }
}

// Sets up one walk: its own devices, a new temporary HOME, paths and Qt settings that follow that
// home, a capture log and a log file inside it. End undoes these steps, so each Begin needs its
// End before the next Begin.
void TWalkDriver::Begin() {
  // The walk lists the disks of its own empty device tree, never the machine's: another program's loop
  // device or a person's USB stick would be listed with texts of its own. A test that wants devices
  // makes its own tree over this one.
  OwnDevices = std::make_unique<TFakeDevices>();
  Home = std::make_unique<TTempDir>();
  // The old HOME is kept for End to restore; an unset one is kept as an empty string.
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
  // Log is a raw pointer into the sink the logger now owns; End removes that sink before clearing
  // the pointer.
  Log = sink.get();
  // Counts left from an earlier walk would point past the new log's lines.
  FLogCounts.clear();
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

// Log lines are appended, so several walks can write to the same file.
void TWalkDriver::End() {
  // KV_WALK_LOG names a file that gets the walk's log lines, for a look at a failed walk.
  if (const char* keep = std::getenv("KV_WALK_LOG"); keep && Log) {
    std::ofstream out(keep, std::ios::app);
    for (const std::string& line : Log->Snapshot()) out << line << "\n";
  }
  // Both sinks leave the logger before the home holding the log file is deleted below. HOME is set
  // back before the path state is reinitialised.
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
  OwnDevices.reset();
}

// Both the native and the INI user-scope settings go to $HOME/.config. With no HOME set, nothing
// changes.
void TWalkDriver::FollowHomeWithQtSettings() {
  const char* home = std::getenv("HOME");
  if (!home) return;
  const QString folder = QString::fromLocal8Bit(home) + "/.config";
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

// Runs the program body with Images as its lock folder and answers the language window when it
// appears. After the main window shows, it runs walkBody and then ends the program. Exit gets the
// body's return value.
void TWalkDriver::RunProgram(const std::function<void()>& walkBody, const std::string& locale) {
  TProgramBodyOptions options;
  options.LockFolder = Images.Path;
  TWindowWatch language([](QWidget* w) { return dynamic_cast<TLanguageForm*>(w) != nullptr; },
                        [this, locale](QWidget* w) {
                          auto* form = static_cast<TLanguageForm*>(w);
                          LanguageOffered = form->ComboBox1->currentText().toStdString();
                          if (OnLanguageForm && !OnLanguageForm(*form)) return;
                          // The locale whose entry equals the requested one is chosen; if none is
                          // equal, the offered language stays. When OnLanguageForm returns false,
                          // the window is left to that hook and not confirmed here.
                          for (size_t i = 0; i < Language->Locales.size(); ++i)
                            if (Language->Locales[i] == locale) form->ComboBox1->setCurrentIndex(static_cast<int>(i));
                          QTest::mouseClick(form->Button1, Qt::LeftButton);
                        });
  options.AfterShow = [this, &walkBody](TForm1&) {
    Settle();
    walkBody();
    // The user ends the program; a window still open modally is closed first.
    QTimer::singleShot(0, Form1, [this] {
      // The queued exit runs only after walkBody returns and after the events queued before it.
      // Form1 is checked again, as the window may be gone by then.
      if (!Form1) return;
      // The walk closed the program itself: its quit came before this loop ran.
      if (!Form1->isVisible()) {
        QCoreApplication::quit();
        return;
      }
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      // The program is ended through the File menu as a user would. If that click fails, the
      // window is closed directly.
      if (!MenuClick("MenuItemFile", "ActionExit")) Form1->close();
    });
  };
  Started = true;
  Exit = RunProgramBody(*qApp, options);
}

// Looks up the menu and the command by object name. With expectFailure, a missing one returns
// false without a test failure.
bool TWalkDriver::MenuClick(const char* menuName, const char* actionName, bool expectFailure) {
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

// Opens the menu by clicking the centre of its title in the bar, waits for it to show, then clicks
// the centre of the item. A hidden or disabled item closes the menu and fails.
bool TWalkDriver::MenuBarClick(QMenuBar* bar, QMenu* menu, QAction* action, const std::string& what,
                               bool expectFailure) {
  auto fail = [&](const std::string& why) {
    if (!expectFailure) ADD_FAILURE() << "menu " << what << ": " << why;
    return false;
  };
  if (!bar || !menu || !action) return fail("no such menu or command");
  if (!bar->actions().contains(menu->menuAction()) || !menu->menuAction()->isVisible())
    return fail("menu not in the menu bar");
  QWidget* window = bar->window();
  Activate(window);
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  if (!WaitFor([&] { return menu->isVisible(); })) return fail("menu does not open");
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
  // The window is made active again unless the command opened a modal window, which then keeps the
  // focus.
  if (window->isVisible() && !QApplication::activeModalWidget()) Activate(window);
  Settle();
  return true;
}

// Keeps the focused widget of window. Pending events are handled, the window asks for the system
// focus back if it lost it, and the old focus widget is focused again.
void TWalkDriver::RestoreFocusBehindPopup(QWidget* window) {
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

// A tool bar button matches by its action's object name or by the action's command property.
QWidget* TWalkDriver::ToolButtonOf(const char* actionName) {
  auto* bar = W().findChild<QToolBar*>("ToolBar1");
  if (!bar) return nullptr;
  for (QAction* a : bar->actions())
    if (a->objectName() == actionName || a->property("command").toString() == actionName)
      return bar->widgetForAction(a);
  return nullptr;
}

// Fails the test when the button is missing, hidden or disabled. Otherwise it clicks the button
// and lets events settle.
bool TWalkDriver::ToolClick(const char* actionName) {
  QWidget* button = ToolButtonOf(actionName);
  if (!button || !button->isVisible() || !button->isEnabled()) {
    ADD_FAILURE() << "tool button " << actionName << " not there, hidden or disabled";
    return false;
  }
  QTest::mouseClick(button, Qt::LeftButton);
  Settle();
  return true;
}

bool TWalkDriver::ButtonClick(QAbstractButton* button, const char* what) {
  if (!button || !button->isVisible() || !button->isEnabled()) {
    ADD_FAILURE() << what << " not there, hidden or disabled";
    return false;
  }
  QTest::mouseClick(button, Qt::LeftButton);
  Settle();
  return true;
}

bool TWalkDriver::Continue() { return ButtonClick(W().BitBtnWizardContinue, "Continue"); }

// The queued answers and file name serve the dialogs the tool asks. It waits until no modal window
// and no progress window remain, settles 200 ms, then clears both queues so nothing is left for a
// later step.
bool TWalkDriver::ContinueTool(std::deque<int> answers, const std::string& file) {
  Fake.Asked.clear();
  Fake.Answers = std::move(answers);
  Fake.FileNames = {file};
  const bool done = Continue() && WaitFor([&] { return !QApplication::activeModalWidget() && !ProgressForm->isVisible(); });
  Settle(200);
  Fake.Answers.clear();
  Fake.FileNames.clear();
  return done;
}

bool TWalkDriver::CanContinue() {
  return W().BitBtnWizardContinue->isVisible() && W().BitBtnWizardContinue->isEnabled();
}

bool TWalkDriver::CanGoBack() { return W().BitBtnWizardBack->isVisible() && W().BitBtnWizardBack->isEnabled(); }

// Finds the item's index by ID (the last match wins if IDs repeat) and pages back until the index
// is at or after the first shown item. It then scans the middle line every 4 px for the item and
// pages forward up to ten times. The click lands 20 px right of the first pixel that hits the
// item.
bool TWalkDriver::Choose(TChooser* chooser, int32_t itemId) {
  int index = -1;
  for (int i = 0; i < chooser->Count(); ++i)
    if (chooser->GetItem(i)->ItemID == itemId) index = i;
  if (index < 0 || !chooser->isVisible()) {
    ADD_FAILURE() << chooser->objectName().toStdString() << ": no entry " << itemId;
    return false;
  }
  while (index < chooser->FirstVisible() && chooser->BackButton()->isEnabled())
    QTest::mouseClick(chooser->BackButton(), Qt::LeftButton);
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

// Searches depth-first in display order over every row, expanded or not, for a first column
// containing text. For example, "D123 (" finds "D123 (5)"; the bracket keeps the search from
// matching longer names that start the same way.
QModelIndex TWalkDriver::RowWithText(QTreeView* tree, const QString& text, const QModelIndex& parent) {
  QAbstractItemModel* m = tree->model();
  for (int r = 0; r < m->rowCount(parent); ++r) {
    const QModelIndex i = m->index(r, 0, parent);
    if (i.data().toString().contains(text)) return i;
    const QModelIndex below = RowWithText(tree, text, i);
    if (below.isValid()) return below;
  }
  return QModelIndex();
}

// If activateWindow leaves another window active, the application is told the active window
// directly.
void TWalkDriver::Activate(QWidget* window) {
  if (QApplication::activeWindow() == window) return;
  window->activateWindow();
  if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
}

// Scrolls first so that the row's rectangle lies in the viewport and the click hits the row.
void TWalkDriver::ClickRow(QAbstractItemView* view, const QModelIndex& index) {
  Activate(view->window());
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  Settle();
}

// A single click comes before the double click, as it does when a user double-clicks.
void TWalkDriver::DoubleClickRow(QAbstractItemView* view, const QModelIndex& index) {
  Activate(view->window());
  view->scrollTo(index);
  const QPoint at = view->visualRect(index).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  Settle();
}

// Moves to the first entry, then presses Down up to count times until the current text contains
// the file's name. Returns whether it got there.
bool TWalkDriver::ChooseFileInList(QComboBox* combo, const std::string& path) {
  const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
  combo->setFocus();
  QTest::keyClick(combo, Qt::Key_Home);
  for (int i = 0; i < combo->count() && !combo->currentText().contains(name); ++i) QTest::keyClick(combo, Qt::Key_Down);
  return combo->currentText().contains(name);
}

// Finds the Qt file dialog's name field by its object name, activates the dialog and focuses the
// field so typing goes there.
QLineEdit* TWalkDriver::FileNameField(QWidget* dialog) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  if (!edit) {
    ADD_FAILURE() << "the file dialog has no name field";
    return nullptr;
  }
  Activate(dialog);
  edit->setFocus();
  return edit;
}

// Clicks half an indentation left of the row, in the branch column where the tree draws the arrow.
// With an indentation of 20, that is 10 px left of the row's left edge.
void TWalkDriver::ClickExpander(QTreeView* tree, const QModelIndex& index) {
  tree->scrollTo(index);
  const QRect r = tree->visualRect(index);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(r.left() - tree->indentation() / 2, r.center().y()));
  Settle();
}

// Names are in column 1. Returns -1 when no row has the name or the grid has no model.
int TWalkDriver::GridRow(const QString& name) {
  QAbstractItemModel* m = W().NewFileListGrid->model();
  for (int r = 0; m && r < m->rowCount(); ++r)
    if (m->index(r, 1).data().toString() == name) return r;
  return -1;
}

QStringList TWalkDriver::GridNames() {
  QStringList names;
  QAbstractItemModel* m = W().NewFileListGrid->model();
  for (int r = 0; m && r < m->rowCount(); ++r) names << m->index(r, 1).data().toString();
  return names;
}

// The first name is clicked alone, which replaces the selection; each later name is clicked with
// Ctrl, which adds it. A missing name stops the loop with the earlier rows still selected.
bool TWalkDriver::HighlightRows(const std::vector<QString>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    const int r = GridRow(names[i]);
    if (r < 0) {
      ADD_FAILURE() << "no row " << names[i].toStdString();
      return false;
    }
    W().NewFileListGrid->scrollTo(GridCell(r));
    QTest::mouseClick(W().NewFileListGrid->viewport(), Qt::LeftButton,
                      i == 0 ? Qt::KeyboardModifiers() : Qt::ControlModifier,
                      W().NewFileListGrid->visualRect(GridCell(r)).center());
    Settle();
  }
  return true;
}

// Starts from the tree's selected folder so the table lists it, then opens folders until name is
// listed.
bool TWalkDriver::ShowFolderListing(const QString& name) {
  ClickRow(W().fFolderTree, W().SelectedFolderNode());
  if (OpenFolderListing(name)) return true;
  ADD_FAILURE() << name.toStdString() << " is not listed among " << GridNames().join(", ").toStdString();
  return false;
}

// Up to eight times, while name is not listed, double-clicks the first container row in the table.
// Returns false as soon as the table has no container left.
bool TWalkDriver::OpenFolderListing(const QString& name) {
  for (int depth = 0; depth < 8 && GridRow(name) < 0; ++depth) {
    int folder = -1;
    for (int r = 0; r < W().NewFileListGrid->model()->rowCount() && folder < 0; ++r)
      if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) folder = r;
    if (folder < 0) return false;
    DoubleClickRow(W().NewFileListGrid, GridCell(folder));
  }
  return GridRow(name) >= 0;
}

QWidget* TWalkDriver::NavPage() { return W().PageControlWizardNavigation->currentWidget(); }

std::string TWalkDriver::ContentName() { return ContentPage() ? ContentPage()->objectName().toStdString() : ""; }

std::string TWalkDriver::NavName() { return NavPage() ? NavPage()->objectName().toStdString() : ""; }

std::string TWalkDriver::HeaderTitle() { return W().LabelWizardHeaderTitle->text().toStdString(); }

// The path is queued for the open dialog before the command that asks for it runs.
bool TWalkDriver::LoadImage(const std::string& path, bool throughToolbar) {
  Fake.FileNames.push_back(path);
  return throughToolbar ? ToolClick("ToolButtonLoadImageFile") : MenuClick("MenuItemFile", "ActionLoadImageFile");
}

// Adds the image as a disk whose background reads wait at the returned gate, then scans its
// partitions, mounts it and refreshes the disk tree. The gate is shared between the disk and the
// caller.
TWalkDriver::THeldImage TWalkDriver::LoadHeldImage(const std::string& path) {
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

// From the welcome page, one Continue comes first; choosing the media then leads to the volume
// page.
bool TWalkDriver::ToVolumePage(int32_t media) {
  if (ContentPage() == W().TabSheetWizardWelcome && !Continue()) return false;
  if (!Choose(W().ChooseMediaType, media) || !Continue()) return false;
  return ContentPage() == W().TabSheetWizardSelectVolume;
}

// Picks the disk by the image's file name. The click counts only if the window's caption then
// names that file.
bool TWalkDriver::PickDisk(const std::string& imagePath) {
  QTreeView* tree = W().SelectVolumeTreeListView;
  const QModelIndex row =
      RowWithText(tree, QString::fromStdString(std::filesystem::path(imagePath).filename().string()));
  if (!row.isValid()) {
    ADD_FAILURE() << "no row for " << imagePath;
    return false;
  }
  ClickRow(tree, row);
  // The window's caption names the disk in use.
  const QString name = QString::fromStdString(std::filesystem::path(imagePath).filename().string());
  if (!W().windowTitle().contains(name)) {
    ADD_FAILURE() << "the click on " << imagePath << " did not choose it (caption " << W().windowTitle().toStdString()
                  << ")";
    return false;
  }
  return true;
}

bool TWalkDriver::OpenImage(const std::string& path, bool throughToolbar) {
  return ToVolumePage() && LoadImage(path, throughToolbar) && PickDisk(path);
}

// Opens the image, chooses the browse scenario, then continues at most twice more to reach the
// recover page.
bool TWalkDriver::BrowseImage(const std::string& path) {
  if (!OpenImage(path) || !Continue() || !Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)))
    return false;
  for (int step = 0; step < 2 && ContentPage() != W().TabSheetWizardRecover; ++step)
    if (!Continue()) return false;
  return ContentPage() == W().TabSheetWizardRecover;
}

bool TWalkDriver::ClickDiskRow(const std::string& text) {
  const QModelIndex row = RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(text));
  if (!row.isValid()) {
    ADD_FAILURE() << "no row for " << text;
    return false;
  }
  ClickRow(W().SelectVolumeTreeListView, row);
  return true;
}

// RAID is enabled in the configuration before the pages are walked; both images are then loaded on
// the volume page.
bool TWalkDriver::ToRaidVolumePageWith(const std::string& first, const std::string& second) {
  Config->SetValue("raid", "enable", "1");
  return ToVolumePage(4) && LoadImage(first) && LoadImage(second);
}

// offered tells whether the scenario list had disk diagnostics at all. A false result with offered
// false means the entry was missing, not that a step failed.
bool TWalkDriver::ToDiagnosticsPage(bool& offered) {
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

// Works like ToDiagnosticsPage, except that a single Continue must reach the tools page.
bool TWalkDriver::ToToolsPage() {
  if (!Continue() || ContentPage() != W().TabSheetWizardScenario) return false;
  bool offered = false;
  for (int i = 0; i < W().ChooserScenario->Count(); ++i)
    offered |= W().ChooserScenario->GetItem(i)->ItemID == static_cast<int32_t>(TScanType::scanDiskTools);
  if (!offered || !Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDiskTools))) return false;
  return Continue() && ContentPage() == W().TabSheetWizardDiskTools;
}

// Returns the first chooser item with that ID, or null.
TChooserItem* TWalkDriver::DiskTool(int32_t tool) {
  for (int i = 0; i < W().ChooserDiskTools->Count(); ++i)
    if (W().ChooserDiskTools->GetItem(i)->ItemID == tool) return W().ChooserDiskTools->GetItem(i);
  return nullptr;
}

// A ticked box is left alone. For a hidden box the scenario details are shown first; the click
// then lands 8 px from the box's left edge.
void TWalkDriver::Tick(QAbstractButton* box) {
  if (box->isChecked()) return;
  if (!box->isVisible()) W().ImageScenarioDetailsClick();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Walks to the scenario page, chooses the scenario, runs the optional hook, goes to the check page
// and gives one last Continue that starts the scan. Each page must be the expected one.
bool TWalkDriver::Scan(TScanType scenario, const std::function<void()>& onScenarioPage) {
  if (!Continue() || ContentPage() != W().TabSheetWizardScenario) return false;
  if (!Choose(W().ChooserScenario, static_cast<int32_t>(scenario))) return false;
  if (onScenarioPage) onScenarioPage();
  if (!Continue() || ContentPage() != W().TabSheetWizardCheck) return false;
  return Continue();
}

// The first row is clicked so the table has the focus for Select All. The proposed name inside
// folder is queued for the save dialog before the Save tool is clicked.
bool TWalkDriver::SaveAllShown(const std::string& folder) {
  std::filesystem::create_directories(folder);
  ClickRow(W().NewFileListGrid, GridCell(0));
  if (!MenuClick("MenuItemEdit", "ActionSelectAll")) return false;
  Fake.FileNames.push_back(folder + "/" + kProposedName);
  return ToolClick("ActionSave");
}

// Compares the folder behind the tree's selected node with the folder the table lists; either one
// may be null.
void TWalkDriver::ExpectTreeAndTableAgree(const std::string& where) {
  TVolumeItem* node = W().GetNodeItem(W().SelectedFolderNode());
  TVolumeItem* shown = W().fTableModel ? W().fTableModel->Folder() : nullptr;
  EXPECT_EQ(shown, node) << where << ": the table shows another folder than the tree's selected node ("
                         << (node ? node->getName() : "none") << " vs " << (shown ? shown->getName() : "none") << ")";
}

// Builds a datagram in the kernel's uevent form: a header action@devpath followed by KEY=VALUE
// fields, each ended by a NUL. The datagram is fed straight to the window's device watcher, which
// must have no socket open.
void TWalkDriver::DeviceEvent(const std::string& action, const std::string& name, const std::string& devType) {
  std::string event;
  for (const std::string& field : {action + "@/devices/virtual/block/" + name, "ACTION=" + action,
                                   std::string("SUBSYSTEM=block"), "DEVNAME=" + name, "DEVTYPE=" + devType})
    event.append(field).push_back('\0');
  ASSERT_LT(W().fDeviceChange->SocketHandle(), 0) << "the walk's window hears the machine's own devices";
  // Pending changes are fired only when the watcher accepted the datagram.
  if (W().fDeviceChange->HandleDatagram(reinterpret_cast<const uint8_t*>(event.data()), event.size(), 0))
    W().fDeviceChange->FirePending();
}

int TWalkDriver::LogCount(const std::string& part) {
  // The walk's log only grows: each count goes on from the lines it read before.
  auto& [read, count] = FLogCounts[part];
  // For example, with 2 matches in the first lines and then 1 more after new lines arrive, the two
  // calls return 2 and 3, not 2 and 1.
  count += Log->CountSince(part, read);
  return count;
}

// The UI base is set up before the walk's home and logs, and it is torn down only after End.
void WalkTest::SetUp() {
  UiTest::SetUp();
  Begin();
}

void WalkTest::TearDown() {
  End();
  UiTest::TearDown();
}

// KVTESTROOT points the program at Images, and the images folder is created first. TearDown unsets
// it before the walk ends.
void TestImagesWalk::SetUp() {
  WalkTest::SetUp();
  std::filesystem::create_directories(Images / "images");
  setenv("KVTESTROOT", Images.Path.c_str(), 1);
}

void TestImagesWalk::TearDown() {
  unsetenv("KVTESTROOT");
  WalkTest::TearDown();
}

}  // namespace walk

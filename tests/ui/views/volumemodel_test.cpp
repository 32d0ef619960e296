// ctest-labels: ui-views
// The result tree and table models over a live item tree: texts, counts, pictures, the size column at
// the edges of 64 bits, the class-name column, and the sort that must not move a child list under a
// reader that holds the view lock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "core/lang.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/views_fakes.h"
#include "ui/views/fileiconlist.h"
#include "ui/views/volumemodel.h"

namespace volumemodel_test {

class TFakeIcons : public IFileIconList {
public:
  bool IconsOn() const override { return On; }
  int32_t getImageIndex(const std::string& name) override {
    Asked.push_back(name);
    auto it = Answers.find(name);
    return it == Answers.end() ? -1 : it->second;
  }
  bool On = true;
  std::map<std::string, int32_t> Answers;
  std::vector<std::string> Asked;
};

TEST(VolumeTreeModel, FolderTextCountsAllChildrenAndTheTreeOnlyFolders) {
  TViewTree t;
  TViewItem* f = t.root->folder("docs");
  f->file("a.txt");
  f->folder("sub1");
  f->file("b.txt");
  f->folder("sub2");
  f->file("c.txt");
  TVolumeTreeModel model(&t.engine);
  EXPECT_EQ(model.getRoot(), static_cast<TBaseObject*>(t.root.get()));
  EXPECT_EQ(model.getText(static_cast<TBaseObject*>(f)), "docs (5)");
  EXPECT_EQ(model.getChildCount(static_cast<TBaseObject*>(f)), 2);
  EXPECT_FALSE(model.isLeaf(static_cast<TBaseObject*>(f)));
  auto* second = TVolumeTreeModel::AsItem(model.getChild(static_cast<TBaseObject*>(f), 1));
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isContainer());
  EXPECT_EQ(model.getChild(static_cast<TBaseObject*>(f), 2), nullptr);
  EXPECT_EQ(model.getChild(static_cast<TBaseObject*>(f), -1), nullptr);
  TVolumeTableModel table(&t.engine, f, nullptr);
  EXPECT_EQ(table.getRowCount(), 5);
}

TEST(VolumeTreeModel, NoNodeAndForeignObjectsAreNeutral) {
  TViewTree t;
  TVolumeTreeModel model(&t.engine);
  TVolumeTreeModel other(nullptr);  // any TBaseObject that is no item
  for (TTreeNode node : {TTreeNode(nullptr), TTreeNode(static_cast<TBaseObject*>(&other))}) {
    EXPECT_TRUE(model.isLeaf(node));
    EXPECT_EQ(model.getText(node), "");
    EXPECT_EQ(model.getChildCount(node), 0);
    EXPECT_EQ(model.getChild(node, 0), nullptr);
    EXPECT_EQ(model.getImageIndex(node, true), 0);
  }
  EXPECT_EQ(other.getRoot(), nullptr);
}

TEST(VolumeTreeModel, EmptyFolderIsAskedForChildrenAtEveryCall) {
  TViewTree t;
  TViewItem* empty = t.root->folder("empty");
  TVolumeTreeModel model(&t.engine);
  model.isLeaf(static_cast<TBaseObject*>(empty));
  model.getText(static_cast<TBaseObject*>(empty));
  model.getChildCount(static_cast<TBaseObject*>(empty));
  EXPECT_EQ(empty->AddChildrenCalls, 3);
  // One describe is one load.
  model.describe(static_cast<TBaseObject*>(empty));
  EXPECT_EQ(empty->AddChildrenCalls, 4);
}

TEST(VolumeTreeModel, SkippedFolderShowsTheEngineTextForSkip) {
  TViewTree t;
  TViewItem* f = t.root->folder("big");
  f->file("x");
  f->setFlag(TVolumeItemFlag::SKIPFOREACH, true);
  TVolumeTreeModel model(&t.engine);
  // Without a listener the engine's text is the key.
  EXPECT_EQ(model.getText(static_cast<TBaseObject*>(f)), "big (skip)");
}

// A folder whose reader could not read its listing whole says so beside its count in the tree and in the
// table's type column; the mark of a reader that finds it while loading the folder is in the first text.
TEST(VolumeTreeModel, AFolderNotReadWholeSaysSoInTheTreeAndTheTable) {
  // Marks itself as a reader does when a block of its listing cannot be read.
  class TShortListing : public TViewItem {
  public:
    using TViewItem::TViewItem;
    bool addChildren(int32_t level, int32_t maxLevel) override {
      setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
      return TViewItem::addChildren(level, maxLevel);
    }
  };
  struct TCase {
    const char* What;
    uint64_t Flags;
    const char* TreeText;
    const char* TypeText;
  };
  const TCase cases[] = {
      {"read whole", 0, "big (2)", "Folder"},
      {"not read whole", TVolumeItemFlag::LISTING_INCOMPLETE, "big (2, ListingIncomplete)", "Folder, ListingIncomplete"},
      {"deleted and not read whole", TVolumeItemFlag::LISTING_INCOMPLETE | TVolumeItemFlag::DELETED,
       "big (2, ListingIncomplete)", "Folder, ListingIncomplete"},
      {"skipped and not read whole", TVolumeItemFlag::LISTING_INCOMPLETE | TVolumeItemFlag::SKIPFOREACH,
       "big (skip, ListingIncomplete)", "skip"},
  };
  for (const TCase& c : cases) {
    TViewTree t;
    TViewItem* big = t.root->folder("big");
    big->file("a");
    big->file("b");
    big->setFlag(c.Flags, true);
    TVolumeTreeModel tree(&t.engine);
    EXPECT_EQ(tree.getText(static_cast<TBaseObject*>(big)), c.TreeText) << c.What;
    EXPECT_EQ(tree.describe(static_cast<TBaseObject*>(big)).Text, c.TreeText) << c.What;
    TVolumeTableModel table(&t.engine, t.root.get(), nullptr);
    ASSERT_EQ(table.getRowCount(), 1);
    EXPECT_EQ(table.getCellText(0, 2), c.TypeText) << c.What;
  }
  TViewTree t;
  auto* loaded = new TShortListing("late", t.root->getVolume(), true);
  t.root->add(loaded);
  TVolumeTreeModel tree(&t.engine);
  EXPECT_EQ(tree.describe(static_cast<TBaseObject*>(loaded)).Text, "late (0, ListingIncomplete)");
  TVolumeTableModel table(&t.engine, t.root.get(), nullptr);
  EXPECT_EQ(table.getCellText(0, 2), "Folder, ListingIncomplete");
}

// A folder as a reader lists it: files and folders made at each listing, with the marks a reader or the
// walk's checks set while listing.
class TListedFolder : public TViewItem {
public:
  using TViewItem::TViewItem;
  bool addChildren(int32_t level, int32_t maxLevel) override {
    TViewItem::addChildren(level, maxLevel);
    if (Incomplete) setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
    for (int i = 0; i < Files; ++i) file("f" + std::to_string(i));
    for (int i = 0; i < Folders; ++i) {
      TViewItem* sub = folder("d" + std::to_string(i));
      if (i == 0 && ChildPointsBack) sub->markPointsBack("/");
    }
    return true;
  }
  int64_t folderPlace() override { return Place; }
  bool liesInsideParent() override { return InsideParent; }
  bool knownChildCounts(uint32_t& all, uint32_t& folders) override {
    if (Known.first < 0) return false;
    all = static_cast<uint32_t>(Known.first);
    folders = static_cast<uint32_t>(Known.second);
    return true;
  }
  int Files = 0, Folders = 0;
  bool Incomplete = false, ChildPointsBack = false, InsideParent = false;
  int64_t Place = kNoFolderPlace;
  std::pair<int, int> Known{-1, -1};
};

// The tree shows a folder it has not opened from a count: the listing is let go again at once and its counts
// kept, the folder's marks stay in its text, and only a listing that holds a folder pointing back (told once)
// is kept. A folder filled by a scan is counted from its children; opening a folder or showing it in the table
// lists it for good.
TEST(VolumeTreeModel, AFolderOnlyShownIsCountedWithoutKeepingItsListing) {
  struct TCase {
    const char* What;
    std::function<void(TListedFolder&)> Set;
    const char* Text;
    bool Leaf;
    uint32_t Held;       // children the folder holds after three describes
    int Listings;        // its reader's listings in those three
    uint64_t Marks;      // flags it shows
  };
  const TCase cases[] = {
      {"files and folders", [](TListedFolder& f) { f.Files = 3, f.Folders = 2; }, "big (5)", false, 0, 1, 0},
      {"files only", [](TListedFolder& f) { f.Files = 4; }, "big (4)", true, 0, 1, 0},
      {"listing not read whole", [](TListedFolder& f) { f.Files = 2, f.Incomplete = true; },
       "big (2, ListingIncomplete)", true, 0, 1, TVolumeItemFlag::LISTING_INCOMPLETE},
      {"a folder in it points back", [](TListedFolder& f) { f.Files = 1, f.Folders = 1, f.ChildPointsBack = true; },
       "big (2)", false, 2, 1, 0},
      {"it lies inside its parent", [](TListedFolder& f) { f.Files = 3, f.Place = 7, f.InsideParent = true; },
       "big (0, PointsBack)", true, 0, 0, TVolumeItemFlag::POINTS_BACK},
      {"its reader knows its counts", [](TListedFolder& f) { f.Files = 1, f.Known = {7, 3}; }, "big (7)", false, 0, 0, 0},
      {"empty: asked each time", [](TListedFolder&) {}, "big (0)", true, 0, 3, 0},
      {"filled by a scan", [](TListedFolder& f) {
         f.setFlag(TVolumeItemFlag::NOADDCHILDREN, true);
         f.file("x");
         f.folder("y");
       }, "big (2)", false, 2, 0, 0},
  };
  for (const TCase& c : cases) {
    TViewTree t;
    auto* big = new TListedFolder("big", t.root->getVolume(), true);
    t.root->add(big);
    c.Set(*big);
    const int before = big->AddChildrenCalls;
    TVolumeTreeModel tree(&t.engine);
    const auto node = static_cast<TBaseObject*>(big);
    TVolumeTreeModel::TNodeView view;
    for (int i = 0; i < 3; ++i) {
      view = tree.describe(node);
      EXPECT_EQ(view.Text, c.Text) << c.What;
    }
    EXPECT_EQ(view.Leaf, c.Leaf) << c.What;
    EXPECT_EQ(big->getChildCount(true), c.Held) << c.What;
    EXPECT_EQ(big->AddChildrenCalls - before, c.Listings) << c.What;
    EXPECT_EQ(big->status() & (TVolumeItemFlag::LISTING_INCOMPLETE | TVolumeItemFlag::POINTS_BACK), c.Marks) << c.What;
    EXPECT_EQ(tree.getText(node), c.Text) << c.What;
    EXPECT_EQ(tree.isLeaf(node), c.Leaf) << c.What;
    EXPECT_EQ(tree.getChildCount(node), view.ChildCount) << c.What;
  }

  // Opened, it is listed for good; a child a scan adds afterwards is counted.
  TViewTree t;
  auto* big = new TListedFolder("big", t.root->getVolume(), true);
  t.root->add(big);
  big->Files = 3;
  big->Folders = 2;
  TVolumeTreeModel tree(&t.engine);
  const auto node = static_cast<TBaseObject*>(big);
  EXPECT_EQ(tree.describe(node).Text, "big (5)");
  EXPECT_EQ(tree.getChildren(node).size(), 2u);
  EXPECT_EQ(big->getChildCount(true), 5u);
  EXPECT_EQ(tree.describe(node).Text, "big (5)");
  EXPECT_EQ(big->AddChildrenCalls, 2);
  big->file("late");
  EXPECT_EQ(tree.describe(node).Text, "big (6)");
  // Counted only, then shown in the table: the table lists it for good.
  auto* other = new TListedFolder("other", t.root->getVolume(), true);
  t.root->add(other);
  other->Files = 4;
  EXPECT_EQ(tree.describe(static_cast<TBaseObject*>(other)).Text, "other (4)");
  EXPECT_EQ(other->getChildCount(true), 0u);
  std::mutex viewLock;
  TVolumeTableModel table(&t.engine, other, nullptr, &viewLock);
  EXPECT_EQ(table.getRowCount(), 4);
  EXPECT_EQ(other->getChildCount(true), 4u);
  other->file("late");
  EXPECT_EQ(tree.describe(static_cast<TBaseObject*>(other)).Text, "other (5)");
}

TEST(VolumeTreeModel, PicturesByFlagDeletedBeforeLost) {
  TViewTree t;
  struct Case {
    const char* name;
    bool folder;
    uint64_t flags;
    int32_t closed, expanded;
  };
  const Case cases[] = {
      {"plain folder", true, 0, 1, 2},
      {"deleted folder", true, TVolumeItemFlag::DELETED, 8, 7},
      {"lost folder", true, TVolumeItemFlag::LOST, 18, 17},
      {"deleted lost folder", true, TVolumeItemFlag::DELETED | TVolumeItemFlag::LOST, 8, 7},
      {"file", false, TVolumeItemFlag::DELETED, 0, 0},
  };
  TVolumeTreeModel model(&t.engine);
  for (const Case& c : cases) {
    TViewItem* item = c.folder ? t.root->folder(c.name) : t.root->file(c.name);
    item->setFlag(c.flags, true);
    EXPECT_EQ(model.getImageIndex(static_cast<TBaseObject*>(item), false), c.closed) << c.name;
    EXPECT_EQ(model.getImageIndex(static_cast<TBaseObject*>(item), true), c.expanded) << c.name;
  }
  TViewItem* results = t.root->folder("SearchResults");
  t.engine.FSearchResults = results;
  EXPECT_EQ(model.getImageIndex(static_cast<TBaseObject*>(results), false), 15);
}

TEST(VolumeTableModel, SizeColumnIsScaledToItsUnit) {
  const struct {
    int64_t size;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1024, "1.00K"},
      {1536, "1.50K"},
      {2ll << 30, "2.00G"},
      {(2ll << 30) - 1, "2.00G"},
      {5ll << 40, "5.00T"},
      {std::numeric_limits<int64_t>::max(), "8388608.00T"},
      {-1, "0 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(TVolumeTableModel::SizeText(c.size), c.text) << c.size;
  // The German window writes the size with its decimal comma, as the rest of its sizes.
  TLanguageScope german("de");
  EXPECT_EQ(TVolumeTableModel::SizeText(1536), "1,50K");
  // A count of bytes has no fraction ("300,00B" was shown).
  EXPECT_EQ(TVolumeTableModel::SizeText(300), "300 B");
}

TEST(VolumeTableModel, CellsOfFilesAndFolders) {
  TViewTree t;
  TViewItem* f = t.root->folder("f");
  TViewItem* file = f->file("b.bin", 1025);
  file->Time = 0;
  file->Id = 77;
  TViewItem* typed = f->file("c.jpg", 10);
  typed->setMimeType("image/jpeg");
  typed->Time = 1700000000;
  TViewItem* folder = f->folder("a");
  TViewItem* skipped = f->file("d", 1);
  skipped->setFlag(TVolumeItemFlag::SKIPFOREACH, true);
  t.volume.FSortType = 1;  // by name, folders first
  TVolumeTableModel m(&t.engine, f, nullptr);
  ASSERT_EQ(m.getRowCount(), 4);
  ASSERT_EQ(m.getItem(0), folder);
  ASSERT_EQ(m.getItem(1), file);
  EXPECT_EQ(m.getCellText(0, 0), "");
  EXPECT_EQ(m.getCellText(0, 1), "a");
  EXPECT_EQ(m.getCellText(0, 2), "Folder");
  EXPECT_EQ(m.getCellText(0, 3), "");
  EXPECT_EQ(m.getCellText(1, 2), "File");
  EXPECT_EQ(m.getCellText(1, 3), "1.00K");
  EXPECT_EQ(m.getCellText(1, 4), "NotAvailable");
  EXPECT_EQ(m.getCellText(1, 5), "77");
  EXPECT_EQ(m.getCellText(2, 2), "image/jpeg");
  EXPECT_NE(m.getCellText(2, 4), "NotAvailable");
  EXPECT_FALSE(m.getCellText(2, 4).empty());
  EXPECT_EQ(m.getCellText(3, 2), "skip");
  // A file whose data were read where they most likely lie says so in its type.
  file->setFlag(TVolumeItemFlag::DATA_GUESSED, true);
  typed->setFlag(TVolumeItemFlag::DATA_GUESSED, true);
  EXPECT_EQ(m.getCellText(1, 2), "File, PossiblyDamaged");
  EXPECT_EQ(m.getCellText(2, 2), "image/jpeg, PossiblyDamaged");
  // Rows and columns outside the table.
  EXPECT_EQ(m.getCellText(4, 1), "");
  EXPECT_EQ(m.getCellText(-1, 1), "");
  EXPECT_EQ(m.getCellText(0, 7), "");
  EXPECT_EQ(m.getItem(4), nullptr);
  EXPECT_EQ(m.getImageIndex(4), 0);
  const char* titles[] = {"Marked", "Name", "Type", "Size", "Date Modified", "ID", "Filesystem"};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(m.getColumnTitle(c), titles[c]);
  EXPECT_EQ(m.getColumnTitle(7), "");
  EXPECT_EQ(m.getColumnCount(), 7);
}

// A file whose bytes do not fit its kind says so where the user chooses what to save.
TEST(VolumeTableModel, APossiblyDamagedFileSaysSoInItsType) {
  TViewTree t;
  TViewItem* f = t.root->folder("f");
  TViewItem* typed = f->file("a.jpg", 10);
  typed->setMimeType("image/jpeg");
  typed->setFlag(TVolumeItemFlag::POSSIBLY_DAMAGED, true);
  f->file("b.bin", 10)->setFlag(TVolumeItemFlag::POSSIBLY_DAMAGED, true);
  f->file("c.jpg", 10)->setMimeType("image/jpeg");
  f->file("d.bin", 10)->setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
  // Found by its content, of a kind whose format gives no end; damage, where there is some, outranks it.
  TViewItem* open = f->file("e.mid", 10);
  open->setMimeType("audio/mid");
  open->markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SizeNotKnown);
  TViewItem* both = f->file("f.mid", 10);
  both->markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SizeNotKnown);
  both->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::StructureBroken);
  // Found where nothing tells where its data lie: it cannot be saved, and says so.
  f->file("g.dat", 10)->setFlag(TVolumeItemFlag::DATA_UNLOCATED, true);
  t.volume.FSortType = 1;
  TVolumeTableModel m(&t.engine, f, nullptr);
  ASSERT_EQ(m.getRowCount(), 7);
  EXPECT_EQ(m.getCellText(0, 2), "image/jpeg, PossiblyDamaged");
  EXPECT_EQ(m.getCellText(1, 2), "File, PossiblyDamaged");
  EXPECT_EQ(m.getCellText(2, 2), "image/jpeg");
  EXPECT_EQ(m.getCellText(3, 2), "File, Incomplete");
  EXPECT_EQ(m.getCellText(4, 2), "audio/mid, SizeNotKnown");
  EXPECT_EQ(m.getCellText(5, 2), "File, PossiblyDamaged");
  EXPECT_EQ(m.getCellText(6, 2), "File, Unlocated");
}

// A folder that points back at a folder above it and one that links in a folder lying elsewhere (the one at its
// own path) are both listed empty; the hint of each says which it is and names the other folder.
TEST(VolumeTableModel, AFolderPointingBackSaysWhereItPointsInItsHint) {
  TViewTree t;
  TViewItem* a = t.root->folder("A");
  t.root->folder("D");
  TViewItem* up = a->folder("UP");
  up->markPointsBack("/A");
  TViewItem* link = a->folder("XD");
  link->markPointsBack("/D");
  t.volume.FSortType = 1;
  TVolumeTableModel m(&t.engine, a, nullptr);
  ASSERT_EQ(m.getRowCount(), 2);
  EXPECT_EQ(m.getCellHint(0, 2), m.getCellText(0, 2) + "\n" + TrFmt("other_doubt_pointsback", "UP", "/A"));
  EXPECT_EQ(m.getCellHint(1, 2), m.getCellText(1, 2) + "\n" + TrFmt("other_doubt_crosslink", "XD", "/D"));
}

TEST(VolumeTableModel, NoFolderGivesAnEmptyTable) {
  TViewTree t;
  TVolumeTableModel m(&t.engine, nullptr, nullptr);
  EXPECT_EQ(m.getRowCount(), 0);
  EXPECT_EQ(m.getCellText(0, 1), "");
  EXPECT_EQ(m.getItem(0), nullptr);
  EXPECT_EQ(m.getImageIndex(0), 0);
}

TEST(VolumeTableModel, FileSystemColumnFallsBackToTheClassName) {
  TViewTree t;
  TViewItem* f = t.root->folder("f");
  f->add(new TOtherViewItem("x", &t.volume));
  TVolumeTableModel m(&t.engine, f, nullptr);
  // No "class_TOtherViewItem" in the language file.
  EXPECT_EQ(m.getCellText(0, 6), "TOtherViewItem");
}

TEST(VolumeTableModel, PicturesOfRows) {
  TViewTree t;
  TViewItem* f = t.root->folder("f");
  t.volume.FSortType = 4;  // by ID keeps our order
  struct Case {
    const char* name;
    bool folder;
    uint64_t flags;
    int32_t image;
  };
  const Case cases[] = {
      {"deleted folder", true, TVolumeItemFlag::DELETED, 8},
      {"deleted file", false, TVolumeItemFlag::DELETED | TVolumeItemFlag::LOST, 5},
      {"lost folder", true, TVolumeItemFlag::LOST, 18},
      {"lost file", false, TVolumeItemFlag::LOST, 16},
      {"folder", true, 0, 1},
      {"known.png", false, 0, 50 + 7},
      {"unknown.xyz", false, 0, 3},
  };
  int64_t id = 1;
  for (const Case& c : cases) {
    TViewItem* item = c.folder ? f->folder(c.name) : f->file(c.name);
    item->setFlag(c.flags, true);
    item->Id = id++;
  }
  TFakeIcons icons;
  icons.Answers["known.png"] = 7;
  TVolumeTableModel m(&t.engine, f, &icons);
  for (int r = 0; r < m.getRowCount(); ++r) {
    auto* item = static_cast<TVolumeItem*>(m.getItem(r));
    const Case* c = nullptr;
    for (const Case& k : cases)
      if (item->getName() == k.name) c = &k;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(m.getImageIndex(r), c->image) << c->name;
  }
  icons.On = false;
  icons.Asked.clear();
  for (int r = 0; r < m.getRowCount(); ++r)
    if (static_cast<TVolumeItem*>(m.getItem(r))->getName() == "known.png") EXPECT_EQ(m.getImageIndex(r), 3);
  EXPECT_TRUE(icons.Asked.empty());
}

// A reader walks the rows of folder F under the view lock while the window builds model after model of
// F with the sort direction flipping: each build sorts F's child list under that lock, so every row the
// reader gets is one of F's children.
TEST(VolumeTableModel, SortRunsUnderTheViewLockWhileAReaderWalksTheRows) {
  TViewTree t;
  TViewItem* f = t.root->folder("F");
  for (int i = 0; i < 10000; ++i) f->file("file" + std::to_string(i), i);
  t.volume.FSortType = 2;
  std::mutex viewLock;
  TVolumeTableModel readerModel(&t.engine, f, nullptr, &viewLock);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> reads{0}, wrong{0};
  std::thread reader([&] {
    int32_t r = 0;
    while (!stop.load()) {
      std::lock_guard<std::mutex> lock(viewLock);
      for (int k = 0; k < 100; ++k, r = (r + 37) % 10000) {
        auto* item = static_cast<TVolumeItem*>(readerModel.getItem(r));
        if (!item || item->getParent() != f) ++wrong;
        ++reads;
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(viewLock);
      t.volume.FSortDir = static_cast<uint32_t>(i % 2);
    }
    TVolumeTableModel m(&t.engine, f, nullptr, &viewLock);
    EXPECT_EQ(m.getRowCount(), 10000);
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  // The last build left the children sorted by size, descending.
  EXPECT_EQ(static_cast<TVolumeItem*>(readerModel.getItem(0))->getSize(), 9999);
}

}  // namespace volumemodel_test

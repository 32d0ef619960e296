// ctest-labels: engine-model
#include <memory>
#include <set>

#include "../support/capture_sink.h"
#include "core/datablock.h"
#include "engine_fakes.h"

namespace volumes_test {

namespace VF = TVolumeItemFlag;

// A folder whose listing makes a fixed set of children, as a reader does on demand.
class TListingItem : public TFakeItem {
public:
  // Passing true to TFakeItem makes this a folder, and Names fixes what every listing of it
  // produces, so tests can count how often a walk or a prune loads it.
  TListingItem(const std::string& name, TVolume* volume, std::vector<std::string> names)
      : TFakeItem(name, volume, true), Names(std::move(names)) {}
  // Every call adds a new item for each name and counts itself in Listings. Tests can then tell a
  // folder that kept its earlier listing (count unchanged) from one that was listed again (count
  // up by one).
  bool addChildren(int32_t level, int32_t maxLevel) override {
    ++Listings;
    for (auto& n : Names) addChild(new TFakeItem(n, FVolume, false, "x"));
    // Ending in the base's addChildren means whatever it does after a listing also runs here, such
    // as the pruning that autoRemoveEmptyFolders turns on.
    return TVolumeItem::addChildren(level, maxLevel);
  }
  std::vector<std::string> Names;
  int Listings = 0;
};

// Passing true to getChildCount and getChild counts and indexes files and folders alike; with
// false only folders are counted, as FolderCountCacheFollowsChanges shows.
std::vector<std::string> ChildNames(TVolumeItem* folder) {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) names.push_back(folder->getChild(i, true)->getName());
  return names;
}

// Volume is declared before Root, so Root and the items under it are destroyed before the volume
// their items point at.
class VolumesTest : public LoggedTest {
protected:
  TTestVolume Volume;
  std::unique_ptr<TFakeItem> Root{new TFakeItem("root", &Volume, true)};
};

TEST_F(VolumesTest, ItemStatusTextNamesFlagsInBitOrder) {
  struct Case {
    uint64_t flags;
    const char* text;
  } cases[] = {{0, ""},
               {VF::DELETED | VF::CONTAINER, "DELETED, CONTAINER"},
               {VF::DATA_CONTIGUOUS | VF::LOST, "LOST, DATA_CONTIGUOUS"},
               {VF::WIPED, "WIPED"}};
  for (auto& c : cases) {
    TFakeItem item("x", &Volume, false);
    // All bits are cleared first so the text shows only c.flags, whatever the constructor set. The
    // LOST case shows the order comes from bit position, not from the order the flags were
    // written.
    item.setFlag(~uint64_t{0}, false);
    item.setFlag(c.flags, true);
    std::string text;
    item.getStatusText(text);
    EXPECT_EQ(text, c.text) << c.flags;
  }
}

TEST_F(VolumesTest, VolumeStatusTextShowsNumberAndTranslatedFlags) {
  std::string text;
  Volume.setFlag(~uint64_t{0}, false);
  Volume.getStatusText(text);
  EXPECT_EQ(text, "(0)");
  Volume.setFlag(TVolumeFlag::flag_mountSuccess | TVolumeFlag::flag_recordReads, true);
  Volume.getStatusText(text);
  // Both bits are in the number, but only flag_mountSuccess has a name in the text;
  // flag_recordReads is set yet not named.
  EXPECT_EQ(text, "(2050), flag_mountSuccess");
}

// Dir 1 reverses the whole order, folder included: ascending gives Z, A, b and descending gives b,
// A, Z. So folders come first only in ascending order.
TEST_F(VolumesTest, SortPutsFoldersFirstAndHonoursKeyAndDirection) {
  struct Case {
    uint32_t type, dir;
    std::vector<std::string> expected;
  } cases[] = {
      {1, 0, {"Z", "A", "b"}},
      {1, 1, {"b", "A", "Z"}},
      // By size: equal sizes fall back to the name; folders ignore sizes.
      {2, 0, {"Y", "Z", "A", "b", "c"}},
  };
  for (auto& c : cases) {
    TFakeItem folder("f", &Volume, true);
    folder.add(new TFakeItem("b", &Volume, false, "12"));
    folder.add(new TFakeItem("Z", &Volume, true));
    folder.add(new TFakeItem("A", &Volume, false, "12"));
    // Only the size case gets the longer file c and the folder Y. Y sorts ahead of Z by name even
    // though it has a size of its own.
    if (c.type == 2) {
      folder.add(new TFakeItem("c", &Volume, false, "1234"));
      auto* y = folder.add(new TFakeItem("Y", &Volume, true));
      y->FakeSize = 99;  // a folder's size never counts
    }
    Volume.FSortType = c.type;
    Volume.FSortDir = c.dir;
    folder.sortChildren();
    EXPECT_EQ(ChildNames(&folder), c.expected) << c.type << "/" << c.dir;
  }
}

// 300 children, where every third is named SAME and the rest same, and every seventh is a folder.
// This gives long runs of equal keys for every sort type from 0 to 4 in both directions.
TEST_F(VolumesTest, SortOfManyEqualItemsKeepsEveryItem) {
  // Equal keys are where a non-strict comparator lets std::sort run past the range.
  for (uint32_t type = 0; type <= 4; ++type) {
    for (uint32_t dir = 0; dir <= 1; ++dir) {
      TFakeItem folder("f", &Volume, true);
      std::set<TVolumeItem*> added;
      // Each pointer add returns goes into added, so the set comparison below finds any lost or
      // duplicated item after the sort.
      for (int i = 0; i < 300; ++i) added.insert(folder.add(new TFakeItem(i % 3 ? "same" : "SAME", &Volume, i % 7 == 0)));
      Volume.FSortType = type;
      Volume.FSortDir = dir;
      folder.sortChildren();
      std::set<TVolumeItem*> after;
      for (uint32_t i = 0; i < folder.getChildCount(true); ++i) after.insert(folder.getChild(i, true));
      EXPECT_EQ(after, added);
      // Sort type 0 with direction 0 never sorts: insertion order stays.
      for (uint32_t i = 1; (type | dir) != 0 && i < folder.getChildCount(true); ++i) {
        // Each neighbouring pair must not go down for dir 0 and must not go up for dir 1. Equal
        // pairs pass either way.
        int32_t cmp = folder.getChild(i - 1, true)->compareItems(folder.getChild(i, true), false, false, false);
        EXPECT_TRUE(dir == 0 ? cmp <= 0 : cmp >= 0);
      }
    }
  }
}

// Sorting once sets a stamp. Renaming "b" to "0" leaves the order a, 0 as it was, and only the
// next add makes sortChildren reorder to 0, a, c.
TEST_F(VolumesTest, SortRunsOnlyWhenTheVolumeOrderChangedOrAChildWasAdded) {
  auto* b = Root->add(new TFakeItem("b", &Volume, false));
  Root->add(new TFakeItem("a", &Volume, false));
  Volume.FSortType = 1;
  Root->sortChildren();
  EXPECT_EQ(ChildNames(Root.get()), (std::vector<std::string>{"a", "b"}));
  // With ASCII folding, "0" sorts before "a", so a re-sort would move it to the front. Its staying
  // second proves no sort ran.
  b->setName("0");
  Root->sortChildren();  // same stamp: nothing moves
  EXPECT_EQ(ChildNames(Root.get()), (std::vector<std::string>{"a", "0"}));
  Root->add(new TFakeItem("c", &Volume, false));
  Root->sortChildren();
  EXPECT_EQ(ChildNames(Root.get()), (std::vector<std::string>{"0", "a", "c"}));
}

TEST_F(VolumesTest, NamesCompareByFoldingOnlyAsciiLetters) {
  // A shorter name that is a prefix of the other sorts first.
  EXPECT_EQ(CompareNamesAsciiNoCase("abc", "ABC"), 0);
  EXPECT_EQ(CompareNamesAsciiNoCase("ab", "abc"), -1);
  EXPECT_EQ(CompareNamesAsciiNoCase("_", "a"), 1);  // '_' (0x5F) after 'A' (0x41)
  // "é" and "É" are different UTF-8 bytes and stay different.
  EXPECT_NE(CompareNamesAsciiNoCase("\xC3\xA9", "\xC3\x89"), 0);
}

// Three refusals: an ancestor (Root), the item itself and null. Each is logged, and none changes
// the tree: leaf keeps no children and stays at index 0 under sub.
TEST_F(VolumesTest, AddChildRefusesNilAndAncestors) {
  auto* sub = Root->add(new TFakeItem("sub", &Volume, true));
  auto* leaf = sub->add(new TFakeItem("leaf", &Volume, true));
  EXPECT_FALSE(leaf->addChild(Root.get()));
  EXPECT_FALSE(leaf->addChild(leaf));
  EXPECT_FALSE(leaf->addChild(nullptr));
  EXPECT_EQ(leaf->getChildCount(true), 0u);
  EXPECT_TRUE(Capture->Contains("addChild isInParentChain!"));
  EXPECT_TRUE(Capture->Contains("addChild child=NULL!"));
  EXPECT_EQ(sub->getParent(), Root.get());
  EXPECT_EQ(leaf->FIndex, 0);
}

// Children are added as a (folder), f (file), b (folder), so folder index 1 is b. Index 2 among
// folders and index 3 among all children are past the end and give null.
TEST_F(VolumesTest, FolderCountCacheFollowsChanges) {
  Root->add(new TFakeItem("a", &Volume, true));
  Root->add(new TFakeItem("f", &Volume, false));
  EXPECT_EQ(Root->getChildCount(false), 1u);
  Root->add(new TFakeItem("b", &Volume, true));
  EXPECT_EQ(Root->getChildCount(false), 2u);
  EXPECT_EQ(Root->getChild(1, false)->getName(), "b");
  EXPECT_EQ(Root->getChild(2, false), nullptr);
  EXPECT_EQ(Root->getChild(3, true), nullptr);
  // Turning a into a file and removing f (all-children index 1) leaves one folder, b. The cached
  // folder count must follow both kinds of change.
  Root->getChild(0, true)->setContainer(false);
  EXPECT_TRUE(Root->removeChild(Root->getChild(1, true)));
  EXPECT_EQ(Root->getChildCount(false), 1u);
}

// The lookup is exact, case included: "Lost" is found again, but "lost" makes a second folder, so
// Root ends with two children.
TEST_F(VolumesTest, FindOrCreateFolderMatchesExactly) {
  auto* a = Root->findOrCreateFolder("Lost");
  EXPECT_EQ(Root->findOrCreateFolder("Lost"), a);
  EXPECT_NE(Root->findOrCreateFolder("lost"), a);
  EXPECT_TRUE(a->isContainer());
  EXPECT_EQ(Root->getChildCount(true), 2u);
}

// Renaming puts _NNNN before the last extension ("x.tar_0001.gz"; ".bashrc" becomes
// "_0001.bashrc") and skips numbers already taken: with a_0001.txt present the duplicate gets
// a_0002. A name that differs only in case, like A_0001.TXT, does not take its number.
TEST_F(VolumesTest, MakeChildNamesUniqueLeavesNoDuplicates) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> expected;  // in sorted order
  } cases[] = {
      {{"A.TXT", "a.txt", "a.txt"}, {"A.TXT", "a_0001.txt", "a.txt"}},
      {{"a.txt", "a.txt", "a_0001.txt"}, {"a_0002.txt", "a.txt", "a_0001.txt"}},
      {{"a.txt", "A_0001.TXT", "a.txt", "a_0002.txt"}, {"a_0001.txt", "a.txt", "A_0001.TXT", "a_0002.txt"}},
      {{"a.txt", "a_0001.txt", "a.txt", "a_0002.txt"}, {"a_0003.txt", "a.txt", "a_0001.txt", "a_0002.txt"}},
      // Names that differ only in case are kept; only truly equal ones are renamed.
      {{"readme", "README"}, {"readme", "README"}},
      {{"Report.txt", "report.txt", "REPORT.TXT"}, {"Report.txt", "report.txt", "REPORT.TXT"}},
      {{"Report.txt", "report.txt", "Report.txt"}, {"Report_0001.txt", "report.txt", "Report.txt"}},
      {{".bashrc", ".bashrc"}, {"_0001.bashrc", ".bashrc"}},
      {{"x.tar.gz", "x.tar.gz", "y"}, {"x.tar_0001.gz", "x.tar.gz", "y"}},
      {{"a", "b"}, {"a", "b"}},
  };
  for (auto& c : cases) {
    TFakeItem folder("f", &Volume, true);
    for (auto& n : c.names) folder.add(new TFakeItem(n, &Volume, false));
    // Each expected list is the order the folder holds after this call, because the call also
    // sorts.
    folder.makeChildNamesUnique(false, false);
    auto names = ChildNames(&folder);
    EXPECT_EQ(names, c.expected);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << "duplicate after " << c.names[0];
  }
  // After the call the volume is left sorting by name (type 1), whatever it was before.
  EXPECT_EQ(Volume.FSortType, 1u);
}

// 10001 equal names must become d plus d_0001 through d_10000, so the counter passes four digits.
// Together with sub that makes 10002 distinct names.
TEST_F(VolumesTest, MakeChildNamesUniqueCountsPastFourDigitsAndRecurses) {
  TFakeItem folder("f", &Volume, true);
  for (int i = 0; i < 10001; ++i) folder.add(new TFakeItem("d", &Volume, false));
  auto* sub = folder.add(new TFakeItem("sub", &Volume, true));
  sub->add(new TFakeItem("q", &Volume, false));
  sub->add(new TFakeItem("Q", &Volume, false));
  Capture->Clear();
  Logger->Level = TLogLevel::INFO;
  // Passing true recurses into sub, where q and Q differ only in case and so both keep their
  // names.
  folder.makeChildNamesUnique(true, false);
  std::set<std::string> names;
  for (uint32_t i = 0; i < folder.getChildCount(true); ++i) names.insert(folder.getChild(i, true)->getName());
  EXPECT_EQ(names.size(), 10002u);
  EXPECT_TRUE(names.count("d_10000"));
  EXPECT_TRUE(names.count("d"));
  EXPECT_EQ(ChildNames(sub), (std::vector<std::string>{"q", "Q"}));
}

// A file 35 folders down is found, as the saves find it; a branch deeper than the saves go is cut off
// alone and the walk goes on with the items after it.
TEST_F(VolumesTest, WalkGoesAsDeepAsTheSavesAndOnAfterADeeperBranch) {
  struct TCase {
    int depth;       // folders in the chain below the root
    int called;      // callback calls expected for the chain
    int warnings;    // "deeper folders are not walked" lines
  };
  // For depth 35 the expected calls are 35 folders, bottom.txt and needle, so 37. For the deep
  // chain they are MaxWalkDepth+1 folders and needle, with one warning for the cut branch.
  for (const TCase c : {TCase{35, 35, 0}, TCase{MaxWalkDepth + 5, MaxWalkDepth + 1, 1}}) {
    // Replacing the unique_ptr frees the previous case's tree, so each case starts from an empty
    // root.
    Root = std::make_unique<TFakeItem>("root", &Volume, true);
    Capture->Clear();
    TFakeItem* parent = Root->add(new TFakeItem("deep", &Volume, true));
    for (int i = 1; i < c.depth; ++i) parent = parent->add(new TFakeItem("d" + std::to_string(i), &Volume, true));
    parent->add(new TFakeItem("bottom.txt", &Volume, false));
    // needle comes after the deep branch, so finding it shows the walk goes on after cutting the
    // branch off.
    Root->add(new TFakeItem("needle", &Volume, false));
    std::vector<std::string> found;
    int calls = 0;
    bool changed = false;
    const bool answer = Root->walkChildren(
        [&](TVolumeItem* item, bool&, bool&) {
          ++calls;
          if (!item->isContainer()) found.push_back(item->getName());
        },
        false, true, 0, changed);
    // True means the callback never asked to stop, even when a branch was cut off.
    EXPECT_TRUE(answer) << c.depth;
    const bool bottomFound = c.depth <= MaxWalkDepth;
    const std::vector<std::string> expected =
        bottomFound ? std::vector<std::string>{"bottom.txt", "needle"} : std::vector<std::string>{"needle"};
    EXPECT_EQ(found, expected) << c.depth;
    EXPECT_EQ(calls, c.called + (bottomFound ? 1 : 0) + 1) << c.depth;
    int warnings = 0;
    for (auto& l : Capture->Snapshot())
      if (l.find("deeper folders are not walked") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, c.warnings) << c.depth;
  }
}

// The starting level counts toward the depth limit. From MaxWalkDepth+1 nothing is called and
// changed is reset to false, while level 33 still visits the child; both calls return true.
TEST_F(VolumesTest, WalkEnteredBelowTheSavesDepthDoesNothingAndGoesOn) {
  Root->add(new TFakeItem("a", &Volume, false));
  int calls = 0;
  bool changed = true;
  EXPECT_TRUE(Root->walkChildren([&](TVolumeItem*, bool&, bool&) { ++calls; }, false, true, MaxWalkDepth + 1, changed));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(changed);
  EXPECT_TRUE(Root->walkChildren([&](TVolumeItem*, bool&, bool&) { ++calls; }, false, true, 33, changed));
  EXPECT_EQ(calls, 1);
}

// A folder of a damaged volume whose listing names itself again (a table entry pointing back up): each
// listing makes a new item for the same folder, without end.
class TSelfListingFolder : public TFakeItem {
public:
  TSelfListingFolder(const std::string& name, TVolume* volume, int* listings)
      : TFakeItem(name, volume, true), Listings(listings) {}
  // Every instance answers 77, so the "again" item a listing makes has the same ID as the folder
  // that listed it.
  int64_t getID() override { return 77; }
  // Each listing adds a fresh self-listing folder and a file. Without a check on IDs, a walk would
  // list "again" inside "again" forever.
  bool addChildren(int32_t level, int32_t maxLevel) override {
    ++*Listings;
    addChild(new TSelfListingFolder("again", FVolume, Listings));
    addChild(new TFakeItem("inside.txt", FVolume, false));
    return TVolumeItem::addChildren(level, maxLevel);
  }
  int* Listings;
};

// The walk goes as deep as a tree goes, but not round a folder that lies inside itself.
TEST_F(VolumesTest, WalkStopsAtAFolderListedInsideItself) {
  int listings = 0;
  Root->addChild(new TSelfListingFolder("loop", &Volume, &listings));
  Root->add(new TFakeItem("after", &Volume, false));
  std::vector<std::string> seen;
  bool changed = false;
  EXPECT_TRUE(Root->walkChildren([&](TVolumeItem* item, bool&, bool&) { seen.push_back(item->getName()); }, false, true,
                                 0, changed));
  // "again" is visited but not listed: it adds no second "again" or "inside.txt" before "after",
  // and listings stays at 1.
  EXPECT_EQ(seen, (std::vector<std::string>{"loop", "again", "inside.txt", "after"}));
  EXPECT_EQ(listings, 1);
  EXPECT_TRUE(Capture->Contains("lies inside itself"));
}

TEST_F(VolumesTest, WalkStopsOnlyAtTheCallbacksStop) {
  for (auto n : {"a", "b", "c"}) Root->add(new TFakeItem(n, &Volume, false));
  std::vector<std::string> seen;
  bool changed = false;
  bool answer = Root->walkChildren(
      [&](TVolumeItem* item, bool& stop, bool&) {
        seen.push_back(item->getName());
        // The callback sets stop on "b". Then "c" is never visited, and walkChildren returns
        // false.
        stop = item->getName() == "b";
      },
      false, true, 0, changed);
  EXPECT_FALSE(answer);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

// A listing the walk made goes again unless something in it is marked changed; then it stays whole, so that the
// folder still shows every entry its listing gives (its count in the tree, its rows).
TEST_F(VolumesTest, WalkDropsWhatItLoadedUnlessMarkedChanged) {
  auto* folder = new TListingItem("lazy", &Volume, {"one", "two", "three"});
  Root->addChild(folder);
  auto* unmarked = new TListingItem("plain", &Volume, {"four", "five"});
  Root->addChild(unmarked);
  auto* marked = Root->add(new TFakeItem("marked", &Volume, true));
  // Neither marked nor hidden reaches the callback, as the expected seen list shows, so
  // SKIPFOREACH keeps a folder and its contents out of the walk.
  marked->setFlag(VF::SKIPFOREACH, true);
  marked->add(new TFakeItem("hidden", &Volume, false));
  std::vector<std::string> seen;
  bool changed = false;
  Root->walkChildren(
      [&](TVolumeItem* item, bool&, bool& ch) {
        seen.push_back(item->getName());
        // Marking only "two" as changed keeps the listing of lazy whole, while plain's listing,
        // with nothing marked, is dropped after the walk.
        ch = item->getName() == "two";
      },
      true, true, 0, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(seen, (std::vector<std::string>{"lazy", "one", "two", "three", "plain", "four", "five"}));
  EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(ChildNames(unmarked), std::vector<std::string>{});
  // Walked again without marks, the folder is not empty, so nothing is loaded or dropped.
  Root->walkChildren([](TVolumeItem*, bool&, bool&) {}, false, true, 0, changed);
  EXPECT_EQ(folder->Listings, 1);
  EXPECT_EQ(ChildNames(folder), (std::vector<std::string>{"one", "two", "three"}));
  // plain was empty again after the first walk, so the second walk lists it once more and drops
  // the result again; lazy kept its children and is not listed a second time.
  EXPECT_EQ(unmarked->Listings, 2);
  EXPECT_EQ(ChildNames(unmarked), std::vector<std::string>{});
}

TEST_F(VolumesTest, RemoveEmptyFoldersLoadsWhenAskedAndStopsOnCancel) {
  Root->add(new TFakeItem("empty", &Volume, true));
  Root->addChild(new TListingItem("lazy", &Volume, {"x"}));
  Root->add(new TFakeItem("file", &Volume, false));
  // Passing true loads lazy before judging it, and its listing gives "x", so only the folder that
  // stays empty is removed.
  Root->removeEmptyFolders(true);
  EXPECT_EQ(ChildNames(Root.get()), (std::vector<std::string>{"lazy", "file"}));

  TScanParams params(0);
  // The cancel check always answers true, so removeEmptyFolders stops before removing anything and
  // the empty child stays.
  params.OnCheckCancel = [](TVolumeItem*, TGeneralParams*) { return true; };
  TTestVolume cancelled(nullptr, &params);
  TFakeItem folder("f", &cancelled, true);
  folder.add(new TFakeItem("empty", &cancelled, true));
  folder.removeEmptyFolders(false);
  EXPECT_EQ(folder.getChildCount(true), 1u);
}

TEST_F(VolumesTest, AutoRemoveEmptyFoldersOptionPrunesAfterAListing) {
  TScanParams params(TRecoveryOption::autoRemoveEmptyFolders);
  TTestVolume volume(nullptr, &params);
  TFakeItem folder("f", &volume, true);
  folder.add(new TFakeItem("empty", &volume, true));
  folder.add(new TFakeItem("file", &volume, false));
  // With maxLevel 0 the option does not prune, so the empty folder survives until the listing with
  // maxLevel 1.
  folder.addChildren(0, 0);  // maxLevel 0: no pruning
  EXPECT_EQ(folder.getChildCount(true), 2u);
  folder.addChildren(0, 1);
  EXPECT_EQ(ChildNames(&folder), (std::vector<std::string>{"file"}));
}

TEST_F(VolumesTest, PathsStartAtTheNearestFileSystemRoot) {
  TFakeDisk disk(16);
  disk.mountpoint = "/mnt/d/";
  TTestVolume volume(&disk);
  std::unique_ptr<TVolumeItem> root(volume.createRootItem("vol"));
  auto* a = new TFakeItem("a", &volume, true);
  root->addChild(a);
  a->addChild(new TFakeItem("b.txt", &volume, false));
  // A volume root takes its path from the disk's mountpoint, and items below it add their names
  // after "/".
  EXPECT_EQ(root->getPath(), "/mnt/d/");
  EXPECT_EQ(a->getChild(0, true)->getPath(), "/mnt/d/a/b.txt");

  auto* r = Root->add(new TFakeItem("R", &Volume, true));
  r->setFlag(VF::IS_FS_ROOT, true);
  // Flagged IS_FS_ROOT, R is where the path begins: "R/a", with nothing of Root's name before it.
  EXPECT_EQ(r->add(new TFakeItem("a", &Volume, false))->getPath(), "R/a");
}

TEST_F(VolumesTest, RootItemAndVolumeUnlinkEachOther) {
  auto volume = std::make_unique<TTestVolume>();
  TVolumeItem* first = volume->createRootItem("first");
  EXPECT_TRUE(first->hasFlag(VF::IS_FS_ROOT));
  // The volume already has a root, so setRootItem logs and keeps the first one.
  volume->setRootItem(Root.get());  // refused: a root is set
  EXPECT_TRUE(Capture->Contains("rootitem is already assigned!"));
  delete first;
  // Deleting the root item clears the volume's pointer to it. Resetting the volume below likewise
  // clears the item's pointer to the volume.
  EXPECT_EQ(volume->getRootItem(), nullptr);
  TVolumeItem* second = volume->createRootItem("second");
  volume.reset();
  EXPECT_EQ(second->getVolume(), nullptr);
  delete second;
}

TEST_F(VolumesTest, ReadStaysInsideTheDisk) {
  TFakeDisk disk(8);
  ASSERT_TRUE(disk.open(false));
  TTestVolume volume(&disk);
  volume.setDiskOffset(1024);
  std::vector<uint8_t> buffer(1024);
  // The disk holds 8 blocks (4096 bytes) and the volume starts at 1024. Relative offset 2560 is
  // disk offset 3584, block 7, and 512 bytes from there end exactly at the disk's end.
  EXPECT_TRUE(volume.read(8 * 512 - 1024 - 512, 512, buffer.data()));
  EXPECT_EQ(StampOf(buffer.data()), 7);
  // One byte further would end at 4097, past the disk, so the read is refused. Negative offsets
  // and INT64_MAX are refused as well.
  EXPECT_FALSE(volume.read(8 * 512 - 1024 - 511, 512, buffer.data()));
  EXPECT_FALSE(volume.read(-2048, 512, buffer.data()));
  EXPECT_FALSE(volume.read(INT64_MAX, 512, buffer.data()));

  // Both -1 and 4096 are outside the 4096-byte disk, so the offset stays 1024 and only 4096 is
  // quoted in the log checked below.
  volume.setDiskOffset(-1);
  volume.setDiskOffset(8 * 512);
  EXPECT_EQ(volume.getDiskOffset(), 1024);
  EXPECT_TRUE(Capture->Contains("setDiskOffset - offset out of disk range! (4096)"));

  TTestVolume noDisk;
  EXPECT_FALSE(noDisk.read(0, 1, buffer.data()));
  EXPECT_TRUE(Capture->Contains("read - error: no disk assigned!"));
  disk.close();
}

TEST_F(VolumesTest, ReadRecordsTheFirstBlockWhenAsked) {
  TFakeDisk disk(64);
  ASSERT_TRUE(disk.open(false));
  TTestVolume volume(&disk);
  auto* bitmap = new TDataBlock();
  // Two bytes give 16 bits, one per block from 0 to 15.
  ASSERT_TRUE(bitmap->alloc(1, 2));  // 16 bits: blocks 0..15 only
  std::memset(bitmap->data(), 0, 2);
  volume.setReadBitmap(bitmap);
  std::vector<uint8_t> buffer(1024);
  volume.read(9 * 512, 1024, buffer.data());
  EXPECT_EQ(bitmap->data()[1], 0);  // not recording yet
  volume.setFlag(TVolumeFlag::flag_recordReads, true);
  // Reading 1024 bytes from block 9 covers blocks 9 and 10, but only block 9 is recorded: bit 1 of
  // byte 1, hence 0x02. Block 40 is beyond the 16 bits and leaves no mark.
  volume.read(9 * 512, 1024, buffer.data());
  volume.read(40 * 512, 512, buffer.data());  // past the bitmap: ignored
  EXPECT_EQ(bitmap->data()[0], 0);
  EXPECT_EQ(bitmap->data()[1], 0x02);
  disk.close();
}

TEST_F(VolumesTest, TopmostAncestorStopsAtFileSystemRoot) {
  auto* r = Root->add(new TFakeItem("R", &Volume, true));
  auto* leaf = r->add(new TFakeItem("leaf", &Volume, false));
  TVolumeItemList list;
  // An empty list has no ancestor and gives null.
  EXPECT_EQ(list.topmostAncestor(), nullptr);
  list.PushBack(leaf);
  // Without an IS_FS_ROOT flag on the way up, the walk goes to the top of the tree, Root. Once R
  // has the flag it stops there.
  EXPECT_EQ(list.topmostAncestor(), Root.get());
  r->setFlag(VF::IS_FS_ROOT, true);
  EXPECT_EQ(list.topmostAncestor(), r);
}

}  // namespace volumes_test

namespace volumes_test {

// A scan keeps an item for every file it lists: hundreds of thousands of them. What an item holds for itself
// stays within these bounds (x86-64, libstdc++); the doubt's peers and a folder's place it points back at are
// kept apart, made only for the few items that have them.
static_assert(sizeof(TManagedVector<TVolumeItem>) <= 32);
static_assert(sizeof(TVolumeItem) <= 128);

TEST_F(VolumesTest, RareStateIsMadeOnlyForTheItemsThatHaveIt) {
  TFakeItem plain("plain", &Volume, false, "x"), doubted("doubted", &Volume, false, "x");
  // Without peers, marking a doubt makes no peer list and no points-back text, and it leaves
  // plain's footprint unchanged.
  plain.markDoubt(VF::DATA_GUESSED, TDoubtReason::KindMismatch);
  EXPECT_EQ(plain.doubtPeers(), nullptr);
  EXPECT_EQ(plain.pointsBackAt(), "");
  doubted.markDoubt(VF::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch, TDoubtPeers{{"/a.jpg", "/b.jpg"}});
  ASSERT_NE(doubted.doubtPeers(), nullptr);
  EXPECT_EQ(*doubted.doubtPeers(), (TDoubtPeers{{"/a.jpg", "/b.jpg"}}));
  // The first peers named stay.
  doubted.markDoubt(VF::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch, TDoubtPeers{{"/c.jpg"}});
  EXPECT_EQ(*doubted.doubtPeers(), (TDoubtPeers{{"/a.jpg", "/b.jpg"}}));
  EXPECT_EQ(doubted.pointsBackAt(), "");
  // markPointsBack sets POINTS_BACK and the path, and leaves the peers from the first marking
  // untouched.
  doubted.markPointsBack("/up");
  EXPECT_EQ(doubted.pointsBackAt(), "/up");
  EXPECT_TRUE(doubted.hasFlag(VF::POINTS_BACK));
  EXPECT_EQ(*doubted.doubtPeers(), (TDoubtPeers{{"/a.jpg", "/b.jpg"}}));
}

// What a save made is kept as plain pairs, sorted when first asked: every pair once, asked by range.
TEST(SortedOnAskTest, KeepsEachElementOnceAndAnswersRanges) {
  // Asking contains before any insert answers false rather than failing on an empty set.
  TSortedOnAsk<std::pair<uint64_t, uint64_t>> made;
  EXPECT_FALSE(made.contains({1, 1}));
  for (auto p : std::vector<std::pair<uint64_t, uint64_t>>{{5, 2}, {1, 9}, {5, 1}, {5, 2}, {7, 0}, {5, ~uint64_t{0}}})
    made.insert(p);
  // Six inserts, one of them the duplicate {5,2}, leave 5 pairs.
  EXPECT_EQ(made.size(), 5u);
  EXPECT_TRUE(made.contains({5, 2}));
  EXPECT_FALSE(made.contains({5, 3}));
  using TPairs = std::vector<std::pair<uint64_t, uint64_t>>;
  // The upper bound is inclusive: {5, ~0} is part of the range, and {7,0} and {1,9} fall outside
  // it.
  const auto [first, last] = made.range({5, 0}, {5, ~uint64_t{0}});
  const TPairs expected = {{5, 1}, {5, 2}, {5, ~uint64_t{0}}};
  EXPECT_EQ(TPairs(first, last), expected);
  // An insert after the set was sorted by asking is still found by the next contains.
  made.insert({3, 3});
  EXPECT_TRUE(made.contains({3, 3}));
  made.clear();
  EXPECT_EQ(made.size(), 0u);
}

}  // namespace volumes_test

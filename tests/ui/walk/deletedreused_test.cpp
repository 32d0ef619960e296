// ctest-labels: ui-walk
// The deleted-files walk over a FAT32 disk whose free space was written again and again: fillers written
// and deleted in turns around two photos, each new one taking the first free clusters. Everything the
// results show is saved; every saved file holds its own bytes or is named in the finished message with
// the reason it may not (the log names those the message leaves out).
#include <sys/time.h>

#include <cstring>

#include "core/byteorder.h"
#include "engine/params.h"
#include "tests/ui/walk/walkdriver.h"

namespace deletedreused_test {
using namespace walk;

constexpr int64_t kDay = 1709286000;

// The FAT32 image and what each of its deleted files held.
struct TReusedImage {
  std::string Path;
  std::map<std::string, std::string> Deleted;  // name -> SHA-256
  std::string Why;
};

// Writes a file into the image, dated: mcopy -m keeps the source's time as the entry's write and creation
// time. The FSInfo hint of the next free cluster is forgotten first, so the file takes the first free
// clusters, as a camera or another system writes.
bool PutFirstFree(const TTempDir& dir, const std::string& img, const std::string& name, const std::string& bytes,
                  int64_t when) {
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t bpb[512];
    if (!f.read(reinterpret_cast<char*>(bpb), 512)) return false;
    f.seekp(int64_t(LE16(bpb + 48)) * LE16(bpb + 11) + 492).write("\xFF\xFF\xFF\xFF", 4);
    if (!f) return false;
  }
  const std::string src = dir.WriteFile("src-file", bytes);
  const timeval times[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
  return utimes(src.c_str(), times) == 0 && Run({"mcopy", "-m", "-i", img, src, "::/" + name});
}

TReusedImage MakeReusedImage(const TTempDir& dir) {
  TReusedImage image;
  for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image.Why.empty()) return image;
  image.Path = dir / "walk-reused.img";
  if (!Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "REUSED", "-C", image.Path, "36000"})) {
    image.Why = "mkfs.fat failed";
    return image;
  }
  std::map<std::string, std::string> bytes;
  int64_t when = kDay;
  auto put = [&](const std::string& name, std::string data) {
    bytes[name] = std::move(data);
    return PutFirstFree(dir, image.Path, name, bytes[name], when += 120);
  };
  auto del = [&](const std::string& name) {
    image.Deleted[name] = Sha256Hex(bytes.at(name));
    return Run({"mdel", "-i", image.Path, "::/" + name});
  };
  // Each file in a folder of its own, made first: a new entry never takes a deleted one's place.
  auto filler = [&](int n) { return "Round" + std::to_string(10 + n) + "/FillerNumber" + std::to_string(10 + n) + ".bin"; };
  bool ok = Run({"mmd", "-i", image.Path, "::/Photos"});
  for (int n = 1; ok && n <= 12; ++n) ok = Run({"mmd", "-i", image.Path, "::/Round" + std::to_string(10 + n)});
  ok = ok && put("Photos/Photo1.jpg", PictureBytes("JPEG", 320, 240, 1)) && put(filler(1), Pattern(300000, 1)) &&
            put(filler(2), Pattern(300000, 2)) && del(filler(1)) && put("Photos/Photo2.jpg", PictureBytes("JPEG", 400, 300, 2)) &&
            put(filler(3), Pattern(300000, 3));
  // In turns: the oldest filler still there goes, and a new one takes the first free clusters.
  for (int n = 4; ok && n <= 12; ++n) ok = del(filler(n - 2)) && put(filler(n), Pattern(300000, uint32_t(n)));
  ok = ok && del(filler(12));
  if (!ok) image.Path.clear();
  return image;
}

class DeletedReusedWalk : public WalkTest {
protected:
  const TFakeDialogs::TAsked* LastAsked() { return Fake.Asked.empty() ? nullptr : &Fake.Asked.back(); }
};

TEST_F(DeletedReusedWalk, EverySavedDeletedFileIsExactOrNamedWithItsReason) {
  const TReusedImage image = MakeReusedImage(Images);
  if (!image.Why.empty()) GTEST_SKIP() << image.Why;
  ASSERT_FALSE(image.Path.empty()) << "mtools failed";
  const std::string saveFolder = Images / "saved";
  std::string told;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    if (Fake.Asked.size() > askedBefore) told = LastAsked()->Text;
  });
  ASSERT_EQ(Exit, 0);
  const auto saved = FilesBelow(saveFolder);
  std::string listing;
  for (const auto& [rel, sha] : saved) listing += "\n  " + rel;
  SCOPED_TRACE("saved:" + listing + "\ntold: " + told);
  int exact = 0, named = 0;
  for (const auto& [name, original] : image.Deleted) {
    const std::string rel = SavedAs(saved, name);
    ASSERT_FALSE(rel.empty()) << name << " not saved";
    if (saved.at(rel) == original) {
      ++exact;
      continue;
    }
    // Named with one of the reasons a deleted file's bytes may be other files', or, past the few the
    // message names, in the log.
    bool inMessage = false;
    for (const char* key : {"other_savefail_doubt_newer", "other_savefail_doubt_listing", "other_savefail_doubt_stepped",
                            "other_savefail_doubt_sharedkind", "other_savefail_doubt_otherproven", "other_savefail_doubt_sharedorder"})
      inMessage = inMessage || told.find(TrFmt(key, rel)) != std::string::npos;
    const bool inLog = LogCount("saveItem: " + (saveFolder + "/" + rel) + " was saved, but other files' bytes may stand in it") > 0 ||
                       LogCount("saveItem: " + (saveFolder + "/" + rel) + " was read where its data most likely lie") > 0;
    EXPECT_TRUE(inMessage || inLog) << name << " saved with other bytes and told nowhere";
    named += inMessage;
  }
  EXPECT_GT(named, 0) << "the message names no file";
  EXPECT_GT(exact, 0) << "no deleted filler came back whole";
  // The log names each file's reason in words a person reads, not as a number.
  std::set<std::string> words;
  for (int r = 0; r <= static_cast<int>(TDoubtReason::AnotherFileInside); ++r)
    words.insert(DoubtReasonWords(static_cast<TDoubtReason>(r)));
  int reasonLines = 0;
  for (const std::string& line : Log->Snapshot()) {
    const size_t at = line.find("other files' bytes may stand in it (");
    const size_t guessed = line.find("it may hold other files' bytes (");
    if (at == std::string::npos && guessed == std::string::npos) continue;
    const size_t open = line.find('(', at != std::string::npos ? at : guessed);
    const std::string reason = line.substr(open + 1, line.rfind(')') - open - 1);
    EXPECT_TRUE(words.count(reason)) << "a reason the log does not give in words: " << line;
    EXPECT_EQ(reason.find_first_of("0123456789"), std::string::npos) << "a reason given as a number: " << line;
    ++reasonLines;
  }
  EXPECT_GT(reasonLines, 0) << "the log gives no reason";
  EXPECT_GE(image.Deleted.size(), 10u);
}

// A card whose photos were copied back from an old folder: a photo and a note deleted, then an older photo,
// its copy keeping its 2019 time and larger than the photo's hole, written into the holes past a live
// photo and deleted too. The older photo comes back whole and is named nowhere; the photo and the note
// under it are named in the finished message, each with why: the photo's bytes do not hold up as a photo,
// the note lies under a photo whose bytes do. The times alone would have said the other way round.
TEST_F(DeletedReusedWalk, TheFilesUnderAnOlderCopyAreNamedAndTheCopyIsWhole) {
  for (const char* tool : {"mkfs.fat", "mmd", "mcopy", "mdel"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string img = Images / "walk-copies.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "COPIES", "-C", img, "36000"}));
  std::map<std::string, std::string> bytes;
  auto put = [&](const std::string& name, std::string data, int64_t when) {
    bytes[name] = std::move(data);
    return PutFirstFree(Images, img, name, bytes[name], when);
  };
  ASSERT_TRUE(walk::Run({"mmd", "-i", img, "::/Photos"}) && walk::Run({"mmd", "-i", img, "::/Notes"}) && walk::Run({"mmd", "-i", img, "::/Copies"}));
  ASSERT_TRUE(put("Photos/Beach.jpg", PictureBytes("JPEG", 320, 240, 1), kDay) &&
              put("Photos/Harbour.jpg", PictureBytes("JPEG", 320, 240, 2), kDay + 60) &&
              put("Photos/Sunset.jpg", PictureBytes("JPEG", 320, 240, 3), kDay + 120) &&
              put("Notes/Shopping.txt", Pattern(60000, 4), kDay + 180) && put("Notes/Keep.txt", Pattern(3000, 5), kDay + 240));
  ASSERT_TRUE(walk::Run({"mdel", "-i", img, "::/Photos/Harbour.jpg"}) && walk::Run({"mdel", "-i", img, "::/Notes/Shopping.txt"}));
  ASSERT_TRUE(put("Copies/Lighthouse.jpg", PictureBytes("JPEG", 480, 400, 6), kDay - 5 * 365 * 86400));
  ASSERT_GT(bytes["Copies/Lighthouse.jpg"].size(), bytes["Photos/Harbour.jpg"].size() + 4096) << "larger than the hole";
  ASSERT_TRUE(walk::Run({"mdel", "-i", img, "::/Copies/Lighthouse.jpg"}));

  const std::string saveFolder = Images / "saved-copies";
  std::string told;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(img, TScanType::scanDeletedFiles));
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    if (Fake.Asked.size() > askedBefore) told = LastAsked()->Text;
  });
  ASSERT_EQ(Exit, 0);
  const auto saved = FilesBelow(saveFolder);
  SCOPED_TRACE("told: " + told);
  std::string listing;
  for (const auto& [rel, sha] : saved) listing += "\n  " + rel;
  SCOPED_TRACE("saved:" + listing);
  const std::string copy = SavedAs(saved, "Copies/Lighthouse.jpg"), photo = SavedAs(saved, "Photos/Harbour.jpg"),
                    note = SavedAs(saved, "Notes/Shopping.txt");
  ASSERT_FALSE(copy.empty() || photo.empty() || note.empty()) << "not all three saved";
  EXPECT_EQ(saved.at(copy), Sha256Hex(bytes["Copies/Lighthouse.jpg"]));
  EXPECT_EQ(told.find(copy), std::string::npos) << "the whole copy is named";
  EXPECT_NE(saved.at(photo), Sha256Hex(bytes["Photos/Harbour.jpg"]));
  EXPECT_NE(told.find(TrFmt("other_savefail_doubt_sharedkind", photo)), std::string::npos);
  EXPECT_NE(saved.at(note), Sha256Hex(bytes["Notes/Shopping.txt"]));
  // The note's own kind check finds the copy's picture bytes in its clusters, not text.
  EXPECT_NE(told.find(TrFmt("other_savefail_doubt_sharedkind", note)), std::string::npos);
}

}  // namespace deletedreused_test

// ctest-labels: ui-dialogs-a
// The RAID window over volumes made by each file system's own tools and striped by a script of the tests:
// the probe ranks the true layout first and the set taken with the first row reads every file as it was
// written, although every stripe size mounts; and a layout whose structures disagree is asked about
// before the window takes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/recoverymounter.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "storage/raiddisk.h"
#include "tests/fs/exfat/exfat_fixture.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/ui/dialogs/dialogtest.h"
#include "tests/ui/dialogs/raidprobe.h"
#include "ui/dialogs/proberesultmodel.h"
#include "ui/dialogs/raidform.h"

namespace {

// Random bytes of the given size; seed picks them.
std::string RandomBytes(size_t size, uint64_t seed) {
  std::string bytes(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(bytes.data() + i, &x, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// A volume made by its file system's own tools and the files written into it, by path, with the SHA-256
// of their bytes; Why says what was missing when it could not be made.
struct TMadeVolume {
  std::string Image;
  std::map<std::string, std::string> Files;
  std::string Why;
};

TMadeVolume NotMade(const std::string& why) { return {{}, {}, why}; }

// 20 MB of FAT32: 40 files of random and of text bytes in the root.
TMadeVolume SmallFat32Volume(const TTempDir& dir) {
  TMadeVolume v{dir / "fat32small.img", {}, {}};
  int code = -1;
  RunCapture({"mkfs.fat", "-F", "32", "-s", "1", "-n", "EVALFAT32", "-C", v.Image, "40000"}, &code);
  if (code != 0) return NotMade("mkfs.fat failed");
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int f = 0; f < 40; ++f) {
    std::string bytes(30000 + (f * 7919) % 120000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      bytes[i] = f % 3 == 0 ? static_cast<char>(x) : "The quick brown fox jumps over the lazy dog.\n"[i % 45];
    }
    const std::string name = "FILE" + std::to_string(f) + ".DAT";
    RunCapture({"mcopy", "-i", v.Image, dir.WriteFile(name, bytes), "::/"}, &code);
    if (code != 0) return NotMade("mcopy failed");
    v.Files["/" + name] = Sha256Hex(bytes);
  }
  return v;
}

// The files of the 64 MiB volumes, 400 KB to 2.6 MB each: files, and the folders written after the first
// of them, lie far past the first stripes.
size_t LargeVolumeFileSize(int f) { return 400000 + static_cast<size_t>(f) * 977777 % 2200000; }

// 64 MiB of FAT32 by mkfs.fat and mtools: 22 files of random bytes, six in the root, the others in two
// folders made after them.
TMadeVolume Fat32Volume(const TTempDir& dir) {
  TMadeVolume v{dir / "fat32.img", {}, {}};
  int code = -1;
  RunCapture({"mkfs.fat", "-F", "32", "-n", "RAIDFAT", "-C", v.Image, "65536"}, &code);
  if (code != 0) return NotMade("mkfs.fat failed");
  for (int f = 0; f < 22; ++f) {
    const std::string folder = f < 6 ? "" : f < 14 ? "/LEFT" : "/RIGHT";
    if (f == 6 || f == 14) {
      RunCapture({"mmd", "-i", v.Image, "::" + folder}, &code);
      if (code != 0) return NotMade("mmd failed");
    }
    const std::string bytes = RandomBytes(LargeVolumeFileSize(f), static_cast<uint64_t>(f) + 1);
    const std::string name = "F" + std::to_string(f) + ".BIN";
    RunCapture({"mcopy", "-i", v.Image, dir.WriteFile(name, bytes), "::" + folder + "/"}, &code);
    if (code != 0) return NotMade("mcopy failed");
    v.Files[folder + "/" + name] = Sha256Hex(bytes);
  }
  return v;
}

// 64 MiB of exFAT by mkfs.exfat, 15 files written the same way by the exFAT tests' writer.
TMadeVolume ExFatVolume(const TTempDir& dir) {
  std::string ops = "[";
  for (int f = 0; f < 15; ++f) {
    const std::string folder = f < 5 ? "" : f < 10 ? "/left" : "/right";
    if (f == 5 || f == 10) ops += R"({"op": "mkdir", "path": ")" + folder + R"("}, )";
    ops += R"({"op": "file", "path": ")" + folder + "/f" + std::to_string(f) + R"(.bin", "size": )" +
           std::to_string(LargeVolumeFileSize(f)) + R"(, "layout": "contiguous", "seed": )" + std::to_string(f + 1) +
           "}" + (f < 14 ? ", " : "");
  }
  ops += "]";
  const TExFATImage image = MakeExFATImage(dir, "exfat.img", 64 << 20, "", "RAIDEXFAT", ops);
  if (!image.error.empty()) return NotMade(image.error);
  TMadeVolume v{image.path, {}, {}};
  for (const auto& [path, file] : image.files) v.Files[path] = file.sha256;
  return v;
}

// 64 MiB of NTFS by mkntfs, 12 files of random bytes copied into its root by ntfscp.
TMadeVolume NtfsVolume(const TTempDir& dir) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfscp")) return NotMade("mkntfs or ntfscp missing");
  TMadeVolume v{dir / "ntfs.img", {}, {}};
  { std::ofstream(v.Image, std::ios::binary); }
  int code = -1;
  if (truncate(v.Image.c_str(), 64 << 20) == 0) RunCapture({"mkntfs", "-F", "-Q", "-q", "-L", "RAIDNTFS", v.Image}, &code);
  if (code != 0) return NotMade("mkntfs failed");
  for (int f = 0; f < 12; ++f) {
    const std::string bytes = RandomBytes(LargeVolumeFileSize(f), static_cast<uint64_t>(f) + 101);
    const std::string name = "f" + std::to_string(f) + ".bin";
    RunCapture({"ntfscp", "-f", v.Image, dir.WriteFile(name, bytes), name}, &code);
    if (code != 0) return NotMade("ntfscp failed");
    v.Files["/" + name] = Sha256Hex(bytes);
  }
  return v;
}

// The kind of set and its true layout: 64 KiB stripes from the members' first sector, the identity order.
struct TSetKind {
  int Product, Members;
  const char* Rotation;
  TParityRotation Want;
};
constexpr TSetKind Raid0{0, 2, "none", TParityRotation::none};
constexpr TSetKind Raid5LeftSymmetric{1, 3, "backwarddyn", TParityRotation::backwarddyn};

class RaidLayoutsTest : public DialogTest {
protected:
  void SetUp() override {
    DialogTest::SetUp();
    // The file systems the program registers at its start.
    RegisterAllReaders();
  }

  // The image striped over members in folder; the members in the disk manager, the set (with the true
  // layout, as the main window would not know it) and the window opened on it with the members chosen.
  struct TRig {
    TTestDiskManager Manager;
    std::vector<TDisk*> Members;
    std::unique_ptr<TRAIDDisk> Raid;
    std::unique_ptr<TRAIDForm> Form;
  };
  static void Stripe(const std::string& image, const std::string& folder, const TSetKind& set, TRig& rig) {
    std::filesystem::create_directories(folder);
    int code = -1;
    const std::string out = RunCapture({Python3(), KvSourceDir() + "/tests/storage/raid_split.py", image, folder,
                                        std::to_string(set.Members), set.Rotation, "128", "0"},
                                       &code);
    ASSERT_EQ(code, 0) << out;
    for (int i = 0; i < set.Members; ++i) {
      auto d = std::make_unique<TImageDisk>(folder + "/m" + std::to_string(i) + ".img");
      rig.Members.push_back(d.get());
      ASSERT_TRUE(rig.Manager.addDisk(std::move(d)));
    }
    rig.Raid = std::make_unique<TRAIDDisk>(set.Product == 0 ? "raid0" : "raid5");
    rig.Raid->setParameters(TRAIDParameters(set.Product == 0 ? TRAIDType::RAID0 : TRAIDType::RAID5,
                                            static_cast<uint8_t>(set.Members), 0, 128, set.Want));
    rig.Form = std::make_unique<TRAIDForm>();
    TRAIDForm& form = *rig.Form;
    form.SetDiskManager(&rig.Manager);
    form.updateAvailableComponents();
    form.SetRaidDisk(rig.Raid.get(), false);
    form.ComboBoxType->setCurrentIndex(set.Product);
    emit form.ComboBoxType->activated(set.Product);
    form.SpinEditComponentCount->setValue(set.Members);
    for (int i = 0; i < set.Members; ++i) ASSERT_TRUE(ChooseRaidMember(form, i, rig.Members[static_cast<size_t>(i)]));
  }

  // Path -> SHA-256 of every file the set's volume lists.
  static std::map<std::string, std::string> FilesOnTheSet(TRAIDDisk& raid) {
    std::map<std::string, std::string> read;
    TRecoveryMounter mounter(nullptr);
    TVolume* mounted = nullptr;
    TFileSystemType fs = TFileSystemType::None;
    if (!mounter.automount(&raid, true, mounted, fs)) return read;
    std::unique_ptr<TVolume> owned(mounted);
    std::unique_ptr<TVolumeItem> root(mounted->getRootItem());
    WalkTree(root.get(), "", read);
    return read;
  }
};

// Every stripe size from the first sector mounts (the boot sector lies in the first stripe), and the
// scores alone put others first (the 64 MiB FAT32 set over two members: stripes of 1024, 512 and 256
// sectors before the true 128; the exFAT set the same). The 20 MB volume is probed with the shipped
// candidate lists; the larger ones with first sector 0 alone (the other first sectors place no boot
// sector, so they never mount) to keep the run short.
TEST_F(RaidLayoutsTest, ProbeRanksTheTrueLayoutFirstAndItsSetReadsEveryFileBack) {
  struct TKind {
    const char* Name;
    TMadeVolume (*Make)(const TTempDir&);
    const char* FirstSectors;
  } kinds[] = {{"FAT32 20 MB", SmallFat32Volume, nullptr},
               {"FAT32 64 MiB", Fat32Volume, "0"},
               {"exFAT 64 MiB", ExFatVolume, "0"},
               {"NTFS 64 MiB", NtfsVolume, "0"}};
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    TTempDir dir;
    const TMadeVolume volume = kind.Make(dir);
    if (!volume.Why.empty()) {
      ADD_FAILURE() << volume.Why;
      continue;
    }
    ASSERT_FALSE(volume.Files.empty());
    for (const TSetKind& set : {Raid0, Raid5LeftSymmetric}) {
      SCOPED_TRACE(set.Rotation);
      TRig rig;
      Stripe(volume.Image, dir / ("members" + std::to_string(set.Members)), set, rig);
      if (HasFatalFailure()) return;
      TRAIDForm& form = *rig.Form;
      TRAIDDisk& raid = *rig.Raid;
      if (kind.FirstSectors) form.EditProbeStartSectors->setText(kind.FirstSectors);
      ASSERT_TRUE(form.ButtonStartScan->isEnabled());
      form.ButtonStartScan->click();
      ASSERT_FALSE(form.FResults->Rows().empty());
      const TProbeRow& best = form.FResults->Rows()[0];
      EXPECT_EQ(best.FirstSector, 0);
      EXPECT_EQ(best.StripeSectors, 128);
      EXPECT_EQ(best.Rotation, set.Want);
      EXPECT_EQ(best.Order, set.Members == 2 ? "1-2" : "1-2-3");
      ASSERT_FALSE(raid.combinations.empty());
      const TLayoutCheck& check = raid.combinations[0]->check;
      EXPECT_TRUE(check.Sound()) << "agree=" << check.Agree << " disagree=" << check.Disagree;
      // Other stripe sizes mount too, and the places their checks read disagree.
      int wrongMounting = 0;
      for (const auto& c : raid.combinations)
        if (c->check.Mounts && c->params->stripeSectors != 128) {
          ++wrongMounting;
          EXPECT_TRUE(c->check.Contradicted()) << "stripe " << c->params->stripeSectors;
        }
      EXPECT_GE(wrongMounting, 3);

      // The first row taken: no question, and the set reads every file as it was written.
      form.ListViewCombinations->setCurrentIndex(form.FResults->index(0, 0));
      form.ButtonOKClick();
      EXPECT_EQ(form.result(), QDialog::Accepted);
      EXPECT_TRUE(Fake.Asked.empty());
      const std::map<std::string, std::string> read = FilesOnTheSet(raid);
      for (const auto& [path, sha] : volume.Files) {
        const auto it = read.find(path);
        if (it == read.end())
          ADD_FAILURE() << path << " is not on the set";
        else
          EXPECT_EQ(it->second, sha) << path;
      }
    }
  }
}

// A layout typed in or picked from lower rows whose file system mounts while its structures disagree is
// asked about, No the default: No keeps the window open and the set's layout as it was, Yes takes it.
// The true layout is taken without a question.
TEST_F(RaidLayoutsTest, ALayoutWhoseStructuresDisagreeIsAskedAboutBeforeItIsTaken) {
  TTempDir dir;
  const TMadeVolume volume = Fat32Volume(dir);
  ASSERT_TRUE(volume.Why.empty()) << volume.Why;
  struct TCase {
    const char* Stripe;
    int Answer;
    bool Asked, Taken;
  } cases[] = {{"256", mrNo, true, false}, {"1024", mrYes, true, true}, {"128", mrNone, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stripe);
    TRig rig;
    Stripe(volume.Image, dir / "members", Raid0, rig);
    if (HasFatalFailure()) return;
    TRAIDForm& form = *rig.Form;
    // The set as it stands before OK: stripes of 64 sectors.
    rig.Raid->params.stripeSectors = 64;
    Fake.Asked.clear();
    Fake.Answers = {c.Answer};
    form.EditStripeSize->setText(c.Stripe);
    form.ButtonOKClick();
    ASSERT_EQ(Fake.Asked.size(), c.Asked ? 1u : 0u);
    if (c.Asked) {
      EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
      EXPECT_EQ(Fake.Asked[0].Default, mrNo);
      EXPECT_NE(Fake.Asked[0].Text.find(Tr("raid_ask_layoutdisagrees").substr(0, 20)), std::string::npos)
          << Fake.Asked[0].Text;
    }
    EXPECT_EQ(form.result() == QDialog::Accepted, c.Taken);
    EXPECT_EQ(rig.Raid->params.stripeSectors, c.Taken ? std::stoi(c.Stripe) : 64);
  }
}

}  // namespace

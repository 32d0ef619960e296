#pragma once
// The RAID window's tests over volumes made by each file system's own tools and striped by a script of
// the tests: the volume makers, the set striped from one, and the window opened on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeView>
#include <algorithm>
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
#include "storage/partition.h"
#include "storage/partitions.h"
#include "storage/raiddisk.h"
#include "tests/fs/exfat/exfat_fixture.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/ui/dialogs/dialogtest.h"
#include "tests/ui/dialogs/raidprobe.h"
#include "ui/dialogs/proberesultmodel.h"
#include "ui/dialogs/raidform.h"
#include "ui/dialogs/raidwords.h"


// Random bytes of the given size; seed picks them.
inline std::string RandomBytes(size_t size, uint64_t seed) {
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

inline TMadeVolume NotMade(const std::string& why) { return {{}, {}, why}; }

// 20 MB of FAT32: 40 files of random and of text bytes in the root.
inline TMadeVolume SmallFat32Volume(const TTempDir& dir) {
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
inline size_t LargeVolumeFileSize(int f) { return 400000 + static_cast<size_t>(f) * 977777 % 2200000; }

// 64 MiB of FAT32 by mkfs.fat and mtools: 22 files of random bytes, six in the root, the others in two
// folders made after them; hiddenSectors is where the volume's partition starts on its disk.
inline TMadeVolume Fat32VolumeAt(const TTempDir& dir, int hiddenSectors) {
  TMadeVolume v{dir / "fat32.img", {}, {}};
  int code = -1;
  RunCapture({"mkfs.fat", "-F", "32", "-n", "RAIDFAT", "-h", std::to_string(hiddenSectors), "-C", v.Image, "65536"}, &code);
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
inline TMadeVolume Fat32Volume(const TTempDir& dir) { return Fat32VolumeAt(dir, 0); }

// 64 MiB of exFAT by mkfs.exfat, 15 files written the same way by the exFAT tests' writer.
inline TMadeVolume ExFatVolume(const TTempDir& dir) {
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

// 64 MiB of NTFS by mkntfs, 12 files of random bytes copied into its root by ntfscp; hiddenSectors is
// where the volume's partition starts on its disk.
inline TMadeVolume NtfsVolumeAt(const TTempDir& dir, int hiddenSectors) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfscp")) return NotMade("mkntfs or ntfscp missing");
  TMadeVolume v{dir / "ntfs.img", {}, {}};
  { std::ofstream(v.Image, std::ios::binary); }
  int code = -1;
  if (truncate(v.Image.c_str(), 64 << 20) == 0)
    RunCapture({"mkntfs", "-F", "-Q", "-q", "-p", std::to_string(hiddenSectors), "-L", "RAIDNTFS", v.Image}, &code);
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
inline TMadeVolume NtfsVolume(const TTempDir& dir) { return NtfsVolumeAt(dir, 0); }

// The volume on a disk as a machine lays one out: a partition table whose one partition starts at 1 MiB
// and holds the volume, and 1 MiB after it (where a GPT keeps its copy). A GPT is made by sgdisk, an
// MBR by sfdisk.
inline TMadeVolume OnPartitionedDisk(const TTempDir& dir, TMadeVolume volume, bool gpt) {
  if (!volume.Why.empty()) return volume;
  if (!HaveTool(gpt ? "sgdisk" : "sfdisk")) return NotMade(gpt ? "sgdisk missing" : "sfdisk missing");
  constexpr size_t kMiB = 1 << 20;
  const std::string bytes = TTempDir::ReadFile(volume.Image);
  std::string disk(kMiB, '\0');
  disk += bytes;
  disk += std::string(kMiB, '\0');
  const std::string path = dir.WriteFile("partitioned.img", disk);
  std::filesystem::remove(volume.Image);
  const size_t sectors = bytes.size() / 512;
  int code = -1;
  if (gpt) {
    RunCapture({"sgdisk", "-n", "1:2048:" + std::to_string(2048 + sectors - 1), "-t", "1:0700", path}, &code);
  } else {
    const std::string script = dir.WriteFile("table.sfdisk", "2048," + std::to_string(sectors) + ",c\n");
    code = RunWithInput({"sfdisk", "-q", path}, script);
  }
  if (code != 0) return NotMade(gpt ? "sgdisk failed" : "sfdisk failed");
  volume.Image = path;
  return volume;
}

// NTFS in the partition of a GPT disk.
inline TMadeVolume GptNtfsDisk(const TTempDir& dir) { return OnPartitionedDisk(dir, NtfsVolumeAt(dir, 2048), true); }

// FAT32 with every fourth file deleted by mtools.
inline TMadeVolume Fat32WithDeletedFiles(const TTempDir& dir, int hiddenSectors) {
  TMadeVolume v = Fat32VolumeAt(dir, hiddenSectors);
  if (!v.Why.empty()) return v;
  const std::map<std::string, std::string> written = v.Files;
  int f = 0;
  for (const auto& [path, sha] : written) {
    if (f++ % 4 != 1) continue;
    int code = -1;
    RunCapture({"mdel", "-i", v.Image, "::" + path}, &code);
    if (code != 0) return NotMade("mdel failed");
    v.Files.erase(path);
  }
  return v;
}

// FAT32 in the partition of a GPT disk, and of an MBR disk.
inline TMadeVolume GptFat32Disk(const TTempDir& dir) { return OnPartitionedDisk(dir, Fat32WithDeletedFiles(dir, 2048), true); }
inline TMadeVolume MbrFat32Disk(const TTempDir& dir) { return OnPartitionedDisk(dir, Fat32WithDeletedFiles(dir, 2048), false); }

// Files of real formats, made at test time, whose names give their kind; by name, with their bytes.
inline std::map<std::string, std::string> KindFiles(const TTempDir& dir, uint64_t seed) {
  const std::string folder = dir / ("kinds" + std::to_string(seed));
  std::filesystem::create_directories(folder);
  const std::vector<std::string> names = {"photo1.jpg:700000", "chart.png:500000",   "anim.gif:300000",
                                          "report.pdf:600000", "archive.zip:800000", "letter.docx:400000",
                                          "voice.wav:900000",  "photo2.jpg:500000"};
  std::vector<std::string> args = {Python3(), KvSourceDir() + "/tests/support/kindfiles.py", folder, std::to_string(seed)};
  args.insert(args.end(), names.begin(), names.end());
  int code = -1;
  RunCapture(args, &code);
  std::map<std::string, std::string> files;
  if (code != 0) return files;
  for (const std::string& n : names) {
    const std::string name = n.substr(0, n.find(':'));
    files[name] = TTempDir::ReadFile(folder + "/" + name);
  }
  return files;
}

// Where file f of a mixed volume goes: the root, then two folders made after the first files.
inline std::string MixedFolder(int f) { return f < 10 ? "" : f < 20 ? "/left" : "/right"; }

// 64 MiB of FAT32 by mkfs.fat and mtools: 22 files of random bytes and 8 of real formats between them,
// in the root and two folders.
inline TMadeVolume MixedFat32Volume(const TTempDir& dir) {
  TMadeVolume v{dir / "mixedfat32.img", {}, {}};
  const std::map<std::string, std::string> kinds = KindFiles(dir, 5);
  if (kinds.empty()) return NotMade("python3 with PIL is needed for the files of real formats");
  int code = -1;
  RunCapture({"mkfs.fat", "-F", "32", "-n", "MIXEDFAT", "-C", v.Image, "65536"}, &code);
  if (code != 0) return NotMade("mkfs.fat failed");
  auto kind = kinds.begin();
  for (int f = 0, random = 0; f < 30; ++f) {
    const std::string folder = MixedFolder(f);
    if (f == 10 || f == 20) {
      RunCapture({"mmd", "-i", v.Image, "::" + folder}, &code);
      if (code != 0) return NotMade("mmd failed");
    }
    std::string name, bytes;
    if (f % 4 == 1 && kind != kinds.end()) {
      name = kind->first, bytes = kind->second, ++kind;
    } else {
      name = "f" + std::to_string(random) + ".bin", bytes = RandomBytes(LargeVolumeFileSize(random), random + 1), ++random;
    }
    RunCapture({"mcopy", "-i", v.Image, dir.WriteFile(name, bytes), "::" + folder + "/"}, &code);
    if (code != 0) return NotMade("mcopy failed");
    v.Files[folder + "/" + name] = Sha256Hex(bytes);
  }
  return v;
}

// The same files on 64 MiB of exFAT by mkfs.exfat and the exFAT tests' writer.
inline TMadeVolume MixedExFatVolume(const TTempDir& dir) {
  const std::map<std::string, std::string> kinds = KindFiles(dir, 7);
  if (kinds.empty()) return NotMade("python3 with PIL is needed for the files of real formats");
  std::map<std::string, std::string> files;
  std::string ops = "[";
  auto kind = kinds.begin();
  for (int f = 0, random = 0; f < 30; ++f) {
    const std::string folder = MixedFolder(f);
    if (f == 10 || f == 20) ops += R"({"op": "mkdir", "path": ")" + folder + R"("}, )";
    if (f % 4 == 1 && kind != kinds.end()) {
      const std::string from = dir.WriteFile(kind->first, kind->second);
      ops += R"({"op": "file", "path": ")" + folder + "/" + kind->first + R"(", "from": ")" + from + R"("})";
      files[folder + "/" + kind->first] = Sha256Hex(kind->second);
      ++kind;
    } else {
      ops += R"({"op": "file", "path": ")" + folder + "/f" + std::to_string(random) + R"(.bin", "size": )" +
             std::to_string(LargeVolumeFileSize(random)) + R"(, "layout": "contiguous", "seed": )" +
             std::to_string(random + 1) + "}";
      ++random;
    }
    ops += f < 29 ? ", " : "]";
  }
  const TExFATImage image = MakeExFATImage(dir, "mixedexfat.img", 64 << 20, "", "MIXEDEXFAT", ops);
  if (!image.error.empty()) return NotMade(image.error);
  TMadeVolume v{image.path, {}, {}};
  for (const auto& [path, file] : image.files) v.Files[path] = file.sha256;
  if (v.Files.size() != 30) return NotMade("the writer wrote " + std::to_string(v.Files.size()) + " files");
  for (const auto& [path, sha] : files)
    if (v.Files[path] != sha) return NotMade("the writer changed " + path);
  return v;
}

// Sizes of 1 KB to 3 MB that look random, as the files a user keeps are.
inline size_t RandomFileSize(int f) {
  uint64_t x = 0xA708A824F612C926ull + static_cast<uint64_t>(f) * 1315423911ull;
  x ^= x >> 29, x *= 0xBF58476D1CE4E5B9ull, x ^= x >> 32;
  return 1000 + x % 3000000;
}

// 64 MiB of exFAT by mkfs.exfat (its own cluster size), 22 files of random bytes and random sizes, eight in
// the root and the others in two folders made after them, laid out as the driver writes: each file and
// folder in one run of clusters, without a FAT chain.
inline TMadeVolume DriverExFatVolume(const TTempDir& dir) {
  std::string ops = "[";
  for (int f = 0; f < 22; ++f) {
    const std::string folder = f < 8 ? "" : f < 15 ? "/left" : "/right";
    if (f == 8 || f == 15) ops += R"({"op": "mkdir", "path": ")" + folder + R"(", "nofatchain": true}, )";
    ops += R"({"op": "file", "path": ")" + folder + "/f" + std::to_string(f) + R"(.bin", "size": )" +
           std::to_string(RandomFileSize(f)) + R"(, "layout": "nofatchain", "seed": )" + std::to_string(701 + f) +
           "}" + (f < 21 ? ", " : "]");
  }
  const TExFATImage image = MakeExFATImage(dir, "driverexfat.img", 64 << 20, "", "RAIDEXFAT", ops);
  if (!image.error.empty()) return NotMade(image.error);
  TMadeVolume v{image.path, {}, {}};
  for (const auto& [path, file] : image.files) v.Files[path] = file.sha256;
  if (v.Files.size() != 22) return NotMade("the writer wrote " + std::to_string(v.Files.size()) + " files");
  return v;
}

// The volume a maker makes, made once per program in a folder of its own: the rows that stripe one volume
// share it (a volume is only read once made).
inline const TMadeVolume& MadeOnce(TMadeVolume (*make)(const TTempDir&)) {
  static std::map<TMadeVolume (*)(const TTempDir&), std::pair<std::unique_ptr<TTempDir>, TMadeVolume>> made;
  auto& [dir, volume] = made[make];
  if (!dir) {
    dir = std::make_unique<TTempDir>();
    volume = make(*dir);
  }
  return volume;
}

// The kind of set and its true layout: stripes (64 KiB unless told) from the members' first sector, the
// identity order.
struct TSetKind {
  int Product, Members;
  const char* Rotation;
  TParityRotation Want;
  int StripeSectors = 128;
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
    // The members a folder holds, by what they were striped from: a row that stripes the same again
    // reads them as they are.
    static std::map<std::string, std::string> striped;
    const std::string recipe = image + " " + std::to_string(set.Members) + " " + set.Rotation + " " +
                               std::to_string(set.StripeSectors);
    if (striped[folder] != recipe || !std::filesystem::exists(folder + "/m0.img")) {
      striped[folder].clear();
      std::filesystem::create_directories(folder);
      int code = -1;
      const std::string out = RunCapture({Python3(), KvSourceDir() + "/tests/storage/raid_split.py", image, folder,
                                          std::to_string(set.Members), set.Rotation, std::to_string(set.StripeSectors), "0"},
                                         &code);
      ASSERT_EQ(code, 0) << out;
      striped[folder] = recipe;
    }
    for (int i = 0; i < set.Members; ++i) {
      auto d = std::make_unique<TImageDisk>(folder + "/m" + std::to_string(i) + ".img");
      rig.Members.push_back(d.get());
      ASSERT_TRUE(rig.Manager.addDisk(std::move(d)));
    }
    rig.Raid = std::make_unique<TRAIDDisk>(set.Product == 0 ? "raid0" : "raid5");
    rig.Raid->setParameters(TRAIDParameters(set.Product == 0 ? TRAIDType::RAID0 : TRAIDType::RAID5,
                                            static_cast<uint8_t>(set.Members), 0, set.StripeSectors, set.Want));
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

  // Path -> SHA-256 of every file the set's volume lists; a set holding a partitioned disk, the volume
  // of its first partition.
  static std::map<std::string, std::string> FilesOnTheSet(TRAIDDisk& raid) {
    std::map<std::string, std::string> read;
    TRecoveryMounter mounter(nullptr);
    TVolume* mounted = nullptr;
    TFileSystemType fs = TFileSystemType::None;
    TPartitionTableParser table;
    if (!mounter.automount(&raid, true, mounted, fs)) {
      table.parsePartitionTable(&raid);
      if (table.partitions.empty() || !mounter.automount(table.partitions[0].get(), true, mounted, fs)) return read;
    }
    std::unique_ptr<TVolume> owned(mounted);
    std::unique_ptr<TVolumeItem> root(mounted->getRootItem());
    WalkTree(root.get(), "", read);
    return read;
  }

  // Every file written into the volume is on the set taken, byte for byte.
  void ExpectEveryFileOnTheSet(TRAIDDisk& raid, const TMadeVolume& volume) {
    const std::map<std::string, std::string> read = FilesOnTheSet(raid);
    for (const auto& [path, sha] : volume.Files) {
      const auto it = read.find(path);
      if (it == read.end())
        ADD_FAILURE() << path << " is not on the set";
      else
        EXPECT_EQ(it->second, sha) << path;
    }
  }

public:
  // A volume of one kind striped into each of the sets (RAID 0 over two, RAID 5 over three members) in
  // 64 KiB units: the probe ranks the true layout first although other stripe sizes mount, and the set
  // taken with the first row reads every file as it was written.
  struct TVolumeKind {
    const char* Name;
    TMadeVolume (*Make)(const TTempDir&);
    const char* FirstSectors;
  };
  void ProbeRanksTheTrueLayoutFirstAndReadsEveryFileBack(const TVolumeKind& kind, const std::vector<TSetKind>& sets) {
    SCOPED_TRACE(kind.Name);
    TTempDir dir;
    const TMadeVolume& volume = MadeOnce(kind.Make);
    if (!volume.Why.empty()) {
      ADD_FAILURE() << volume.Why;
      return;
    }
    ASSERT_FALSE(volume.Files.empty());
    for (const TSetKind& set : sets) {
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

      // The first row taken: no question unless other layouts fit as well, and the set reads every file
      // as it was written.
      EXPECT_EQ(best.FitsEqually, raid.SoundCombinations() > 1);
      Fake.Answers = {mrYes};
      form.ListViewCombinations->setCurrentIndex(form.FResults->index(0, 0));
      form.ButtonOKClick();
      EXPECT_EQ(form.result(), QDialog::Accepted);
      if (best.FitsEqually) {
        ASSERT_EQ(Fake.Asked.size(), 1u);
        EXPECT_EQ(Fake.Asked[0].Default, mrNo);
      } else {
        EXPECT_TRUE(Fake.Asked.empty());
      }
      ExpectEveryFileOnTheSet(raid, volume);
    }
  }

  // A set tried through the window: a volume striped with a layout the scores alone get wrong (a
  // doubled stripe or another rotation leaves half the volume in place); FirstSectors replaces the
  // product's candidate first sectors when set.
  struct TLayoutRow {
    const char* Name;
    TMadeVolume (*Make)(const TTempDir&);
    TSetKind Set;
    const char* FirstSectors;
    // The true layout scores below the best the probe checks in full: it is found only because every
    // layout under which the volume mounts is checked.
    bool TrueScoresLow = false;
  };
  // The probe either ranks the true layout first or tells the tie: the first row is never a wrong layout
  // taken without a question. A tie's rows say so, and OK asks (No the default) naming the others; the
  // true layout taken reads every file as it was written.
  void ProbeTellsTheTrueLayoutOrTheTie(const TLayoutRow& row) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    const TMadeVolume& volume = MadeOnce(row.Make);
    ASSERT_TRUE(volume.Why.empty()) << volume.Why;
    TRig rig;
    Stripe(volume.Image, dir / "members", row.Set, rig);
    if (HasFatalFailure()) return;
    TRAIDForm& form = *rig.Form;
    TRAIDDisk& raid = *rig.Raid;
    if (row.FirstSectors) form.EditProbeStartSectors->setText(row.FirstSectors);
    form.EditStripeSize->setText("128");
    form.ButtonStartScan->click();
    const std::vector<TProbeRow> rows = form.FResults->Rows();
    ASSERT_FALSE(rows.empty());
    const std::string order = row.Set.Members == 2 ? "1-2" : row.Set.Members == 3 ? "1-2-3" : "1-2-3-4";
    auto isTrue = [&](const TProbeRow& r) {
      return r.FirstSector == 0 && r.StripeSectors == row.Set.StripeSectors && r.Rotation == row.Set.Want && r.Order == order;
    };
    const auto truth = std::find_if(rows.begin(), rows.end(), isTrue);
    ASSERT_NE(truth, rows.end()) << "the true layout is not listed";
    if (row.TrueScoresLow) {
      const auto scored = std::find_if(raid.combinations.begin(), raid.combinations.end(), [&](const auto& c) {
        return c->index == truth->Index;
      });
      ASSERT_NE(scored, raid.combinations.end());
      const auto better = std::count_if(raid.combinations.begin(), raid.combinations.end(),
                                        [&](const auto& c) { return c->score > (*scored)->score; });
      EXPECT_GE(static_cast<size_t>(better), TRAIDDisk::ProbeCheckCandidates)
          << "the true layout scores among the best checked in full: the row no longer shows a low-scored one";
    }
    std::string fitting;
    for (const TProbeRow& r : rows)
      if (r.FitsEqually) fitting += " " + r.Order + "/" + std::to_string(r.StripeSectors) + "/" + ShownRotationName(r.Rotation);
    SCOPED_TRACE("true layout in row " + std::to_string(truth - rows.begin()) + ", rows fitting equally:" + fitting);
    const bool tie = rows[0].FitsEqually;
    if (!isTrue(rows[0])) {
      EXPECT_TRUE(tie) << "a wrong layout first, not told: " << rows[0].StripeSectors << " "
                       << ShownRotationName(rows[0].Rotation);
      EXPECT_TRUE(truth->FitsEqually);
    }
    // The first row taken: a tie is asked about, No the default, and the true layout named among the others.
    Fake.Asked.clear();
    Fake.Answers = {mrNo};
    form.ListViewCombinations->setCurrentIndex(form.FResults->index(0, 0));
    form.ButtonOKClick();
    if (!tie) {
      EXPECT_TRUE(Fake.Asked.empty());
      EXPECT_EQ(form.result(), QDialog::Accepted);
    } else {
      ASSERT_EQ(Fake.Asked.size(), 1u);
      EXPECT_EQ(Fake.Asked[0].Default, mrNo);
      EXPECT_NE(form.result(), QDialog::Accepted);
      if (!isTrue(rows[0])) {
        EXPECT_NE(Fake.Asked[0].Text.find(TrFmt("raid_layoutname", order, 0, row.Set.StripeSectors,
                                                 ShownRotationName(row.Set.Want))),
                  std::string::npos)
            << Fake.Asked[0].Text;
      }
      // The person who viewed a few files takes the true layout.
      Fake.Answers = {mrYes};
      form.ListViewCombinations->setCurrentIndex(form.FResults->index(static_cast<int>(truth - rows.begin()), 0));
      form.ButtonOKClick();
      EXPECT_EQ(form.result(), QDialog::Accepted);
    }
    if (form.result() != QDialog::Accepted || (!isTrue(rows[0]) && !tie)) return;
    ExpectEveryFileOnTheSet(raid, volume);
  }
};

// The sets of real tools and real files whose first rows were wrong layouts no place disagreed with,
// and one whose true layout scores below the best 64 (the 101st of 288).
inline const RaidLayoutsTest::TLayoutRow kUntoldLayouts[] = {
    {"FAT32, RAID 0 over 2, 128 KiB", MixedFat32Volume, {0, 2, "none", TParityRotation::none, 256}, "0"},
    {"FAT32, RAID 5 over 4, 128 KiB", MixedFat32Volume, {1, 4, "backwarddyn", TParityRotation::backwarddyn, 256}, "0"},
    {"exFAT, RAID 0 over 2, 64 KiB", MixedExFatVolume, {0, 2, "none", TParityRotation::none, 128}, "0"},
    {"exFAT, RAID 5 over 4, 16 KiB", MixedExFatVolume, {1, 4, "backwarddyn", TParityRotation::backwarddyn, 32}, "0"},
    {"exFAT, RAID 5 over 3, 16 KiB", DriverExFatVolume, {1, 3, "backwarddyn", TParityRotation::backwarddyn, 32}, nullptr,
     true},
};


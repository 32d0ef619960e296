// ctest-labels: fat;exfat;ntfs
// Files found through what an older structure left, on volumes used as people use them and made by the
// platforms' own tools: a camera card quick-formatted in the camera after some photos were moved into a
// folder of their own (exFAT by its FUSE driver, FAT32 by mtools), an MBR disk with FAT32 at sector 63
// partitioned again as GPT and formatted exFAT (its table's end before the new partition, or not; the new
// partition a swap area; the table's copy at the disk's end over an old file), an NTFS volume quick-formatted
// in place (ntfs-3g). A file found so is read only from clusters that the volume living at that place now
// does not hold (its boot region, tables, bitmap, folders and files; all of a partition no volume mounts
// from; the partition table's blocks), or it is told, in the list: no file is listed or saved whole with
// other bytes, and the files that lie where nothing lives now come back exact, as icat reads them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"

namespace remains_test {

using fatfixture::Blob;
using fatfixture::ItemData;
using fatfixture::Sha256;

enum class TWant { Exact, Told };

struct TFileWant {
  std::string Name;
  TWant Want;
  TDoubtReason Why = TDoubtReason::None;  // None: any reason
};

// What the steps left: the image, and the bytes of every file they wrote by its name (names are unique).
struct TRemains {
  std::string Image;
  std::map<std::string, std::string> Originals;
  // Empty when the image was made; else why the row is skipped.
  std::string Why;
  // The case did what it meant (the new files lie over the old ones it names); empty when so.
  std::string Unmet;
  // What the steps' layout asks of single files, beside the row's own list.
  std::vector<TFileWant> Files;
  // The SHA-256 icat reads for a name, where the old volume's table still gives its file.
  std::map<std::string, std::string> Peer;
};

struct TCase {
  const char* What;
  TScanType Scan;
  std::function<TRemains(const TTempDir&)> Make;
  std::vector<TFileWant> Files;
  // Among every file the steps wrote and the scan lists: how many at least come back exact, and told.
  int ExactAtLeast = 0;
  int ToldAtLeast = 0;
};

// No image: why the row is skipped.
TRemains Skipped(std::string why) {
  TRemains r;
  r.Why = std::move(why);
  return r;
}

std::string Photo(const TTempDir& temp, int width, int height, uint32_t seed) {
  return CjpegPhoto(temp, "photo", width, height, GradientNoise(width, height, seed, 1, 25), 92);
}

bool Rename(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return !ec;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return out.good();
}

// The first cluster that the FAT entry named name11 (in use) gives, wherever it lies in the image.
uint32_t FatFirstCluster(const std::string& img, const std::string& name11) {
  return fatfixture::EntryFirstClusterIn(img, name11);
}

// The bytes [at, at + count) of a file (fewer where it ends before).
std::string ReadRange(const std::string& path, int64_t at, int64_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(at);
  std::string bytes(static_cast<size_t>(count), '\0');
  in.read(bytes.data(), count);
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Writes count bytes of a file from its offset `from` into another file at offset `to`, a piece at a time
// (the images are tens of MiB; a whole copy in memory costs more than the copy); count -1: to its end.
bool CopyInto(const std::string& src, int64_t from, int64_t count, const std::string& dst, int64_t to) {
  std::ifstream in(src, std::ios::binary);
  std::fstream out(dst, std::ios::binary | std::ios::in | std::ios::out);
  in.seekg(from);
  out.seekp(to);
  std::vector<char> piece(1 << 20);
  while (count != 0 && in) {
    const auto want = count < 0 ? static_cast<int64_t>(piece.size()) : std::min<int64_t>(count, int64_t(piece.size()));
    in.read(piece.data(), want);
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    out.write(piece.data(), got);
    if (count > 0) count -= got;
  }
  return out.good() && count <= 0;
}

// The old card: nine photos in DCIM/100MSDCF; the last two moved into a folder made after them (their data
// stay where they were), and a tenth photo written into that folder. The folder's listing lies after every
// photo's data. Then the card is quick-formatted, and the camera writes two photos and a clip that reach up
// to that listing and no further: the moved photos' clusters are the new files' now.
constexpr int kPhotos = 9;
const char* const kOld[] = {"DSC00001.JPG", "DSC00002.JPG", "DSC00003.JPG", "DSC00004.JPG", "DSC00005.JPG",
                            "DSC00006.JPG", "DSC00007.JPG", "DSC00008.JPG", "DSC00009.JPG"};

TRemains ExFATCardQuickFormatted(const TTempDir& temp) {
  TRemains r;
  const std::string name = "card.img";
  {
    TExFATFuseVolume card(temp, name, 48 << 20, "32K", "CAMERA");
    if (!card.Why().empty()) return Skipped(card.Why());
    r.Image = card.Image();
    if (!card.Mkdir("DCIM/100MSDCF")) return Skipped("mkdir failed");
    for (int n = 0; n < kPhotos; ++n) {
      const std::string bytes = Photo(temp, 320 + 16 * n, 240, 100 + n);
      if (bytes.empty() || !card.Write(std::string("DCIM/100MSDCF/") + kOld[n], bytes)) return Skipped("a photo was not written");
      r.Originals[kOld[n]] = bytes;
    }
    r.Originals["DSC00010.JPG"] = Photo(temp, 300, 200, 110);
    if (!card.Mkdir("DCIM/KEEP") || !Rename(card.Path("DCIM/100MSDCF/DSC00008.JPG"), card.Path("DCIM/KEEP/DSC00008.JPG")) ||
        !Rename(card.Path("DCIM/100MSDCF/DSC00009.JPG"), card.Path("DCIM/KEEP/DSC00009.JPG")) ||
        !card.Write("DCIM/KEEP/DSC00010.JPG", r.Originals["DSC00010.JPG"]) || !card.Finish())
      return Skipped("the old card was not written");
  }
  std::string inode;
  const std::vector<uint32_t> first = TskClusters(r.Image, "DCIM/100MSDCF/DSC00001.JPG", inode);
  const std::vector<uint32_t> keep = TskClusters(r.Image, "DCIM/KEEP", inode);
  const std::vector<uint32_t> moved = TskClusters(r.Image, "DCIM/KEEP/DSC00009.JPG", inode);
  if (first.empty() || keep.empty() || moved.empty()) return Skipped("fls and istat did not place the old files");
  // The camera's quick format: a new boot region, table, bitmap and root on the same card.
  if (fatfixture::Run({"mkfs.exfat", "-c", "32K", "-L", "CAMERA", r.Image}) != 0) return Skipped("mkfs.exfat failed");
  {
    TExFATFuseVolume card(temp, name, 0, "32K", "", false);
    if (!card.Why().empty()) return Skipped(card.Why());
    const int64_t cs = 32768;
    r.Originals["IMG_0001.JPG"] = Photo(temp, 640, 480, 201);
    r.Originals["IMG_0002.JPG"] = Photo(temp, 600, 400, 202);
    int64_t taken = 0;
    for (const char* p : {"IMG_0001.JPG", "IMG_0002.JPG"}) taken += (int64_t(r.Originals[p].size()) + cs - 1) / cs;
    // The new files start where the old ones did (the folders take the same clusters) and end just before
    // the old folder's listing.
    const int64_t clip = int64_t(keep.front()) - int64_t(first.front()) - taken;
    if (clip <= 0) return Skipped("the photos do not leave room for the clip");
    r.Originals["MVI_0003.MOV"] = Blob(size_t(clip * cs - 1000), 203);
    if (!card.Mkdir("DCIM/100CANON")) return Skipped("mkdir failed");
    for (const char* p : {"IMG_0001.JPG", "IMG_0002.JPG", "MVI_0003.MOV"})
      if (!card.Write(std::string("DCIM/100CANON/") + p, r.Originals[p])) return Skipped("a new file was not written");
    if (!card.Finish()) return Skipped("the driver did not end well");
  }
  const std::vector<uint32_t> clipAt = TskClusters(r.Image, "DCIM/100CANON/MVI_0003.MOV", inode);
  if (clipAt.empty() || clipAt.back() < moved.back() || clipAt.back() >= keep.front())
    r.Unmet = "the new files do not lie over the moved photos up to the old folder's listing";
  return r;
}

TRemains Fat32CardQuickFormatted(const TTempDir& temp) {
  TRemains r;
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mmove"})
    if (!fatfixture::HaveTool(tool)) return Skipped(std::string(tool) + " is not available");
  const std::vector<std::string> format = {"-s", "1", "-S", "512"};
  r.Image = fatfixture::MakeFat(temp, "card.img", 32, 64 << 20, format);
  if (r.Image.empty() || !fatfixture::Mkdir(r.Image, "::/DCIM") || !fatfixture::Mkdir(r.Image, "::/DCIM/100MSDCF"))
    return Skipped("mkfs.fat or mmd failed");
  for (int n = 0; n < kPhotos; ++n) {
    r.Originals[kOld[n]] = Photo(temp, 320 + 16 * n, 240, 100 + n);
    if (r.Originals[kOld[n]].empty() || !fatfixture::Put(temp, r.Image, std::string("::/DCIM/100MSDCF/") + kOld[n], r.Originals[kOld[n]]))
      return Skipped("a photo was not written");
  }
  r.Originals["DSC00010.JPG"] = Photo(temp, 300, 200, 110);
  if (!fatfixture::Mkdir(r.Image, "::/DCIM/KEEP") ||
      fatfixture::Run({"mmove", "-i", r.Image, "::/DCIM/100MSDCF/DSC00008.JPG", "::/DCIM/100MSDCF/DSC00009.JPG", "::/DCIM/KEEP/"}) != 0 ||
      !fatfixture::Put(temp, r.Image, "::/DCIM/KEEP/DSC00010.JPG", r.Originals["DSC00010.JPG"]))
    return Skipped("the old card was not written");
  const uint32_t first = FatFirstCluster(r.Image, "DSC00001JPG");
  const uint32_t keep = FatFirstCluster(r.Image, "KEEP       ");
  const uint32_t moved = FatFirstCluster(r.Image, "DSC00009JPG");
  if (first < 2 || keep < 2 || moved < 2) return Skipped("the old files were not placed");
  std::vector<std::string> mkfs = {"mkfs.fat", "-F", "32", "-n", "CAMERA"};
  mkfs.insert(mkfs.end(), format.begin(), format.end());
  mkfs.push_back(r.Image);
  if (fatfixture::Run(mkfs) != 0 || !fatfixture::Mkdir(r.Image, "::/DCIM") || !fatfixture::Mkdir(r.Image, "::/DCIM/100CANON"))
    return Skipped("the quick format failed");
  const int64_t cs = 512;
  r.Originals["IMG_0001.JPG"] = Photo(temp, 640, 480, 201);
  r.Originals["IMG_0002.JPG"] = Photo(temp, 600, 400, 202);
  int64_t taken = 0;
  for (const char* p : {"IMG_0001.JPG", "IMG_0002.JPG"}) taken += (int64_t(r.Originals[p].size()) + cs - 1) / cs;
  const int64_t clip = int64_t(keep) - int64_t(first) - taken;
  if (clip <= 0) return Skipped("the photos do not leave room for the clip");
  r.Originals["MVI_0003.MOV"] = Blob(size_t(clip * cs - 100), 203);
  for (const char* p : {"IMG_0001.JPG", "IMG_0002.JPG", "MVI_0003.MOV"})
    if (!fatfixture::Put(temp, r.Image, std::string("::/DCIM/100CANON/") + p, r.Originals[p])) return Skipped("a new file was not written");
  const uint32_t clipAt = FatFirstCluster(r.Image, "MVI_0003MOV");
  const int64_t clipEnd = int64_t(clipAt) + clip - 1;
  if (clipAt < 2 || clipEnd < int64_t(moved) || clipEnd >= int64_t(keep))
    r.Unmet = "the new files do not lie over the moved photos up to the old folder's listing";
  return r;
}

// A disk of 80 MiB, partitioned by an old tool: FAT32 from sector 63 to the last whole cylinder. Four files
// written first, a large one, then a folder with eight more; the first four moved into the folder. Then the
// disk is partitioned again as GPT (one partition from block 2048) and the partition formatted exFAT: its
// boot region and FAT (and the zeros mkfs writes up to its heap) lie over the first four files.
TRemains GptOverOldFat32(const TTempDir& temp) {
  TRemains r;
  for (const char* tool : {"sfdisk", "sgdisk", "mkfs.fat", "mkfs.exfat", "mcopy", "mmd", "mmove"})
    if (!fatfixture::HaveTool(tool)) return Skipped(std::string(tool) + " is not available");
  constexpr int64_t kDisk = 80 << 20;
  const int64_t sectors = kDisk / 512 / 16065 * 16065 - 63;
  r.Image = temp / "disk.img";
  const std::string fat = temp / "fat.img";
  { std::ofstream(r.Image, std::ios::binary | std::ios::trunc); }
  { std::ofstream(fat, std::ios::binary | std::ios::trunc); }
  if (truncate(r.Image.c_str(), kDisk) != 0 || truncate(fat.c_str(), sectors * 512) != 0)
    return Skipped("the images were not made");
  const std::string table = temp.WriteFile("table", "start=63, size=" + std::to_string(sectors) + ", type=c\n");
  if (RunWithInput({"sfdisk", "-q", r.Image}, table) != 0 || fatfixture::Run({"mkfs.fat", "-F", "32", "-s", "1", "-S", "512", fat}) != 0)
    return Skipped("sfdisk or mkfs.fat failed");
  for (int i = 1; i <= 4; ++i) {
    const std::string n = "A" + std::to_string(i) + ".BIN";
    r.Originals[n] = Blob(size_t(20000 + 3000 * i), uint32_t(10 + i));
    if (!fatfixture::Put(temp, fat, "::/" + n, r.Originals[n])) return Skipped("mcopy failed");
  }
  if (!fatfixture::Put(temp, fat, "::/LARGE.BIN", Blob(3500000, 9)) || !fatfixture::Mkdir(fat, "::/DOCS"))
    return Skipped("mcopy failed");
  for (int i = 1; i <= 8; ++i) {
    const std::string n = "B" + std::to_string(i) + ".BIN";
    r.Originals[n] = Blob(size_t(20000 + 3000 * i), uint32_t(20 + i));
    if (!fatfixture::Put(temp, fat, "::/DOCS/" + n, r.Originals[n])) return Skipped("mcopy failed");
  }
  for (int i = 1; i <= 4; ++i)
    if (fatfixture::Run({"mmove", "-i", fat, "::/A" + std::to_string(i) + ".BIN", "::/DOCS/"}) != 0) return Skipped("mmove failed");
  // Where the first four lie on the disk: between the new partition's start and the heap its format puts
  // after its boot region and table.
  {
    const std::string boot = ReadRange(fat, 0, 512);
    const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
    const int64_t dataStart = 63 * 512 + (int64_t(LE16(b + 14)) + 2 * int64_t(LE32(b + 36))) * 512;
    for (int i = 1; i <= 4; ++i) {
      const int64_t at = dataStart + (int64_t(FatFirstCluster(fat, "A" + std::to_string(i) + "      BIN")) - 2) * 512;
      if (at < 2048 * 512 || at >= (2048 + 4096) * 512) r.Unmet = "the first four files do not lie where the new format writes";
    }
  }
  // The partition's bytes into the disk at sector 63; then the new table and the new file system, made on the
  // partition's own bytes as a format on the device makes it.
  const int64_t partStart = 2048 * 512, partBytes = kDisk - partStart - 33 * 512;
  CopyInto(fat, 0, -1, r.Image, 63 * 512);
  if (fatfixture::Run({"sgdisk", "-g", "-o", "-n", "1:2048:0", r.Image}) != 0) return Skipped("sgdisk failed");
  const std::string part = temp / "part.img";
  { std::ofstream(part, std::ios::binary | std::ios::trunc); }
  CopyInto(r.Image, partStart, partBytes, part, 0);
  if (fatfixture::Run({"mkfs.exfat", part}) != 0) return Skipped("mkfs.exfat failed");
  CopyInto(part, 0, -1, r.Image, partStart);
  return r;
}

// The image of a maker made once for the program: rows that scan it another way share it.
std::function<TRemains(const TTempDir&)> Once(std::function<TRemains(const TTempDir&)> make) {
  auto made = std::make_shared<std::optional<TRemains>>();
  auto dir = std::make_shared<std::unique_ptr<TTempDir>>();
  return [made, dir, make](const TTempDir&) {
    if (!*made) {
      *dir = std::make_unique<TTempDir>();
      *made = make(**dir);
    }
    return **made;
  };
}

// What now lies on the partition of an old FAT32 disk partitioned again.
enum class TNewVolume {
  ExFat32K,  // mkfs.exfat -c 32768
  Swap,      // mkswap: no volume the program mounts
  ExFat,     // mkfs.exfat as it formats by default
};

struct TOldDisk {
  int64_t DiskBytes;
  int SectorsPerCluster;
  // Written in this order into the root of the old volume.
  std::vector<std::pair<std::string, std::string>> Files;
  // The last file is written where the old volume ends: a filler takes the clusters before it.
  bool LastAtTheEnd;
  TNewVolume New;
};

// An old disk partitioned by an old tool: FAT32 from sector 63 to the disk's end, its files written one
// after the other. Then, as the user did, `sgdisk -g -o -n 1:2048:0` and the new partition formatted (on
// its own bytes, as a format of the device writes them). Wants: a file wholly before the partition comes
// back exact; a file on the new volume's own structures (boot region, table, bitmap, up to its first
// clusters), on a partition no volume mounts from, or on the table's copy at the disk's end is told.
TRemains OldFat32UnderNewTable(const TTempDir& temp, const TOldDisk& how) {
  TRemains r;
  const std::string formatter = how.New == TNewVolume::Swap ? "mkswap" : "mkfs.exfat";
  for (const std::string& tool : {std::string("sfdisk"), std::string("sgdisk"), std::string("mkfs.fat"), std::string("mcopy"),
                                  std::string("fls"), std::string("icat"), formatter})
    if (!fatfixture::HaveTool(tool)) return Skipped(tool + " is not available");
  r.Image = temp / "disk.img";
  const std::string fat = temp / "fat.img";
  const int64_t fatSectors = how.DiskBytes / 512 - 63;
  { std::ofstream(r.Image, std::ios::binary | std::ios::trunc); }
  { std::ofstream(fat, std::ios::binary | std::ios::trunc); }
  if (truncate(r.Image.c_str(), how.DiskBytes) != 0 || truncate(fat.c_str(), fatSectors * 512) != 0)
    return Skipped("the images were not made");
  const std::string table = temp.WriteFile("table", "start=63, size=" + std::to_string(fatSectors) + ", type=c\n");
  if (RunWithInput({"sfdisk", "-q", r.Image}, table) != 0 ||
      fatfixture::Run({"mkfs.fat", "-F", "32", "-s", std::to_string(how.SectorsPerCluster), "-S", "512", fat}) != 0)
    return Skipped("sfdisk or mkfs.fat failed");
  const std::string boot = ReadRange(fat, 0, 512);
  const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
  const int64_t cs = int64_t(how.SectorsPerCluster) * 512;
  const int64_t dataSector = int64_t(LE16(b + 14)) + int64_t(b[16]) * LE32(b + 36);
  const int64_t clusters = (int64_t(LE32(b + 32)) - dataSector) / how.SectorsPerCluster;
  auto name11 = [](const std::string& name) {
    const size_t dot = name.find('.');
    std::string n = name.substr(0, dot), e = dot == std::string::npos ? "" : name.substr(dot + 1);
    n.resize(8, ' ');
    e.resize(3, ' ');
    return n + e;
  };
  // Disk byte ranges of each file, from its first cluster: a fresh volume writes each file in one run.
  std::map<std::string, std::pair<int64_t, int64_t>> at;
  int64_t nextCluster = 3;  // the root takes cluster 2
  for (size_t i = 0; i < how.Files.size(); ++i) {
    const auto& [name, bytes] = how.Files[i];
    const int64_t count = (int64_t(bytes.size()) + cs - 1) / cs;
    if (how.LastAtTheEnd && i + 1 == how.Files.size()) {
      const int64_t filler = clusters + 2 - count - nextCluster;
      if (filler <= 0 || !fatfixture::Put(temp, fat, "::/FILLER.BIN", fatfixture::Blob(size_t(filler * cs), 77)))
        return Skipped("the filler was not written");
      r.Originals["FILLER.BIN"] = fatfixture::Blob(size_t(filler * cs), 77);
    }
    r.Originals[name] = bytes;
    if (!fatfixture::Put(temp, fat, "::/" + name, bytes)) return Skipped("mcopy failed");
    const uint32_t first = FatFirstCluster(fat, name11(name));
    if (first < 2) return Skipped("the old files were not placed");
    nextCluster = first + count;
    const int64_t from = 63 * 512 + dataSector * 512 + (int64_t(first) - 2) * cs;
    at[name] = {from, from + int64_t(bytes.size())};
  }
  CopyInto(fat, 0, -1, r.Image, 63 * 512);
  // What icat reads of each old file from the disk as it is at the end.
  auto peers = [&r]() {
    std::map<std::string, std::string> out;
    std::istringstream lines(RunCapture({"fls", "-o", "63", r.Image}));
    for (std::string line; std::getline(lines, line);) {
      const size_t tab = line.find(":\t"), space = line.find(' ');
      if (tab == std::string::npos || space == std::string::npos || line.compare(0, 3, "r/r") != 0) continue;
      const std::string name = line.substr(tab + 2), inode = line.substr(space + 1, tab - space - 1);
      if (r.Originals.count(name)) out[name] = fatfixture::Sha256(RunCapture({"icat", "-o", "63", r.Image, inode}));
    }
    return out;
  };
  if (fatfixture::Run({"sgdisk", "-g", "-o", "-n", "1:2048:0", r.Image}) != 0) return Skipped("sgdisk failed");
  // The partition sgdisk made runs to the first of the blocks its table's copy keeps at the disk's end.
  const int64_t partStart = 2048 * 512, partEnd = how.DiskBytes - 33 * 512;
  const std::string part = temp / "part.img";
  { std::ofstream(part, std::ios::binary | std::ios::trunc); }
  CopyInto(r.Image, partStart, partEnd - partStart, part, 0);
  std::vector<std::string> format = {"mkfs.exfat", part};
  if (how.New == TNewVolume::ExFat32K) format = {"mkfs.exfat", "-c", "32768", part};
  if (how.New == TNewVolume::Swap) format = {"mkswap", part};
  if (fatfixture::Run(format) != 0) return Skipped(format[0] + " failed");
  const std::string formatted = ReadRange(part, 0, 512);
  CopyInto(part, 0, -1, r.Image, partStart);
  r.Peer = peers();
  // Where the new volume holds its own structures: up to its heap and the first clusters there (bitmap, up-case
  // table, root); a swap partition holds all of it.
  int64_t heldEnd = partEnd;
  if (how.New != TNewVolume::Swap) {
    const auto* e = reinterpret_cast<const uint8_t*>(formatted.data());
    heldEnd = partStart + int64_t(LE32(e + 88)) * 512 + 3 * (int64_t(512) << e[109]);
  }
  bool before = false, held = false;
  for (const auto& [name, range] : at) {
    if (range.second <= partStart) {
      r.Files.push_back({name, TWant::Exact});
      before = true;
    } else if (range.first < heldEnd || range.second > partEnd) {
      r.Files.push_back({name, TWant::Told, TDoubtReason::LiveVolumeHolds});
      held = true;
    }
  }
  if (how.LastAtTheEnd && at[how.Files.back().first].second <= partEnd)
    r.Unmet = "the last file does not reach the table's copy at the disk's end";
  if (!held) r.Unmet = "no old file lies where the new volume or table lives";
  if (how.New != TNewVolume::ExFat && !before) r.Unmet = "no old file lies before the new partition";
  return r;
}

// Photos and a ZIP archive, as a card holds them.
std::vector<std::pair<std::string, std::string>> PhotosAndArchive(const TTempDir& temp) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = 1; n <= 8; ++n)
    files.emplace_back("OLD_000" + std::to_string(n) + ".JPG", Photo(temp, 480 + 32 * n, 360 + 24 * n, 500 + n));
  const std::string src = temp.WriteFile("notes.txt", fatfixture::Blob(300000, 5));
  const std::string zip = temp / "ARCHIVE.ZIP";
  if (fatfixture::Run({"zip", "-q", "-j", zip, src}) == 0) files.emplace_back("ARCHIVE.ZIP", TTempDir::ReadFile(zip));
  return files;
}

TRemains Fat32UnderExFat32K(const TTempDir& temp) {
  if (!fatfixture::HaveTool("zip") || !fatfixture::HaveTool("cjpeg")) return Skipped("zip or cjpeg is not available");
  // Clusters of 1 KiB: the old volume's table ends before the new partition's start.
  return OldFat32UnderNewTable(temp, {80 << 20, 2, PhotosAndArchive(temp), false, TNewVolume::ExFat32K});
}

TRemains Fat32UnderSwap(const TTempDir& temp) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i <= 6; ++i)
    files.emplace_back("S" + std::to_string(i) + ".BIN", fatfixture::Blob(size_t(100000 + 20000 * i), uint32_t(40 + i)));
  return OldFat32UnderNewTable(temp, {48 << 20, 1, files, false, TNewVolume::Swap});
}

TRemains Fat32EndUnderTableCopy(const TTempDir& temp) {
  std::vector<std::pair<std::string, std::string>> files = {{"FIRST.BIN", fatfixture::Blob(40000, 61)},
                                                            {"END.BIN", fatfixture::Blob(32 * 512, 62)}};
  // The last file's clusters are the disk's last 32 blocks, where the table keeps its copy: no partition lies there.
  return OldFat32UnderNewTable(temp, {48 << 20, 1, files, true, TNewVolume::ExFat});
}

// NTFS of 64 MiB with 4 KiB clusters: forty files in a folder; then the same device formatted again with
// the same cluster size (mkntfs -Q) and five larger files written.
TRemains NtfsQuickFormattedInPlace(const TTempDir& temp) {
  TRemains r;
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) return Skipped("ntfs-3g needs root and /dev/fuse");
  for (const char* tool : {"mkntfs", "ntfs-3g"})
    if (!fatfixture::HaveTool(tool)) return Skipped(std::string(tool) + " is not available");
  r.Image = temp / "ntfs.img";
  const std::string dir = temp / "ntfs.mnt";
  std::filesystem::create_directories(dir);
  { std::ofstream(r.Image, std::ios::binary | std::ios::trunc); }
  const std::vector<std::string> mkntfs = {"mkntfs", "-F", "-Q", "-q", "-c", "4096", r.Image};
  if (truncate(r.Image.c_str(), 64 << 20) != 0 || fatfixture::Run(mkntfs) != 0) return Skipped("mkntfs failed");
  {
    TFuseMount mount;
    if (!mount.Start({"ntfs-3g", "-o", "no_detach", r.Image, dir}, dir)) return Skipped("ntfs-3g did not mount");
    std::filesystem::create_directories(dir + "/docs");
    for (int i = 1; i <= 40; ++i) {
      const std::string n = "file" + std::to_string(i) + ".bin";
      r.Originals[n] = Blob(size_t(30000 + 1500 * i), uint32_t(300 + i));
      if (!WriteBytes(dir + "/docs/" + n, r.Originals[n])) return Skipped("a file was not written");
    }
    if (!mount.Finish()) return Skipped("ntfs-3g did not end well");
  }
  if (fatfixture::Run(mkntfs) != 0) return Skipped("the second mkntfs failed");
  {
    TFuseMount mount;
    if (!mount.Start({"ntfs-3g", "-o", "no_detach", r.Image, dir}, dir)) return Skipped("ntfs-3g did not mount");
    for (int i = 1; i <= 5; ++i) {
      const std::string n = "new" + std::to_string(i) + ".bin";
      r.Originals[n] = Blob(size_t(200000 + 1000 * i), uint32_t(400 + i));
      if (!WriteBytes(dir + "/" + n, r.Originals[n])) return Skipped("a file was not written");
    }
    if (!mount.Finish()) return Skipped("ntfs-3g did not end well");
  }
  return r;
}

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED);
}

void PrintTo(const TCase& c, std::ostream* out) { *out << c.What; }

class FilesFromRemains : public ::testing::TestWithParam<TCase> {};

TEST_P(FilesFromRemains, AreReadWhereNothingLivesNowOrTold) {
  const TCase& c = GetParam();
  TTempDir temp;
  const TRemains made = c.Make(temp);
  if (!made.Why.empty()) GTEST_SKIP() << made.Why;
  ASSERT_TRUE(made.Unmet.empty()) << made.Unmet;

  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(made.Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = c.Scan;
  engine.doScan();
  ASSERT_NE(engine.FRootItem, nullptr);

  // Every listed file the steps wrote: its bytes, or it is told; never read from nowhere without a word.
  std::map<std::string, TVolumeItem*> byName;
  int exact = 0, told = 0;
  for (const auto& [path, item] : fatfixture::Tree(engine.FRootItem)) {
    if (item->isContainer() || !made.Originals.count(item->getName())) continue;
    SCOPED_TRACE(path);
    EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) << "listed, but not read";
    const bool whole = Sha256(ItemData(item)) == Sha256(made.Originals.at(item->getName()));
    EXPECT_TRUE(whole || Told(item)) << "listed whole with other bytes";
    if (whole && !Told(item)) ++exact;
    if (Told(item)) ++told;
    byName.emplace(item->getName(), item);
  }
  EXPECT_GE(exact, c.ExactAtLeast);
  EXPECT_GE(told, c.ToldAtLeast);
  for (const auto& [name, sha] : made.Peer) {
    SCOPED_TRACE(name);
    if (byName.count(name)) {
      EXPECT_EQ(Sha256(ItemData(byName.at(name))), sha) << "read as icat reads it";
    }
  }
  std::vector<TFileWant> wants = c.Files;
  wants.insert(wants.end(), made.Files.begin(), made.Files.end());
  for (const TFileWant& w : wants) {
    SCOPED_TRACE(w.Name);
    ASSERT_TRUE(byName.count(w.Name)) << "not listed";
    TVolumeItem* item = byName.at(w.Name);
    if (w.Want == TWant::Exact) {
      EXPECT_FALSE(Told(item)) << "its bytes are whole, yet it is told (" << int(item->doubtReason()) << ")";
      EXPECT_EQ(Sha256(ItemData(item)), Sha256(made.Originals.at(w.Name)));
    } else {
      EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED))
          << "listed whole";
      if (w.Why != TDoubtReason::None) {
        EXPECT_EQ(item->doubtReason(), w.Why);
      }
    }
  }

  // The save writes what the list read and names each told file with the list's reason.
  std::vector<TVolumeItem*> listed;
  for (const auto& [name, item] : byName) listed.push_back(item);
  const std::string out = temp / "saved";
  const TSaveInto save(out, listed);
  std::map<std::string, TDoubtReason> named;
  for (const auto* notes : {&save.Params.FPossiblyDamaged, &save.Params.FGuessedFiles})
    for (const auto& note : *notes) named[std::filesystem::path(note.Path).filename().string()] = note.Why;
  std::set<std::string> failed;
  for (const auto& note : save.Params.FFailures) failed.insert(std::filesystem::path(note.Path).filename().string());
  int toldSaved = 0;
  for (TVolumeItem* item : listed) {
    SCOPED_TRACE(item->getName());
    if (failed.count(item->getName())) {
      EXPECT_TRUE(Told(item)) << "told only by the save";
      continue;
    }
    EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/" + item->getName())), Sha256(ItemData(item)));
    if (Told(item)) ++toldSaved;
    // The message keeps the first few names; each names the list's reason.
    if (named.count(item->getName())) {
      EXPECT_TRUE(Told(item)) << "named by the save, yet listed whole";
      EXPECT_EQ(named.at(item->getName()), item->doubtReason());
    }
  }
  EXPECT_EQ(save.Params.FPossiblyDamagedCount + save.Params.FGuessedFileCount, toldSaved)
      << "the save's message and the list disagree";
  engine.setDisk(nullptr);
}

using W = TWant;
using R = TDoubtReason;

// The new files took the moved photos' clusters.
const std::vector<TFileWant> kCard = {{"DSC00008.JPG", W::Told, R::NewerFileTook}, {"DSC00009.JPG", W::Told, R::NewerFileTook},
                                      {"DSC00010.JPG", W::Exact},
                                      {"IMG_0001.JPG", W::Exact}, {"IMG_0002.JPG", W::Exact}, {"MVI_0003.MOV", W::Exact}};

const std::vector<TFileWant> kGpt = {{"A1.BIN", W::Told, R::LiveVolumeHolds}, {"A2.BIN", W::Told, R::LiveVolumeHolds},
                                     {"A3.BIN", W::Told, R::LiveVolumeHolds}, {"A4.BIN", W::Told, R::LiveVolumeHolds},
                                     {"B1.BIN", W::Exact}, {"B2.BIN", W::Exact}, {"B3.BIN", W::Exact}, {"B4.BIN", W::Exact},
                                     {"B5.BIN", W::Exact}, {"B6.BIN", W::Exact}, {"B7.BIN", W::Exact}, {"B8.BIN", W::Exact}};

const std::vector<TFileWant> kNtfs = {{"new1.bin", W::Exact}, {"new2.bin", W::Exact}, {"new3.bin", W::Exact},
                                      {"new4.bin", W::Exact}, {"new5.bin", W::Exact}};

// One disk, scanned for its deleted files and for its lost files.
const std::function<TRemains(const TTempDir&)> kFat32UnderExFat32K = Once(Fat32UnderExFat32K);

const TCase kCases[] = {
    {"exFAT: a camera card quick-formatted, new photos over the files of a folder it orphaned", TScanType::scanDeletedFiles,
     ExFATCardQuickFormatted, kCard, 4, 2},
    {"FAT32: the same", TScanType::scanDeletedFiles, Fat32CardQuickFormatted, kCard, 4, 2},
    {"GPT: an MBR disk's FAT32 under a new GPT partition formatted exFAT, the whole disk scanned", TScanType::scanDeletedFiles,
     GptOverOldFat32, kGpt, 8, 4},
    {"FAT32 under GPT: photos and a ZIP on an MBR disk's FAT32, the disk partitioned again and formatted exFAT with 32 KiB "
     "clusters, deleted files of the whole disk",
     TScanType::scanDeletedFiles, kFat32UnderExFat32K, {}, 1, 4},
    {"FAT32 under GPT: the same disk, its lost files", TScanType::scanLostFiles, kFat32UnderExFat32K, {}, 1, 4},
    {"FAT32 under swap: the new partition holds mkswap's header, the old files intact", TScanType::scanDeletedFiles,
     Fat32UnderSwap, {}, 1, 5},
    {"FAT32 under the table's copy: the last old file's last clusters under the GPT's copy at the disk's end",
     TScanType::scanDeletedFiles, Fat32EndUnderTableCopy, {{"END.BIN", W::Told, R::LiveVolumeHolds}}, 1, 2},
    {"NTFS: formatted again in place with the same clusters", TScanType::scanLostFiles, NtfsQuickFormattedInPlace, kNtfs,
     15, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, FilesFromRemains, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.What; *p && *p != ':'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name + "_" + std::to_string(info.index);
});

}  // namespace remains_test

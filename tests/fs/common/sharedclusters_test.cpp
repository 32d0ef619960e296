// ctest-labels: fat;exfat;ntfs
// Deleted files that lie on the same clusters, on volumes used as people use them and made by the platforms'
// own tools (mtools for FAT, the exFAT FUSE driver on a loop device, ntfs-3g): copies that keep their
// source's old times, an edited photo that keeps its source's capture date, a camera or a GPS logger whose
// clock was reset, a file whose first cluster a live file took, a fragmented file whose guessed read runs
// through files deleted after it, allocation that wraps at the volume's end. Only their own bytes decide
// whose a cluster is; where they cannot, every claimant is told, whatever the times, and named beside the
// others. Each case lists which files must come back exact and untold and which told; no listed deleted
// file holds other bytes untold; the save writes what the list read and names each told file with its
// reason and the files beside it; The Sleuth Kit gives the exact ones the same bytes.

#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/tiffwriter.h"

namespace sharedclusters_test {

using fatfixture::Blob;
using fatfixture::ItemData;
using fatfixture::Sha256;

// 2024-05-01 10:00, a day of shots; 2019-06-01, photos copied from an old folder; 2000-01-01, a camera
// whose clock was reset.
constexpr int64_t kSpring = 1714557600;
constexpr int64_t kOldCopy = 1559390400;
constexpr int64_t kReset = 946684800;

// What a user did to a volume, through the volume's own tools.
class TVolumeWriter {
public:
  virtual ~TVolumeWriter() = default;
  // Empty when the volume is ready; else why the row is skipped.
  virtual std::string why() const = 0;
  virtual bool mkdir(const std::string& path) = 0;
  // A file written now, or (when at is not 0) a copy that keeps its source's time at.
  virtual bool write(const std::string& path, const std::string& bytes, int64_t at) = 0;
  virtual bool remove(const std::string& path) = 0;
  // The next file written takes the first free clusters, as a camera or another system writes.
  virtual bool firstFree() { return true; }
  // The next file written starts at the cluster (FAT32 keeps where to go on in a hint); false where the
  // volume keeps no such hint.
  virtual bool nextFreeAt(uint32_t) { return false; }
  // The volume's last cluster and the first cluster of a file, where the volume's tools tell them; 0 where not.
  virtual uint32_t lastCluster() const { return 0; }
  virtual uint32_t firstClusterOf(const std::string&) const { return 0; }
  // Makes the file's record before clusters are freed for it, so that it takes no deleted file's record.
  virtual bool reserve(const std::string&) { return true; }
  // Unmounts; the image is complete after it.
  virtual bool finish() = 0;
  virtual std::string image() const = 0;
  // fls's and icat's options for the image's kind, and whether icat must recover deleted FAT files.
  virtual std::vector<std::string> tskKind() const { return {}; }
  virtual bool icatRecover() const { return false; }
};

bool SetTime(const std::string& path, int64_t at) {
  const timeval times[2] = {{static_cast<time_t>(at), 0}, {static_cast<time_t>(at), 0}};
  return utimes(path.c_str(), times) == 0;
}

bool WriteFile(const std::string& path, const std::string& bytes, int64_t at) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.good()) return false;
  }
  return at == 0 || SetTime(path, at);
}

// FAT by mtools: times of the entries as the source file's (mcopy -m) or the clock's.
class TMtoolsVolume : public TVolumeWriter {
public:
  TMtoolsVolume(const TTempDir& temp, int bits, const std::string& clusterSectors, int64_t bytes = 40 << 20)
      : FTemp(temp), FBits(bits) {
    for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel"})
      if (!fatfixture::HaveTool(tool)) FWhy = std::string(tool) + " is not available";
    if (FWhy.empty())
      FImage = fatfixture::MakeFat(temp, "fat" + std::to_string(bits) + ".img", bits, bytes, {"-s", clusterSectors, "-S", "512"});
    if (FWhy.empty() && FImage.empty()) FWhy = "mkfs.fat failed";
  }
  std::string why() const override { return FWhy; }
  bool mkdir(const std::string& path) override { return fatfixture::Mkdir(FImage, "::/" + path); }
  bool write(const std::string& path, const std::string& bytes, int64_t at) override {
    const std::string src = FTemp / "mtools.src";
    if (!WriteFile(src, bytes, at)) return false;
    std::vector<std::string> args{"mcopy", "-o", "-i", FImage};
    if (at != 0) args.push_back("-m");
    args.insert(args.end(), {src, "::/" + path});
    return fatfixture::Run(args) == 0;
  }
  bool remove(const std::string& path) override { return fatfixture::Del(FImage, "::/" + path); }
  bool firstFree() override {
    // FAT32 keeps a hint of the next free cluster; the others take the first free one anyway.
    return FBits != 32 || nextFreeAt(0xFFFFFFFF);
  }
  bool nextFreeAt(uint32_t cluster) override {
    if (FBits != 32) return false;
    std::fstream f(FImage, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t bpb[512];
    if (!f.read(reinterpret_cast<char*>(bpb), 512)) return false;
    const int64_t at = int64_t(LE16(bpb + 48)) * LE16(bpb + 11) + 492;
    const uint8_t le[4] = {uint8_t(cluster), uint8_t(cluster >> 8), uint8_t(cluster >> 16), uint8_t(cluster >> 24)};
    return bool(f.seekp(at).write(reinterpret_cast<const char*>(le), 4));
  }
  uint32_t lastCluster() const override {
    std::ifstream f(FImage, std::ios::binary);
    uint8_t b[512];
    if (FBits != 32 || !f.read(reinterpret_cast<char*>(b), 512)) return 0;
    const uint32_t data = LE16(b + 14) + b[16] * LE32(b + 36);
    return (LE32(b + 32) - data) / b[13] + 1;
  }
  uint32_t firstClusterOf(const std::string& path) const override {
    const std::string text = RunCapture({"mshowfat", "-i", FImage, "::/" + path});
    const size_t open = text.find('<');
    return open == std::string::npos ? 0 : static_cast<uint32_t>(std::strtoul(text.c_str() + open + 1, nullptr, 10));
  }
  bool finish() override { return true; }
  std::string image() const override { return FImage; }
  bool icatRecover() const override { return true; }

private:
  const TTempDir& FTemp;
  int FBits;
  std::string FImage;
  std::string FWhy;
};

// exFAT by its FUSE driver on a loop device.
class TExFATDriverVolume : public TVolumeWriter {
public:
  TExFATDriverVolume(const TTempDir& temp, int64_t bytes) : FVolume(temp, "exfat.img", bytes, "4K", "KVCARD") {}
  std::string why() const override { return FVolume.Why(); }
  bool mkdir(const std::string& path) override { return FVolume.Mkdir(path); }
  bool write(const std::string& path, const std::string& bytes, int64_t at) override {
    return WriteFile(FVolume.Path(path), bytes, at);
  }
  bool remove(const std::string& path) override { return FVolume.Remove(path); }
  bool finish() override { return FVolume.Finish(); }
  std::string image() const override { return FVolume.Image(); }
  std::vector<std::string> tskKind() const override { return {"-f", "exfat"}; }

private:
  TExFATFuseVolume FVolume;
};

// NTFS by ntfs-3g, of 16 MiB with 4 KiB clusters.
class TNtfs3gVolume : public TVolumeWriter {
public:
  explicit TNtfs3gVolume(const TTempDir& temp) : FImage(temp / "ntfs.img"), FDir(temp / "ntfs.mnt") {
    if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
      FWhy = "ntfs-3g needs root and /dev/fuse";
      return;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g"})
      if (!fatfixture::HaveTool(tool)) FWhy = std::string(tool) + " is not available";
    if (!FWhy.empty()) return;
    { std::ofstream(FImage, std::ios::binary); }
    if (truncate(FImage.c_str(), 16 << 20) != 0 || fatfixture::Run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", FImage}) != 0) {
      FWhy = "mkntfs failed";
      return;
    }
    std::filesystem::create_directories(FDir);
    if (!FMount.Start({"ntfs-3g", "-o", "no_detach", FImage, FDir}, FDir)) FWhy = "ntfs-3g did not mount";
  }
  std::string why() const override { return FWhy; }
  bool mkdir(const std::string& path) override { return std::filesystem::create_directories(FDir + "/" + path); }
  bool write(const std::string& path, const std::string& bytes, int64_t at) override {
    return WriteFile(FDir + "/" + path, bytes, at);
  }
  bool remove(const std::string& path) override { return std::filesystem::remove(FDir + "/" + path); }
  bool reserve(const std::string& path) override { return WriteFile(FDir + "/" + path, "", 0); }
  bool finish() override { return FMount.Finish(); }
  std::string image() const override { return FImage; }
  // Fills the volume with a file grown in pieces of a cluster until no more fits; false when none did.
  bool fill(const std::string& path) {
    std::ofstream out(FDir + "/" + path, std::ios::binary);
    int64_t added = 0;
    // A volume of 16 MiB is full long before the bound.
    for (uint32_t i = 0; i < 8192; ++i) {
      const std::string piece = Blob(4096, i);
      if (!out.write(piece.data(), std::streamsize(piece.size())).flush()) break;
      added += 4096;
    }
    return added > 0;
  }

private:
  std::string FImage;
  std::string FDir;
  std::string FWhy;
  TFuseMount FMount;
};

// Files of the kinds the cases need, made at test time.
class TFiles {
public:
  explicit TFiles(const TTempDir& temp) : FTemp(temp) {}

  // A photo as a camera's encoder writes it (noise over a gradient).
  std::string photo(int width, int height, uint32_t seed) {
    return CjpegPhoto(FTemp, "p", width, height, GradientNoise(width, height, seed, 1, 25), 92);
  }
  // A photo as a camera writes it, its Exif segment keeping when it was taken; at least `size` bytes long
  // where asked (a comment segment pads it), so that two photos of one size can be made.
  std::string exifPhoto(int width, int height, uint32_t seed, int64_t taken, size_t size = 0) {
    const std::string jpeg = photo(width, height, seed);
    if (jpeg.size() < 2) return {};
    const std::string stamp = ExifTime(taken);
    const std::string tiff = CameraRawFile(false, stamp, stamp, 1, 1, "");
    auto segment = [](uint8_t marker, const std::string& body) {
      const size_t n = body.size() + 2;
      return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + body;
    };
    std::string out = jpeg.substr(0, 2) + segment(0xE1, std::string("Exif\0\0", 6) + tiff);
    const size_t rest = out.size() + jpeg.size() - 2;
    if (size > rest) {
      if (size - rest < 4 || size - rest > 65535) return {};
      out += segment(0xFE, std::string(size - rest - 4, ' '));
    }
    return out + jpeg.substr(2);
  }
  // A camera RAW file as cameras write NEF and CR2: an uncompressed TIFF whose first directory keeps the
  // camera's time, and its Exif directory the time the shot was taken. Every one of a camera's is the same
  // size.
  static std::string raw(int64_t taken, uint32_t seed) {
    const std::string stamp = ExifTime(taken);
    return CameraRawFile(false, stamp, stamp, 160, 120, Blob(size_t(160) * 120 * 3, seed));
  }
  // A PDF of one stream of noise, its cross-reference table pointing at its objects.
  static std::string pdf(size_t size, uint32_t seed) {
    const std::string body = Blob(size, seed);
    const std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                              "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream"};
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> at;
    for (size_t i = 0; i < objects.size(); ++i) {
      at.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t a : at) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
      out += line;
    }
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
  }
  // A document of the newer Office form (a ZIP), written by Python's zipfile; empty when that fails.
  std::string docx(size_t size, uint32_t seed) {
    const std::string part = FTemp.WriteFile("part.bin", Blob(size, seed));
    const std::string out = FTemp / "doc.docx";
    int rc = -1;
    RunCapture({Python3(), "-c",
                "import sys, zipfile\n"
                "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_STORED) as z:\n"
                "    z.writestr(zipfile.ZipInfo('[Content_Types].xml', (2024, 5, 1, 10, 0, 0)), '<Types/>')\n"
                "    z.writestr(zipfile.ZipInfo('word/document.xml', (2024, 5, 1, 10, 0, 0)), open(sys.argv[1], 'rb').read())\n",
                part, out},
               &rc);
    return rc == 0 ? TTempDir::ReadFile(out) : std::string();
  }
  // A picture of 24-bit pixels (noise), 64 pixels a row, of about `size` bytes.
  static std::string bmp(size_t size, uint32_t seed) {
    const uint32_t rows = static_cast<uint32_t>(std::max<size_t>(size, 54 + 192) - 54) / 192;
    const std::string pixels = Blob(size_t(rows) * 192, seed);
    std::string out = "BM" + Le32(uint32_t(54 + pixels.size())) + Le32(0) + Le32(54) + Le32(40) + Le32(64) + Le32(rows) +
                      std::string("\x01\x00\x18\x00", 4) + Le32(0) + Le32(uint32_t(pixels.size())) + Le32(2835) +
                      Le32(2835) + Le32(0) + Le32(0);
    return out + pixels;
  }
  // A sound of 16-bit mono samples (noise) of about `size` bytes.
  static std::string wav(size_t size, uint32_t seed) {
    const std::string samples = Blob(std::max<size_t>(size, 64) / 2 * 2 - 44, seed);
    return "RIFF" + Le32(uint32_t(36 + samples.size())) + "WAVEfmt " + Le32(16) + std::string("\x01\x00\x01\x00", 4) +
           Le32(44100) + Le32(88200) + std::string("\x02\x00\x10\x00", 4) + "data" + Le32(uint32_t(samples.size())) + samples;
  }
  // Words and lines, as notes are.
  static std::string text(size_t size, uint32_t seed) {
    static const char* kWords[] = {"budget ", "meeting ", "plan ", "report ", "minutes ", "agenda\n", "notes ", "draft "};
    std::string out;
    uint32_t x = seed * 2654435761u + 9;
    while (out.size() < size) {
      x = x * 1103515245u + 12345u;
      out += kWords[(x >> 16) % 8];
    }
    return out.substr(0, size);
  }

private:
  static std::string Le32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
  }
  static std::string ExifTime(int64_t t) {
    const time_t tt = static_cast<time_t>(t);
    tm parts {};
    gmtime_r(&tt, &parts);
    char b[24];
    std::strftime(b, sizeof b, "%Y:%m:%d %H:%M:%S", &parts);
    return b;
  }
  const TTempDir& FTemp;
};

// What a listed deleted file must be.
enum class TWant {
  Exact,        // its bytes, unmarked
  Told,         // marked possibly damaged, its bytes not its own (the reason where the row names one)
  ToldWhole,    // marked possibly damaged though its bytes are its own: nothing but times tells it
  ToldOrExact,  // either; never other bytes unmarked
  WholeGuess,   // its bytes; marked guessed at most (read on past live files' clusters), never possibly damaged
  Cut,          // its guessed read runs past the volume's end: told incomplete, its bytes listed up to there
                // its own, and the save fails
};

struct TFileWant {
  std::string Path;  // as written
  TWant Want;
  TDoubtReason Why = TDoubtReason::None;  // None: any reason
  // A file it must be named beside (as written), and the one its dates must name likelier; empty: any.
  std::string Beside = {};
  std::string Likelier = {};
};

// What the steps wrote: the bytes of every file by the path it was written under.
using TOriginals = std::map<std::string, std::string>;

struct TCase {
  const char* What;
  std::function<std::unique_ptr<TVolumeWriter>(const TTempDir&)> Volume;
  // The user's steps; false when one failed. Files deleted in them go into the originals.
  std::function<bool(TVolumeWriter&, TFiles&, TOriginals&)> Steps;
  std::vector<TFileWant> Files;
  // The files whose bytes the peer tool no longer finds where it reads them: the case did what it meant.
  int OverwrittenAtLeast = 0;
};

// The listed name of a file deleted on FAT keeps every character but the first of its short name.
bool SameName(const std::string& listed, const std::string& written) {
  if (listed == written) return true;
  return listed.size() == written.size() && !listed.empty() && listed[0] == '_' && listed.substr(1) == written.substr(1);
}

// A deleted-files scan of an image as the window runs it, and its deleted files by path below the volume.
struct TDeletedScan {
  explicit TDeletedScan(const std::string& image) : Disk(image) {
    EnsureTestLogger();
    RegisterAllReaders();
    if (!Engine.setDisk(&Disk)) return;
    Engine.FScanType = TScanType::scanDeletedFiles;
    Engine.doScan();
    if (!Engine.FRootItem) return;
    for (const auto& [path, item] : fatfixture::Tree(Engine.FRootItem))
      if (item->isDeleted() && !item->isContainer()) Deleted[path] = item;
  }
  ~TDeletedScan() { Engine.setDisk(nullptr); }
  // The deleted file listed for one written under path (its folders and name), found at the end of the
  // listed paths.
  TVolumeItem* find(const std::string& written) const {
    const size_t slash = written.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : "/" + written.substr(0, slash);
    const std::string name = written.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const auto& [path, item] : Deleted) {
      const size_t cut = path.rfind('/');
      const std::string at = "/" + (cut == std::string::npos ? "" : path.substr(0, cut));
      // In the folder, or (for a file of the root) in the volume's root, named or not.
      const bool inFolder = folder.empty() ? at.find('/', 1) == std::string::npos
                                           : at.size() >= folder.size() && at.compare(at.size() - folder.size(), folder.size(), folder) == 0;
      if (inFolder && SameName(item->getName(), name)) return item;
    }
    return nullptr;
  }
  TImageDisk Disk;
  TRecovery Engine;
  std::map<std::string, TVolumeItem*> Deleted;
};

// The bytes an item's read gives from its start, up to where it ends: as the save reads, a piece that
// crosses that end reads nothing, and smaller pieces read up to it.
std::string ReadUntilEnd(TVolumeItem* item) {
  std::string data;
  char buffer[4096];
  for (int64_t at = 0, piece = sizeof buffer; at < item->getSize();) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(piece, item->getSize() - at));
    const int32_t got = item->readData(at, buffer, want);
    if (got <= 0 && want > 1) {
      piece = want / 2;
      continue;
    }
    if (got <= 0) break;
    data.append(buffer, static_cast<size_t>(std::min(got, want)));
    at += std::min(got, want);
  }
  return data;
}

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED);
}

// The bytes the peer tool recovers for each deleted file it lists, by its path.
std::map<std::string, std::string> OracleRecovery(const TVolumeWriter& volume) {
  std::vector<std::string> recover;
  if (volume.icatRecover()) recover.push_back("-r");
  return fatfixture::TskFiles(volume.image(), fatfixture::FlsLines(volume.image(), volume.tskKind()),
                              [](const std::string&, const fatfixture::TFlsEntry& e) { return e.deleted; }, volume.tskKind(), recover);
}

void Photos(TVolumeWriter& v, TFiles& f, TOriginals& o, const std::string& folder, std::vector<int> numbers, int64_t at,
            uint32_t seed, bool& ok) {
  for (int n : numbers) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/IMG_%04d.JPG", folder.c_str(), n);
    o[name] = f.photo(160 + (n * 37) % 90, 120 + (n * 53) % 70, seed + n);
    ok = ok && !o[name].empty() && v.write(name, o[name], at == 0 ? 0 : at + n * 60);
  }
}

const std::vector<std::string> kDocuments = {"report1.pdf", "budget2.docx", "notes3.txt", "report4.pdf", "letter5.docx", "minutes6.txt"};

bool WriteDocuments(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  bool ok = true;
  for (size_t i = 0; i < kDocuments.size() && ok; ++i) {
    const std::string& d = kDocuments[i];
    const size_t size = 40000 + 13000 * i;
    const std::string ext = d.substr(d.rfind('.') + 1);
    o[d] = ext == "pdf" ? TFiles::pdf(size, uint32_t(10 + i)) : ext == "docx" ? f.docx(size, uint32_t(10 + i)) : TFiles::text(size, uint32_t(10 + i));
    ok = !o[d].empty() && v.write(d, o[d], 0);
  }
  return ok && v.write("keep.txt", TFiles::text(20000, 20), 0);
}

// Then the documents deleted, older photos copied in that keep their 2019 times and take the documents'
// clusters, then deleted too.
bool CopyOldPhotosOverThem(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  bool ok = true;
  for (const std::string& d : kDocuments) ok = ok && v.remove(d);
  ok = ok && v.firstFree() && v.mkdir("DCIM");
  Photos(v, f, o, "DCIM", {1, 2, 3, 4, 5, 6}, kOldCopy, 30, ok);
  for (int n = 1; n <= 6 && ok; ++n) ok = v.remove("DCIM/IMG_000" + std::to_string(n) + ".JPG");
  return ok;
}

// Case 1: documents written and deleted, older photos copied over them.
bool CopiesKeepTheirTime(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  return WriteDocuments(v, f, o) && CopyOldPhotosOverThem(v, f, o);
}

// Case 2: the same on a volume filled up after the documents: only their clusters are free for the photos.
bool CopiesKeepTheirTimeNearlyFull(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  return WriteDocuments(v, f, o) && static_cast<TNtfs3gVolume&>(v).fill("filler.bin") && CopyOldPhotosOverThem(v, f, o);
}

// Case 3: a camera card: a first day of photos and RAW files of one size, some deleted; a second day, the
// clock reset to 2000-01-01, in a folder of its own, fills the holes from the first; then deleted.
bool ClockReset(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  bool ok = v.mkdir("DCIM") && v.mkdir("DCIM/100CAM") && v.mkdir("DCIM/101CAM");
  auto shot = [&](const std::string& folder, int n, int64_t at) {
    char stem[48];
    std::snprintf(stem, sizeof stem, "%s/IMG_%04d", folder.c_str(), n);
    o[std::string(stem) + ".NEF"] = TFiles::raw(at, 100 + n);
    o[std::string(stem) + ".JPG"] = f.photo(100 + (n * 23) % 90, 90 + (n * 11) % 70, 200 + n);
    ok = ok && !o[std::string(stem) + ".JPG"].empty() && v.write(std::string(stem) + ".NEF", o[std::string(stem) + ".NEF"], at) &&
         v.write(std::string(stem) + ".JPG", o[std::string(stem) + ".JPG"], at + 1);
  };
  for (int n = 1; n <= 8; ++n) shot("DCIM/100CAM", n, kSpring + n * 60);
  for (const char* gone : {"IMG_0002.NEF", "IMG_0004.NEF", "IMG_0006.NEF", "IMG_0006.JPG", "IMG_0007.JPG"})
    ok = ok && v.remove(std::string("DCIM/100CAM/") + gone);
  ok = ok && v.firstFree();
  for (int n = 9; n <= 12; ++n) shot("DCIM/101CAM", n, kReset + (n - 8) * 60);
  for (int n = 9; n <= 12 && ok; ++n) {
    char stem[48];
    std::snprintf(stem, sizeof stem, "DCIM/101CAM/IMG_%04d", n);
    ok = v.remove(std::string(stem) + ".NEF") && v.remove(std::string(stem) + ".JPG");
  }
  return ok;
}

// Case 4: A, PAGE, BOOK, C written; PAGE and BOOK deleted; X, larger than both holes, written into them and
// on past C, and deleted; a small file written into a folder of its own takes X's first cluster.
const char* const kLongX = "X_with_a_name_too_long_for_the_places_of_the_deleted_entries.bin";
bool ToldClaimantStillClaims(TVolumeWriter& v, TFiles&, TOriginals& o) {
  const int64_t t = kSpring;
  bool ok = v.mkdir("SUB");
  const std::vector<std::pair<std::string, size_t>> first = {{"A.BIN", 20000}, {"PAGE.BIN", 12000}, {"BOOK.BIN", 40000}, {"C.BIN", 20000}};
  for (size_t i = 0; i < first.size() && ok; ++i) {
    o[first[i].first] = Blob(first[i].second, uint32_t(40 + i));
    ok = v.write(first[i].first, o[first[i].first], t + int64_t(i) * 60);
  }
  ok = ok && v.remove("PAGE.BIN") && v.remove("BOOK.BIN") && v.firstFree();
  o[kLongX] = Blob(80000, 50);
  ok = ok && v.write(kLongX, o[kLongX], t + 3600) && v.remove(kLongX) && v.firstFree();
  return ok && v.write("SUB/SMALL.BIN", Blob(2000, 51), t + 7200);
}

// Case 5: photos, every other one of the first six deleted, a file larger than the holes written into them
// past the live photos between and deleted; then the photos between its pieces deleted too. Its read from
// its first cluster runs through theirs.
bool GuessThroughLaterDeleted(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  bool ok = v.mkdir("DCIM");
  Photos(v, f, o, "DCIM", {1, 2, 3, 4, 5, 6, 7, 8}, kSpring, 60, ok);
  for (int n : {2, 4, 6}) ok = ok && v.remove("DCIM/IMG_000" + std::to_string(n) + ".JPG");
  o["MOVIE.BIN"] = Blob(150000, 70);
  ok = ok && v.firstFree() && v.write("MOVIE.BIN", o["MOVIE.BIN"], kSpring + 3600) && v.remove("MOVIE.BIN");
  for (int n : {3, 5}) ok = ok && v.remove("DCIM/IMG_000" + std::to_string(n) + ".JPG");
  return ok;
}

// A photo written into the hole a deleted one left and on past the live files after it, then deleted; then
// the proven photo and the file of no kind it was written past deleted too. Its guessed read runs from the
// hole into the proven photo's first cluster: it claims only the clusters its own bytes carry, so the file of
// no kind after the photo is no one's but its own.
bool GuessedPhotoIntoProvenPhoto(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  o["DCIM/IMG_0001.JPG"] = f.photo(160, 120, 81);
  o["DCIM/IMG_0002.JPG"] = f.photo(170, 130, 82);
  o["DATA.BIN"] = Blob(20000, 83);
  o["LATER/IMG_0009.JPG"] = f.photo(420, 320, 89);
  return !o["DCIM/IMG_0001.JPG"].empty() && !o["DCIM/IMG_0002.JPG"].empty() && !o["LATER/IMG_0009.JPG"].empty() &&
         v.mkdir("DCIM") && v.mkdir("LATER") && v.write("DCIM/IMG_0001.JPG", o["DCIM/IMG_0001.JPG"], kSpring) &&
         v.write("DCIM/IMG_0002.JPG", o["DCIM/IMG_0002.JPG"], kSpring + 60) && v.write("DATA.BIN", o["DATA.BIN"], kSpring + 120) &&
         v.write("DCIM/IMG_0003.JPG", f.photo(150, 110, 84), kSpring + 180) && v.remove("DCIM/IMG_0001.JPG") &&
         v.firstFree() && v.write("LATER/IMG_0009.JPG", o["LATER/IMG_0009.JPG"], kSpring + 600) &&
         v.remove("LATER/IMG_0009.JPG") && v.remove("DCIM/IMG_0002.JPG") && v.remove("DATA.BIN");
}

// Text of whole 512-byte clusters (FAT's, as the cases make their volumes), up to `bytes`.
std::string Text(size_t bytes, uint32_t seed) { return TFiles::text(bytes, seed); }
size_t Clusters(size_t n) { return n * 512; }

// Issue case 1: ALPHA, BRAVO, YANKEE written; BRAVO deleted; FOXTROT, larger than BRAVO's hole, written into it and on
// past YANKEE (live then); YANKEE deleted, then FOXTROT. The clocks were honest: each was written after the
// one before. FOXTROT's read from its first cluster runs from the hole over YANKEE's clusters, as it would
// over a file it overwrote: only a check of one's kind tells whose bytes lie there.
std::function<bool(TVolumeWriter&, TFiles&, TOriginals&)> FragmentedOverLaterDeleted(const std::string& extension,
                                                                                     const std::string& yankeeKind = "TXT") {
  return [extension, yankeeKind](TVolumeWriter& v, TFiles& f, TOriginals& o) {
    const std::string foxtrot = "LATER/FOXTROT." + extension;
    o[foxtrot] = extension == "JPG"   ? f.photo(150, 110, 91)
                 : extension == "NEF" ? TFiles::raw(kSpring + 600, 91)
                 : extension == "BIN" ? Blob(TFiles::raw(0, 91).size(), 91)
                                      : Text(Clusters(15), 91);
    const size_t size = o[foxtrot].size();
    o["ALPHA.TXT"] = Text(Clusters(6), 92);
    o["BRAVO.TXT"] = Text(size / 3 / 512 * 512, 93);
    const std::string yankee = "YANKEE." + yankeeKind;
    o[yankee] = yankeeKind == "BIN"   ? Blob(size, 94)
                : yankeeKind == "NEF" ? TFiles::raw(kSpring + 120, 94)
                : yankeeKind == "BMP" ? TFiles::bmp(size, 94)
                : yankeeKind == "WAV" ? TFiles::wav(size, 94)
                                      : Text(size, 94);
    // Its entry in a folder of its own, made first: it takes no deleted entry's place.
    return !o[foxtrot].empty() && v.mkdir("LATER") && v.write("ALPHA.TXT", o["ALPHA.TXT"], kSpring) &&
           v.write("BRAVO.TXT", o["BRAVO.TXT"], kSpring + 60) && v.write(yankee, o[yankee], kSpring + 120) &&
           v.remove("BRAVO.TXT") && v.firstFree() && v.write(foxtrot, o[foxtrot], kSpring + 600) &&
           v.remove(yankee) && v.remove(foxtrot);
  };
}

// Issue case 2: a photo deleted, and five days later another of the same size (an edited copy, which keeps its
// source's capture date; or a RAW file of the same camera, every one of one size) written into its clusters
// from a folder of its own, then deleted too.
bool EditedPhotoOverTheSameSize(TVolumeWriter& v, TFiles& f, TOriginals& o, bool raw) {
  const std::string old = raw ? "DCIM/DSC_0001.NEF" : "DCIM/DSC_0001.JPG";
  const std::string edit = raw ? "EDITS/DSC_0001_EDIT.NEF" : "EDITS/DSC_0001_EDIT.JPG";
  const int64_t later = kSpring + 5 * 86400;
  if (raw) {
    o[old] = TFiles::raw(kSpring, 1);
    o[edit] = TFiles::raw(kSpring, 2);
  } else {
    const size_t size = std::max(f.exifPhoto(200, 150, 1, kSpring).size(), f.exifPhoto(200, 150, 2, kSpring).size()) + 16;
    o[old] = f.exifPhoto(200, 150, 1, kSpring, size);
    o[edit] = f.exifPhoto(200, 150, 2, kSpring, size);
  }
  auto* ntfs = dynamic_cast<TNtfs3gVolume*>(&v);
  return !o[old].empty() && o[old].size() == o[edit].size() && v.mkdir("DCIM") && v.mkdir("EDITS") &&
         v.write(old, o[old], kSpring) && v.write("KEEP.TXT", Text(3000, 3), kSpring + 60) && v.reserve(edit) &&
         (!ntfs || ntfs->fill("filler.bin")) && v.remove(old) && v.firstFree() && v.write(edit, o[edit], later) &&
         v.remove(edit);
}
bool EditedPhoto(TVolumeWriter& v, TFiles& f, TOriginals& o) { return EditedPhotoOverTheSameSize(v, f, o, false); }
bool EditedRaw(TVolumeWriter& v, TFiles& f, TOriginals& o) { return EditedPhotoOverTheSameSize(v, f, o, true); }

// Issue case 3: files of kinds no check knows, deleted, then copies of the same sizes that keep their
// sources' older times (mcopy -m after rsync -a) written into their clusters from a folder of their own, and
// deleted.
const std::vector<std::pair<std::string, size_t>> kKindless = {
    {"NOTES.TXT", 7000}, {"TABLE.CSV", 9000}, {"TRACK.LOG", 5000}, {"BLOCK.BIN", 6000}};
bool CopiesKeepBothTimes(TVolumeWriter& v, TFiles&, TOriginals& o) {
  bool ok = v.mkdir("COPIES");
  uint32_t seed = 300;
  for (const auto& [name, size] : kKindless) {
    o[name] = name == "BLOCK.BIN" ? Blob(size, seed++) : Text(size, seed++);
    ok = ok && v.write(name, o[name], kSpring);
  }
  for (const auto& [name, size] : kKindless) ok = ok && v.remove(name);
  ok = ok && v.firstFree();
  for (const auto& [name, size] : kKindless) {
    o["COPIES/C" + name] = name == "BLOCK.BIN" ? Blob(size, seed++) : Text(size, seed++);
    ok = ok && v.write("COPIES/C" + name, o["COPIES/C" + name], kOldCopy);
  }
  for (const auto& [name, size] : kKindless) ok = ok && v.remove("COPIES/C" + name);
  return ok;
}

// The same four times over one log: each generation a copy dated a year before the one it takes the place of.
bool FourGenerations(TVolumeWriter& v, TFiles&, TOriginals& o) {
  bool ok = true;
  for (int g = 1; g <= 4 && ok; ++g) {
    const std::string path = "GEN" + std::to_string(g) + "/TRACK" + std::to_string(g) + ".LOG";
    o[path] = Text(Clusters(12), 400 + g);
    ok = v.mkdir("GEN" + std::to_string(g)) && v.firstFree() && v.write(path, o[path], kSpring - g * 365 * 86400) &&
         v.remove(path);
  }
  return ok;
}

// A copy of 10 clusters, keeping its old time, lands in the middle of a deleted file of 30 (the volume's
// hint of where to go on points there).
bool CopyInTheMiddle(TVolumeWriter& v, TFiles&, TOriginals& o) {
  o["BIG.TXT"] = Text(Clusters(30), 501);
  o["MID/COPY.TXT"] = Text(Clusters(10), 502);
  if (!v.mkdir("MID") || !v.write("BIG.TXT", o["BIG.TXT"], kSpring)) return false;
  const uint32_t first = v.firstClusterOf("BIG.TXT");
  return first >= 2 && v.remove("BIG.TXT") && v.nextFreeAt(first + 10) &&
         v.write("MID/COPY.TXT", o["MID/COPY.TXT"], kOldCopy) && v.remove("MID/COPY.TXT");
}

// Issue case 4: a GPS logger writes logs of one size; one is deleted, and the logger, its clock gone back to
// 2000-01-01, writes the next log into its clusters from a folder of its own; deleted too.
bool LoggerClockReset(TVolumeWriter& v, TFiles&, TOriginals& o) {
  o["GPS/TRACK001.LOG"] = Text(Clusters(16), 601);
  o["GPS2/TRACK002.LOG"] = Text(Clusters(16), 602);
  return v.mkdir("GPS") && v.mkdir("GPS2") && v.write("GPS/TRACK001.LOG", o["GPS/TRACK001.LOG"], kSpring) &&
         v.remove("GPS/TRACK001.LOG") && v.firstFree() && v.write("GPS2/TRACK002.LOG", o["GPS2/TRACK002.LOG"], kReset) &&
         v.remove("GPS2/TRACK002.LOG");
}

// Issue case 5: a file at the volume's start deleted; the volume's hint of where to go on near its end: the
// next file written runs to the end and wraps to the start, into the deleted file's clusters; deleted too.
bool WrapsAtTheEnd(TVolumeWriter& v, TFiles&, TOriginals& o) {
  o["EARLY.TXT"] = Text(Clusters(10), 701);
  o["LATE/WRAPPED.TXT"] = Text(Clusters(12), 702);
  const uint32_t last = v.lastCluster();
  return last > 100 && v.mkdir("LATE") && v.write("EARLY.TXT", o["EARLY.TXT"], kSpring) && v.remove("EARLY.TXT") &&
         v.nextFreeAt(last - 4) && v.write("LATE/WRAPPED.TXT", o["LATE/WRAPPED.TXT"], kSpring + 3600) &&
         v.remove("LATE/WRAPPED.TXT");
}

// Issue case 6: two photos of one size, the second written into the first one's clusters three days later;
// both deleted. The bytes prove both (they read the same bytes); the entry times and the capture dates
// agree on the second.
bool TwoProvenOfOneSize(TVolumeWriter& v, TFiles& f, TOriginals& o) {
  const int64_t later = kSpring + 3 * 86400;
  const size_t size = std::max(f.exifPhoto(180, 140, 11, kSpring).size(), f.exifPhoto(180, 140, 12, later).size()) + 16;
  o["DCIM/PHOTO1.JPG"] = f.exifPhoto(180, 140, 11, kSpring, size);
  o["DCIM2/PHOTO2.JPG"] = f.exifPhoto(180, 140, 12, later, size);
  return !o["DCIM/PHOTO1.JPG"].empty() && o["DCIM/PHOTO1.JPG"].size() == o["DCIM2/PHOTO2.JPG"].size() &&
         v.mkdir("DCIM") && v.mkdir("DCIM2") && v.write("DCIM/PHOTO1.JPG", o["DCIM/PHOTO1.JPG"], kSpring) &&
         v.remove("DCIM/PHOTO1.JPG") && v.firstFree() && v.write("DCIM2/PHOTO2.JPG", o["DCIM2/PHOTO2.JPG"], later) &&
         v.remove("DCIM2/PHOTO2.JPG");
}

// A file written into a hole and on past a live file and a file after it, then both deleted; a small live
// file takes its first cluster. Its read from there steps over the live file into the intact file's
// clusters: it claims only what its size spans from its first cluster, so the intact file is not doubted.
bool ToldClaimantWithinItsSpan(TVolumeWriter& v, TFiles&, TOriginals& o) {
  o["P1.TXT"] = Text(Clusters(8), 801);
  o["BETA.TXT"] = Text(Clusters(4), 802);
  o["C.TXT"] = Text(Clusters(10), 803);
  o["INTACT.TXT"] = Text(Clusters(6), 804);
  o["X/XRAY.TXT"] = Text(Clusters(8), 805);
  return v.mkdir("X") && v.mkdir("L") && v.write("P1.TXT", o["P1.TXT"], kSpring) &&
         v.write("BETA.TXT", o["BETA.TXT"], kSpring + 60) && v.write("C.TXT", o["C.TXT"], kSpring + 120) &&
         v.write("INTACT.TXT", o["INTACT.TXT"], kSpring + 180) && v.remove("BETA.TXT") && v.firstFree() &&
         v.write("X/XRAY.TXT", o["X/XRAY.TXT"], kSpring + 240) && v.remove("INTACT.TXT") && v.remove("X/XRAY.TXT") &&
         v.firstFree() && v.write("L/LIVE.TXT", Text(300, 806), kSpring + 300);
}

// Issue 88, item 1: in OLD a file and a text written, the text deleted, the file emptied (its clusters free, no
// deleted entry); where liveBetween says, a file between them stays. In NEW a file larger than the hole is
// written from the freed clusters on over the text's, and deleted. Read on from its first cluster, the new
// file's read runs over the text's first cluster: its bytes are whole there, and the text's are not text.
std::function<bool(TVolumeWriter&, TFiles&, TOriginals&)> NewerOverOlderText(bool liveBetween) {
  return [liveBetween](TVolumeWriter& v, TFiles&, TOriginals& o) {
    o["OLD/NOTES.TXT"] = Text(42900, 901);
    o["NEW/DATA.BIN"] = Blob(100000, 902);
    return v.mkdir("OLD") && v.mkdir("NEW") && v.write("OLD/GAP.BIN", Blob(20000, 903), kSpring) &&
           (!liveBetween || v.write("OLD/LIVE.BIN", Blob(9000, 904), kSpring + 30)) &&
           v.write("OLD/NOTES.TXT", o["OLD/NOTES.TXT"], kSpring + 60) && v.reserve("NEW/DATA.BIN") &&
           v.remove("OLD/NOTES.TXT") && v.write("OLD/GAP.BIN", "", kSpring + 90) && v.firstFree() &&
           v.write("NEW/DATA.BIN", o["NEW/DATA.BIN"], kSpring + 3600) && v.remove("NEW/DATA.BIN");
  };
}

std::unique_ptr<TVolumeWriter> Fat(const TTempDir& t, int bits, const char* sectors) {
  return std::make_unique<TMtoolsVolume>(t, bits, sectors);
}
std::unique_ptr<TVolumeWriter> ExFAT(const TTempDir& t, int64_t bytes) { return std::make_unique<TExFATDriverVolume>(t, bytes); }

using W = TWant;
using R = TDoubtReason;

// The text is told, named beside the newer file, which is whole. Read on past a live file's clusters (no
// chain), a file of no kind is a guess nothing confirms: it may be told guessed, never possibly damaged.
std::vector<TFileWant> NewerOverText(bool pastLive) {
  return {{"OLD/NOTES.TXT", W::Told, R::SharedNotItsKind, "NEW/DATA.BIN"}, {"NEW/DATA.BIN", pastLive ? W::WholeGuess : W::Exact}};
}

const std::vector<TFileWant> kCopies = {
    {"DCIM/IMG_0001.JPG", W::Exact}, {"DCIM/IMG_0002.JPG", W::Exact}, {"DCIM/IMG_0003.JPG", W::Exact},
    {"DCIM/IMG_0004.JPG", W::Exact}, {"DCIM/IMG_0005.JPG", W::Exact}, {"DCIM/IMG_0006.JPG", W::Exact},
    {"report1.pdf", W::ToldOrExact}, {"budget2.docx", W::ToldOrExact}, {"notes3.txt", W::ToldOrExact},
    {"report4.pdf", W::ToldOrExact}, {"letter5.docx", W::ToldOrExact}, {"minutes6.txt", W::ToldOrExact}};

const std::vector<TFileWant> kClock = {
    // The first shot of the second day lies exactly where the first RAW file deleted lay: nothing checks a
    // RAW file, so both are told; the camera's time in the bytes names the second day's the likelier.
    {"DCIM/100CAM/IMG_0002.NEF", W::Told, R::SharedOrderUnknown, "DCIM/101CAM/IMG_0009.NEF", "DCIM/101CAM/IMG_0009.NEF"},
    {"DCIM/101CAM/IMG_0009.NEF", W::ToldWhole, R::SharedOrderUnknown, "DCIM/100CAM/IMG_0002.NEF", "DCIM/101CAM/IMG_0009.NEF"},
    {"DCIM/100CAM/IMG_0004.NEF", W::ToldOrExact},
    {"DCIM/100CAM/IMG_0006.NEF", W::ToldOrExact},
    {"DCIM/100CAM/IMG_0006.JPG", W::ToldOrExact},
    {"DCIM/100CAM/IMG_0007.JPG", W::ToldOrExact},
    {"DCIM/101CAM/IMG_0009.JPG", W::Exact},
    {"DCIM/101CAM/IMG_0010.JPG", W::Exact},
    {"DCIM/101CAM/IMG_0011.JPG", W::Exact},
    {"DCIM/101CAM/IMG_0012.JPG", W::Exact},
    {"DCIM/101CAM/IMG_0010.NEF", W::ToldOrExact},
    {"DCIM/101CAM/IMG_0011.NEF", W::ToldOrExact},
    {"DCIM/101CAM/IMG_0012.NEF", W::ToldOrExact}};

const std::vector<TFileWant> kToldStillClaims = {
    {"PAGE.BIN", W::Told, R::NewerFileTook}, {"BOOK.BIN", W::Told}, {kLongX, W::Told, R::NewerFileTook}};

const std::vector<TFileWant> kGuessIntoProven = {{"DCIM/IMG_0001.JPG", W::Told},
                                                 {"LATER/IMG_0009.JPG", W::Told},
                                                 {"DCIM/IMG_0002.JPG", W::Exact},
                                                 {"DATA.BIN", W::Exact}};

const std::vector<TFileWant> kGuess = {
    {"DCIM/IMG_0003.JPG", W::Exact},     {"DCIM/IMG_0005.JPG", W::Exact},
    {"MOVIE.BIN", W::Told},              {"DCIM/IMG_0002.JPG", W::Told},
    {"DCIM/IMG_0004.JPG", W::Told},      {"DCIM/IMG_0006.JPG", W::Told}};

bool TextKind(const std::string& extension) { return extension == "TXT" || extension == "LOG" || extension == "CSV"; }

// FOXTROT's read runs on through its size over YANKEE's clusters. Two texts: nothing tells whose bytes lie
// there, both are told, each named beside the other (YANKEE's bytes whole). A text over bytes of another
// kind is not text there: it alone is told, and YANKEE is whole. A photo's or RAW file's check breaks over
// YANKEE's bytes: it is told, and claims no further than its bytes hold up; YANKEE is whole, told or not.
// FOXTROT shares its first clusters with BRAVO, whose hole it was written into.
std::vector<TFileWant> Fragmented(const std::string& extension, const std::string& yankeeKind = "TXT") {
  const std::string foxtrot = "LATER/FOXTROT." + extension, yankee = "YANKEE." + yankeeKind;
  if (TextKind(extension) && TextKind(yankeeKind))
    return {{"BRAVO.TXT", W::Told},
            {yankee, W::ToldWhole, R::SharedOrderUnknown, foxtrot},
            {foxtrot, W::Told, R::SharedOrderUnknown, yankee}};
  if (TextKind(extension))
    return {{"BRAVO.TXT", W::Told}, {yankee, W::Exact}, {foxtrot, W::Told, R::SharedNotItsKind, "BRAVO.TXT"}};
  // A RAW file whose structure its check proves keeps its clusters, as a photo would.
  if (yankeeKind == "NEF") return {{"BRAVO.TXT", W::Told}, {yankee, W::Exact}, {foxtrot, W::Told}};
  return {{"BRAVO.TXT", W::Told}, {yankee, W::ToldOrExact}, {foxtrot, W::Told}};
}

const std::vector<TFileWant> kEdited = {{"DCIM/DSC_0001.JPG", W::Told, R::SharedOrderUnknown, "EDITS/DSC_0001_EDIT.JPG"},
                                        {"EDITS/DSC_0001_EDIT.JPG", W::ToldWhole, R::SharedOrderUnknown, "DCIM/DSC_0001.JPG"}};
const std::vector<TFileWant> kEditedRaw = {{"DCIM/DSC_0001.NEF", W::Told, R::SharedOrderUnknown, "EDITS/DSC_0001_EDIT.NEF"},
                                           {"EDITS/DSC_0001_EDIT.NEF", W::ToldWhole, R::SharedOrderUnknown, "DCIM/DSC_0001.NEF"}};

std::vector<TFileWant> Copies() {
  std::vector<TFileWant> rows;
  for (const auto& [name, size] : kKindless) {
    rows.push_back({name, W::Told, R::SharedOrderUnknown, "COPIES/C" + name});
    rows.push_back({"COPIES/C" + name, W::ToldWhole, R::SharedOrderUnknown, name});
  }
  return rows;
}

const std::vector<TFileWant> kGenerations = {{"GEN1/TRACK1.LOG", W::Told, R::SharedOrderUnknown},
                                             {"GEN2/TRACK2.LOG", W::Told, R::SharedOrderUnknown},
                                             {"GEN3/TRACK3.LOG", W::Told, R::SharedOrderUnknown},
                                             {"GEN4/TRACK4.LOG", W::ToldWhole, R::SharedOrderUnknown}};
// The deleted file's read from its first cluster runs over the copy's: two texts, both told, each named
// beside the other.
const std::vector<TFileWant> kMiddle = {{"BIG.TXT", W::Told, R::SharedOrderUnknown, "MID/COPY.TXT"},
                                        {"MID/COPY.TXT", W::ToldWhole, R::SharedOrderUnknown, "BIG.TXT"}};
const std::vector<TFileWant> kLogger = {{"GPS/TRACK001.LOG", W::Told, R::SharedOrderUnknown, "GPS2/TRACK002.LOG"},
                                        {"GPS2/TRACK002.LOG", W::ToldWhole, R::SharedOrderUnknown, "GPS/TRACK001.LOG"}};
const std::vector<TFileWant> kWrapped = {{"EARLY.TXT", W::Told, R::SharedOrderUnknown, "LATE/WRAPPED.TXT"},
                                         {"LATE/WRAPPED.TXT", W::Cut, R::WrapsAtVolumeEnd}};
const std::vector<TFileWant> kWithinSpan = {
    {"INTACT.TXT", W::Exact}, {"X/XRAY.TXT", W::Told, R::NewerFileTook}, {"BETA.TXT", W::Told, R::NewerFileTook}};
const std::vector<TFileWant> kTwoProven = {
    {"DCIM/PHOTO1.JPG", W::Told, R::SharedOrderUnknown, "DCIM2/PHOTO2.JPG", "DCIM2/PHOTO2.JPG"},
    {"DCIM2/PHOTO2.JPG", W::ToldWhole, R::SharedOrderUnknown, "DCIM/PHOTO1.JPG", "DCIM2/PHOTO2.JPG"}};

// The peer tool's recovery of the file written under path, if it lists it.
const std::string* OracleFor(const std::map<std::string, std::string>& oracle, const std::string& written) {
  const size_t slash = written.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : written.substr(0, slash + 1);
  for (const auto& [path, bytes] : oracle) {
    const size_t cut = path.rfind('/');
    const std::string at = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    if (at == folder && SameName(path.substr(at.size()), written.substr(folder.size()))) return &bytes;
  }
  return nullptr;
}

void PrintTo(const TCase& c, std::ostream* out) { *out << c.What; }

class SharedClusters : public ::testing::TestWithParam<TCase> {};

// Whether the names a told file is given hold the file written under path (its name; a FAT deleted
// entry's first character is lost).
bool Names(const std::vector<std::string>& names, const std::string& written) {
  const std::string name = written.substr(written.rfind('/') + 1);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); });
}

TEST_P(SharedClusters, OnlyTheBytesDecideWhoseAClusterIsAndNoFileIsWholeWithOthersBytes) {
  const TCase& c = GetParam();
  TTempDir temp;
  std::unique_ptr<TVolumeWriter> volume = c.Volume(temp);
  if (!volume->why().empty()) GTEST_SKIP() << volume->why();
  TFiles files(temp);
  TOriginals originals;
  ASSERT_TRUE(c.Steps(*volume, files, originals)) << "a step failed";
  ASSERT_TRUE(volume->finish());

  // The case did what it meant: the peer tool reads other bytes for files whose clusters others took.
  const std::map<std::string, std::string> oracle = OracleRecovery(*volume);
  int overwritten = 0;
  for (const TFileWant& w : c.Files)
    if (const std::string* o = OracleFor(oracle, w.Path); o && Sha256(*o) != Sha256(originals.at(w.Path))) ++overwritten;
  EXPECT_GE(overwritten, c.OverwrittenAtLeast);

  TDeletedScan scan(volume->image());
  ASSERT_FALSE(scan.Deleted.empty());
  std::vector<TVolumeItem*> listed;
  std::set<TVolumeItem*> cut;
  for (const TFileWant& w : c.Files) {
    SCOPED_TRACE(w.Path);
    TVolumeItem* item = scan.find(w.Path);
    // An entry a later file took is listed no more; the files a row names exact or told are.
    if (!item && w.Want == W::ToldOrExact) continue;
    ASSERT_NE(item, nullptr) << "not listed";
    const std::string bytes = ItemData(item);
    const bool exact = Sha256(bytes) == Sha256(originals.at(w.Path));
    switch (w.Want) {
      case W::Exact:
        EXPECT_FALSE(Told(item)) << "exact, but listed with a doubt (" << int(item->doubtReason()) << ")";
        EXPECT_TRUE(exact) << "listed with other bytes";
        if (const std::string* o = OracleFor(oracle, w.Path)) EXPECT_EQ(Sha256(*o), Sha256(bytes)) << "the peer tool reads it otherwise";
        break;
      case W::Told:
      case W::ToldWhole:
        EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole";
        EXPECT_EQ(exact, w.Want == W::ToldWhole) << (exact ? "told, and its bytes are whole" : "told, its bytes not whole");
        if (w.Want == W::ToldWhole)
          if (const std::string* o = OracleFor(oracle, w.Path)) EXPECT_EQ(Sha256(*o), Sha256(bytes)) << "the peer tool reads it otherwise";
        break;
      case W::ToldOrExact: EXPECT_TRUE(exact || Told(item)) << "listed whole with other bytes"; break;
      case W::WholeGuess:
        EXPECT_TRUE(exact) << "listed with other bytes";
        EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "told possibly damaged (" << int(item->doubtReason()) << ")";
        break;
      case W::Cut: {
        EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole";
        EXPECT_TRUE(DoubtMeansIncomplete(item->doubtReason())) << "not told incomplete";
        // What its read gives ends before its size, and is the start of its own bytes.
        const std::string part = ReadUntilEnd(item);
        // Past the volume's end no read gives more: it is listed with what its read gives. Elsewhere its size
        // still claims the clusters after, and its flags say incomplete.
        if (w.Why == R::WrapsAtVolumeEnd)
          EXPECT_EQ(item->getSize(), int64_t(part.size())) << "listed with more than its read gives";
        else
          EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE)) << "its flags do not say incomplete";
        const std::string& original = originals.at(w.Path);
        EXPECT_LT(part.size(), original.size()) << "read at its whole size";
        EXPECT_EQ(Sha256(part), Sha256(original.substr(0, part.size()))) << "its read holds other bytes";
        // One read of its whole size gives the same bytes as many small ones.
        std::string once(static_cast<size_t>(item->getSize()), '\0');
        const int32_t got = item->readData(0, once.data(), static_cast<int32_t>(once.size()));
        EXPECT_EQ(got, static_cast<int32_t>(part.size())) << "one read gives other than the bytes it has";
        once.resize(static_cast<size_t>(std::max(got, 0)));
        EXPECT_EQ(Sha256(once), Sha256(part));
        // The disk ranges it is read from (which the live volumes' holds are told by) end where its read does.
        int64_t ranged = 0;
        for (const auto& [offset, length] : item->readRanges()) ranged += length;
        EXPECT_EQ(ranged, static_cast<int64_t>(part.size())) << "its disk ranges reach past its read";
        break;
      }
    }
    // A read told incomplete fails its save, as its row may allow; one listed with what its read gives is
    // saved as listed.
    if (item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) && DoubtMeansIncomplete(item->doubtReason()) &&
        item->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE))
      cut.insert(item);
    if (w.Why != R::None) EXPECT_EQ(item->doubtReason(), w.Why);
    // The list names the files beside it, and the one the dates make likelier where the row says.
    const TDoubtPeers* peers = item->doubtPeers();
    if (!w.Beside.empty()) {
      ASSERT_NE(peers, nullptr) << "named beside no one";
      EXPECT_TRUE(Names(peers->Names, w.Beside)) << "not named beside " << w.Beside;
    }
    if (!w.Likelier.empty()) {
      ASSERT_NE(peers, nullptr) << "named beside no one";
      EXPECT_EQ(peers->LikelierSelf, w.Likelier == w.Path);
      if (w.Likelier != w.Path) EXPECT_TRUE(Names({peers->Likelier}, w.Likelier)) << "likelier: " << peers->Likelier;
    }
    listed.push_back(item);
  }
  // No deleted file the steps wrote is listed whole with other bytes.
  for (const auto& [path, item] : scan.Deleted)
    for (const auto& [name, bytes] : originals)
      if (SameName(item->getName(), name.substr(name.rfind('/') + 1)) && !Told(item))
        EXPECT_EQ(Sha256(ItemData(item)), Sha256(bytes)) << path << " is listed whole";

  // The save writes what the list read, each file under its own name, and names each told file with the
  // reason the list gave it and the files beside it; a file cut short fails as incomplete.
  const std::string out = temp / "saved";
  const TSaveInto save(out, listed);
  EXPECT_EQ(save.Params.FErrorCount, static_cast<int32_t>(cut.size()));
  std::map<std::string, TSaveParams::TDoubtNote> named;
  for (const auto* notes : {&save.Params.FPossiblyDamaged, &save.Params.FGuessedFiles})
    for (const auto& note : *notes) named[std::filesystem::path(note.Path).filename().string()] = note;
  std::set<std::string> failed;
  for (const auto& f : save.Params.FFailures)
    if (f.Kind == TSaveParams::TFailure::ReadEnded) failed.insert(std::filesystem::path(f.Path).filename().string());
  // The message names the first few told files; it counts them all.
  const size_t notes = save.Params.FPossiblyDamaged.size() + save.Params.FGuessedFiles.size();
  const bool allNamed = notes == static_cast<size_t>(save.Params.FPossiblyDamagedCount + save.Params.FGuessedFileCount);
  EXPECT_EQ(save.Params.FPossiblyDamagedCount + save.Params.FGuessedFileCount,
            std::count_if(listed.begin(), listed.end(), [&](TVolumeItem* i) { return Told(i) && !cut.count(i); }));
  for (TVolumeItem* item : listed) {
    SCOPED_TRACE(item->getName());
    if (cut.count(item)) {
      EXPECT_EQ(failed.count(item->getName()), 1u) << "the save does not tell it incomplete";
      if (const std::string saved = out + "/" + item->getName(); std::filesystem::exists(saved)) {
        const std::string part = TTempDir::ReadFile(saved);
        EXPECT_EQ(Sha256(part), Sha256(ReadUntilEnd(item).substr(0, part.size()))) << "the part saved holds other bytes";
      }
      continue;
    }
    EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/" + item->getName())), Sha256(ItemData(item)))
        << "the save holds other bytes than the list read";
    if (allNamed || !Told(item)) EXPECT_EQ(named.count(item->getName()) != 0, Told(item)) << "the save's message and the list disagree";
    if (!named.count(item->getName())) continue;
    EXPECT_EQ(named.at(item->getName()).Why, item->doubtReason());
    EXPECT_EQ(named.at(item->getName()).Peers, item->doubtPeers() ? *item->doubtPeers() : TDoubtPeers());
  }
}

const TCase kCases[] = {
    {"exFAT: documents overwritten by older photos copied with their times",
     [](const TTempDir& t) { return ExFAT(t, 32 << 20); }, CopiesKeepTheirTime, kCopies, 3},
    {"NTFS: the same on a nearly full volume", [](const TTempDir& t) -> std::unique_ptr<TVolumeWriter> { return std::make_unique<TNtfs3gVolume>(t); },
     CopiesKeepTheirTimeNearlyFull, kCopies, 1},
    {"FAT32: a camera's clock reset", [](const TTempDir& t) { return Fat(t, 32, "1"); }, ClockReset, kClock, 3},
    {"exFAT: a camera's clock reset", [](const TTempDir& t) { return ExFAT(t, 32 << 20); }, ClockReset, kClock, 3},
    {"exFAT: a file whose first cluster a live file took still claims the rest", [](const TTempDir& t) { return ExFAT(t, 16 << 20); },
     ToldClaimantStillClaims, kToldStillClaims, 1},
    {"FAT32: the same", [](const TTempDir& t) { return Fat(t, 32, "1"); }, ToldClaimantStillClaims, kToldStillClaims, 1},
    {"FAT32: a file whose first cluster a live file took claims only what its size spans",
     [](const TTempDir& t) { return Fat(t, 32, "1"); }, ToldClaimantWithinItsSpan, kWithinSpan, 2},
    {"FAT32: a guessed read through photos deleted after it", [](const TTempDir& t) { return Fat(t, 32, "1"); },
     GuessThroughLaterDeleted, kGuess, 3},
    {"FAT16: the same", [](const TTempDir& t) { return Fat(t, 16, "4"); }, GuessThroughLaterDeleted, kGuess, 3},
    {"exFAT: the same", [](const TTempDir& t) { return ExFAT(t, 16 << 20); }, GuessThroughLaterDeleted, kGuess, 3},
    {"exFAT: a guessed photo read into a proven photo's first cluster", [](const TTempDir& t) { return ExFAT(t, 16 << 20); },
     GuessedPhotoIntoProvenPhoto, kGuessIntoProven, 1},
    // Issue 77, cases 1 to 6.
    {"FAT32: a fragmented text read on into a file deleted after it, honest clocks",
     [](const TTempDir& t) { return Fat(t, 32, "1"); }, FragmentedOverLaterDeleted("TXT"), Fragmented("TXT"), 2},
    {"FAT32: the same with a log", [](const TTempDir& t) { return Fat(t, 32, "1"); }, FragmentedOverLaterDeleted("LOG"),
     Fragmented("LOG"), 2},
    {"FAT32: the same with a RAW file", [](const TTempDir& t) { return Fat(t, 32, "1"); }, FragmentedOverLaterDeleted("NEF"),
     Fragmented("NEF"), 2},
    {"FAT32: the same with a photo", [](const TTempDir& t) { return Fat(t, 32, "1"); }, FragmentedOverLaterDeleted("JPG"),
     Fragmented("JPG"), 2},
    {"exFAT: the same with a text", [](const TTempDir& t) { return ExFAT(t, 16 << 20); }, FragmentedOverLaterDeleted("TXT"),
     Fragmented("TXT"), 2},
    // Issue 84, item 6, as issue 88 takes it back: a file of another kind where the text runs on is whole
    // and untold; two texts are both told.
    {"FAT12: a fragmented text read on into a table deleted after it",
     [](const TTempDir& t) { return std::make_unique<TMtoolsVolume>(t, 12, "2", int64_t(2) << 20); },
     FragmentedOverLaterDeleted("TXT", "CSV"), Fragmented("TXT", "CSV"), 2},
    {"FAT16: the same with a file of no kind", [](const TTempDir& t) { return Fat(t, 16, "4"); },
     FragmentedOverLaterDeleted("TXT", "BIN"), Fragmented("TXT", "BIN"), 2},
    {"FAT16: the same with a picture", [](const TTempDir& t) { return Fat(t, 16, "4"); },
     FragmentedOverLaterDeleted("TXT", "BMP"), Fragmented("TXT", "BMP"), 2},
    {"FAT32: the same with a sound", [](const TTempDir& t) { return Fat(t, 32, "1"); },
     FragmentedOverLaterDeleted("TXT", "WAV"), Fragmented("TXT", "WAV"), 2},
    {"FAT32: the same with a RAW file", [](const TTempDir& t) { return Fat(t, 32, "1"); },
     FragmentedOverLaterDeleted("TXT", "NEF"), Fragmented("TXT", "NEF"), 2},
    // Issue 94, item 7: a file of no kind read on over a RAW file deleted after it; the RAW file's check
    // proves its structure: it stays whole and untold, the other is told.
    {"FAT32: a file of no kind read on into a RAW file deleted after it", [](const TTempDir& t) { return Fat(t, 32, "1"); },
     FragmentedOverLaterDeleted("BIN", "NEF"), Fragmented("BIN", "NEF"), 2},
    {"exFAT: the same with a log", [](const TTempDir& t) { return ExFAT(t, 16 << 20); },
     FragmentedOverLaterDeleted("TXT", "LOG"), Fragmented("TXT", "LOG"), 2},
    {"FAT16: a newer file over an older text's clusters, read on from the freed ones before",
     [](const TTempDir& t) { return Fat(t, 16, "4"); }, NewerOverOlderText(false), NewerOverText(false), 1},
    {"FAT12: the same", [](const TTempDir& t) { return std::make_unique<TMtoolsVolume>(t, 12, "4", int64_t(2) << 20); },
     NewerOverOlderText(false), NewerOverText(false), 1},
    {"FAT32: the same", [](const TTempDir& t) { return Fat(t, 32, "1"); }, NewerOverOlderText(false), NewerOverText(false), 1},
    {"FAT32: the same with a live file between", [](const TTempDir& t) { return Fat(t, 32, "1"); },
     NewerOverOlderText(true), NewerOverText(true), 1},
    {"exFAT: the same, the newer file fragmented around the live one", [](const TTempDir& t) { return ExFAT(t, 16 << 20); },
     NewerOverOlderText(true), NewerOverText(true), 1},
    {"FAT32: an edited photo over a deleted one of its size", [](const TTempDir& t) { return Fat(t, 32, "1"); }, EditedPhoto,
     kEdited, 1},
    {"exFAT: the same", [](const TTempDir& t) { return ExFAT(t, 16 << 20); }, EditedPhoto, kEdited, 1},
    {"NTFS: the same on a nearly full volume", [](const TTempDir& t) -> std::unique_ptr<TVolumeWriter> { return std::make_unique<TNtfs3gVolume>(t); },
     EditedPhoto, kEdited, 1},
    {"FAT32: RAW files of one size", [](const TTempDir& t) { return Fat(t, 32, "1"); }, EditedRaw, kEditedRaw, 1},
    {"NTFS: the same", [](const TTempDir& t) -> std::unique_ptr<TVolumeWriter> { return std::make_unique<TNtfs3gVolume>(t); },
     EditedRaw, kEditedRaw, 1},
    {"FAT32: copies that keep both times over files of their kinds and sizes", [](const TTempDir& t) { return Fat(t, 32, "1"); },
     CopiesKeepBothTimes, Copies(), 4},
    {"FAT32: four generations of one log", [](const TTempDir& t) { return Fat(t, 32, "1"); }, FourGenerations, kGenerations, 3},
    {"FAT32: a copy in the middle of a deleted file", [](const TTempDir& t) { return Fat(t, 32, "1"); }, CopyInTheMiddle,
     kMiddle, 1},
    {"FAT32: a GPS logger's clock gone back", [](const TTempDir& t) { return Fat(t, 32, "1"); }, LoggerClockReset, kLogger, 1},
    {"exFAT: the same", [](const TTempDir& t) { return ExFAT(t, 16 << 20); }, LoggerClockReset, kLogger, 1},
    {"FAT32: allocation wraps at the volume's end", [](const TTempDir& t) { return Fat(t, 32, "1"); }, WrapsAtTheEnd, kWrapped, 1},
    {"FAT32: two proven photos of one size on one first cluster", [](const TTempDir& t) { return Fat(t, 32, "1"); },
     TwoProvenOfOneSize, kTwoProven, 1},
    {"exFAT: the same", [](const TTempDir& t) { return ExFAT(t, 16 << 20); }, TwoProvenOfOneSize, kTwoProven, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, SharedClusters, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.What; *p && *p != ':'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name + "_" + std::to_string(info.index);
});

}  // namespace sharedclusters_test

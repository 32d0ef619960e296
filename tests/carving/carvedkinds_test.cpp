// Files of the kinds whose structure tells an end or breaks visibly, made by real tools and planted in a
// raw image between runs of other data, each whole and each with one cluster of another file of its kind
// in it: the content search lists the whole ones exact and untold (a PDF, whose end the carving does not
// know, cut at its own end), and the others told possibly damaged because their structure breaks. A kind
// without a check is listed as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "carve_scan.h"
#include "carving/carvedcheck.h"
#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/engine/scan_fakes.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace carvedkinds_test {

using Bytes = std::string;
constexpr int64_t kSlot = 1 << 20;

std::string SourceDir() {
  const char* s = std::getenv("KV_SOURCE_DIR");
  return s ? s : ".";
}

int RunTool(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code;
}

struct TPlanted {
  std::string What;
  std::string Mime;
  Bytes File;
  bool Told;
  int64_t Foreign = -1;  // where the other file's cluster starts
};

// The file with the 4 KiB cluster (counted from its start) that holds `at` holding the other's bytes.
TPlanted WithOthersCluster(const std::string& what, const std::string& mime, const Bytes& file, const Bytes& other,
                           int64_t at) {
  Bytes out = file;
  const int64_t start = at / 4096 * 4096;
  out.replace(size_t(start), 4096, other.substr(other.size() / 2 / 4096 * 4096, 4096));
  return {what, mime, out, true, start};
}

// Lines of text between the planted files: other data, no signature among them.
Bytes Filler(size_t n) {
  Bytes out;
  for (int i = 0; out.size() < n; ++i) out += "a line of some other file, number " + std::to_string(i) + "\n";
  out.resize(n);
  return out;
}

class CarvedKinds : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureTestLogger();
    for (const char* t : {"ffmpeg", "ffprobe", "cjpeg"})
      if (!HaveTool(t)) GTEST_SKIP() << "tool not installed: " << t;
  }
  Bytes Movie(const std::string& name, const std::string& source, const std::vector<std::string>& codec,
              bool noise = true) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     source + (noise ? "=duration=2:size=320x240:rate=25" : "=duration=2:size=160x120:rate=10")};
    if (noise) args.insert(args.end(), {"-vf", "noise=alls=20:allf=t"});
    args.insert(args.end(), {"-fflags", "+bitexact"});
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(Dir / name);
    return RunTool(args) == 0 ? TTempDir::ReadFile(Dir / name) : Bytes();
  }
  // The first video sample's start past the file's middle, where a cluster of another movie goes.
  int64_t SampleAfterMiddle(const std::string& name, int64_t size) {
    const std::string out = RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=pos", "-of", "csv=p=0", Dir / name});
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line != "N/A" && std::stoll(line) > size / 2) return std::stoll(line);
    }
    return size / 2;
  }
  TTempDir Dir;
};

TEST_F(CarvedKinds, WholeFilesAreListedExactAndFilesWithAnotherFilesClusterAreTold) {
  const std::vector<std::string> kinds = {"a.png", "b.png", "a.pdf", "b.pdf", "a.gif", "b.gif",
                                          "a.docx", "b.docx", "a.wav"};
  std::vector<std::string> args = {Python3(), SourceDir() + "/tests/support/kindfiles.py", Dir.Path, "9"};
  for (const std::string& k : kinds) args.push_back(k + ":200000");
  if (RunTool(args) != 0) GTEST_SKIP() << "python3 with Pillow missing";
  const auto file = [&](const std::string& n) { return TTempDir::ReadFile(Dir / n); };
  const std::vector<std::string> slices = {"-c:v", "libx264", "-x264-params", "slice-max-size=1000", "-pix_fmt",
                                           "yuv420p"};
  const Bytes mp4 = Movie("a.mp4", "testsrc", slices), mp4Other = Movie("b.mp4", "testsrc2", slices);
  const std::vector<std::string> mjpeg = {"-c:v", "mjpeg", "-q:v", "3"};
  const Bytes avi = Movie("a.avi", "testsrc", mjpeg, false), aviOther = Movie("b.avi", "testsrc2", mjpeg, false);
  const Bytes gif = Movie("c.gif", "testsrc", {}, false), gifOther = Movie("d.gif", "testsrc2", {}, false);
  // The other song at another rate: frames of the same length at the same places would pass for this
  // song's own, as no walk of the frames can tell.
  const auto song = [&](const std::string& name, int frequency, const char* rate) {
    return RunTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "sine=frequency=" + std::to_string(frequency) + ":duration=20", "-c:a", "libmp3lame", "-b:a",
                    rate, "-fflags", "+bitexact", Dir / name}) == 0
               ? file(name)
               : Bytes();
  };
  const Bytes mp3 = song("a.mp3", 440, "128k"), mp3Other = song("b.mp3", 620, "96k");
  ASSERT_FALSE(mp3.empty());
  ASSERT_FALSE(mp4.empty() || avi.empty() || gif.empty());
  const std::string ppm = Dir.WriteFile("p.ppm", "P6\n400 300\n255\n" + Filler(400 * 300 * 3));
  Bytes photo, photoOther;
  for (const char* q : {"90", "60"}) {
    ASSERT_EQ(RunTool({"cjpeg", "-quality", q, "-outfile", Dir / "p.jpg", ppm}), 0);
    (photo.empty() ? photo : photoOther) = file("p.jpg");
  }

  const std::vector<TPlanted> planted = {
      {"a photo", "image/jpeg", photo, false},
      WithOthersCluster("a photo with another photo's cluster", "image/jpeg", photo, photoOther, int64_t(photo.size()) / 2),
      {"a PNG", "image/png", file("a.png"), false},
      WithOthersCluster("a PNG with another PNG's cluster", "image/png", file("a.png"), file("b.png"), 100000),
      {"a PDF", "document/pdf", file("a.pdf"), false},
      WithOthersCluster("a PDF with another PDF's cluster", "document/pdf", file("a.pdf"), file("b.pdf"), 60000),
      {"a GIF", "image/gif", file("a.gif"), false},
      WithOthersCluster("an animated GIF with another GIF's cluster", "image/gif", gif, gifOther, int64_t(gif.size()) / 2),
      {"a ZIP", "application/zip-compressed", file("a.docx"), false},
      WithOthersCluster("a ZIP with another ZIP's cluster", "application/zip-compressed", file("a.docx"), file("b.docx"), 100000),
      {"an MP4", "video/mp4", mp4, false},
      WithOthersCluster("an MP4 with another MP4's cluster where a sample starts", "video/mp4", mp4, mp4Other, SampleAfterMiddle("a.mp4", int64_t(mp4.size()))),
      {"an AVI", "video/avi", avi, false},
      WithOthersCluster("an AVI with another AVI's cluster", "video/avi", avi, aviOther, int64_t(avi.size()) / 2),
      {"an MP3", "audio/mp3", mp3, false},
      WithOthersCluster("an MP3 with another MP3's cluster", "audio/mp3", mp3, mp3Other, int64_t(mp3.size()) / 2),
      {"a WAV, whose samples hold nothing to check", "audio/wav", file("a.wav"), false},
  };
  const std::string image = MakeSparseImage(Dir, "raw.img", kSlot * int64_t(planted.size() + 1));
  const Bytes filler = Filler(kSlot);
  for (size_t i = 0; i < planted.size(); ++i) {
    ASSERT_LT(planted[i].File.size(), size_t(kSlot) - 4096) << planted[i].What;
    WriteAt(image, int64_t(i) * kSlot, filler.data(), filler.size());
    WriteAt(image, int64_t(i) * kSlot, planted[i].File.data(), planted[i].File.size());
  }

  RegisterCarving();
  TImageDisk disk(image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  std::map<int64_t, TRawVolumeItem*> byStart;
  std::vector<TVolumeItem*> stack{engine.FRootItem};
  while (!stack.empty()) {
    TVolumeItem* item = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < item->getChildCount(true); ++i) stack.push_back(item->getChild(i, true));
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item)) byStart[raw->StartOffset] = raw;
  }
  for (size_t i = 0; i < planted.size(); ++i) {
    const TPlanted& p = planted[i];
    SCOPED_TRACE(p.What);
    const auto it = byStart.find(int64_t(i) * kSlot);
    ASSERT_NE(it, byStart.end()) << "not found";
    TRawVolumeItem* item = it->second;
    EXPECT_EQ(item->mimeType(), p.Mime);
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), p.Told);
    const Bytes listed = ReadAll(item);
    if (p.Told) {
      EXPECT_EQ(item->doubtReason(), TDoubtReason::StructureBroken);
      // At its own size, or, where the carving gave its end, cut where it broke: never before the bytes
      // that break it by more than the unit the walk stood in.
      EXPECT_LE(item->getSize(), int64_t(p.File.size()));
      EXPECT_GT(item->getSize(), p.Foreign - 4096);
      const size_t own = size_t(std::min<int64_t>(item->getSize(), p.Foreign));
      EXPECT_EQ(listed.substr(0, own), p.File.substr(0, own));
    } else {
      EXPECT_EQ(item->getSize(), int64_t(p.File.size())) << "not listed at its own size";
      EXPECT_EQ(Sha256Hex(listed), Sha256Hex(p.File)) << "not exact";
    }
  }
  engine.setDisk(nullptr);
}

// A document whose binary stream holds four 0x47 bytes one transport packet apart, as compressed
// bytes do by chance about once in two gigabytes, at a block of the card: the search lists the
// document whole, and no transport stream that would cut it there.
TEST(CarvedChanceFinds, FourSyncBytesInADocumentAreNoStream) {
  EnsureTestLogger();
  TTempDir dir;
  Bytes data(16384, '\0');
  uint32_t x = 11;
  for (char& c : data) {
    do x = x * 1103515245u + 12345u;
    while (((x >> 16) & 0xFF) == 0x47);
    c = static_cast<char>(x >> 16);
  }
  std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Length " + std::to_string(data.size()) + " >>\nstream\n";
  const size_t dataAt = pdf.size();
  // The document starts at a cluster: its offsets here are offsets in blocks of the card.
  const auto inStep = [&](size_t block, size_t first, size_t distance) {
    for (size_t k = 0; k < 4; ++k) data[block * 512 + first + k * distance - dataAt] = 0x47;
  };
  inStep(4, 4, 192);   // a 192-byte packet's sync byte after its time code, where the signatures stand
  inStep(12, 0, 188);
  inStep(20, 95, 192);  // a little way into a block
  pdf += data + "\nendstream\nendobj\n";
  const size_t xref = pdf.size();
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", size_t{9});
  pdf += "xref\n0 2\n0000000000 65535 f \n" + std::string(line) + "trailer\n<< /Size 2 >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  const std::string image = MakeSparseImage(dir, "card.img", 256 << 10);
  const Bytes filler = Filler(256 << 10);
  WriteAt(image, 0, filler.data(), filler.size());
  WriteAt(image, 4096, pdf.data(), pdf.size());
  for (const bool preMatch : {false, true}) {
    SCOPED_TRACE(preMatch ? "pre-match on" : "pre-match off");
    EXPECT_EQ(CarveImage(image, preMatch), std::vector<std::string>{Item("document/pdf/8.pdf", int64_t(pdf.size()))});
  }
}

// The check of one carved file: where its own end lies earlier it is cut there; where it breaks it is
// told, and cut where it broke only when the carving gave its end; blank blocks before a break are left
// out; a walk that runs out of the bytes it may read is no verdict.
TEST(CarvedCheck, CutsAtTheKindsEndAndWhereTheCarvingRanOnPastABreak) {
  TTempDir dir;
  if (!HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  dir.WriteFile("p.ppm", "P6\n300 200\n255\n" + Filler(300 * 200 * 3));
  ASSERT_EQ(RunTool({"cjpeg", "-quality", "90", "-outfile", dir / "p.jpg", dir / "p.ppm"}), 0);
  const Bytes photo = TTempDir::ReadFile(dir / "p.jpg");
  ASSERT_GT(photo.size(), 20000u);
  const int64_t half = int64_t(photo.size()) / 2 / 512 * 512;
  Bytes noise(300000, '\0');
  uint32_t x = 5;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  struct TRow {
    const char* What;
    Bytes Bytes_;
    bool EndOpen;
    int64_t Size;  // -1: where the walk broke, found below
    bool Broken;
    bool Incomplete = false;  // its rest lies elsewhere: told, not broken
  };
  const std::vector<TRow> rows = {
      {"whole", photo, false, int64_t(photo.size()), false},
      {"whole, then other data", photo + Filler(100000), true, int64_t(photo.size()), false},
      {"its first half, then blank blocks to the disk's end", photo.substr(0, size_t(half)) + Bytes(3 << 20, '\0'), true,
       half, false, true},
      {"its first half, then another file's bytes", photo.substr(0, size_t(half)) + noise, true, -1, true},
      {"its first half, then another file's bytes, up to an end its analyser found",
       photo.substr(0, size_t(half)) + noise, false, int64_t(half) + int64_t(noise.size()), true},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.What);
    const TContentReader read = [&](int64_t ofs, void* b, int32_t n) -> int32_t {
      if (ofs < 0 || n <= 0 || ofs + n > int64_t(r.Bytes_.size())) return 0;
      std::memcpy(b, r.Bytes_.data() + ofs, size_t(n));
      return n;
    };
    const TCarvedVerdict v = CheckCarvedFile(TContentKind::Jpeg, int64_t(r.Bytes_.size()), r.EndOpen, 512, read);
    EXPECT_EQ(v.Broken, r.Broken);
    EXPECT_EQ(v.Incomplete, r.Incomplete);
    if (r.Size >= 0) {
      EXPECT_EQ(v.Size, r.Size);
    } else {
      EXPECT_GE(v.Size, half) << "cut before the photo's own bytes";
      EXPECT_LT(v.Size, int64_t(r.Bytes_.size())) << "not cut";
      EXPECT_EQ(v.Size, v.BrokeAt);
    }
  }
  // A PDF the next find cut off before its end: told, and kept as carved, since nothing tells where its
  // own bytes stop.
  {
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (int i = 1; i <= 3; ++i) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(i) + " 0 obj\n<< /Length 4000 >>\nstream\n" + Filler(4000) + "\nendstream\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t o : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
      pdf += line;
    }
    pdf += "trailer\n<< /Size 4 >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const auto check = [](const Bytes& bytes, bool endOpen) {
      return CheckCarvedFile(TContentKind::Pdf, int64_t(bytes.size()), endOpen, 512,
                             [&](int64_t ofs, void* b, int32_t n) -> int32_t {
                               if (ofs < 0 || n <= 0 || ofs + n > int64_t(bytes.size())) return 0;
                               std::memcpy(b, bytes.data() + ofs, size_t(n));
                               return n;
                             });
    };
    const TCarvedVerdict whole = check(pdf + Filler(30000), true);
    EXPECT_FALSE(whole.Broken);
    EXPECT_EQ(whole.Size, int64_t(pdf.size())) << "a PDF the carving ran on past its end is cut at it";
    const Bytes cutShort = pdf.substr(0, 9000);
    const TCarvedVerdict cut = check(cutShort, true);
    EXPECT_TRUE(cut.Broken);
    EXPECT_EQ(cut.Size, int64_t(cutShort.size()));
  }
  // A walk limited to its first megabyte does not take running out of it for a break.
  const Bytes longer = photo.substr(0, size_t(half)) + Bytes(3 << 20, '\x11');
  const TContentReader read = [&](int64_t ofs, void* b, int32_t n) -> int32_t {
    if (ofs < 0 || n <= 0 || ofs + n > int64_t(longer.size())) return 0;
    std::memcpy(b, longer.data() + ofs, size_t(n));
    return n;
  };
  TCarvedLimits limits;
  limits.MaxPrefix = 1 << 20;
  const TCarvedVerdict v = CheckCarvedFile(TContentKind::Jpeg, int64_t(longer.size()), true, 512, read, limits);
  EXPECT_FALSE(v.Broken);
  EXPECT_EQ(v.Size, int64_t(longer.size()));
}

}  // namespace carvedkinds_test

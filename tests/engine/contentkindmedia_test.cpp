// The kind checks over real files that tools write at test time (movies by ffmpeg, pictures and PDFs by
// Pillow and Ghostscript): each whole file fits, and the same file read as one run where one of its
// clusters holds another file's bytes (in its middle, where a sample starts, at its end) does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/contentkind.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::string;

std::string SourceDir() {
  const char* s = std::getenv("KV_SOURCE_DIR");
  return s ? s : ".";
}

TContentFit Check(const std::string& name, const Bytes& bytes) {
  return CheckContentKind(name, static_cast<int64_t>(bytes.size()), [&](int64_t ofs, void* b, int32_t n) -> int32_t {
    if (ofs < 0 || n <= 0 || ofs + n > static_cast<int64_t>(bytes.size())) return 0;
    std::memcpy(b, bytes.data() + ofs, static_cast<size_t>(n));
    return n;
  });
}

std::string Name(TContentFit f) {
  return f == TContentFit::Fits ? "Fits" : f == TContentFit::DoesNotFit ? "DoesNotFit" : "Unknown";
}

// ffmpeg with the bit-exact flags, from a test source with noise so that the samples are of a camera's
// sizes; answers the file's bytes. The H.264 and H.265 coders cut each picture into slices of about a
// kilobyte, as cameras do: every cluster then holds the start of a NAL unit.
Bytes Movie(const TTempDir& dir, const std::string& name, const std::vector<std::string>& output,
            const std::string& source = "testsrc", bool audio = false) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   source + "=duration=3:size=320x240:rate=25"};
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"});
  args.insert(args.end(), {"-vf", "noise=alls=20:allf=t", "-fflags", "+bitexact"});
  args.insert(args.end(), output.begin(), output.end());
  args.push_back(dir / name);
  int code = -1;
  RunCapture(args, &code);
  return code == 0 ? TTempDir::ReadFile(dir / name) : Bytes();
}

// Where the video samples start, as ffprobe reads them from the file's own tables.
std::vector<int64_t> VideoSampleStarts(const std::string& path) {
  const std::string out = RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "packet=pos", "-of", "csv=p=0", path});
  std::vector<int64_t> starts;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    if (!line.empty() && line != "N/A") starts.push_back(std::stoll(line));
    pos = end + 1;
  }
  return starts;
}

// The file read as one run where its cluster at `at` (of `cluster` bytes, counted from its start) held
// the bytes that `other` has at `from`.
Bytes Pasted(const Bytes& file, int64_t cluster, int64_t at, const Bytes& other, int64_t from) {
  Bytes out = file;
  const int64_t start = at / cluster * cluster;
  const int64_t n = std::min<int64_t>(cluster, static_cast<int64_t>(file.size()) - start);
  out.replace(static_cast<size_t>(start), static_cast<size_t>(n), other.substr(static_cast<size_t>(from), static_cast<size_t>(n)));
  return out;
}

struct TKindFile {
  std::string Name;
  Bytes File;
  Bytes Other;  // another file of the same kind, whose clusters stand in for the file's
  std::vector<int64_t> Samples;
};

// Whole, each fits; with a cluster of the other file's bytes in its middle, where a sample starts and
// at its end, none does.
void ExpectToldApart(const TKindFile& k, TContentFit whole = TContentFit::Fits) {
  SCOPED_TRACE(k.Name);
  ASSERT_GT(k.File.size(), 64u * 1024) << "too small to show anything";
  ASSERT_GT(k.Other.size(), k.File.size() / 2);
  EXPECT_EQ(Name(Check(k.Name, k.File)), Name(whole)) << "the whole file";
  const int64_t size = static_cast<int64_t>(k.File.size());
  const int64_t otherMiddle = static_cast<int64_t>(k.Other.size()) / 2 / 4096 * 4096;
  for (int64_t cluster : {4096, 32768}) {
    SCOPED_TRACE("cluster " + std::to_string(cluster));
    EXPECT_EQ(Name(Check(k.Name, Pasted(k.File, cluster, size / 2, k.Other, otherMiddle - cluster))),
              Name(TContentFit::DoesNotFit))
        << "another file's cluster in the middle";
    const int64_t last = (size - 1) / cluster * cluster;
    EXPECT_EQ(Name(Check(k.Name, Pasted(k.File, cluster, last, k.Other, otherMiddle))), Name(TContentFit::DoesNotFit))
        << "another file's cluster at the end";
    if (!k.Samples.empty()) {
      const int64_t sample = k.Samples[k.Samples.size() * 2 / 3];
      EXPECT_EQ(Name(Check(k.Name, Pasted(k.File, cluster, sample, k.Other, otherMiddle))),
                Name(TContentFit::DoesNotFit))
          << "another file's cluster where the sample at " << sample << " starts";
    }
  }
  EXPECT_EQ(Name(Check(k.Name, k.File.substr(0, k.File.size() - 4096))), Name(TContentFit::DoesNotFit)) << "cut short";
  EXPECT_EQ(Name(Check(k.Name, k.File + k.Other.substr(0, 40000))), Name(TContentFit::DoesNotFit))
      << "another file's bytes after its end";
}

class ContentKindMedia : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
  }
  TTempDir Dir;
};

constexpr const char* kX264Slices[] = {"-x264-params", "slice-max-size=1000"};

struct TMovieRow {
  const char* Name;
  std::vector<std::string> Output;
  bool Audio;
};

TEST_F(ContentKindMedia, MoviesFitAndMoviesWithAnotherMoviesClusterDoNot) {
  const std::vector<TMovieRow> rows = {
      {"clip.mp4", {"-c:v", "libx264", kX264Slices[0], kX264Slices[1], "-pix_fmt", "yuv420p"}, false},
      {"clip-front.mp4",
       {"-c:v", "libx264", kX264Slices[0], kX264Slices[1], "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"},
       true},
      {"clip.mov", {"-c:v", "libx264", kX264Slices[0], kX264Slices[1], "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mov"},
       true},
      {"clip.3gp", {"-c:v", "libx264", kX264Slices[0], kX264Slices[1], "-pix_fmt", "yuv420p", "-f", "3gp"}, false},
      {"clip-hevc.mp4",
       {"-c:v", "libx265", "-x265-params", "log-level=error:slices=16", "-tag:v", "hvc1", "-pix_fmt", "yuv420p"}, false},
  };
  for (const TMovieRow& row : rows) {
    TKindFile k;
    k.Name = row.Name;
    k.File = Movie(Dir, row.Name, row.Output, "testsrc", row.Audio);
    k.Other = Movie(Dir, std::string("other-") + row.Name, row.Output, "testsrc2", row.Audio);
    if (k.File.empty() && std::string(row.Name).find("hevc") != std::string::npos) continue;  // no H.265 encoder
    ASSERT_FALSE(k.File.empty()) << row.Name;
    k.Samples = VideoSampleStarts(Dir / row.Name);
    ASSERT_GT(k.Samples.size(), 50u) << row.Name;
    ExpectToldApart(k);
  }
}

// A cluster of the other movie standing in for the one that holds a sample's start, at every sample:
// each breaks the run of NAL units there.
TEST_F(ContentKindMedia, AnotherMoviesClusterWhereAnySampleStartsIsSeen) {
  TKindFile k;
  k.Name = "clip.mp4";
  k.File = Movie(Dir, k.Name, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart"});
  k.Other = Movie(Dir, "other.mp4", {"-c:v", "libx264", kX264Slices[0], kX264Slices[1], "-pix_fmt", "yuv420p"}, "testsrc2");
  ASSERT_FALSE(k.File.empty());
  const std::vector<int64_t> samples = VideoSampleStarts(Dir / k.Name);
  ASSERT_GT(samples.size(), 50u);
  int missed = 0;
  for (int64_t s : samples) {
    const int64_t from = static_cast<int64_t>(k.Other.size()) / 2 / 4096 * 4096;
    if (Check(k.Name, Pasted(k.File, 4096, s, k.Other, from)) != TContentFit::DoesNotFit) ++missed;
  }
  EXPECT_EQ(missed, 0) << "of " << samples.size() << " samples";
}

TEST_F(ContentKindMedia, AnimatedGifsAndAviMoviesFitAndWithAnotherFilesClusterDoNot) {
  TKindFile gif{"anim.gif", Movie(Dir, "anim.gif", {}), Movie(Dir, "other.gif", {}, "testsrc2"), {}};
  ExpectToldApart(gif);
  TKindFile avi{"clip.avi", Movie(Dir, "clip.avi", {"-c:v", "mjpeg", "-q:v", "3"}),
                Movie(Dir, "other.avi", {"-c:v", "mjpeg", "-q:v", "3"}, "testsrc2"), {}};
  avi.Samples = VideoSampleStarts(Dir / "clip.avi");
  ExpectToldApart(avi);
}

// MP3s as LAME writes them, at a constant and at a variable bit rate, with an ID3v1 tag at the end.
TEST_F(ContentKindMedia, Mp3sFitAndWithAnotherMp3sClusterDoNot) {
  for (const std::vector<std::string>& rate : {std::vector<std::string>{"-b:a", "128k"}, {"-q:a", "4"}}) {
    const auto song = [&](const std::string& name, int frequency) {
      std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=" + std::to_string(frequency) + ":duration=30", "-c:a",
                                       "libmp3lame", "-write_id3v1", "1", "-fflags", "+bitexact"};
      args.insert(args.end(), rate.begin(), rate.end());
      args.push_back(Dir / name);
      int code = -1;
      RunCapture(args, &code);
      return code == 0 ? TTempDir::ReadFile(Dir / name) : Bytes();
    };
    TKindFile k{"song.mp3", song("song.mp3", 440), song("other.mp3", 620), {}};
    if (k.File.empty()) GTEST_SKIP() << "ffmpeg without an MP3 encoder";
    ExpectToldApart(k);
  }
}

// Pictures and documents that Pillow and Ghostscript write.
TEST_F(ContentKindMedia, PdfsAndStillGifsFitAndWithAnotherFilesClusterDoNot) {
  const std::vector<std::string> names = {"a.pdf", "b.pdf", "a.gif", "b.gif", "a.wav", "a.bmp", "a.docx", "b.docx"};
  std::vector<std::string> args = {Python3(), SourceDir() + "/tests/support/kindfiles.py", Dir.Path, "5"};
  for (const std::string& n : names) args.push_back(n + ":300000");
  int code = -1;
  const std::string out = RunCapture(args, &code);
  if (code != 0) GTEST_SKIP() << "python3 with Pillow missing: " << out;
  const auto file = [&](const std::string& n) { return TTempDir::ReadFile(Dir / n); };
  ExpectToldApart({"a.pdf", file("a.pdf"), file("b.pdf"), {}});
  ExpectToldApart({"a.gif", file("a.gif"), file("b.gif"), {}});
  ExpectToldApart({"a.docx", file("a.docx"), file("b.docx"), {}});

  // A ZIP of deflated text, as archivers write it.
  const char* const zipper = R"(
import sys, zipfile, random
r = random.Random(int(sys.argv[2]))
words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa"]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(4):
        z.writestr(f"part{i}.txt", " ".join(r.choice(words) + str(r.randrange(10**6)) for _ in range(40000)))
)";
  RunCapture({Python3(), "-c", zipper, Dir / "c.zip", "1"}, &code);
  ASSERT_EQ(code, 0);
  RunCapture({Python3(), "-c", zipper, Dir / "d.zip", "2"}, &code);
  ASSERT_EQ(code, 0);
  ExpectToldApart({"c.zip", file("c.zip"), file("d.zip"), {}});

  // Ghostscript's PDF: compressed page contents and fonts.
  if (HaveTool("ps2pdf")) {
    const auto text = [&](const std::string& name, int pages, int seed) {
      std::string ps = "%!PS\n/Times-Roman findfont 9 scalefont setfont\n";
      uint32_t x = static_cast<uint32_t>(seed);
      for (int p = 0; p < pages; ++p) {
        for (int line = 0; line < 80; ++line) {
          ps += "40 " + std::to_string(760 - 9 * line) + " moveto (";
          for (int w = 0; w < 12; ++w) {
            x = x * 1103515245u + 12345u;
            ps += "word" + std::to_string(x >> 20) + " ";
          }
          ps += ") show\n";
        }
        ps += "showpage\n";
      }
      Dir.WriteFile(name + ".ps", ps);
      RunCapture({"ps2pdf", Dir / (name + ".ps"), Dir / name}, &code);
      return code == 0 ? file(name) : Bytes();
    };
    const Bytes gs = text("gs.pdf", 40, 1), gsOther = text("gs-other.pdf", 40, 2);
    ASSERT_FALSE(gs.empty());
    ExpectToldApart({"gs.pdf", gs, gsOther, {}});
  }

  // A WAV's samples and a bitmap's pixels hold no structure: whole, no verdict; cut short, they do not fit.
  const Bytes wav = file("a.wav"), bmp = file("a.bmp");
  EXPECT_EQ(Name(Check("a.wav", wav)), Name(TContentFit::Unknown));
  EXPECT_EQ(Name(Check("a.wav", wav.substr(0, wav.size() - 4096))), Name(TContentFit::DoesNotFit));
  EXPECT_EQ(Name(Check("a.bmp", bmp)), Name(TContentFit::Unknown));
  EXPECT_EQ(Name(Check("a.bmp", bmp.substr(0, bmp.size() - 4096))), Name(TContentFit::DoesNotFit));
}

}  // namespace

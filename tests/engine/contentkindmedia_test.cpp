// The kind checks over real files that tools write at test time (a movie, animated GIFs, AVIs and MP3s
// by ffmpeg, pictures and PDFs by Pillow and Ghostscript; the other movies in contentkindmovies_test.cpp):
// each whole file fits, and the same file read as one run where one of its clusters holds another file's
// bytes (in its middle, where a sample starts, at its end) does not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/contentkind_files.h"

namespace contentkindmedia_test {
using namespace contentkindfiles;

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

}  // namespace contentkindmedia_test

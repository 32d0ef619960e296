// The kind checks over movies that ffmpeg writes at test time (H.264 in MP4, MOV and 3GP, with and
// without sound, and H.265): each whole movie fits, and the same movie read as one run where one of its
// clusters holds another movie's bytes (in its middle, where a sample starts, at its end) does not.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/engine/contentkind_files.h"

namespace contentkindmovies_test {
using namespace contentkindfiles;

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

// Songs of AAC frames in M4A, as ffmpeg writes them: each whole fits; read as one run where one of its
// clusters holds another song's bytes, zeros or random bytes, none does. Each frame ends with its end
// element, then only the zero bits that fill its last byte.
TEST_F(ContentKindMedia, SongsOfAacFramesFitAndSongsWithAnotherClusterDoNot) {
  const auto song = [&](const std::string& name, const std::string& tone) {
    int code = -1;
    RunCapture({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=" + tone + ":duration=10", "-f", "lavfi", "-i", "anoisesrc=d=10:a=0.1",
                "-filter_complex", "amix=inputs=2", "-fflags", "+bitexact", "-c:a", "aac", "-b:a", "128k", Dir / name},
               &code);
    return code == 0 ? TTempDir::ReadFile(Dir / name) : Bytes();
  };
  TKindFile k;
  k.Name = "song.m4a";
  k.File = song(k.Name, "440");
  k.Other = song("other.m4a", "620");
  ASSERT_FALSE(k.File.empty() || k.Other.empty());
  ExpectToldApart(k);
  std::mt19937 random(5);
  Bytes noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (int percent : {20, 50, 80})
    for (const Bytes& block : {Bytes(4096, '\0'), noise}) {
      SCOPED_TRACE(std::to_string(percent) + " %, " + (block[0] == 0 && block[1] == 0 ? "zeros" : "random bytes"));
      Bytes damaged = k.File;
      damaged.replace(k.File.size() * size_t(percent) / 100 / 4096 * 4096, 4096, block);
      EXPECT_EQ(Name(Check(k.Name, damaged)), Name(TContentFit::DoesNotFit));
    }
}

}  // namespace contentkindmovies_test

// The kind checks over movies that ffmpeg writes at test time (H.264 in MP4, MOV and 3GP, with and
// without sound, and H.265): each whole movie fits, and the same movie read as one run where one of its
// clusters holds another movie's bytes (in its middle, where a sample starts, at its end) does not.
#include <gtest/gtest.h>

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

}  // namespace contentkindmovies_test

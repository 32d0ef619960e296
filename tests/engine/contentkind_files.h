#pragma once
// The kind checks over real files that tools write at test time: a file's bytes as a reader of one run
// would get them, and the check that each whole file fits while one with another file's cluster does not.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/contentkind.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace contentkindfiles {


using Bytes = std::string;

inline std::string SourceDir() {
  const char* s = std::getenv("KV_SOURCE_DIR");
  return s ? s : ".";
}

inline TContentFit Check(const std::string& name, const Bytes& bytes) {
  return CheckContentKind(name, static_cast<int64_t>(bytes.size()), [&](int64_t ofs, void* b, int32_t n) -> int32_t {
    if (ofs < 0 || n <= 0 || ofs + n > static_cast<int64_t>(bytes.size())) return 0;
    std::memcpy(b, bytes.data() + ofs, static_cast<size_t>(n));
    return n;
  });
}

inline std::string Name(TContentFit f) {
  return f == TContentFit::Fits ? "Fits" : f == TContentFit::DoesNotFit ? "DoesNotFit" : "Unknown";
}

// ffmpeg with the bit-exact flags, from a test source with noise so that the samples are of a camera's
// sizes; answers the file's bytes. The H.264 and H.265 coders cut each picture into slices of about a
// kilobyte, as cameras do: every cluster then holds the start of a NAL unit.
inline Bytes Movie(const TTempDir& dir, const std::string& name, const std::vector<std::string>& output,
            const std::string& source = "testsrc", bool audio = false) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   source + "=duration=3:size=320x240:rate=25"};
  if (audio) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=3"});
  // One coder thread: the coders cut their output by the threads they run, so the bytes would depend on
  // the machine's cores.
  args.insert(args.end(), {"-vf", "noise=alls=20:allf=t", "-fflags", "+bitexact", "-threads", "1"});
  args.insert(args.end(), output.begin(), output.end());
  args.push_back(dir / name);
  int code = -1;
  RunCapture(args, &code);
  return code == 0 ? TTempDir::ReadFile(dir / name) : Bytes();
}

// Where the video samples start, as ffprobe reads them from the file's own tables.
inline std::vector<int64_t> VideoSampleStarts(const std::string& path) {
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
inline Bytes Pasted(const Bytes& file, int64_t cluster, int64_t at, const Bytes& other, int64_t from) {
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
inline void ExpectToldApart(const TKindFile& k, TContentFit whole = TContentFit::Fits) {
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

inline constexpr const char* kX264Slices[] = {"-x264-params", "slice-max-size=1000"};

struct TMovieRow {
  const char* Name;
  std::vector<std::string> Output;
  bool Audio;
};

}  // namespace contentkindfiles

// Files written by real encoders and muxers (ffmpeg, sox, ImageMagick) are found at their first byte
// and end byte-identical, followed by random bytes and by 0xFF bytes; the signature pre-match offers
// the right analyser for each (all but raw AAC, which has no signature). Skips naming the tool when
// it is missing.
// ctest-labels: carving-media
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "carving/sigmatcher.h"
#include "tests/carving/mediaharness.h"
#include "tests/support/capture_sink.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace media_tools_test {
using namespace media;
using Bytes = std::vector<uint8_t>;
// The file is planted 4096 bytes into the image, behind random bytes, so a correct result must
// start exactly here and not at offset 0.
constexpr int64_t kAt = 4096;

// One encoder run and what carving its output must give. The expected last byte is kAt + file size
// - 1 + extra.
struct TToolCase {
  const char* name;  // also the output file name
  std::vector<std::string> argv;  // "OUT" stands for the output path
  const char* className;
  const char* mime;
  // For ac3.rm, extra = 10: a 2000-byte file is expected to stop at 4096 + 1999 + 10 = 6105.
  int64_t extra = 0;  // bytes after the source that belong to the item
};

const std::vector<std::string> kSine = {"-f", "lavfi", "-i", "sine=frequency=440:duration=5"};
const std::vector<std::string> kTestSrc = {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1"};

// Builds the argv as fixed quiet, overwrite and bitexact options, then every input in order, then
// the tail options. "OUT" always comes last, so the output path is the final argument.
std::vector<std::string> Ffmpeg(std::initializer_list<std::vector<std::string>> inputs, std::vector<std::string> tail) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact"};
  for (const auto& in : inputs) argv.insert(argv.end(), in.begin(), in.end());
  argv.insert(argv.end(), tail.begin(), tail.end());
  argv.push_back("OUT");
  return argv;
}

std::vector<TToolCase> Cases() {
  return {
      {"id3v23.mp3", Ffmpeg({kSine}, {"-c:a", "libmp3lame", "-id3v2_version", "3"}), "TMP3StreamAnalyser", "audio/mp3"},
      {"id3v24.mp3", Ffmpeg({kSine}, {"-c:a", "libmp3lame", "-id3v2_version", "4", "-write_id3v1", "1"}),
       "TMP3StreamAnalyser", "audio/mp3"},
      {"adts.aac", Ffmpeg({kSine}, {"-c:a", "aac", "-f", "adts"}), "TAACStreamAnalyser", "audio/aac"},
      {"vorbis.ogg", Ffmpeg({kSine}, {"-c:a", "libvorbis"}), "TOGGStreamAnalyser", "audio/ogg"},
      // The muxer declares its DATA chunk 10 bytes longer than it writes.
      {"ac3.rm", Ffmpeg({kSine}, {"-c:a", "ac3", "-f", "rm"}), "TRMStreamAnalyser", "audio/x-rm", 10},
      {"pcm.wav", Ffmpeg({kSine}, {}), "TRIFFStreamAnalyser", "audio/wav"},
      {"mpeg4.avi", Ffmpeg({kTestSrc}, {"-c:v", "mpeg4"}), "TRIFFStreamAnalyser", "video/avi"},
      {"mpeg4.mov", Ffmpeg({kTestSrc}, {"-c:v", "mpeg4"}), "TQTStreamAnalyser", "video/quicktime"},
      {"mpeg4.mp4", Ffmpeg({kTestSrc}, {"-c:v", "mpeg4"}), "TQTStreamAnalyser", "video/mp4"},
      {"h263.3gp", Ffmpeg({kTestSrc}, {"-c:v", "h263"}), "TQTStreamAnalyser", "video/3gpp"},
      {"h263.3g2", Ffmpeg({kTestSrc}, {"-c:v", "h263"}), "TQTStreamAnalyser", "video/3gpp2"},
      {"aac.m4a", Ffmpeg({kSine}, {"-c:a", "aac", "-f", "ipod"}), "TQTStreamAnalyser", "audio/m4a"},
      {"h264.f4v", Ffmpeg({kTestSrc}, {"-c:v", "libx264", "-f", "f4v"}), "TQTStreamAnalyser", "video/f4v"},
      {"mpeg1.mpg", Ffmpeg({kTestSrc}, {"-c:v", "mpeg1video", "-f", "mpeg"}), "TMPEGStreamAnalyser", "video/mpeg"},
      {"mpeg2.vob", Ffmpeg({kTestSrc}, {"-c:v", "mpeg2video", "-f", "vob"}), "TMPEGStreamAnalyser", "video/mpeg"},
      {"plain.ts", Ffmpeg({kTestSrc}, {"-c:v", "mpeg2video", "-f", "mpegts"}), "TM2TSStreamAnalyser", "video/m2ts"},
      {"bdav.m2ts", Ffmpeg({kTestSrc}, {"-c:v", "mpeg2video", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}),
       "TM2TSStreamAnalyser", "video/m2ts"},
      {"sorenson.flv", Ffmpeg({kTestSrc}, {"-c:v", "flv", "-f", "flv"}), "TFLVStreamAnalyser", "video/x-flv"},
      {"wmv.asf", Ffmpeg({kTestSrc}, {"-c:v", "wmv2", "-f", "asf"}), "TASFStreamAnalyser", "video/x-ms-asf"},
      {"flash.swf", Ffmpeg({kTestSrc}, {"-c:v", "flv", "-f", "swf"}), "TSWFStreamAnalyser", "video/x-swf"},
      {"op1a.mxf",
       Ffmpeg({kTestSrc, kSine}, {"-c:v", "mpeg2video", "-c:a", "pcm_s16le", "-ar", "48000", "-shortest", "-f", "mxf"}),
       "TMXFStreamAnalyser", "video/mxf"},
      {"rifx.wav", {"sox", "-n", "-B", "OUT", "synth", "0.5", "sine", "440"}, "TRIFFStreamAnalyser", "audio/wav"},
      {"sound.aiff", {"sox", "-n", "OUT", "synth", "0.5", "sine", "440"}, "TIFFStreamAnalyser", "application/x-aif"},
      {"picture.jp2", {"convert-im6.q16", "-size", "64x48", "gradient:red-blue", "OUT"}, "TQTStreamAnalyser",
       "image/jp2"},
  };
}

// Asks the shell's `command -v` for the tool. rc starts at -1, so a run that never sets it also
// counts as missing.
bool HaveTool(const std::string& tool) {
  int rc = -1;
  RunCapture({"sh", "-c", "command -v " + tool}, &rc);
  return rc == 0;
}

Bytes ReadAll(const std::string& path) {
  const std::string bytes = TTempDir::ReadFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

// Each instance gets one TToolCase from Cases() and the LoggedTest logger hooks.
class MediaTools : public LoggedTest, public ::testing::WithParamInterface<TToolCase> {};

TEST_P(MediaTools, CarvedByteIdenticalAndOfferedByThePreMatch) {
  const TToolCase& c = GetParam();
  // Uses argv[0], so the check names whichever program the case runs: ffmpeg, sox or
  // convert-im6.q16.
  if (!HaveTool(c.argv[0])) GTEST_SKIP() << c.argv[0] << " is not installed";
  InstallLogger(TLogLevel::WARNING);
  TTempDir dir;
  const std::string out = dir.Path + "/" + c.name;
  std::vector<std::string> argv = c.argv;
  // Replaces every "OUT" argument, not just the last one, with the path inside the temp dir.
  for (std::string& a : argv)
    if (a == "OUT") a = out;
  int rc = -1;
  RunCapture(argv, &rc);
  const Bytes file = ReadAll(out);
  // A tool that exits nonzero or writes an empty file makes the case skip, not fail.
  if (rc != 0 || file.empty()) GTEST_SKIP() << c.argv[0] << " could not write " << c.name;

  // The fixed seed keeps the images reproducible. One generator serves both passes, so the random
  // prefix of the second pass differs from the first.
  std::mt19937 random(7);
  for (int tailKind : {0, 1}) {
    SCOPED_TRACE(tailKind ? "followed by 0xFF" : "followed by random bytes");
    // Layout is 4096 random bytes, then the file, then 8192 tail bytes. The tail checks that the
    // analyser stops at the file's end instead of reading into what follows.
    Bytes image(kAt);
    for (uint8_t& b : image) b = static_cast<uint8_t>(random());
    image.insert(image.end(), file.begin(), file.end());
    for (int i = 0; i < 8192; ++i) image.push_back(tailKind ? 0xFF : static_cast<uint8_t>(random()));
    const TOutcome o = AnalyseAt(c.className, image, kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.MimeType, c.mime);
    EXPECT_EQ(o.Result.Start, kAt);
    // Stop is the inclusive last byte. A 1000-byte file with extra 0 gives 4096 + 999 = 5095.
    EXPECT_EQ(o.Result.Stop, kAt + static_cast<int64_t>(file.size()) - 1 + c.extra);
    // The end must be exact, not a lower bound, and the analyser must leave the stream little
    // endian.
    EXPECT_FALSE(o.Result.StopIsMinimum);
    EXPECT_TRUE(o.LeftLittleEndian);
  }

  // The pre-match over the buffer the driver would hand it.
  TSigMatcher matcher;
  // Stays -1 unless the case's class is among the Always slots, and the ASSERT below then stops
  // the test.
  int wanted = -1;
  std::vector<std::unique_ptr<TStreamAnalyser>> analysers;
  // Each always-on slot gets an analyser that registers its signatures under the slot's index. A
  // matched bit therefore maps back to a slot.
  for (size_t id = 0; id < FormatSlots().size(); ++id) {
    const TFormatSlot& slot = FormatSlots()[id];
    if (slot.Condition != TFormatCondition::Always) continue;
    analysers.emplace_back(slot.Create(TFormatContext{}));
    analysers.back()->RegisterSignatures(matcher, static_cast<uint8_t>(id));
    if (std::string(slot.ClassName) == c.className) wanted = static_cast<int>(id);
  }
  // All registrations must come before Compile, and Compile before Match.
  matcher.Compile();
  ASSERT_GE(wanted, 0);
  // Matches from the file's own first byte over at most its first 4096 bytes, or fewer for a
  // shorter file.
  const TBits256 offered = matcher.Match(file.data(), std::min<size_t>(file.size(), 4096));
  // Every class except TAACStreamAnalyser must be offered. That one must not be, so an unexpected
  // match for it also fails.
  EXPECT_EQ(offered.test(static_cast<uint32_t>(wanted)), std::string(c.className) != "TAACStreamAnalyser");
}

// Test names may hold only letters, digits and underscores, so "id3v23.mp3" becomes "id3v23_mp3".
// The unsigned char cast keeps isalnum defined for bytes above 0x7F.
INSTANTIATE_TEST_SUITE_P(Encoders, MediaTools, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

}  // namespace media_tools_test

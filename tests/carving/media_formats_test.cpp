// The audio, chunk-container and video analysers on small byte-level images: detection, exact and
// minimum ends, the walks' stops on damaged or crafted units. All run with the analyser called
// directly at the candidate offset (no pre-match).
// ctest-labels: carving-media
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "carving/formats/mpeg.h"
#include "tests/carving/mediaharness.h"
#include "tests/support/capture_sink.h"
#include "tests/support/watchdog.h"

uint32_t OggPageCrc(const uint8_t* page, size_t size);

namespace media_formats_test {
using namespace media;

using Bytes = std::vector<uint8_t>;
constexpr int64_t kAt = 1024;  // every fixture is planted here, after bytes of another kind

Bytes Planted(const Bytes& file, size_t tail = 4096, uint8_t fill = 0) {
  Bytes image(kAt, 0x5A);
  image.insert(image.end(), file.begin(), file.end());
  image.insert(image.end(), tail, fill);
  return image;
}

using MediaFormats = LoggedTest;

// ---- MPEG audio ----

Bytes Frames(int count, uint8_t b1, uint8_t b2, uint32_t length) {
  Bytes v;
  for (int i = 0; i < count; ++i) {
    v.insert(v.end(), {0xFF, b1, b2, 0x00});
    v.resize(v.size() + length - 4, 0x11);
  }
  return v;
}

TEST_F(MediaFormats, MP3NeedsAHundredFramesAndEndsAfterTheLast) {
  EXPECT_FALSE(AnalyseAt("TMP3StreamAnalyser", Planted(Frames(99, 0xFB, 0x90, 417)), kAt).Detected);
  const TOutcome o = AnalyseAt("TMP3StreamAnalyser", Planted(Frames(100, 0xFB, 0x90, 417)), kAt);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.MimeType, "audio/mp3");
  EXPECT_EQ(o.Result.Start, kAt);
  EXPECT_EQ(o.Result.Stop, kAt + 41699);
  EXPECT_FALSE(o.Result.StopIsMinimum);
}

TEST_F(MediaFormats, MP3FrameLengthsOfMpeg2AndTheID3Tags) {
  // MPEG-2 Layer III, 64 kbit/s, 22050 Hz: 208 bytes a frame.
  const TOutcome lsf = AnalyseAt("TMP3StreamAnalyser", Planted(Frames(120, 0xF3, 0x80, 208)), kAt);
  ASSERT_TRUE(lsf.Detected);
  EXPECT_EQ(lsf.Result.Stop, kAt + 120 * 208 - 1);

  // An ID3v2.4 tag of 300 bytes is skipped, a "TAG" after the chain adds 128 bytes.
  Bytes file = {'I', 'D', '3', 4, 0, 0, 0, 0, 0x02, 0x2C};
  file.resize(10 + 300, 0);
  const Bytes frames = Frames(100, 0xFB, 0x90, 417);
  file.insert(file.end(), frames.begin(), frames.end());
  Put(file, "TAG");
  file.resize(file.size() + 125, ' ');
  const TOutcome tagged = AnalyseAt("TMP3StreamAnalyser", Planted(file), kAt);
  ASSERT_TRUE(tagged.Detected);
  EXPECT_EQ(tagged.Result.Stop, kAt + static_cast<int64_t>(file.size()) - 1);

  // A last frame cut short by the ID3v1 tag ends 128 bytes after the tag's start.
  Bytes cut(file.begin(), file.end() - 128 - 100);
  Put(cut, "TAG");
  cut.resize(cut.size() + 125, ' ');
  const TOutcome shortLast = AnalyseAt("TMP3StreamAnalyser", Planted(cut), kAt);
  ASSERT_TRUE(shortLast.Detected);
  EXPECT_EQ(shortLast.Result.Stop, kAt + static_cast<int64_t>(cut.size()) - 1);

  EXPECT_FALSE(AnalyseAt("TMP3StreamAnalyser", Planted(Frames(150, 0xFB, 0x90, 417)), kAt + 1).Detected)
      << "a group not beginning with 0xFF is never a header";
}

// ---- ADTS ----

Bytes Adts(uint8_t b1, int count, uint32_t length) {
  Bytes v;
  for (int i = 0; i < count; ++i) {
    v.insert(v.end(), {0xFF, b1, 0x50, static_cast<uint8_t>(0x80 | (length >> 11)),
                       static_cast<uint8_t>(length >> 3), static_cast<uint8_t>((length & 7) << 5 | 0x1F)});
    v.resize(v.size() + length - 6, 0x21);
  }
  return v;
}

TEST_F(MediaFormats, AdtsWithAndWithoutCrcOfBothIdentifiersEndsAtItsLastFrameBeforeFFBytes) {
  for (uint8_t b1 : {0xF0, 0xF1, 0xF8, 0xF9}) {
    SCOPED_TRACE(b1);
    EXPECT_FALSE(AnalyseAt("TAACStreamAnalyser", Planted(Adts(b1, 1, 300)), kAt).Detected);
    // What follows is 0xFF: a following picture or erased flash must not stretch the end.
    const TOutcome o = AnalyseAt("TAACStreamAnalyser", Planted(Adts(b1, 5, 300), 4096, 0xFF), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.MimeType, "audio/aac");
    EXPECT_EQ(o.Result.Stop, kAt + 5 * 300 - 1);
    EXPECT_FALSE(o.Result.StopIsMinimum);
  }
  EXPECT_FALSE(AnalyseAt("TAACStreamAnalyser", Planted(Adts(0xF3, 5, 300)), kAt).Detected) << "layer 1";
}

// ---- Ogg ----

// A page of the logical stream `serial`, its checksum over the whole page as the format computes it.
Bytes OggPage(uint8_t headerType, int bodySize, uint32_t sequence = 0, uint32_t serial = 0x1234) {
  Bytes v;
  Put(v, std::string("OggS\0", 5));
  v.push_back(headerType);
  v.resize(v.size() + 8, 0x33);  // granule position
  PutLE(v, serial, 4);
  PutLE(v, sequence, 4);
  PutLE(v, 0, 4);
  const int segments = (bodySize + 254) / 255;
  v.push_back(static_cast<uint8_t>(segments));
  for (int i = 0, left = bodySize; i < segments; ++i, left -= 255) v.push_back(static_cast<uint8_t>(std::min(left, 255)));
  v.resize(v.size() + bodySize, 0x44);
  const uint32_t crc = OggPageCrc(v.data(), v.size());
  for (int i = 0; i < 4; ++i) v[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
  return v;
}

Bytes Pages(const std::vector<Bytes>& pages) {
  Bytes v;
  for (const Bytes& p : pages) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST_F(MediaFormats, OggEndsAtThePageThatEndsItsStreams) {
  const Bytes first = OggPage(0x02, 30, 0), middle = OggPage(0x00, 600, 1), last = OggPage(0x04, 100, 2);
  const Bytes whole = Pages({first, middle, last});
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x4F}}) {
    SCOPED_TRACE(fill);
    const TOutcome o = AnalyseAt("TOGGStreamAnalyser", Planted(whole, 4096, fill), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.Stop, kAt + static_cast<int64_t>(whole.size()) - 1);
    EXPECT_FALSE(o.Result.StopIsMinimum);
    EXPECT_FALSE(o.Result.Broken);
  }
  // Two streams of one file: the file ends with the last page of the stream that ends last.
  const Bytes two = Pages({OggPage(0x02, 30, 0, 1), OggPage(0x02, 30, 0, 2), OggPage(0x00, 300, 1, 1),
                           OggPage(0x04, 300, 1, 2), OggPage(0x04, 50, 2, 1)});
  const TOutcome both = AnalyseAt("TOGGStreamAnalyser", Planted(Pages({two, OggPage(0x02, 30, 0, 3)})), kAt);
  ASSERT_TRUE(both.Detected);
  EXPECT_EQ(both.Result.Stop, kAt + static_cast<int64_t>(two.size()) - 1);
  EXPECT_FALSE(both.Result.Broken);
  // A file begins with the first page of a stream.
  EXPECT_FALSE(AnalyseAt("TOGGStreamAnalyser", Planted(Pages({middle, last})), kAt).Detected);
}

TEST_F(MediaFormats, OggBreaksAtThePageWhoseChecksumOrSequenceFails) {
  const Bytes first = OggPage(0x02, 30, 0), second = OggPage(0x00, 600, 1), last = OggPage(0x04, 100, 2);
  Bytes damaged = second;
  damaged[200] ^= 0x01;
  struct TCase {
    const char* what;
    Bytes file;
    int64_t size;  // up to the last sound page
  };
  const std::vector<TCase> cases = {
      {"no page ends the stream", Pages({first, second}), int64_t(first.size() + second.size())},
      {"a page whose checksum fails", Pages({first, damaged, last}), int64_t(first.size())},
      {"a page out of sequence", Pages({first, second, OggPage(0x04, 100, 3)}), int64_t(first.size() + second.size())},
      {"a page of a stream that did not begin", Pages({first, second, OggPage(0x04, 100, 2, 7)}),
       int64_t(first.size() + second.size())},
      {"a stream begun after the data", Pages({first, second, OggPage(0x02, 100, 0, 7)}),
       int64_t(first.size() + second.size())},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TOutcome o = AnalyseAt("TOGGStreamAnalyser", Planted(c.file), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_TRUE(o.Result.Broken);
    EXPECT_FALSE(o.Result.StopIsMinimum);
    EXPECT_EQ(o.Result.GetSize(), c.size);
  }
}

// ---- RealMedia ----

Bytes Rmf(uint32_t headerSize, const std::vector<std::pair<std::string, uint32_t>>& chunks) {
  Bytes v;
  Put(v, ".RMF");
  PutBE(v, headerSize, 4);
  PutBE(v, 0, 2);
  PutBE(v, 0, headerSize == 18 ? 4 : 2);
  PutBE(v, chunks.size(), 4);
  for (const auto& [id, size] : chunks) {
    Put(v, id);
    PutBE(v, size, 4);
    v.resize(v.size() + (size >= 8 ? size - 8 : 0), 0x55);
  }
  return v;
}

TEST_F(MediaFormats, RealMediaEndsAfterItsChunksAndRealAudio4IsOpen) {
  const Bytes file = Rmf(18, {{"PROP", 50}, {"MDPR", 120}, {"DATA", 900}, {"INDX", 40}});
  const TOutcome o = AnalyseAt("TRMStreamAnalyser", Planted(file), kAt);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.MimeType, "audio/x-rm");
  EXPECT_EQ(o.Result.Stop, kAt + 18 + 50 + 120 + 900 + 40 - 1);
  EXPECT_FALSE(o.Result.StopIsMinimum);
  EXPECT_TRUE(o.LeftLittleEndian);

  EXPECT_FALSE(AnalyseAt("TRMStreamAnalyser", Planted(Rmf(17, {{"PROP", 50}})), kAt).Detected);

  Bytes ra4 = {'.', 'r', 'a', 0xFD, 0, 4, 0, 0, '.', 'r', 'a', '4', 0, 0};
  ra4.resize(400, 0x66);
  const TOutcome open = AnalyseAt("TRMStreamAnalyser", Planted(ra4), kAt);
  ASSERT_TRUE(open.Detected);
  EXPECT_TRUE(open.Result.StopIsMinimum);
  EXPECT_EQ(open.Result.Stop, 0);
}

TEST_F(MediaFormats, RealMediaChunkSmallerThanItsHeaderEndsTheWalk) {
  // A size of 4 would step back onto the same chunk for ever.
  const Bytes file = Rmf(18, {{"PROP", 50}, {"DATA", 4}});
  RunWithWatchdog("RealMedia chunk of size 4", std::chrono::seconds(20), [&] {
    const TOutcome o = AnalyseAt("TRMStreamAnalyser", Planted(file), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.Stop, kAt + 18 + 50 - 1);
  });
}

// ---- RIFF and IFF ----

Bytes Riff(const std::string& magic, const std::string& form, uint32_t sizeField, bool bigEndian,
           const std::vector<std::pair<std::string, uint32_t>>& chunks) {
  Bytes v;
  Put(v, magic);
  auto put32 = [&](uint32_t x) { bigEndian ? PutBE(v, x, 4) : PutLE(v, x, 4); };
  put32(sizeField);
  Put(v, form);
  for (const auto& [id, size] : chunks) {
    Put(v, id);
    put32(size);
    v.resize(v.size() + size + (size & 1), 0x77);
  }
  return v;
}

TEST_F(MediaFormats, RiffTypesAndEnds) {
  struct TCase {
    const char* name;
    Bytes file;
    const char* mime;
    int64_t stop;  // relative to the start
    bool minimum;
  };
  const TCase cases[] = {
      {"wave", Riff("RIFF", "WAVE", 4 + 8 + 16 + 8 + 1001, false, {{"fmt ", 16}, {"data", 1001}}), "audio/wav",
       4 + 8 + 16 + 8 + 1001 + 7, false},
      {"unknown form", Riff("RIFF", "XYZW", 4 + 8 + 100, false, {{"abcd", 100}}), "images/riff", 4 + 8 + 100 + 7,
       false},
      {"rifx", Riff("RIFX", "WAVE", 4 + 8 + 16 + 8 + 500, true, {{"fmt ", 16}, {"data", 500}}), "audio/wav",
       4 + 8 + 16 + 8 + 500 + 7, false},
      {"avi with a list", Riff("RIFF", "AVI ", 4 + 12 + 8 + 60, false, {{"LIST", 4 + 8 + 60}}), "video/avi",
       4 + 12 + 8 + 60 + 7, false},
      // The second chunk runs past the RIFF size: minimum at the position after its identifier.
      {"chunk past size", Riff("RIFF", "WAVE", 4 + 8 + 16 + 8 + 100, false, {{"fmt ", 16}, {"data", 1000}}),
       "audio/wav", 12 + 8 + 16 + 4, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = c.file;
    if (std::string(c.name) == "avi with a list") {
      // Put a list type and one sub-chunk into the LIST body.
      const size_t body = 12 + 8;
      std::memcpy(file.data() + body, "hdrlavih", 8);
      file[body + 8] = 60;
      file[body + 9] = file[body + 10] = file[body + 11] = 0;
    }
    const TOutcome o = AnalyseAt("TRIFFStreamAnalyser", Planted(file), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.MimeType, c.mime);
    EXPECT_EQ(o.Result.Stop, kAt + c.stop);
    EXPECT_EQ(o.Result.StopIsMinimum, c.minimum);
    EXPECT_TRUE(o.LeftLittleEndian);
  }
}

TEST_F(MediaFormats, IffTakesItsSizeFromTheHeaderAndOnlyTwoForms) {
  auto iff = [](const std::string& form) {
    Bytes v;
    Put(v, "FORM");
    PutBE(v, 4 + 200, 4);
    Put(v, form);
    v.resize(v.size() + 200, 0x12);
    return v;
  };
  EXPECT_FALSE(AnalyseAt("TIFFStreamAnalyser", Planted(iff("8SVX")), kAt).Detected);
  for (auto [form, mime] : {std::pair{"ILBM", "application/x-iff"}, std::pair{"AIFF", "application/x-aif"}}) {
    const TOutcome o = AnalyseAt("TIFFStreamAnalyser", Planted(iff(form)), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.MimeType, mime);
    EXPECT_EQ(o.Result.Stop, kAt + 212 - 1);
    EXPECT_TRUE(o.LeftLittleEndian);
  }
}

// ---- QuickTime ----

void Box(Bytes& v, const std::string& type, uint32_t size, const std::string& body = {}) {
  PutBE(v, size, 4);
  Put(v, type);
  Put(v, body);
  if (size >= 8 + body.size()) v.resize(v.size() + size - 8 - body.size(), 0x01);
}

TEST_F(MediaFormats, QuickTimeBrandsAndBoxWalk) {
  struct TCase {
    const char* name;
    std::string brand;
    const char* mime;
  };
  // A HEIF photo is a picture of its own kind; a structure brand names its coding among the compatible ones.
  for (const TCase& c : {TCase{"upper case M4A", "M4A ", "audio/m4a"}, TCase{"heic", "heic", "image/heic"},
                         TCase{"avif", "avif", "image/avif"}, TCase{"mif1, compatible with avif", "mif1", "image/avif"},
                         TCase{"mif1, compatible with heic", "mif1", "image/heic"},
                         TCase{"3gp", "3gp4", "video/3gpp"}, TCase{"isom", "isom", "video/mp4"}}) {
    SCOPED_TRACE(c.name);
    Bytes file;
    const std::string name = c.name;
    const std::string compatible = name.find("compatible with") != std::string::npos ? name.substr(name.size() - 4) : "";
    Box(file, "ftyp", 24, c.brand + std::string(4, '\0') + (compatible.empty() ? "" : "mif1" + compatible));
    Box(file, "free", 16);  // a later free box is walked
    Box(file, "mdat", 1000);
    Box(file, "moov", 300);
    const TOutcome o = AnalyseAt("TQTStreamAnalyser", Planted(file), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.MimeType, c.mime);
    EXPECT_EQ(o.Result.Stop, kAt + 24 + 16 + 1000 + 300 - 1);
    EXPECT_FALSE(o.Result.StopIsMinimum);
    EXPECT_TRUE(o.LeftLittleEndian);
  }
  Bytes freeFirst;
  Box(freeFirst, "free", 16);
  Box(freeFirst, "ftyp", 24, "isom");
  EXPECT_FALSE(AnalyseAt("TQTStreamAnalyser", Planted(freeFirst), kAt).Detected);
}

TEST_F(MediaFormats, QuickTimeOpenAndLargeBoxes) {
  // An mdat of size 0 runs to the end of the file: the end of moov is a minimum.
  Bytes open;
  Box(open, "ftyp", 20, "qt  ");
  Box(open, "moov", 200);
  Box(open, "mdat", 0);
  const TOutcome o = AnalyseAt("TQTStreamAnalyser", Planted(open), kAt);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.Stop, kAt + 220 - 1);
  EXPECT_TRUE(o.Result.StopIsMinimum);

  // A 64-bit size is one box.
  Bytes large;
  Box(large, "ftyp", 20, "mp42");
  PutBE(large, 1, 4);
  Put(large, "mdat");
  PutBE(large, 3000, 8);
  large.resize(large.size() + 3000 - 16, 0x02);
  const TOutcome l = AnalyseAt("TQTStreamAnalyser", Planted(large), kAt);
  ASSERT_TRUE(l.Detected);
  EXPECT_EQ(l.Result.Stop, kAt + 20 + 3000 - 1);
}

TEST_F(MediaFormats, QuickTimeBoxPointingBackEndsTheWalkAtOnce) {
  struct TCase {
    const char* name;
    uint64_t size;  // of the third box, in its 64-bit field
  };
  for (const TCase& c : {TCase{"back at free", ~uint64_t{0} - 15}, TCase{"top bit", uint64_t{1} << 63},
                         TCase{"below its header", 12}}) {
    SCOPED_TRACE(c.name);
    Bytes file;
    Box(file, "ftyp", 20, "isom");
    Box(file, "free", 16);
    PutBE(file, 1, 4);
    Put(file, "mdat");
    PutBE(file, c.size, 8);
    RunWithWatchdog(c.name, std::chrono::seconds(20), [&] {
      const TOutcome o = AnalyseAt("TQTStreamAnalyser", Planted(file), kAt);
      ASSERT_TRUE(o.Detected);
      EXPECT_EQ(o.Result.Stop, kAt + 36 - 1);
      EXPECT_TRUE(o.Result.StopIsMinimum);
    });
  }
}

TEST_F(MediaFormats, QuickTimeBeyondTwoGiBAndFiveGiBBox) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  const int64_t at = 3 * kGiB;  // the file's offset does not fit 31 bits
  TSparseDisk disk(10 * kGiB);
  Bytes head;
  Box(head, "ftyp", 20, "mp42");
  PutBE(head, 1, 4);
  Put(head, "mdat");
  PutBE(head, 5 * kGiB, 8);  // skipped as one box
  disk.Plant(at, head);
  Bytes moov;
  Box(moov, "moov", 100);
  disk.Plant(at + 20 + 5 * kGiB, moov);
  const TOutcome o = AnalyseOn("TQTStreamAnalyser", disk, at);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.Start, at);
  EXPECT_EQ(o.Result.Stop, at + 20 + 5 * kGiB + 100 - 1);
  EXPECT_FALSE(o.Result.StopIsMinimum);
}

// Text inside a video that reads as a box header ("st_pskip" of an encoder's options at a sector's start:
// "st_p" a size of 1,937,006,448, "skip" its type), or padding and media data with no movie box: no movie.
// A file type box after the first box is another file's start.
TEST_F(MediaFormats, QuickTimeChainsWithoutAMovieAndAnotherFilesFileTypeBox) {
  Bytes text;
  Put(text, "st_pskip=1 chroma_qp_offset=-2 threads=6 lookahead_threads=1 sliced_threads=0 nr=0 decimate=1");
  text.resize(8192, 0x3D);
  Bytes paddingOnly;
  Box(paddingOnly, "skip", 64);
  Box(paddingOnly, "free", 64);
  Box(paddingOnly, "wide", 8);
  Bytes dataOnly;
  Box(dataOnly, "mdat", 2000);
  Bytes skipThenData;
  Box(skipThenData, "skip", 32);
  Box(skipThenData, "mdat", 2000);
  for (const auto& [name, bytes] : {std::pair{"an encoder's option text", text}, std::pair{"padding boxes", paddingOnly},
                                    std::pair{"media data alone", dataOnly}, std::pair{"padding and media data", skipThenData}}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(AnalyseAt("TQTStreamAnalyser", Planted(bytes, 4096, 0x5A), kAt).Detected);
  }
  // An old QuickTime movie opens with its media data; its movie box follows.
  Bytes dataThenMovie = dataOnly;
  Box(dataThenMovie, "moov", 300);
  const TOutcome old = AnalyseAt("TQTStreamAnalyser", Planted(dataThenMovie, 4096, 0x5A), kAt);
  ASSERT_TRUE(old.Detected);
  EXPECT_EQ(old.Result.Stop, kAt + 2300 - 1);
  // Two movies back to back: the first ends where the second's file type box begins.
  Bytes movie;
  Box(movie, "ftyp", 24, "isom");
  Box(movie, "mdat", 1000);
  Box(movie, "moov", 300);
  Bytes twoMovies = movie;
  twoMovies.insert(twoMovies.end(), movie.begin(), movie.end());
  const TOutcome first = AnalyseAt("TQTStreamAnalyser", Planted(twoMovies), kAt);
  ASSERT_TRUE(first.Detected);
  EXPECT_EQ(first.Result.Stop, kAt + int64_t(movie.size()) - 1);
  EXPECT_FALSE(first.Result.StopIsMinimum);
  EXPECT_TRUE(first.LeftLittleEndian);
}

// ---- MPEG program streams ----

Bytes Pack(bool mpeg2) {
  Bytes v = {0, 0, 1, 0xBA};
  v.push_back(mpeg2 ? 0x44 : 0x21);
  v.resize(v.size() + (mpeg2 ? 9 : 7), 0x01);
  for (uint8_t stream : {0xE0, 0xC0}) {
    v.insert(v.end(), {0, 0, 1, stream});
    PutBE(v, 100, 2);
    v.resize(v.size() + 100, 0x09);
  }
  return v;
}

TEST_F(MediaFormats, MpegProgramStreamEndsAtItsEndCodeOrBeforeGarbage) {
  for (bool mpeg2 : {false, true}) {
    SCOPED_TRACE(mpeg2);
    Bytes file;
    for (int i = 0; i < 5; ++i) {
      const Bytes p = Pack(mpeg2);
      file.insert(file.end(), p.begin(), p.end());
    }
    file.insert(file.end(), {0, 0, 1, 0xB9});
    const TOutcome o = AnalyseAt("TMPEGStreamAnalyser", Planted(file, 4096, 0x5A), kAt);
    ASSERT_TRUE(o.Detected);
    EXPECT_EQ(o.Result.MimeType, "video/mpeg");
    EXPECT_EQ(o.Result.Stop, kAt + static_cast<int64_t>(file.size()) - 1);
    EXPECT_TRUE(o.LeftLittleEndian);
  }
  // 40 bytes of garbage between two packs.
  Bytes broken = Pack(false);
  const size_t garbageAt = broken.size();
  broken.resize(broken.size() + 40, 0x5A);
  const Bytes second = Pack(false);
  broken.insert(broken.end(), second.begin(), second.end());
  broken.insert(broken.end(), {0, 0, 1, 0xB9});
  TMPEGStreamAnalyser analyser;
  const TOutcome cut = AnalyseAt("", Planted(broken, 4096, 0x5A), kAt, &analyser);
  ASSERT_TRUE(cut.Detected);
  EXPECT_EQ(cut.Result.Stop, kAt + static_cast<int64_t>(garbageAt) - 1);
  analyser.AutoConcat = true;
  const TOutcome joined = AnalyseAt("", Planted(broken, 4096, 0x5A), kAt, &analyser);
  ASSERT_TRUE(joined.Detected);
  EXPECT_EQ(joined.Result.Stop, kAt + static_cast<int64_t>(broken.size()) - 1);
}

// A pack's start code with no pack header, or with none of a stream's units after it (a movie's NAL unit of
// 442 bytes: its length prefix 00 00 01 BA, then its header and coded data), is no program stream.
TEST_F(MediaFormats, MpegPackStartCodeAloneIsNoStream) {
  const Bytes nal = {0x00, 0x00, 0x01, 0xBA, 0x41, 0x9A, 0x21, 0x6C, 0x41, 0x3F, 0xFE, 0x18, 0xA7, 0x20, 0x75,
                     0x93, 0x11, 0x08, 0x6D, 0xC2, 0x40, 0x13, 0xE6, 0x39};
  const Bytes idr = {0x00, 0x00, 0x01, 0xBA, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6, 0xF0, 0xFE, 0x05,
                     0x36, 0x56, 0x04, 0x50, 0x96, 0xC2, 0x1C, 0xBB, 0x12};
  const Bytes mpeg1Nal = {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x01, 0x01, 0x7F, 0x3C, 0x0A};
  for (const Bytes& b : {nal, idr, mpeg1Nal}) {
    Bytes file = b;
    file.resize(2048, 0x77);
    EXPECT_FALSE(AnalyseAt("TMPEGStreamAnalyser", Planted(file, 4096, 0x5A), kAt).Detected);
  }
}

// ---- Transport streams ----

Bytes Ts(int packets, int size, bool syncInFirstPayload = false) {
  Bytes v;
  for (int i = 0; i < packets; ++i) {
    if (size == 192) PutBE(v, 0x10000000u + i, 4);
    // One stream's packets, its counter going on by one with each payload.
    v.insert(v.end(), {0x47, 0x01, 0x00, static_cast<uint8_t>(0x10 | (i & 15))});
    v.resize(v.size() + 184, 0x00);
  }
  if (syncInFirstPayload) v[(size == 192 ? 4 : 0) + 20] = 0x47;
  return v;
}

// Packets whose heads (the three bytes after the sync byte) head(i) gives.
Bytes TsHeads(int packets, int size, const std::function<std::array<uint8_t, 3>(int)>& head) {
  Bytes v;
  for (int i = 0; i < packets; ++i) {
    if (size == 192) PutBE(v, 0x10000000u + i, 4);
    const std::array<uint8_t, 3> h = head(i);
    v.insert(v.end(), {0x47, h[0], h[1], h[2]});
    v.resize(v.size() + 184, 0x00);
  }
  return v;
}

// A camera's folder of photos: 8.3 entries "IMG_0001JPG", the 'G' every 32 bytes, so in step every 192.
Bytes PhotoFolder(int entries) {
  Bytes v;
  for (int i = 1; i <= entries; ++i) {
    char name[12];
    std::snprintf(name, sizeof name, "IMG_%04dJPG", i);
    v.insert(v.end(), name, name + 11);
    v.push_back(0x20);  // archive
    v.push_back(0x00);
    v.push_back(static_cast<uint8_t>(i * 37 % 200));  // hundredths of the creation time
    PutLE(v, 0x6000 + i, 2);
    PutLE(v, 0x5821, 2);
    PutLE(v, 0x5821, 2);
    PutLE(v, 0, 2);
    PutLE(v, 0x6000 + i, 2);
    PutLE(v, 0x5821, 2);
    PutLE(v, 100 + i, 2);
    PutLE(v, 4000000 + i, 4);
  }
  return v;
}

// An NTFS folder's index entries (96 bytes each, two every 192) for folders made within one tick of the
// clock: their four times alike, the time's second byte 0x47 and the bytes after it a head with an adaptation
// field marked discontinuous, the same in every packet.
Bytes FolderIndexEntries(int entries) {
  Bytes v;
  for (int i = 0; i < entries; ++i) {
    PutLE(v, 0x0001000000000100ull + i, 8);  // the folder's record
    PutLE(v, 0x60, 2);
    PutLE(v, 0x4A, 2);
    PutLE(v, 0, 4);
    PutLE(v, 0x0001000000000040ull, 8);  // the parent's record
    for (int t = 0; t < 4; ++t) PutLE(v, 0x01DD8DB2E80047DEull, 8);
    PutLE(v, 0, 8);
    PutLE(v, 0, 8);
    PutLE(v, 0x10000000, 4);
    PutLE(v, 0, 4);
    v.push_back(4);
    v.push_back(3);
    char name[8];
    std::snprintf(name, sizeof name, "E%03d", i % 1000);
    for (int c = 0; c < 4; ++c) PutLE(v, static_cast<uint8_t>(name[c]), 2);
    v.resize(v.size() + 6, 0x00);
  }
  return v;
}

// One stream's 50 packets, spliced at packet 20: its counter jumps there, in a packet whose adaptation field
// marks the discontinuity.
Bytes SplicedTs() {
  Bytes v = TsHeads(50, 188, [](int i) {
    return std::array<uint8_t, 3>{0x01, 0x00, uint8_t((i == 20 ? 0x30 : 0x10) | ((i < 20 ? i : i + 5) & 15))};
  });
  v[20 * 188 + 4] = 7;
  v[20 * 188 + 5] = 0x80;
  return v;
}

// A stream of 611 packets whose last one begins 8 bytes before a 4 KiB boundary from the stream's start, with
// an adaptation field of the given length and 0xFF after its head, and 40 bytes of another file after it.
Bytes TsLastPacketField(uint8_t length) {
  Bytes v = TsHeads(611, 188, [](int i) {
    return i == 610 ? std::array<uint8_t, 3>{0x01, 0x00, uint8_t(0x30 | (i & 15))}
                    : std::array<uint8_t, 3>{0x01, 0x00, uint8_t(0x10 | (i & 15))};
  });
  const size_t last = 610 * 188;
  v[last + 4] = length;
  std::fill(v.begin() + last + 5, v.end(), 0xFF);
  v.resize(v.size() + 40, 0x11);
  return v;
}

TEST_F(MediaFormats, TransportStreamsOfBothPacketSizes) {
  struct TCase {
    const char* name;
    Bytes file;
    bool detected;
    int64_t stop = -1;  // the last byte listed, from the file's start; -1: the file's last byte
  };
  const TCase cases[] = {
      {"188", Ts(50, 188), true},
      {"192", Ts(50, 192), true},
      {"188 with 0x47 in the first payload", Ts(50, 188, true), true},
      {"192 with 0x47 in the first payload", Ts(50, 192, true), true},
      {"three sync bytes", Ts(3, 188), false},
      // Four in step turn up by chance in a few gigabytes of a photo's or document's bytes.
      {"four packets", Ts(4, 192), false},
      {"seven packets", Ts(7, 188), false},
      {"eight packets", Ts(8, 192), true},
      // Sync bytes in step, but heads no muxer writes.
      {"counters that do not count", TsHeads(50, 188, [](int) { return std::array<uint8_t, 3>{0x01, 0x00, 0x10}; }), false},
      {"a new stream in every packet",
       TsHeads(50, 188, [](int i) { return std::array<uint8_t, 3>{uint8_t(i >> 8), uint8_t(i * 7), 0x10}; }), false},
      {"neither payload nor adaptation field", TsHeads(50, 192, [](int i) {
         return std::array<uint8_t, 3>{0x01, 0x00, uint8_t(i & 15)};
       }), false},
      {"a folder of 70 photo names", PhotoFolder(70), false},
      {"an NTFS folder's entries made within one tick", FolderIndexEntries(40), false},
      {"a stream spliced once, the splice marked", SplicedTs(), true},
      // The last packet runs over a cluster boundary with other bytes after it: it ends at the boundary,
      // unless its stuffing runs on past it.
      {"a last packet over a cluster's end", TsLastPacketField(0), true, 114688 - 1},
      {"a last packet whose stuffing runs over a cluster's end", TsLastPacketField(180), true, 611 * 188 - 1},
      {"a last packet whose field is longer than the packet", TsLastPacketField(250), true, 114688 - 1},
      {"null packets and a stream", TsHeads(50, 188, [](int i) {
         return i % 2 ? std::array<uint8_t, 3>{0x1F, 0xFF, 0x10} : std::array<uint8_t, 3>{0x01, 0x00, uint8_t(0x10 | (i / 2 & 15))};
       }), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TOutcome o = AnalyseAt("TM2TSStreamAnalyser", Planted(c.file, 4096, 0x00), kAt);
    ASSERT_EQ(o.Detected, c.detected);
    if (!c.detected) continue;
    EXPECT_EQ(o.Result.MimeType, "video/m2ts");
    EXPECT_EQ(o.Result.Start, kAt);  // the time code of a 192-byte packet belongs to it
    EXPECT_EQ(o.Result.Stop, kAt + (c.stop >= 0 ? c.stop : static_cast<int64_t>(c.file.size()) - 1));
    EXPECT_FALSE(o.Result.StopIsMinimum);
  }
}

// A stream whose continuity counters are out of step is no stream's, wherever the search meets it: at every
// block of it the analyser weighs the heads of its first packets and stops there, not after walking its
// packets to their end from each block (which took the stream's length squared). Counted by the stream's reads.
TEST_F(MediaFormats, TransportStreamOutOfStepIsWeighedByItsFirstPacketsAtEachBlock) {
  InstallLogger(TLogLevel::WARNING);
  for (const int size : {188, 192}) {
    SCOPED_TRACE(size);
    // One stream's packets, its counter going on by five.
    const Bytes ts =
        TsHeads(5000, size, [](int i) { return std::array<uint8_t, 3>{0x01, 0x00, uint8_t(0x10 | (i * 5 & 15))}; });
    TBytesDisk disk(Planted(ts));
    TCachedDisk cache(&disk, 8 * 65536, 65536);
    ASSERT_TRUE(cache.open(false));
    const std::unique_ptr<TStreamAnalyser> analyser = MakeAnalyser("TM2TSStreamAnalyser");
    ASSERT_TRUE(analyser);
    int64_t reads = 0, most = 0;
    {
      TDiskDataStream inner(&cache);
      TComfortDataStream stream(&inner);
      stream.OnRead = [&](TDataStream*, int64_t, uint32_t) { ++reads; };
      for (int64_t at = kAt; at < kAt + static_cast<int64_t>(ts.size()); at += 512) {
        const int64_t before = reads;
        TAnalyseResult result;
        stream.Seek(at, 0);
        EXPECT_FALSE(analyser->Analyse(stream, result)) << at;
        most = std::max(most, reads - before);
      }
    }
    cache.close();
    // The window, then the heads of 32 packets and the sync bytes of a few more.
    EXPECT_LE(most, 64) << "a look walks the stream on past its first packets";
  }
}

// ---- FLV, ASF, SWF ----

Bytes Flv(int tags) {
  Bytes v = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  for (int i = 0; i < tags; ++i) {
    const uint32_t size = 100 + i;
    v.push_back(i % 2 ? 8 : 9);
    PutBE(v, size, 3);
    PutBE(v, i * 40, 4);
    PutBE(v, 0, 3);
    v.resize(v.size() + size, 0x31);
    PutBE(v, size + 11, 4);
  }
  return v;
}

TEST_F(MediaFormats, FlvEndsAfterItsLastTagOrStaysOpen) {
  const Bytes file = Flv(10);
  const TOutcome o = AnalyseAt("TFLVStreamAnalyser", Planted(file), kAt);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.Stop, kAt + static_cast<int64_t>(file.size()) - 1);
  EXPECT_FALSE(o.Result.StopIsMinimum);
  EXPECT_TRUE(o.LeftLittleEndian);
  const TOutcome bare = AnalyseAt("TFLVStreamAnalyser", Planted(Flv(0)), kAt);
  ASSERT_TRUE(bare.Detected);
  EXPECT_TRUE(bare.Result.StopIsMinimum);
  EXPECT_EQ(bare.Result.Stop, 0);
}

TEST_F(MediaFormats, FlvBeyondFourGiBIsWalkedFromItsOwnHeader) {
  const int64_t at = (int64_t{5} << 30) + 512;
  TSparseDisk disk(int64_t{6} << 30);
  const Bytes file = Flv(4);
  disk.Plant(at, file);
  const TOutcome o = AnalyseOn("TFLVStreamAnalyser", disk, at);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.Start, at);
  EXPECT_EQ(o.Result.Stop, at + static_cast<int64_t>(file.size()) - 1);
}

const uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t kAsfSimpleIndex[16] = {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11,
                                     0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const uint8_t kAsfOther[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00};

void AsfObject(Bytes& v, const uint8_t* guid, uint64_t size) {
  v.insert(v.end(), guid, guid + 16);
  PutLE(v, size, 8);
  v.resize(v.size() + size - 24, 0x42);
}

TEST_F(MediaFormats, AsfNeedsADataObjectAndIndexesExtendIt) {
  Bytes noData;
  AsfObject(noData, kAsfHeader, 300);
  AsfObject(noData, kAsfOther, 100);
  EXPECT_FALSE(AnalyseAt("TASFStreamAnalyser", Planted(noData), kAt).Detected);

  Bytes file;
  AsfObject(file, kAsfHeader, 300);
  AsfObject(file, kAsfData, 1000);
  AsfObject(file, kAsfSimpleIndex, 80);
  const size_t indexed = file.size();
  AsfObject(file, kAsfOther, 100);
  const TOutcome o = AnalyseAt("TASFStreamAnalyser", Planted(file), kAt);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.MimeType, "video/x-ms-asf");
  EXPECT_EQ(o.Result.Stop, kAt + static_cast<int64_t>(indexed) - 1);
}

TEST_F(MediaFormats, SwfLengthIsExactOnlyUncompressed) {
  Bytes fws = {'F', 'W', 'S', 10};
  PutLE(fws, 1000, 4);
  fws.resize(1000, 0x12);
  const TOutcome f = AnalyseAt("TSWFStreamAnalyser", Planted(fws), kAt);
  ASSERT_TRUE(f.Detected);
  EXPECT_EQ(f.Result.Stop, kAt + 999);
  EXPECT_FALSE(f.Result.StopIsMinimum);
  Bytes cws = fws;
  cws[0] = 'C';
  const TOutcome c = AnalyseAt("TSWFStreamAnalyser", Planted(cws), kAt);
  ASSERT_TRUE(c.Detected);
  EXPECT_TRUE(c.Result.StopIsMinimum);
  EXPECT_EQ(c.Result.Stop, 0);
  fws[3] = 21;
  EXPECT_FALSE(AnalyseAt("TSWFStreamAnalyser", Planted(fws), kAt).Detected);
}

// ---- MXF ----

Bytes Klv(bool partition, const Bytes& length, size_t valueSize) {
  Bytes v = {0x06, 0x0E, 0x2B, 0x34};
  if (partition)
    v.insert(v.end(), {0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00});
  else
    v.insert(v.end(), {0x01, 0x01, 0x01, 0x02, 0x0D, 0x01, 0x03, 0x01, 0x15, 0x01, 0x05, 0x00});
  v.insert(v.end(), length.begin(), length.end());
  v.resize(v.size() + valueSize, 0x00);
  return v;
}

TEST_F(MediaFormats, MxfBerLengthsShortAndLong) {
  Bytes file = Klv(true, {0x83, 0x00, 0x01, 0x00}, 256);                  // 24-bit long form
  const Bytes shortForm = Klv(false, {0x40}, 0x40);                         // short form
  const Bytes eight = Klv(false, {0x88, 0, 0, 0, 0, 0, 0, 0x02, 0x00}, 512);  // 8 length bytes
  file.insert(file.end(), shortForm.begin(), shortForm.end());
  file.insert(file.end(), eight.begin(), eight.end());
  const TOutcome o = AnalyseAt("TMXFStreamAnalyser", Planted(file), kAt);
  ASSERT_TRUE(o.Detected);
  EXPECT_EQ(o.Result.MimeType, "video/mxf");
  EXPECT_EQ(o.Result.Stop, kAt + static_cast<int64_t>(file.size()) - 1);

  // An indefinite length ends the walk before its triplet.
  Bytes indefinite = Klv(true, {0x82, 0x00, 0x10}, 16);
  const size_t before = indefinite.size();
  const Bytes bad = Klv(false, {0x80}, 64);
  indefinite.insert(indefinite.end(), bad.begin(), bad.end());
  const TOutcome i = AnalyseAt("TMXFStreamAnalyser", Planted(indefinite), kAt);
  ASSERT_TRUE(i.Detected);
  EXPECT_EQ(i.Result.Stop, kAt + static_cast<int64_t>(before) - 1);

  EXPECT_FALSE(AnalyseAt("TMXFStreamAnalyser", Planted(Klv(false, {0x10}, 16)), kAt).Detected)
      << "the first key must be a partition pack";
}

}  // namespace media_formats_test

#pragma once
// Shared by the picture reader tests: the fixtures made by make_fixtures.py (once per test program),
// their expected pictures, and small byte writers for crafted files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/streams.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "ui/pictures/imagereader.h"
#include "ui/pictures/rgba64image.h"

struct TFixture {
  std::string Name, File;
};

class TFixtures {
public:
  static TFixtures& Get() {
    static TFixtures fixtures;
    return fixtures;
  }
  std::string Path(const std::string& file) const { return Dir / file; }
  std::string Bytes(const std::string& file) const { return TTempDir::ReadFile(Path(file)); }
  // The fixtures whose name starts with prefix.
  std::vector<TFixture> WithPrefix(const std::string& prefix) const {
    std::vector<TFixture> out;
    for (const auto& f : All)
      if (f.Name.rfind(prefix, 0) == 0) out.push_back(f);
    return out;
  }
  // The picture a fixture must decode to.
  TRGBA64Image Expected(const std::string& name) const {
    const std::string data = Bytes(name + ".expect");
    TRGBA64Image image;
    if (data.size() < 12 || data.compare(0, 4, "KVEX") != 0) return image;
    uint32_t w = 0, h = 0;
    std::memcpy(&w, data.data() + 4, 4);
    std::memcpy(&h, data.data() + 8, 4);
    image.SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h));
    const char* p = data.data() + 12;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x, p += 8) {
        TRGBA64 c;
        std::memcpy(&c, p, 8);  // four little-endian 16-bit values, as the struct lays them out here
        image.SetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y), c);
      }
    return image;
  }

  TTempDir Dir;
  std::vector<TFixture> All;

private:
  TFixtures() {
    const char* source = std::getenv("KV_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tests/ui/pictures/make_fixtures.py";
    int rc = -1;
    const std::string out = RunCapture({Python3(), script, Dir.Path}, &rc);
    if (rc != 0) ADD_FAILURE() << "make_fixtures.py failed: " << out;
    std::istringstream manifest(TTempDir::ReadFile(Dir / "manifest.txt"));
    TFixture f;
    while (manifest >> f.Name >> f.File) All.push_back(f);
  }
};

// Decodes bytes with a reader through loadWithReader; answers the exception text, "" when none.
template <class TReader>
std::string Decode(const std::string& bytes, TRGBA64Image& image, TReader& reader) {
  TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  try {
    loadWithReader(stream, image, reader);
  } catch (const Exception& e) {
    return e.Message;
  }
  return "";
}

template <class TReader>
std::string Decode(const std::string& bytes, TRGBA64Image& image) {
  TReader reader;
  return Decode(bytes, image, reader);
}

// The first difference between two pictures, "" when they are equal.
inline std::string FirstDifference(const TRGBA64Image& got, const TRGBA64Image& want) {
  std::ostringstream s;
  if (got.Width() != want.Width() || got.Height() != want.Height()) {
    s << "size " << got.Width() << "x" << got.Height() << ", expected " << want.Width() << "x" << want.Height();
    return s.str();
  }
  for (int32_t y = 0; y < want.Height(); ++y)
    for (int32_t x = 0; x < want.Width(); ++x) {
      const TRGBA64 a = got.Pixel(x, y), b = want.Pixel(x, y);
      if (!(a == b)) {
        s << "pixel (" << x << "," << y << ") is " << a.Red << "," << a.Green << "," << a.Blue << "," << a.Alpha
          << ", expected " << b.Red << "," << b.Green << "," << b.Blue << "," << b.Alpha;
        return s.str();
      }
    }
  return "";
}

// Little- and big-endian byte writers for crafted files.
inline void Put8(std::string& s, uint32_t v) { s.push_back(static_cast<char>(v & 0xFF)); }
inline void PutLe16(std::string& s, uint32_t v) { Put8(s, v); Put8(s, v >> 8); }
inline void PutLe32(std::string& s, uint32_t v) { PutLe16(s, v); PutLe16(s, v >> 16); }
inline void PutBe16(std::string& s, uint32_t v) { Put8(s, v >> 8); Put8(s, v); }
inline void PutBe32(std::string& s, uint32_t v) { PutBe16(s, v >> 16); PutBe16(s, v); }

// Runs every fixture of a prefix through a reader and compares it with its expected picture.
template <class TReader>
void ExpectFixturesDecode(const std::string& prefix, size_t atLeast) {
  const auto fixtures = TFixtures::Get().WithPrefix(prefix);
  EXPECT_GE(fixtures.size(), atLeast);
  for (const auto& f : fixtures) {
    SCOPED_TRACE(f.Name);
    TRGBA64Image image;
    EXPECT_EQ(Decode<TReader>(TFixtures::Get().Bytes(f.File), image), "");
    EXPECT_EQ(FirstDifference(image, TFixtures::Get().Expected(f.Name)), "");
  }
}

// Decoded for a fit box of box x box, a picture that decodes whole without one is reduced while it is
// read: each pixel kept is the mean of the cell of the full picture it stands for. factor is what it was
// reduced by, 0 when it does not decode whole without a box.
template <class TReader>
void ExpectFitBoxGivesCellMeansOf(const std::string& bytes, int32_t box, int32_t& factor) {
  factor = 0;
  TRGBA64Image full, small;
  if (Decode<TReader>(bytes, full) != "" || full.Empty()) return;
  TReader reader;
  reader.SetFitBox(box, box);
  EXPECT_EQ(Decode(bytes, small, reader), "");
  if (small.Empty() || full.Width() >= 2000 || full.Height() >= 2000) return;  // kept in part without a box
  int32_t f = 1;
  while (f < full.Width() && ((full.Width() + f - 1) / f != small.Width() || (full.Height() + f - 1) / f != small.Height()))
    ++f;
  ASSERT_EQ((full.Width() + f - 1) / f, small.Width());
  ASSERT_EQ((full.Height() + f - 1) / f, small.Height());
  for (int32_t y = 0; y < small.Height(); ++y)
    for (int32_t x = 0; x < small.Width(); ++x) {
      uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
      for (int32_t fy = y * f; fy < std::min(full.Height(), (y + 1) * f); ++fy)
        for (int32_t fx = x * f; fx < std::min(full.Width(), (x + 1) * f); ++fx, ++n) {
          const TRGBA64 c = full.Pixel(fx, fy);
          sum[0] += c.Red;
          sum[1] += c.Green;
          sum[2] += c.Blue;
          sum[3] += c.Alpha;
        }
      auto mean = [n](uint64_t total) { return static_cast<uint16_t>((total + n / 2) / n); };
      ASSERT_EQ(small.Pixel(x, y), (TRGBA64{mean(sum[0]), mean(sum[1]), mean(sum[2]), mean(sum[3])}))
          << x << "," << y << " of a picture reduced by " << f;
    }
  factor = f;
}

// The same for each fixture of a prefix; reduced counts those reduced by a factor above 1.
template <class TReader>
void ExpectFitBoxGivesCellMeans(const std::string& prefix, int32_t box, int& reduced) {
  reduced = 0;
  for (const auto& f : TFixtures::Get().WithPrefix(prefix)) {
    SCOPED_TRACE(f.Name);
    int32_t factor = 0;
    ExpectFitBoxGivesCellMeansOf<TReader>(TFixtures::Get().Bytes(f.File), box, factor);
    reduced += factor > 1;
  }
}

// Two threads read different carved items of one scan at once: pictures planted in a raw image, found
// again by the lost-file scan.
// ctest-labels: two-readers
#include <gtest/gtest.h>

#include "tests/engine/scan_fakes.h"
#include "tests/support/run_capture.h"
#include "tests/support/tworeaders.h"

namespace tworeaders_test {

// Six PNG pictures of noise, each of another size, written by Pillow into folder as p0.png to p5.png.
const char* const kPictures = R"(
import random, sys
from PIL import Image
r = random.Random(7)
for i in range(6):
    w, h = 60 + 30 * i, 40 + 20 * i
    Image.frombytes("RGB", (w, h), bytes(r.getrandbits(8) for _ in range(w * h * 3))).save(f"{sys.argv[1]}/p{i}.png")
)";

TEST_F(TwoReaders, CarvedItemsReadAtOnceGiveTheirData) {
  TTempDir dir;
  int rc = -1;
  const std::string out = RunCapture({Python3(), "-c", kPictures, dir.Path}, &rc);
  if (rc != 0) GTEST_SKIP() << "python3 with Pillow not available: " << out;
  const std::string image = MakeSparseImage(dir, "raw.img", 4 << 20);
  std::vector<std::string> planted;
  for (int i = 0; i < 6; ++i) {
    planted.push_back(TTempDir::ReadFile(dir / ("p" + std::to_string(i) + ".png")));
    WriteAt(image, (i + 1) * 393216, planted.back().data(), planted.back().size());
  }
  TTwoReadersRun run(image, TScanType::scanLostFiles);
  ASSERT_TRUE(run.Opened);
  // Carved items are named by where they were found: each is matched to its picture by size.
  std::map<std::string, std::string> contents;
  for (const auto& [name, item] : FilesByName(run.Engine->FRootItem))
    for (const std::string& p : planted)
      if (item->getSize() == static_cast<int64_t>(p.size())) contents[name] = p;
  ASSERT_EQ(contents.size(), planted.size());
  run.ExpectTwoReadersAgree(contents);
}

}  // namespace tworeaders_test

// ctest-labels: ui-pictures
#include "ui/views/rgba64qimage.h"

#include <gtest/gtest.h>

#include <QRgba64>
#include <thread>

#include "tests/ui/pictures/picturetest.h"
#include "ui/pictures/readerpng.h"

namespace rgba64qimage_test {

TEST(Rgba64QImage, KeepsAllSixteenBitsAndStraightAlpha) {
  TRGBA64Image image;
  image.SetSize(3, 2);
  image.SetPixel(0, 0, {0x1234, 0x5678, 0x9ABC, 0xFFFF});
  image.SetPixel(2, 1, {0xFFFF, 0x0001, 0x8000, 0x4000});  // half transparent: colour not premultiplied
  const QImage q = ToQImage(image);
  ASSERT_EQ(q.format(), QImage::Format_RGBA64);
  ASSERT_EQ(q.size(), QSize(3, 2));
  // Format_RGBA64 stores one 64-bit value per pixel, so each scan line can be read as an array of
  // QRgba64 and indexed by column.
  const auto* row0 = reinterpret_cast<const QRgba64*>(q.constScanLine(0));
  const auto* row1 = reinterpret_cast<const QRgba64*>(q.constScanLine(1));
  EXPECT_EQ(row0[0], QRgba64::fromRgba64(0x1234, 0x5678, 0x9ABC, 0xFFFF));
  // row1[2] is the pixel written at (2, 1): the first SetPixel argument is the column and the
  // second is the row.
  EXPECT_EQ(row1[2], QRgba64::fromRgba64(0xFFFF, 0x0001, 0x8000, 0x4000));
  // Pixels never written stay transparent.
  EXPECT_EQ(row1[0].alpha(), 0);
}

TEST(Rgba64QImage, EmptyPictureGivesANullImage) {
  EXPECT_TRUE(ToQImage(TRGBA64Image()).isNull());
}

TEST(Rgba64QImage, MadeOffTheWindowThread) {
  // A decoded fixture turned into a QImage on a worker thread, as the thumbnail collector does.
  const std::string bytes = TFixtures::Get().Bytes("png_rgba.png");
  const TRGBA64Image want = TFixtures::Get().Expected("png_rgba");
  QImage made;
  std::thread worker([&] {
    TRGBA64Image image;
    // ToQImage runs only when Decode returns an empty result; otherwise made stays a null QImage
    // of size 0x0, and the size assertion below fails.
    if (Decode<TFPReaderPNG>(bytes, image).empty()) made = ToQImage(image);
  });
  // The lambda writes made through a reference, so the thread must be joined before made is read.
  worker.join();
  ASSERT_EQ(made.size(), QSize(want.Width(), want.Height()));
  const QColor c = made.pixelColor(7, 5);
  const TRGBA64 w = want.Pixel(7, 5);
  // Comparing rgba64() checks all sixteen bits of each channel, not just an 8-bit rounding of
  // them.
  EXPECT_EQ(c.rgba64(), QRgba64::fromRgba64(w.Red, w.Green, w.Blue, w.Alpha));
}

}  // namespace rgba64qimage_test

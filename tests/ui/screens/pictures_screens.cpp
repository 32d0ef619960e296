// The picture readers' viewer shots: each decoded fixture beside Pillow's rendering of the same file,
// both on a chequered background so that transparency shows.
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "core/streams.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/screens/screens.h"
#include "ui/pictures/readerbmp.h"
#include "ui/pictures/readergif.h"
#include "ui/pictures/readerjpeg.h"
#include "ui/pictures/readerpng.h"
#include "ui/pictures/readertiff.h"
#include "ui/views/rgba64qimage.h"

namespace pictures_screens {

namespace {

// The fixtures, made once for all shots of the set.
const TTempDir& FixtureDir() {
  // The folder and the flag are statics, so the lambda runs the fixture script on the first call
  // only and every call returns the same folder. The exit status is kept but not acted on, so
  // fixtures that were not made appear as empty pictures.
  static TTempDir dir;
  static bool made = [] {
    const char* source = std::getenv("KV_SOURCE_DIR");
    // With KV_SOURCE_DIR unset, the script path is taken relative to the current directory.
    const std::string script = std::string(source ? source : ".") + "/tests/ui/pictures/make_fixtures.py";
    int rc = -1;
    RunCapture({Python3(), script, dir.Path}, &rc);
    return rc == 0;
  }();
  (void)made;
  return dir;
}

QPixmap OnChequers(const QImage& image, int scale) {
  const QSize size = image.size() * scale;
  // An empty image still gets a 64 x 64 chequered pixmap.
  QPixmap out(size.isEmpty() ? QSize(64, 64) : size);
  QPainter p(&out);
  for (int y = 0; y < out.height(); y += 8)
    for (int x = 0; x < out.width(); x += 8)
      p.fillRect(x, y, 8, 8, ((x + y) / 8) % 2 ? QColor(200, 200, 200) : QColor(255, 255, 255));
  if (!image.isNull()) p.drawImage(QRect(QPoint(0, 0), size), image);
  return out;
}

std::unique_ptr<QWidget> Viewer(const std::string& file, const std::string& pillowName, ImageReader& reader) {
  const TTempDir& dir = FixtureDir();
  const std::string bytes = TTempDir::ReadFile(dir / file);
  TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  TRGBA64Image image;
  std::string error;
  // A reader that throws leaves in image whatever it decoded, and its message goes into the title
  // instead of ending the shot.
  try {
    loadWithReader(stream, image, reader);
  } catch (const Exception& e) {
    error = e.Message;
  }
  const QImage ours = ToQImage(image);
  // If pillow_<name>.png is missing, the QImage is null and reports 0 x 0.
  const QImage pillow(QString::fromStdString(dir / ("pillow_" + pillowName + ".png")));
  // Both pictures share one scale that fits their longest side to 240 pixels: a longest side of 48
  // gives 5, while 300 gives 0, which is raised to 1. The 1 in the list keeps the divisor above
  // zero.
  const int longest = std::max({1, ours.width(), ours.height(), pillow.width(), pillow.height()});
  const int scale = std::max(1, 240 / longest);

  auto w = std::make_unique<QWidget>();
  w->setWindowTitle(QString::fromStdString(file));
  auto* grid = new QGridLayout(w.get());
  auto* title = new QLabel(QString::fromStdString(file + (error.empty() ? "" : "  (" + error + ")")));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  grid->addWidget(title, 0, 0, 1, 2);
  grid->addWidget(new QLabel(QString("korvesta reader, %1 x %2").arg(ours.width()).arg(ours.height())), 1, 0);
  grid->addWidget(new QLabel(QString("Pillow, %1 x %2").arg(pillow.width()).arg(pillow.height())), 1, 1);
  auto* left = new QLabel;
  left->setPixmap(OnChequers(ours, scale));
  auto* right = new QLabel;
  right->setPixmap(OnChequers(pillow, scale));
  grid->addWidget(left, 2, 0, Qt::AlignTop | Qt::AlignLeft);
  grid->addWidget(right, 2, 1, Qt::AlignTop | Qt::AlignLeft);
  return w;
}

template <class TReader>
std::unique_ptr<QWidget> Shot(const std::string& file, const std::string& pillowName) {
  // The reader only has to live through the load, since the widget that is returned holds pixmaps.
  TReader reader;
  return Viewer(file, pillowName, reader);
}

}  // namespace

// Each shot names a fixture file and the stem of its Pillow rendering, and that stem can differ
// from the shot name, as png_adam7 shows.
KV_SCREENSHOT("pictures", "jpeg_progressive") { return Shot<TFPReaderJPEG>("jpeg_progressive.jpg", "jpeg_progressive"); }
KV_SCREENSHOT("pictures", "jpeg_cmyk") { return Shot<TFPReaderJPEG>("view_cmyk.jpg", "view_cmyk"); }
KV_SCREENSHOT("pictures", "gif_transparent") { return Shot<TFPReaderGif>("gif_transparent.gif", "gif_transparent"); }
KV_SCREENSHOT("pictures", "gif_interlaced") { return Shot<TFPReaderGif>("gif_interlaced.gif", "gif_interlaced"); }
KV_SCREENSHOT("pictures", "bmp_rle8") { return Shot<TFPReaderBMP>("bmp_rle8.bmp", "bmp_rle8"); }
KV_SCREENSHOT("pictures", "png_adam7") { return Shot<TFPReaderPNG>("png_adam7_rgba.png", "png_adam7_rgba"); }
KV_SCREENSHOT("pictures", "tiff_orientation6") { return Shot<TFPReaderTiff>("tiff_orient6.tif", "tiff_orient6"); }

}  // namespace pictures_screens

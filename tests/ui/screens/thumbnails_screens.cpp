// The thumbnail view over the fixture folder of a FAT image, with the real generator as picture source.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/environment.h"
#include "core/mainthreadqueue.h"
#include "engine/volumeitemstream.h"
#include "tests/ui/screens/screens.h"
#include "tests/ui/support/quarters.h"
#include "tests/ui/views/thumbs_fat.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/thumbgenerator.h"

namespace thumbnails_screens {

namespace {

// Keeps the image and engine alive for the view, and stops the view's collector before they go.
class TThumbShot : public QWidget {
public:
  TThumbShot() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    View = new TThumbBrowser(this);
    layout->addWidget(View);
  }
  // The view is deleted here, in the body, because members such as Fat are destroyed after the
  // body but before the QWidget base deletes its children; leaving View to the base would stop its
  // collector only after the image it reads is gone.
  ~TThumbShot() override {
    delete View;
    View = nullptr;
  }
  // Owns the FAT image whose Items the view's callbacks read by index.
  TThumbFatImage Fat;
  TThumbBrowser* View = nullptr;
};

}  // namespace

KV_SCREENSHOT("thumbnails", "thumbbrowser") {
  auto shot = std::make_unique<TThumbShot>();
  TThumbFatImage& fat = shot->Fat;
  TThumbBrowser* view = shot->View;
  QImage placeholder(LocateResource("genericfile", "png", "images").c_str());
  view->setDefaultBitmap(placeholder);
  view->ShowCheckBoxes = true;
  view->FAutoEnlarge = true;
  // Called for a cell that still lacks a picture: it opens the item's data as a stream and has the
  // generator fill bitmap from it. An index outside Items leaves bitmap untouched.
  view->OnRequestBitmap = [&fat](TThumbCollectorThread*, int32_t index, QImage& bitmap) {
    if (index < 0 || index >= static_cast<int32_t>(fat.Items.size())) return;
    TVolumeItem* item = fat.Items[static_cast<size_t>(index)];
    TVolumeItemStream stream(item);
    GenerateThumbnail(item->getName(), stream, bitmap, 260, 260, true, "");
  };
  view->OnGetCaption = [&fat](int32_t index, QString& text) {
    if (index >= 0 && index < static_cast<int32_t>(fat.Items.size()))
      text = QString::fromStdString(fat.Items[static_cast<size_t>(index)]->getName());
  };
  // Index 1 gets state 1, index 5 gets state 2, and every other index gets 0.
  view->OnGetCheckboxState = [](int32_t index, int32_t& state) { state = index == 1 ? 1 : index == 5 ? 2 : 0; };
  shot->resize(620, 520);
  shot->show();
  view->setThumbSize(120);
  const int count = static_cast<int>(fat.Items.size());
  view->setThumbCount(count);
  // Waits at most 60 seconds for every cell to hold a cached picture with no requests left; on
  // timeout the shot goes on with whatever has arrived. Each pass handles Qt events and also
  // drains the main-thread queue.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto served = [&] {
    if (view->Count() != count || view->RequestCount() != 0) return false;
    for (int i = 0; i < count; ++i)
      if (view->GetCachedBitmap(i, false).isNull()) return false;
    return true;
  };
  while (!served() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    MainThreadQueue().Drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  view->select(2, true);
  view->select(6, true);
  // The pointer rests on the last thumbnail, whose enlarged cell covers only placeholders.
  const int c = view->Columns(), w = view->CellWidth();
  const int hot = count - 1;
  const QPointF at((hot % c) * w + w / 2, (hot / c) * w + w / 2);
  QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // Sent straight to the viewport rather than through the window system, so the hover holds
  // without a real pointer.
  QCoreApplication::sendEvent(view->viewport(), &move);
  return shot;
}

namespace {
// Large pictures of four coloured quarters: a 3,000 x 3,000 BMP of 24 bits, a 4,000 x 2,500 BMP of 8
// bits stored top-down and an 8,000 x 8,000 PNG of 16 bits, each shown whole; with hovered, the pointer
// rests on the first, drawn enlarged.
std::unique_ptr<QWidget> LargePictures(bool hovered) {
  struct TPicture {
    std::string Name;
    std::function<std::unique_ptr<TStream>()> Open;
  };
  // The PNG is encoded once and shared with its opener; each BMP opener builds a fresh stream on
  // every request, so every generation reads from the start.
  auto png = std::make_shared<std::string>(kvtest::QuarterPng(8000, 8000, 16));
  auto pictures = std::make_shared<std::vector<TPicture>>(std::vector<TPicture>{
      {"harbour.bmp", [] { return std::make_unique<kvtest::TQuarterBmpStream>(3000, 3000, 24, false); }},
      {"poster.bmp", [] { return std::make_unique<kvtest::TQuarterBmpStream>(4000, 2500, 8, true); }},
      {"scan.png", [png] { return std::make_unique<TBufMemoryStream>(png->data(), static_cast<int64_t>(png->size())); }},
  });
  auto view = std::make_unique<TThumbBrowser>();
  view->FAutoEnlarge = true;
  // Captures pictures by shared pointer, so the list lives as long as the callbacks do, after
  // LargePictures has returned.
  view->OnRequestBitmap = [pictures](TThumbCollectorThread*, int32_t index, QImage& bitmap) {
    if (index < 0 || index >= static_cast<int32_t>(pictures->size())) return;
    const TPicture& p = (*pictures)[static_cast<size_t>(index)];
    const std::unique_ptr<TStream> stream = p.Open();
    GenerateThumbnail(p.Name, *stream, bitmap, 260, 260, true, "");
  };
  view->OnGetCaption = [pictures](int32_t index, QString& text) {
    if (index >= 0 && index < static_cast<int32_t>(pictures->size()))
      text = QString::fromStdString((*pictures)[static_cast<size_t>(index)].Name);
  };
  view->resize(560, 300);
  view->show();
  view->setThumbSize(130);
  const int count = static_cast<int>(pictures->size());
  view->setThumbCount(count);
  // Twice the other shot's wait, for the larger decodes; unlike that shot, this check does not
  // look at pending requests.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto served = [&] {
    for (int i = 0; i < count; ++i)
      if (view->GetCachedBitmap(i, false).isNull()) return false;
    return view->Count() == count;
  };
  while (!served() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (hovered) {
    const int w = view->CellWidth();
    // The middle of the first cell, the one holding index 0.
    const QPointF at(w / 2, w / 2);
    QMouseEvent move(QEvent::MouseMove, at, view->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
  }
  return view;
}
}  // namespace

// Both shots build the same view; only the second moves the pointer onto the first picture.
KV_SCREENSHOT("thumbnails", "large_pictures") { return LargePictures(false); }
KV_SCREENSHOT("thumbnails", "large_pictures_enlarged") { return LargePictures(true); }

}  // namespace thumbnails_screens

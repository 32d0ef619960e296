// The thumbnail view over the fixture folder of a FAT image, with the real generator as picture source.
#include <QCoreApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <chrono>
#include <memory>
#include <thread>

#include "core/environment.h"
#include "core/mainthreadqueue.h"
#include "engine/volumeitemstream.h"
#include "tests/ui/screens/screens.h"
#include "tests/ui/views/thumbs_fat.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/thumbgenerator.h"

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
  ~TThumbShot() override {
    delete View;
    View = nullptr;
  }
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
  view->OnGetCheckboxState = [](int32_t index, int32_t& state) { state = index == 1 ? 1 : index == 5 ? 2 : 0; };
  shot->resize(620, 520);
  shot->show();
  view->setThumbSize(120);
  const int count = static_cast<int>(fat.Items.size());
  view->setThumbCount(count);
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
  QCoreApplication::sendEvent(view->viewport(), &move);
  return shot;
}

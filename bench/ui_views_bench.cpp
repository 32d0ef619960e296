// Views: µs per log line of the progress window (100,000 lines with the window shown and its log folded
// out, 1,001 lines left), the table model of a folder of 200,000 entries built with its sort, and the
// result grid's first paint over it. Reference: the same grid painting an empty model, in the same run.
// A third run paints the grid while the thumbnail view is attached to the same table: its collector
// asks for the pictures of the visible cells under the view lock while the grid paints.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <atomic>
#include <chrono>
#include <mutex>
#include <memory>
#include <string>

#include "core/logging.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "ui/views/progressform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/queuepump.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"

namespace {

class TBenchVolume : public TVolume {
public:
  TBenchVolume() : TVolume(nullptr, nullptr, "TBenchVolume") {}
  bool isAllocationBlockUsed(int64_t) override { return false; }
};

class TBenchItem : public TVolumeItem {
public:
  TBenchItem(const std::string& name, TVolume* volume, bool folder, int64_t size)
      : TVolumeItem(name, volume, folder, "TBenchItem"), Size(size) {}
  int64_t calcSize() override { return Size; }
  int32_t readData(int64_t, void*, int32_t) override { return 0; }
  int64_t getID() override { return Size; }
  bool addChildren(int32_t, int32_t) override { return false; }
  int64_t Size;
};

constexpr int kChildren = 200000;

struct TBigFolder {
  TBigFolder() {
    folder = std::make_unique<TBenchItem>("big", &volume, true, 0);
    // Sizes in a scrambled order, so the sort has work to do.
    for (int i = 0; i < kChildren; ++i) {
      const int64_t size = (static_cast<int64_t>(i) * 7919) % kChildren;
      folder->addChild(new TBenchItem("file" + std::to_string(size) + ".jpg", &volume, false, size));
    }
    engine.FRootItem = folder.get();
  }
  ~TBigFolder() { engine.FRootItem = nullptr; }
  TRecovery engine;
  TBenchVolume volume;
  std::unique_ptr<TBenchItem> folder;
};

TBigFolder& BigFolder() {
  static TBigFolder f;
  return f;
}

void BM_ProgressAddLog(benchmark::State& state) {
  TProgressForm form;
  form.show();
  form.CheckBoxLog->setChecked(true);
  form.CheckBoxLogClick();
  const std::string text = "read error at block 123456789,  retrying |  with a smaller burst";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i) form.AddLog(4, text);
    const auto us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    state.counters["us_per_line"] = us / 100000.0;
  }
  state.counters["lines_left"] = form.ListBoxLog->count();
  form.Close();
}
BENCHMARK(BM_ProgressAddLog)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TableModelCreateWithSort(benchmark::State& state) {
  TBigFolder& f = BigFolder();
  f.volume.FSortType = 2;
  uint32_t direction = 0;
  for (auto _ : state) {
    // A flipped direction makes every build sort.
    f.volume.FSortDir = direction ^= 1;
    TVolumeTableModel model(&f.engine, f.folder.get(), nullptr);
    benchmark::DoNotOptimize(model.getRowCount());
  }
  state.counters["rows"] = kChildren;
}
BENCHMARK(BM_TableModelCreateWithSort)->Unit(benchmark::kMillisecond)->Iterations(5);

void GridFirstPaint(benchmark::State& state, bool empty, bool thumbnails) {
  TBigFolder& f = BigFolder();
  std::mutex viewLock;
  int64_t pictures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TVolumeTableModel model(&f.engine, empty ? nullptr : f.folder.get(), nullptr, &viewLock);
    TVolumeTableAdapter adapter;
    TRecoveryDrawGrid grid;
    grid.resize(900, 700);
    std::unique_ptr<TThumbBrowser> thumbs;
    std::atomic<int64_t> asked{0};
    if (thumbnails) {
      thumbs = std::make_unique<TThumbBrowser>();
      thumbs->resize(900, 700);
      // As the window's handler: the item under the view lock, the picture outside it.
      thumbs->OnRequestBitmap = [&](TThumbCollectorThread*, int32_t index, QImage& bitmap) {
        std::string name;
        {
          std::lock_guard<std::mutex> g(viewLock);
          if (TBaseObject* item = model.getItem(index)) name = static_cast<TVolumeItem*>(item)->getName();
        }
        if (name.empty()) return;
        bitmap = QImage(96, 96, QImage::Format_RGB32);
        bitmap.fill(static_cast<QRgb>(std::hash<std::string>{}(name)));
        ++asked;
      };
      thumbs->OnGetCaption = [&](int32_t index, QString& text) {
        if (TBaseObject* item = model.getItem(index)) text = QString::fromStdString(static_cast<TVolumeItem*>(item)->getName());
      };
    }
    state.ResumeTiming();
    adapter.SetModel(&model);
    grid.setModel(&adapter);
    grid.setItemCount(adapter.rowCount());
    if (thumbs) {
      thumbs->setThumbCount(adapter.rowCount());
      thumbs->show();
    }
    grid.show();
    grid.viewport()->repaint();
    if (thumbs) {
      // The count reaches the view through the window thread's queue.
      while (thumbs->Count() != adapter.rowCount()) QCoreApplication::processEvents();
      thumbs->viewport()->repaint();
      grid.viewport()->repaint();
    }
    state.PauseTiming();
    if (thumbs) {
      thumbs->terminateCollectorThread();
      pictures += asked.load();
      thumbs.reset();
    }
    grid.hide();
    grid.setModel(nullptr);
    state.ResumeTiming();
  }
  if (thumbnails) state.counters["pictures_made"] = static_cast<double>(pictures);
}
void BM_GridFirstPaint200k(benchmark::State& state) { GridFirstPaint(state, false, false); }
void BM_GridFirstPaintEmpty(benchmark::State& state) { GridFirstPaint(state, true, false); }
void BM_GridFirstPaint200kWithThumbnails(benchmark::State& state) { GridFirstPaint(state, false, true); }
BENCHMARK(BM_GridFirstPaint200k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GridFirstPaintEmpty)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GridFirstPaint200kWithThumbnails)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // Drains the window thread's call queue, through which the thumbnail collector reports.
  TQueuePump pump;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

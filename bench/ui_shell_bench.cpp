// Main window: a deleted-files scan of a 1 GiB FAT32 image (a few hundred files, half of them deleted)
// at DEBUG log level, started by the main window with its progress window, log sink and listener
// attached. Reference in the same run: the engine alone scanning the same image on the calling thread,
// and dd reading it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "readers/registerreaders.h"
#include "core/config.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "core/logging.h"
#include "engine/recovery.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/dialogservice.h"
#include "ui/views/progressform.h"
#include "ui/views/queuepump.h"

namespace fs = std::filesystem;

namespace {
// Every question is answered OK at once, so the finished message does not wait for a click.
class TQuietDialogs : public TDialogService {
public:
  // Times a deleted-files scan of a 1 GiB FAT32 image three ways: started from the main window
  // with its progress window and DEBUG log file, by the recovery engine alone on the calling
  // thread, and as a dd read of the image. main builds the image with mkfs.vfat, mcopy and mdel,
  // points the program at this build's folder and a HOME inside the temporary folder, and sets up
  // logger, config, language, readers, a dialog service that answers OK at once, the queue pump
  // and both forms before running the benchmarks. Each benchmark times its iterations manually and
  // counts the image size as the bytes processed.
  int MessageDlg(const std::string&, const std::string&, TMsgDlgType, const std::vector<int>&, QWidget*) override {
    return mrOk;
  }
  std::string OpenFileName(const std::string&, const std::string&, const std::string&, QWidget*) override { return ""; }
  std::string SaveFileName(const std::string&, const std::string&, const std::string&, QWidget*) override { return ""; }
  void SetClipboardText(const std::string&) override {}
  std::string ClipboardText() override { return ""; }
};

int Run(const std::string& command) { return std::system(command.c_str()); }

std::string g_dir, g_image;
// 1 GiB, the same size as the 1048576 KiB passed to mkfs.vfat -C.
constexpr int64_t kImageBytes = 1ll << 30;

void MakeImage() {
  g_dir = (fs::temp_directory_path() / "kv_ui_shell_bench").string();
  // Removes what an earlier run left, so the folder starts empty.
  fs::remove_all(g_dir);
  fs::create_directories(g_dir + "/src");
  g_image = g_dir + "/fat32.img";
  // 400 files: odd indices end in .keep, even ones in .gone; file i holds 4096 + i*37 bytes of one
  // letter, e.g. file 399 holds 4096 + 14763 = 18859 bytes of 'j'.
  for (int i = 0; i < 400; ++i) {
    std::ofstream f(g_dir + "/src/file" + std::to_string(i) + (i % 2 ? ".keep" : ".gone"));
    f << std::string(static_cast<size_t>(4096 + i * 37), static_cast<char>('a' + i % 26));
  }
  Run("mkfs.vfat -F 32 -C " + g_image + " 1048576 >/dev/null");
  Run("mcopy -s -i " + g_image + " " + g_dir + "/src ::/ >/dev/null");
  // Deleting the 200 .gone files leaves the entries the scan looks for; the quotes keep the shell
  // from expanding the wildcard.
  Run("mdel -i " + g_image + " '::/src/*.gone' >/dev/null");
}

void BM_ScanWithWindow(benchmark::State& state) {
  for (auto _ : state) {
    TDisk* disk = DiskManager->addImageDisk(g_image, true, false);
    Form1->selectSourceDisk(disk);
    Form1->selectScenario(TScanType::scanDeletedFiles);
    Form1->fScanDone = false;
    const auto t0 = std::chrono::steady_clock::now();
    // Only processScenario is timed; adding and selecting the disk fall outside.
    Form1->processScenario();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    Form1->selectSourceDisk(nullptr);
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
  // The logger's message count is cumulative, so it covers every iteration run so far.
  state.counters["log_lines"] = static_cast<double>(Logger->MessageCount.load());
}
BENCHMARK(BM_ScanWithWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EngineAlone(benchmark::State& state) {
  for (auto _ : state) {
    TImageDisk disk(g_image);
    TRecovery engine;
    engine.setDisk(&disk);
    engine.FScanType = TScanType::scanDeletedFiles;
    const auto t0 = std::chrono::steady_clock::now();
    // The engine scans on the calling thread with no window or progress form.
    engine.doScan();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    engine.setDisk(nullptr);
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_EngineAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DdReference(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Run("dd if=" + g_image + " of=/dev/null bs=8M 2>/dev/null");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(state.iterations() * kImageBytes);
}
BENCHMARK(BM_DdReference)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  MakeImage();
  // The program's folder of this build (lang/, images/, korvesta.ini); settings of a home of our own.
  const std::string exe = fs::canonical("/proc/self/exe").parent_path().parent_path().string() + "/app/korvesta";
  SetExePathOverride(exe);
  setenv("HOME", g_dir.c_str(), 1);
  // Called after HOME is replaced, so the data write paths are built again from the new HOME.
  ResetDataWritePathTemplates();
  Logger = new TLogger();
  AddTextFileLogSink(g_dir + "/korvesta_log.txt", false, false);
  Logger->SetLogLevel(TLogLevel::DEBUG);
  Language = new TLanguage();
  InitGlobalOSVars(false);
  InitConfig();
  Language->setliffoldername("lang");
  Language->setLocale("en");
  RegisterAllReaders();
  TQuietDialogs dialogs;
  SetDialogService(&dialogs);
  // The pump is created before the forms and reset only after both are deleted.
  auto pump = std::make_unique<TQueuePump>();
  ProgressForm = new TProgressForm(nullptr);
  Form1 = new TForm1();
  Form1->FormCreate();
  ProgressForm->SetMainForm(Form1);
  Form1->show();
  Form1->FormActivate();

  // Runs after QApplication has taken its own arguments from argc and argv.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  delete Form1;
  Form1 = nullptr;
  delete ProgressForm;
  ProgressForm = nullptr;
  pump.reset();
  SetDialogService(nullptr);
  FreeConfig();
  fs::remove_all(g_dir);
  return 0;
}

// scan_image IMAGE [--scan browse|deleted|lost|lostvolumes] [--list] [--save DIR] [--prematch on|off]
//            [--skip yes|no|auto] [--content on|off]
// Opens an image file as the program's disk list does (a .vmdk through its descriptor), selects it as the
// engine's disk, runs one scan on this thread, prints the throughput and,
// with --list, one tab-separated line per item under the result root: path, size, item flags and the
// SHA-256 of the data read through readData (a read that meets blocks the disk cannot read tells the item).
// A lost-volume scan runs the file systems the window's lost-volume scan of a hard drive runs, and with
// --list prints each volume the moment it is found: "volume", its first sector and its sectors (512 bytes
// each), the kind of file system, its name and the seconds since the scan began.
// With --save, every item found is saved below DIR through the
// save worker (this thread draining its calls as the window would), and the counts are printed. Before the
// save the root's folders are counted as the window counts them when it opens the root after a scan (each
// folder it shows is counted by a listing it lets go again).
// The carving runs with the carving check's own test format appended after its fixed slots, and with
// the signature pre-match off unless --prematch on is given. --skip sets whether the scan passes over the
// blocks the analysed volume's live files hold (the options' "skip used blocks"; as shipped unless given).
// --content off leaves the search by content out, as the window's deleted-file scenario does with the
// shipped settings (the engine's default for a disk, and this tool's, has it).

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "readers/registerreaders.h"
#include "bench/carvtestanalyser.h"
#include "carving/carvingregister.h"
#include "core/logging.h"
#include "core/mainthreadqueue.h"
#include "engine/recovery.h"
#include "engine/recoverythreads.h"
#include "engine/recoverymounter.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "storage/diskmanager.h"
#include "storage/partition.h"

namespace {

// The program's disk list without its drives: images are opened by extension as the window does.
class TImageList : public TDiskManager {
public:
  void scanForPartitions() override {}
};

class TConsoleListener : public IRecoveryEventListener {
public:
  bool RecoveryProgress(double percent) override {
    if (percent >= 0) std::fprintf(stderr, "progress %.1f%%\n", percent);
    return true;
  }
  void RecoveryLogMessage(int32_t, const std::string&) override {}
  void RecoveryThreadFinished(TRecoveryThread*) override {}
  void RecoveryCurrentItem(const std::string&) override {}
  int32_t RecoveryConfirmOverwrite(const std::string&) override {
    ++Skipped;
    return 2;
  }
  void diskListChanged() override {}
  void RecoveryItemChanged(TVolumeItem*) override {}
  std::string RecoveryTranslate(const std::string& key) override { return key; }
  void RecoveryInfoMsg(const std::string& text, int32_t) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  int32_t RecoveryDiskFull(int64_t, int64_t, const std::string&) override { return 1; }
  void RecoveryStatistics(TRecoveryStatistic* stat) override {
    std::fprintf(stderr, "found: %lld files, %lld folders, %lld volumes\n", static_cast<long long>(stat->TotalFilesFound),
                 static_cast<long long>(stat->TotalFoldersFound), static_cast<long long>(stat->TotalVolumesFound));
  }

  int Skipped = 0;
};

std::string Sha256Of(TVolumeItem* item, std::vector<uint8_t>& buffer) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "-";
  const int64_t size = item->getSize();
  int64_t offset = 0;
  while (offset < size) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - offset));
    const int32_t got = item->readDataTold(offset, buffer.data(), want);
    if (got <= 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    offset += got;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += Sprintf("%02x", digest[i]);
  return hex;
}

void ListItems(TVolumeItem* root) {
  std::vector<uint8_t> buffer(1 << 20);
  bool changed = false;
  root->walkChildren(
      [&buffer](TVolumeItem* item, bool&, bool&) {
        const std::string hash = item->isContainer() ? "-" : Sha256Of(item, buffer);
        std::printf("%s\t%lld\t0x%llx\t%s\n", item->getPath().c_str(), static_cast<long long>(item->getSize()),
                    static_cast<unsigned long long>(item->status()), hash.c_str());
      },
      false, true, 0, changed);
}

// Saves the root's items through the save worker; 1 when any item failed.
int SaveAll(TRecovery& engine, TConsoleListener& listener, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  TVolumeItem* root = engine.FRootItem;
  if (!root->hasChildren()) root->addChildren(0, 0);
  // The window opens the root after a scan and shows each folder with its count: each is counted then.
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (TVolumeItem* child = root->getChild(i, true); child && child->isContainer()) {
      uint32_t all = 0, folders = 0;
      CountChildren(child, all, folders);
    }
  TVolumeItemList items;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) items.PushBack(root->getChild(i, true));
  engine.FSavePath = dir;
  TRecoveryThread* worker = engine.startSave(items);
  while (!worker->isDone()) {
    MainThreadQueue().Drain();
    MainThreadQueue().WaitForWork(std::chrono::milliseconds(10));
  }
  engine.waitForActiveRecoveryThread();
  const int32_t failed = engine.FSaveParams->FErrorCount;
  std::printf("saved=%lld files (%lld bytes) failed=%d skipped=%d\n", static_cast<long long>(engine.FItemsProcessed),
              static_cast<long long>(engine.FBytesProcessed), failed, listener.Skipped);
  // In the order of TSaveParams::TFailure.
  static const char* const kinds[] = {"read ended", "zero-filled", "folder not created", "file not created", "write stopped",
                                      "outside the save folder", "error"};
  for (const TSaveParams::TFailureNote& n : engine.FSaveParams->FFailures) {
    const auto kind = static_cast<size_t>(n.Kind);
    std::printf("failed: %s: %s at %lld of %lld bytes%s%s\n", n.Path.c_str(), kind < std::size(kinds) ? kinds[kind] : "?",
                static_cast<long long>(n.Done), static_cast<long long>(n.Size), n.SystemText.empty() ? "" : ": ",
                n.SystemText.c_str());
  }
  for (const std::string& folder : engine.FSaveParams->FIncompleteFolders)
    std::printf("incomplete folder: %s: its listing could not be read whole\n", folder.c_str());
  return failed > 0 || engine.FSaveParams->FIncompleteFolderCount > 0 ? 1 : 0;
}

bool ParseSkip(const std::string& text, TTriState& skip) {
  if (text == "yes")
    skip = TTriState::Yes;
  else if (text == "no")
    skip = TTriState::No;
  else if (text == "auto")
    skip = TTriState::Auto;
  else
    return false;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: scan_image IMAGE [--scan browse|deleted|lost|lostvolumes] [--list] [--save DIR] "
               "[--prematch on|off] [--skip yes|no|auto] [--content on|off]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string image = argv[1];
  std::string scan = "deleted";
  bool list = false;
  std::string saveDir;
  bool preMatch = false;
  // The shipped settings skip the blocks live files hold in deleted-file scans.
  TTriState skip = TTriState::Auto;
  // The window's deleted-file scenario leaves the search by content out with the shipped settings; the
  // engine's default for a disk has it.
  bool content = true;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scan" && i + 1 < argc)
      scan = argv[++i];
    else if (a == "--list")
      list = true;
    else if (a == "--save" && i + 1 < argc)
      saveDir = argv[++i];
    else if (a == "--prematch" && i + 1 < argc && (std::string(argv[i + 1]) == "on" || std::string(argv[i + 1]) == "off"))
      preMatch = std::string(argv[++i]) == "on";
    else if (a == "--skip" && i + 1 < argc && ParseSkip(argv[i + 1], skip))
      ++i;
    else if (a == "--content" && i + 1 < argc && (std::string(argv[i + 1]) == "on" || std::string(argv[i + 1]) == "off"))
      content = std::string(argv[++i]) == "on";
    else
      return Usage();
  }
  TScanType type;
  if (scan == "browse")
    type = TScanType::scanBrowse;
  else if (scan == "deleted")
    type = TScanType::scanDeletedFiles;
  else if (scan == "lost")
    type = TScanType::scanLostFiles;
  else if (scan == "lostvolumes")
    type = TScanType::scanLostVolumes;
  else
    return Usage();

  Logger = new TLogger();
  Logger->AddSink(std::make_unique<TCallbackLogSink>(
      TLogLevel::WARNING, [](TLogLevel, const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }));
  Logger->SetLogLevel(TLogLevel::WARNING);
  RegisterAllReaders();
  RegisterCarving({carvtest::Slot()});

  int rc = 0;
  {
    TImageList disks;
    TDisk* disk = disks.addImageDisk(image, true, true);
    TConsoleListener listener;
    TRecovery engine;
    engine.FListener = &listener;
    if (!disk || !engine.setDisk(disk)) {
      std::fprintf(stderr, "cannot open %s\n", image.c_str());
      rc = 1;
    } else {
      engine.FScanType = type;
      engine.setOption(TRecoveryOption::UseSigMatcherInRawAnalyser, preMatch);
      engine.scanParams->skipUsedAllocBlocks = skip;
      if (!content) engine.FEnabledFileSystems &= ~FsBit(TFileSystemType::Raw);
      const auto start = std::chrono::steady_clock::now();
      if (type == TScanType::scanLostVolumes) {
        engine.FEnabledFileSystems = FsBit(TFileSystemType::FAT) | FsBit(TFileSystemType::ExFAT) |
                                     FsBit(TFileSystemType::NTFS) | FsBit(TFileSystemType::HFS) |
                                     FsBit(TFileSystemType::ISO) | FsBit(TFileSystemType::EXT2);
        if (list)
          engine.FOnLostVolume = [start](TDisk* partition, TFileSystemType kind) {
            auto* p = dynamic_cast<TPartition*>(partition);
            if (!p) return;
            const int64_t perBlock = p->GetBlockSize() / 512;
            const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("volume\t%lld\t%lld\t%s\t%s\t%.3f\n", static_cast<long long>(p->firstBlock * perBlock),
                        static_cast<long long>(p->GetBlockCount() * perBlock), FileSystemKey(kind),
                        p->GetName().c_str(), at);
            std::fflush(stdout);
          };
      }
      int64_t bytes;
      if (type == TScanType::scanBrowse) {
        engine.openDiskAsVolume(true);
        bytes = disk->GetSize();
      } else {
        // As the window's worker runs it: one operation, whose log lines of one kind are bounded.
        Logger->BeginOperation();
        engine.doScan();
        Logger->EndOperation();
        bytes = engine.FScannedBytes;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("mounted=%d\n", engine.FAnalyseVolume && engine.FAnalyseVolume->hasFlag(TVolumeFlag::flag_mountSuccess));
      std::printf("bytes=%lld seconds=%.3f MB/s=%.1f\n", static_cast<long long>(bytes), seconds,
                  seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0);
      if (list && engine.FRootItem) ListItems(engine.FRootItem);
      if (!saveDir.empty() && engine.FRootItem) rc = SaveAll(engine, listener, saveDir);
    }
    engine.FListener = nullptr;
    engine.setDisk(nullptr);
  }
  delete Logger;
  Logger = nullptr;
  return rc;
}

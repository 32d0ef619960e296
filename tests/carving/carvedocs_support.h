/*
 * Helpers for the carving tests. Planted builds a sector-aligned byte disk with one file inside
 * it. TAnalyserRun runs a single analyser at any offset of such bytes. WriterFiles runs the Python
 * writer script once and keeps its output files by name. TCarveScan writes a random image file,
 * plants files in it, runs a lost-files scan through TRecovery and lists the carved items by path.
 */
#pragma once
// Shared by the archive, document and bulk carving tests: one analyser run over bytes planted in a
// disk of random bytes, the writers' files, and a whole carving scan through the engine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../engine/scan_fakes.h"
#include "carving/datastream.h"
#include "carving/formats/format.h"
#include "carving/rawanalyser.h"
#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

TStreamAnalyser* CreateZipStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateRARStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateLHAStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateGZStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateARStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateRPMStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateOLE2StreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateRTFStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreatePSTStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateMDBStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateMySQLStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateDWGStreamAnalyser(const TFormatContext&);
TStreamAnalyser* CreateBulkStreamAnalyser(const TFormatContext&);

namespace carvedocs {

using TFactory = TStreamAnalyser* (*)(const TFormatContext&);

// Copies the bytes one to one, so the string's size equals the vector's.
inline std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

inline std::string ReadFile(const std::string& path) {
  return TTempDir::ReadFile(path);
}

// Random bytes, then the file at 4096, then random bytes again.
inline std::vector<uint8_t> Planted(const std::string& file, size_t before = 4096, size_t after = 8192) {
  // The fixed seed makes the surrounding random bytes the same on every run, so a chance match in
  // them behaves the same each time.
  std::mt19937 rng(7);
  std::vector<uint8_t> disk(before + file.size() + after);
  for (auto& b : disk) b = static_cast<uint8_t>(rng());
  std::copy(file.begin(), file.end(), disk.begin() + static_cast<std::ptrdiff_t>(before));
  // Rounds up to whole 512-byte sectors and pads with zero bytes. For example, a 1000-byte file
  // gives 4096 + 1000 + 8192 = 13288 bytes, which becomes 13312 (26 sectors) with 24 zeros at the
  // end.
  disk.resize((disk.size() + 511) / 512 * 512);
  return disk;
}

// One analyser over an in-memory disk behind the engine's cache.
class TAnalyserRun {
public:
  TAnalyserRun(TFactory factory, const std::vector<uint8_t>& bytes) {
    // The sector count is size / 512, so any bytes past the last whole sector would be dropped;
    // Planted's rounding avoids this.
    Disk = std::make_unique<TFakeDisk>(static_cast<int64_t>(bytes.size() / 512));
    std::copy(bytes.begin(), bytes.end(), Disk->Data.begin());
    Cache = std::make_unique<TCachedDisk>(Disk.get(), 8 * 4096, 4096);
    EXPECT_TRUE(Cache->open(false));
    Inner = std::make_unique<TDiskDataStream>(Cache.get());
    Stream = std::make_unique<TComfortDataStream>(Inner.get());
    Analyser.reset(factory(TFormatContext{}));
  }
  // Frees the objects in reverse order of building, so nothing still reads through the cache when
  // it is closed.
  ~TAnalyserRun() {
    Analyser.reset();
    Stream.reset();
    Inner.reset();
    Cache->close();
  }
  bool At(int64_t offset) {
    // Clears the result before each call, so nothing from an earlier offset carries into this one.
    Result.Clear();
    Stream->Seek(offset, 0);
    const bool found = Analyser->Analyse(*Stream, Result);
    // Whatever byte order the analyser switches to while reading, it must leave the shared stream
    // in little-endian mode.
    EXPECT_TRUE(Stream->LittleEndian);
    return found;
  }

  std::unique_ptr<TFakeDisk> Disk;
  std::unique_ptr<TCachedDisk> Cache;
  std::unique_ptr<TDiskDataStream> Inner;
  std::unique_ptr<TComfortDataStream> Stream;
  std::unique_ptr<TStreamAnalyser> Analyser;
  TAnalyseResult Result;
};

// The writers' files, made once per test program in a temporary folder.
inline const std::map<std::string, std::string>& WriterFiles() {
  static TTempDir dir;
  // The lambda runs once per test program. If the script fails, the empty map is kept and is not
  // retried.
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> out;
    const char* src = std::getenv("KV_SOURCE_DIR");
    // Falls back to the current directory when KV_SOURCE_DIR is not set.
    const std::string script = std::string(src ? src : ".") + "/tests/carving/docs_writers.py";
    int rc = -1;
    RunCapture({Python3(), script, dir.Path}, &rc);
    if (rc != 0) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path))
      out[e.path().filename().string()] = ReadFile(e.path().string());
    return out;
  }();
  return files;
}

// A whole carving scan of an image of random bytes with files planted at sector offsets; the program's
// own analysers through the engine.
class TCarveScan {
public:
  TCarveScan(int64_t size, const std::vector<std::pair<int64_t, std::string>>& plants) {
    Image = Dir / "scan.img";
    {
      std::mt19937_64 rng(11);
      std::vector<uint64_t> chunk(1 << 16);
      std::ofstream out(Image, std::ios::binary);
      // Writes in chunks of 65536 × 8 = 524288 bytes, so the image is size rounded up to 512 KiB.
      // A size of 1 still gives one full chunk.
      for (int64_t done = 0; done < size; done += static_cast<int64_t>(chunk.size() * 8)) {
        for (auto& w : chunk) w = rng();
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
      }
    }
    // Runs after the ofstream's scope has closed it, so the random bytes are flushed before the
    // plants overwrite them.
    for (const auto& [ofs, bytes] : plants) WriteAt(Image, ofs, bytes.data(), bytes.size());
  }
  void Run(uint64_t options, bool preMatch, const std::string& filter = "", const std::string& sigFile = "") {
    Disk = std::make_unique<TImageDisk>(Image);
    Engine = std::make_unique<TRecovery>();
    // The driver reads the signature file and the text option when it is made.
    Engine->FSignatureFile = sigFile;
    // The options are added both before and after setDisk; OR-ing them twice leaves the same bits
    // set.
    Engine->FOptions |= options;
    Engine->FRawAnalyser = std::make_unique<TRawAnalyser>(Engine.get());
    // ASSERT_TRUE returns from Run on failure, which leaves the scan undone.
    ASSERT_TRUE(Engine->setDisk(Disk.get()));
    Engine->FScanType = TScanType::scanLostFiles;
    Engine->FOptions |= options;
    Engine->setOption(TRecoveryOption::UseSigMatcherInRawAnalyser, preMatch);
    Engine->FMimeFilter = filter;
    Engine->doScan();
  }
  ~TCarveScan() {
    // Detaches the disk from the engine before either object is freed.
    if (Engine) Engine->setDisk(nullptr);
    Engine.reset();
    Disk.reset();
  }
  // Returns null if the engine's raw analyser is not a TRawAnalyser.
  TRawAnalyser* Raw() { return dynamic_cast<TRawAnalyser*>(Engine->FRawAnalyser.get()); }
  // Every carved file as path -> size.
  std::map<std::string, int64_t> Items() {
    std::map<std::string, int64_t> out;
    // Walks depth first with an explicit stack. Each container adds its name and "/" to its
    // children's paths, and only non-container items get a size. Two items with the same path keep
    // the size of the one listed last.
    std::vector<std::pair<TVolumeItem*, std::string>> stack{{Engine->FRootItem, ""}};
    while (!stack.empty()) {
      auto [item, prefix] = stack.back();
      stack.pop_back();
      for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
        TVolumeItem* c = item->getChild(i, true);
        const std::string path = prefix + c->getName();
        if (c->isContainer()) stack.push_back({c, path + "/"});
        else out[path] = c->getSize();
      }
    }
    return out;
  }

  TTempDir Dir;
  std::string Image;
  std::unique_ptr<TImageDisk> Disk;
  std::unique_ptr<TRecovery> Engine;
};

}  // namespace carvedocs

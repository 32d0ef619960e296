#pragma once
// Shared by the fuzz targets: a logger that formats every message (so a disk's bytes reach each log
// format) and throws it away, an in-memory disk holding the input, and a scratch file for the readers
// that only take a file name.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/logging.h"
#include "storage/disks.h"

namespace fuzzsupport {

// Set KV_FUZZ_LOG=1 to see the lines on standard error while looking into one input.
class TDiscardSink : public TLogSink {
public:
  TDiscardSink() : TLogSink(TLogLevel::DEBUG2, "TDiscardSink"), Show(getenv("KV_FUZZ_LOG") != nullptr) {}
  void WriteMessage(TLogLevel, const std::string& text) override {
    Bytes += text.size();
    if (Show) std::fprintf(stderr, "%s\n", text.c_str());
  }
  size_t Bytes = 0;
  bool Show;
};

// Installs the global logger once, at the most verbose level.
inline void InstallLogger() {
  static bool installed = [] {
    Logger = new TLogger();
    Logger->AddSink(std::make_unique<TDiscardSink>());
    Logger->SetLogLevel(TLogLevel::DEBUG2);
    return true;
  }();
  (void)installed;
}

// The input at the start of a disk of at least minBlocks blocks; the rest reads as zeros, so a seed
// need only hold the blocks its table uses. Reads past the disk's end fail as on a real device.
class TMemoryDisk : public TDisk {
public:
  TMemoryDisk(const uint8_t* data, size_t size, uint32_t blockSize, int64_t minBlocks) : TDisk("TMemoryDisk") {
    SetBlockSize(blockSize);
    const int64_t inputBlocks = static_cast<int64_t>((size + blockSize - 1) / blockSize);
    FBlockCount = std::max(inputBlocks, minBlocks);
    FName = "fuzz";
    Data.assign(data, data + size);
  }
  ~TMemoryDisk() override { releaseDevice(); }

  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    const uint64_t bs = GetBlockSize();
    if (first < 0 || first + static_cast<int64_t>(count) > FBlockCount) return false;
    const uint64_t from = static_cast<uint64_t>(first) * bs;
    const uint64_t bytes = static_cast<uint64_t>(count) * bs;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t have = from < Data.size() ? std::min<uint64_t>(bytes, Data.size() - from) : 0;
    if (have) std::memcpy(out, Data.data() + from, have);
    std::memset(out + have, 0, bytes - have);
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }

  std::vector<uint8_t> Data;
};

// A file in a private folder (in memory where /dev/shm exists) that holds the input for readers taking
// a file name. The folder lives for the whole process.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string pattern = base + "/kvfuzz.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    static std::string made(name.data());
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(made, ec);
    });
    return made;
  }();
  return folder;
}

inline std::string WriteScratchFile(const std::string& name, const void* data, size_t size) {
  const std::string path = ScratchFolder() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();
  }
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

}  // namespace fuzzsupport

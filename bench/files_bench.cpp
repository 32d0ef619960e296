/*
 * Times two code paths with Google Benchmark: reading a generated CR LF log one line at a time
 * through TTextReaderWriter, and listing `*.jpg` files in a generated 100-folder tree through
 * ListFiles. Both benchmarks write their data under the single temporary folder that Dir() creates
 * on first use. GeneratedLog writes its file only once and keeps the path in a static. Each
 * benchmark builds its data before its timed loop, so the setup time is not counted.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/textreader.h"
#include "core/unicodestream.h"
#include "core/utils.h"

namespace {

// A private folder for the generated data, removed when the program ends.
struct TBenchDir {
  TBenchDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable buffer; if
    // mkdtemp fails, Path stays empty and the destructor deletes nothing.
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvbench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) Path = tmpl;
  }
  ~TBenchDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

TBenchDir& Dir() {
  static TBenchDir dir;
  return dir;
}

// A log of lines shaped like the program's own, CR LF ended, of about `bytes` bytes.
const std::string& GeneratedLog(int64_t bytes) {
  static std::string name;
  // The first call decides the file, so a later call with a different `bytes` gets the same file
  // back.
  if (!name.empty()) return name;
  name = Dir().Path + "/korvesta_log.txt";
  std::ofstream out(name, std::ios::binary);
  std::string block;
  // Lines are added until the block reaches 1 MiB; the run of x characters cycles through 0 to 59,
  // so line lengths vary.
  for (int i = 0; block.size() < (1 << 20); ++i)
    block += "2026-12-12 14:00:00.123 [INFO] TRecovery > scan block " + std::to_string(i * 4096) +
             " of volume /dev/sdb1, " + std::string(static_cast<size_t>(i % 60), 'x') + "\r\n";
  // Only whole blocks are written, so the size is `bytes` rounded up to the next multiple of the
  // block size; with 1 GiB and a block just over 1 MiB, that takes at most 1024 writes.
  for (int64_t written = 0; written < bytes; written += static_cast<int64_t>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return name;
}

void BM_ReadLn(benchmark::State& state) {
  const std::string& name = GeneratedLog(state.range(0));
  int64_t total = 0;
  for (auto _ : state) {
    TTextReaderWriter reader(name, fmOpenRead);
    std::string line;
    int64_t lines = 0;
    while (!reader.Eof()) {
      reader.ReadLn(line);
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
    // Each pass adds the file's size, so the reported throughput is in file bytes.
    total += FileSizeUNC(name);
  }
  state.SetBytesProcessed(total);
}
// A single pass over 1 GiB is enough, so the iteration count is fixed at one.
BENCHMARK(BM_ReadLn)->Arg(int64_t{1} << 30)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string root = Dir().Path + "/tree";
  // 100 folders of count / 100 files each.
  for (int d = 0; d < 100; ++d) {
    std::string folder = root + "/folder " + std::to_string(d);
    ForceDirectoriesUNC(folder);
    // Each file is created empty, and only its name matters; with 100000 that is 1000 files per
    // folder.
    for (int f = 0; f < count / 100; ++f) FileCloseUNC(FileCreateUNC(folder + "/file" + std::to_string(f) + ".jpg"));
  }
  for (auto _ : state) {
    std::vector<std::string> list;
    ListFiles(list, root, "*.jpg", false, false);
    benchmark::DoNotOptimize(list.data());
    state.counters["entries"] = static_cast<double>(list.size());
  }
  // Items are the files expected in each listing, multiplied by the number of passes.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListFiles)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

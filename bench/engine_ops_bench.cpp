// Image creation with MD5 from a file-backed disk in tmpfs (compare with `dd bs=8M | md5sum` on the
// same file), and the round trip of one listener call marshalled to the window thread.
// KV_BENCH_IMAGE_MIB sets the disk size (default 1024); KV_BENCH_DIR the folder (default /dev/shm).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.h"
#include "core/mainthreadqueue.h"
#include "engine/recovery.h"
#include "engine/recoverylistener.h"
#include "storage/imagedisk.h"
#include "tests/support/quietlistener.h"

namespace {

std::string BenchDir() {
  const char* dir = std::getenv("KV_BENCH_DIR");
  return dir && *dir ? dir : "/dev/shm";
}

int64_t ImageBytes() {
  const char* mib = std::getenv("KV_BENCH_IMAGE_MIB");
  return (mib && *mib ? std::atoll(mib) : 1024) * 1048576;
}

// A file of random bytes; the benchmark removes it again.
std::string MakeSourceFile() {
  const std::string p = BenchDir() + "/kv_bench_disk.bin";
  {
    std::mt19937_64 rng(1);
    std::vector<uint64_t> buf(1 << 17);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int64_t done = 0; done < ImageBytes(); done += static_cast<int64_t>(buf.size() * 8)) {
      for (auto& v : buf) v = rng();
      if (::write(fd, buf.data(), buf.size() * 8) < 0) break;
    }
    ::close(fd);
  }
  return p;
}

void BM_CreateImageWithMd5(benchmark::State& state) {
  Logger = new TLogger();
  const std::string source = MakeSourceFile();
  const std::string image = BenchDir() + "/kv_bench_image.bin";
  {
    TRecovery engine;
    for (auto _ : state) {
      TImageDisk disk(source);
      if (!engine.doCreateImageFile(&disk, image)) state.SkipWithError("image creation failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * ImageBytes());
  ::unlink(image.c_str());
  ::unlink(source.c_str());
  ::unlink((BenchDir() + "/kv_bench_image_info.txt").c_str());
  delete Logger;
  Logger = nullptr;
}
BENCHMARK(BM_CreateImageWithMd5)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The benchmark thread stands for the worker; a second thread is the window draining the queue.
void BM_MarshalledProgressRoundTrip(benchmark::State& state) {
  TMainThreadQueue queue;
  TQuietListener listener;
  std::atomic<bool> stop{false};
  std::thread window([&] {
    queue.SetMainThread(std::this_thread::get_id());
    while (!stop) {
      queue.WaitForWork(std::chrono::milliseconds(10));
      queue.Drain();
    }
  });
  while (queue.IsMainThread()) std::this_thread::yield();
  for (auto _ : state) {
    bool answer = false;
    queue.Call([&] { answer = listener.RecoveryProgress(50.0); });
    benchmark::DoNotOptimize(answer);
  }
  stop = true;
  queue.Wake();
  window.join();
}
BENCHMARK(BM_MarshalledProgressRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

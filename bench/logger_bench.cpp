#include <benchmark/benchmark.h>

#include "core/logging.h"

namespace {

class TNullSink : public TLogSink {
public:
  TNullSink() : TLogSink(TLogLevel::INFO, "TNullSink") {}
  void WriteMessage(TLogLevel, const std::string&) override {}
};

// A DEBUG2 trace in an inner loop while the level is INFO: one relaxed load and a compare.
void BM_FilteredLogFmt(benchmark::State& state) {
  if (state.thread_index() == 0) {
    Logger = new TLogger();
    Logger->AddSink(std::make_unique<TNullSink>());
    Logger->Level = TLogLevel::INFO;
  }
  int64_t i = 0;
  for (auto _ : state) Logger->LogFmt(TLogLevel::DEBUG2, "block %d of %s", ++i, "disk");
  if (state.thread_index() == 0) {
    delete Logger;
    Logger = nullptr;
  }
}
BENCHMARK(BM_FilteredLogFmt)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();

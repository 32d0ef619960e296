#pragma once
// Runs a test body that could deadlock on a thread of its own. A hang ends the test program within the
// given time with a line naming it, instead of holding CTest until its own time-out; the stuck thread
// still holds its locks, so nothing after it (not even the fixture's tear-down) could run anyway.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

inline void RunWithWatchdog(const std::string& what, std::chrono::seconds limit, std::function<void()> body) {
  struct TState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
  };
  auto state = std::make_shared<TState>();
  std::thread worker([state, body = std::move(body)] {
    body();
    std::lock_guard<std::mutex> g(state->Lock);
    state->Finished = true;
    state->Done.notify_all();
  });
  std::unique_lock<std::mutex> g(state->Lock);
  if (!state->Done.wait_for(g, limit, [&] { return state->Finished; })) {
    std::fprintf(stderr, "HANG: %s did not finish within %lld s (deadlock?)\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  g.unlock();
  worker.join();
}

#include "core/ownfiles.h"

#include <map>
#include <mutex>

namespace {
struct TState {
  std::mutex Lock;
  TSourceTest Current;
  std::vector<TSourceTest> Run;
  std::map<int, std::function<void()>> Watchers;
  int NextWatcher = 1;
  std::map<std::string, std::string> Places;
  bool Told = false;
};

TState& State() {
  static TState state;
  return state;
}

// The tests run outside the lock: they look at the machine's devices and may log.
bool AnyLies(const std::vector<TSourceTest>& tests, const std::string& path) {
  for (const TSourceTest& test : tests)
    if (test && test(path)) return true;
  return false;
}
}  // namespace

void SetRecoverySource(TSourceTest test) {
  std::vector<std::function<void()>> watchers;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    s.Current = test;
    if (test) s.Run.push_back(std::move(test));
    for (const auto& [id, watcher] : s.Watchers) watchers.push_back(watcher);
  }
  for (const auto& watcher : watchers) watcher();
}

bool RecoverySourceKnown() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return !s.Run.empty();
}

bool LiesOnRecoverySource(const std::string& path) {
  TSourceTest current;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    current = s.Current;
  }
  return !path.empty() && current && current(path);
}

bool LiesOnAnyRecoverySource(const std::string& path) {
  std::vector<TSourceTest> run;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    run = s.Run;
  }
  return !path.empty() && AnyLies(run, path);
}

int AddSourceWatcher(std::function<void()> watcher) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  const int id = s.NextWatcher++;
  s.Watchers[id] = std::move(watcher);
  return id;
}

void RemoveSourceWatcher(int id) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Watchers.erase(id);
}

void SetOwnPlace(const std::string& what, const std::string& path) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (path.empty())
    s.Places.erase(what);
  else
    s.Places[what] = path;
}

std::vector<TOwnPlace> TakeOwnPlacesOnSourceNotice() {
  TSourceTest current;
  std::map<std::string, std::string> places;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Told || !s.Current) return {};
    current = s.Current;
    places = s.Places;
  }
  std::vector<TOwnPlace> onSource;
  for (const auto& [what, path] : places)
    if (current(path)) onSource.push_back({what, path});
  if (onSource.empty()) return {};
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (s.Told) return {};
  s.Told = true;
  return onSource;
}

void ResetRecoverySources() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Current = nullptr;
  s.Run.clear();
  s.Told = false;
}

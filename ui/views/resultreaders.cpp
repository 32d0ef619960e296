#include "ui/views/resultreaders.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/logging.h"

namespace {
struct TResultReader {
  const void* Owner;
  std::function<void()> LetGo;
};
std::vector<TResultReader> gReaders;
std::vector<TResultReaders::THold*> gHolds;
std::vector<std::function<void()>> gWaitingFrees;
}  // namespace

void TResultReaders::Add(const void* owner, std::function<void()> letGo) {
  Remove(owner);
  gReaders.push_back({owner, std::move(letGo)});
}

void TResultReaders::Remove(const void* owner) {
  gReaders.erase(std::remove_if(gReaders.begin(), gReaders.end(), [owner](const TResultReader& r) { return r.Owner == owner; }),
                 gReaders.end());
}

TResultReaders::THold::THold(std::function<void()> stop) : FStop(std::move(stop)) { gHolds.push_back(this); }

TResultReaders::THold::~THold() {
  gHolds.erase(std::remove(gHolds.begin(), gHolds.end(), this), gHolds.end());
  if (!gHolds.empty()) return;
  // The last walk is off the stack: the frees that waited for it run now.
  std::vector<std::function<void()>> frees;
  frees.swap(gWaitingFrees);
  for (auto& free : frees) {
    try {
      FreeWhenSafe(std::move(free));
    } catch (const std::exception& e) {
      if (Logger) Logger->LogFmt(TLogLevel::ERROR, "TResultReaders: freeing the results failed: %s", e.what());
    }
  }
}

bool TResultReaders::Held() { return !gHolds.empty(); }

void TResultReaders::FreeWhenSafe(std::function<void()> free) {
  if (!gHolds.empty()) {
    // A stop may end a hold's work but never its scope: the copy keeps the loop safe anyway.
    const std::vector<THold*> holds = gHolds;
    for (THold* h : holds)
      if (h->FStop) h->FStop();
    gWaitingFrees.push_back(std::move(free));
    return;
  }
  // A reader's letting go may remove readers (a window goes): each is looked up again before its turn.
  std::vector<const void*> owners;
  for (const TResultReader& r : gReaders) owners.push_back(r.Owner);
  for (const void* owner : owners) {
    auto it = std::find_if(gReaders.begin(), gReaders.end(), [owner](const TResultReader& r) { return r.Owner == owner; });
    if (it == gReaders.end() || !it->LetGo) continue;
    const std::function<void()> letGo = it->LetGo;
    letGo();
  }
  if (free) free();
}

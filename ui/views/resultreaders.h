#pragma once
// The windows that read items of the result tree beside the main window's views (the item viewer, the
// properties, the open command's copy), and the one rule every free of result items follows: each
// reader lets go of its items first, and work that walks the items further down the stack (it serves
// window events meanwhile) is asked to stop and holds the free until it has returned.
// Window thread only.

#include <functional>

class TResultReaders {
public:
  // A window that may hold result items registers how it lets go of them; owner is its key.
  static void Add(const void* owner, std::function<void()> letGo);
  static void Remove(const void* owner);

  // Work on the stack that walks result items; stop (may be empty) asks it to end early.
  class THold {
  public:
    explicit THold(std::function<void()> stop);
    ~THold();
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

  private:
    friend class TResultReaders;
    std::function<void()> FStop;
  };
  static bool Held();

  // With a hold on the stack the holders are asked to stop and free runs once the last hold has ended;
  // otherwise every reader lets go, then free runs. An empty free only makes the readers let go.
  static void FreeWhenSafe(std::function<void()> free);
};

#pragma once
// The largest single allocation made through operator new while a watch is open. The program's operator
// new and delete are replaced here: include this header in one source file of a test program only.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kvtest {
inline std::atomic<bool> WatchingAllocations{false};
inline std::atomic<size_t> LargestAllocation{0};

// Opens a watch for its lifetime; Largest() is the biggest request made meanwhile, in bytes.
class TAllocationWatch {
public:
  TAllocationWatch() {
    LargestAllocation = 0;
    WatchingAllocations = true;
  }
  ~TAllocationWatch() { WatchingAllocations = false; }
  TAllocationWatch(const TAllocationWatch&) = delete;
  TAllocationWatch& operator=(const TAllocationWatch&) = delete;
  size_t Largest() const { return LargestAllocation; }
};
}  // namespace kvtest

void* operator new(std::size_t size) {
  if (kvtest::WatchingAllocations) {
    size_t seen = kvtest::LargestAllocation;
    while (size > seen && !kvtest::LargestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

#pragma once
// Code run on a thread whose stack is of a chosen size, as a worker of the program's would run it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

// Runs fn on a thread of its own whose stack holds stackBytes, as a worker of a program with a small stack
// would: what recurses once per folder of a deep tree runs out of it.
inline void RunOnStackOf(size_t stackBytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread;
  auto* task = new std::function<void()>(fn);
  auto entry = [](void* arg) -> void* {
    auto* f = static_cast<std::function<void()>*>(arg);
    (*f)();
    delete f;
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, entry, task), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

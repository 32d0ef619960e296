#pragma once
// The entry points of a fuzz target. Under libFuzzer (./fuzz.sh) they are LLVMFuzzerTestOneInput and
// LLVMFuzzerInitialize; the replay program of the tests holds every target, compiled together, so there
// each registers under its source's name (aac_fuzz.cpp: "aac").
#include <cstddef>
#include <cstdint>

#ifdef KV_LIBFUZZER
#define KV_FUZZ_TARGET(...) extern "C" int LLVMFuzzerTestOneInput(__VA_ARGS__)
#define KV_FUZZ_INIT(...) extern "C" int LLVMFuzzerInitialize(__VA_ARGS__)
#else
namespace kvfuzz {
using TTestOneInput = int (*)(const uint8_t* data, size_t size);
using TInitialize = int (*)(int* argc, char*** argv);
// Answers true; the replay program runs what was registered under the name it is given.
bool Register(const char* sourceFile, TTestOneInput testOneInput, TInitialize initialize);
}  // namespace kvfuzz
#define KV_FUZZ_CAT_(a, b) a##b
#define KV_FUZZ_CAT(a, b) KV_FUZZ_CAT_(a, b)
#define KV_FUZZ_ENTRY_(id, one, init, ...)                                                             \
  static int id(__VA_ARGS__);                                                                          \
  [[maybe_unused]] static const bool KV_FUZZ_CAT(id, _registered) = ::kvfuzz::Register(__FILE__, one, init); \
  static int id(__VA_ARGS__)
#define KV_FUZZ_TARGET_(id, ...) KV_FUZZ_ENTRY_(id, id, nullptr, __VA_ARGS__)
#define KV_FUZZ_INIT_(id, ...) KV_FUZZ_ENTRY_(id, nullptr, id, __VA_ARGS__)
#define KV_FUZZ_TARGET(...) KV_FUZZ_TARGET_(KV_FUZZ_CAT(kvfuzz_one_, __COUNTER__), __VA_ARGS__)
#define KV_FUZZ_INIT(...) KV_FUZZ_INIT_(KV_FUZZ_CAT(kvfuzz_init_, __COUNTER__), __VA_ARGS__)
#endif

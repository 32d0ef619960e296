#pragma once
// A settings file's bytes as the program stores them (scrambled) and back to their text.

#include <cstdint>
#include <string>

#include "core/encryptedinifile.h"

inline std::string Scramble(std::string text) {
  uint8_t state = ScrambleStartState;
  ScrambleBytes(state, reinterpret_cast<uint8_t*>(text.data()), text.size());
  return text;
}

inline std::string Unscramble(std::string bytes) {
  uint8_t state = ScrambleStartState;
  UnscrambleBytes(state, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  return bytes;
}

// Prepares the shipped default settings: reads plain INI text, stores its checksum in
// [validation] OEMEditChecksum and writes it scrambled, with the program's own INI writer and transform.
#include <cstdio>
#include <string>

#include "core/config.h"
#include "core/encryptedinifile.h"
#include "core/inifile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kvsignini <plain.ini> <scrambled.ini>\n");
    return 2;
  }
  std::string text;
  if (!ReadWholeFile(argv[1], text)) {
    fprintf(stderr, "kvsignini: cannot read %s\n", argv[1]);
    return 1;
  }
  TIniFile ini;
  ini.LoadFromText(text);
  SignIniFile(ini);
  std::string bytes = ini.ToText();
  uint8_t state = ScrambleStartState;
  ScrambleBytes(state, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
  FILE* out = fopen(argv[2], "wbe");
  if (!out || fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || fclose(out) != 0) {
    fprintf(stderr, "kvsignini: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}

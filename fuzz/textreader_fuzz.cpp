// The text reader's line splitting (bad-block lists, logs read back): every line must end where a line
// end stands, no line may hold an LF, and each call must move on, or a caller looping to the end hangs.
// ctest-labels: core
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/streams.h"
#include "core/textreader.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::InstallLogger();
  {
    TBufMemoryStream stream(data, static_cast<int64_t>(size));
    TTextReaderWriter reader(&stream, false);
    std::string line;
    size_t consumed = 0;
    while (!reader.Eof()) {
      const int64_t before = stream.Position();
      const bool ended = reader.ReadLn(line);
      const int64_t after = stream.Position();
      if (after <= before || after > static_cast<int64_t>(size)) __builtin_trap();
      if (line.find('\n') != std::string::npos) __builtin_trap();
      const int64_t endLength = after - before - static_cast<int64_t>(line.size());
      if (ended) {
        if (data[after - 1] != '\n' || (endLength != 1 && endLength != 2)) __builtin_trap();
        if (endLength == 2 && data[after - 2] != '\r') __builtin_trap();
      } else if (endLength != 0 && !(endLength == 1 && data[after - 1] == '\r')) {
        __builtin_trap();
      }
      consumed += static_cast<size_t>(after - before);
    }
    if (consumed != size) __builtin_trap();
  }
  {
    // Numbers and single bytes read from the same text, as the list readers mix them.
    TBufMemoryStream stream(data, static_cast<int64_t>(size));
    TTextReaderWriter reader(&stream, false);
    for (size_t steps = 0; !reader.Eof() && steps <= size; ++steps) {
      const int64_t before = stream.Position();
      (void)reader.ReadInt64();
      if (stream.Position() == before) (void)reader.ReadChar();
    }
  }
  return 0;
}

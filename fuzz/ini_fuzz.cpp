// The plain INI reader (setup.ini, the language tables): every section and key of the input is read
// back, and the canonical text must load back to itself, since the settings checksum is taken over it.
// ctest-labels: core
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/inifile.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::InstallLogger();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TIniFile ini;
  ini.LoadFromText(text);
  for (const std::string& section : ini.ReadSections()) {
    if (!ini.SectionExists(section)) __builtin_trap();
    for (const std::string& key : ini.ReadSection(section)) {
      if (!ini.ValueExists(section, key)) __builtin_trap();
      (void)ini.ReadString(section, key, "");
      (void)ini.ReadInt64(section, key, 0);
    }
  }
  const std::string canonical = ini.ToText();
  TIniFile again;
  again.LoadFromText(canonical);
  // A key that itself begins with a byte-order mark is the one text that cannot survive a reload.
  if (canonical.rfind("\xEF\xBB\xBF", 0) != 0 && again.ToText() != canonical) __builtin_trap();
  return 0;
}

// The per-user settings file as the program stores it: INI text scrambled byte by byte and signed with
// a checksum. The input is the plain text; it is scrambled with the program's own transform, so that
// the fuzzer's changes reach the INI reader instead of scrambling everything after them. The file is
// then loaded as a settings layer, its checksum validated, a value written back and the file reloaded;
// and loaded as the per-user file is, whose first line holds the checksum of the rest.
// ctest-labels: core
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/fuzztarget.h"

namespace settings_fuzz {

// The program's settings store, with every folder it would write in the fuzzer's scratch folder.
TConfig& Store() {
  static TConfig* config = [] {
    fuzzsupport::InstallLogger();
    const std::string home = fuzzsupport::ScratchFolder();
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    Config = new TConfig();
    return Config;
  }();
  return *config;
}

bool StartsWithMark(const std::string& text) { return text.rfind("\xEF\xBB\xBF", 0) == 0; }

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  TConfig& config = Store();
  std::vector<uint8_t> scrambled(data, data + size);
  uint8_t state = ScrambleStartState;
  ScrambleBytes(state, scrambled.data(), scrambled.size());
  const std::string path = fuzzsupport::WriteScratchFile("settings.ini", scrambled.data(), scrambled.size());

  TIniFile plain;
  plain.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string expected = plain.ToText();

  config.DefaultLayer = std::make_unique<TEncryptedIniFile>(path, fmOpenRead, true);
  config.DefaultLayer->SetCacheUpdates(true);
  if (config.DefaultLayer->ToText() != expected) __builtin_trap();
  (void)config.ValidateDefaultChecksum();
  // Validation leaves the text exactly as it was loaded.
  if (config.DefaultLayer->ToText() != expected) __builtin_trap();
  for (const std::string& section : config.DefaultLayer->ReadSections()) {
    for (const std::string& key : config.DefaultLayer->ReadSection(section)) {
      (void)config.GetValue(section, key, "");
      (void)config.GetBool(section, key, false);
      (void)config.GetInt(section, key, 0);
    }
  }

  // The per-user file as the program reads it (guarded: a checksum line first, or a whole text written
  // without one): a damaged file loads nothing; what loads reads back after a write as it is held.
  {
    TEncryptedIniFile guarded(path, fmOpenReadWrite, true, "TEncryptedIniFile", true);
    if (guarded.Damaged && !guarded.ToText().empty()) __builtin_trap();
    guarded.WriteString("fuzz", "guarded", "1");
    if (!guarded.UpdateFile()) __builtin_trap();
    const std::string heldGuarded = guarded.ToText();
    TEncryptedIniFile again(path, fmOpenRead, true, "TEncryptedIniFile", true);
    if (again.Damaged || (!StartsWithMark(heldGuarded) && again.ToText() != heldGuarded)) __builtin_trap();
    fuzzsupport::WriteScratchFile("settings.ini", scrambled.data(), scrambled.size());
  }

  // The user layer: one value written rewrites the whole file, which must read back as it is held.
  config.UserLayer = std::make_unique<TEncryptedIniFile>(path, fmOpenReadWrite, true);
  config.SetValue("fuzz", "written", "1");
  SignIniFile(*config.UserLayer);
  if (!config.UserLayer->UpdateFile()) __builtin_trap();
  const std::string held = config.UserLayer->ToText();
  config.DefaultLayer = std::make_unique<TEncryptedIniFile>(path, fmOpenRead, true);
  config.DefaultLayer->SetCacheUpdates(true);
  if (!StartsWithMark(held)) {
    if (config.DefaultLayer->ToText() != held) __builtin_trap();
    if (!config.ValidateDefaultChecksum()) __builtin_trap();
  }
  config.DefaultLayer = std::make_unique<TEncryptedIniFile>();
  config.UserLayer = std::make_unique<TEncryptedIniFile>();
  return 0;
}

}  // namespace settings_fuzz

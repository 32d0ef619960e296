// The language file: loaded as the program selects a locale, then every key of its "main" section is
// translated plain and with arguments, whose placeholders and printf formats come from the file.
// ctest-labels: core
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/inifile.h"
#include "core/lang.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/fuzztarget.h"

namespace lang_fuzz {

constexpr size_t kMaxKeys = 64;

const std::string& LanguageFolder() {
  static const std::string folder = [] {
    const std::string path = fuzzsupport::ScratchFolder() + "/lang";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::InstallLogger();
  LanguageFolder();
  fuzzsupport::WriteScratchFile("lang/fz.lif", data, size);
  TLanguage language;
  language.BasePath = fuzzsupport::ScratchFolder();
  language.FolderName = "lang";
  if (!language.setLocale("fz")) __builtin_trap();

  // The keys as the same INI reader sees them, so each one is looked up.
  TIniFile table;
  table.LoadFromText(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t n = 0;
  for (const std::string& key : table.ReadSection("main")) {
    if (++n > kMaxKeys) break;
    (void)language.translate("main", key);
    (void)language.translateFmt("main", key, 42, std::string("text"), 2.5);
    (void)language.translateFmt("main", key, "only");
    (void)language.translateFmt("main", key, int64_t(1) << 40, true);
  }
  (void)language.translate("main", "absent key");
  return 0;
}

}  // namespace lang_fuzz

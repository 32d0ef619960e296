/*
 * Translates keys through per-locale INI tables and derives number and date formats from them.
 * setliffoldername loads English, keeps it as the fallback table, then loads the preferred locale.
 * translate reads the current table, then the fallback, then returns the key itself, and finishes
 * by expanding "\n" and the branding macros. Both tables are held in shared_ptrs that are swapped
 * with atomic_store and read with atomic_load, so a lookup keeps whole snapshots while setLocale
 * replaces them. Until a table has been loaded, translate returns the key unchanged. The free
 * helpers go through the global Language and fall back to the key, or to locale defaults, when it
 * is null.
 */
#include "core/lang.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/environment.h"
#include "core/unicodestream.h"
#include "core/utils.h"

using enum TLogLevel;

// Global instance behind Tr, HasTr and TrOr; while it is null they answer with the key or their
// fallback.
TLanguage* Language = nullptr;

std::string globalProductNameShort, globalProductNameLong, globalCompanyName, globalProductURL, globalUpgradeURL,
    globalBuyURL, globalSupportMail;

namespace {
// Macro is the literal text searched for in a translation, Value is what replaces it, and Name is
// the value ResetBrandingMacros restores.
struct TBrandingMacro {
  const char* Macro;
  std::string* Value;
  const char* Name;
};
const TBrandingMacro BrandingMacros[] = {
    {"%globalproductnameshort%", &globalProductNameShort, "globalProductNameShort"},
    {"%globalproductnamelong%", &globalProductNameLong, "globalProductNameLong"},
    {"%globalcompanyname%", &globalCompanyName, "globalCompanyName"},
    {"%globalproducturl%", &globalProductURL, "globalProductURL"},
    {"%globalupgradeurl%", &globalUpgradeURL, "globalUpgradeURL"},
    {"%globalbuyurl%", &globalBuyURL, "globalBuyURL"},
    {"%globalsupportmail%", &globalSupportMail, "globalSupportMail"}};

// Sets the macros to their own names before anything can translate.
struct TBrandingInit {
  // Defined after the branding strings in this file, so they are already constructed when this
  // initializer assigns them.
  TBrandingInit() { ResetBrandingMacros(); }
} BrandingInit;

// pos moves past the inserted text, so a replacement that contains the searched text is not
// scanned again; replacing "a" with "aa" in "aa" gives "aaaa" and stops.
void ReplaceAllInPlace(std::string& text, std::string_view what, std::string_view with) {
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

struct TDisplayName {
  const char* Code;
  const char* Name;
  const char* OwnName;  // as the language writes itself
};
// Keys are the file codes, so "iw", "cz" and "no" appear here rather than the ISO codes that
// FileLanguageCode maps onto them.
const TDisplayName DisplayNames[] = {
    {"ar", "Arabic", "العربية"},
    {"de", "German", "Deutsch"},
    {"el", "Greek", "Ελληνικά"},
    {"en", "English", "English"},
    {"es", "Spanish", "Español"},
    {"fr", "French", "Français"},
    {"it", "Italian", "Italiano"},
    {"iw", "Hebrew", "עברית"},
    {"ja", "Japanese", "日本語"},
    {"ko", "Korean", "한국어"},
    {"nl", "Dutch", "Nederlands"},
    {"pt", "Portuguese", "Português"},
    {"ru", "Russian", "Русский"},
    {"tr", "Turkish", "Türkçe"},
    {"zh_cn", "Chinese (China)", "简体中文"},
    {"zh_tw", "Chinese (Taiwan)", "繁體中文"},
    {"cz", "Czech", "Čeština"},
    {"da", "Danish", "Dansk"},
    {"fi", "Finnish", "Suomi"},
    {"hu", "Hungarian", "Magyar"},
    {"no", "Norwegian", "Norsk"},
    {"pl", "Polish", "Polski"},
    {"sv", "Swedish", "Svenska"}};

// Widths and precisions of a translated printf text are capped: "%999999999d" in a damaged or hostile
// language file would make the formatter pad one status line to a gigabyte, and "*" would take the
// width from a count the program passes.
constexpr uint32_t kMaxPrintfField = 256;

// Scans each conversion's flag, width and precision characters. It answers false on "*" or on a
// number above kMaxPrintfField that is not followed by "$". "%%" is skipped whole. For example,
// "%300d" fails and "%5.2f" passes. "%1000$d" also passes, because its digits choose an argument
// rather than set a width.
bool PrintfFieldsBounded(const std::string& text) {
  size_t i = 0;
  while ((i = text.find('%', i)) != std::string::npos) {
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j + 1;
      continue;
    }
    while (j < text.size() && std::strchr("0123456789$-+ #.*'", text[j]) && text[j] != '\0') {
      if (text[j] == '*') return false;
      if (text[j] >= '1' && text[j] <= '9') {
        uint64_t value = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
          // The clamp at 2^32 keeps a long run of digits from overflowing value while still
          // leaving it above the cap.
          value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[j] - '0'), uint64_t(1) << 32);
          ++j;
        }
        // Digits before "$" choose an argument, which the formatter checks itself.
        if (value > kMaxPrintfField && (j >= text.size() || text[j] != '$')) return false;
        continue;
      }
      ++j;
    }
    // Scanning resumes at the conversion letter, which the next find skips because it is not "%".
    i = j;
  }
  return true;
}

// ISO codes whose language files carry older names.
std::string FileLanguageCode(const std::string& iso) {
  // Maps an ISO code from the environment onto the code used in the file name; any other code is
  // returned unchanged.
  if (iso == "he") return "iw";
  if (iso == "cs") return "cz";
  if (iso == "nb" || iso == "nn") return "no";
  return iso;
}
}  // namespace

// Gives each branding string its own variable name, so an unset macro shows up visibly in
// translated text.
void ResetBrandingMacros() {
  for (const auto& m : BrandingMacros) *m.Value = m.Name;
}

TLanguage::TLanguage() : TBaseObject("TLanguage") {}

// An empty stored value counts as undefined, so a key written as "key=" falls through to English
// and then to the key itself, with a warning. The literal two characters backslash-n become CR LF.
// The macro loop runs only when "%global" occurs, which keeps the common case to a single search.
std::string TLanguage::translate(std::string_view section, std::string_view key) const {
  auto current = CurrentTable();
  if (!current) return std::string(key);
  std::string value = current->ReadString(section, key, "");
  if (value.empty()) {
    if (auto fallback = std::atomic_load(&FFallback)) value = fallback->ReadString(section, key, "");
  }
  if (value.empty()) {
    if (Logger) Logger->LogFmt(WARNING, "translate: not defined section=%s, key=%s", section, key);
    value = std::string(key);
  }
  ReplaceAllInPlace(value, "\\n", "\r\n");
  if (value.find("%global") != std::string::npos)
    for (const auto& m : BrandingMacros) ReplaceAllInPlace(value, m.Macro, *m.Value);
  return value;
}

// "{n}" is replaced by the text of args[n]. Index text longer than nine digits, no closing brace,
// or an index past the end of args leaves the braces in place. With args "3" and "5", "{0} of {1}
// {2}" gives "3 of 5 {2}". An Unknown argument is dropped and warned about once per index.
std::string TLanguage::FillPlaceholders(const std::string& text, std::string_view key, const std::vector<TTrArg>& args,
                                        bool& replaced) const {
  // One pass over the translated text: placeholders that arguments bring in are never rewritten.
  replaced = false;
  std::string out;
  out.reserve(text.size());
  std::vector<bool> warned(args.size(), false);
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      size_t j = i + 1;
      size_t index = 0;
      bool digits = false;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i <= 9) {
        index = index * 10 + static_cast<size_t>(text[j] - '0');
        digits = true;
        ++j;
      }
      if (digits && j < text.size() && text[j] == '}' && index < args.size()) {
        replaced = true;
        const TTrArg& a = args[index];
        if (a.Kind == TTrArg::Unknown) {
          if (!warned[index] && Logger)
            Logger->LogFmt(WARNING, "unknown argument type in translation string: %s", key);
          warned[index] = true;
        } else {
          out += a.Value;
        }
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The unchanged text is returned whenever the bounds check fails or format throws, so one bad
// translation cannot stop the caller.
std::string TLanguage::FormatPrintf(const std::string& text, std::string_view key,
                                    const std::function<std::string(const std::string&)>& format) const {
  // Translations come from outside; a text that does not fit its arguments is shown unformatted.
  if (!PrintfFieldsBounded(text)) {
    if (Logger) Logger->LogFmt(WARNING, "Badly formatted translation string -- \"%s\"!", key);
    return text;
  }
  try {
    return format(text);
  } catch (const TFormatError&) {
    if (Logger) Logger->LogFmt(WARNING, "Badly formatted translation string -- \"%s\"!", key);
  } catch (const std::exception& e) {
    if (Logger)
      Logger->LogFmt(WARNING, "Unhandled %s exception while translating -- \"%s\"!", ExceptionClassName(e), e.what());
  }
  return text;
}

// Builds BasePath/FolderName/locale.lif. When the file is missing or the name is rejected, Locale
// and the current table stay as they were. Any exception also answers false and leaves the current
// table untouched.
bool TLanguage::setLocale(const std::string& locale) {
  try {
    std::string base = BasePath;
    if (base.empty() || base.back() != '/') base += '/';
    std::string folder = FolderName;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    FileName = base + folder + locale + ".lif";
    // A locale is a file name in the language folder, never a path out of it.
    bool plainName = !locale.empty() && locale.find('/') == std::string::npos && locale != "." && locale != "..";
    if (!plainName || !FileExistsUNC(FileName)) {
      if (Logger) Logger->LogFmt(ERROR, "TLanguage.setLocale: %s not found. Locale=%s", FileName, Locale);
      return false;
    }
    Locale = locale;
    if (Logger) {
      Logger->LogFmt(INFO, "TLanguage.setLocale: locale file found: %s", locale);
      Logger->LogFmt(INFO, "TLanguage.setLocale: filename=%s", FileName);
    }
    TMemoryStream copy;
    LoadTextFileToStream(FileName, copy);  // without the byte-order mark
    auto table = std::make_shared<TIniFile>();
    table->LoadFromText(copy.DataString());
    std::atomic_store(&FCurrent, std::shared_ptr<const TIniFile>(std::move(table)));
    if (Logger) Logger->Log(INFO, "TLanguage.setLocale: success");
    return true;
  } catch (...) {
    return false;
  }
}

// Order matters. BasePath becomes the folder above the one holding en.lif, both tables are
// cleared, English is loaded and copied into the fallback, and only then is the preferred locale
// tried. If that locale fails, English stays current.
void TLanguage::setliffoldername(const std::string& folderName) {
  FolderName = folderName;
  std::string en = LocateResource("en", "lif", folderName);
  std::string enFolder = en.empty() ? std::string() : en.substr(0, en.rfind('/') + 1);
  std::error_code ec;
  // When en.lif is not found, enFolder is empty and the base becomes the parent of the working
  // directory.
  std::filesystem::path above = std::filesystem::absolute(std::filesystem::path(enFolder + ".."), ec);
  BasePath = std::filesystem::weakly_canonical(above, ec).string();
  // weakly_canonical leaves the path empty on error, so the absolute form is kept instead.
  if (BasePath.empty()) BasePath = above.string();
  std::atomic_store(&FCurrent, std::shared_ptr<const TIniFile>());
  std::atomic_store(&FFallback, std::shared_ptr<const TIniFile>());
  if (Logger) Logger->Log(INFO, "TLanguage.setliffoldername: default lang init with locale \"en\"");
  setLocale("en");
  // English stays the second table: a key the chosen language's file lacks (a file cut short, an older
  // file) shows its English text, not the key.
  std::atomic_store(&FFallback, CurrentTable());
  std::string folder = BasePath;
  if (folder.empty() || folder.back() != '/') folder += '/';
  Locales = locateLanguageFileLocales(folder + FolderName);
  std::string preferred = getPreferredLocale(Locales);
  const auto& args = CmdLineArgs();
  // The command line of this start decides, not one read before.
  LocaleFromCommandLine = false;
  // Stops one short of the end so that every "-lang" has a value; when "-lang" appears more than
  // once, the last one wins.
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "-lang") {
      // File names are case-sensitive here and the shipped files are lower case.
      preferred = LowerAscii(args[i + 1]);
      LocaleFromCommandLine = true;
    }
  if (Logger) Logger->LogFmt(INFO, "TLanguage.setliffoldername: trying lang init with new locale: %s", preferred);
  setLocale(preferred);
}

// Lists the base name of every "*.lif" entry with at least one character before the extension, in
// readdir order, without sorting; a folder that cannot be opened gives an empty list.
std::vector<std::string> TLanguage::locateLanguageFileLocales(const std::string& folder) const {
  std::vector<std::string> result;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return result;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name.size() <= 4 || name.compare(name.size() - 4, 4, ".lif") != 0) continue;
    std::string code = name.substr(0, name.size() - 4);
    if (Logger) Logger->LogFmt(INFO, "TLanguage.locateLanguageFileLocales: found:%s", code);
    result.push_back(code);
  }
  closedir(dir);
  return result;
}

// Takes the first non-empty of LC_ALL, LC_MESSAGES and LANG. "pt_BR.UTF-8" gives language "pt" and
// territory "br"; "he_IL" gives "iw" and "il"; "C" gives two empty strings.
void TLanguage::SystemLocaleCodes(std::string& language, std::string& territory) {
  language.clear();
  territory.clear();
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string value;
  for (const char* v : vars)
    if (const char* s = getenv(v); s && *s) {
      value = s;
      break;
    }
  // language[_territory][.codeset][@modifier]
  size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  size_t us = value.find('_');
  language = LowerAscii(value.substr(0, us));
  if (us != std::string::npos) territory = LowerAscii(value.substr(us + 1, 2));
  if (language == "c" || language == "posix") language.clear();
  language = FileLanguageCode(language);
}

// Tries "language_territory" first, then the language alone, then "en". Matching ignores case and
// the result is lower case. With an empty territory, lang ends in "_" and only the language alone
// can match.
std::string TLanguage::getPreferredLocale(const std::vector<std::string>& locales) const {
  std::string language, territory;
  SystemLocaleCodes(language, territory);
  std::string lang = language + "_" + territory;
  std::string fallbacklang = language;
  if (Logger) {
    Logger->LogFmt(INFO, "TLanguage.getPreferredLocale: lang=%s", lang);
    Logger->LogFmt(INFO, "TLanguage.getPreferredLocale: fallbacklang=%s", fallbacklang);
  }
  for (const auto& l : locales)
    if (SameTextAscii(l, lang)) return LowerAscii(lang);
  if (!fallbacklang.empty())
    for (const auto& l : locales)
      if (SameTextAscii(l, fallbacklang)) return LowerAscii(fallbacklang);
  return "en";
}

std::string TLanguage::getLocaleDisplayName(const std::string& locale) {
  std::string code = LowerAscii(locale);
  for (const auto& d : DisplayNames)
    if (code == d.Code) return d.Name;
  return locale;
}

std::string TLanguage::getLocaleOwnName(const std::string& locale) {
  std::string code = LowerAscii(locale);
  for (const auto& d : DisplayNames)
    if (code == d.Code) return d.OwnName;
  return locale;
}

// Follows the same lookup order as translate and returns false before any table has been loaded.
bool TLanguage::isDefined(std::string_view section, std::string_view key) const {
  auto current = CurrentTable();
  if (!current) return false;
  if (!current->ReadString(section, key, "").empty()) return true;
  auto fallback = std::atomic_load(&FFallback);
  return fallback && !fallback->ReadString(section, key, "").empty();
}

std::string Tr(std::string_view key) {
  if (!Language) return std::string(key);
  return Language->translate("main", key);
}

bool HasTr(std::string_view key) { return Language && Language->isDefined("main", key); }

// Returns the fallback only when neither table defines the key, not when the translation equals
// the key.
std::string TrOr(std::string_view key, std::string_view fallback) {
  return HasTr(key) ? Tr(key) : std::string(fallback);
}

namespace {
// The language's date and time form as strftime takes it, with the spans of its date and time parts.
struct TDisplayForm {
  std::string Format;
  size_t DateFirst = std::string::npos, DateEnd = 0, TimeFirst = std::string::npos, TimeEnd = 0;
};

TDisplayForm LanguageDisplayForm() {
  // The language file writes the form with letters (dd.MM.yy HH:mm:ss), which any order of the parts
  // keeps readable; strftime takes it with its directives.
  const std::string form = Tr("other_datetimeform");
  static const std::pair<const char*, const char*> kParts[] = {{"yyyy", "%Y"}, {"yy", "%y"}, {"MM", "%m"}, {"dd", "%d"},
                                                                {"HH", "%H"},   {"mm", "%M"}, {"ss", "%S"}};
  // The first four entries of kParts are date parts and the rest are time parts.
  constexpr size_t kFirstTimePart = 4;
  TDisplayForm out;
  for (size_t i = 0; i < form.size();) {
    bool matched = false;
    for (size_t k = 0; k < std::size(kParts); ++k) {
      const auto& [letters, directive] = kParts[k];
      if (form.compare(i, std::strlen(letters), letters) != 0) continue;
      const size_t at = out.Format.size();
      out.Format += directive;
      size_t& first = k < kFirstTimePart ? out.DateFirst : out.TimeFirst;
      size_t& end = k < kFirstTimePart ? out.DateEnd : out.TimeEnd;
      first = std::min(first, at);
      end = out.Format.size();
      i += std::strlen(letters);
      matched = true;
      break;
    }
    if (matched) continue;
    if (form[i] == '%') out.Format += '%';
    out.Format += form[i++];
  }
  return out;
}
}  // namespace

// Without a translated form, the C locale's own date and time directives are used.
std::string DateTimeDisplayFormat() {
  if (!HasTr("other_datetimeform")) return "%x %X";
  return LanguageDisplayForm().Format;
}

// For "dd.MM.yy HH:mm:ss" this returns "%d.%m.%y". A form like "dd HH MM" puts the time inside the
// date span, so it returns "%x".
std::string DateDisplayFormat() {
  if (!HasTr("other_datetimeform")) return "%x";
  const TDisplayForm form = LanguageDisplayForm();
  // The date parts with what stands between them; a form that puts the time among them has no date alone.
  const bool timeBetween = form.TimeFirst != std::string::npos && form.TimeFirst < form.DateEnd &&
                           form.TimeEnd > form.DateFirst;
  if (form.DateFirst == std::string::npos || timeBetween) return "%x";
  return form.Format.substr(form.DateFirst, form.DateEnd - form.DateFirst);
}

std::string DecimalSeparator() { return TrOr("other_decimalseparator", "."); }

// Only a "." with a digit on each side is replaced, so "1.5" becomes "1,5" while "v." and "..."
// are left as they are.
std::string ShownDecimals(const std::string& text) {
  const std::string separator = DecimalSeparator();
  if (separator == ".") return text;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '.' && i > 0 && i + 1 < text.size() && digit(text[i - 1]) && digit(text[i + 1]))
      out += separator;
    else
      out += text[i];
  }
  return out;
}

// A separator follows each digit whose count of remaining digits is a non-zero multiple of three,
// so -1234567 with "," gives "-1,234,567". The first index keeps "-123" from becoming "-,123".
std::string ShownCount(int64_t number) {
  const std::string digits = std::to_string(number);
  const std::string separator = TrOr("other_thousandseparator", "");
  if (separator.empty()) return digits;
  const size_t first = digits[0] == '-' ? 1 : 0;
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    out += digits[i];
    const size_t after = digits.size() - 1 - i;
    if (i >= first && after > 0 && after % 3 == 0) out += separator;
  }
  return out;
}

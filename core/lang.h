#pragma once
// Translation of user texts: one INI table per locale ("<locale>.lif" in the language folder), looked up
// by key in section "main", with "{n}" argument placeholders and the branding macros.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/common.h"
#include "core/inifile.h"
#include "core/printf.h"

// Branding texts; each starts out holding its own name until the program body sets it from the settings.
extern std::string globalProductNameShort, globalProductNameLong, globalCompanyName, globalProductURL,
    globalUpgradeURL, globalBuyURL, globalSupportMail;
void ResetBrandingMacros();

// One argument of translateFmt. Only 32-bit integers, floating-point numbers and texts fill a
// placeholder; anything else (64-bit counts, Booleans, pointers) is blanked with a warning, so callers
// convert sizes deliberately.
struct TTrArg {
  enum TKind { Int32, Float, Text, Unknown } Kind = Unknown;
  std::string Value;

  template <typename T>
  static TTrArg From(const T& v) {
    using U = std::decay_t<T>;
    TTrArg a;
    if constexpr (std::is_same_v<U, int> || std::is_same_v<U, short> || std::is_same_v<U, signed char>) {
      a.Kind = Int32;
      a.Value = std::to_string(static_cast<int>(v));
    } else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, float>) {
      a.Kind = Float;
      a.Value = Sprintf("%.2f", static_cast<double>(v));
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
      a.Kind = Text;
      a.Value = std::string(v);
    } else if constexpr (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
      a.Kind = Text;
      a.Value = v;
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
      a.Kind = Text;
      a.Value = v ? v : "";
    }
    return a;
  }
};

class TLanguage : public TBaseObject {
public:
  TLanguage();

  std::string translate(std::string_view section, std::string_view key) const;

  template <typename... Args>
  std::string translateFmt(std::string_view section, std::string_view key, const Args&... args) const {
    std::string text = translate(section, key);
    std::vector<TTrArg> list{TTrArg::From(args)...};
    bool replaced = false;
    std::string out = FillPlaceholders(text, key, list, replaced);
    if (replaced) return out;
    return FormatPrintf(text, key, [&](const std::string& t) { return Sprintf(t, args...); });
  }

  bool setLocale(const std::string& locale);
  void setliffoldername(const std::string& folderName);
  std::vector<std::string> locateLanguageFileLocales(const std::string& folder) const;
  std::string getPreferredLocale(const std::vector<std::string>& locales) const;
  static std::string getLocaleDisplayName(const std::string& locale);
  // The language's name in the language itself ("Deutsch"), else the locale unchanged.
  static std::string getLocaleOwnName(const std::string& locale);
  // True when the current table (or the fallback) gives the key a text; logs nothing.
  bool isDefined(std::string_view section, std::string_view key) const;
  // The user's locale as language and territory codes in lower case ("de", "de"), read from the
  // locale environment the way the window library does; "he" and "cs" are mapped to the file codes.
  static void SystemLocaleCodes(std::string& language, std::string& territory);

  std::string FileName;
  std::string BasePath;
  std::string FolderName;
  std::string Locale;
  std::vector<std::string> Locales;
  bool LocaleFromCommandLine = false;

  bool HasTable() const { return CurrentTable() != nullptr; }

private:
  std::shared_ptr<const TIniFile> CurrentTable() const { return std::atomic_load(&FCurrent); }
  std::string FillPlaceholders(const std::string& text, std::string_view key, const std::vector<TTrArg>& args,
                               bool& replaced) const;
  std::string FormatPrintf(const std::string& text, std::string_view key,
                           const std::function<std::string(const std::string&)>& format) const;

  // Replaced whole on the window thread; a worker that translates meanwhile keeps the old table alive.
  std::shared_ptr<const TIniFile> FCurrent;
  std::shared_ptr<const TIniFile> FFallback;
};

extern TLanguage* Language;

std::string Tr(std::string_view key);

template <typename... Args>
std::string TrFmt(std::string_view key, const Args&... args) {
  if (!Language) return std::string(key);
  return Language->translateFmt("main", key, args...);
}

// Texts of the layers below the window, which also run without language files (their tools and
// tests): the translation when the current language has the key, else the built-in English text.
bool HasTr(std::string_view key);
std::string TrOr(std::string_view key, std::string_view fallback);
// The same for a printf text; the fallback is formatted with the same arguments.
template <typename... Args>
std::string TrFmtOr(std::string_view key, std::string_view fallback, const Args&... args) {
  if (HasTr(key)) return TrFmt(key, args...);
  return Sprintf(std::string(fallback), args...);
}

// The strftime form of a date and time shown to the user: the current language's ("other_datetimeform",
// written with dd, MM, yy, yyyy, HH, mm, ss), else the C library's locale form ("%x %X").
std::string DateTimeDisplayFormat();
// The date alone in the same form (dd.MM.yy), for a time stamp that keeps no time of day.
std::string DateDisplayFormat();

// The decimal separator of numbers shown to the user: the current language's ("other_decimalseparator"),
// else the point.
std::string DecimalSeparator();
// A text whose numbers are written with a decimal point ("22.81G", "50.00 %") as the window shows it: each
// point between two digits becomes the language's separator. Files, logs and settings keep the point.
std::string ShownDecimals(const std::string& text);
// A count or a decimal byte number as the window shows it: its digits in groups of three joined by the
// language's separator ("other_thousandseparator": German 1.234.567, English 1,234,567), plain without a
// language. Files, logs and settings keep the plain digits; hexadecimal numbers are never grouped.
std::string ShownCount(int64_t number);

/*
 * Decides the names saved items take in one destination folder. NameRulesOfFolder picks rules from
 * the folder's file system, and NameForRules replaces with "_" what those rules refuse.
 * TFolderNames hands out names and keeps a set of taken keys, compared the way the rules compare
 * names. Plan gives names in two passes so that unchanged names win over altered ones; Another
 * serves a name the destination refused, using strict rules or a numbered suffix.
 */
#include "engine/savenames.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/unicodestream.h"

namespace {
constexpr long kMsdosMagic = 0x4d44;      // vfat, msdos
constexpr long kExfatMagic = 0x2011BAB0;  // the kernel's exFAT

bool RefusedByWindows(unsigned char c) {
  switch (c) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return c < 0x20;
  }
}
}  // namespace

TNameRules NameRulesOfFolder(const std::string& folder) {
  struct statfs fs {};
  // A folder that statfs cannot query gets the default rules, which change no name.
  if (statfs(folder.c_str(), &fs) != 0) return {};
  if (fs.f_type == kMsdosMagic || fs.f_type == kExfatMagic) return StrictNameRules();
  // Linux file systems, and those a FUSE driver serves (what such a driver refuses shows when a name is
  // created: NameRefusedError).
  return {};
}

TNameRules StrictNameRules() { return {true, true, true, true}; }

std::string NameForRules(const std::string& name, const TNameRules& rules) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    // With Utf8Only a whole UTF-8 sequence is copied at once; a length of 0 is taken as an invalid
    // byte and becomes a single "_".
    const size_t n = rules.Utf8Only ? Utf8CharLength(name, i) : 1;
    if (n == 0) {
      out.push_back('_');
      ++i;
      continue;
    }
    const auto c = static_cast<unsigned char>(name[i]);
    // Only single-byte characters are checked against the Windows set, so the bytes of a
    // multi-byte sequence pass untouched: "a:b" under strict rules becomes "a_b".
    out.push_back(n == 1 && rules.WindowsCharacters && RefusedByWindows(c) ? '_' : name[i]);
    for (size_t k = 1; k < n; ++k) out.push_back(name[i + k]);
    i += n;
  }
  // Trailing dots and blanks are replaced, not removed, so the length is kept: "name. " becomes
  // "name__".
  if (rules.DropsTrailingDots)
    for (size_t i = out.size(); i > 0 && (out[i - 1] == '.' || out[i - 1] == ' '); --i) out[i - 1] = '_';
  return out;
}

bool NameRefusedError(int error) {
  // A FUSE driver may answer ENOENT for a name it refuses in a folder that exists.
  return error == EINVAL || error == EILSEQ || error == ENAMETOOLONG || error == ENOENT;
}

// ---------------------------------------------------------------------------------------------------

TFolderNames::TFolderNames(TNameRules rules) : FRules(rules) {}

std::string TFolderNames::Key(const std::string& name) const {
  std::string key = name;
  // Only ASCII letters are folded, so names that differ only in the case of other letters count as
  // different.
  if (FRules.IgnoresCase)
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string TFolderNames::Take(const std::string& name) {
  FTaken.insert(Key(name));
  return name;
}

std::string TFolderNames::Numbered(const std::string& name) {
  // Tries " (2)", " (3)" and so on, trimming the base so the name with its suffix fits
  // MaxFileNameBytes.
  for (int n = 2; n < INT_MAX; ++n) {
    const std::string suffix = " (" + std::to_string(n) + ")";
    const std::string base = TrimFileNameBytes(name, MaxFileNameBytes - suffix.size());
    const size_t dot = base.rfind('.');
    // The suffix goes before the last extension, so a short "a.txt" gives "a (2).txt"; a dot at
    // the start or the end is no extension, so ".bashrc" gives ".bashrc (2)".
    const bool hasExt = dot != std::string::npos && dot > 0 && dot + 1 < base.size();
    const std::string candidate = hasExt ? base.substr(0, dot) + suffix + base.substr(dot) : base + suffix;
    if (Free(candidate)) return candidate;
  }
  return name;
}

std::vector<std::string> TFolderNames::Plan(const std::vector<std::string>& wanted) {
  std::vector<std::string> names(wanted.size());
  std::vector<bool> given(wanted.size(), false);
  // Own names first: a name changed for the destination never takes the name another item has.
  for (size_t i = 0; i < wanted.size(); ++i)
    if (NameForRules(wanted[i], FRules) == wanted[i] && Free(wanted[i])) {
      names[i] = Take(wanted[i]);
      given[i] = true;
    }
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (given[i]) continue;
    const std::string mapped = NameForRules(wanted[i], FRules);
    names[i] = Take(Free(mapped) ? mapped : Numbered(mapped));
  }
  return names;
}

std::string TFolderNames::Another(const std::string& wanted, bool strict) {
  const std::string mapped = NameForRules(wanted, strict ? StrictNameRules() : FRules);
  // A name left unchanged by the rules goes straight to the numbered form, because that exact name
  // was the one refused.
  if (mapped != wanted && Free(mapped)) return Take(mapped);
  return Take(Numbered(mapped));
}

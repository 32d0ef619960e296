#pragma once
// In-memory INI text: sections of key=value pairs whose names compare without regard to case.
// Order is kept and values are taken verbatim (quotes included), so the text written back is a fixed
// function of the content; the settings checksum and the build tool rely on that one writer.

#include <string>
#include <string_view>
#include <vector>

#include "core/common.h"

class TIniFile : public TBaseObject {
public:
  explicit TIniFile(const char* className = "TIniFile");

  // Replaces the content by the text; CR, LF and CR LF end a line. A leading UTF-8 byte-order mark is
  // skipped. Lines beginning with ";" or "#" are kept as comments; blank lines are dropped.
  void LoadFromText(std::string_view text);
  // Canonical form: "[section]", "key=value" and comment lines, each followed by CR LF, with one empty
  // line between sections.
  std::string ToText() const;
  void Clear();

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // The stored text, or def when the key is absent.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;

  // "0x"/"0X" (longer than two characters) and "$" prefixes read as hexadecimal, anything else as
  // decimal; an absent key or a text that does not convert gives def.
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
  virtual void WriteInt64(std::string_view section, std::string_view key, int64_t value);

private:
  struct TEntry {
    std::string Key;  // empty for a comment line
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };
  TSection* FindSection(std::string_view name);
  const TSection* FindSection(std::string_view name) const;
  static const TEntry* FindEntry(const TSection& s, std::string_view key);

  std::vector<TSection> FSections;
};

// Case-insensitive comparison of ASCII letters, as INI names and command-line switches use it.
bool SameTextAscii(std::string_view a, std::string_view b);
std::string LowerAscii(std::string_view s);

// Parses a 64-bit integer the way INI values are read; false when the text does not convert.
bool ParseIniInt64(std::string_view text, int64_t& value);

// Reads a whole file (opened close-on-exec); false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

/*
 * Turns the text of a VMDK descriptor into a TVmdkDescriptor. parse splits the text into lines and
 * skips comments and short lines. It turns each line that starts with an access word into a
 * TVmdkExtent, and stores each known "key = value" pair in its field. The helpers trim, drop
 * quotes, split into tokens while keeping quoted parts whole, and convert numbers strictly, so a
 * malformed number raises std::invalid_argument out of parse.
 */
#include "storage/vmdkdescriptor.h"

#include <stdexcept>

using enum TLogLevel;

namespace {

// Strips every byte up to 32 (blanks and control characters) from both ends; bytes above 127 are
// kept because of the unsigned cast.
std::string TrimControl(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string WithoutQuotes(std::string s) {
  std::erase(s, '"');
  return s;
}

int64_t ToInt64(const std::string& text, int base) {
  size_t used = 0;
  long long v = 0;
  try {
    v = std::stoll(text, &used, base);
  } catch (const std::exception&) {
    used = 0;
  }
  // A std::stoll failure and trailing text both end here: "12abc" stops after 2 of 5 characters,
  // so used differs from the size and the whole value is rejected.
  if (text.empty() || used != text.size()) throw std::invalid_argument("'" + text + "' is not a valid integer value");
  return v;
}

uint32_t ToHex32(const std::string& text) {
  size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(text, &used, 16);
  } catch (const std::exception&) {
    used = 0;
  }
  // Values wider than 32 bits are rejected rather than cut short, so "1ffffffff" fails instead of
  // becoming a different CID.
  if (text.empty() || used != text.size() || v > 0xFFFFFFFFull)
    throw std::invalid_argument("'$" + text + "' is not a valid integer value");
  return static_cast<uint32_t>(v);
}

// Blank-separated tokens; a part in double quotes stays one token with its quotes.
std::vector<std::string> QuotedTokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) {
      if (!current.empty()) tokens.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

}  // namespace

void TVmdkDescriptor::parse(const std::string& text) {
  // Text that does not start with '#' is left unparsed, so the descriptor keeps its empty defaults
  // and has no extents.
  if (text.empty() || text[0] != '#') {
    Logger->Log(WARNING, "not a text descriptor");
    return;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = TrimControl(text.substr(start, end - start));
    start = end + 1;
    // A CR LF pair yields an empty line between the two characters, and this length test drops it.
    if (line.size() < 3 || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      const bool extentLine = line.rfind("RW", 0) == 0 || line.rfind("RDONLY", 0) == 0 || line.rfind("NOACCESS", 0) == 0;
      if (!extentLine) {
        Logger->LogFmt(WARNING, "Unknown descriptor line: %s", line);
        continue;
      }
      const auto tokens = QuotedTokens(line);
      auto extent = std::make_unique<TVmdkExtent>();
      // The prefix test above guarantees at least one token. Example: RW 4192256 SPARSE
      // "disk-s001.vmdk" gives access RW, 4192256 sectors, type SPARSE and file disk-s001.vmdk,
      // with offset left at 0.
      extent->access = tokens[0];
      if (tokens.size() > 1) extent->sectors = ToInt64(tokens[1], 10);
      if (tokens.size() > 2) extent->type = tokens[2];
      if (tokens.size() > 3) extent->fileName = WithoutQuotes(tokens[3]);
      if (tokens.size() > 4) extent->offset = ToInt64(tokens[4], 10);
      extents.push_back(std::move(extent));
      continue;
    }
    const std::string key = TrimControl(line.substr(0, eq));
    const std::string value = WithoutQuotes(TrimControl(line.substr(eq + 1)));
    if (key == "version")
      version = value;
    else if (key == "createType")
      createType = value;
    else if (key == "parentFileNameHint")
      parentFileNameHint = value;
    else if (key == "ddb.adapterType")
      adapterType = value;
    else if (key == "CID")
      contentID = ToHex32(value);
    else if (key == "parentCID")
      parentContentID = ToHex32(value);
    else if (key == "ddb.geometry.sectors")
      geometrySectors = ToInt64(value, 10);
    else if (key == "ddb.geometry.heads")
      geometryHeads = ToInt64(value, 10);
    else if (key == "ddb.geometry.cylinders")
      geometryCylinders = ToInt64(value, 10);
    else
      Logger->LogFmt(WARNING, "Unknown key: %10s = %s", key, value);
  }
}

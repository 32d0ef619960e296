/*
 * Each pattern is compiled once into a std::regex kept behind TImpl; the free functions run the
 * standard match, search, iteration or replace on it, and Fill copies a std::smatch's groups and
 * match position into a TRegexMatch.
 */
#include "tests/support/regex.h"

#include <regex>

struct TRegex::TImpl {
  std::regex Re;
};

TRegex::TRegex(const std::string& pattern) : FImpl(new TImpl{std::regex(pattern)}) {}
TRegex::~TRegex() = default;
TRegex::TRegex(TRegex&&) noexcept = default;

namespace {
// A null m only answers whether the text matched; Groups is cleared first, so a reused TRegexMatch
// keeps nothing of an earlier match.
void Fill(const std::smatch& s, TRegexMatch* m) {
  if (!m) return;
  m->Groups.clear();
  for (const auto& g : s) m->Groups.push_back(g.str());
  m->Position = static_cast<std::size_t>(s.position(0));
}
}  // namespace

bool RegexMatch(const std::string& text, const TRegex& re, TRegexMatch* m) {
  std::smatch s;
  if (!std::regex_match(text, s, re.Impl().Re)) return false;
  Fill(s, m);
  return true;
}

bool RegexSearch(const std::string& text, const TRegex& re, TRegexMatch* m) {
  std::smatch s;
  if (!std::regex_search(text, s, re.Impl().Re)) return false;
  Fill(s, m);
  return true;
}

std::vector<TRegexMatch> RegexFindAll(const std::string& text, const TRegex& re) {
  std::vector<TRegexMatch> out;
  // Collects every non-overlapping match in order; a text with no match gives an empty vector.
  for (std::sregex_iterator it(text.begin(), text.end(), re.Impl().Re), end; it != end; ++it) {
    out.emplace_back();
    Fill(*it, &out.back());
  }
  return out;
}

std::string RegexReplace(const std::string& text, const TRegex& re, const std::string& with) {
  return std::regex_replace(text, re.Impl().Re, with);
}

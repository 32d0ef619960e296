#pragma once
// Regular expressions for the tests that read tools' output, compiled once here: <regex> put about
// five seconds of compiling and seven megabytes of code into every test file that used it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// ECMAScript syntax, as std::regex.
class TRegex {
public:
  explicit TRegex(const std::string& pattern);
  TRegex(const char* pattern) : TRegex(std::string(pattern)) {}
  ~TRegex();
  TRegex(TRegex&&) noexcept;

  struct TImpl;
  const TImpl& Impl() const { return *FImpl; }

private:
  std::unique_ptr<TImpl> FImpl;
};

struct TRegexMatch {
  std::vector<std::string> Groups;  // [0] the whole match; a group that took no part is empty
  std::size_t Position = 0;         // of the match in the text
  const std::string& operator[](std::size_t i) const { return Groups.at(i); }
  const std::string& str() const { return Groups.at(0); }
};

// The whole text.
bool RegexMatch(const std::string& text, const TRegex& re, TRegexMatch* m = nullptr);
// Anywhere in the text.
bool RegexSearch(const std::string& text, const TRegex& re, TRegexMatch* m = nullptr);
std::vector<TRegexMatch> RegexFindAll(const std::string& text, const TRegex& re);
std::string RegexReplace(const std::string& text, const TRegex& re, const std::string& with);

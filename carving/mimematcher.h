#pragma once
// File-type filter expressions over mime texts: wildcard leaves ("*", "?", case-sensitive, whole
// text), one operator kind per level ("|" or "&"), parentheses, and "!" negating a single leaf.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common.h"

KV_DECLARE_EXCEPTION(WildcardException, Exception);

// "*" matches any run, "?" one character, everything else itself, byte for byte.
bool WildcardMatch(std::string_view text, std::string_view pattern);

class TWildcardExpr : public TBaseObject {
public:
  using TBaseObject::TBaseObject;
  virtual bool Match(const std::string& mime) const = 0;
};

class TWildcard : public TWildcardExpr {
public:
  explicit TWildcard(const std::string& pattern);
  bool Match(const std::string& mime) const override;

  std::string Pattern;
  bool Negated = false;
};

class TWildcardAndExpr : public TWildcardExpr {
public:
  TWildcardAndExpr() : TWildcardExpr("TWildcardAndExpr") {}
  bool Match(const std::string& mime) const override;
  std::vector<std::unique_ptr<TWildcardExpr>> Children;
};

class TWildcardOrExpr : public TWildcardExpr {
public:
  TWildcardOrExpr() : TWildcardExpr("TWildcardOrExpr") {}
  bool Match(const std::string& mime) const override;
  std::vector<std::unique_ptr<TWildcardExpr>> Children;
};

class TMimeMatcher : public TBaseObject {
public:
  TMimeMatcher(const std::string& expression, const char* className) : TBaseObject(className), Expression(expression) {}
  virtual bool Match(const std::string& mime) const = 0;
  std::string Expression;
};

class TExprWildcardMimeMatcher : public TMimeMatcher {
public:
  // Parses at once; a malformed expression raises WildcardException.
  explicit TExprWildcardMimeMatcher(const std::string& expression);
  bool Match(const std::string& mime) const override { return !FRoot || FRoot->Match(mime); }

private:
  std::unique_ptr<TWildcardExpr> ParseExpression(const std::string& text, int depth) const;

  std::unique_ptr<TWildcardExpr> FRoot;
};

// The expression of a preset choice of the options dialog; choice 7 is the user's own text.
std::string MimeFilterPreset(int choice, const std::string& ownText = "");

/*
 * Parses a filter expression into a tree of wildcard leaves under "|" and "&" nodes and matches
 * mime texts against it. ParseExpression cuts its text at each depth-0 operator that FindOperator
 * reports, parses every piece one level deeper, and drops an outer pair of parentheses when no
 * operator is left. TWildcard leaves match through WildcardMatch. A malformed expression raises
 * WildcardException while parsing.
 */
#include "carving/mimematcher.h"

#include <string>

namespace {
constexpr size_t kNoOperator = std::string::npos;
// Nesting beyond this is refused rather than recursed into.
constexpr int kMaxDepth = 256;

// The place of the level's first operator, or kNoOperator. The character at a place updates the
// depth, then the next one is examined, so the first character is never an operator.
size_t FindOperator(const std::string& text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    if (text[i] == ')') --depth;
    if (depth < 0) throw WildcardException("Parenthesis mismatch in expression : " + text);
    // An operator counts only at depth 0 and after the character it follows: for "(a)|b" the ')'
    // at 2 brings the depth back to 0, so 3 is answered.
    if (depth == 0 && i + 1 < text.size() && (text[i + 1] == '&' || text[i + 1] == '|')) return i + 1;
  }
  // An unclosed '(' leaves the depth above zero, as in "(a|b".
  if (depth != 0) throw WildcardException("Parenthesis mismatch in expression : " + text);
  return kNoOperator;
}
}  // namespace

bool WildcardMatch(std::string_view text, std::string_view pattern) {
  size_t t = 0, p = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

TWildcard::TWildcard(const std::string& pattern) : TWildcardExpr("TWildcard"), Pattern(pattern) {
  // A lone "!" stays a literal pattern; only a longer one is negated.
  if (Pattern.size() > 1 && Pattern[0] == '!') {
    Negated = true;
    Pattern.erase(0, 1);
  }
}

bool TWildcard::Match(const std::string& mime) const { return WildcardMatch(mime, Pattern) != Negated; }

bool TWildcardAndExpr::Match(const std::string& mime) const {
  for (const auto& c : Children)
    if (!c->Match(mime)) return false;
  return true;
}

bool TWildcardOrExpr::Match(const std::string& mime) const {
  for (const auto& c : Children)
    if (c->Match(mime)) return true;
  return false;
}

TExprWildcardMimeMatcher::TExprWildcardMimeMatcher(const std::string& expression)
    : TMimeMatcher(expression, "TExprWildcardMimeMatcher") {
  FRoot = ParseExpression(expression, 0);
}

std::unique_ptr<TWildcardExpr> TExprWildcardMimeMatcher::ParseExpression(const std::string& whole, int depth) const {
  // An empty piece ("image/*|", "()") has no meaning; the operator search must never see one.
  if (whole.empty()) throw WildcardException("Empty piece in expression : " + Expression);
  // Each nested piece or parenthesis adds one level, so input nested past kMaxDepth is refused
  // instead of recursed into.
  if (depth > kMaxDepth) throw WildcardException("Expression nested too deeply : " + Expression);
  std::string text = whole;
  char levelOp = 0;
  std::vector<std::unique_ptr<TWildcardExpr>> children;
  for (;;) {
    const size_t op = FindOperator(text);
    if (op == kNoOperator) {
      if (levelOp == 0) {
        // With no operator at this level, a text starting with '(' is taken as wrapped whole, and
        // its first and last characters are dropped.
        if (text[0] == '(') return ParseExpression(text.substr(1, text.size() - 2), depth + 1);
        return std::make_unique<TWildcard>(text);
      }
      // The rest after the last operator is the final piece of this level.
      children.push_back(ParseExpression(text, depth + 1));
      break;
    }
    if (levelOp == 0) levelOp = text[op];
    children.push_back(ParseExpression(text.substr(0, op), depth + 1));
    text.erase(0, op);
    // An operator of the other kind at the same level, as in "a|b&c", is refused, so mixing the
    // two needs parentheses.
    if (text[0] != levelOp) throw WildcardException("Operator |& mismatch in expression : " + text);
    text.erase(0, 1);
    // A trailing operator leaves nothing to parse.
    if (text.empty()) throw WildcardException("Empty piece in expression : " + Expression);
  }
  if (levelOp == '|') {
    auto node = std::make_unique<TWildcardOrExpr>();
    node->Children = std::move(children);
    return node;
  }
  auto node = std::make_unique<TWildcardAndExpr>();
  node->Children = std::move(children);
  return node;
}

// Choices 1 to 6 are fixed expressions, 7 passes the caller's text unchanged, and any other number
// enables every type.
std::string MimeFilterPreset(int choice, const std::string& ownText) {
  switch (choice) {
    case 1: return "image/*";
    case 2: return "video/*";
    case 3: return "audio/*";
    case 4: return "application/*";
    case 5: return "(application/msword)|(application/msexcel)|(application/mspowerpoint)";
    case 6: return "text/*";
    case 7: return ownText;
    default: return "*";
  }
}

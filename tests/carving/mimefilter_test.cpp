// Filter expressions over mime texts and the file-type registry they select from.
// ctest-labels: carving-core
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carving/mimematcher.h"
#include "carving/mimetypes.h"
#include "carving/streamanalyser.h"
#include "tests/support/capture_sink.h"

namespace mimefilter_test {

// A non-null error means constructing the matcher must throw WildcardException with exactly this
// message. mime and accepted are then unused.
struct TFilterCase {
  const char* expression;
  const char* mime;
  bool accepted;
  const char* error;  // the exception's message, or nullptr
};

// The rows pin the syntax. Only * and ? are wildcards, matching is case-sensitive, | and & join
// pieces, a leading ! negates one pattern, and parentheses group. Mixing | and & at one level is
// rejected.
const TFilterCase kFilterCases[] = {
    {"*", "image/jpeg", true, nullptr},
    {"*", "", true, nullptr},
    {"image/*", "image/jpeg", true, nullptr},
    {"image/*", "video/mpeg", false, nullptr},
    {"Image/*", "image/jpeg", false, nullptr},  // case-sensitive
    {"image/jp?g", "image/jpeg", true, nullptr},
    {"image/jp?g", "image/jpg", false, nullptr},
    {"image/**", "image/", true, nullptr},
    {"image/*", "", false, nullptr},
    {"image/[ab]", "image/[ab]", true, nullptr},  // brackets are plain characters
    {"image/[ab]", "image/a", false, nullptr},
    {"a\\*", "a\\bc", true, nullptr},  // so is the backslash
    {"image/*|video/*", "video/mpeg", true, nullptr},
    {"image/*|video/*", "audio/mp3", false, nullptr},
    {"image/*&!image/jpeg", "image/png", true, nullptr},
    {"image/*&!image/jpeg", "image/jpeg", false, nullptr},
    {"(image/*|video/*)&!*/x-*", "video/mpeg", true, nullptr},
    {"(image/*|video/*)&!*/x-*", "video/x-flv", false, nullptr},
    {"!", "!", true, nullptr},  // just "!" is a plain pattern
    {"!", "a", false, nullptr},
    {"!*", "image/jpeg", false, nullptr},
    {"!*", "", false, nullptr},
    // "!" negates one pattern; the parentheses are part of its text.
    {"!(a|b)", "a", true, nullptr},
    {"!(a|b)", "(a|b)", false, nullptr},
    // The first character of a piece is never an operator: a||b has the children a and "|b".
    {"a||b", "|b", true, nullptr},
    {"a||b", "b", false, nullptr},
    {"|a", "|a", true, nullptr},
    {"a b", "a b", true, nullptr},  // blanks belong to the patterns
    {"(application/msword)|(application/msexcel)|(application/mspowerpoint)", "application/msexcel", true, nullptr},
    {"(application/msword)|(application/msexcel)|(application/mspowerpoint)", "application/msaccess", false, nullptr},
    {"image/*|video/*&audio/*", "image/png", false, "Operator |& mismatch in expression : &audio/*"},
    {"(image/*", "image/png", false, "Parenthesis mismatch in expression : (image/*"},
    {"image/*)", "image/png", false, "Parenthesis mismatch in expression : image/*)"},
    {"image/*|", "image/png", false, "Empty piece in expression : image/*|"},
    {"()", "image/png", false, "Empty piece in expression : ()"},
    {"a|()", "a", false, "Empty piece in expression : a|()"},
};

// Error rows continue after the throw check and never call Match. A constructor that does not
// throw is reported through ADD_FAILURE.
TEST(MimeFilter, ExpressionTable) {
  for (const TFilterCase& c : kFilterCases) {
    SCOPED_TRACE(std::string(c.expression) + " on " + c.mime);
    if (c.error) {
      try {
        TExprWildcardMimeMatcher m(c.expression);
        ADD_FAILURE() << "no exception";
      } catch (const WildcardException& e) {
        EXPECT_EQ(e.Message, c.error);
      }
      continue;
    }
    const TExprWildcardMimeMatcher m(c.expression);
    EXPECT_EQ(m.Match(c.mime), c.accepted);
  }
}

// Ten thousand nested parentheses around one pattern must end in a WildcardException.
TEST(MimeFilter, DeepNestingIsRefusedNotRecursedInto) {
  const std::string deep = std::string(10000, '(') + "a" + std::string(10000, ')');
  EXPECT_THROW(TExprWildcardMimeMatcher m(deep), WildcardException);
}

// Preset 5 must accept the three exact texts and reject near misses: an x- prefix, a trailing
// blank, or the generic ole2 type. Presets 0 and 42 give "*", and preset 7 returns its second
// argument.
TEST(MimeFilter, OfficePresetAcceptsExactlyItsThreeMimes) {
  const TExprWildcardMimeMatcher m(MimeFilterPreset(5));
  for (const char* mime : {"application/msword", "application/msexcel", "application/mspowerpoint"})
    EXPECT_TRUE(m.Match(mime)) << mime;
  for (const char* mime : {"application/ole2", "application/x-msexcel", "application/msword ", "image/jpeg"})
    EXPECT_FALSE(m.Match(mime)) << mime;
  EXPECT_EQ(MimeFilterPreset(0), "*");
  EXPECT_EQ(MimeFilterPreset(42), "*");
  EXPECT_EQ(MimeFilterPreset(7, "text/*"), "text/*");
}

// The analyser never detects anything. The registry tests use only its name and its mime entries.
class TNamedAnalyser : public TStreamAnalyser {
public:
  explicit TNamedAnalyser(const char* name) : TStreamAnalyser(name) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};

using Registry = LoggedTest;

// Adding a known mime again returns the existing entry. Its Id 1, extension and icon stay
// unchanged, only the analyser moves to the second, and the count stays 2. Ids are dense from 0,
// so GetById(2) is null. Find is case-sensitive, and an unknown mime has an empty extension.
TEST_F(Registry, SecondRegistrationOnlyChangesTheOwner) {
  TNamedAnalyser first("TFirst"), second("TSecond");
  TMimeTypes types;
  types.Add("image/jpeg", "jpg", "ico_a", &first);
  types.Add("application/msword", "doc", "ico_word", &first);
  const TMimeType* again = types.Add("application/msword", "xyz", "ico_other", &second);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(types.GetCount(), 2u);
  EXPECT_EQ(again->Id, 1);
  EXPECT_EQ(again->Extension, "doc");
  EXPECT_EQ(again->IconKey, "ico_word");
  EXPECT_EQ(again->Analyser, &second);
  EXPECT_EQ(types.GetById(2), nullptr);
  EXPECT_EQ(types.GetById(1), again);
  EXPECT_EQ(types.Find("Application/msword"), nullptr);
  EXPECT_EQ(types.GetExtension("application/none"), "");
}

// SetFilter fills ids with the registry ids of matching types, in the order they were added. An
// empty expression selects all four, the same as "*".
TEST_F(Registry, SetFilterSelectsIdsInOrder) {
  TNamedAnalyser a("TA");
  TMimeTypes types;
  TVector<uint16_t> ids(16);
  types.SetFilter("*", &ids);  // no type registered: nothing happens
  EXPECT_EQ(ids.Count(), 0u);
  for (const char* m : {"image/jpeg", "video/mpeg", "image/png", "text/plain"}) types.Add(m, "x", "i", &a);
  types.SetFilter("*", &ids);
  EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.end()), (std::vector<uint16_t>{0, 1, 2, 3}));
  types.SetFilter("", &ids);
  EXPECT_EQ(ids.Count(), 4u);
  types.SetFilter("image/*", &ids);
  EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.end()), (std::vector<uint16_t>{0, 2}));
  // A malformed expression leaves the list cleared and passes the exception on.
  EXPECT_THROW(types.SetFilter("image/*|", &ids), WildcardException);
  EXPECT_EQ(ids.Count(), 0u);
  types.SetFilter("*", nullptr);  // no list: nothing happens
}

// Stop is inclusive, Start + size - 1: Start 1000 with size 1 gives Stop 1000. The type string is
// the analyser name followed by its mimes in order of adding, inside "[ ]" and separated by
// blanks, and it reads "[ ]" when there are none.
TEST_F(Registry, ResultSizeAndTypeString) {
  TAnalyseResult r;
  r.Start = 1000;
  r.SetSize(1);
  EXPECT_EQ(r.Stop, 1000);
  EXPECT_EQ(r.GetSize(), 1);
  TNamedAnalyser a("TEmptyAnalyser");
  EXPECT_EQ(a.GetMimeTypesString(), "TEmptyAnalyser [ ]");
  a.AddMimeEntry("image/jpeg", "jpg", "ico", "JPEG");
  a.AddMimeEntry("image/mpo", "mpo", "ico", "MPO");
  EXPECT_EQ(a.GetMimeTypesString(), "TEmptyAnalyser [ image/jpeg image/mpo ]");
}

}  // namespace mimefilter_test

// ctest-labels: ui-views
// The system's reasons told in the window: in the user's language where the program knows the reason,
// else as the system gave it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core/lang.h"
#include "tests/ui/support/uitest.h"
#include "ui/views/systemreasons.h"

namespace systemreasons_test {

struct TReasonCase {
  int Code;
  const char* Key;
  const char* German;
};

class SystemReasons : public UiTest, public ::testing::WithParamInterface<TReasonCase> {};

TEST_P(SystemReasons, AreToldInTheUsersLanguage) {
  const TReasonCase& c = GetParam();
  TLanguageScope german("de");
  EXPECT_EQ(ReasonShown(std::strerror(c.Code)), c.German) << c.Key;
  EXPECT_EQ(Tr(c.Key), c.German);
}

// Saving into a name that is a file (a save dialog's pick of an existing file) gives ENOTDIR.
INSTANTIATE_TEST_SUITE_P(Errors, SystemReasons,
                         ::testing::Values(TReasonCase{EACCES, "syserr_accessdenied", "Zugriff verweigert"},
                                           TReasonCase{ENOSPC, "syserr_nospace", "Kein Platz mehr auf dem Datenträger"},
                                           TReasonCase{ENOTDIR, "syserr_notafolder", "Kein Ordner"},
                                           TReasonCase{EISDIR, "syserr_isafolder", "Ist ein Ordner"},
                                           TReasonCase{ENAMETOOLONG, "syserr_nametoolong", "Dateiname zu lang"}));

TEST(SystemReasonsOther, AReasonWithoutWordsIsShownAsGiven) {
  EXPECT_EQ(ReasonShown("createType not supported: streamOptimized"), "createType not supported: streamOptimized");
}

}  // namespace systemreasons_test

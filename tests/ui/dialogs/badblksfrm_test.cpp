// ctest-labels: ui-shell
// The bad-block popup: shown means it may not show again until the main window allows it; its link
// opens web addresses only, asynchronously, through the desktop opener.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "core/unicodeprocess.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/badblksfrm.h"

namespace badblksfrm_test {
// Swaps the desktop opener for a recorder, so a click on the link opens nothing for real and each
// request is kept with its async flag.
class BadBlksTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    SetDesktopOpener([this](const std::string& target, bool async) {
      Opened.emplace_back(target, async);
      return true;
    });
  }
  // The recorder captures this fixture, so it is taken out before the fixture goes; otherwise a
  // later click would write into a destroyed vector.
  void TearDown() override {
    SetDesktopOpener(nullptr);
    UiTest::TearDown();
  }
  std::vector<std::pair<std::string, bool>> Opened;
};

// With no address configured, the link's tooltip is the placeholder text itself; showing the form
// turns FCanShow off.
TEST_F(BadBlksTest, ShowingClearsCanShowAndTheTextsAreTranslated) {
  TBadBlksFrm form;
  EXPECT_TRUE(form.FCanShow);
  EXPECT_EQ(form.FClickURL, "no URL in cfg defined!");
  EXPECT_EQ(form.lblclickhere->toolTip().toStdString(), form.FClickURL);
  EXPECT_NE(form.lblinfotext->text().toStdString(), "badblocks_popup");
  EXPECT_FALSE(form.ImageTop->pixmap().isNull()) << "badblk_popup.png is shipped";
  form.show();
  EXPECT_FALSE(form.FCanShow);
}

TEST_F(BadBlksTest, LinkOpensOnlyWebAddresses) {
  struct TCase {
    std::string url;
    bool opened;
  };
  // Only the http and https addresses reach the opener; the placeholder, an empty text, a file
  // URL, a script URL and a bare path are each refused.
  for (const TCase& c : {TCase{"no URL in cfg defined!", false}, TCase{"", false},
                         TCase{"https://example.org/badblocks", true}, TCase{"http://example.org/", true},
                         TCase{"file:///etc/passwd", false}, TCase{"javascript:alert(1)", false},
                         TCase{"/usr/bin/xterm", false}}) {
    SCOPED_TRACE(c.url);
    // Each case has a cleared record and a fresh form, so the count is of this one click.
    Opened.clear();
    TBadBlksFrm form;
    form.FClickURL = c.url;
    form.show();
    QTest::mouseClick(form.lblclickhere, Qt::LeftButton);
    ASSERT_EQ(Opened.size(), c.opened ? 1u : 0u);
    if (c.opened) {
      EXPECT_EQ(Opened[0].first, c.url);
      EXPECT_TRUE(Opened[0].second) << "opened without waiting";
    }
  }
}

}  // namespace badblksfrm_test

// ctest-labels: ui-views
// The window library's message boxes: a short text under a long caption still shows the whole caption,
// and Return takes the button a question names as its default (the tests' scripted service presses
// Return the same way).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "core/gui/windowhelpers.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/support/whenshown.h"
#include "ui/views/dialogservice.h"

namespace dialogservice_test {

TEST(MessageBoxes, AreAsWideAsTheirTitleBarNeeds) {
  SetDialogService(nullptr);
  const QString oldName = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName("korvesta data recovery");
  struct Case {
    const char* CaptionKey;
    const char* Text;
  } cases[] = {{"gui_Information", "1"},
               {"gui_Error", "No."},
               {"gui_confirmation", "A longer text than the caption of its box, for the box to size itself to the text."}};
  for (const Case& c : cases) {
    int width = 0, needed = 0;
    QString title;
    QObject context;
    WhenShown<QMessageBox>(&context, [&](QMessageBox* box) {
      width = box->width();
      needed = TitleBarWidth(box);
      title = box->windowTitle();
    });
    Dialogs().MessageDlg(c.CaptionKey, c.Text, TMsgDlgType::Information, {mrOk});
    EXPECT_EQ(title.toStdString(), Tr(c.CaptionKey));
    EXPECT_GT(needed, 0) << c.CaptionKey;
    EXPECT_GE(width, needed) << c.CaptionKey << ": the title bar cuts the caption short";
  }
  QGuiApplication::setApplicationDisplayName(oldName);
}

// Return pressed in the real box takes what the scripted service answers for PressEnter: the named
// default, and without one the box's own choice, which is the first button that does not decline.
TEST(MessageBoxes, ReturnTakesTheDefaultButtonAsTheScriptedServiceDoes) {
  SetDialogService(nullptr);
  struct Case {
    std::vector<int> Buttons;
    int Default;
  } cases[] = {{{mrYes, mrNo}, mrNo},
               {{mrYes, mrNo}, mrNone},
               {{mrYes, mrNo}, mrYes},
               {{mrYes, mrNo, mrYesToAll}, mrNone},
               {{mrYes, mrIgnore, mrCancel}, mrCancel},
               {{mrOk}, mrNone}};
  for (const Case& c : cases) {
    QObject context;
    bool shown = false;
    WhenShown<QMessageBox>(&context, [&](QMessageBox* box) {
      shown = true;
      QTest::keyClick(box, Qt::Key_Return);
    });
    const int answer = Dialogs().MessageDlgDefault("gui_confirmation", "Go on?", TMsgDlgType::Confirmation, c.Buttons,
                                                   c.Default);
    ASSERT_TRUE(shown);
    EXPECT_EQ(answer, TFakeDialogs::EnterTakes(c.Buttons, c.Default))
        << "buttons " << c.Buttons.size() << ", default " << c.Default;
    if (c.Default != mrNone) EXPECT_EQ(answer, c.Default);
  }
}

TEST(ScriptedDialogs, PressEnterAnswersTheDefaultAndRecordsIt) {
  TFakeDialogs fake;
  TDialogService& asked = fake;
  fake.Answers = {TFakeDialogs::PressEnter, TFakeDialogs::PressEnter, mrYes};
  EXPECT_EQ(asked.MessageDlgDefault("gui_Warning", "Wipe?", TMsgDlgType::Warning, {mrYes, mrNo}, mrNo), mrNo);
  EXPECT_EQ(asked.MessageDlg("gui_Warning", "Wipe?", TMsgDlgType::Warning, {mrYes, mrNo}), mrYes)
      << "without a default, Return takes Yes";
  EXPECT_EQ(asked.MessageDlgDefault("gui_Warning", "Wipe?", TMsgDlgType::Warning, {mrYes, mrNo}, mrNo), mrYes)
      << "a scripted answer is given as it is";
  ASSERT_EQ(fake.Asked.size(), 3u);
  EXPECT_EQ(fake.Asked[0].Default, mrNo);
  EXPECT_EQ(fake.Asked[1].Default, mrNone);
}


// The end of a save that names some hundred files: the box stays within its screen, its OK button inside it
// (it reached past an 800-pixel screen's bottom edge), and the text scrolls; a short text does not.
TEST(MessageBoxes, ALongTextScrollsAndTheButtonsStayOnTheScreen) {
  SetDialogService(nullptr);
  std::string longText = "1 file was saved in /home/user/recovered.";
  for (int i = 0; i < 150; ++i) longText += "\n/home/user/recovered/Photos/holiday " + std::to_string(i) + ".jpg: saved from where its data most likely lie.";
  for (const bool tall : {false, true}) {
    SCOPED_TRACE(tall ? "a long text" : "a short text");
    QObject context;
    bool shown = false, scrolls = false, okInside = false;
    QRect frame, screenArea;
    WhenShown<QMessageBox>(&context, [&](QMessageBox* box) {
      shown = true;
      QApplication::processEvents();
      frame = box->frameGeometry();
      screenArea = box->screen()->availableGeometry();
      scrolls = box->findChild<QScrollArea*>() != nullptr;
      for (QAbstractButton* b : box->buttons())
        if (b->text().toStdString() == Tr("gui_OK"))
          okInside = screenArea.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()));
      QTest::keyClick(box, Qt::Key_Return);
    });
    Dialogs().MessageDlg("gui_Information", tall ? longText : std::string("1 file was saved."), TMsgDlgType::Information, {mrOk});
    ASSERT_TRUE(shown);
    EXPECT_EQ(scrolls, tall);
    EXPECT_LE(frame.height(), screenArea.height()) << "taller than its screen";
    EXPECT_TRUE(okInside) << "OK lies past the screen's edge";
  }
}

}  // namespace dialogservice_test

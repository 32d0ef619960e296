// ctest-labels: ui-views
// The window library's message boxes: a short text under a long caption still shows the whole caption.
#include <gtest/gtest.h>

#include <QMessageBox>

#include "core/gui/windowhelpers.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/support/whenshown.h"
#include "ui/views/dialogservice.h"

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

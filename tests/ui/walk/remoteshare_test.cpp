// ctest-labels: ui-walk;ui-remote
// Remote recovery as the user meets it, with a stand-in of x11vnc on the settings' path: the server is
// asked to connect out to the one address typed and to listen nowhere; the window says "Connected" only
// once the server says its connection stands, and says when the server has ended, in the window while it
// is open and in the main window's status bar while it is closed (the desktop stays shared when the window
// is closed, and the status bar says so meanwhile). A connection refused is told and never shown as made.
#include <QLabel>
#include <QStatusBar>

#include "tests/support/processwatch.h"
#include "tests/ui/support/fakeprograms.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/remoterecform.h"

namespace walk {
namespace {

// A stand-in of x11vnc: records its arguments, waits for "go", then says that its connection stands (or,
// with "refuse", that it failed, and ends); it ends once "end" is there.
std::string WriteX11vnc(const std::string& dir) {
  std::filesystem::create_directories(dir + "/bin");
  const std::string path = dir + "/bin/x11vnc";
  std::ofstream(path, std::ios::binary)
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << dir << "/args'\necho $$ > '" << dir << "/pid'\n"
      << "while [ ! -e '" << dir << "/go' ]; do sleep 0.05; done\n"
      << "if [ -e '" << dir << "/refuse' ]; then echo \"01/12/2026 10:00:00 reverse_connect: $2 failed\" >&2; exit 1; fi\n"
      << "echo \"01/12/2026 10:00:00 reverse_connect: $2/192.0.2.20 OK\" >&2\n"
      << "while [ ! -e '" << dir << "/end' ]; do sleep 0.05; done\necho 'viewer exited.' >&2\n";
  chmod(path.c_str(), 0755);
  return path;
}

class RemoteShareWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RemoteShareWalk, ConnectedOnlyOnceMadeAndTheEndIsTold) {
  const std::string row = GetParam();
  TTempDir dir;
  const std::string server = WriteX11vnc(dir.Path);
  if (row == "refused") std::ofstream(dir / "refuse") << "refuse";
  std::vector<std::string> statuses;
  RunProgram([&] {
    Config->SetValue("remoterecServer", "win_connect", server);
    Config->SetValue("remoterecServer", "killProcName_Win", "kv-no-such-program");
    Config->SetValue("RemoteRecView", "defaultViewerIP", "192.0.2.10");
    bool done = false;
    TWindowWatch remote([](QWidget* w) { return dynamic_cast<TremoteRecFrm*>(w) != nullptr; },
                        [&](QWidget* w) {
                          auto* form = static_cast<TremoteRecFrm*>(w);
                          // A failed check ends the steps, never the window's close.
                          [&] {
                          auto status = [form] { return form->LabelConnectStatus->text().toStdString(); };
                          auto record = [&] {
                            if (statuses.empty() || statuses.back() != status()) statuses.push_back(status());
                          };
                          QTest::mouseClick(form->Panel3, Qt::LeftButton);
                          form->EditServerIP->clear();
                          QTest::keyClicks(form->EditServerIP, "192.0.2.20");
                          ButtonClick(form->ButtonConnect, "Connect");
                          record();
                          // The server runs, but has not said that its connection stands.
                          EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(dir / "args"); }));
                          EXPECT_EQ(status(), Tr("remote_connecting"));
                          EXPECT_EQ(form->ButtonConnect->text().toStdString(), Tr("remote_disconnect"));
                          // It connects out to the address typed and listens on no port.
                          const std::vector<std::string> args = ReadLines(dir / "args");
                          const std::vector<std::string> expected = {"-connect_or_exit", "192.0.2.20:5900", "-rfbport", "0",
                                                                     "-rfbportv6", "-1"};
                          for (size_t i = 0; i < expected.size(); ++i)
                            EXPECT_TRUE(i < args.size() && args[i] == expected[i]) << "argument " << i;
                          Fake.Asked.clear();
                          std::ofstream(dir / "go") << "go";
                          if (row == "refused") {
                            EXPECT_TRUE(WaitFor([&] { return !Fake.Asked.empty(); }, 60000)) << "the refusal was not told";
                            record();
                            ASSERT_EQ(Fake.Asked.size(), 1u);
                            EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
                            // The address typed refused: told as such, not as a server that did not start.
                            EXPECT_EQ(Fake.Asked[0].Text, TrFmt("remote_refused", "192.0.2.20:5900"));
                            EXPECT_EQ(form->FServerState, 0);
                            EXPECT_EQ(status(), Tr("remote_disconnected"));
                            EXPECT_TRUE(form->EditServerIP->isEnabled());
                          } else {
                            EXPECT_TRUE(WaitFor([&] { return status() == Tr("remote_connected"); }, 60000));
                            record();
                            if (row == "ends while the window is open") {
                              std::ofstream(dir / "end") << "end";
                              EXPECT_TRUE(WaitFor([&] { return status() == Tr("remote_ended"); }, 60000));
                              record();
                              EXPECT_EQ(form->ButtonConnect->text().toStdString(), Tr("remote_connect"));
                              EXPECT_TRUE(form->EditServerIP->isEnabled());
                            }
                          }
                          }();
                          done = true;
                          ButtonClick(form->ButtonClose, "remote recovery Close");
                        });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionRemoteRecovery"));
    ASSERT_TRUE(WaitFor([&] { return remote.Fired && done && !QApplication::activeModalWidget(); }, 180000));
    auto* shared = W().statusBar()->findChild<QLabel*>("LabelDesktopShared");
    if (row == "ends while the window is closed") {
      // Closed, the window leaves the desktop shared, and the main window says so until it ends.
      ASSERT_NE(shared, nullptr) << "the main window does not say that the desktop is shared";
      EXPECT_TRUE(shared->isVisible());
      EXPECT_EQ(shared->text().toStdString(), TrFmt("remote_sharedwith", "192.0.2.20:5900"));
      // The address is read whole, and no text of the bar lies over another or past its end.
      Settle(100);
      EXPECT_GE(shared->width(), shared->sizeHint().width()) << "the address is cut";
      std::vector<QLabel*> texts;
      for (QLabel* l : W().statusBar()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (l->isVisible()) texts.push_back(l);
      EXPECT_GE(texts.size(), 2u);
      for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_LE(texts[i]->geometry().right(), W().statusBar()->width()) << texts[i]->text().toStdString();
        for (size_t j = i + 1; j < texts.size(); ++j)
          EXPECT_FALSE(texts[i]->geometry().intersects(texts[j]->geometry()))
              << texts[i]->text().toStdString() << " lies over " << texts[j]->text().toStdString();
      }
      std::ofstream(dir / "end") << "end";
      EXPECT_TRUE(WaitFor([&] { return !shared->isVisible(); }, 60000)) << "still said shared after the server ended";
      EXPECT_EQ(W().statusBar()->currentMessage().toStdString(), Tr("remote_ended"));
    } else {
      EXPECT_TRUE(!shared || !shared->isVisible()) << "said shared while nothing is";
    }
    const pid_t pid = PidInFile(dir / "pid");
    EXPECT_TRUE(ProcessEndsWithin(pid)) << "the server runs on";
  });
  EXPECT_EQ(Exit, 0);
  // "Connected" only ever after the server said so, and never once it had ended.
  const std::vector<std::string> expected =
      row == "refused" ? std::vector<std::string>{Tr("remote_connecting"), Tr("remote_disconnected")}
      : row == "ends while the window is open"
          ? std::vector<std::string>{Tr("remote_connecting"), Tr("remote_connected"), Tr("remote_ended")}
          : std::vector<std::string>{Tr("remote_connecting"), Tr("remote_connected")};
  EXPECT_EQ(statuses, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, RemoteShareWalk,
                         ::testing::Values("ends while the window is closed", "ends while the window is open", "refused"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace walk

// ctest-labels: ui-remote
// Remote recovery: the viewer and server state machines against fake VNC programs that record their
// arguments, the address check before anything reaches a command, left-over programs, and the address
// look-up against pages served on 127.0.0.1 only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/addresslookup.h"
#include "ui/dialogs/remoterecform.h"
#include "tests/ui/support/fakeprograms.h"

namespace remoterec_test {

namespace fs = std::filesystem;

// Records every request and hands it to the window library's client.
class TRecordingHttp : public THttpClient {
public:
  std::vector<std::string> Urls;
  THttpClient* Real = nullptr;
  // Runs inside the request, where the real client serves window events.
  std::function<void()> DuringRequest;
  bool Get(const std::string& url, int timeoutMs, std::string& body, int& code, std::string& text) override {
    Urls.push_back(url);
    if (DuringRequest) DuringRequest();
    return Real ? Real->Get(url, timeoutMs, body, code, text) : false;
  }
};

class RemoteRec : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    Settings = std::make_unique<TTestConfig>();
    Http.Real = &HttpClient();
    SetHttpClient(&Http);
    // A known viewer address keeps the look-up out of tests that are not about it.
    Settings->Set("RemoteRecView", "defaultViewerIP", "192.0.2.1");
    Settings->Set("remoterecServer", "win_connectwaitsec", "0");
    Settings->Set("remoterecServer", "killProcName_Win", "kv-no-such-program");
    Settings->Set("remoteRecView", "killProcName_Win", "kv-no-such-program");
  }
  void TearDown() override {
    Form.reset();
    // Programs the window does not keep (a connect command after a pre-connect) would outlive the test.
    for (const std::string& pid : ReadLines(Dir.Path + "/pids")) kill(std::stoi(pid), SIGKILL);
    SetHttpClient(nullptr);
    Settings.reset();
    UiTest::TearDown();
  }
  // A fake VNC program: writes its arguments, one a line, says that its connection stands as x11vnc
  // says it, and sleeps.
  std::string FakeProgram(const std::string& name) {
    const std::string path = Dir.Path + "/" + name;
    const std::string args = Dir.Path + "/" + name + ".args";
    std::ofstream(path) << "#!/bin/sh\necho $$ >> '" << Dir.Path << "/pids'\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args
                        << ".tmp'\nmv '" << args << ".tmp' '" << args << "'\n"
                        << "echo '12/01/2026 10:00:00 reverse_connect: 203.0.113.7:5900/203.0.113.7 OK' >&2\nexec sleep 60\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  // The window says "Connected" once the server has said so.
  static bool ConnectedSoon(TremoteRecFrm& f) { return WaitFor([&] { return f.FServerState == 2; }); }
  TremoteRecFrm& Open() {
    Form = std::make_unique<TremoteRecFrm>();
    EXPECT_TRUE(Form->Prepare());
    return *Form;
  }

  TTempDir Dir;
  std::unique_ptr<TTestConfig> Settings;
  TRecordingHttp Http;
  std::unique_ptr<TremoteRecFrm> Form;
};

TEST(RemoteAddress, OnlyAddressesAndHostNamesPass) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"203.0.113.7", true},   {"::1", true},           {"tech.example", true},   {"fe80::1%eth0", false},
      {"1.2.3.4 -passwd x", false}, {"a;b", false},      {"\"x\"", false},         {"", false},
      {"-x.example", false},   {"a..b", false},         {"host.", false},         {std::string(254, 'a'), false},
      {"x$(id)", false},       {"tech-1.example", true},
  };
  for (auto& [text, ok] : rows) EXPECT_EQ(IsValidRemoteAddress(text), ok) << text;
}

TEST_F(RemoteRec, TypedAddressReachesTheServerAsOneArgument) {
  const std::string server = FakeProgram("fakevnc");
  Settings->Set("remoterecServer", "win_connect", server);
  Settings->Set("remoterecServer", "win_connectparams", "-connect %ipaddress% -reload");
  for (const std::string address : {"203.0.113.7", "::1", "tech.example"}) {
    fs::remove(server + ".args");
    auto& f = Open();
    f.Panel3Click();
    f.EditServerIP->setText(QString::fromStdString(address));
    ASSERT_TRUE(f.ButtonConnect->isEnabled()) << address;
    f.ButtonConnect->click();
    EXPECT_TRUE(ConnectedSoon(f)) << address;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(server + ".args"); })) << address;
    EXPECT_EQ(ReadLines(server + ".args"), (std::vector<std::string>{"-connect", address, "-reload"}));
    f.ButtonConnect->click();  // disconnect
    EXPECT_EQ(f.FServerState, 0);
  }
  for (const std::string address : {"1.2.3.4 -passwd x", "a;b", "\"x\"", ""}) {
    auto& f = Open();
    f.EditServerIP->setText(QString::fromStdString(address));
    EXPECT_FALSE(f.ButtonConnect->isEnabled()) << address;
    f.Connect();
    EXPECT_EQ(f.FServerState, 0) << address;
  }
}

TEST_F(RemoteRec, DefaultDisconnectEndsTheServerItStarted) {
  const std::string server = FakeProgram("fakevnc");
  Settings->Set("remoterecServer", "win_connect", server);
  auto& f = Open();
  f.EditServerIP->setText("203.0.113.7");
  f.EditServerPort->setText("5500");
  f.ButtonConnect->click();
  ASSERT_TRUE(ConnectedSoon(f));
  ASSERT_TRUE(f.FServerProcess);
  const pid_t pid = f.FServerProcess->ProcessID();
  EXPECT_TRUE(PidAlive(pid));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(server + ".args"); }));
  // By default the server connects out to the address typed, listens on no port, reads no options of its
  // own files and ends when the viewer leaves.
  EXPECT_EQ(ReadLines(server + ".args"), (std::vector<std::string>{"-connect_or_exit", "203.0.113.7:5500", "-rfbport", "0",
                                                                   "-rfbportv6", "-1", "-norc", "-once"}));
  EXPECT_EQ(Config->GetValue("remoterecServer", "lastConnectIP", ""), "203.0.113.7");
  EXPECT_EQ(Config->GetValue("remoterecServer", "lastConnectPort", ""), "5500");
  EXPECT_EQ(f.ButtonConnect->text().toStdString(), Tr("remote_disconnect"));
  f.ButtonConnect->click();
  EXPECT_EQ(f.FServerState, 0);
  EXPECT_TRUE(WaitFor([&] { return !PidAlive(pid); }));
  EXPECT_EQ(f.LabelConnectStatus->text().toStdString(), Tr("remote_disconnected"));
}

TEST_F(RemoteRec, TerminateProcessInAnyLetterCaseEndsTheServer) {
  const std::string server = FakeProgram("fakevnc");
  Settings->Set("remoterecServer", "win_connect", server);
  for (const char* word : {"TERMINATEPROCESS", "terminateprocess", "TerminateProcess"}) {
    Settings->Set("remoterecServer", "win_disconnect", word);
    auto& f = Open();
    f.EditServerIP->setText("tech.example");
    f.Connect();
    ASSERT_TRUE(ConnectedSoon(f)) << word;
    const pid_t pid = f.FServerProcess->ProcessID();
    f.Disconnect();
    EXPECT_EQ(f.FServerState, 0) << word;
    EXPECT_TRUE(WaitFor([&] { return !PidAlive(pid); })) << word;
  }
}

// The connect command after a pre-connect is kept beside the server, so that it ends with the session.
TEST_F(RemoteRec, PreconnectProcessIsTheServerAndTheConnectCommandEndsWithIt) {
  const std::string pre = FakeProgram("fakepre");
  const std::string connectCmd = FakeProgram("fakeconnect");
  Settings->Set("remoterecServer", "win_preconnect", pre + " -forever");
  Settings->Set("remoterecServer", "win_preconnect_waitsec", "0");
  Settings->Set("remoterecServer", "win_connect", connectCmd);
  Settings->Set("remoterecServer", "win_connectparams", "-R connect:%ipaddress%:%port%");
  auto& f = Open();
  f.EditServerIP->setText("203.0.113.7");
  f.Connect();
  EXPECT_TRUE(ConnectedSoon(f));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(connectCmd + ".args"); }));
  EXPECT_EQ(ReadLines(connectCmd + ".args"), (std::vector<std::string>{"-R", "connect:203.0.113.7:5900"}));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(pre + ".args"); }));
  EXPECT_EQ(ReadLines(pre + ".args"), (std::vector<std::string>{"-forever"}));
  const pid_t prePid = f.FServerProcess->ProcessID();
  ASSERT_TRUE(f.FConnectProcess);
  const pid_t connectPid = f.FConnectProcess->ProcessID();
  f.Disconnect();
  EXPECT_TRUE(WaitFor([&] { return !PidAlive(prePid); }));
  EXPECT_TRUE(WaitFor([&] { return !PidAlive(connectPid); })) << "the connect command outlived the session";
}

// The window goes with the program: what it started and still runs ends with it, and nothing is asked.
TEST_F(RemoteRec, TheProgramsStartedEndWithTheWindow) {
  const std::string pre = FakeProgram("fakepre");
  const std::string connectCmd = FakeProgram("fakeconnect");
  const std::string viewer = FakeProgram("fakeviewer");
  Settings->Set("remoterecServer", "win_preconnect", pre);
  Settings->Set("remoterecServer", "win_preconnect_waitsec", "0");
  Settings->Set("remoterecServer", "win_connect", connectCmd);
  Settings->Set("RemoteRecView", "win_run", viewer + " -listen %d");
  auto& f = Open();
  f.EditServerIP->setText("203.0.113.7");
  f.Connect();
  ASSERT_TRUE(ConnectedSoon(f));
  f.StartViewer();
  ASSERT_EQ(f.FViewerState, 1);
  ASSERT_TRUE(f.FServerProcess && f.FConnectProcess && f.FViewerProcess);
  const std::vector<pid_t> pids = {f.FServerProcess->ProcessID(), f.FConnectProcess->ProcessID(),
                                   f.FViewerProcess->ProcessID()};
  for (pid_t pid : pids) EXPECT_TRUE(PidAlive(pid));
  Fake.Asked.clear();
  Form.reset();
  for (pid_t pid : pids) EXPECT_TRUE(WaitFor([&] { return !PidAlive(pid); })) << pid;
  EXPECT_TRUE(Fake.Asked.empty());
}

// A connect that makes no connection says why and leaves the window ready for another try: the fields
// free, the status disconnected, Connect offered again.
TEST_F(RemoteRec, AConnectThatFailsIsToldAndCanBeTriedAgain) {
  // A program file that cannot be run: its interpreter is missing.
  const std::string broken = Dir.Path + "/broken-vnc";
  std::ofstream(broken) << "#!/no/such/interpreter\n";
  chmod(broken.c_str(), 0755);
  struct TCase {
    const char* What;
    std::string Connect, Preconnect, Named, Key;
  };
  const std::vector<TCase> cases = {
      {"server program missing", Dir.Path + "/no-such-vnc", "", Dir.Path + "/no-such-vnc", "remote_vncnotfound"},
      {"server program does not start", broken, "", broken, "remote_notconnected"},
      {"pre-connect does not start", FakeProgram("fakevnc"), broken + " -forever", broken, "remote_notconnected"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Settings->Set("remoterecServer", "win_connect", c.Connect);
    Settings->Set("remoterecServer", "win_preconnect", c.Preconnect);
    Settings->Set("remoterecServer", "win_preconnect_waitsec", "0");
    auto& f = Open();
    f.Panel3Click();
    f.EditServerIP->setText("203.0.113.7");
    Fake.Asked.clear();
    f.ButtonConnect->click();
    ASSERT_EQ(Fake.Asked.size(), 1u);
    EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
    EXPECT_EQ(Fake.Asked[0].Text.rfind(Tr(c.Key).substr(0, 12), 0), 0u) << Fake.Asked[0].Text;
    EXPECT_NE(Fake.Asked[0].Text.find(c.Named), std::string::npos) << Fake.Asked[0].Text;
    EXPECT_EQ(f.FServerState, 0);
    EXPECT_FALSE(f.FServerProcess);
    EXPECT_EQ(f.LabelConnectStatus->text().toStdString(), Tr("remote_disconnected"));
    EXPECT_TRUE(f.EditServerIP->isEnabled());
    EXPECT_TRUE(f.EditServerPort->isEnabled());
    EXPECT_TRUE(f.ButtonConnect->isEnabled());
    EXPECT_EQ(f.ButtonConnect->text().toStdString(), Tr("remote_connect"));
  }
}

TEST_F(RemoteRec, ViewerPortsAndStartStop) {
  const std::string viewer = FakeProgram("fakeviewer");
  Settings->Set("RemoteRecView", "win_run", viewer + " -listen %d");
  auto& f = Open();
  f.Panel2Click();
  for (auto [text, enabled] : std::vector<std::pair<const char*, bool>>{
           {"0", false}, {"65536", false}, {"port", false}, {"", false}, {"1", true}, {"65535", true}}) {
    f.EditViewerPort->setText(text);
    EXPECT_EQ(f.ButtonStartViewer->isEnabled(), enabled) << text;
  }
  f.EditViewerPort->setText("5500");
  f.ButtonStartViewer->click();
  ASSERT_EQ(f.FViewerState, 1);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(viewer + ".args"); }));
  EXPECT_EQ(ReadLines(viewer + ".args"), (std::vector<std::string>{"-listen", "5500"}));
  EXPECT_EQ(f.ButtonStartViewer->text().toStdString(), Tr("remoteview_stopviewer"));
  const pid_t pid = f.FViewerProcess->ProcessID();
  f.ButtonStartViewer->click();
  EXPECT_EQ(f.FViewerState, 0);
  EXPECT_TRUE(WaitFor([&] { return !PidAlive(pid); }));
}

TEST_F(RemoteRec, BadViewerFormatIsLoggedAndStartsNothing) {
  Settings->Set("RemoteRecView", "win_run", "viewer %d %d");
  auto& f = Open();
  f.StartViewer();
  EXPECT_EQ(f.FViewerState, 0);
  EXPECT_FALSE(f.FViewerProcess);
}

TEST_F(RemoteRec, LastConnectionReplacesTheEditsOnlyWhenComplete) {
  Settings->Set("remoterecServer", "defaultConnectIP", "198.51.100.2");
  Settings->Set("remoterecServer", "lastConnectIP", "203.0.113.9");
  {
    auto& f = Open();
    EXPECT_EQ(f.EditServerIP->text().toStdString(), "198.51.100.2");
    EXPECT_EQ(f.EditServerPort->text().toStdString(), "5900");
  }
  Settings->Set("remoterecServer", "lastConnectPort", "6000");
  auto& f = Open();
  EXPECT_EQ(f.EditServerIP->text().toStdString(), "203.0.113.9");
  EXPECT_EQ(f.EditServerPort->text().toStdString(), "6000");
}

TEST_F(RemoteRec, DisabledRemoteRecoveryOpensNothing) {
  Settings->Set("remoterecServer", "enabled", "false");
  TremoteRecFrm f;
  EXPECT_FALSE(f.Prepare());
}

TEST_F(RemoteRec, LeftOverProgramsAreAskedAbout) {
  // Left-over "viewers" under a name of this test's own, not children of ours (as a program left from
  // an earlier run is not): asked about until none is left.
  const std::string name = "kvlo" + std::to_string(getpid());
  const std::string copy = Dir.Path + "/" + name;
  fs::copy_file("/bin/sleep", copy);
  auto startLeftOvers = [&](int n) {
    for (int i = 0; i < n; ++i) ExecuteCommandLine(std::vector<std::string>{"/bin/sh", "-c", "\"$0\" 60 &", copy}, false);
  };
  auto running = [&] {
    uint32_t pid = 0;
    std::string exe;
    return IsSimiliarProcessRunning(name, pid, exe);
  };
  startLeftOvers(2);
  ASSERT_TRUE(WaitFor(running));
  Settings->Set("remoteRecView", "killProcName_Win", name);
  Fake.Answers = {mrYes, mrYes};
  Open();
  EXPECT_EQ(Fake.Asked.size(), 2u);
  EXPECT_TRUE(WaitFor([&] { return !running(); }));

  // The server's left-over is asked about once; No leaves it running.
  Settings->Set("remoteRecView", "killProcName_Win", "kv-no-such-program");
  Settings->Set("remoterecServer", "killProcName_Win", name);
  startLeftOvers(2);
  ASSERT_TRUE(WaitFor(running));
  Fake.Asked.clear();
  Fake.Answers = {mrNo};
  Open();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_confirmation");
  EXPECT_NE(Fake.Asked[0].Text.find(name), std::string::npos);
  EXPECT_TRUE(running());
  ExecuteCommandLine(std::vector<std::string>{"pkill", "-x", name}, false);
}

// Address look-up: no page in the settings means no request at all.
// The address look-up serves window events (for up to 8 s) before the window is modal: the command
// started again meanwhile, as a second click on the menu does, neither looks up again nor shows the
// window a second time.
TEST_F(RemoteRec, CommandStartedAgainDuringTheLookUpRunsOnce) {
  Settings->Set("RemoteRecView", "defaultViewerIP", "");
  Settings->Set("RemoteRecView", "wanIPPage0", "http://127.0.0.1:9/ip");
  Http.Real = nullptr;
  Form = std::make_unique<TremoteRecFrm>();
  int nested = 0;
  Http.DuringRequest = [&] {
    if (nested++ == 0) Form->Execute();
  };
  int shows = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (!Form->isVisible()) return;
    ++shows;
    Form->close();
  });
  closer.start(10);
  Form->Execute();
  closer.stop();
  EXPECT_EQ(Http.Urls.size(), 1u) << "one look-up";
  EXPECT_EQ(shows, 1) << "one window";
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(RemoteRec, EmptySettingsAskNoPageAndFillNothing) {
  Settings->Set("RemoteRecView", "defaultViewerIP", "");
  auto& f = Open();
  EXPECT_TRUE(Http.Urls.empty());
  // The technician is shown the addresses the user's computer can connect to, never a host name.
  ASSERT_FALSE(f.LabelViewerIP->text().isEmpty());
  for (const QString& part : f.LabelViewerIP->text().split(", "))
    EXPECT_FALSE(QHostAddress(part).isNull()) << "not an address: " << part.toStdString();
  EXPECT_TRUE(f.EditServerIP->text().isEmpty());
  EXPECT_FALSE(f.ButtonConnect->isEnabled());
}

// Answers every connection with one canned response, or stays silent.
class TPageServer : public QObject {
public:
  explicit TPageServer(std::string response) : Response(std::move(response)) {
    Server.listen(QHostAddress::LocalHost, 0);
    connect(&Server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* s = Server.nextPendingConnection()) {
        Held.push_back(s);
        if (Response.empty()) continue;
        connect(s, &QTcpSocket::readyRead, s, [this, s] {
          s->readAll();
          s->write(Response.data(), static_cast<qint64>(Response.size()));
          s->disconnectFromHost();
        });
      }
    });
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Server.serverPort()) + "/ip"; }
  QTcpServer Server;
  std::string Response;
  std::vector<QTcpSocket*> Held;
};

std::string Http200(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST_F(RemoteRec, AddressPagesOnLoopback) {
  struct Row {
    int Page;
    std::string Response;
    std::string Expected;
  };
  const std::vector<Row> rows = {
      {0, Http200("203.0.113.7\n"), "203.0.113.7"},
      {3, Http200("<html>\n<body>Your IP: <b>\r\n198.51.100.4</b></body></html>"), "198.51.100.4"},
      {0, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found", ""},
      {0, Http200("999.1.1.1"), ""},
      {0, "", ""},  // a server that never answers
  };
  for (const Row& row : rows) {
    TPageServer server(row.Response);
    for (int i = 0; i < kWanIPPageCount; ++i) Settings->Set("RemoteRecView", "wanIPPage" + std::to_string(i), "");
    const std::string key = "wanIPPage" + std::to_string(row.Page);
    Settings->Set("RemoteRecView", key, server.Url());
    Settings->Set("RemoteRecView", key + "Start", "<b>");
    Settings->Set("RemoteRecView", key + "End", "</b>");
    Http.Urls.clear();
    std::string address;
    EXPECT_EQ(GetWANIP(address), !row.Expected.empty()) << row.Response;
    EXPECT_EQ(address, row.Expected) << row.Response;
    ASSERT_FALSE(Http.Urls.empty());
    for (const auto& url : Http.Urls) EXPECT_EQ(QUrl(QString::fromStdString(url)).host().toStdString(), "127.0.0.1");
  }
}

TEST(RemoteLookup, LocalAddressesAreTheOnesAnotherComputerReaches) {
  const struct {
    std::vector<const char*> Addresses;
    const char* Text;
  } cases[] = {
      {{"127.0.0.1", "192.168.1.5", "::1", "fe80::1c2:3ff:fe4:5", "2001:db8::5"}, "192.168.1.5, 2001:db8::5"},
      {{"2001:db8::7", "10.0.0.2", "192.168.1.5", "10.0.0.2"}, "10.0.0.2, 192.168.1.5, 2001:db8::7"},
      {{"169.254.3.4", "224.0.0.1", "ff02::1"}, "127.0.0.1"},
      {{}, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    QList<QHostAddress> list;
    for (const char* a : c.Addresses) list.append(QHostAddress(QString(a)));
    EXPECT_EQ(LocalAddressText(list), c.Text) << (c.Addresses.empty() ? "none" : c.Addresses[0]);
  }
}

TEST(RemoteLookup, MarkersAndControlCharacters) {
  std::string text;
  EXPECT_TRUE(getHTMLCodeBetween(text, "a<x>1.2.3.4</x>b", "<x>", "</x>"));
  EXPECT_EQ(text, "1.2.3.4");
  EXPECT_FALSE(getHTMLCodeBetween(text, "a<x></x>", "<x>", "</x>"));
  EXPECT_FALSE(getHTMLCodeBetween(text, "", "<x>", "</x>"));
  EXPECT_FALSE(getHTMLCodeBetween(text, "no start", "<x>", "</x>"));
  std::string page = "1.2\r\n.3\t.4";
  RemoveControlChars(page);
  EXPECT_EQ(page, "1.2.3.4");
  for (auto [ip, ok] : std::vector<std::pair<const char*, bool>>{
           {"1.2.3.4", true}, {"255.255.255.255", true}, {"256.1.1.1", false}, {"1.2.3", false},
           {"1.2.3.4.5", false}, {"1.2.3.4 ", false}, {"01.2.3.4", true}, {"1234.1.1.1", false}, {"", false}})
    EXPECT_EQ(IsDottedIPv4(ip), ok) << ip;
}

// The lines that say a connection stands, or that the viewer's address did not take it, as x11vnc writes
// them; nothing else counts.
TEST(RemoteServerOutput, OnlyTheConnectionLinesCount) {
  struct TRow {
    std::string Line;
    bool Connected, Refused;
  };
  const std::vector<TRow> rows = {
      {"15/12/2026 16:46:02 reverse_connect: 127.0.0.1:5599/127.0.0.1 OK", true, false},
      {"reverse_connect: tech.example:5500/203.0.113.7 OK\r", true, false},
      {"15/12/2026 16:46:12 reverse_connect: 127.0.0.1:5598 failed", false, true},
      {"reverse_connect: tech.example:5500 failed\r\n", false, true},
      {"15/12/2026 16:46:02 Making connection to client on host 127.0.0.1 port 5599", false, false},
      {"OK", false, false},
      {"failed", false, false},
      {"reverse_connect: OK but more", false, false},
      {"reverse_connect: failed over and OK", true, false},
  };
  for (const TRow& r : rows) {
    EXPECT_EQ(IsConnectedLine(r.Line), r.Connected) << r.Line;
    EXPECT_EQ(IsRefusedLine(r.Line), r.Refused) << r.Line;
  }
}

// x11vnc started for one technician listens nowhere: its listening ports are switched off unless the
// settings already say how it listens; other programs keep their arguments.
TEST(RemoteServerArguments, X11vncListensNowhere) {
  const std::vector<std::string> connect = {"-connect_or_exit", "203.0.113.7:5900"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> all = connect;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  EXPECT_EQ(ServerArgumentsListeningNowhere("x11vnc", connect), with({"-rfbport", "0", "-rfbportv6", "-1"}));
  EXPECT_EQ(ServerArgumentsListeningNowhere("/usr/bin/x11vnc", connect), with({"-rfbport", "0", "-rfbportv6", "-1"}));
  EXPECT_EQ(ServerArgumentsListeningNowhere("x11vnc", with({"-rfbport", "0", "-rfbportv6", "-1"})),
            with({"-rfbport", "0", "-rfbportv6", "-1"}));
  EXPECT_EQ(ServerArgumentsListeningNowhere("/opt/vnc/winvnc", connect), connect);
  EXPECT_EQ(ServerArgumentsListeningNowhere("/opt/x11vnc/other", connect), connect);
}

// The share goes on when the window is closed; the main window hears when it stands and when it ends,
// and the window says the server ended, never "Connected" after it.
TEST_F(RemoteRec, TheShareAndItsEndAreTold) {
  const std::string server = Dir.Path + "/short-vnc";
  std::ofstream(server) << "#!/bin/sh\necho \"reverse_connect: $2/203.0.113.7 OK\" >&2\nwhile [ ! -e '" << Dir.Path
                        << "/end' ]; do sleep 0.05; done\n";
  chmod(server.c_str(), 0755);
  Settings->Set("remoterecServer", "win_connect", server);
  auto& f = Open();
  std::vector<std::pair<bool, std::string>> told;
  f.OnShareState = [&](bool shared, const std::string& text) { told.emplace_back(shared, text); };
  f.EditServerIP->setText("203.0.113.7");
  f.ButtonConnect->click();
  EXPECT_EQ(f.LabelConnectStatus->text().toStdString(), Tr("remote_connecting"));
  ASSERT_TRUE(ConnectedSoon(f));
  EXPECT_EQ(f.LabelConnectStatus->text().toStdString(), Tr("remote_connected"));
  std::ofstream(Dir.Path + "/end") << "end";
  ASSERT_TRUE(WaitFor([&] { return f.FServerState == 0; }));
  EXPECT_EQ(f.LabelConnectStatus->text().toStdString(), Tr("remote_ended"));
  EXPECT_EQ(f.ButtonConnect->text().toStdString(), Tr("remote_connect"));
  EXPECT_TRUE(f.EditServerIP->isEnabled());
  const std::vector<std::pair<bool, std::string>> expected = {
      {true, TrFmt("remote_sharedwith", "203.0.113.7:5900")}, {false, Tr("remote_ended")}};
  EXPECT_EQ(told, expected);
}

}  // namespace remoterec_test

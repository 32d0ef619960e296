/*
 * Runs the remote-recovery window: the user either starts a VNC viewer that waits on a port for a
 * technician, or shares this screen through a server program (x11vnc by default) that connects out
 * to a typed address and port. Execute shows the window application-modal inside a local event
 * loop that closeEvent or hideEvent quits, and closing leaves started programs running.
 * FServerState runs 0 disconnected, 1 connecting, 2 connected, 3 disconnecting. Connect starts an
 * optional pre-connect program and then the sharing program, whose output and exit a TSharingWatch
 * hears; SharingOutput moves to 2 on its connected line and SharingEnded tears down.
 */
#include "ui/dialogs/remoterecform.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QFrame>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <sstream>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/guiutils.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/printf.h"
#include "ui/dialogs/addresslookup.h"
#include "ui/views/dialogservice.h"
#include "ui/views/qtext.h"

using enum TLogLevel;

namespace {
QString T(const char* key) { return Q(Tr(key)); }

// Design size and panel places; the role layouts are computed from them.
constexpr int kWidth = 760, kHeight = 560;
// The choice panels span 50 to 170 and leave 10 pixels above the steps panels at 180; the two
// 360-wide columns sit at 10 and 390, 20 pixels apart, ending at 750.
constexpr int kChoiceTop = 50, kChoiceHeight = 120, kStepsTop = 180, kStepsHeight = 330, kPanelWidth = 360;
// The right margin stays at 10, so a role cut to one column never shows the edge of the other.
constexpr int kLeftX = 10, kRightX = 390;
// Left-over programs asked about in one go, so a program that will not end cannot keep the window asking.
constexpr int kMaxLeftOverQuestions = 32;
// A disconnect command that is waited for is given this long.
constexpr int kDisconnectWaitMs = 30000;
// x11vnc connects out to the technician's viewer and listens nowhere; it ends when the connection cannot be
// made or the viewer leaves.
constexpr const char* kConnectParameters = "-connect_or_exit %ipaddress%:%port% -rfbport 0 -rfbportv6 -1 -norc -once";

// Surrounding spaces are allowed; "", "80a", "0" and "65536" fail and leave port as it was.
bool ParsePort(const QString& text, int& port) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  if (!ok || value < 1 || value > 65535) return false;
  port = value;
  return true;
}

// Checks host-name form only: at most 253 characters, dot-separated labels of 1 to 63 letters,
// digits or hyphens, with no hyphen at either end of a label.
bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  std::istringstream labels(text);
  std::string label;
  // used adds each label plus one separator, so it equals size + 1 only when no trailing dot was
  // lost: "a.b" gives 2 + 2 = 4 = 3 + 1, while "a.b." also gives 4, which does not match 5.
  size_t count = 0, used = 0;
  while (std::getline(labels, label, '.')) {
    ++count;
    used += label.size() + 1;
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-') return false;
  }
  // A trailing dot leaves an empty last label that getline does not report.
  return count > 0 && used == text.size() + 1;
}

// The program's file: a path as given, or a name looked up in PATH; "" when there is none to run.
std::string ResolveProgram(const std::string& program) {
  if (program.empty()) return "";
  // A name holding a slash is checked as given (relative names against the working directory) and
  // never searched in PATH.
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry is skipped here, so it does not stand for the working directory.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// For logs and messages only: words holding spaces are not quoted, so the result cannot be split
// back into the same words.
std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

QLabel* WrappedLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  return l;
}
}  // namespace

namespace {
// Whether the line tells how x11vnc's connection out ended, with that word as its last.
bool ReverseConnectEndsWith(const std::string& line, const std::string& word) {
  const size_t at = line.find("reverse_connect: ");
  if (at == std::string::npos) return false;
  // Trailing whitespace, a carriage return included, is dropped before the test; "reverse_connect:
  // h:1 failed" ends with " failed" and so is not a match for "OK".
  std::string rest = line.substr(at);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back()))) rest.pop_back();
  const std::string tail = " " + word;
  return rest.size() > tail.size() && rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

bool IsConnectedLine(const std::string& line) { return ReverseConnectEndsWith(line, "OK"); }
bool IsRefusedLine(const std::string& line) { return ReverseConnectEndsWith(line, "failed"); }

// Acts only when the program's file name is exactly "x11vnc", for example "/usr/bin/x11vnc";
// options already given are kept, so ["-once"] becomes ["-once", "-rfbport", "0", "-rfbportv6",
// "-1"], while a word such as "-rfbport=5900" does not count as the option.
std::vector<std::string> ServerArgumentsListeningNowhere(const std::string& program, std::vector<std::string> words) {
  const size_t slash = program.rfind('/');
  if (program.substr(slash == std::string::npos ? 0 : slash + 1) != "x11vnc") return words;
  auto has = [&words](const char* option) { return std::find(words.begin(), words.end(), option) != words.end(); };
  // Without these x11vnc also listens on port 5900 of every address, IPv4 and IPv6, with no password.
  if (!has("-rfbport")) words.insert(words.end(), {"-rfbport", "0"});
  if (!has("-rfbportv6")) words.insert(words.end(), {"-rfbportv6", "-1"});
  return words;
}

// Reads what the sharing program writes and hears its end, on the window's thread; the owner stops it
// before the program's launcher goes. Stopped from inside a notifier's own signal, the notifiers are
// switched off at once and freed once that signal has returned (or with the window).
class TremoteRecFrm::TSharingWatch {
public:
  TSharingWatch(TremoteRecFrm* form, TProcessUNC& process) {
    if (process.Output >= 0) {
      // Non-blocking, so SharingOutput's read loop stops when the pipe is empty instead of
      // blocking the window's thread.
      fcntl(process.Output, F_SETFL, fcntl(process.Output, F_GETFL) | O_NONBLOCK);
      // Parented to the window, so the notifier goes with it even when the watch outlives no one
      // to free it.
      Output = new QSocketNotifier(process.Output, QSocketNotifier::Read, form);
      QObject::connect(Output, &QSocketNotifier::activated, form, [form] { form->SharingOutput(); });
    }
    if (process.ExitHandle() >= 0) {
      // Readiness of the exit handle is what reports the program's end to SharingEnded.
      End = new QSocketNotifier(process.ExitHandle(), QSocketNotifier::Read, form);
      QObject::connect(End, &QSocketNotifier::activated, form, [form] { form->SharingEnded(); });
    }
  }
  ~TSharingWatch() {
    // QPointer reads null for a notifier the window has already deleted, so that one is skipped.
    for (QSocketNotifier* notifier : {Output.data(), End.data()})
      if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
      }
  }
  TSharingWatch(const TSharingWatch&) = delete;
  TSharingWatch& operator=(const TSharingWatch&) = delete;
  QPointer<QSocketNotifier> Output, End;
  // Bytes after the last newline read so far, carried over to the next read.
  std::string Partial;
  // The last lines written, for the log when no connection was made.
  std::vector<std::string> Last;
};

// A literal IPv4 or IPv6 address passes only without spaces, tabs or '%'; otherwise the text must
// have host-name form, so "fe80::1%eth0" is refused by both tests.
bool IsValidRemoteAddress(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  QHostAddress address;
  if (address.setAddress(Q(text)) && (address.protocol() == QAbstractSocket::IPv4Protocol ||
                                      address.protocol() == QAbstractSocket::IPv6Protocol) &&
      text.find_first_of(" \t%") == std::string::npos)
    return true;
  return IsHostName(text);
}

TremoteRecFrm::TremoteRecFrm(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(T("remote_caption"));
  resize(kWidth, kHeight);
  // The design size is kept, so Prepare and the panel clicks can size the window for the role
  // shown.
  FOrigWidth = kWidth;
  FOrigHeight = kHeight;

  LabelChoose = WrappedLabel(T("remote_choosebetween"), this);
  LabelChoose->setGeometry(kLeftX, 12, kWidth - 2 * kLeftX, 32);
  QFont bold = LabelChoose->font();
  bold.setBold(true);
  LabelChoose->setFont(bold);

  // The panel, its picture and its text all go through eventFilter, so a click anywhere on the
  // panel chooses that role.
  auto makeChoice = [this](QStyle::StandardPixmap icon, const char* key, QLabel*& text) {
    auto* panel = new QFrame(this);
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setAutoFillBackground(true);
    panel->setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(panel);
    auto* picture = new QLabel(panel);
    picture->setPixmap(style()->standardIcon(icon).pixmap(48, 48));
    picture->setAlignment(Qt::AlignCenter);
    text = WrappedLabel(T(key), panel);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    layout->addWidget(text);
    panel->installEventFilter(this);
    picture->installEventFilter(this);
    text->installEventFilter(this);
    return panel;
  };
  Panel2 = makeChoice(QStyle::SP_ComputerIcon, "remote_paneltextviewer", Label20);
  Panel2->setGeometry(kLeftX, kChoiceTop, kPanelWidth, kChoiceHeight);
  Panel3 = makeChoice(QStyle::SP_DriveNetIcon, "remote_paneltextserver", Label11);
  Panel3->setGeometry(kRightX, kChoiceTop, kPanelWidth, kChoiceHeight);
  // Panel3Click moves this panel left, so Prepare puts it back at this x.
  FPanel3Left = kRightX;

  BuildViewerPanel();
  BuildServerPanel();
  // Panel5's design x, read after BuildServerPanel has placed it, for Prepare to restore.
  FPanel5Left = Panel5->x();

  ButtonClose = new QPushButton(T("remote_btnclose"), this);
  connect(ButtonClose, &QPushButton::clicked, this, [this] { close(); });
}

TremoteRecFrm::~TremoteRecFrm() { EndStartedPrograms(); }

void TremoteRecFrm::EndStartedPrograms() {
  // The watch goes first, so its notifiers cannot fire on processes that are being ended.
  StopWatchingSharing();
  const std::pair<std::unique_ptr<TProcessUNC>*, const char*> started[] = {
      {&FServerProcess, "server"}, {&FConnectProcess, "connect command"}, {&FViewerProcess, "viewer"}};
  // Each running program gets a terminate and up to 5 seconds to exit; unlike TerminateProcess,
  // nobody is asked about left-over programs of the same kind.
  for (const auto& [process, what] : started) {
    if (*process && (*process)->Running()) {
      if (Logger)
        Logger->LogFmt(INFO, "TremoteRecFrm.EndStartedPrograms: ending the %s (pid %d)", what,
                       static_cast<int>((*process)->ProcessID()));
      (*process)->Terminate(0);
      (*process)->WaitOnExitFor(5000);
    }
    process->reset();
  }
  // The states are reset without redrawing the panels or telling the owner.
  FServerState = 0;
  FViewerState = 0;
}

void TremoteRecFrm::BuildViewerPanel() {
  Panel4 = new QFrame(this);
  Panel4->setGeometry(kLeftX, kStepsTop, kPanelWidth, kStepsHeight);
  auto* l = new QVBoxLayout(Panel4);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(WrappedLabel(T("remote_stepsnew"), Panel4));
  l->addWidget(new QLabel("1.", Panel4));
  ButtonStartViewer = new QPushButton(Panel4);
  connect(ButtonStartViewer, &QPushButton::clicked, this, [this] { ButtonStartViewerClick(); });
  l->addWidget(ButtonStartViewer);
  l->addWidget(new QLabel(T("remote_port"), Panel4));
  EditViewerPort = new QLineEdit(Panel4);
  // Each edit re-reads the port, so the start button follows what is typed.
  connect(EditViewerPort, &QLineEdit::textChanged, this, [this] { UpdateViewerPanel(); });
  l->addWidget(EditViewerPort);
  l->addWidget(new QLabel("2.", Panel4));
  l->addWidget(WrappedLabel(T("remote_tellipandport"), Panel4));
  l->addWidget(new QLabel(T("remote_yourwanip"), Panel4));
  LabelViewerIP = new QLabel(Panel4);
  LabelViewerIP->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LabelViewerIP->setWordWrap(true);
  QFont big = LabelViewerIP->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.3);
  LabelViewerIP->setFont(big);
  l->addWidget(LabelViewerIP);
  l->addWidget(new QLabel("3.", Panel4));
  l->addWidget(WrappedLabel(T("remote_waitforconnection"), Panel4));
  l->addWidget(new QLabel(T("remote_troubleshooting"), Panel4));
  auto* memo = new QPlainTextEdit(T("remote_troubleshootingViewer"), Panel4);
  memo->setReadOnly(true);
  memo->setMaximumHeight(48);
  l->addWidget(memo);
  l->addStretch();
}

void TremoteRecFrm::BuildServerPanel() {
  Panel5 = new QFrame(this);
  Panel5->setGeometry(kRightX, kStepsTop, kPanelWidth, kStepsHeight);
  auto* l = new QVBoxLayout(Panel5);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(WrappedLabel(T("remote_stepsnew"), Panel5));
  l->addWidget(new QLabel("1.", Panel5));
  l->addWidget(WrappedLabel(T("remote_serverwait"), Panel5));
  l->addWidget(new QLabel(T("remote_serverip"), Panel5));
  EditServerIP = new QLineEdit(Panel5);
  connect(EditServerIP, &QLineEdit::textChanged, this, [this] { UpdateServerPanel(); });
  l->addWidget(EditServerIP);
  l->addWidget(new QLabel(T("remote_serverport"), Panel5));
  // The default 5900 may be replaced by the last port used, in Prepare.
  EditServerPort = new QLineEdit("5900", Panel5);
  connect(EditServerPort, &QLineEdit::textChanged, this, [this] { UpdateServerPanel(); });
  l->addWidget(EditServerPort);
  l->addWidget(new QLabel("2.", Panel5));
  ButtonConnect = new QPushButton(Panel5);
  connect(ButtonConnect, &QPushButton::clicked, this, [this] { ButtonConnectClick(); });
  l->addWidget(ButtonConnect);
  l->addWidget(WrappedLabel(T("remote_pressconnect"), Panel5));
  LabelConnectStatus = new QLabel(Panel5);
  LabelConnectStatus->setAlignment(Qt::AlignCenter);
  l->addWidget(LabelConnectStatus);
  l->addWidget(new QLabel(T("remote_troubleshooting"), Panel5));
  auto* memo = new QPlainTextEdit(T("remote_troubleshootingServer"), Panel5);
  memo->setReadOnly(true);
  memo->setMaximumHeight(48);
  l->addWidget(memo);
  l->addStretch();
}

void TremoteRecFrm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ButtonClose->adjustSize();
  // The window's width changes with the role shown, so Close is kept 10 pixels from the
  // bottom-right corner.
  ButtonClose->move(width() - ButtonClose->width() - kLeftX, height() - ButtonClose->height() - 10);
}

void TremoteRecFrm::closeEvent(QCloseEvent* event) {
  // Closing stops nothing: the technician works in the program's window while the window is closed. The
  // programs run on until Disconnect, the next Execute or the program's end (EndStartedPrograms).
  event->accept();
  // Quits the local loop Execute waits in.
  if (FModalLoop) FModalLoop->quit();
}

void TremoteRecFrm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Esc hides the dialog without a close event: it ends the window's modal wait all the same.
  if (FModalLoop && !event->spontaneous()) FModalLoop->quit();
}

bool TremoteRecFrm::eventFilter(QObject* watched, QEvent* event) {
  // Walks up from the watched widget to find which choice panel it lies in; events of other
  // widgets are passed on untouched.
  QWidget* w = qobject_cast<QWidget*>(watched);
  QFrame* panel = nullptr;
  for (QWidget* p = w; p && !panel; p = p->parentWidget())
    if (p == Panel2 || p == Panel3) panel = static_cast<QFrame*>(p);
  if (!panel) return QDialog::eventFilter(watched, event);
  try {
    switch (event->type()) {
      case QEvent::MouseButtonRelease:
        if (panel == Panel2)
          Panel2Click();
        else
          Panel3Click();
        // The release is consumed, so the panel's children do not act on it.
        return true;
      case QEvent::Enter:
        // Only the panel's own enter and leave change its colour, so moving across its children
        // does not flicker.
        if (w == panel) {
          QPalette pal = panel->palette();
          // The old colour is kept on the panel itself; a leave with no saved colour changes
          // nothing.
          panel->setProperty("savedColour", pal.color(QPalette::Window));
          pal.setColor(QPalette::Window, Qt::white);
          panel->setPalette(pal);
        }
        break;
      case QEvent::Leave:
        if (w == panel && panel->property("savedColour").isValid()) {
          QPalette pal = panel->palette();
          pal.setColor(QPalette::Window, panel->property("savedColour").value<QColor>());
          panel->setPalette(pal);
        }
        break;
      default: break;
    }
  } catch (const std::exception& e) {
    // Errors from the click handlers are logged here instead of leaving Qt's event handling.
    if (Logger) Logger->LogFmt(ERROR, "TremoteRecFrm: %s", e.what());
  }
  return QDialog::eventFilter(watched, event);
}

// Fails when remote recovery is switched off in the settings or when the window is already shown.
bool TremoteRecFrm::Prepare() {
  if (!Config->GetBool("remoterecServer", "enabled", true)) {
    Logger->Log(ERROR, "TFormRemote.Execute: remote recovery is disabled. Exiting.");
    return false;
  }
  if (isVisible()) return false;
  // Programs of an earlier session are ended, which may ask about left-over programs of the same
  // kind.
  TerminateViewerProcess();
  TerminateServerProcess();

  EditServerIP->setText(Q(Config->GetValue("remoterecServer", "defaultConnectIP", "")));
  const std::string lastIP = Config->GetValue("remoterecServer", "lastConnectIP", "");
  const std::string lastPort = Config->GetValue("remoterecServer", "lastConnectPort", "");
  // The last target replaces the default address only when both its address and its port were
  // saved.
  if (!lastIP.empty() && !lastPort.empty()) {
    EditServerIP->setText(Q(lastIP));
    EditServerPort->setText(Q(lastPort));
  }

  FViewerIP = Config->GetValue("RemoteRecView", "defaultViewerIP", "");
  Logger->LogFmt(INFO, "TremoteRecFrm.Execute: using default Viewer IP from cfg=%s", FViewerIP);
  if (FViewerIP.empty()) {
    // An address from the settings wins; otherwise the WAN address, and the LAN address when that
    // cannot be found.
    if (!GetWANIP(FViewerIP)) GetLANIP(FViewerIP);
    Logger->LogFmt(INFO, "TremoteRecFrm.Execute: using IP for viewerform=%s", FViewerIP);
  }
  LabelViewerIP->setText(Q(FViewerIP));
  EditViewerPort->setText(QString::number(Config->GetInt("RemoteRecView", "defaultViewerPort", 5900)));

  LabelChoose->show();
  Panel2->show();
  Panel3->show();
  Panel4->hide();
  Panel5->hide();
  // Only the choice panels show, so the height drops by the steps panel: 560 - 330 = 230.
  resize(FOrigWidth, FOrigHeight - Panel4->height());
  // Both panels go back to their design places after an earlier server choice moved them.
  Panel5->move(FPanel5Left, Panel5->y());
  Panel3->move(FPanel3Left, Panel3->y());
  UpdateViewerPanel();
  UpdateServerPanel();
  return true;
}

void TremoteRecFrm::Execute() {
  // The address look-up serves window events before the window is modal: the command may come again
  // inside it, and the window is made and shown once.
  if (FExecuting) {
    Logger->Log(INFO, "TremoteRecFrm.Execute: already running");
    return;
  }
  FExecuting = true;
  // Clears FExecuting on every way out of Execute, exceptions included.
  struct TEnd {
    bool& Flag;
    ~TEnd() { Flag = false; }
  } end{FExecuting};
  try {
    if (!Prepare()) return;
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TremoteRecFrm.Execute: %s", e.what());
    return;
  }
  // A local loop is used rather than exec(), and closeEvent or hideEvent quits it.
  setWindowModality(Qt::ApplicationModal);
  show();
  QEventLoop loop;
  FModalLoop = &loop;
  // A window that is already hidden would never quit the loop, so no loop is run for it.
  if (isVisible()) loop.exec();
  FModalLoop = nullptr;
}

void TremoteRecFrm::Panel2Click() {
  LabelChoose->hide();
  // The width becomes 760 - 360 - 10 = 390, which leaves the right column at x 390 just outside
  // the window.
  resize(FOrigWidth - Panel5->width() - 10, FOrigHeight);
  Panel4->show();
}

void TremoteRecFrm::Panel3Click() {
  LabelChoose->hide();
  resize(FOrigWidth - Panel4->width() - 10, FOrigHeight);
  // The server steps take the left column and the server choice takes the viewer choice's place,
  // so the same 390 width shows them.
  Panel5->move(Panel4->x(), Panel5->y());
  Panel5->show();
  Panel2->hide();
  Panel3->move(Panel2->x(), Panel3->y());
}

void TremoteRecFrm::UpdateViewerPanel() {
  // The button stays disabled unless a viewer runs or the port reads.
  ButtonStartViewer->setEnabled(false);
  if (FViewerProcess && FViewerProcess->Running()) {
    ButtonStartViewer->setText(T("remoteview_stopviewer"));
    ButtonStartViewer->setEnabled(true);
    return;
  }
  ButtonStartViewer->setText(T("remoteview_startviewer"));
  // A port that does not read leaves 0, which StartViewer refuses.
  FViewerPort = 0;
  int port = 0;
  if (ParsePort(EditViewerPort->text(), port)) {
    FViewerPort = port;
    ButtonStartViewer->setEnabled(true);
  }
}

void TremoteRecFrm::UpdateServerPanel() {
  // The target can be edited only while disconnected.
  const bool editable = FServerState == 0;
  EditServerIP->setEnabled(editable);
  EditServerPort->setEnabled(editable);
  static const char* const kStatus[] = {"remote_disconnected", "remote_connecting", "remote_connected",
                                        "remote_disconnecting"};
  // "remote_ended" shows only in state 0 after a connection ended by itself; clamp keeps any other
  // state value inside the four texts.
  LabelConnectStatus->setText(T(FServerState == 0 && FServerEnded ? "remote_ended" : kStatus[std::clamp(FServerState, 0, 3)]));
  ButtonConnect->setEnabled(false);
  // While a server runs (connecting or connected) the button ends it.
  if ((FServerProcess && FServerProcess->Running()) || (FConnectProcess && FConnectProcess->Running())) {
    ButtonConnect->setText(T("remote_disconnect"));
    ButtonConnect->setEnabled(true);
    return;
  }
  ButtonConnect->setText(T("remote_connect"));
  // A target that no longer reads as valid is forgotten, so Connect cannot use an earlier one.
  FServerIP.clear();
  FServerPort = 0;
  int port = 0;
  if (ParsePort(EditServerPort->text(), port)) {
    FServerPort = port;
    // Only an address or a host name may reach the connect command.
    const std::string ip = EditServerIP->text().trimmed().toStdString();
    if (IsValidRemoteAddress(ip)) {
      FServerIP = ip;
      ButtonConnect->setEnabled(true);
    }
  }
}

void TremoteRecFrm::ButtonStartViewerClick() {
  try {
    // State 0 starts the viewer and 1 stops it; any other value does nothing.
    if (FViewerState == 0)
      StartViewer();
    else if (FViewerState == 1)
      StopViewer();
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TremoteRecFrm.ButtonStartViewerClick: %s", e.what());
  }
}

void TremoteRecFrm::ButtonConnectClick() {
  try {
    // State 3 (disconnecting) is ignored, so a second click cannot start another disconnect.
    if (FServerState == 0)
      Connect();
    else if (FServerState == 1 || FServerState == 2)
      Disconnect();
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TremoteRecFrm.ButtonConnectClick: %s", e.what());
  }
}

void TremoteRecFrm::StartViewer() {
  // The port must already have read in UpdateViewerPanel.
  if (FViewerState != 0 || FViewerPort < 1 || FViewerPort > 65535) return;
  ButtonStartViewer->setEnabled(false);
  Logger->LogFmt(INFO, "TRemoteRecFrm.Startviewer: port=%d", FViewerPort);
  std::string command = Config->GetValue("RemoteRecView", "win_run", "");
  // With formatting on, the command is a printf pattern that takes the port; a pattern that does
  // not format empties the command, so nothing runs.
  if (Config->GetBool("remoterecview", "format_win_run_with_viewerport", false)) {
    try {
      command = Sprintf(command, FViewerPort);
    } catch (const std::exception& e) {
      Logger->LogFmt(ERROR, "TRemoteRecFrm.Startviewer: cannot format %s: %s", command, e.what());
      command.clear();
    }
  }
  std::vector<std::string> argv = SplitAndExpandCommandLine(command);
  Logger->LogFmt(INFO, "TRemoteRecFrm.Startviewer: executing %s", Joined(argv));
  // Only the program named in the first word is checked for.
  if (!argv.empty() && ResolveProgram(argv[0]).empty()) {
    // Not installed (or not runnable): the user is told which program is missing.
    Logger->LogFmt(ERROR, "TRemoteRecFrm.Startviewer: %s does not exist", argv[0]);
    MessageDlg("gui_Error", TrFmt("remote_vncnotfound", argv[0]), TMsgDlgType::Error, {mrOk}, this);
    argv.clear();
  }
  if (!argv.empty()) {
    // Without a process object, StartProcess's status is what the message shows.
    const int status = StartProcess(argv, true, FViewerProcess);
    if (!FViewerProcess) {
      Logger->Log(ERROR, "TRemoteRecFrm.Startviewer: could not create process");
      MessageDlg("gui_Error", TrFmt("remoteview_notstarted", Joined(argv), std::to_string(status)), TMsgDlgType::Error,
                 {mrOk}, this);
    } else if (FViewerProcess->Running()) {
      FViewerState = 1;
      Logger->Log(INFO, "TRemoteRecFrm.Startviewer: process created and running");
    } else {
      Logger->Log(ERROR, "TRemoteRecFrm.Startviewer: process created, but not running");
      MessageDlg("gui_Error", TrFmt("remoteview_notstarted", Joined(argv), std::to_string(FViewerProcess->ExitStatus())),
                 TMsgDlgType::Error, {mrOk}, this);
      FViewerProcess.reset();
    }
  }
  // The button is brought up to date on every path, including failures.
  UpdateViewerPanel();
}

void TremoteRecFrm::StopViewer() {
  Logger->Log(INFO, "TRemoteRecFrm.Stopviewer");
  if (FViewerState == 1) TerminateViewerProcess();
}

// Ends the given process with a 5-second wait and drops it, then asks about each still-running
// program similar to killName; a No stops the asking, repeat false asks once at most, and
// kMaxLeftOverQuestions caps the rest.
void TremoteRecFrm::TerminateProcess(std::unique_ptr<TProcessUNC>& process, const char* routine,
                                     const char* runningText, const std::string& killName, bool repeat) {
  Logger->Log(INFO, routine);
  if (process && process->Running()) {
    Logger->Log(INFO, runningText);
    process->Terminate(0);
    process->WaitOnExitFor(5000);
    Logger->Log(INFO, "done");
  }
  process.reset();
  uint32_t pid = 0;
  std::string exeName;
  for (int asked = 0; asked < kMaxLeftOverQuestions && IsSimiliarProcessRunning(killName, pid, exeName); ++asked) {
    if (MessageDlg("gui_confirmation", TrFmt("remoterec_terminate", exeName), TMsgDlgType::Confirmation,
                   {mrYes, mrNo}, this) != mrYes)
      break;
    TerminateProcessByPID(pid);
    if (!repeat) break;
  }
}

void TremoteRecFrm::TerminateViewerProcess() {
  TerminateProcess(FViewerProcess, "TremoteRecFrm.TerminateViewerProcess", "Terminating running vnc viewer process...",
                   Config->GetValue("remoteRecView", "killProcName_Win", "vncviewer"), true);
  FViewerState = 0;
  UpdateViewerPanel();
}

void TremoteRecFrm::TerminateServerProcess() {
  StopWatchingSharing();
  // The connect command is ended without a question, before the server and its single question.
  if (FConnectProcess && FConnectProcess->Running()) {
    FConnectProcess->Terminate(0);
    FConnectProcess->WaitOnExitFor(5000);
  }
  FConnectProcess.reset();
  TerminateProcess(FServerProcess, "TremoteRecFrm.TerminateServerProcess", "Terminating running vnc server process...",
                   Config->GetValue("remoterecServer", "killProcName_Win", "x11vnc"), false);
  FServerState = 0;
  FServerEnded = false;
  UpdateServerPanel();
  // Tells the owner the screen is no longer shared.
  TellShare(false, "");
}

void TremoteRecFrm::Wait(int64_t seconds) {
  // Zero or negative waits nothing, and the wait is capped at an hour.
  if (seconds > 0) DelaySeconds(static_cast<uint32_t>(std::min<int64_t>(seconds, 3600)));
}

void TremoteRecFrm::Connect() {
  Logger->LogFmt(INFO, "TremoteRecFrm.Connect: Connect IP=%s", FServerIP);
  if (FServerIP.empty() || FServerPort < 1 || FServerPort > 65535 || FServerState != 0) return;
  const int64_t wait = Config->GetInt("remoterecServer", "win_connectwaitsec", 3);
  FServerEnded = false;
  try {
    // State 1 is set before anything starts, so the fields lock and the status says connecting.
    FServerState = 1;
    UpdateServerPanel();
    const std::string program = Config->GetValue("remoterecServer", "win_connect", "x11vnc");
    const std::string parameters = Config->GetValue("remoterecServer", "win_connectparams", kConnectParameters);

    const std::string regKey = Config->GetValue("remoterecServer", "vncRegSettingKey", "");
    if (Config->GetBool("remoterecServer", "win_readVNCRegSettings", false) && !regKey.empty())
      Logger->LogFmt(INFO, "TremoteRecFrm.Connect: no registry here, the settings under %s are skipped", regKey);

    bool preconnected = true;
    try {
      const std::vector<std::string> pre =
          SplitAndExpandCommandLine(Config->GetValue("remoterecServer", "win_preconnect", ""));
      if (!pre.empty()) {
        const int64_t preWait = Config->GetInt("remoterecServer", "win_preconnect_waitsec", 3);
        // The pre-connect program is held as FServerProcess, so the sharing program goes to
        // FConnectProcess below.
        StartProcess(pre, true, FServerProcess);
        if (FServerProcess && FServerProcess->Running()) {
          Logger->LogFmt(INFO, "TremoteRecFrm.Connect: Preconnection process created (%s). Waiting %d seconds.",
                         Joined(pre), preWait);
          Wait(preWait);
        } else {
          Logger->LogFmt(ERROR, "TremoteRecFrm.Connect: Preconnection of %s failed.", Joined(pre));
          preconnected = false;
          NotConnected(Joined(pre));
        }
      }
    } catch (const std::exception&) {
    }

    if (preconnected) {
      // The target is saved before the program starts, so Prepare offers it again even when this
      // try fails.
      Config->SetValue("remoterecServer", "lastConnectIP", FServerIP);
      Config->SetValue("remoterecServer", "lastConnectPort", std::to_string(FServerPort));
      // Words first, then the address and port inside single words: the typed text never adds arguments.
      std::vector<std::string> words = SplitAndExpandCommandLine(parameters);
      for (std::string& w : words) {
        ReplaceAll(w, "%ipaddress%", FServerIP);
        ReplaceAll(w, "%port%", std::to_string(FServerPort));
      }
      const std::string programPath = ReplaceCmdLineVariablesUTF8(program);
      words = ServerArgumentsListeningNowhere(programPath, std::move(words));
      Logger->LogFmt(INFO, "TremoteRecFrm.Connect: connectExec=%s; params=%s ; connectwaitSec=%d", programPath,
                     Joined(words), wait);
      const std::string resolved = ResolveProgram(programPath);
      if (!resolved.empty()) {
        Logger->LogFmt(INFO, "TremoteRecFrm.Connect: executing %s %s", resolved, Joined(words));
        std::vector<std::string> argv{resolved};
        argv.insert(argv.end(), words.begin(), words.end());
        // Without a pre-connect the server is the connect command itself: keep it, so Disconnect can end it.
        // After a pre-connect it is kept too: whatever it is, it must not outlive the session.
        StartSharing(argv, FServerProcess ? FConnectProcess : FServerProcess);
        if (TProcessUNC* sharing = SharingProcess(); sharing && sharing->Running()) {
          // Connected only once the server says its connection stands (SharingOutput).
          Logger->LogFmt(INFO, "TremoteRecFrm.Connect: %s started; waiting for its connection to %s:%d", resolved,
                         FServerIP, FServerPort);
        } else {
          Logger->LogFmt(INFO, "TremoteRecFrm.Connect: Connection execution failed/process terminated (%s %s).",
                         resolved, Joined(words));
          StopWatchingSharing();
          NotConnected(resolved);
        }
      } else {
        MessageDlg("gui_Error", TrFmt("remote_vncnotfound", programPath), TMsgDlgType::Error, {mrOk}, this);
        Logger->LogFmt(ERROR, "TremoteRecFrm.Connect: %s does not exist- exiting.", programPath);
      }
    }
  } catch (const std::exception&) {
    Logger->Log(ERROR, "TremoteRecFrm.Connect: exception occured.");
  }

  // Optional: a server process that has already exited leads straight to a disconnect.
  if (Config->GetBool("remoterecServer", "win_disconnectIfProcNotRunning", false) && FServerProcess &&
      !FServerProcess->Running()) {
    Logger->Log(INFO, "TremoteRecFrm.Connect: disconnecting, since VNC process is not running");
    try {
      Disconnect();
    } catch (const std::exception&) {
      Logger->Log(ERROR, "TremoteRecFrm.Connect: exception occured on disconnecting");
    }
  }
  // A connect that made no connection (told above) leaves the fields free for another try.
  if (FServerState == 1 && !(SharingProcess() && SharingProcess()->Running())) {
    StopWatchingSharing();
    FConnectProcess.reset();
    FServerProcess.reset();
    FServerState = 0;
  }
  UpdateServerPanel();
}

TProcessUNC* TremoteRecFrm::SharingProcess() const {
  // The connect command when one was started after a pre-connect, else the server process.
  return FConnectProcess ? FConnectProcess.get() : FServerProcess.get();
}

void TremoteRecFrm::StartSharing(const std::vector<std::string>& argv, std::unique_ptr<TProcessUNC>& into) {
  // The old watch goes first, so its notifiers cannot report on the process replaced here.
  StopWatchingSharing();
  FSharingProgram = argv.empty() ? std::string() : argv.front();
  into = std::make_unique<TProcessUNC>();
  into->Arguments = argv;
  // Its messages are read here: the line that says the connection stands, and why it ended.
  into->SetOptions(ProcessOption(TProcessOption::poNoConsole) | ProcessOption(TProcessOption::poUsePipes) |
                   ProcessOption(TProcessOption::poStderrToOutPut));
  try {
    into->Execute();
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "StartProcess: %s", e.what());
    // A failed start leaves an unstarted process in into and no watch; the caller finds it not
    // running.
    return;
  }
  // Nothing is written to the program, so its input is closed at once.
  into->CloseInput();
  FSharingWatch = std::make_unique<TSharingWatch>(this, *into);
}

void TremoteRecFrm::StopWatchingSharing() { FSharingWatch.reset(); }

void TremoteRecFrm::SharingOutput() {
  TProcessUNC* sharing = SharingProcess();
  if (!FSharingWatch || !sharing || sharing->Output < 0) return;
  char block[4096];
  for (;;) {
    const ssize_t n = read(sharing->Output, block, sizeof block);
    // Interrupted reads are retried; any other error, including the empty non-blocking pipe, ends
    // this round.
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      // Its output ended; its end is heard on its own.
      if (FSharingWatch->Output) FSharingWatch->Output->setEnabled(false);
      break;
    }
    if (n < 0) break;
    // A program that writes without end keeps only a line's worth here.
    std::string& partial = FSharingWatch->Partial;
    partial.append(block, static_cast<size_t>(n));
    for (size_t end; (end = partial.find('\n')) != std::string::npos;) {
      const std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      auto& last = FSharingWatch->Last;
      last.push_back(line);
      // Only the last 8 lines are kept for the log.
      if (last.size() > 8) last.erase(last.begin());
      // Only the first connected line counts: after it the state is 2 and the test fails.
      if (FServerState == 1 && IsConnectedLine(line)) {
        FServerState = 2;
        Logger->LogFmt(INFO, "TremoteRecFrm.Connect: Connection execution successfull (%s). Connected to %s:%d.",
                       FSharingProgram, FServerIP, FServerPort);
        UpdateServerPanel();
        TellShare(true, TrFmt("remote_sharedwith", FServerIP + ":" + std::to_string(FServerPort)));
      }
    }
    // A run without a newline past 65536 bytes keeps only its last 4096: 70000 bytes pending
    // become 4096.
    if (partial.size() > 65536) partial.erase(0, partial.size() - 4096);
  }
}

void TremoteRecFrm::SharingEnded() {
  TProcessUNC* sharing = SharingProcess();
  if (!FSharingWatch || !sharing) return;
  // Heard once; what it wrote last is read first.
  if (FSharingWatch->End) FSharingWatch->End->setEnabled(false);
  SharingOutput();
  // Up to one second for the exit status to become known.
  sharing->WaitOnExitFor(1000);
  const int status = sharing->ExitStatus();
  std::string last;
  bool refused = false;
  for (const std::string& line : FSharingWatch->Last) {
    last += (last.empty() ? "" : " | ") + line;
    refused = refused || IsRefusedLine(line);
  }
  Logger->LogFmt(INFO, "TremoteRecFrm: %s ended (exit code %d): %s", FSharingProgram, status, last);
  StopWatchingSharing();
  const int state = FServerState;
  // In state 3 Disconnect does the cleanup itself, and in state 0 nothing is left to do.
  if (state != 1 && state != 2) return;  // a disconnect under way ends it itself
  // What it started goes with it; nothing is asked.
  for (auto* process : {&FConnectProcess, &FServerProcess}) {
    // Both processes are ended and dropped without the questions TerminateProcess asks.
    if (*process) (*process)->Terminate(0);
    process->reset();
  }
  FServerState = 0;
  // A connection that had stood and then ended shows "ended" in the panel and tells the owner,
  // with no dialog.
  if (state == 2) {
    FServerEnded = true;
    UpdateServerPanel();
    TellShare(false, Tr("remote_ended"));
    return;
  }
  UpdateServerPanel();
  // The server ran, but the technician's address did not take the connection: that is what the person can mend.
  if (refused) {
    MessageDlg("gui_Error", TrFmt("remote_refused", FServerIP + ":" + std::to_string(FServerPort)), TMsgDlgType::Error,
               {mrOk}, this);
    return;
  }
  MessageDlg("gui_Error", TrFmt("remote_notconnected", FSharingProgram, std::to_string(status)), TMsgDlgType::Error,
             {mrOk}, this);
}

void TremoteRecFrm::TellShare(bool shared, const std::string& text) {
  if (OnShareState) OnShareState(shared, text);
}

void TremoteRecFrm::NotConnected(const std::string& program) {
  // The status comes from FServerProcess, or "-1" when there is none.
  const std::string status = FServerProcess ? std::to_string(FServerProcess->ExitStatus()) : std::string("-1");
  MessageDlg("gui_Error", TrFmt("remote_notconnected", program, status), TMsgDlgType::Error, {mrOk}, this);
}

void TremoteRecFrm::Disconnect() {
  // Only a session that is connecting or connected is disconnected.
  if (FServerState != 1 && FServerState != 2) return;
  try {
    Logger->Log(INFO, "TremoteRecFrm.Disconnect");
    // State 3 locks the fields and makes ButtonConnectClick ignore further clicks until the end.
    FServerState = 3;
    UpdateServerPanel();
    const std::string command = ReplaceCmdLineVariablesUTF8(Config->GetValue("remoterecServer", "win_disconnect", ""));
    std::string upper = command;
    // The upper-case copy makes the TERMINATEPROCESS keyword case-insensitive.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (command.empty()) {
      // No command of its own: end the server this window started.
      TerminateServerProcess();
    } else {
      Logger->LogFmt(INFO, "TremoteRecFrm.Disconnect: executing %s", command);
      if (upper == "TERMINATEPROCESS") {
        TerminateServerProcess();
      } else {
        const std::vector<std::string> argv = SplitAndExpandCommandLine(command);
        std::unique_ptr<TProcessUNC> process;
        StartProcess(argv, true, process);
        // Unless asyncdisconnect is set, the command is polled every 100 ms for up to
        // kDisconnectWaitMs (30 s).
        if (process && !Config->GetBool("remoterecServer", "asyncdisconnect", false))
          for (int waited = 0; waited < kDisconnectWaitMs && process->Running(); waited += 100) DelayMs(100);
      }
    }
    // The watch is dropped before the processes end, so SharingEnded does not run for them.
    StopWatchingSharing();
    // The server this window started does not outlive the session, whatever the command did.
    if (FServerProcess && FServerProcess->Running()) {
      FServerProcess->Terminate(0);
      FServerProcess->WaitOnExitFor(5000);
    }
    FServerProcess.reset();
    // A connect command still running after a pre-connect holds the connection open as well.
    if (FConnectProcess && FConnectProcess->Running()) {
      Logger->Log(INFO, "TremoteRecFrm.Disconnect: ending the connect command");
      FConnectProcess->Terminate(0);
      FConnectProcess->WaitOnExitFor(5000);
    }
    FConnectProcess.reset();
  } catch (const std::exception&) {
    Logger->Log(ERROR, "TremoteRecFrm.Disconnect: exception occured.");
  }
  // The state returns to 0 on every path, including an exception.
  FServerState = 0;
  FServerEnded = false;
  Logger->Log(INFO, "TremoteRecFrm.Disconnect: disconnected");
  UpdateServerPanel();
  TellShare(false, "");
}

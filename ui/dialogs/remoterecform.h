#pragma once
// Remote recovery: on the technician's side a listening VNC viewer with this computer's address shown,
// on the user's side a VNC server started in reverse-connect mode towards the technician. The window
// only starts and stops the programs the settings name, always with argument lists.

#include <QDialog>
#include <QEventLoop>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/unicodeprocess.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// An IPv4 or IPv6 literal, or a host name (letters, digits and "-" between dots, at most 253
// characters): the only texts that may reach the connect command.
bool IsValidRemoteAddress(const std::string& text);
// The line x11vnc writes once its connection out to the viewer stands ("reverse_connect: host:port/ip OK").
bool IsConnectedLine(const std::string& line);
// The line x11vnc writes when the viewer's address did not take the connection ("reverse_connect: host:port
// failed"): the technician's address refused it or did not answer.
bool IsRefusedLine(const std::string& line);
// The server's arguments as given, with x11vnc's own listening switched off where they do not already say
// how it listens: a server started for one technician connects out and listens on no port.
std::vector<std::string> ServerArgumentsListeningNowhere(const std::string& program, std::vector<std::string> words);

class TremoteRecFrm : public QDialog {
  Q_OBJECT
public:
  explicit TremoteRecFrm(QWidget* parent = nullptr);
  ~TremoteRecFrm() override;

  // Prepares the window (steps before the modal show) and shows it modally until it is closed.
  void Execute();
  // The preparation alone: false when remote recovery is disabled or the window is already shown.
  bool Prepare();

  void ButtonStartViewerClick();
  void ButtonConnectClick();
  void Panel2Click();
  void Panel3Click();

  void UpdateViewerPanel();
  void UpdateServerPanel();
  void StartViewer();
  void StopViewer();
  void Connect();
  void Disconnect();
  void TerminateViewerProcess();
  void TerminateServerProcess();
  // Ends every program this window started and still runs (the server, the connect command, the viewer),
  // asking nothing: the shared desktop must not outlive the program. Touches no widget.
  void EndStartedPrograms();
  // Told when the desktop becomes shared (true, with the words that say with whom) and when the share
  // ends (false, with the words that say so): the main window shows it while this window is closed.
  std::function<void(bool shared, const std::string& text)> OnShareState;
  // The last session ended by itself (the viewer left, the server stopped): the status says so.
  bool FServerEnded = false;

  // The widgets, for tests and the screenshots.
  QLabel* LabelChoose = nullptr;
  QFrame* Panel2 = nullptr;
  QFrame* Panel3 = nullptr;
  QFrame* Panel4 = nullptr;
  QFrame* Panel5 = nullptr;
  QLabel* Label20 = nullptr;
  QLabel* Label11 = nullptr;
  QPushButton* ButtonStartViewer = nullptr;
  QLineEdit* EditViewerPort = nullptr;
  QLabel* LabelViewerIP = nullptr;
  QLineEdit* EditServerIP = nullptr;
  QLineEdit* EditServerPort = nullptr;
  QPushButton* ButtonConnect = nullptr;
  QLabel* LabelConnectStatus = nullptr;
  QPushButton* ButtonClose = nullptr;

  int FViewerState = 0;  // 0 stopped, 1 viewer running
  int FViewerPort = 0;
  std::string FViewerIP;
  int FServerState = 0;  // 0 disconnected, 1 connecting, 2 connected, 3 disconnecting
  std::string FServerIP;
  int FServerPort = 0;
  std::unique_ptr<TProcessUNC> FViewerProcess;
  std::unique_ptr<TProcessUNC> FServerProcess;
  // The connect command run after a pre-connect, kept so that it can be ended with the rest.
  std::unique_ptr<TProcessUNC> FConnectProcess;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void BuildViewerPanel();
  void BuildServerPanel();
  // Ends the own process and asks about programs of that name left running (the viewer's until none is
  // left or the user says no, the server's once).
  void TerminateProcess(std::unique_ptr<TProcessUNC>& process, const char* routine, const char* runningText,
                        const std::string& killName, bool repeat);
  void Wait(int64_t seconds);
  // Tells that the program did not start or ended at once, so no connection was made.
  void NotConnected(const std::string& program);
  // The process that shares the desktop: the connect command (after a pre-connect), else the server.
  TProcessUNC* SharingProcess() const;
  // Starts the connect command with its output read here and its end heard.
  void StartSharing(const std::vector<std::string>& argv, std::unique_ptr<TProcessUNC>& into);
  void SharingOutput();
  void SharingEnded();
  void StopWatchingSharing();
  void TellShare(bool shared, const std::string& text);

  class TSharingWatch;
  std::unique_ptr<TSharingWatch> FSharingWatch;
  std::string FSharingProgram;

  int FOrigWidth = 0, FOrigHeight = 0, FPanel5Left = 0, FPanel3Left = 0;
  QEventLoop* FModalLoop = nullptr;
  bool FExecuting = false;
};

// Remote recovery: the role choice, the technician's (viewer) side and the user's (server) side while it
// connects, once connected and after the sharing ended; the main window's status bar while the desktop is
// shared; the about box.
#include "core/config.h"
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include "core/lang.h"
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/aboutbox.h"
#include "ui/dialogs/remoterecform.h"

namespace remote_screens {

namespace {
std::unique_ptr<TremoteRecFrm> Prepared() {
  Config->SetValue("RemoteRecView", "defaultViewerIP", "203.0.113.7");
  auto f = std::make_unique<TremoteRecFrm>();
  f->Prepare();
  return f;
}
}  // namespace

KV_SCREENSHOT("remote", "role_choice") { return Prepared(); }

KV_SCREENSHOT("remote", "viewer_role") {
  auto f = Prepared();
  f->Panel2Click();
  return f;
}

KV_SCREENSHOT("remote", "server_role") {
  auto f = Prepared();
  f->Panel3Click();
  f->EditServerIP->setText("tech.example");
  return f;
}

KV_SCREENSHOT("remote", "server_connected") {
  auto f = Prepared();
  f->Panel3Click();
  f->EditServerIP->setText("tech.example");
  f->FServerState = 2;
  f->UpdateServerPanel();
  return f;
}

KV_SCREENSHOT("remote", "server_ended") {
  auto f = Prepared();
  f->Panel3Click();
  f->EditServerIP->setText("tech.example");
  f->FServerEnded = true;
  f->UpdateServerPanel();
  return f;
}

// The status bar as the main window shows it while the window is closed and the desktop shared.
KV_SCREENSHOT("remote", "statusbar_shared") {
  auto w = std::make_unique<QMainWindow>();
  w->resize(900, 120);
  auto* label = new QLabel(QString::fromStdString(TrFmt("remote_sharedwith", "tech.example:5900")), w->statusBar());
  w->statusBar()->addPermanentWidget(label);
  return w;
}

KV_SCREENSHOT("remote", "statusbar_ended") {
  auto w = std::make_unique<QMainWindow>();
  w->resize(900, 120);
  w->statusBar()->showMessage(QString::fromStdString(Tr("remote_ended")));
  return w;
}

KV_SCREENSHOT("remote", "about_box") {
  auto box = std::make_unique<TAboutBox>();
  box->Prepare();
  return box;
}

}  // namespace remote_screens

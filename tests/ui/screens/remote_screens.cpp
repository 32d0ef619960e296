// Remote recovery: the role choice, the technician's (viewer) side and the user's (server) side; the about box.
#include "core/config.h"
#include <QLineEdit>
#include "tests/ui/screens/screens.h"
#include "ui/dialogs/aboutbox.h"
#include "ui/dialogs/remoterecform.h"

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

KV_SCREENSHOT("remote", "about_box") {
  auto box = std::make_unique<TAboutBox>();
  box->Prepare();
  return box;
}

/*
 * Builds and shows the program's About dialog. The constructor lays out the logo, five wrapping
 * selectable text labels and a centred OK button once. Prepare fills the window title and the
 * texts from configuration values and language strings each time the box is opened. Execute calls
 * Prepare, centres the box over its parent and blocks in a local event loop until the dialog's
 * finished signal. The helpers fall back to empty text or the given default when no Config is
 * loaded.
 */
#include "ui/dialogs/aboutbox.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/printf.h"
#include "core/version.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/views/qtext.h"

using enum TLogLevel;

namespace {
std::string Cfg(const char* section, const char* key) { return Config ? Config->GetValue(section, key, "") : ""; }
int64_t CfgInt(const char* section, const char* key, int64_t def) { return Config ? Config->GetInt(section, key, def) : def; }

QLabel* TextLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignHCenter);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}
}  // namespace

// Each part falls back to its built-in constant on its own: settings naming only a build of 7 give
// the built-in major and minor, then 7, then the built-in revision.
std::string ProgramVersionText() {
  // The settings may name another version; by default it is the project's own.
  return Sprintf("%d.%d.%d.%d", CfgInt("version", "major", KV_VERSION_MAJOR), CfgInt("version", "minor", KV_VERSION_MINOR),
                 CfgInt("version", "build", KV_VERSION_BUILD), CfgInt("version", "revision", KV_VERSION_REVISION));
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutBox");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 12);
  ImageLogo = new QLabel(this);
  ImageLogo->setObjectName("ImageLogo");
  ImageLogo->setAlignment(Qt::AlignCenter);
  try {
    LoadPNG4(ImageLogo, "splashscreen");
  } catch (const std::exception& e) {
    // A damaged picture file costs the picture, not the box.
    Logger->LogFmt(WARNING, "TAboutBox: %s", e.what());
  }
  layout->addWidget(ImageLogo);

  auto* texts = new QVBoxLayout();
  texts->setContentsMargins(16, 4, 16, 0);
  texts->setSpacing(6);
  LabelProduct = TextLabel(this, "LabelProduct");
  QFont big = LabelProduct->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.4);
  LabelProduct->setFont(big);
  LabelVersion = TextLabel(this, "LabelVersion");
  LabelCopyright = TextLabel(this, "LabelCopyright");
  LabelWeb = TextLabel(this, "LabelWeb");
  LabelCredits = TextLabel(this, "LabelCredits");
  QFont small = LabelCredits->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  LabelCredits->setFont(small);
  for (QLabel* l : {LabelProduct, LabelVersion, LabelCopyright, LabelWeb, LabelCredits}) texts->addWidget(l);
  layout->addLayout(texts);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  ButtonOK = new QPushButton(this);
  ButtonOK->setObjectName("ButtonOK");
  ButtonOK->setDefault(true);
  // Accept ends the dialog and emits finished, which quits the loop Execute waits in.
  connect(ButtonOK, &QPushButton::clicked, this, [this] { RunGuarded("TAboutBox.ButtonOKClick", false, [this] { accept(); }); });
  buttons->addWidget(ButtonOK);
  buttons->addStretch(1);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  // The dialog keeps the layout's size hint, so it refits to the texts Prepare sets later.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TAboutBox::Prepare() {
  const std::string shortName = Cfg("appname", "short");
  setWindowTitle(Q(TrFmt("about_caption", shortName)));
  LabelProduct->setText(Q(Cfg("appname", "long")));
  LabelVersion->setText(Q(TrFmt("about_version", ProgramVersionText(), "Linux-x86_64")));
  const std::string year = Cfg("about", "year"), company = Cfg("about", "company");
  // A year of 2020 and a company X give "2020 X". With no year the company stands alone. With both
  // empty the line is hidden.
  const std::string holder = year.empty() ? company : year + " " + company;
  LabelCopyright->setText(holder.empty() ? QString() : Q(TrFmt("about_copyrightline", holder)));
  LabelCopyright->setVisible(!holder.empty());
  std::string web = Cfg("web", "producturl");
  const std::string support = Cfg("web", "support");
  // The newline is added only when both a product address and a support line are set.
  if (!support.empty()) web += (web.empty() ? "" : "\n") + support;
  LabelWeb->setText(Q(web));
  LabelWeb->setVisible(!web.empty());
  LabelCredits->setText(Q(Tr("about_credits")));
  // Keeps the credits wrapping 16 pixels inside each side of the logo, or at 420 pixels when the
  // logo did not load.
  LabelCredits->setFixedWidth(ImageLogo->pixmap().isNull() ? 420 : ImageLogo->pixmap().width() - 32);
  ButtonOK->setText(Q(Tr("gui_OK")));
}

void TAboutBox::Execute() {
  Logger->Log(INFO, "TAboutBox.Execute");
  // A second call while the box is open returns at once, without starting a second loop.
  if (isVisible()) return;
  Prepare();
  // Closing by the title bar thus counts as rejection; only OK sets Accepted.
  setResult(QDialog::Rejected);
  setWindowModality(Qt::ApplicationModal);
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  show();
  // If the box closed already during show, finished has come and gone, and the loop would wait
  // forever.
  if (isVisible()) loop.exec();
}

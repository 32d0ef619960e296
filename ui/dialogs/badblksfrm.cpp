/*
 * Builds the bad-block warning dialog: a picture and an info text, then an underlined link label,
 * separated by two sunken lines, with texts from the language files. The event filter makes the
 * label act as a hyperlink. A click opens the configured URL only when IsWebAddress accepts it.
 * FCanShow is cleared by the first show that the program itself requests.
 */
#include "ui/dialogs/badblksfrm.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "core/config.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/unicodeprocess.h"
#include "ui/views/platformservice.h"

using enum TLogLevel;

bool IsWebAddress(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  return parsed.isValid() && !parsed.host().isEmpty() && (scheme == "http" || scheme == "https");
}

TBadBlksFrm::TBadBlksFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint),
      ImageTop(new QLabel(this)),
      Bevel1(new QFrame(this)),
      lblinfotext(new QLabel(this)),
      Bevel2(new QFrame(this)),
      lblclickhere(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  // The fixed-size layout sizes the dialog to its contents; the 420-pixel caps make long texts
  // wrap instead of widening it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  ImageTop->setAlignment(Qt::AlignCenter);
  for (QFrame* bevel : {Bevel1, Bevel2}) {
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setLineWidth(1);
    bevel->setFixedHeight(2);
  }
  lblinfotext->setAlignment(Qt::AlignCenter);
  lblinfotext->setWordWrap(true);
  lblinfotext->setMargin(4);
  lblinfotext->setMaximumWidth(420);
  lblclickhere->setAlignment(Qt::AlignCenter);
  lblclickhere->setWordWrap(true);
  lblclickhere->setMaximumWidth(420);
  QFont font = lblclickhere->font();
  font.setUnderline(true);
  font.setPixelSize(19);
  lblclickhere->setFont(font);
  // Hovering over and clicking the link label are handled in eventFilter.
  lblclickhere->installEventFilter(this);
  for (QWidget* w : std::initializer_list<QWidget*>{ImageTop, Bevel1, lblinfotext, Bevel2, lblclickhere})
    layout->addWidget(w);
  // Runs last, since it fills widgets created above.
  FormCreate();
}

void TBadBlksFrm::FormCreate() {
  FCanShow = true;
  setWindowTitle(QString::fromStdString(Tr("gui_Information")));
  lblinfotext->setText(QString::fromStdString(Tr("badblocks_popup")));
  lblclickhere->setText(QString::fromStdString(Tr("badblocks_clickhere")));
  // Without a configuration the fallback text is used, which IsWebAddress later refuses.
  FClickURL = Config ? Config->GetValue("badblkspopup", "clickHereURL", "no URL in cfg defined!")
                     : std::string("no URL in cfg defined!");
  Logger->LogFmt(INFO, "TBadBlksFrm.FormCreate: ClickURL = %s", FClickURL);
  lblclickhere->setToolTip(QString::fromStdString(FClickURL));
  LoadPNG4(ImageTop, "badblk_popup");
}

void TBadBlksFrm::lblclickhereClick() {
  if (FClickURL.empty()) return;
  if (!IsWebAddress(FClickURL)) {
    Logger->LogFmt(WARNING, "TBadBlksFrm.lblclickhereClick: not a web address, not opened: %s", FClickURL);
    return;
  }
  Launchwebbrowser(FClickURL, true);
}

void TBadBlksFrm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only a show the program asks for clears FCanShow; a spontaneous one from the window system
  // leaves it as it was.
  if (!event->spontaneous()) FCanShow = false;
}

bool TBadBlksFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lblclickhere) {
    switch (event->type()) {
      case QEvent::Enter: {
        QPalette p = lblclickhere->palette();
        // Hovering colours the link with the dialog's highlight colour; Leave puts back the
        // dialog's whole palette.
        p.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
        lblclickhere->setPalette(p);
        lblclickhere->setCursor(Qt::PointingHandCursor);
        break;
      }
      case QEvent::Leave:
        lblclickhere->setPalette(palette());
        lblclickhere->unsetCursor();
        break;
      case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
          RunGuarded("TBadBlksFrm.lblclickhereClick", [this] { lblclickhereClick(); });
        // Every button release on the label is consumed; only the left button opens the link.
        return true;
      default: break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

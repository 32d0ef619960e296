/*
 * Shows a picture file full screen and hands core the services that come from the window library.
 * ShowImageFullscreenWindow reads the whole file through TFileStreamUNC, decodes it with QImage
 * and opens a black TFullScreenViewer that any key press or click closes. InstallGuiCoreServices
 * registers the desktop-folder provider, the logind inhibitor and this viewer once the application
 * object exists.
 */
#include "core/gui/guiservices.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <limits>

#include "core/environment.h"
#include "core/gui/logindinhibitor.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"

namespace {
class TFullScreenViewer : public QDialog {
public:
  explicit TFullScreenViewer(const QPixmap& picture) {
    // The dialog deletes itself when closed, so neither the asynchronous path nor the modal path
    // has to free it.
    setAttribute(Qt::WA_DeleteOnClose);
    setStyleSheet("background-color: black;");
    auto* label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(picture);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
  }

protected:
  void keyPressEvent(QKeyEvent*) override { close(); }
  void mousePressEvent(QMouseEvent*) override { close(); }
};
}  // namespace

bool ShowImageFullscreenWindow(const std::string& fileName, bool async) {
  QImage image;
  try {
    TFileStreamUNC stream(fileName, fmOpenRead);
    // A recovered "picture" may be any size; the window library reads at most an int's worth in one piece.
    if (stream.Size() > std::numeric_limits<int>::max()) return false;
    std::string bytes;
    char buf[65536];
    int32_t n;
    while ((n = stream.Read(buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    // A read or decode failure, or an exception from the stream, answers false before any window
    // is made.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
      return false;
  } catch (const std::exception&) {
    return false;
  }
  auto* viewer = new TFullScreenViewer(QPixmap::fromImage(image));
  // Asynchronous display returns at once with the window shown; otherwise exec blocks until a key
  // or click closes it.
  if (async) viewer->showFullScreen();
  else {
    viewer->setWindowState(Qt::WindowFullScreen);
    viewer->exec();
  }
  return true;
}

void InstallGuiCoreServices() {
  // The provider is queried on each GetDesktopDir call; an empty answer lets GetDesktopDir fall
  // back to the environment.
  SetDesktopDirProvider([] { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString(); });
  InstallLogindInhibitor();
  SetImageViewer(ShowImageFullscreenWindow);
}

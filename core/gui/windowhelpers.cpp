/*
 * Finds pictures among the program's "images" resources and loads them into images, lists of
 * pixmaps, labels and buttons. Also animates a window's resize, draws text shortened with dots,
 * and estimates the width a title bar needs. Each LoadPNG routine resolves the name first and logs
 * and returns when nothing is found. LoadPNG1 and LoadPNG2 then ignore a file that cannot be read,
 * while LoadPNG3 to LoadPNG6 throw through ReadOrRaise. Files are read whole through
 * TFileStreamUNC and decoded as PNG only.
 */
#include "core/gui/windowhelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "core/environment.h"
#include "core/gui/guiutils.h"
#include "core/gui/pictures.h"
#include "core/logging.h"
#include "core/unicodestream.h"

using enum TLogLevel;

std::string ResolveImagePath(const std::string& name) { return LocateResource(name, "png", "images"); }

namespace {
// The file's bytes as a picture; answers false with the picture untouched when it cannot be read.
bool ReadPicture(const std::string& path, QImage& image) {
  // Any std::exception thrown while opening or reading the stream becomes a plain false.
  try {
    TFileStreamUNC stream(path, fmOpenRead);
    std::string bytes;
    char buf[65536];
    int32_t n;
    while ((n = stream.Read(buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
    QImage loaded;
    // The format is forced to PNG, so files in other formats fail even if Qt could read them.
    if (!loaded.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), "PNG"))
      return false;
    // The caller's picture is assigned only after a good decode, which is what leaves it untouched
    // on failure.
    image = loaded;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Resolves the name and logs the routine's line when the file is missing.
bool Resolve(const char* routine, const std::string& name, std::string& path) {
  path = ResolveImagePath(name);
  if (!path.empty()) return true;
  if (Logger) Logger->LogFmt(ERROR, "%s: \"%s\" (resolved to \"%s\") does not exist!", routine, name, path);
  return false;
}

QImage ReadOrRaise(const std::string& path) {
  QImage image;
  if (!ReadPicture(path, image)) throw EReadError("cannot read the picture " + path);
  return image;
}

}  // namespace

std::unique_ptr<QImage> LoadPNG1(const std::string& name) {
  std::string path;
  if (!Resolve("LoadPNG1", name, path)) return nullptr;
  auto image = std::make_unique<QImage>();
  if (!ReadPicture(path, *image)) return nullptr;
  return image;
}

void LoadPNG2(QImage* graphic, const std::string& name) {
  std::string path;
  // The null check on the target comes after Resolve, so a missing file is logged even when there
  // is nothing to load into.
  if (!Resolve("LoadPNG2", name, path) || !graphic) return;
  ReadPicture(path, *graphic);
}

void LoadPNG3(std::vector<QPixmap>* imageList, QSize listSize, const std::string& name) {
  std::string path;
  if (!Resolve("LoadPNG3", name, path) || !imageList) return;
  // A file that cannot be read throws EReadError here, before the list is touched.
  QImage image = ReadOrRaise(path);
  // Only a picture larger than the list size is resized, and ResizeBitmap fits its longer side:
  // 48x24 into a 32x32 list becomes 32x16. A smaller picture is added at its own size.
  if (image.width() > listSize.width() || image.height() > listSize.height())
    ResizeBitmap(image, listSize.width(), listSize.height());
  imageList->push_back(QPixmap::fromImage(image));
}

void LoadPNG4(QLabel* image, const std::string& name) {
  std::string path;
  if (!Resolve("LoadPNG4", name, path) || !image) return;
  image->setPixmap(QPixmap::fromImage(ReadOrRaise(path)));
}

void LoadPNG5(QAbstractButton* bitBtn, const std::string& name) {
  std::string path;
  if (!Resolve("LoadPNG5", name, path) || !bitBtn) return;
  bitBtn->setIcon(QIcon(QPixmap::fromImage(ReadOrRaise(path))));
}

void LoadPNG6(QAbstractButton* speedButton, const std::string& name) {
  std::string path;
  if (!Resolve("LoadPNG6", name, path) || !speedButton) return;
  speedButton->setIcon(QIcon(QPixmap::fromImage(ReadOrRaise(path))));
}

void AnimateFormBounds(QWidget* form, int newWidth, int newHeight, int steps, bool center) {
  if (!form) return;
  // Treating steps below 1 as one step keeps the divisions below from dividing by zero.
  if (steps < 1) steps = 1;
  // The minimum is first lowered to the smaller of the current and target sizes, so that an
  // earlier minimum cannot block the shrinking steps.
  form->setMinimumHeight(std::min(newHeight, form->height()));
  form->setMinimumWidth(std::min(newWidth, form->width()));
  // Without a screen, the window is centred in a 1024x768 area.
  QRect screen = form->screen() ? form->screen()->geometry() : QRect(0, 0, 1024, 768);
  // With steps = 4, the loop runs at most 16 rounds.
  const int maxRounds = 4 * steps;
  for (int round = 0; round < maxRounds; ++round) {
    // Halves round to the even neighbour.
    int dW = static_cast<int>(std::nearbyint(double(newWidth - form->width()) / steps));
    int dH = static_cast<int>(std::nearbyint(double(newHeight - form->height()) / steps));
    form->resize(form->width() + dW, form->height() + dH);
    if (center) form->move((screen.width() - form->width()) / 2, (screen.height() - form->height()) / 2);
    DelayMs(40);
    if (std::abs(dW) <= 1 && std::abs(dH) <= 1) break;
  }
  // The final minimum and exact resize remove any rounding leftover, and the window then cannot be
  // made smaller than its new size.
  form->setMinimumHeight(newHeight);
  form->setMinimumWidth(newWidth);
  form->resize(newWidth, newHeight);
}

QString DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const QString& text, int style) {
  QFontMetrics fm = painter.fontMetrics();
  // QRect::right() is inclusive, so right() + 1 is the exclusive edge. available goes negative
  // when x lies past it.
  int available = rect.right() + 1 - x;
  QString shown = text;
  if (fm.horizontalAdvance(shown) > available) {
    // Clamping to 0 keeps a negative width away from elidedText.
    shown = fm.elidedText(text, Qt::ElideRight, std::max(0, available));
    // The window library may use the single ellipsis character; we show three dots, still within width.
    if (shown.endsWith(QChar(0x2026))) {
      shown.chop(1);
      while (!shown.isEmpty() && fm.horizontalAdvance(shown + "...") > available) shown.chop(1);
      shown += "...";
    }
  }
  painter.save();
  // save and restore keep the clip from staying on the caller's painter.
  painter.setClipRect(rect);
  painter.drawText(QRect(x, y, std::max(0, rect.right() + 1 - x), std::max(0, rect.bottom() + 1 - y)), style, shown);
  painter.restore();
  return shown;
}

int TitleBarWidth(const QWidget* window) {
  QString title = window->windowTitle();
  // Qt hands the window system "title — display name" when the application has a display name.
  const QString app = QGuiApplication::applicationDisplayName();
  // The name is skipped when the title already ends with it, so it is never added twice.
  if (!app.isEmpty() && !title.endsWith(app)) title += QString::fromUtf8(" \u2014 ") + app;
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  // Title bars draw somewhat larger than the widgets' font; the buttons and icon take the rest.
  constexpr int kIconAndButtons = 160;
  // Example: a title 200 px wide gives 200 × 5 / 4 + 160 = 410, with integer division truncating.
  return QFontMetrics(font).horizontalAdvance(title) * 5 / 4 + kIconAndButtons;
}

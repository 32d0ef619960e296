// The pictures that the commands and the result views take from the program's images folder.
#include <QAction>
#include <QIcon>
#include <QPixmap>

#include "core/gui/pictures.h"
#include "core/gui/windowhelpers.h"
#include "core/logging.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/windowpictures.h"
#include "ui/views/systemimagelist.h"

namespace {
// The picture fitted into a square list of that size; a null picture when it is missing or unreadable
// (the loader logs a missing file).
QImage ListPicture(const char* name, int32_t size) {
  std::unique_ptr<QImage> image = LoadPNG1(name);
  if (!image || image->isNull()) {
    if (image && Logger) Logger->LogFmt(TLogLevel::WARNING, "picture %s cannot be read", name);
    return QImage();
  }
  QImage picture = *image;
  if (picture.width() > size || picture.height() > size) ResizeBitmap(picture, size, size);
  return picture;
}

void AppendPictures(TSystemImageList* list, const auto& names) {
  if (!list) return;
  // Numbers 0.. are the names' places: a picture that cannot be read keeps its place empty.
  for (const char* name : names) list->AddImage(ListPicture(name, list->Width()));
}
}  // namespace

void TForm1::LoadActionPictures() {
  for (const TActionPicture& row : kActionPictures) {
    std::unique_ptr<QImage> image = LoadPNG1(row.Picture);
    if (image && !image->isNull()) Action(row.Action)->setIcon(QIcon(QPixmap::fromImage(*image)));
  }
}

void TForm1::LoadRecoveryItemPictures() {
  AppendPictures(ImageListRecoveryItem.get(), kRecoveryItemPictures);
  AppendPictures(ImageListRecoveryItemLarge.get(), kRecoveryItemLargePictures);
}

#pragma once
// The one bridge from the readers' picture to Qt's: a QImage made on the calling thread (any thread;
// QImage, unlike QPixmap, may be made off the window thread).

#include <QImage>

#include "ui/pictures/rgba64image.h"

// A deep copy in QImage::Format_RGBA64 (straight alpha, 16 bits a channel); of a picture above a million
// pixels only the band of rows the reader wrote (a null QImage when it wrote none). An empty picture gives a
// null QImage.
QImage ToQImage(const TRGBA64Image& image);

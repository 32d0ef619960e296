#pragma once
// Picture loading from the program's "images" folder and two small window routines.

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QPixmap;
class QWidget;

std::string ResolveImagePath(const std::string& name);
// A new picture, or nullptr when the file is missing or unreadable.
std::unique_ptr<QImage> LoadPNG1(const std::string& name);
// Loads into the given picture; a missing or unreadable file leaves it unchanged.
void LoadPNG2(QImage* graphic, const std::string& name);
// LoadPNG3 to LoadPNG6 raise EReadError for a file that exists but is no picture.
// Adds the picture to a list of pictures of one size, first shrunk to that size when it is larger.
void LoadPNG3(std::vector<QPixmap>* imageList, QSize listSize, const std::string& name);
void LoadPNG4(QLabel* image, const std::string& name);
void LoadPNG5(QAbstractButton* bitBtn, const std::string& name);
void LoadPNG6(QAbstractButton* speedButton, const std::string& name);

// Grows or shrinks a window in steps. Bounded: a window system that does not apply a size (a maximum,
// a maximised or tiled window) cannot keep the loop going; the final size is set at the end.
void AnimateFormBounds(QWidget* form, int newWidth, int newHeight, int steps, bool center);

// The width a window needs for its whole title in the window system's title bar: the title as the bar
// shows it (with the application's display name), the bar's icon and its buttons.
int TitleBarWidth(const QWidget* window);

// Draws text at x, y clipped to rect, shortened with "..." until it fits; answers the text drawn.
QString DrawTextEllipsis(QPainter& painter, const QRect& rect, int x, int y, const QString& text, int style);

#pragma once
// Escape closes a window that is no dialog, as it closes the dialogs, once nothing inside the window
// took the key (an editor that ends its edit keeps it).

#include <functional>

class QWidget;

// stopFirst, when given, runs first: when it answers true (it stopped a running operation of the
// window) the window stays open, and a second Escape closes it.
void CloseOnEscape(QWidget* window, std::function<bool()> stopFirst = nullptr);

#pragma once
// What core learns from the window library once the application object exists: the desktop folder,
// the logind inhibitor and the full-screen picture viewer.

#include <string>

void InstallGuiCoreServices();

// Shows a picture full screen in a window of our own; Esc, a click or a key closes it.
bool ShowImageFullscreenWindow(const std::string& fileName, bool async);

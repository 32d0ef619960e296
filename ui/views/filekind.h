#pragma once
// A file's kind in the user's words, as the desktop names kinds of file: the description of its mime type
// in the window's language ("JPEG image", "JPEG-Bild").

#include <string>

// By the mime type a scan found for it, else by its name's extension; empty when neither tells a kind.
// Safe on any thread.
std::string FileKindText(const std::string& mimeType, const std::string& name);

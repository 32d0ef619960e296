#pragma once
// A fixed Windows-1252 to UTF-8 conversion, the same on every machine whatever its locale.

#include <string>

// Each byte is one character; a zero byte stays a zero byte, so names keep their length.
std::string Cp1252ToUtf8(const std::string& text);

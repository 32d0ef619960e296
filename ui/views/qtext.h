#pragma once
// std::string and the language file's texts to QString, as the window's sources write them.

#include <QString>
#include <string>

#include "core/lang.h"

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline QString TrQ(const char* key) { return Q(Tr(key)); }

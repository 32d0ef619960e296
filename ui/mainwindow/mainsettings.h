#pragma once
// Small helpers the main window's parts share: setting look-ups that answer the default while no
// settings store exists (tests, shutdown), and std::string to QString.

#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config.h"
#include "ui/views/qtext.h"

inline bool CfgBool(std::string_view section, std::string_view key, bool def) {
  return Config ? Config->GetBool(section, key, def) : def;
}
inline int64_t CfgInt(std::string_view section, std::string_view key, int64_t def) {
  return Config ? Config->GetInt(section, key, def) : def;
}
inline std::string CfgStr(std::string_view section, std::string_view key, std::string_view def) {
  return Config ? Config->GetValue(section, key, def) : std::string(def);
}

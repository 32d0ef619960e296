#pragma once
// A program folder made at test time: signed and scrambled default settings (from data/korvesta.ini
// with the test's changes), the language files and pictures of the build, and a home folder of its
// own, so that the per-user settings and the log stay inside the test's folder.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/encryptedinifile.h"
#include "core/environment.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"

class TProgramFolder {
public:
  // changes: (section, key, value) written over the shipped defaults.
  explicit TProgramFolder(const std::vector<std::tuple<std::string, std::string, std::string>>& changes = {},
                          bool damageChecksum = false) {
    namespace fs = std::filesystem;
    Bin = Dir.Path + "/bin";
    Home = Dir.Path + "/home";
    Locks = Dir.Path + "/locks";
    for (const auto& d : {Bin, Home, Locks}) fs::create_directories(d);
    const std::string built = KvBinaryDir() + "/app";
    fs::copy(built + "/lang", Bin + "/lang", fs::copy_options::recursive);
    fs::copy(built + "/images", Bin + "/images", fs::copy_options::recursive);

    TIniFile ini;
    ini.LoadFromText(TTempDir::ReadFile(KvSourceDir() + "/data/korvesta.ini"));
    for (const auto& [section, key, value] : changes) ini.WriteString(section, key, value);
    SignIniFile(ini);
    std::string text = ini.ToText();
    // A change after signing is what a hand-edited default file looks like.
    if (damageChecksum) text += "\n[damage]\nedited=1\n";
    uint8_t state = ScrambleStartState;
    ScrambleBytes(state, reinterpret_cast<uint8_t*>(text.data()), text.size());
    std::ofstream(Bin + "/korvesta.ini", std::ios::binary | std::ios::trunc) << text;

    OldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", Home.c_str(), 1);
    SetExePathOverride(Bin + "/korvesta");
    ResetDataWritePathTemplates();
    SetCmdLineArgs(0, nullptr);
  }
  ~TProgramFolder() {
    SetExePathOverride(KvBinaryDir() + "/app/korvesta");
    ResetDataWritePathTemplates();
    setenv("HOME", OldHome.c_str(), 1);
  }
  TTempDir Dir;
  std::string Bin, Home, Locks, OldHome;
};

#include "ui/mainwindow/soundoutput.h"

#include <unistd.h>

#include <sstream>

#include "core/logging.h"
#include "core/unicodeprocess.h"

using enum TLogLevel;

TProcessSoundOutput::TProcessSoundOutput(std::string searchPath) : FSearchPath(std::move(searchPath)) {}

TProcessSoundOutput::~TProcessSoundOutput() = default;

std::string TProcessSoundOutput::FindPlayer() const {
  for (const char* player : {"pw-play", "paplay", "aplay"}) {
    std::istringstream folders(FSearchPath);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
      // An empty entry would mean the working folder: never run a program from there.
      if (folder.empty() || folder[0] != '/') continue;
      const std::string candidate = folder + "/" + player;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "";
}

std::unique_ptr<TProcessUNC> TProcessSoundOutput::Start(const std::string& fileName) {
  const std::string player = FindPlayer();
  if (player.empty()) {
    Logger->LogFmt(DEBUG, "No sound player found, not playing %s", fileName);
    return nullptr;
  }
  std::unique_ptr<TProcessUNC> process;
  StartProcess(std::vector<std::string>{player, fileName}, true, process);
  return process;
}

void TProcessSoundOutput::PlayWave(const std::string& fileName) {
  // Freed at once: the player runs on unattended and is reaped in the background.
  Start(fileName);
}

void TProcessSoundOutput::PlayMp3(const std::string& fileName) {
  if (FMp3 && FMp3->Running()) FMp3->Terminate(0);
  FMp3 = Start(fileName);
}

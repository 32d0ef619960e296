/*
 * Plays a sound file through a process-wide output that SetSoundOutput swaps atomically. A ".mp3"
 * extension in any letter case goes to PlayMp3, and every other file goes to PlayWave.
 */
#include "engine/soundplayer.h"

#include <atomic>

namespace {

std::atomic<ISoundOutput*> Output{nullptr};

// Extension of the file-name part, from its last point, lower-cased in ASCII.
std::string LowerSoundExtension(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  const size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a folder name, so "dir.v2/beep" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = fileName.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

}  // namespace

ISoundOutput* SetSoundOutput(ISoundOutput* output) { return Output.exchange(output); }

void PlaySoundFile(const std::string& fileName) {
  ISoundOutput* output = Output.load();
  if (!output) return;
  if (LowerSoundExtension(fileName) == ".mp3")
    output->PlayMp3(fileName);
  else
    output->PlayWave(fileName);
}

#pragma once
// Plays the completion sounds through the first command-line player found on PATH (PipeWire, then
// PulseAudio, then ALSA), started without a shell and never waited for.

#include <memory>
#include <string>

#include "engine/soundplayer.h"

class TProcessUNC;

class TProcessSoundOutput : public ISoundOutput {
public:
  // searchPath: a PATH-style list of folders (the environment's PATH when the program installs it).
  explicit TProcessSoundOutput(std::string searchPath);
  ~TProcessSoundOutput() override;

  void PlayWave(const std::string& fileName) override;
  void PlayMp3(const std::string& fileName) override;

  // Full path of the first of pw-play, paplay and aplay that is an executable file on the path; "".
  std::string FindPlayer() const;

private:
  std::unique_ptr<TProcessUNC> Start(const std::string& fileName);

  std::string FSearchPath;
  // The one MP3 player of the process; a new MP3 ends it first.
  std::unique_ptr<TProcessUNC> FMp3;
};

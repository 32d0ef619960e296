#pragma once
// Playing the completion sound. The engine only picks the kind of sound by the file's extension; the
// window layer installs the output that really plays it, and tests install a fake.

#include <string>

class ISoundOutput {
public:
  virtual ~ISoundOutput() = default;
  // Starts a wave sound and returns at once.
  virtual void PlayWave(const std::string& fileName) = 0;
  // Starts an MP3 through the one player of the process, ending the one it still plays.
  virtual void PlayMp3(const std::string& fileName) = 0;
};

// The output in use (not owned); nullptr plays nothing. Answers the previous one.
ISoundOutput* SetSoundOutput(ISoundOutput* output);

// Starts playing the file and returns at once; a missing file or device plays nothing and reports nothing.
void PlaySoundFile(const std::string& fileName);

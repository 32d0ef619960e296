#pragma once
// A settings file on disk: INI text, optionally scrambled byte by byte, rewritten as a whole.

#include <cstdint>
#include <memory>
#include <string>

#include "core/inifile.h"
#include "core/unicodestream.h"

// The byte transform of scrambled settings files: each byte is mixed with a one-byte state that starts
// at ScrambleStartState and advances with every plain byte, so a file reads back only from its start.
inline constexpr uint8_t ScrambleStartState = 0xA7;
void ScrambleBytes(uint8_t& state, uint8_t* data, size_t count);
void UnscrambleBytes(uint8_t& state, uint8_t* data, size_t count);

// 32-bit checksum of the canonical INI text (CRC-32).
uint32_t IniTextChecksum(const std::string& text);
// The first line of a guarded settings file, for the text that follows it.
std::string SettingsGuardLine(const std::string& text);
// The settings text of a guarded file's bytes; false when the file is damaged: its checksum fails, or a
// file without one (written before files had one) is no settings text ended by its last line's break.
bool GuardedSettingsText(const std::string& bytes, std::string& text);

// A file stream whose bytes pass through the scramble transform.
class TCryptedFileStream : public TFileStreamUNC {
public:
  TCryptedFileStream(const std::string& fileName, uint16_t mode, const char* className = "TCryptedFileStream");
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;

  uint8_t State = ScrambleStartState;
};

class TEncryptedIniFile : public TIniFile {
public:
  // An empty object in memory: no file, not scrambled, read-write.
  explicit TEncryptedIniFile(const char* className = "TEncryptedIniFile");
  // Loads the file; when it cannot be read FileName becomes empty and the object lives in memory. A
  // guarded file begins with a line holding the checksum of the text after it: a file cut short or
  // changed outside the program loads nothing and is marked Damaged.
  TEncryptedIniFile(const std::string& fileName, uint16_t mode, bool scrambled,
                    const char* className = "TEncryptedIniFile", bool guarded = false);

  // Writes the whole text to a new file beside the old one and renames it over the old one, so a crash
  // leaves either the old or the new file. A failure keeps the old file, logs at ERROR and answers false.
  // The file is made as a file of ours (core/ownfiles.h): askedAndAllowed is the person's Yes to a place
  // on a disk read in this run.
  bool UpdateFile(bool askedAndAllowed = false);
  void SetCacheUpdates(bool flag) { CacheUpdates = flag; }
  void SetFileName(const std::string& fileName) { FileName = fileName; }
  uint32_t GetChecksum() const { return IniTextChecksum(ToText()); }

  std::string FileName;
  bool CacheUpdates = false;
  bool Scrambled = false;
  uint16_t Mode = fmOpenReadWrite;
  bool Guarded = false;
  // The file's text failed its checksum, or (written without one) is no settings text whole.
  bool Damaged = false;

protected:
  // The stream over the file's bytes (scrambled or plain); nullptr when the file does not open.
  virtual std::unique_ptr<TStream> OpenStream(const std::string& fileName, uint16_t mode);
  void Load();
};

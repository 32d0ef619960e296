#pragma once
// The settings store: defaults next to the executable (scrambled, checksummed), an optional plain
// setup.ini beside them, and the per-user file, the only layer the program writes.

#include <memory>
#include <string>
#include <string_view>

#include "core/common.h"
#include "core/encryptedinifile.h"

class TConfig : public TBaseObject {
public:
  TConfig();
  ~TConfig() override;

  // The value's text from the last layer that has the key, else def. Only a value that is wholly
  // "true" or "false" in any letter case is normalised to lower case; paths keep their letters.
  std::string GetValue(std::string_view section, std::string_view key, std::string_view def) const;
  std::string GetValue(std::string_view section, std::string_view key, const char* def) const {
    return GetValue(section, key, std::string_view(def));
  }
  std::string GetValue(std::string_view section, std::string_view key, const std::string& def) const {
    return GetValue(section, key, std::string_view(def));
  }
  std::string GetValue(std::string_view section, std::string_view key, bool def) const {
    return GetValue(section, key, std::string_view(def ? "true" : "false"));
  }
  // "true"/"false" in any letter case and numbers (0 false, others true); anything else gives def.
  bool GetBool(std::string_view section, std::string_view key, bool def) const;
  int64_t GetInt(std::string_view section, std::string_view key, int64_t def) const;
  // Write to the per-user layer and rewrite its file; failures are logged, never raised.
  void SetValue(std::string_view section, std::string_view key, std::string_view value);
  void SetValue(std::string_view section, std::string_view key, const char* value) {
    SetValue(section, key, std::string_view(value));
  }
  void SetValue(std::string_view section, std::string_view key, const std::string& value) {
    SetValue(section, key, std::string_view(value));
  }
  void SetValue(std::string_view section, std::string_view key, bool value) {
    SetValue(section, key, std::string_view(value ? "true" : "false"));
  }
  void SetInt(std::string_view section, std::string_view key, int64_t value);
  bool ValidateDefaultChecksum();

  std::unique_ptr<TEncryptedIniFile> DefaultLayer, SetupLayer, UserLayer;
  std::string DefaultFileName, SetupFileName, UserFileName;
  bool UserDiskWrite = true;
  bool ChecksumFailed = false;
  // The per-user file was damaged (cut short or changed outside the program); where it was kept, empty
  // when it could not be moved.
  bool UserFileDamaged = false;
  std::string UserFileKeptAs;

  // A change waits while a disk read in this run holds the per-user file (see core/ownfiles.h): that disk
  // may still hold files not yet recovered. At the end it is written only where the person allowed it.
  bool UserWritePending() const { return FWritePending; }
  // A change waits and a disk read in this run holds the file: at the end it is dropped unless allowed.
  bool UserWriteHeldBySource() const;
  void AllowUserWriteOnSourceAtEnd(bool allow) { FWriteOnSourceAllowed = allow; }
  // The program's run: before the person has chosen a disk any disk may be the one to recover from, so a
  // change is held in memory until a disk is chosen that does not hold the file, or the run ends.
  bool HoldUntilDiskChosen = false;

private:
  void KeepDamagedUserFileAside();
  // Writes the per-user file, making its folder; while a disk read in this run holds it the change waits,
  // and at the end of the run it is written there only when the person allowed it.
  void WriteUserLayer(bool atEnd = false);
  bool FWritePending = false;
  bool FWriteOnSourceAllowed = false;
  // The log was told that a disk read holds the file (said once, not at every change).
  bool FToldHeldBySource = false;
  int FSourceWatcher = 0;
};

extern TConfig* Config;
void InitConfig(bool holdUntilDiskChosen = false);
void FreeConfig();

// Windows PE does not exist here: the flag stays false and the two commands empty.
extern bool isRunningInWinPE;
extern std::string winPEbrowserExec, winPEopenLogExec;
void InitWinPEVariables();

// Holder of the session database folder; the store behind it does nothing.
class TDBSession : public TBaseObject {
public:
  TDBSession();
  void setDBPath(const std::string& path);
  void SetFlag(bool flag);

  std::string DBPath;
  bool Active = false;
};

// Stores the checksum of the text into [validation] OEMEditChecksum, the way the shipped default file
// is prepared; the program tests it with ValidateDefaultChecksum.
void SignIniFile(TIniFile& ini);

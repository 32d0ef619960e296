#include "core/config.h"

#include <cstring>

#include "core/environment.h"
#include "core/ownfiles.h"
#include "core/unicodestream.h"

using enum TLogLevel;

TConfig* Config = nullptr;
bool isRunningInWinPE = false;
std::string winPEbrowserExec, winPEopenLogExec;

namespace {
// The program file's name without folder and extension.
std::string ProgramBaseName() {
  std::string exe = GetExePath();
  std::string name = exe.substr(exe.rfind(PathDelim) == std::string::npos ? 0 : exe.rfind(PathDelim) + 1);
  size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

const TDataWritePathType TemplateOrder[] = {TDataWritePathType::dwptUserConfig, TDataWritePathType::dwptSessionData,
                                            TDataWritePathType::dwptLogging,    TDataWritePathType::dwptSave,
                                            TDataWritePathType::dwptDatabase,   TDataWritePathType::dwptTempData};
}  // namespace

TConfig::TConfig() : TBaseObject("TConfig") {
  bool skipChecksum = HasCmdLineParam("-nocrcvalidation");
  std::string base = ProgramBaseName();

  try {
    DefaultFileName = LocateResource(base, "ini", "");
    if (!DefaultFileName.empty()) {
      LogFmt(INFO, "reading default config file: %s", DefaultFileName);
      auto layer = std::make_unique<TEncryptedIniFile>(DefaultFileName, fmOpenRead, true);
      if (!layer->FileName.empty()) {
        layer->SetCacheUpdates(true);  // the defaults are never written back
        DefaultLayer = std::move(layer);
        if (!skipChecksum && !ValidateDefaultChecksum()) {
          LogFmt(ERROR, "Default configuration CRC validation failed: %s", DefaultFileName);
          ChecksumFailed = true;
        }
      }
    }
  } catch (const std::exception&) {
  }
  if (!DefaultLayer) {
    Log(ERROR, "cannot read default config file => will use in-memory config!");
    DefaultLayer = std::make_unique<TEncryptedIniFile>();
  }

  try {
    SetupFileName = LocateResource("setup", "ini", "");
    if (!SetupFileName.empty()) {
      LogFmt(INFO, "reading setup config file: %s", SetupFileName);
      auto layer = std::make_unique<TEncryptedIniFile>(SetupFileName, fmOpenRead, false);
      if (!layer->FileName.empty()) {
        layer->SetCacheUpdates(true);
        SetupLayer = std::move(layer);
      }
    }
  } catch (const std::exception&) {
  }

  // Folder templates from the settings read so far. Templates written for Windows ("_Win", "_Mac")
  // name odd folders here; only the Linux form is taken.
  for (TDataWritePathType kind : TemplateOrder) {
    std::string key = std::string(DataWritePathTypeName(kind)) + "_Linux";
    SetDataWritePathTemplate(kind, GetValue("main", key, DataWritePathTemplate(kind)));
  }

  try {
    UserDiskWrite = GetBool("main", "enableUserCfgDiskWrite", true);
    if (GetBool("main", "enableUserCfgFile", true)) {
      // The folder is made with the file, at the first setting written.
      UserFileName = DataWritePath(TDataWritePathType::dwptUserConfig) + base + ".ini";
      if (FileExistsUNC(UserFileName)) {
        LogFmt(INFO, "reading user config file: %s", UserFileName);
        auto layer = std::make_unique<TEncryptedIniFile>(UserFileName, fmOpenReadWrite, true, "TEncryptedIniFile", true);
        if (layer->Damaged) {
          UserFileDamaged = true;
          KeepDamagedUserFileAside();
        } else {
          UserLayer = std::move(layer);
        }
      }
    }
    if (!UserLayer) {
      if (UserDiskWrite) {
        LogFmt(ERROR, "cannot read user config file => will create new userconfig file %s", UserFileName);
        UserLayer = std::make_unique<TEncryptedIniFile>(UserFileName, fmCreate, true, "TEncryptedIniFile", true);
      } else {
        Log(ERROR, "disk write is disabled => will create in-memory userconfig");
        UserLayer = std::make_unique<TEncryptedIniFile>();
      }
    }
  } catch (const std::exception& e) {
    LogFmt(ERROR, "TConfig.create: EXCEPTION occured: %s at address: %p ", e.what(), nullptr);
    if (!UserLayer) UserLayer = std::make_unique<TEncryptedIniFile>();
  }
  if (UserLayer && !UserLayer->FileName.empty()) SetOwnPlace("settings", UserLayer->FileName);
  // A change held until a disk was chosen is written once the disk chosen is known not to hold it.
  FSourceWatcher = AddSourceWatcher([this] {
    if (FWritePending) WriteUserLayer();
  });
}

TConfig::~TConfig() {
  RemoveSourceWatcher(FSourceWatcher);
  if (FWritePending) WriteUserLayer(true);
}

bool TConfig::UserWriteHeldBySource() const {
  return FWritePending && UserLayer && LiesOnAnyRecoverySource(UserLayer->FileName);
}

void TConfig::WriteUserLayer(bool atEnd) {
  if (!UserLayer || UserLayer->FileName.empty() || UserLayer->CacheUpdates) return;
  const std::string& file = UserLayer->FileName;
  // Before a disk is chosen every disk may be the one to recover from: the change is held in memory until
  // then, or until the end of a run that read none.
  if (!atEnd && HoldUntilDiskChosen && !RecoverySourceKnown()) {
    if (!FWritePending) LogFmt(INFO, "settings are held in memory until a disk is chosen: %s", file);
    FWritePending = true;
    return;
  }
  // Not only the disk read now: one read earlier in this run may still hold files not yet saved, and the
  // end of the run is no safer than its middle.
  const bool allowedThere = atEnd && FWriteOnSourceAllowed;
  if (LiesOnAnyRecoverySource(file) && !allowedThere) {
    if (atEnd)
      LogFmt(INFO, "settings changed in this run are not saved: %s lies on a disk read in this run", file);
    else if (!FWritePending || !FToldHeldBySource)
      LogFmt(INFO, "settings are not saved to %s while a disk read in this run holds it", file);
    FToldHeldBySource = !atEnd;
    FWritePending = !atEnd;
    return;
  }
  FWritePending = false;
  // With the person's leave (asked at the end, the disk named) the file may go onto a disk read.
  const size_t slash = file.rfind(PathDelim);
  if (slash != std::string::npos && slash > 0) {
    const TOwnFile folder = MakeOwnFolder(file.substr(0, slash), TOwnOpen::Create, allowedThere);
    if (folder.Error != 0) LogFmt(ERROR, "cannot make the folder of %s: %s", file, std::strerror(folder.Error));
  }
  UserLayer->UpdateFile(allowedThere);
}

void TConfig::KeepDamagedUserFileAside() {
  // Its values cannot be trusted, and written back they would stay: the file is kept for a look and the
  // defaults are used. A file that cannot be moved is left alone, and the settings of this run are not
  // saved over it.
  std::string aside = RemoveFileExt(UserFileName) + ".damaged.ini";
  if (FileExistsUNC(aside) && !GetUniqueFileName(aside)) aside.clear();
  if (!aside.empty() && RenameFileUNC(UserFileName, aside)) {
    UserFileKeptAs = aside;
    LogFmt(ERROR, "user config file %s is damaged: kept as %s, the defaults are used", UserFileName, aside);
    return;
  }
  LogFmt(ERROR, "user config file %s is damaged and cannot be kept aside: the defaults are used, nothing is saved",
         UserFileName);
  UserLayer = std::make_unique<TEncryptedIniFile>();
}

std::string TConfig::GetValue(std::string_view section, std::string_view key, std::string_view def) const {
  std::string value(def);
  for (const TEncryptedIniFile* layer : {DefaultLayer.get(), SetupLayer.get(), UserLayer.get()})
    if (layer && layer->ValueExists(section, key)) value = layer->ReadString(section, key, value);
  if (SameTextAscii(value, "true")) value = "true";
  else if (SameTextAscii(value, "false")) value = "false";
  return value;
}

bool TConfig::GetBool(std::string_view section, std::string_view key, bool def) const {
  std::string v = GetValue(section, key, def);
  if (v == "true") return true;
  if (v == "false") return false;
  int64_t n = 0;
  if (ParseIniInt64(v, n)) return n != 0;
  return def;
}

int64_t TConfig::GetInt(std::string_view section, std::string_view key, int64_t def) const {
  int64_t value = def;
  for (const TEncryptedIniFile* layer : {DefaultLayer.get(), SetupLayer.get(), UserLayer.get()})
    if (layer) value = layer->ReadInt64(section, key, value);
  return value;
}

void TConfig::SetValue(std::string_view section, std::string_view key, std::string_view value) {
  if (!UserLayer) return;
  UserLayer->WriteString(section, key, value);
  WriteUserLayer();
}

void TConfig::SetInt(std::string_view section, std::string_view key, int64_t value) {
  if (!UserLayer) return;
  UserLayer->WriteInt64(section, key, value);
  WriteUserLayer();
}

bool TConfig::ValidateDefaultChecksum() {
  if (!DefaultLayer) return false;
  bool cache = DefaultLayer->CacheUpdates;
  DefaultLayer->SetCacheUpdates(true);
  bool passed = false;
  try {
    std::string stored = DefaultLayer->ReadString("validation", "OEMEditChecksum", "0");
    int64_t guard = DefaultLayer->ReadInt64("validation", "OEMEditChecksum", 0);
    bool had = DefaultLayer->ValueExists("validation", "OEMEditChecksum");
    bool hadSection = DefaultLayer->SectionExists("validation");
    DefaultLayer->WriteInt64("validation", "OEMEditChecksum", 0);
    uint32_t sum = DefaultLayer->GetChecksum();
    // The text is left exactly as it was loaded.
    if (had) DefaultLayer->WriteString("validation", "OEMEditChecksum", stored);
    else if (hadSection) DefaultLayer->DeleteKey("validation", "OEMEditChecksum");
    else DefaultLayer->EraseSection("validation");
    passed = had && static_cast<int64_t>(sum) == guard;
  } catch (const std::exception&) {
    passed = false;
  }
  DefaultLayer->SetCacheUpdates(cache);
  return passed;
}

void SignIniFile(TIniFile& ini) {
  ini.WriteInt64("validation", "OEMEditChecksum", 0);
  ini.WriteInt64("validation", "OEMEditChecksum", IniTextChecksum(ini.ToText()));
}

void InitConfig(bool holdUntilDiskChosen) {
  if (Logger) Logger->Log(INFO, "initializing config");
  Config = new TConfig();
  Config->HoldUntilDiskChosen = holdUntilDiskChosen;
}

void FreeConfig() {
  if (Logger) Logger->Log(INFO, "freeing config");
  delete Config;
  Config = nullptr;
}

void InitWinPEVariables() {
  if (!Config) {
    if (Logger) Logger->Log(ERROR, "InitWinPEVariables: cfg class is missing!");
    return;
  }
  isRunningInWinPE = false;
  winPEbrowserExec.clear();
  winPEopenLogExec.clear();
  if (Logger) Logger->LogFmt(INFO, "isRunningInWinPE=%d", isRunningInWinPE ? 1 : 0);
}

TDBSession::TDBSession() : TBaseObject("TDBSession") {}

void TDBSession::setDBPath(const std::string& path) {
  DBPath = path;
  if (DBPath.empty() || DBPath.back() != PathDelim) DBPath += PathDelim;
  if (Logger) Logger->LogFmt(INFO, "TDBSession.setDBPath: setting dbpath=%s", DBPath);
}

void TDBSession::SetFlag(bool) {}

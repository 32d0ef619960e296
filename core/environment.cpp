/*
 * Computes the program's environment values and data folders on Linux. InitGlobalOSVars fills
 * GlobalOSVars from the executable path, HOME, TMPDIR and the XDG variables.
 * ReplaceCmdLineVariablesUTF8 substitutes those values for %macro% names, and DataWritePath uses
 * it to expand the template of a kind, first running InitGlobalOSVars when exeDir is still empty.
 * GetAllowedDataWritePath then makes the folder if it is missing, or, for the temporary kind,
 * hands out one private folder per run, cached in RunTempFolder under RunTempFolderLock. The
 * command line stored by SetCmdLineArgs and two overrides (executable path, desktop provider) are
 * module state that the other functions read.
 */
#include "core/environment.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "core/inifile.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/ownfiles.h"
#include "core/unicodestream.h"

using enum TLogLevel;

TGlobalOSVars GlobalOSVars;

namespace {
// Indexed by TDataWritePathType's numeric value, so the order here and in DefaultTemplates must
// follow the enum's order.
const char* const KindNames[DataWritePathTypeCount] = {"dwptUserConfig", "dwptLogging", "dwptSessionData",
                                                       "dwptSave",       "dwptDatabase", "dwptTempData"};
// Linux places: an installed program cannot write next to itself, so logs go to the state folder.
const char* const DefaultTemplates[DataWritePathTypeCount] = {
    "%homedir%/.config/%appid%/",      "%homedir%/.local/state/%appid%/", "%homedir%/.local/share/%appid%/",
    "%homedir%/",                      "%homedir%/.local/share/%appid%/db/", "%usertempdir%/%appid%/"};

// The templates in effect start as copies of the defaults; SetDataWritePathTemplate replaces one
// of them and ResetDataWritePathTemplates restores them all.
std::string Templates[DataWritePathTypeCount] = {DefaultTemplates[0], DefaultTemplates[1], DefaultTemplates[2],
                                                 DefaultTemplates[3], DefaultTemplates[4], DefaultTemplates[5]};

std::vector<std::string> Args;
std::string ProgramName;
std::string ExePathOverride;
std::function<std::string()> DesktopProvider;

// The run's own temp folder, made at its first need and kept for the whole run.
std::mutex RunTempFolderLock;
// Holds the folder with a trailing delimiter, or is empty while no private temp folder exists; it
// is read and written only under RunTempFolderLock.
std::string RunTempFolder;

// Maps a kind outside the six known values to index 0, the user-config entry, so the table lookups
// never read past the arrays; a kind of 9, for example, gets the dwptUserConfig name and
// templates.
size_t KindIndex(TDataWritePathType kind) {
  auto i = static_cast<size_t>(kind);
  return i < DataWritePathTypeCount ? i : 0;
}

// Strips every trailing slash but keeps a lone root: "/tmp//" gives "/tmp", and "/" stays "/".
std::string WithoutTrailingDelimiter(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// An empty string becomes "/", the root.
std::string WithTrailingDelimiter(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// The search restarts after the inserted text, so a replacement that contains the searched text is
// not expanded again and the loop ends. An empty search text would match everywhere, so the text
// comes back unchanged.
std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  if (what.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
  return text;
}


// Logs only when asked to and only when a logger exists, so InitGlobalOSVars can run before
// logging is set up.
void LogIf(bool on, TLogLevel level, const std::string& text) {
  if (on && Logger) Logger->LogFmt(level, "%s", text);
}

// The temp folder is the run's own: a fresh mkdtemp beside the wanted name, private, kept for the rest
// of the run and removed with all in it when the run ends. A fixed name would outlive the run (and in a
// folder others may write to, such as /tmp, could be taken, planted or watched by another user).
std::string SecureTempFolder(const std::string& wanted) {
  std::string path = WithoutTrailingDelimiter(wanted);
  {
    std::lock_guard<std::mutex> g(RunTempFolderLock);
    // Once removed (the run's end removes it), the name is no longer ours: a new one is made.
    struct stat own {};
    // A cached folder is reused only while it is still a directory. lstat does not follow links,
    // so a link put in its place fails the check and a new folder is made.
    if (!RunTempFolder.empty() && lstat(WithoutTrailingDelimiter(RunTempFolder).c_str(), &own) == 0 && S_ISDIR(own.st_mode))
      return RunTempFolder;
    RunTempFolder.clear();
  }
  // The private folder is made beside the wanted one: with appID "app", a wanted "/tmp/app/" gives
  // the path "/tmp/app", its parent "/tmp" and the pattern "/tmp/app-XXXXXX". A wanted name with
  // no parent uses GetTempDir instead.
  std::string parent = std::filesystem::path(path).parent_path().string();
  std::string base = (parent.empty() ? GetTempDir() : parent) + "/" +
                     (GlobalOSVars.appID.empty() ? std::string("korvesta") : GlobalOSVars.appID) + "-XXXXXX";
  const TOwnFile made = MakeOwnFolder(base, TOwnOpen::Unique);
  // On refusal or failure the wanted folder itself is returned with its delimiter and nothing is
  // cached, so the next call tries again.
  if (made.Refused) {
    if (Logger) Logger->LogFmt(INFO, "GetAllowedDataWritePath: no temp folder for %s: it lies on a disk read in this run", path);
    return WithTrailingDelimiter(path);
  }
  if (made.Error != 0) {
    if (Logger) Logger->LogFmt(ERROR, "GetAllowedDataWritePath: no safe temp folder for %s (errno %d)", path, made.Error);
    return WithTrailingDelimiter(path);
  }
  if (Logger) Logger->LogFmt(INFO, "GetAllowedDataWritePath: the run's own temp folder for %s is %s", path, made.Path);
  // The lock is taken again only to store the result; it is not held while the folder is made.
  std::lock_guard<std::mutex> g(RunTempFolderLock);
  RunTempFolder = WithTrailingDelimiter(made.Path);
  return RunTempFolder;
}
}  // namespace

// Trailing delimiters are ignored on both sides, so "/tmp/app-ab12cd/" and "/tmp/app-ab12cd"
// match; an empty path never matches.
bool IsRunOwnTempFolder(const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> g(RunTempFolderLock);
  return !RunTempFolder.empty() && WithoutTrailingDelimiter(RunTempFolder) == WithoutTrailingDelimiter(path);
}

// localtime_r fills this call's own struct, so no shared static result is involved; the formatted
// text must fit in 128 bytes.
std::string FormatNow(const char* format) {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char buf[128] = "";
  strftime(buf, sizeof buf, format, &local);
  return buf;
}

const char* DataWritePathTypeName(TDataWritePathType kind) { return KindNames[KindIndex(kind)]; }
const char* DefaultDataWritePathTemplate(TDataWritePathType kind) { return DefaultTemplates[KindIndex(kind)]; }
std::string DataWritePathTemplate(TDataWritePathType kind) { return Templates[KindIndex(kind)]; }
void SetDataWritePathTemplate(TDataWritePathType kind, const std::string& tmpl) { Templates[KindIndex(kind)] = tmpl; }

// Clearing RunTempFolder makes the next temporary request create a new private folder instead of
// reusing the old one.
void ResetDataWritePathTemplates() {
  for (int i = 0; i < DataWritePathTypeCount; ++i) Templates[i] = DefaultTemplates[i];
  std::lock_guard<std::mutex> g(RunTempFolderLock);
  RunTempFolder.clear();
}

// ---- command line ----

void SetCmdLineArgs(int argc, const char* const* argv) {
  // Replaces any earlier arguments. A null argv entry becomes an empty string, and argv[0] is kept
  // apart as the program name.
  Args.clear();
  ProgramName = argc > 0 && argv[0] ? argv[0] : "";
  for (int i = 1; i < argc; ++i) Args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& CmdLineArgs() { return Args; }
const std::string& CmdLineProgramName() { return ProgramName; }

// Each stored argument is compared whole, so "-x" does not match "-xy"; the program name is not
// searched.
bool HasCmdLineParam(std::string_view param) {
  for (const auto& a : Args)
    if (SameTextAscii(a, param)) return true;
  return false;
}

// ---- folders ----

void SetExePathOverride(const std::string& path) { ExePathOverride = path; }
void SetDesktopDirProvider(std::function<std::string()> provider) { DesktopProvider = std::move(provider); }

// readlink does not terminate its output, so the string is built from the length it returns, and
// one byte of the buffer is held back. A failure gives "", which GetExeDir, GetAppID and
// InitGlobalOSVars then treat as no path.
std::string GetExePath() {
  if (!ExePathOverride.empty()) return ExePathOverride;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

// Keeps the delimiter: "/opt/app/bin/prog" gives "/opt/app/bin/", and a path without a slash gives
// "".
std::string GetExeDir() {
  std::string p = GetExePath();
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string GetAppPath() { return GetExeDir(); }

// Drops the folder and the last extension: "/opt/app/prog.bin" gives "prog". A dot only at the
// start, as in ".prog", stays part of the name.
std::string GetAppID() {
  std::string p = GetExePath();
  std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
  size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
}

// An unset or empty HOME yields "", and GetDesktopDir and GetSpecialFolderDir, which append to it,
// then also return "".
std::string GetHomeDir() {
  const char* home = getenv("HOME");
  return home && *home ? WithTrailingDelimiter(home) : std::string();
}

std::string GetSpecialFolderDir(int csidl) {
  switch (csidl) {
    case 16: return GetDesktopDir();  // desktop folder
    case 40: return GetHomeDir();     // profile
    // XDG_DATA_HOME is used when it is set and non-empty; otherwise the result is the home
    // folder's .local/share/.
    case 28: {                        // local application data
      const char* data = getenv("XDG_DATA_HOME");
      if (data && *data) return WithTrailingDelimiter(data);
      std::string home = GetHomeDir();
      return home.empty() ? home : home + ".local/share/";
    }
    case 35: return "/var/lib/";  // common application data
    default: return "";           // the Windows and system folders do not exist here
  }
}

// Tries, in order, the installed provider, XDG_DESKTOP_DIR, then Desktop/ under the home folder;
// an empty answer at any step moves on to the next.
std::string GetDesktopDir() {
  if (DesktopProvider) {
    std::string d = DesktopProvider();
    if (!d.empty()) return WithTrailingDelimiter(d);
  }
  if (const char* xdg = getenv("XDG_DESKTOP_DIR"); xdg && *xdg) return WithTrailingDelimiter(xdg);
  std::string home = GetHomeDir();
  return home.empty() ? home : home + "Desktop/";
}

// The result has no trailing slash: TMPDIR="/var/tmp/" gives "/var/tmp".
std::string GetTempDir() {
  const char* t = getenv("TMPDIR");
  std::string dir = t && *t ? t : "/tmp";
  return WithoutTrailingDelimiter(dir);
}

// ---- environment values ----

void InitGlobalOSVars(bool logResult) {
  // Each group runs in its own try block, so an exception in one keeps the values already set and
  // lets the later groups run. appID comes first because the config folders below are built from
  // it.
  TGlobalOSVars& v = GlobalOSVars;
  try {
    v.appID = GetAppID();
  } catch (const std::exception& e) {
    LogIf(logResult, ERROR, Sprintf("InitGlobalOSVars: getAppID - EXCEPTION occured %s at address: %p", e.what(), nullptr));
  }
  try {
    v.dateStr.clear();
    v.timeStr.clear();
    v.dateTimeStr.clear();
    // The date and time texts pass through MakeValidFileName so that %date%, %time% and %datetime%
    // can be used inside file names.
    v.dateStr = MakeValidFileName(FormatNow("%x"));
    v.timeStr = MakeValidFileName(FormatNow("%X"));
    v.dateTimeStr = MakeValidFileName(FormatNow("%x %X"));
  } catch (const std::exception& e) {
    LogIf(logResult, ERROR,
          Sprintf("InitGlobalOSVars: convert time strings - EXCEPTION occured %s at address: %p", e.what(), nullptr));
  }
  try {
    v.userTempDir = GetTempDir();
    v.globalTempDir = v.userTempDir;
    const char* xdgConfig = getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used when it is set and non-empty, else ~/.config. With home "/home/u/"
    // and appID "app", userAppConfigDir becomes "/home/u/.config/app".
    std::string configHome = xdgConfig && *xdgConfig ? std::string(xdgConfig) : GetHomeDir() + ".config";
    v.userAppConfigDir = WithoutTrailingDelimiter(configHome) + "/" + v.appID;
    v.globalAppConfigDir = "/etc/" + v.appID;
  } catch (const std::exception& e) {
    LogIf(logResult, ERROR, Sprintf("InitGlobalOSVars: getTempDir - EXCEPTION occured %s at address: %p", e.what(), nullptr));
  }
  try {
    std::string exe = GetExePath();
    size_t slash = exe.rfind('/');
    // Splits the path the same way as GetExeDir and GetAppID: "/opt/app/prog.bin" gives binaryName
    // "prog.bin", binaryNameOnly "prog" and binaryPath "/opt/app".
    v.binaryName = slash == std::string::npos ? exe : exe.substr(slash + 1);
    size_t dot = v.binaryName.rfind('.');
    v.binaryNameOnly = (dot == std::string::npos || dot == 0) ? v.binaryName : v.binaryName.substr(0, dot);
    v.binaryPath = slash == std::string::npos ? std::string() : WithoutTrailingDelimiter(exe.substr(0, slash + 1));
  } catch (const std::exception& e) {
    LogIf(logResult, ERROR,
          Sprintf("InitGlobalOSVars: ExtractFileName - EXCEPTION occured %s at address: %p", e.what(), nullptr));
  }
  try {
    v.exeVol.clear();
    v.homeDir = WithoutTrailingDelimiter(GetHomeDir());
    v.desktopDir = WithoutTrailingDelimiter(GetDesktopDir());
    v.exeDir = WithoutTrailingDelimiter(GetExeDir());
    // Linux has no drive letters nor Windows folders.
    v.windir.clear();
    v.systemroot.clear();
    v.appPath = WithoutTrailingDelimiter(GetAppPath());
    if (Language) v.locale = Language->Locale;
    // The summary is logged only when logResult is set; the values are filled either way.
    if (logResult && Logger) {
      Logger->LogFmt(INFO, "InitGlobalOSVars: appID=%s, dateStr=%s, timeStr=%s, dateTimeStr=%s", v.appID, v.dateStr,
                     v.timeStr, v.dateTimeStr);
      Logger->LogFmt(INFO, "userTempDir=%s, globalTempDir=%s", v.userTempDir, v.globalTempDir);
      Logger->LogFmt(INFO, "binaryName=%s, binaryNameOnly=%s, binaryPath=%s", v.binaryName, v.binaryNameOnly,
                     v.binaryPath);
      Logger->LogFmt(INFO, "homeDir=%s, desktopDir=%s", v.homeDir, v.desktopDir);
      Logger->LogFmt(INFO, "exeDir=%s, exeVol=%s", v.exeDir, v.exeVol);
      Logger->LogFmt(INFO, "windir=%s, systemroot=%s", v.windir, v.systemroot);
      Logger->LogFmt(INFO, "userAppConfigDir=%s, globalAppConfigDir=%s", v.userAppConfigDir, v.globalAppConfigDir);
      Logger->LogFmt(INFO, "appPath=%s", v.appPath);
      Logger->LogFmt(INFO, "locale=%s", v.locale);
    }
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(ERROR, "InitGlobalOSVars: EXCEPTION occured %s at address: %p", e.what(), nullptr);
  }
}

std::string ReplaceCmdLineVariablesUTF8(const std::string& text) {
  if (text.empty()) return "";
  // The "/" to delimiter step of the Windows build is a no-op here: the delimiter is "/".
  std::string r = text;
  try {
    const TGlobalOSVars& v = GlobalOSVars;
    // Macros are matched case-sensitively and replaced in table order, each over the whole text
    // produced so far; a name not listed stays as written. An exception part-way returns the text
    // as far as it got.
    const std::pair<const char*, const std::string*> table[] = {
        {"%executionvol%", &v.exeVol},        {"%executiondir%", &v.exeDir},
        {"%exevol%", &v.exeVol},              {"%exedir%", &v.exeDir},
        {"%homedir%", &v.homeDir},            {"%desktopdir%", &v.desktopDir},
        {"%usertempdir%", &v.userTempDir},    {"%globalTempDir%", &v.globalTempDir},
        {"%date%", &v.dateStr},               {"%time%", &v.timeStr},
        {"%datetime%", &v.dateTimeStr},       {"%binaryname%", &v.binaryName},
        {"%binarynameonly%", &v.binaryNameOnly}, {"%binarypath%", &v.binaryPath},
        {"%appid%", &v.appID},                {"%systemroot%", &v.systemroot},
        {"%windir%", &v.windir},              {"%userAppConfigDir%", &v.userAppConfigDir},
        {"%globalAppConfigDir%", &v.globalAppConfigDir}, {"%appPath%", &v.appPath},
        {"%locale%", &v.locale},              {"%langcodeISO639%", &v.locale}};
    for (const auto& [macro, value] : table) r = ReplaceAll(std::move(r), macro, *value);
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(ERROR, "ReplaceCmdLineVariablesUTF8: EXCEPTION occured %s at address: %p", e.what(), nullptr);
  }
  return r;
}

std::string DataWritePath(TDataWritePathType kind) {
  // An empty exeDir is taken to mean the values are not yet filled, so they are filled on first
  // use, without logging.
  if (GlobalOSVars.exeDir.empty()) InitGlobalOSVars(false);
  // With the template "%homedir%/.config/%appid%/", homeDir "/home/u" and appID "app", the
  // expansion is "/home/u/.config/app/".
  std::string result = ReplaceCmdLineVariablesUTF8(DataWritePathTemplate(kind));
  // An empty expansion would name the file-system root; the built-in template is used instead.
  if (result.empty() || result == "/") result = ReplaceCmdLineVariablesUTF8(DefaultDataWritePathTemplate(kind));
  // A backslash is a name character here: only the delimiter ends a folder.
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

std::string GetAllowedDataWritePath(TDataWritePathType kind) {
  std::string result;
  try {
    result = DataWritePath(kind);
    if (Logger) Logger->LogFmt(INFO, "GetAllowedDataWritePath: forType=%s, result=%s", DataWritePathTypeName(kind), result);
    // For the temporary kind the expanded folder itself is never created; the run's private folder
    // beside it is returned instead.
    if (kind == TDataWritePathType::dwptTempData) return SecureTempFolder(result);
    // Other kinds are created only when missing. The path is returned whether the folder was made,
    // refused or failed, and the log line records 1 only for a folder that was made.
    if (!DirectoryExistsUNC(result)) {
      const TOwnFile made = MakeOwnFolder(WithoutTrailingDelimiter(result));
      if (made.Refused && Logger)
        Logger->LogFmt(INFO, "GetAllowedDataWritePath: %s lies on a disk read in this run, not made", result);
      if (Logger) Logger->LogFmt(INFO, "GetAllowedDataWritePath: dir created. Result=%d", made.Error == 0 && !made.Refused ? 1 : 0);
    }
  } catch (const std::exception& e) {
    // After an exception, result holds whatever had been set so far, possibly "".
    if (Logger)
      Logger->LogFmt(ERROR, "GetAllowedDataWritePath: result=%s, EXCEPTION: %s at address: %p", result, e.what(), nullptr);
  }
  return result;
}

// Looks only in the executable's folder: name "icon", ext "png" and subFolder "img\\x" give exeDir
// + "img/x/icon.png", and an empty ext adds no dot. A missing file is logged and answers "".
std::string LocateResource(const std::string& name, const std::string& ext, const std::string& subFolder) {
  std::string folder = GetExeDir();
  std::string sub = NormalizePathDelimiters(subFolder, "/");
  std::string fileName = ext.empty() ? name : name + "." + ext;
  std::string candidate = folder;
  if (!sub.empty()) candidate += WithTrailingDelimiter(sub);
  candidate += fileName;
  if (FileExistsUNC(candidate)) return candidate;
  if (Logger) Logger->LogFmt(ERROR, "Cannot find resource (%s, %s, %s) at: %s", name, ext, subFolder, candidate);
  return "";
}

// Only "\\" and "/" are recognised as target delimiters; any other delimiter returns the text
// unchanged.
std::string NormalizePathDelimiters(const std::string& text, const std::string& delimiter) {
  std::string r = text;
  if (delimiter == "\\") {
    for (char& c : r)
      if (c == '/') c = '\\';
  } else if (delimiter == "/") {
    for (char& c : r)
      if (c == '\\') c = '/';
  }
  return r;
}

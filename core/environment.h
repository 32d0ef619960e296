#pragma once
// Where things are: the environment values computed at start-up, %macro% expansion, the data folder of
// each kind, resources next to the executable and the program's command line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The environment values; folders carry no trailing delimiter. Written by InitGlobalOSVars during
// start-up, before any worker thread exists, and only read afterwards.
struct TGlobalOSVars {
  std::string appID, dateStr, timeStr, dateTimeStr;
  std::string userTempDir, globalTempDir, userAppConfigDir, globalAppConfigDir;
  std::string binaryName, binaryNameOnly, binaryPath;
  std::string homeDir, desktopDir, exeDir, exeVol, windir, systemroot, appPath, locale;
};
extern TGlobalOSVars GlobalOSVars;

enum class TDataWritePathType : uint32_t {
  dwptUserConfig = 0, dwptLogging, dwptSessionData, dwptSave, dwptDatabase, dwptTempData
};
inline constexpr int DataWritePathTypeCount = 6;
const char* DataWritePathTypeName(TDataWritePathType kind);
// The built-in Linux template of a kind, used whenever the template in effect expands to nothing.
const char* DefaultDataWritePathTemplate(TDataWritePathType kind);
// The template in effect; the settings store replaces it once while it starts.
std::string DataWritePathTemplate(TDataWritePathType kind);
void SetDataWritePathTemplate(TDataWritePathType kind, const std::string& tmpl);
void ResetDataWritePathTemplates();

void InitGlobalOSVars(bool logResult);
// The local time through strftime, "%x %X" giving the system's short date and long time.
std::string FormatNow(const char* format);
std::string ReplaceCmdLineVariablesUTF8(const std::string& text);
// The expanded folder of that kind with a trailing delimiter, created when missing (the temporary kind:
// the run's own folder beside it, made at the first call).
std::string GetAllowedDataWritePath(TDataWritePathType kind);
// The same folder, expanded only: nothing is made. Our folders are made when a file of ours is written
// there, never before (see core/ownfiles.h).
std::string DataWritePath(TDataWritePathType kind);
// True for the private temporary folder this run made for itself (a fresh name, whatever the temporary
// folder is): no later run finds it again, so nothing in it is worth keeping after the run.
bool IsRunOwnTempFolder(const std::string& path);
// Full path of Name.Ext in SubFolder of the executable's folder when it exists, else "".
std::string LocateResource(const std::string& name, const std::string& ext, const std::string& subFolder);
std::string NormalizePathDelimiters(const std::string& text, const std::string& delimiter);

// The command line as main received it; argv[0] is the program name "as the command line gives it".
void SetCmdLineArgs(int argc, const char* const* argv);
const std::vector<std::string>& CmdLineArgs();  // without the program name
const std::string& CmdLineProgramName();
// True when an argument equals param without regard to the case of A-Z.
bool HasCmdLineParam(std::string_view param);

std::string GetExePath();
std::string GetExeDir();  // with a trailing delimiter
std::string GetAppPath();  // with a trailing delimiter
std::string GetAppID();
// The shell folder numbers the program asks for, mapped to their Linux places; with a trailing
// delimiter, "" for the Windows folders and unknown numbers.
std::string GetSpecialFolderDir(int csidl);
std::string GetHomeDir();
std::string GetDesktopDir();
std::string GetTempDir();

// Tests point the executable elsewhere; an empty path restores the real one.
void SetExePathOverride(const std::string& path);
// The window library knows the desktop folder better than the environment; core/gui installs it.
void SetDesktopDirProvider(std::function<std::string()> provider);

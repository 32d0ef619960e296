// Environment values, macro expansion, data folders, resources and command-line switches.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/environment.h"
#include "tests/support/capture_sink.h"

namespace env_test {

namespace fs = std::filesystem;

class EnvTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    char tmpl[] = "/tmp/kvenvXXXXXX";
    Dir = mkdtemp(tmpl);
    fs::create_directories(Dir + "/home");
    fs::create_directories(Dir + "/tmp");
    fs::create_directories(Dir + "/opt/Tools/App");
    setenv("HOME", (Dir + "/home").c_str(), 1);
    setenv("TMPDIR", (Dir + "/tmp").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    SetExePathOverride(Dir + "/opt/Tools/App/RecApp.bin");
    ResetDataWritePathTemplates();
    InitGlobalOSVars(true);
  }
  void TearDown() override {
    SetExePathOverride("");
    ResetDataWritePathTemplates();
    fs::remove_all(Dir);
    LoggedTest::TearDown();
  }
  std::string Dir;
};

// A real folder (no link) of this user that nobody else may read or write.
static void ExpectPrivateFolder(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  EXPECT_EQ(st.st_uid, geteuid()) << path;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
}

TEST_F(EnvTest, ValuesAndTheirLogLines) {
  const auto& v = GlobalOSVars;
  EXPECT_EQ(v.appID, "RecApp");
  EXPECT_EQ(v.binaryName, "RecApp.bin");
  EXPECT_EQ(v.binaryNameOnly, "RecApp");
  EXPECT_EQ(v.binaryPath, Dir + "/opt/Tools/App");
  EXPECT_EQ(v.exeDir, Dir + "/opt/Tools/App");
  EXPECT_EQ(v.homeDir, Dir + "/home");
  EXPECT_EQ(v.userTempDir, Dir + "/tmp");
  EXPECT_EQ(v.exeVol, "");
  EXPECT_EQ(v.windir, "");
  EXPECT_EQ(v.dateStr.find_first_of("/: "), std::string::npos);
  EXPECT_EQ(v.dateTimeStr.find_first_of("/: "), std::string::npos);
  EXPECT_TRUE(Capture->Contains("InitGlobalOSVars: appID=RecApp, dateStr="));
  EXPECT_TRUE(Capture->Contains("exeDir=" + Dir + "/opt/Tools/App, exeVol="));
}

TEST_F(EnvTest, MacroExpansionTable) {
  const std::string home = Dir + "/home";
  struct Case {
    std::string In, Out;
  } cases[] = {
      {"", ""},
      {"%homedir%/%appid%/", home + "/RecApp/"},
      {"%usertempdir%/%appid%/", Dir + "/tmp/RecApp/"},
      {"%DATE%", "%DATE%"},
      {"%binarynameonly%|%binaryname%", "RecApp|RecApp.bin"},
      {"%exedir%/tools", Dir + "/opt/Tools/App/tools"},
      {"%windir%%systemroot%%exevol%", ""},
      {"%unknown% stays", "%unknown% stays"},
      // A backslash is a name character here and is left alone.
      {"%homedir%\\x", home + "\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceCmdLineVariablesUTF8(c.In), c.Out) << c.In;
}

TEST_F(EnvTest, DataFoldersAreCreatedWithTrailingDelimiter) {
  std::string logs = GetAllowedDataWritePath(TDataWritePathType::dwptLogging);
  EXPECT_EQ(logs, Dir + "/home/.local/state/RecApp/");
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_TRUE(Capture->Contains("GetAllowedDataWritePath: forType=dwptLogging, result=" + logs));
  EXPECT_TRUE(Capture->Contains("GetAllowedDataWritePath: dir created. Result=1"));
  EXPECT_EQ(GetAllowedDataWritePath(TDataWritePathType::dwptUserConfig), Dir + "/home/.config/RecApp/");
  EXPECT_EQ(GetAllowedDataWritePath(TDataWritePathType::dwptSave), Dir + "/home/");
}

TEST_F(EnvTest, EmptyExpansionFallsBackToDefault) {
  for (const char* tmpl : {"", "%windir%", "%systemroot%/"}) {
    SetDataWritePathTemplate(TDataWritePathType::dwptLogging, tmpl);
    EXPECT_EQ(GetAllowedDataWritePath(TDataWritePathType::dwptLogging), Dir + "/home/.local/state/RecApp/") << tmpl;
  }
  SetDataWritePathTemplate(TDataWritePathType::dwptLogging, "%homedir%/logs");
  EXPECT_EQ(GetAllowedDataWritePath(TDataWritePathType::dwptLogging), Dir + "/home/logs/");
  // A template written for Windows names one odd folder, but the answer still ends in the delimiter,
  // so files go into that folder and not beside it.
  SetDataWritePathTemplate(TDataWritePathType::dwptLogging, "%homedir%/win\\");
  std::string odd = GetAllowedDataWritePath(TDataWritePathType::dwptLogging);
  EXPECT_EQ(odd, Dir + "/home/win\\/");
  EXPECT_TRUE(fs::is_directory(odd));
}

// Whatever the temporary folder is (a person's own, or one every user may write to as /tmp), the run
// gets a private folder of a name of its own, keeps it, and is the only one that knows it: its end
// removes it. A fixed name would outlive the run, or be taken, planted or watched by another user.
TEST_F(EnvTest, TempFolderIsTheRunsOwnWhateverItsParent) {
  for (const mode_t parentMode : {mode_t{0700}, mode_t{0755}, mode_t{01777}}) {
    SCOPED_TRACE(parentMode);
    ResetDataWritePathTemplates();
    ASSERT_EQ(chmod((Dir + "/tmp").c_str(), parentMode), 0);
    const std::string temp = GetAllowedDataWritePath(TDataWritePathType::dwptTempData);
    EXPECT_EQ(temp.rfind(Dir + "/tmp/RecApp-", 0), 0u) << temp;
    EXPECT_FALSE(fs::exists(Dir + "/tmp/RecApp")) << "the fixed name was made";
    ExpectPrivateFolder(temp);
    EXPECT_TRUE(IsRunOwnTempFolder(temp));
    EXPECT_EQ(GetAllowedDataWritePath(TDataWritePathType::dwptTempData), temp);
    fs::remove_all(temp);
  }
}

// The run's own folder is the one its end removes with all in it; once removed, its name is no longer
// the run's, and a later need gets a new private folder instead of that name made again.
TEST_F(EnvTest, TheRunsOwnTempFolderOnceRemovedIsMadeAnew) {
  ASSERT_EQ(chmod((Dir + "/tmp").c_str(), 01777), 0);
  const std::string temp = GetAllowedDataWritePath(TDataWritePathType::dwptTempData);
  EXPECT_TRUE(IsRunOwnTempFolder(temp));
  EXPECT_TRUE(IsRunOwnTempFolder(temp.substr(0, temp.size() - 1)));
  EXPECT_FALSE(IsRunOwnTempFolder(Dir + "/tmp/"));
  EXPECT_FALSE(IsRunOwnTempFolder(""));
  fs::remove_all(temp);
  const std::string again = GetAllowedDataWritePath(TDataWritePathType::dwptTempData);
  EXPECT_NE(again, temp);
  EXPECT_FALSE(fs::exists(temp)) << "the removed name was made again";
  ExpectPrivateFolder(again);
  EXPECT_TRUE(IsRunOwnTempFolder(again));
  EXPECT_FALSE(IsRunOwnTempFolder(temp));
}

TEST_F(EnvTest, PlantedTempSymlinkIsNotFollowed) {
  fs::create_directories(Dir + "/victim");
  fs::create_directory_symlink(Dir + "/victim", Dir + "/tmp/RecApp");
  std::string temp = GetAllowedDataWritePath(TDataWritePathType::dwptTempData);
  EXPECT_NE(temp, Dir + "/tmp/RecApp/");
  EXPECT_EQ(temp.rfind(Dir + "/tmp/RecApp-", 0), 0u) << temp;
  ExpectPrivateFolder(temp);
  // The same private folder for the rest of the run.
  EXPECT_EQ(GetAllowedDataWritePath(TDataWritePathType::dwptTempData), temp);
}

// A folder of the fixed name already there (left by an earlier run, made by hand) is never used: others
// may write to it, plant or read what the run keeps there.
TEST_F(EnvTest, AnOpenFolderOfTheFixedNameIsNotUsed) {
  ASSERT_EQ(chmod((Dir + "/tmp").c_str(), 0755), 0);
  for (const mode_t mode : {mode_t{0777}, mode_t{0770}, mode_t{0702}}) {
    SCOPED_TRACE(mode);
    ResetDataWritePathTemplates();
    fs::remove_all(Dir + "/tmp");
    ASSERT_TRUE(fs::create_directory(Dir + "/tmp"));
    ASSERT_EQ(chmod((Dir + "/tmp").c_str(), 0755), 0);
    ASSERT_TRUE(fs::create_directory(Dir + "/tmp/RecApp"));
    ASSERT_EQ(chmod((Dir + "/tmp/RecApp").c_str(), mode), 0);
    const std::string temp = GetAllowedDataWritePath(TDataWritePathType::dwptTempData);
    EXPECT_NE(temp, Dir + "/tmp/RecApp/") << "a folder others may write to was used";
    EXPECT_EQ(temp.rfind(Dir + "/tmp/RecApp-", 0), 0u) << temp;
    ExpectPrivateFolder(temp);
  }
}

TEST_F(EnvTest, LocateResource) {
  std::string exeDir = Dir + "/opt/Tools/App/";
  fs::create_directories(exeDir + "images/small");
  std::ofstream(exeDir + "images/small/logo.png") << "x";
  std::ofstream(exeDir + "RecApp.ini") << "x";
  std::ofstream(exeDir + "README") << "x";
  EXPECT_EQ(LocateResource("logo", "png", "images/small"), exeDir + "images/small/logo.png");
  EXPECT_EQ(LocateResource("logo", "png", "images\\small"), exeDir + "images/small/logo.png");
  EXPECT_EQ(LocateResource("RecApp", "ini", ""), exeDir + "RecApp.ini");
  EXPECT_EQ(LocateResource("README", "", ""), exeDir + "README");
  EXPECT_EQ(LocateResource("logo", "png", "images"), "");
  EXPECT_TRUE(Capture->Contains("Cannot find resource (logo, png, images) at: " + exeDir + "images/logo.png"));
}

TEST_F(EnvTest, CommandLineSwitches) {
  const char* argv[] = {"./korvesta", "-ChooseLang", "-log", "debug"};
  SetCmdLineArgs(4, argv);
  EXPECT_TRUE(HasCmdLineParam("-chooselang"));
  EXPECT_TRUE(HasCmdLineParam("-LOG"));
  EXPECT_FALSE(HasCmdLineParam("./korvesta"));  // the program name is no argument
  EXPECT_FALSE(HasCmdLineParam("-lang"));
  EXPECT_EQ(CmdLineProgramName(), "./korvesta");
  SetCmdLineArgs(0, nullptr);
}

TEST_F(EnvTest, NormalizePathDelimiters) {
  EXPECT_EQ(NormalizePathDelimiters("a/b\\c", "\\"), "a\\b\\c");
  EXPECT_EQ(NormalizePathDelimiters("a/b\\c", "/"), "a/b/c");
  EXPECT_EQ(NormalizePathDelimiters("a/b\\c", ":"), "a/b\\c");
}

TEST_F(EnvTest, SpecialFolders) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_DESKTOP_DIR");
  struct Case {
    int Csidl;
    std::string Dir;
  } cases[] = {{40, Dir + "/home/"}, {16, Dir + "/home/Desktop/"}, {28, Dir + "/home/.local/share/"},
               {35, "/var/lib/"}, {36, ""}, {37, ""}, {999, ""}};
  for (const auto& c : cases) EXPECT_EQ(GetSpecialFolderDir(c.Csidl), c.Dir) << c.Csidl;
}

}  // namespace env_test

// The settings store: scrambled files, the checksum of the defaults, three layers, safe rewrites.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "core/config.h"
#include "core/environment.h"
#include "core/ownfiles.h"
#include "core/printf.h"
#include "tests/support/capture_sink.h"
#include "tests/support/scrambledtext.h"
#include "tests/support/tempdir.h"

namespace config_test {

namespace fs = std::filesystem;

void WriteBytes(const std::string& path, const std::string& bytes) {
  // Truncates the file and writes raw bytes, so scrambled text with any byte values lands on disk
  // unchanged.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Passes the first Limit bytes on and then refuses every further byte, like a full or failing disk.
class TFailingStream : public TStream {
public:
  // Left counts the bytes still allowed; reads and seeks pass straight through to the inner
  // stream.
  TFailingStream(std::unique_ptr<TStream> inner, int32_t limit) : Inner(std::move(inner)), Left(limit) {}
  int32_t Read(void* b, int32_t n) override { return Inner->Read(b, n); }
  int32_t Write(const void* b, int32_t n) override {
    // A write is cut to what is left. For example, with a limit of 10, a 38-byte write passes 10
    // bytes, and every later write passes 0.
    int32_t part = std::min(n, Left);
    int32_t done = part > 0 ? Inner->Write(b, part) : 0;
    Left -= done;
    return done;
  }
  int64_t Seek(int64_t o, TSeekOrigin origin) override { return Inner->Seek(o, origin); }
  std::unique_ptr<TStream> Inner;
  int32_t Left;
};

// Makes any rewrite of the per-user file fail after 10 bytes while loading still works, so the
// safe-rewrite path can be driven into failure.
class TFailingIniFile : public TEncryptedIniFile {
public:
  using TEncryptedIniFile::TEncryptedIniFile;
  std::unique_ptr<TStream> OpenStream(const std::string& fileName, uint16_t mode) override {
    auto inner = TEncryptedIniFile::OpenStream(fileName, mode);
    // Only read-only opens are left unwrapped. Every other mode gets the 10-byte limit.
    if (!inner || mode == fmOpenRead) return inner;
    return std::make_unique<TFailingStream>(std::move(inner), 10);
  }
};

class ConfigTest : public LoggedTest {
protected:
  // Points HOME and the executable path into a fresh temporary folder, so the defaults are looked
  // for in Dir/bin and the per-user file under Dir/home, as the logged paths in the tests show.
  void SetUp() override {
    LoggedTest::SetUp();
    char tmpl[] = "/tmp/kvcfgXXXXXX";
    Dir = mkdtemp(tmpl);
    fs::create_directories(Dir + "/bin");
    fs::create_directories(Dir + "/home");
    setenv("HOME", (Dir + "/home").c_str(), 1);
    SetExePathOverride(Dir + "/bin/korvesta");
    ResetDataWritePathTemplates();
    SetCmdLineArgs(0, nullptr);
    InitGlobalOSVars(false);
    // The per-user path the config code is expected to use under the redirected HOME.
    UserFile = Dir + "/home/.config/korvesta/korvesta.ini";
  }
  void TearDown() override {
    // FreeConfig comes first: ending a run can still write the per-user file (see the held-write
    // tests), and that has to happen before the folder is removed.
    FreeConfig();
    SetExePathOverride("");
    SetCmdLineArgs(0, nullptr);
    ResetDataWritePathTemplates();
    fs::remove_all(Dir);
    LoggedTest::TearDown();
  }
  // The shipped defaults, signed and scrambled as the build tool prepares them.
  void WriteDefaults(const std::string& text, bool hexGuard = false) {
    TIniFile ini;
    ini.LoadFromText(text);
    SignIniFile(ini);
    // Rewrites the checksum that SignIniFile stored as 0x-prefixed hex of the same number. The
    // loader must then accept either form.
    if (hexGuard)
      ini.WriteString("validation", "OEMEditChecksum",
                      Sprintf("0x%X", ini.ReadInt64("validation", "OEMEditChecksum", 0)));
    WriteBytes(Dir + "/bin/korvesta.ini", Scramble(ini.ToText()));
  }
  void WriteUser(const std::string& text) {
    fs::create_directories(fs::path(UserFile).parent_path());
    TIniFile ini;
    ini.LoadFromText(text);
    // The per-user file is scrambled like the defaults but not signed.
    WriteBytes(UserFile, Scramble(ini.ToText()));
  }
  std::string Dir, UserFile;
};

TEST(IniFile, CaseOrderAndVerbatimValues) {
  TIniFile ini;
  // Mixes CRLF, a lone CR and LF endings, a leading comment, spaces around '=' and mixed-case
  // names.
  ini.LoadFromText("; lead\r\n[Main]\r\nKey = \"quoted value\" \rother=1\n\n[second]\nx=\n");
  // Section and key lookups ignore case. The value is trimmed of the spaces around it but keeps
  // its quotes verbatim.
  EXPECT_EQ(ini.ReadString("MAIN", "key", "-"), "\"quoted value\"");
  EXPECT_EQ(ini.ReadString("main", "OTHER", "-"), "1");
  EXPECT_TRUE(ini.ValueExists("second", "x"));
  EXPECT_EQ(ini.ReadString("second", "x", "-"), "");
  EXPECT_EQ(ini.ReadString("second", "y", "-"), "-");
  ini.WriteString("main", "KEY", "new");
  // A write keeps the stored spelling of section and key ("Main", "Key") and drops the spaces. The
  // text comes out with CRLF endings and a blank line before each section.
  EXPECT_EQ(ini.ToText(), "; lead\r\n\r\n[Main]\r\nKey=new\r\nother=1\r\n\r\n[second]\r\nx=\r\n");
  // The canonical text reads back to itself.
  TIniFile again;
  again.LoadFromText(ini.ToText());
  EXPECT_EQ(again.ToText(), ini.ToText());
}

TEST(IniFile, Int64Forms) {
  struct Case {
    const char* Text;
    int64_t Value;
  } cases[] = {{"42", 42}, {"-7", -7}, {"0x1F", 31}, {"0XfF", 255}, {"$10", 16}, {"0x", 5}, {"abc", 5},
               {"12abc", 5}, {"", 5}, {"99999999999999999999", 5}, {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cases) {
    TIniFile ini;
    ini.WriteString("s", "k", c.Text);
    EXPECT_EQ(ini.ReadInt64("s", "k", 5), c.Value) << c.Text;
  }
}

TEST(Scramble, RoundTripAndNoPlainText) {
  std::string text = "[main]\r\nsecret=value value value\r\n";
  std::string scrambled = Scramble(text);
  // Scrambling keeps the length, and none of the plain words show in the result.
  EXPECT_EQ(scrambled.size(), text.size());
  EXPECT_EQ(scrambled.find("secret"), std::string::npos);
  EXPECT_EQ(scrambled.find("value"), std::string::npos);
  EXPECT_EQ(Unscramble(scrambled), text);
}

TEST_F(ConfigTest, LayersOverrideInOrder) {
  WriteDefaults("[main]\na=default\nb=default\nc=default\nn=1\n");
  // setup.ini is written as plain text, unscrambled, and is still read as the middle layer.
  std::ofstream(Dir + "/bin/setup.ini") << "[main]\nb=setup\nc=setup\nn=2\n";
  WriteUser("[main]\nc=user\nn=notanumber\n");
  InitConfig();
  EXPECT_FALSE(Config->ChecksumFailed);
  EXPECT_EQ(Config->GetValue("main", "a", "x"), "default");
  EXPECT_EQ(Config->GetValue("main", "b", "x"), "setup");
  // Each key comes from the highest layer that has it: user over setup over defaults.
  EXPECT_EQ(Config->GetValue("main", "c", "x"), "user");
  EXPECT_EQ(Config->GetValue("main", "d", "x"), "x");
  EXPECT_EQ(Config->GetInt("main", "n", 0), 2);  // the user's text does not convert
  EXPECT_EQ(Config->GetInt("main", "missing", -3), -3);
  EXPECT_TRUE(Capture->Contains("reading default config file: " + Dir + "/bin/korvesta.ini"));
  EXPECT_TRUE(Capture->Contains("reading setup config file: " + Dir + "/bin/setup.ini"));
  EXPECT_TRUE(Capture->Contains("reading user config file: " + UserFile));
  FreeConfig();

  // Without c in the user file, the setup value shows through again, so lookups fall back layer by
  // layer per key.
  WriteUser("[main]\nn=notanumber\n");
  InitConfig();
  EXPECT_EQ(Config->GetValue("main", "c", "x"), "setup");
}

TEST_F(ConfigTest, BooleanTextsAndPaths) {
  WriteDefaults("[main]\nup=TRUE\ndown=False\npath=/data/TrueRecords/out\nnum=0\n");
  InitConfig();
  // A bool default is rendered as the text "true".
  EXPECT_EQ(Config->GetValue("main", "absent", true), "true");
  EXPECT_EQ(Config->GetValue("main", "up", "x"), "true");
  // TRUE and False come back lower-cased, while a path that merely contains "True" is kept as it
  // is.
  EXPECT_EQ(Config->GetValue("main", "down", "x"), "false");
  EXPECT_EQ(Config->GetValue("main", "path", "x"), "/data/TrueRecords/out");
  EXPECT_TRUE(Config->GetBool("main", "up", false));
  // "0" reads as false.
  EXPECT_FALSE(Config->GetBool("main", "num", true));
  EXPECT_TRUE(Config->GetBool("main", "path", true));  // not a switch: the default
}

TEST_F(ConfigTest, ChecksumOfDefaults) {
  struct Case {
    bool Hex;
    bool Damage;
    const char* Arg;
    bool Failed;
  } cases[] = {{false, false, nullptr, false}, {true, false, nullptr, false}, {false, true, nullptr, true},
               {false, true, "-NOCRCVALIDATION", false}};
  for (const auto& c : cases) {
    WriteDefaults("[main]\nkey=value\n[validation]\nOEMEditChecksum=0\n", c.Hex);
    if (c.Damage) {
      std::string plain = Unscramble(TTempDir::ReadFile(Dir + "/bin/korvesta.ini"));
      // Swaps a single letter after signing, so the length stays the same and only the checksum
      // can notice.
      plain[plain.find("value")] = 'V';
      WriteBytes(Dir + "/bin/korvesta.ini", Scramble(plain));
    }
    const char* argv[] = {"korvesta", c.Arg};
    // With no argument, argc is 1, so the null second entry of argv is never passed on.
    SetCmdLineArgs(c.Arg ? 2 : 1, argv);
    // Cleared so that each row's log check sees only its own InitConfig.
    Capture->Lines.clear();
    InitConfig();
    EXPECT_EQ(Config->ChecksumFailed, c.Failed) << c.Hex << c.Damage << (c.Arg ? c.Arg : "");
    EXPECT_EQ(Capture->Contains("Default configuration CRC validation failed: "), c.Failed);
    EXPECT_EQ(Config->GetValue("main", "key", "x"), c.Damage ? "Value" : "value");  // still loaded
    FreeConfig();
  }
}

TEST_F(ConfigTest, MissingDefaultsAndUserFileCreation) {
  // No defaults and no user file exist here.
  InitConfig();
  EXPECT_TRUE(Capture->Contains("cannot read default config file => will use in-memory config!"));
  EXPECT_TRUE(Capture->Contains("cannot read user config file => will create new userconfig file " + UserFile));
  // Nothing is written before a setting is: not the file, not its folder.
  EXPECT_TRUE(fs::is_empty(Dir + "/home"));
  Config->SetValue("main", "chosen", "yes");
  EXPECT_TRUE(fs::exists(UserFile));
  // After the file exists, a further SetInt also reaches disk, as the reload below shows.
  Config->SetInt("main", "count", 12);
  FreeConfig();
  // A fresh InitConfig reads only from disk, so these values prove both settings were saved.
  InitConfig();
  EXPECT_EQ(Config->GetValue("main", "chosen", "no"), "yes");
  EXPECT_EQ(Config->GetInt("main", "count", 0), 12);
  EXPECT_EQ(TTempDir::ReadFile(UserFile).find("chosen"), std::string::npos);  // scrambled on disk
}

TEST_F(ConfigTest, DiskWriteDisabled) {
  // This setting keeps a new per-user file in memory only.
  WriteDefaults("[main]\nenableUserCfgDiskWrite=0\n");
  InitConfig();
  EXPECT_TRUE(Capture->Contains("disk write is disabled => will create in-memory userconfig"));
  Config->SetValue("main", "k", "v");
  EXPECT_EQ(Config->GetValue("main", "k", ""), "v");
  EXPECT_FALSE(fs::exists(UserFile));
  FreeConfig();

  // An existing per-user file is written all the same.
  WriteUser("[main]\nk=old\n");
  InitConfig();
  Config->SetValue("main", "k", "new");
  FreeConfig();
  InitConfig();
  // The change made after reloading reached the existing file.
  EXPECT_EQ(Config->GetValue("main", "k", ""), "new");
}

TEST_F(ConfigTest, FailedRewriteKeepsTheOldFile) {
  WriteUser("[main]\nk=old\nother=kept\n");
  std::string before = TTempDir::ReadFile(UserFile);
  InitConfig();
  // Swaps in a user layer whose rewrites stop after 10 bytes. The new value is longer than that,
  // so the write has to fail partway.
  Config->UserLayer = std::make_unique<TFailingIniFile>(UserFile, fmOpenReadWrite, true);
  Capture->Lines.clear();
  Capture->Levels.clear();
  Config->SetValue("main", "k", "a much longer new value than ten bytes");
  // The file on disk keeps its old bytes exactly.
  EXPECT_EQ(TTempDir::ReadFile(UserFile), before);
  int errors = 0;
  for (TLogLevel l : Capture->Levels) errors += l == TLogLevel::ERROR;
  // The failure is logged as exactly one ERROR, and the new value still holds in memory.
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(Config->GetValue("main", "k", ""), "a much longer new value than ten bytes");
  // No temporary file is left beside it.
  int files = 0;
  // Counts regular files in the folder: only the user file may remain.
  for (const auto& e : fs::directory_iterator(fs::path(UserFile).parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// A setting changed while a disk read in this run holds the per-user file waits: that disk may still hold
// files not yet saved, whichever disk is read now. At the end of the run it is written only where the
// person allowed it; never while the run goes on.
TEST_F(ConfigTest, AChangeWaitsWhileADiskReadInThisRunHoldsTheFile) {
  // A disk "holds" the per-user file when its test accepts paths under Dir/home/. "elsewhere"
  // accepts only paths under Dir/card/.
  const auto holding = [this](const std::string& path) { return path.rfind(Dir + "/home/", 0) == 0; };
  const auto elsewhere = [this](const std::string& path) { return path.rfind(Dir + "/card/", 0) == 0; };
  struct TRow {
    const char* What;
    std::vector<TSourceTest> Read;  // the disks chosen before the change, in turn
    std::function<void()> Then;     // after the change
    bool WrittenAtOnce, WrittenThen;
  };
  // Each row lists the disks chosen in turn before the change, what happens after it, and whether
  // the file exists right after the change and after Then. For example, in "the disk holding it
  // was read before another", choosing a second disk does not release the hold.
  const std::vector<TRow> rows = {
      {"another disk is read", {elsewhere}, [] {}, true, true},
      {"no disk was read yet", {}, [] {}, true, true},
      {"then another disk is chosen", {holding}, [&] { SetRecoverySource(elsewhere); }, false, false},
      {"then no disk is read", {holding}, [] { SetRecoverySource(nullptr); }, false, false},
      {"the disk holding it was read before another", {holding, elsewhere}, [] {}, false, false},
      {"then the run ends", {holding}, [] { FreeConfig(); }, false, false},
      {"then the run ends with the person's leave",
       {holding},
       [] {
         // Only with this leave does ending the run write a file that a read disk holds. Compare
         // the row before it, where FreeConfig writes nothing.
         Config->AllowUserWriteOnSourceAtEnd(true);
         FreeConfig();
       },
       false, true},
      {"another disk read, the run ends with leave",
       {elsewhere},
       [] {
         Config->AllowUserWriteOnSourceAtEnd(true);
         FreeConfig();
       },
       true, true},
      {"and stays the one read", {holding}, [] {}, false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    // Each row starts without a per-user file and without disks from earlier rows.
    fs::remove_all(Dir + "/home/.config");
    ResetRecoverySources();
    InitConfig();
    for (const TSourceTest& disk : row.Read) SetRecoverySource(disk);
    Config->SetValue("main", "chosen", "yes");
    EXPECT_EQ(fs::exists(UserFile), row.WrittenAtOnce);
    // The write is held exactly when it did not happen at once.
    EXPECT_EQ(Config->UserWriteHeldBySource(), !row.WrittenAtOnce);
    row.Then();
    EXPECT_EQ(fs::exists(UserFile), row.WrittenThen);
    if (row.WrittenThen) {
      TEncryptedIniFile loaded(UserFile, fmOpenRead, true, "TEncryptedIniFile", true);
      EXPECT_EQ(loaded.ReadString("main", "chosen", ""), "yes");
    }
    FreeConfig();
    // The state after the final FreeConfig must match WrittenThen, so a held change is never
    // written later without leave.
    EXPECT_EQ(fs::exists(UserFile), row.WrittenThen) << "written at the end";
  }
  ResetRecoverySources();
}

// The program's run holds a change in memory until the person has chosen a disk: any disk may be the one
// recovered from. Then it is written once the disk chosen does not hold the file, or at the end of a run
// that read no disk; a disk holding it keeps it waiting as above.
TEST_F(ConfigTest, TheRunHoldsAChangeUntilADiskIsChosen) {
  const auto holding = [this](const std::string& path) { return path.rfind(Dir + "/home/", 0) == 0; };
  const auto elsewhere = [this](const std::string& path) { return path.rfind(Dir + "/card/", 0) == 0; };
  struct TRow {
    const char* What;
    std::vector<TSourceTest> Before;  // disks chosen before the change
    std::function<void()> Then;       // after the change
    bool WrittenAtOnce, WrittenThen, HeldBySource;
  };
  // Rows cover: no disk ever chosen; ending the run with no disk; choosing a disk elsewhere
  // (writes); choosing the holding disk (held); and a disk chosen before the change (written at
  // once).
  const std::vector<TRow> rows = {
      {"no disk chosen", {}, [] {}, false, false, false},
      {"no disk chosen, the run ends", {}, [] { FreeConfig(); }, false, true, false},
      {"then a disk elsewhere is chosen", {}, [&] { SetRecoverySource(elsewhere); }, false, true, false},
      {"then the disk holding it is chosen", {}, [&] { SetRecoverySource(holding); }, false, false, true},
      {"then the disk holding it, and the run ends", {}, [&] {
         SetRecoverySource(holding);
         FreeConfig();
       }, false, false, false},
      {"a disk elsewhere chosen before", {elsewhere}, [] {}, true, true, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    fs::remove_all(Dir + "/home/.config");
    ResetRecoverySources();
    // The true argument makes this run hold a change in memory until a disk is chosen.
    InitConfig(true);
    for (const TSourceTest& disk : row.Before) SetRecoverySource(disk);
    Config->SetValue("lang", "locale", "de");
    // The check is on the folder, not just the file: nothing under .config may appear before a
    // disk is chosen.
    EXPECT_EQ(fs::exists(Dir + "/home/.config"), row.WrittenAtOnce) << "not even its folder before a disk is chosen";
    row.Then();
    EXPECT_EQ(fs::exists(UserFile), row.WrittenThen);
    // Guarded for rows whose Then has already called FreeConfig.
    if (Config) EXPECT_EQ(Config->UserWriteHeldBySource(), row.HeldBySource);
    if (row.WrittenThen) {
      TEncryptedIniFile loaded(UserFile, fmOpenRead, true, "TEncryptedIniFile", true);
      EXPECT_EQ(loaded.ReadString("lang", "locale", ""), "de");
    }
    FreeConfig();
    // In "no disk chosen", Then does nothing, so this FreeConfig is the end of a run that read no
    // disk, and only here is the file written.
    EXPECT_EQ(fs::exists(UserFile), row.WrittenThen || row.What == std::string("no disk chosen")) << "at the end";
  }
  ResetRecoverySources();
}

TEST_F(ConfigTest, LinkedUserFileStaysALink) {
  std::string real = Dir + "/dotfiles/korvesta.ini";
  fs::create_directories(Dir + "/dotfiles");
  WriteUser("[main]\nk=old\n");
  fs::rename(UserFile, real);
  // The per-user path becomes a symlink to a file in another folder.
  fs::create_symlink(real, UserFile);
  InitConfig();
  Config->SetValue("main", "k", "new");
  // The rewrite goes through the link to its target instead of replacing the link.
  EXPECT_TRUE(fs::is_symlink(UserFile));
  TEncryptedIniFile loaded(real, fmOpenRead, true);
  EXPECT_EQ(loaded.ReadString("main", "k", ""), "new");
  // Only the target remains in dotfiles, so no temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir + "/dotfiles"), fs::directory_iterator()), 1);
}

TEST_F(ConfigTest, KilledWriterLeavesALoadableFile) {
  const int Keys = 20;
  std::mt19937 rng(1234);
  for (int run = 0; run < 20; ++run) {
    std::string text = "[main]\n";
    for (int k = 0; k < Keys; ++k) text += "k" + std::to_string(k) + "=old\n";
    WriteUser(text);
    // The child rewrites the file a thousand times until it is killed at a random moment.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InitConfig();
      for (int i = 0; i < 1000; ++i) Config->SetValue("main", "k" + std::to_string(i % Keys), "new" + std::to_string(i));
      _exit(0);
    }
    // A thousand rewrites take seconds; the kill lands anywhere in the first part of them.
    usleep(std::uniform_int_distribution<int>(0, 600000)(rng));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // Whatever instant the kill hit, the file must still open and parse.
    TEncryptedIniFile loaded(UserFile, fmOpenRead, true);
    ASSERT_FALSE(loaded.FileName.empty());
    for (int k = 0; k < Keys; ++k) {
      std::string v = loaded.ReadString("main", "k" + std::to_string(k), "missing");
      // A new value is valid only if it was once given to this key. For example, with 20 keys, k3
      // may hold new3, new23 or new43, but not new4.
      bool isNew = v.rfind("new", 0) == 0 && v.size() > 3 &&
                   std::stoi(v.substr(3)) % Keys == k;  // a value this key was given
      EXPECT_TRUE(v == "old" || isNew) << "run " << run << " key " << k << ": " << v;
    }
  }
}

TEST_F(ConfigTest, WinPEAndSession) {
  // Called before InitConfig, it only logs that the config is missing.
  InitWinPEVariables();
  EXPECT_TRUE(Capture->Contains("InitWinPEVariables: cfg class is missing!"));
  InitConfig();
  InitWinPEVariables();
  EXPECT_FALSE(isRunningInWinPE);
  EXPECT_TRUE(Capture->Contains("isRunningInWinPE=0"));
  TDBSession session;
  session.setDBPath(Dir + "/db");
  // setDBPath appends a trailing slash.
  EXPECT_EQ(session.DBPath, Dir + "/db/");
  EXPECT_TRUE(Capture->Contains("TDBSession.setDBPath: setting dbpath=" + Dir + "/db/"));
}

TEST_F(ConfigTest, FolderTemplatesFromSettings) {
  WriteDefaults("[main]\ndwptLogging_Linux=%homedir%/mylogs/\ndwptLogging_Win=%homedir%\\%appid%\\\n");
  InitConfig();
  // The template is taken from the _Linux key, not the _Win one.
  EXPECT_EQ(DataWritePathTemplate(TDataWritePathType::dwptLogging), "%homedir%/mylogs/");
  // %homedir% expands to the redirected HOME, Dir/home.
  EXPECT_EQ(GetAllowedDataWritePath(TDataWritePathType::dwptLogging), Dir + "/home/mylogs/");
}

}  // namespace config_test

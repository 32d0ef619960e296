#include "core/unicodeprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>
#include <thread>

#include "core/environment.h"
#include "core/inifile.h"

extern char** environ;

using enum TLogLevel;

namespace {
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) { return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The process groups of the programs started that end with ours (each group's number is its first
// program's pid). A group leaves the list once it is ended, or once its program was reaped and nothing of
// it runs any more: a group without a process frees its number for reuse.
std::mutex GroupLock;
std::set<pid_t>& StartedGroups() {
  static std::set<pid_t> groups;
  return groups;
}

// Any process of the group still there (a program not yet reaped counts).
bool GroupHasMembers(pid_t group) { return group > 0 && (kill(-group, 0) == 0 || errno == EPERM); }

void CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < 65536; ++fd) close(static_cast<int>(fd));
}

// The watcher: a small process of ours that ends every listed group when we go, however we go. A crash or
// SIGKILL runs no code of ours, and the kernel's parent-death signal reaches only each group's first
// program, not what that program started. The watcher holds one end of a socket whose other end only we
// hold: when we are gone, its read ends, and it ends the groups (TERM, then KILL to what is left).
struct TWatcherRecord {
  int32_t Listed;  // 1 listed, 0 no longer
  int32_t Group;
};
constexpr int kWatcherGraceMs = 3000;
constexpr int kWatcherMaxGroups = 1024;
int WatcherSocket = -1;  // our end; under GroupLock
pid_t WatcherPid = 0;

// After a fork in a process with threads: only calls that are safe there, no memory taken.
[[noreturn]] void RunWatcher(int socket) {
  // A group of its own: what a terminal sends to ours does not end it before it has done its work.
  setpgid(0, 0);
  prctl(PR_SET_NAME, "kv-watcher");
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction byDefault = ignore;
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP)
      sigaction(sig, (sig == SIGHUP || sig == SIGINT || sig == SIGTERM || sig == SIGQUIT || sig == SIGPIPE) ? &ignore : &byDefault,
                nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // It keeps nothing of ours open: no disk, no other end of the socket.
  CloseRange(0, static_cast<unsigned>(socket) - 1);
  CloseRange(static_cast<unsigned>(socket) + 1, ~0U);
  if (chdir("/") != 0) {
  }
  pid_t groups[kWatcherMaxGroups];
  int count = 0;
  unsigned char buffer[sizeof(TWatcherRecord) * 64];
  size_t have = 0;
  for (;;) {
    const ssize_t n = read(socket, buffer + have, sizeof buffer - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t used = 0;
    for (; have - used >= sizeof(TWatcherRecord); used += sizeof(TWatcherRecord)) {
      TWatcherRecord record;
      memcpy(&record, buffer + used, sizeof record);
      int at = 0;
      while (at < count && groups[at] != record.Group) ++at;
      if (record.Listed && at == count && count < kWatcherMaxGroups && record.Group > 0)
        groups[count++] = record.Group;
      else if (!record.Listed && at < count)
        groups[at] = groups[--count];
    }
    memmove(buffer, buffer + used, have - used);
    have -= used;
  }
  // We are gone.
  for (int i = 0; i < count; ++i) kill(-groups[i], SIGTERM);
  for (int waited = 0; waited < kWatcherGraceMs; waited += 20) {
    bool any = false;
    for (int i = 0; i < count && !any; ++i) any = GroupHasMembers(groups[i]);
    if (!any) break;
    const struct timespec step {0, 20 * 1000 * 1000};
    nanosleep(&step, nullptr);
  }
  for (int i = 0; i < count; ++i) kill(-groups[i], SIGKILL);
  _exit(0);
}

// Under GroupLock. False when no watcher could be started.
bool StartWatcher() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) RunWatcher(ends[1]);
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return false;
  }
  WatcherSocket = ends[0];
  WatcherPid = pid;
  return true;
}

bool SendToWatcher(const TWatcherRecord& record) {
  const char* p = reinterpret_cast<const char*>(&record);
  size_t left = sizeof record;
  while (left > 0) {
    const ssize_t n = send(WatcherSocket, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Under GroupLock: tells the watcher the group's change; a watcher that is gone (killed) is replaced by a
// new one that gets the whole list.
void TellWatcher(pid_t group, bool listed) {
  if (WatcherSocket >= 0 && SendToWatcher({listed ? 1 : 0, static_cast<int32_t>(group)})) return;
  if (WatcherSocket >= 0) {
    close(WatcherSocket);
    WatcherSocket = -1;
    int status = 0;
    waitpid(WatcherPid, &status, WNOHANG);
  }
  if (StartedGroups().empty() || !StartWatcher()) return;
  for (pid_t listedGroup : StartedGroups())
    if (!SendToWatcher({1, static_cast<int32_t>(listedGroup)})) break;
}

// Under GroupLock.
void ListGroup(pid_t group) {
  // Groups whose processes are all gone leave the list first: their numbers may be taken again.
  for (auto it = StartedGroups().begin(); it != StartedGroups().end();) {
    if (GroupHasMembers(*it)) {
      ++it;
      continue;
    }
    TellWatcher(*it, false);
    it = StartedGroups().erase(it);
  }
  StartedGroups().insert(group);
  TellWatcher(group, true);
}

// Under GroupLock.
void UnlistGroup(pid_t group) {
  if (StartedGroups().erase(group) > 0) TellWatcher(group, false);
}

void ForgetGroupIfEmpty(pid_t group) {
  std::lock_guard<std::mutex> g(GroupLock);
  if (!GroupHasMembers(group)) UnlistGroup(group);
}

// Whether the group's first program has ended (reaped or not); ours to ask, as we started it.
bool LeaderEnded(pid_t leader) {
  siginfo_t info{};
  const int r = waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT);
  return (r == 0 && info.si_pid == leader) || (r < 0 && errno == ECHILD);
}

// After TERM to the groups: waits until each group's first program has ended (a group whose program had
// ended before: until nothing of it runs), at most until the deadline.
void WaitForGroups(const std::vector<std::pair<pid_t, bool>>& groups, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    bool waiting = false;
    for (const auto& [group, endedBefore] : groups)
      waiting |= endedBefore ? GroupHasMembers(group) : !LeaderEnded(group);
    if (!waiting || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// TERM to every process of the groups, then KILL to what is left once their programs ended or the grace
// is over.
void EndGroups(const std::vector<pid_t>& groups, int graceMs) {
  std::vector<std::pair<pid_t, bool>> signalled;
  for (pid_t group : groups) {
    if (!GroupHasMembers(group)) continue;
    const bool endedBefore = LeaderEnded(group);
    if (Logger) Logger->LogFmt(INFO, "ending the programs of process group %d", static_cast<int>(group));
    kill(-group, SIGTERM);
    signalled.emplace_back(group, endedBefore);
  }
  WaitForGroups(signalled, std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(graceMs, 0)));
  for (const auto& [group, endedBefore] : signalled)
    if (GroupHasMembers(group)) kill(-group, SIGKILL);
  std::lock_guard<std::mutex> g(GroupLock);
  for (pid_t group : groups) UnlistGroup(group);
}

// A launcher freed while its program runs hands the program here, so it never stays a zombie.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ForgetGroupIfEmpty(pid);
  }).detach();
}

// The program's file for execve: a name without "/" is looked for in PATH, as posix_spawnp looks for it.
// Empty with ENOENT where no folder holds it, with EACCES where one holds it but it may not run.
std::string ProgramFile(const std::string& program, int& error) {
  error = 0;
  if (program.find('/') != std::string::npos) return program;
  const char* path = getenv("PATH");
  std::string folders = path && *path ? path : "/bin:/usr/bin";
  bool denied = false;
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    start = end + 1;
  }
  error = denied ? EACCES : ENOENT;
  return {};
}

// What the started process does before it becomes the program. Only calls that are safe after a fork.
struct TChildSetup {
  const char* File = nullptr;
  char* const* Argv = nullptr;
  char* const* Envp = nullptr;
  const char* Folder = nullptr;
  int In = -1, Out = -1, Err = -1;
  bool NewSession = false;
  bool ParentDeath = false;
  pid_t Parent = 0;
  int Report = -1;
  // Read end, and the parent's write end the child closes: one byte once ours has listed the group.
  int Go = -1;
  int GoWrite = -1;
};

[[noreturn]] void RunChild(const TChildSetup& c) {
  auto fail = [&c](int error) {
    (void)!write(c.Report, &error, sizeof error);
    _exit(127);
  };
  // A group of its own: ended as a whole, whatever it starts in turn.
  if (c.NewSession)
    setsid();
  else
    setpgid(0, 0);
  if (c.ParentDeath) {
    // TERM when the thread that started it dies, as ours does when it crashes or is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != c.Parent) _exit(127);
  }
  if (c.Go >= 0) {
    // Nothing runs before ours has listed the group with the watcher: what the program started before
    // that would outlive a crash of ours. No byte means ours is gone.
    close(c.GoWrite);
    char go = 0;
    ssize_t n;
    do {
      n = read(c.Go, &go, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) _exit(127);
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (c.Folder && chdir(c.Folder) != 0) fail(errno);
  if (c.In >= 0 && dup2(c.In, 0) < 0) fail(errno);
  if (c.Out >= 0 && dup2(c.Out, 1) < 0) fail(errno);
  if (c.Err >= 0 && dup2(c.Err, 2) < 0) fail(errno);
  // Nothing of ours reaches the program, read-write raw disks least of all; the report goes at exec.
  const unsigned report = static_cast<unsigned>(c.Report);
  CloseRange(3, report - 1);
  CloseRange(report + 1, ~0U);
  execve(c.File, c.Argv, c.Envp);
  fail(errno);
}

std::string JoinForLog(const std::vector<std::string>& argv) {
  std::string r;
  for (const auto& a : argv) {
    if (!r.empty()) r += ' ';
    r += a;
  }
  return r;
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

// The user behind sudo or pkexec, when we run as root on their behalf.
bool InvokingUser(uid_t& uid, gid_t& gid, std::string& home) {
  if (geteuid() != 0) return false;
  const char* s = getenv("PKEXEC_UID");
  if (!s || !*s) s = getenv("SUDO_UID");
  if (!s || !*s) return false;
  char* end = nullptr;
  unsigned long u = strtoul(s, &end, 10);
  if (*end != '\0' || u == 0) return false;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(static_cast<uid_t>(u), &pw, buf, sizeof buf, &found) != 0 || !found) return false;
  uid = pw.pw_uid;
  gid = pw.pw_gid;
  home = pw.pw_dir ? pw.pw_dir : "";
  return true;
}

std::mutex HookLock;
TDesktopOpener Opener;
TDesktopOpener ImageViewer;

bool DefaultOpen(const std::string& target, bool async) {
  auto p = std::make_unique<TProcessUNC>();
  p->Arguments = {"xdg-open", target};
  p->AsDesktopUser = true;
  p->EndsWithProgram = false;
  p->SetOptions(ProcessOption(TProcessOption::poNoConsole) | (async ? 0 : ProcessOption(TProcessOption::poWaitOnExit)));
  p->Execute();
  return true;
}

bool OpenWithDesktop(const std::string& target, bool async) {
  TDesktopOpener opener;
  {
    std::lock_guard<std::mutex> g(HookLock);
    opener = Opener;
  }
  return opener ? opener(target, async) : DefaultOpen(target, async);
}

std::string ParentFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

// A local path that we may hand to the opener: an executable file is replaced by its folder.
std::string SafeOpenTarget(const std::string& path) {
  if (IsExecutableContent(path)) {
    std::string folder = ParentFolder(path);
    if (Logger) Logger->LogFmt(WARNING, "refusing to open the executable file %s, opening its folder %s", path, folder);
    return folder;
  }
  return path;
}

std::string PercentEncodePath(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string r = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') r += static_cast<char>(c);
    else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  size_t n = strlen(suffix);
  return s.size() >= n && SameTextAscii(std::string_view(s).substr(s.size() - n), suffix);
}
}  // namespace

// ---- TProcessUNC ----

TProcessUNC::TProcessUNC(const char* className) : TBaseObject(className) {}

TProcessUNC::~TProcessUNC() {
  CloseStderr();
  CloseOutput();
  CloseInput();
  // The program keeps running; it is reaped in the background instead of left as a zombie.
  if (FPid > 0 && !FReaped) {
    Reap(WNOHANG);
    if (!FReaped) ReapInBackground(FPid);
  }
  CloseProcessHandles();
}

void TProcessUNC::SetOptions(TProcessOptions options) {
  if (options & ProcessOption(TProcessOption::poNewConsole)) options &= ~ProcessOption(TProcessOption::poNoConsole);
  if (options & ProcessOption(TProcessOption::poRunSuspended)) options &= ~ProcessOption(TProcessOption::poWaitOnExit);
  FOptions = options;
}

void TProcessUNC::CloseProcessHandles() { CloseFd(FPidFd); }

void TProcessUNC::SetActive(bool active) {
  if (active && !Running()) {
    if (FPid > 0 && !FReaped) Reap(0);
    CloseProcessHandles();
    Execute();
  } else if (!active && Running()) {
    Terminate(0);
    WaitOnExit();
  }
}

void TProcessUNC::CreateStreams(int inFd, int outFd, int errFd) {
  CloseStderr();
  CloseOutput();
  CloseInput();
  Input = inFd;
  Output = outFd;
  if (!HasOption(TProcessOption::poStderrToOutPut)) Stderr = errFd;
  else if (errFd >= 0 && errFd != outFd) close(errFd);
}

void TProcessUNC::CloseInput() { CloseFd(Input); }
void TProcessUNC::CloseOutput() { CloseFd(Output); }
void TProcessUNC::CloseStderr() { CloseFd(Stderr); }

void TProcessUNC::Execute() {
  std::vector<std::string> args = Arguments.empty() ? SplitCommandLine(CommandLine) : Arguments;
  std::string program = ApplicationName;
  if (program.empty()) {
    if (args.empty()) RaiseException(EProcess("Cannot execute empty command-line"));
    program = args[0];
  } else if (args.empty()) {
    args.push_back(program);
  }
  std::string display = CommandLine.empty() ? JoinForLog(args) : CommandLine;

  std::vector<std::string> env;
  if (!Environment.empty()) env = Environment;

  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  if (AsDesktopUser && InvokingUser(uid, gid, home)) {
    // setpriv changes the user before the program runs; our own process keeps its rights.
    std::vector<std::string> wrapped = {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                        "--init-groups", "--"};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    args = std::move(wrapped);
    program = "setpriv";
    if (env.empty())
      for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    std::string runtime = "/run/user/" + std::to_string(uid);
    auto setVar = [&env](const std::string& name, const std::string& value) {
      for (auto& e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
          e = name + "=" + value;
          return;
        }
      env.push_back(name + "=" + value);
    };
    setVar("HOME", home);
    setVar("XDG_RUNTIME_DIR", runtime);
    setVar("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
  }

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  bool pipes = HasOption(TProcessOption::poUsePipes);
  bool errToOut = HasOption(TProcessOption::poStderrToOutPut);
  auto closeAll = [&] {
    for (int* p : {inPipe, outPipe, errPipe}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  if (pipes && (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 ||
                (!errToOut && pipe2(errPipe, O_CLOEXEC) != 0))) {
    int err = errno;
    closeAll();
    RaiseException(EProcess(Sprintf("Failed to execute %s : %d (%s)", display, err, std::strerror(err)), err));
  }

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = 0;
  const std::string file = ProgramFile(program, rc);
  // The started process writes why it could not become the program here; the pipe closes at its exec.
  int report[2] = {-1, -1};
  if (rc == 0 && pipe2(report, O_CLOEXEC) != 0) rc = errno;
  int go[2] = {-1, -1};
  // A socket, not a pipe: a program already gone gets the byte without a SIGPIPE to ours.
  if (rc == 0 && EndsWithProgram && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) rc = errno;
  if (rc != 0) {
    CloseFd(report[0]);
    CloseFd(report[1]);
  }
  if (rc == 0) {
    TChildSetup setup;
    setup.File = file.c_str();
    setup.Argv = argv.data();
    setup.Envp = env.empty() ? environ : envp.data();
    setup.Folder = CurrentDirectory.empty() ? nullptr : CurrentDirectory.c_str();
    if (pipes) {
      setup.In = inPipe[0];
      setup.Out = outPipe[1];
      setup.Err = errToOut ? outPipe[1] : errPipe[1];
    }
    if (StandardInput >= 0) setup.In = StandardInput;
    setup.NewSession = HasOption(TProcessOption::poNoConsole);
    setup.ParentDeath = EndsWithProgram;
    setup.Parent = getpid();
    setup.Report = report[1];
    setup.Go = go[0];
    setup.GoWrite = go[1];
    pid = fork();
    if (pid == 0) RunChild(setup);
    if (pid < 0) rc = errno;
    CloseFd(report[1]);
    CloseFd(go[0]);
    if (pid > 0 && EndsWithProgram) {
      // Listed before the program can start anything (it waits for the byte): the group is its pid.
      {
        std::lock_guard<std::mutex> g(GroupLock);
        ListGroup(pid);
      }
      const char byte = 1;
      ssize_t n;
      do {
        n = send(go[1], &byte, 1, MSG_NOSIGNAL);
      } while (n < 0 && errno == EINTR);
    }
    CloseFd(go[1]);
    if (pid > 0) {
      int error = 0;
      ssize_t n;
      do {
        n = read(report[0], &error, sizeof error);
      } while (n < 0 && errno == EINTR);
      if (n == static_cast<ssize_t>(sizeof error)) {
        rc = error != 0 ? error : ENOEXEC;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (EndsWithProgram) {
          std::lock_guard<std::mutex> g(GroupLock);
          UnlistGroup(pid);
        }
        pid = 0;
      }
    }
    CloseFd(report[0]);
  }

  if (pipes) {
    CloseFd(inPipe[0]);
    CloseFd(outPipe[1]);
    CloseFd(errPipe[1]);
    CreateStreams(inPipe[1], outPipe[0], errPipe[0]);
    inPipe[1] = outPipe[0] = errPipe[0] = -1;
  }
  if (rc != 0) {
    CloseStderr();
    CloseOutput();
    CloseInput();
    RaiseException(EProcess(Sprintf("Failed to execute %s : %d (%s)", display, rc, std::strerror(rc)), rc));
  }
  FPid = pid;
  FPidFd = PidfdOpen(pid);
  FRunning = true;
  FReaped = false;
  FTerminated = false;
  if (HasOption(TProcessOption::poRunSuspended)) kill(pid, SIGSTOP);
  switch (Priority) {
    case TProcessPriority::ppIdle: setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 19); break;
    case TProcessPriority::ppHigh: setpriority(PRIO_PROCESS, static_cast<id_t>(pid), -10); break;
    case TProcessPriority::ppRealTime: setpriority(PRIO_PROCESS, static_cast<id_t>(pid), -20); break;
    case TProcessPriority::ppNormal: break;
  }
  if (HasOption(TProcessOption::poWaitOnExit) && !HasOption(TProcessOption::poRunSuspended)) WaitOnExit();
}

void TProcessUNC::Reap(int waitFlags) {
  if (FPid <= 0 || FReaped) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(FPid, &status, waitFlags);
  } while (r < 0 && errno == EINTR);
  if (r == FPid) {
    FReaped = true;
    FRunning = false;
    // Linux cannot set the exit code of a killed program; report the one asked for.
    FExitStatus = FTerminated ? FTerminateCode : DecodeStatus(status);
    if (EndsWithProgram) ForgetGroupIfEmpty(FPid);
  } else if (r < 0) {
    // Not our child any more (reaped elsewhere): nothing to wait for.
    FReaped = true;
    FRunning = false;
  }
}

bool TProcessUNC::WaitOnExit() {
  if (FPid <= 0) return false;
  Reap(0);
  return FReaped;
}

bool TProcessUNC::WaitOnExitFor(int timeoutMs) {
  if (FPid <= 0) return false;
  if (FReaped) return true;
  if (FPidFd >= 0) {
    pollfd p{FPidFd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
  }
  Reap(FPidFd >= 0 ? 0 : WNOHANG);
  return FReaped;
}

int TProcessUNC::ExitStatus() {
  if (FRunning) Reap(WNOHANG);
  return FRunning ? STILL_ACTIVE : FExitStatus;
}

bool TProcessUNC::Running() {
  if (FRunning) Reap(WNOHANG);
  return FRunning;
}

int TProcessUNC::Resume() {
  if (FPid <= 0 || FReaped) return -1;
  return FPidFd >= 0 ? PidfdSendSignal(FPidFd, SIGCONT) : kill(FPid, SIGCONT);
}

int TProcessUNC::Suspend() {
  if (FPid <= 0 || FReaped) return -1;
  return FPidFd >= 0 ? PidfdSendSignal(FPidFd, SIGSTOP) : kill(FPid, SIGSTOP);
}

bool TProcessUNC::Terminate(int exitCode) {
  if (FPid <= 0) return false;
  const bool running = ExitStatus() == STILL_ACTIVE;
  if (EndsWithProgram) {
    // What the program started in turn goes with it, also when the program itself has ended.
    bool registered;
    {
      std::lock_guard<std::mutex> g(GroupLock);
      registered = StartedGroups().count(FPid) > 0;
    }
    if (registered) EndGroups({FPid}, kTerminateGraceMs);
  } else if (running) {
    if ((FPidFd >= 0 ? PidfdSendSignal(FPidFd, SIGKILL) : kill(FPid, SIGKILL)) != 0) return false;
  }
  if (!running) return false;
  FTerminated = true;
  FTerminateCode = exitCode;
  return true;
}

void EndStartedPrograms(int graceMs) {
  std::vector<pid_t> groups;
  {
    std::lock_guard<std::mutex> g(GroupLock);
    groups.assign(StartedGroups().begin(), StartedGroups().end());
  }
  if (!groups.empty()) EndGroups(groups, graceMs);
}

// ---- command lines ----

std::vector<std::string> SplitCommandLine(const std::string& cmdLine) {
  std::vector<std::string> args;
  std::string current;
  bool inQuotes = false, have = false;
  for (size_t i = 0; i < cmdLine.size(); ++i) {
    char c = cmdLine[i];
    if (c == '"') {
      if (inQuotes && i + 1 < cmdLine.size() && cmdLine[i + 1] == '"') {
        current += '"';
        ++i;
      } else {
        inQuotes = !inQuotes;
      }
      have = true;
    } else if (!inQuotes && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

std::vector<std::string> SplitAndExpandCommandLine(const std::string& cmdLine) {
  std::vector<std::string> args = SplitCommandLine(cmdLine);
  for (auto& a : args) a = ReplaceCmdLineVariablesUTF8(a);
  return args;
}

// ---- launch routines ----

namespace {
std::unique_ptr<TProcessUNC> MakeLauncher(bool async) {
  auto p = std::make_unique<TProcessUNC>();
  p->SetOptions(ProcessOption(TProcessOption::poNoConsole) | (async ? 0 : ProcessOption(TProcessOption::poWaitOnExit)));
  return p;
}
}  // namespace

int ExecuteCommandLine(const std::string& cmdLine, bool async) { return ExecuteCommandLine(SplitCommandLine(cmdLine), async); }

int ExecuteCommandLine(const std::vector<std::string>& argv, bool async, bool endsWithProgram) {
  auto p = MakeLauncher(async);
  p->Arguments = argv;
  p->EndsWithProgram = endsWithProgram;
  p->Execute();
  return p->ExitStatus();
}

int StartProcess(const std::string& cmdLine, bool async, std::unique_ptr<TProcessUNC>& process) {
  return StartProcess(SplitCommandLine(cmdLine), async, process);
}

int StartProcess(const std::vector<std::string>& argv, bool async, std::unique_ptr<TProcessUNC>& process) {
  try {
    process = MakeLauncher(async);
    process->Arguments = argv;
    process->Execute();
    return process->ExitStatus();
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(ERROR, "StartProcess: %s", e.what());
    return -1;
  }
}

bool OpenFolderInExplorer(const std::string& path, bool async) { return OpenWithDesktop(SafeOpenTarget(path), async); }

std::unique_ptr<TProcessUNC> StartDesktopOpener(const std::string& path, int& status) {
  const std::string target = SafeOpenTarget(path);
  TDesktopOpener opener;
  {
    std::lock_guard<std::mutex> g(HookLock);
    opener = Opener;
  }
  status = 0;
  if (opener) {
    status = opener(target, true) ? 0 : -1;
    return nullptr;
  }
  auto p = std::make_unique<TProcessUNC>();
  p->Arguments = {"xdg-open", target};
  p->AsDesktopUser = true;
  p->EndsWithProgram = false;
  p->SetOptions(ProcessOption(TProcessOption::poNoConsole));
  try {
    p->Execute();
  } catch (const EProcess& e) {
    if (Logger) Logger->LogFmt(ERROR, "StartDesktopOpener: %s", e.what());
    status = -1;
    return nullptr;
  }
  return p;
}

int OpenWithDesktopChecked(const std::string& path, int timeoutMs) {
  const std::string target = SafeOpenTarget(path);
  TDesktopOpener opener;
  {
    std::lock_guard<std::mutex> g(HookLock);
    opener = Opener;
  }
  if (opener) return opener(target, true) ? 0 : -1;
  TProcessUNC p;
  p.Arguments = {"xdg-open", target};
  p.AsDesktopUser = true;
  p.EndsWithProgram = false;
  p.SetOptions(ProcessOption(TProcessOption::poNoConsole));
  try {
    p.Execute();
  } catch (const EProcess& e) {
    if (Logger) Logger->LogFmt(ERROR, "OpenWithDesktopChecked: %s", e.what());
    return -1;
  }
  // Still running: the opener has handed the file to its program and waits for it.
  if (!p.WaitOnExitFor(timeoutMs)) return 0;
  return p.ExitStatus();
}

namespace {
// Asks the desktop's file manager over the session bus to show the file selected in its folder.
bool ShowItemOnBus(const std::string& fileName) {
  std::unique_ptr<TProcessUNC> p;
  try {
    p = std::make_unique<TProcessUNC>();
    p->Arguments = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                    "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                    "array:string:" + PercentEncodePath(fileName), "string:"};
    p->AsDesktopUser = true;
    p->SetOptions(ProcessOption(TProcessOption::poNoConsole));
    p->Execute();
    // A file manager answers at once; without one the bus answers with an error.
    if (p->WaitOnExitFor(5000) && p->ExitStatus() == 0) return true;
  } catch (const EProcess&) {
  }
  return false;
}
}  // namespace

bool ExplorerSelectFile(const std::string& fileName) {
  if (fileName.empty()) return false;
  if (fileName.back() == '/') return OpenWithDesktop(fileName, true);
  if (ShowItemOnBus(fileName)) return true;
  return OpenWithDesktop(ParentFolder(fileName), true);
}

std::unique_ptr<TProcessUNC> StartFolderOpener(const std::string& fileName, int& status) {
  status = -1;
  if (fileName.empty()) return nullptr;
  if (fileName.back() != '/' && ShowItemOnBus(fileName)) {
    status = 0;
    return nullptr;
  }
  return StartDesktopOpener(fileName.back() == '/' ? fileName : ParentFolder(fileName), status);
}

int ExplorerSelectFileChecked(const std::string& fileName, int timeoutMs) {
  if (fileName.empty()) return -1;
  if (fileName.back() != '/' && ShowItemOnBus(fileName)) return 0;
  return OpenWithDesktopChecked(fileName.back() == '/' ? fileName : ParentFolder(fileName), timeoutMs);
}

bool ShowImageFullscreen(const std::string& fileName, bool async) {
  TDesktopOpener viewer;
  {
    std::lock_guard<std::mutex> g(HookLock);
    viewer = ImageViewer;
  }
  if (viewer) return viewer(fileName, async);
  return OpenWithDesktop(SafeOpenTarget(fileName), async);
}

bool PlayMediaFile(const std::string& fileName, bool async) {
  std::string player = LocateResource("mplayer", "", "tools");
  if (player.empty()) return OpenWithDesktop(SafeOpenTarget(fileName), async);
  auto p = MakeLauncher(async);
  p->Arguments = {player, fileName};
  p->AsDesktopUser = true;
  p->EndsWithProgram = false;
  p->Execute();
  return true;
}

bool Launchwebbrowser(const std::string& url, bool async) {
  if (url.empty()) {
    if (Logger) Logger->Log(ERROR, "Launchwebbrowser: URL is empty!");
    return false;
  }
  std::string target = url;
  if (target.find("http://") != std::string::npos)
    for (char& c : target)
      if (c == '\\') c = '/';
  size_t pos;
  while ((pos = target.find("file://")) != std::string::npos) target.erase(pos, 7);
  if (Logger) Logger->LogFmt(INFO, "executing via shell: %s", target);
  bool isAddress = target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0;
  try {
    return OpenWithDesktop(isAddress ? target : SafeOpenTarget(target), async);
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(ERROR, "Launchwebbrowser: %s", e.what());
    return false;
  }
}

// ---- process search and stop ----

bool IsSimiliarProcessRunning(const std::string& searchStr, uint32_t& processID, std::string& exeName) {
  processID = 0;
  exeName.clear();
  if (searchStr.empty()) return false;
  DIR* dir = opendir("/proc");
  if (!dir) {
    if (Logger) Logger->Log(ERROR, "IsSimiliarProcessRunning: CreateToolhelp32Snapshot failed");
    return false;
  }
  std::string needle = LowerAscii(searchStr);
  bool found = false;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    unsigned long pid = strtoul(e->d_name, &end, 10);
    if (*end != '\0' || pid == 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    // A program that has ended but is not yet reaped (its parent never waits) no longer runs.
    std::string stat;
    if (ReadWholeFile(base + "/stat", stat)) {
      size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X'))
        continue;
    }
    char buf[4096];
    std::string name;
    ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
      std::string path(buf, static_cast<size_t>(n));
      const std::string deleted = " (deleted)";
      if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
      name = path.substr(path.rfind('/') + 1);
    } else {
      // Programs of other users: only the (15-character) command name is readable.
      std::string comm;
      if (!ReadWholeFile(base + "/comm", comm)) continue;
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      name = comm;
    }
    if (!name.empty() && LowerAscii(name).find(needle) != std::string::npos) {
      processID = static_cast<uint32_t>(pid);
      exeName = name;
      found = true;
      break;
    }
  }
  closedir(dir);
  if (Logger) {
    if (found)
      Logger->LogFmt(INFO, "IsSimiliarProcessRunning: %s found (searchStr=%s) pid=%d", exeName, searchStr,
                     static_cast<int>(processID));
    else
      Logger->LogFmt(INFO, "IsSimiliarProcessRunning: %s not found", searchStr);
  }
  return found;
}

bool TerminateProcessByPID(uint32_t processID) {
  if (Logger) Logger->LogFmt(INFO, "TerminateProcessByPID: PID=%d", static_cast<int>(processID));
  return CloseProcessByPID(processID, 5000);
}

bool CloseProcessByPID(uint32_t processID, uint32_t timeoutMs) {
  if (processID == 0 || processID > INT32_MAX) return false;
  // The pidfd pins this very process: a reused number can never receive our signals.
  int fd = PidfdOpen(static_cast<pid_t>(processID));
  if (fd < 0) return false;
  bool result;
  pollfd p{fd, POLLIN, 0};
  if (PidfdSendSignal(fd, SIGTERM) == 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (r > 0) {
        close(fd);
        return true;
      }
      if (r == 0 || errno != EINTR) break;
    }
  }
  result = PidfdSendSignal(fd, SIGKILL) == 0;
  if (result) poll(&p, 1, 2000);  // let the kill take effect before the caller looks
  close(fd);
  return result;
}

// ---- opening files safely ----

bool IsExecutableContent(const std::string& path) {
  struct stat lst {};
  if (lstat(path.c_str(), &lst) != 0) return false;
  if (S_ISDIR(lst.st_mode)) return false;
  if (S_ISLNK(lst.st_mode)) return true;
  if (!S_ISREG(lst.st_mode)) return true;
  if (lst.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;
  static const char* const RunnableExtensions[] = {".desktop", ".exe", ".com", ".bat", ".cmd", ".msi", ".scr",
                                                   ".pif",     ".lnk", ".vbs", ".jar", ".sh",  ".appimage"};
  for (const char* ext : RunnableExtensions)
    if (EndsWithNoCase(path, ext)) return true;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return true;
  char head[64] = {};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n <= 0) return false;
  const std::string_view start(head, static_cast<size_t>(n));
  if (start.substr(0, 4) == "\x7f" "ELF" || start.substr(0, 2) == "#!" || start.substr(0, 2) == "MZ") return true;
  // The desktop recognises launchers by their content too, whatever the name: a recovered "notes" that
  // holds a desktop entry would be run by the opener.
  if (start.substr(0, 32 + 15).find("[Desktop Entry]") != std::string_view::npos) return true;
  for (std::string_view tag : {"[Desktop Action", "[KDE Desktop Entry]", "# Config File", "# KDE Config File"})
    if (start.substr(0, tag.size()) == tag) return true;
  return false;
}

bool StripExecBits(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return chmod(path.c_str(), st.st_mode & 0666) == 0;
}

void SetDesktopOpener(TDesktopOpener opener) {
  std::lock_guard<std::mutex> g(HookLock);
  Opener = std::move(opener);
}

void SetImageViewer(TDesktopOpener viewer) {
  std::lock_guard<std::mutex> g(HookLock);
  ImageViewer = std::move(viewer);
}

#include "core/ownfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

namespace {
struct TSource {
  TSourceTest Test;
  std::string Name;
};

struct TState {
  std::mutex Lock;
  TSourceTest Current;
  std::vector<TSource> Run;
  std::map<int, std::function<void()>> Watchers;
  int NextWatcher = 1;
  std::map<std::string, std::string> Places;
  bool Told = false;
};

TState& State() {
  static TState state;
  return state;
}

// The disk read in this run that holds the path, nullptr when none. The tests run outside the lock: they
// look at the machine's devices and may log.
const TSource* Holding(const std::vector<TSource>& sources, const std::string& path) {
  for (const TSource& source : sources)
    if (source.Test && source.Test(path)) return &source;
  return nullptr;
}
}  // namespace

void SetRecoverySource(TSourceTest test, std::string name) {
  std::vector<std::function<void()>> watchers;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    s.Current = test;
    if (test) s.Run.push_back({std::move(test), std::move(name)});
    for (const auto& [id, watcher] : s.Watchers) watchers.push_back(watcher);
  }
  for (const auto& watcher : watchers) watcher();
}

bool RecoverySourceKnown() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return !s.Run.empty();
}

bool LiesOnRecoverySource(const std::string& path) {
  TSourceTest current;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    current = s.Current;
  }
  return !path.empty() && current && current(path);
}

bool LiesOnAnyRecoverySource(const std::string& path) { return OwnPlaceRefused(path); }

int AddSourceWatcher(std::function<void()> watcher) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  const int id = s.NextWatcher++;
  s.Watchers[id] = std::move(watcher);
  return id;
}

void RemoveSourceWatcher(int id) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Watchers.erase(id);
}

void SetOwnPlace(const std::string& what, const std::string& path) {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (path.empty())
    s.Places.erase(what);
  else
    s.Places[what] = path;
}

std::vector<TOwnPlace> TakeOwnPlacesOnSourceNotice() {
  TSourceTest current;
  std::map<std::string, std::string> places;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    if (s.Told || !s.Current) return {};
    current = s.Current;
    places = s.Places;
  }
  std::vector<TOwnPlace> onSource;
  for (const auto& [what, path] : places)
    if (current(path)) onSource.push_back({what, path});
  if (onSource.empty()) return {};
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (s.Told) return {};
  s.Told = true;
  return onSource;
}

void ResetRecoverySources() {
  TState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Current = nullptr;
  s.Run.clear();
  s.Told = false;
}

// ---- The opener of our files ----

bool OwnPlaceRefused(const std::string& path, std::string* disk) {
  if (path.empty()) return false;
  std::vector<TSource> run;
  {
    TState& s = State();
    std::lock_guard<std::mutex> g(s.Lock);
    run = s.Run;
  }
  const TSource* holding = Holding(run, path);
  if (holding && disk) *disk = holding->Name;
  return holding != nullptr;
}

namespace {
// Asked before anything is made; an empty path is no place.
bool Refuse(const std::string& path, bool askedAndAllowed, TOwnFile& out) {
  out.Path = path;
  if (path.empty()) {
    out.Error = ENOENT;
    return true;
  }
  if (askedAndAllowed) return false;
  out.Refused = OwnPlaceRefused(path, &out.Disk);
  return out.Refused;
}

std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == PathDelim) p.pop_back();
  const size_t slash = p.rfind(PathDelim);
  if (slash == std::string::npos) return "";
  return slash == 0 ? std::string(1, PathDelim) : p.substr(0, slash);
}

// The parent folders of a new name, made as ours.
bool MakeParents(const std::string& path, bool askedAndAllowed, TOwnFile& out) {
  const std::string parent = ParentOf(path);
  if (parent.empty() || DirectoryExistsUNC(parent)) return true;
  const TOwnFile made = MakeOwnFolder(parent, TOwnOpen::Create, askedAndAllowed);
  if (made.Error == 0 && !made.Refused) return true;
  out.Refused = made.Refused;
  out.Disk = made.Disk;
  out.Error = made.Error;
  return false;
}
}  // namespace

TOwnFile OpenOwnFile(const std::string& path, TOwnOpen how, mode_t mode, bool askedAndAllowed) {
  TOwnFile out;
  if (Refuse(path, askedAndAllowed, out)) return out;
  if (how == TOwnOpen::Unique) {
    if (!MakeParents(path, askedAndAllowed, out)) return out;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    out.Handle = mkostemp(name.data(), O_CLOEXEC);
    if (out.Handle < 0) {
      out.Error = errno;
      return out;
    }
    out.Path = name.data();
    return out;
  }
  const int flags = how == TOwnOpen::Append ? (O_WRONLY | O_CREAT | O_APPEND) : (O_RDWR | O_CREAT | O_TRUNC);
  out.Handle = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  if (out.Handle < 0) out.Error = errno;
  return out;
}

TOwnFile MakeOwnFolder(const std::string& path, TOwnOpen how, bool askedAndAllowed) {
  TOwnFile out;
  if (Refuse(path, askedAndAllowed, out)) return out;
  if (how == TOwnOpen::Unique) {
    if (!MakeParents(path, askedAndAllowed, out)) return out;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      out.Error = errno;
      return out;
    }
    out.Path = name.data();
    return out;
  }
  if (DirectoryExistsUNC(path)) return out;
  try {
    errno = 0;
    if (!ForceDirectoriesUNC(path)) out.Error = errno != 0 ? errno : EACCES;
  } catch (const std::exception&) {
    out.Error = ENOENT;
  }
  return out;
}

EOwnPlaceRefused::EOwnPlaceRefused(const std::string& path, std::string disk)
    : EFCreateError("\"" + path + "\" lies on a disk read in this run" + (disk.empty() ? std::string() : " (" + disk + ")")),
      Path(path),
      Disk(std::move(disk)) {}

namespace {
int OwnStreamHandle(const std::string& path) {
  const TOwnFile file = OpenOwnFile(path, TOwnOpen::Create);
  if (file.Refused) throw EOwnPlaceRefused(path, file.Disk);
  if (!file) throw EFCreateError("Unable to create file \"" + path + "\"");
  return file.Handle;
}
}  // namespace

TOwnFileStream::TOwnFileStream(const std::string& path, const char* className)
    : THandleStreamUNC(OwnStreamHandle(path), className), FileName(path) {}

TOwnFileStream::~TOwnFileStream() { FileCloseUNC(FHandle); }

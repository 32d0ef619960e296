/*
 * Maps Linux file-system calls onto the file layer's interface, turning errno values, stat modes
 * and timespecs into its error codes, attribute bits, FILETIME and packed DOS times. A directory
 * search keeps an open DIR* in TSearchRecUNC: FindFirstUNC opens it and reads the first match,
 * FindNextUNC reads on through FindMatching, and FindCloseUNC releases it. DeleteDirectoryAt walks
 * a tree with that same search. Streams open their descriptor through FileOpenUNC or
 * FileCreateModeUNC and close it in the destructor. The name helpers cut names on UTF-8 boundaries
 * so they fit MaxFileNameBytes.
 */
#include "core/unicodestream.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

#include "core/printf.h"
#include "core/timestamps.h"

namespace {

constexpr int64_t kFileTimeUnixDelta = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns
// Folders nested deeper than this are not walked; nothing the program creates comes near it.
constexpr int kMaxDeleteDepth = 4096;

// Turns an errno into a result code. Values with no mapping are returned unchanged. folderMissing
// lets a search report a missing folder as ERROR_PATH_NOT_FOUND rather than a missing file.
int32_t ErrorCodeOf(int e, bool folderMissing = false) {
  switch (e) {
    case 0: return ERROR_ACCESS_DENIED;  // failed without a reason: still a failure
    case ENOENT: return folderMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return e;
  }
}

bool EndsWithDelim(const std::string& s) { return !s.empty() && s.back() == PathDelim; }

std::string WithTrailingDelim(const std::string& s) { return EndsWithDelim(s) ? s : s + PathDelim; }

// FILETIME to a timespec for utimensat; 0 means "leave this time alone".
bool FileTimeToTimespec(int64_t fileTime, timespec& ts) {
  if (fileTime == 0) {
    ts.tv_sec = 0;
    ts.tv_nsec = UTIME_OMIT;
    return true;
  }
  if (fileTime < 0) return false;
  // Example: fileTime = delta + 15000000 gives rel 15000000, sec 1, rest 5000000, tv_nsec
  // 500000000.
  int64_t rel = fileTime - kFileTimeUnixDelta;
  int64_t sec = rel / 10000000;
  int64_t rest = rel % 10000000;
  // C++ division truncates toward zero, so a time before 1970 leaves a negative remainder. For rel
  // = -5, sec 0 and rest -5 become sec -1 and rest 9999995, and tv_nsec is then 999999500, which
  // stays in range.
  if (rest < 0) {
    rest += 10000000;
    sec -= 1;
  }
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return true;
}

uint32_t StatTimeToUnix(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  // Builds the FILETIME of the stat time and lets FileTimeToUnix do the conversion. A time before
  // 1970 answers 0, the same value the queries use for failure.
  uint64_t ft = static_cast<uint64_t>(t.tv_sec) * 10000000ULL + static_cast<uint64_t>(t.tv_nsec) / 100 +
                static_cast<uint64_t>(kFileTimeUnixDelta);
  return FileTimeToUnix(ft);
}

int32_t AttributesOf(const std::string& name, const struct stat& st) {
  int32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= faDirectory;
  else if (S_ISLNK(st.st_mode)) attr |= faSymLink;
  else if (!S_ISREG(st.st_mode)) attr |= faSysFile;  // devices, pipes and sockets are no files to copy
  if (!name.empty() && name[0] == '.') attr |= faHidden;
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) attr |= faReadOnly;
  // faNormal is given only when no other bit applies, so a plain writable file without a leading
  // dot gets exactly faNormal.
  return attr == 0 ? faNormal : attr;
}

// Packed DOS date and time of a Unix time in local time; false outside 1980..2107.
bool UnixToDosTime(time_t t, uint32_t& dos) {
  struct tm tmv {};
  if (!localtime_r(&t, &tmv)) return false;
  int year = tmv.tm_year + 1900;
  if (year < 1980 || year > 2107) return false;
  // Year takes 7 bits from 1980, which is why 2107 is the last year. Example: 1980-01-01 gives
  // date (0<<9)|(1<<5)|1 = 33.
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((tmv.tm_mon + 1) << 5) | tmv.tm_mday);
  // The DOS format holds seconds in 2-second steps, so 59 s is stored as 29.
  uint32_t time = static_cast<uint32_t>((tmv.tm_hour << 11) | (tmv.tm_min << 5) | (tmv.tm_sec / 2));
  dos = (date << 16) | time;
  return true;
}

// Reads entries until one matches the pattern and carries no excluded attribute. 0, or the error.
int32_t FindMatching(TSearchRecUNC& rec, bool& anyNameMatched) {
  for (;;) {
    // readdir returns null both at the end and on error. errno is cleared first so that only a
    // real error leaves it set.
    errno = 0;
    dirent* de = readdir(rec.FindHandle);
    if (!de) return errno ? ErrorCodeOf(errno) : ERROR_NO_MORE_FILES;
    if (fnmatch(rec.FindData.Pattern.c_str(), de->d_name, 0) != 0) continue;
    anyNameMatched = true;
    struct stat st {};
    // Uses the search's own directory descriptor and does not follow links, so a link is reported
    // as a link.
    if (fstatat(dirfd(rec.FindHandle), de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    std::string name = de->d_name;
    int32_t attr = AttributesOf(name, st);
    if (attr & rec.ExcludeAttr) continue;
    uint32_t dos = 0;
    if (UnixToDosTime(st.st_mtim.tv_sec, dos)) rec.Time = dos;
    // Only regular files have a size. Folders, links and devices report 0.
    rec.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    rec.Attr = attr;
    rec.Name = std::move(name);
    rec.FindData.Stat = st;
    return 0;
  }
}

// Only "*" and "?" are wildcards of a search: "[", "]" and "\\" are name characters, so fnmatch gets them
// escaped and a search for "a[1].txt" finds that name, not "a1.txt".
std::string LiteralBrackets(const std::string& pattern) {
  std::string r;
  r.reserve(pattern.size());
  for (char c : pattern) {
    if (c == '[' || c == ']' || c == '\\') r.push_back('\\');
    r.push_back(c);
  }
  return r;
}

// The index where a UTF-8 text may be cut at or below limit without splitting a character.
size_t Utf8CutPoint(const std::string& s, size_t limit) {
  if (limit >= s.size()) return s.size();
  // Steps back over continuation bytes (10xxxxxx). Example: "a" followed by 0xC3 0xA9 with limit 2
  // stops at 1, leaving "a".
  size_t p = limit;
  while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
  return p;
}

bool ChangeWriteBits(const std::string& fileName, bool readOnly) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return false;
  // Only the permission and set-id bits are kept, because chmod takes nothing else. stat follows
  // links, so the link's target is changed.
  mode_t mode = st.st_mode & 07777;
  // Only write permission changes; whatever else the file has (never set-id bits of ours) stays.
  mode_t wanted = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  // Example: read-only turns 0664 into 0444, and writable turns 0444 into 0644. If the mode is
  // already as wanted, chmod is skipped.
  if (wanted == mode) return true;
  return ::chmod(fileName.c_str(), wanted) == 0;
}

bool DeleteDirectoryAt(const std::string& dir, int depth) {
  try {
    // Depth guard against runaway recursion. Anything thrown on the way, such as an allocation
    // failure, becomes false.
    if (depth > kMaxDeleteDepth) return false;
    std::string p = WithTrailingDelim(dir);
    bool failed = false;
    TSearchRecUNC rec;
    if (FindFirstUNC(p + "*", faDirectory, rec) == 0) {
      do {
        // continue in a do-while jumps to the condition, so FindNextUNC still runs for the skipped
        // entry.
        if (rec.Name == "." || rec.Name == "..") continue;
        // The search reports links as links, so a link to a folder is unlinked and never entered.
        bool ok = (rec.Attr & faDirectory) ? DeleteDirectoryAt(p + rec.Name, depth + 1) : DeleteFileUNC(p + rec.Name);
        if (!ok) failed = true;
      } while (FindNextUNC(rec) == 0);
    }
    // This call is harmless after a failed FindFirstUNC, which has already closed the handle and
    // left it null.
    FindCloseUNC(rec);
    // Entries are removed before the folder itself, because rmdir only removes an empty folder.
    return !failed && RemoveDirUNC(dir);
  } catch (...) {
    return false;
  }
}

bool ForceDirectoriesStep(const std::string& text) {
  std::string d = text;
  while (EndsWithDelim(d)) d.pop_back();
  // Reached for "/" and for the empty parent of a relative name, and ends the recursion there.
  if (d.empty()) return true;
  if (DirectoryExistsUNC(d)) return true;
  size_t sep = d.rfind(PathDelim);
  std::string parent = sep == std::string::npos ? std::string() : d.substr(0, sep + 1);
  if (parent == d) return false;
  // Creates the missing ancestors first. Example: for "a/b/c" with none existing, the calls
  // recurse down to "a", then create "a", "a/b" and "a/b/c" in that order.
  return ForceDirectoriesStep(parent) && CreateDirUNC(d);
}

const uint8_t kCp850ToCp1252[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
    0x00, 0x00, 0x00, 0x00, 0x00, 0xC1, 0xC2, 0xC0, 0xA9, 0x00, 0x00, 0x00, 0x00, 0xA2, 0xA5, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE3, 0xC3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4,
    0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x00, 0xCD, 0xCE, 0xCF, 0x00, 0x00, 0x00, 0x00, 0xA6, 0xCC, 0x00,
    0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
    0xAD, 0xB1, 0x00, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0x00, 0xA0,
};

}  // namespace

// ---- Queries ----

bool FileExistsUNC(const std::string& fileName) {
  struct stat st {};
  // stat follows links, so a dangling link answers false. Anything that is not a folder, a device
  // included, answers true.
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExistsUNC(const std::string& dir) {
  struct stat st {};
  if (dir.empty()) return false;
  // A trailing delimiter makes stat resolve the name as a folder.
  return ::stat(WithTrailingDelim(dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSizeUNC(const std::string& fileName) {
  // stat, not a pattern search: "[", "*" and "?" are ordinary name characters here.
  struct stat st {};
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

uint32_t FileAgeUNC(const std::string& fileName) {
  struct stat st {};
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return 0;
  // Answers 0 when the file cannot be read, and FileAgeExists takes 0 to mean absence.
  return StatTimeToUnix(st.st_mtim);
}

bool FileAgeExists(const std::string& fileName) { return FileAgeUNC(fileName) != 0; }

void DiskFreeUNC(const std::string& path, int64_t& totalBytes, int64_t& freeBytes) {
  totalBytes = 0;
  freeBytes = 0;
  if (path.empty()) return;
  struct statvfs vfs {};
  if (::statvfs(WithTrailingDelim(path).c_str(), &vfs) != 0) return;
  // f_bavail counts the blocks available to unprivileged users, and f_frsize is the unit both
  // counts are in. Both results stay 0 on any failure.
  freeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  totalBytes = static_cast<int64_t>(vfs.f_blocks) * static_cast<int64_t>(vfs.f_frsize);
}

// No such folder exists on this platform, so the answer is an empty string.
std::string GetWindowsDirUNC() { return std::string(); }

// The whole tree hangs below one root, so that root is the only drive.
TDynStringArray GetLogicalDriveList() { return {"/"}; }

// ---- Changes ----

bool DeleteFileUNC(const std::string& fileName) { return !fileName.empty() && ::unlink(fileName.c_str()) == 0; }

bool RenameFileUNC(const std::string& oldName, const std::string& newName) {
  if (oldName.empty() || newName.empty()) return false;
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST when the target exists. EINVAL and ENOSYS
  // mean the flag itself is not supported.
  if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace flag: look first. A racing creator can still lose its file.
  struct stat st {};
  // lstat also counts a dangling link as an existing target. Any error other than ENOENT is
  // treated as a failure rather than as a free name.
  if (::lstat(newName.c_str(), &st) == 0 || errno != ENOENT) return false;
  return ::rename(oldName.c_str(), newName.c_str()) == 0;
}

// The 0777 mode is reduced by the process umask.
bool CreateDirUNC(const std::string& dir) { return !dir.empty() && ::mkdir(dir.c_str(), 0777) == 0; }

bool RemoveDirUNC(const std::string& dir) { return !dir.empty() && ::rmdir(dir.c_str()) == 0; }

bool ForceDirectoriesUNC(const std::string& dir) {
  // Only an empty name raises. Every other failure answers false.
  if (dir.empty()) throw EInOutError("Cannot create empty directory", 3);
  return ForceDirectoriesStep(dir);
}

bool DeleteDirectoryUNC(const std::string& dir) {
  struct stat st {};
  if (dir.empty()) return false;
  std::string plain = dir;
  while (plain.size() > 1 && EndsWithDelim(plain)) plain.pop_back();
  // A link given as the folder goes, not what it points to.
  if (::lstat(plain.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return ::unlink(plain.c_str()) == 0;
  // Trailing delimiters are stripped before lstat, because with one lstat would resolve the link
  // to its folder. Keeping size above 1 leaves "/" intact.
  return DeleteDirectoryAt(dir, 0);
}

int32_t FileSetAttrUNC(const std::string& fileName, int32_t attr) {
  // Only faReadOnly is applied. When stat or chmod fails, its errno is mapped to the result code.
  if (ChangeWriteBits(fileName, (attr & faReadOnly) != 0)) return 0;
  return ErrorCodeOf(errno);
}

bool SetFileDateWIN(const std::string& fileName, int64_t creation, int64_t lastAccess, int64_t lastWrite) {
  try {
    (void)creation;  // no file system call here sets a birth time
    timespec times[2];
    // Both times are checked before the file is touched, so a negative time changes nothing.
    if (!FileTimeToTimespec(lastAccess, times[0]) || !FileTimeToTimespec(lastWrite, times[1])) return false;
    struct stat st {};
    if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0) return false;
    // Flag 0 follows links, so the times of a link's target change.
    return ::utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0;
  } catch (...) {
    throw Exception("SetFileDateWIN - Exception");
  }
}

bool SetFileDateUnix(const std::string& fileName, uint32_t modifyTime, uint32_t createTime, uint32_t accessTime) {
  try {
    // The arguments arrive as modify, create, access and are passed on as creation, last access,
    // last write.
    return SetFileDateWIN(fileName, UnixToFileTime(createTime), UnixToFileTime(accessTime),
                          UnixToFileTime(modifyTime));
  } catch (...) {
    throw Exception("SetFileDateUnix - Exception");
  }
}

bool SetFileAttrWIN(const std::string& fileName, uint32_t attr) {
  // Exceptions from inside are raised again as Exception with the function's name.
  try {
    // Of the kept bits only read-only has a counterpart; hidden would need a rename.
    return ChangeWriteBits(fileName, ((attr & 0x31A7) & faReadOnly) != 0);
  } catch (...) {
    throw Exception("SetFileAttrWIN - Exception");
  }
}

bool SetFileACLUnix(const std::string& fileName, uint32_t mode) {
  try {
    // A mode without the owner-write bit 0200 makes the file read-only. All its other bits are
    // ignored.
    return ChangeWriteBits(fileName, (mode & 0200) == 0);
  } catch (...) {
    throw Exception("SetFileACLUnix - Exception");
  }
}

// ---- Handles ----

int FileOpenUNC(const std::string& fileName, uint16_t mode) {
  if (fileName.empty()) return InvalidHandle;
  int flags = 0;
  // Only the access bits count; the sharing bits in 4..7 do not reach open.
  switch (mode & 3) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: flags = O_PATH; break;  // no access: the handle only names the file
  }
  // O_NOCTTY keeps a terminal device from becoming the controlling terminal when opened.
  int fd = ::open(fileName.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return InvalidHandle;
  // A folder is not a file to open.
  struct stat st {};
  // Opening a folder read-only succeeds on Linux, so fstat is what rejects folders.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return InvalidHandle;
  }
  return fd;
}

int FileCreateModeUNC(const std::string& fileName, uint16_t, int32_t) {
  if (fileName.empty()) return InvalidHandle;
  // An existing file is emptied. The mode and rights arguments are ignored, and 0666 is reduced by
  // the umask.
  int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  return fd < 0 ? InvalidHandle : fd;
}

// The sharing mode passed here is ignored by FileCreateModeUNC.
int FileCreateUNC(const std::string& fileName) { return FileCreateModeUNC(fileName, fmShareExclusive, 0); }

int FileCreateWriteThroughUNC(const std::string& fileName) {
  if (fileName.empty()) return InvalidHandle;
  const int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_DSYNC;
  int fd = ::open(fileName.c_str(), flags | O_DIRECT, 0666);
  // tmpfs and some others refuse unbuffered files; synchronous writes still reach the disk at once.
  if (fd < 0 && errno == EINVAL) fd = ::open(fileName.c_str(), flags, 0666);
  // The fallback keeps O_DSYNC, so each write still completes only once its data reaches the
  // device.
  return fd < 0 ? InvalidHandle : fd;
}

void FileCloseUNC(int handle) {
  if (handle <= 2) return;  // -1 and the standard descriptors are never ours to close
  ::close(handle);
}

// ---- Directory search ----

int32_t FindFirstUNC(const std::string& path, int32_t attr, TSearchRecUNC& rec) {
  // Any search still open in rec is closed first, so rec can be reused without calling
  // FindCloseUNC.
  FindCloseUNC(rec);
  rec = TSearchRecUNC();
  rec.Attr = attr;
  // 0x1E covers faHidden, faSysFile, faVolumeID and faDirectory. Whichever of these the caller did
  // not ask for is skipped. Example: with attr faDirectory, hidden entries and devices are
  // skipped, but folders are kept.
  rec.ExcludeAttr = ~attr & 0x1E;
  size_t sep = path.rfind(PathDelim);
  // Example: "/tmp/a[1].txt" gives folder "/tmp/" and pattern "a\[1\].txt" once the brackets are
  // escaped.
  rec.FindData.Folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  rec.FindData.Pattern = sep == std::string::npos ? path : path.substr(sep + 1);
  if (rec.FindData.Pattern == "*.*") rec.FindData.Pattern = "*";  // every name, with or without a dot
  // A path ending in a delimiter names no entries at all.
  if (rec.FindData.Pattern.empty()) return ERROR_FILE_NOT_FOUND;
  rec.FindData.Pattern = LiteralBrackets(rec.FindData.Pattern);
  rec.FindHandle = ::opendir(rec.FindData.Folder.empty() ? "." : rec.FindData.Folder.c_str());
  if (!rec.FindHandle) return ErrorCodeOf(errno, true);
  bool anyNameMatched = false;
  int32_t code = FindMatching(rec, anyNameMatched);
  // ERROR_FILE_NOT_FOUND means no name matched. ERROR_NO_MORE_FILES means names matched but all of
  // them were excluded.
  if (code == ERROR_NO_MORE_FILES && !anyNameMatched) code = ERROR_FILE_NOT_FOUND;
  // On any failure the handle is closed, so the caller may skip FindCloseUNC.
  if (code != 0) FindCloseUNC(rec);
  return code;
}

int32_t FindNextUNC(TSearchRecUNC& rec) {
  // After a close, or after a failed FindFirstUNC, further calls simply report the end.
  if (!rec.FindHandle) return ERROR_NO_MORE_FILES;
  bool anyNameMatched = false;
  return FindMatching(rec, anyNameMatched);
}

void FindCloseUNC(TSearchRecUNC& rec) {
  if (rec.FindHandle) ::closedir(rec.FindHandle);
  rec.FindHandle = nullptr;
}

// ---- Streams ----

namespace {

int OpenForStream(const std::string& fileName, uint16_t mode) {
  // A non-zero high byte asks for a new file. 438 reaches FileCreateModeUNC, which ignores its
  // rights.
  int h = (mode & 0xFF00) == 0 ? FileOpenUNC(fileName, mode) : FileCreateModeUNC(fileName, mode, 438);
  if (h == InvalidHandle) {
    // Only the exact value fmCreate raises EFCreateError. Any other creating mode raises
    // EFOpenError.
    if (mode == fmCreate) throw EFCreateError(Sprintf("Unable to create file \"%s\"", fileName));
    throw EFOpenError(Sprintf("Unable to open file \"%s\"", fileName));
  }
  return h;
}

}  // namespace

TFileStreamUNC::TFileStreamUNC(const std::string& fileName, uint16_t mode, const char* className)
    : THandleStreamUNC(OpenForStream(fileName, mode), className), FileName(fileName) {}

// FileCloseUNC ignores handles 2 and below.
TFileStreamUNC::~TFileStreamUNC() { FileCloseUNC(FHandle); }

// Everything past the current position is dropped.
void TruncateStream(TStream& stream) { stream.SetSize(stream.Position()); }

// ---- Names and display texts ----

// Length of the valid UTF-8 character at s[i], 0 when the bytes there are none.
size_t Utf8CharLength(const std::string& s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // Precondition: i < s.size(). The lead byte gives the length, and continuation bytes or 0xF8 and
  // above give 0.
  size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
  const uint32_t lead = c & (0xFF >> (n + 1));
  uint32_t cp = lead;
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  // Overlong forms, surrogates and code points past U+10FFFF are no valid UTF-8.
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Example: 0xC0 0x80 decodes to 0, which is below 0x80 and so is an overlong form that answers
  // 0.
  if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

bool IsValidUtf8(const std::string& s) {
  // An empty text is valid.
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8CharLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}


std::string TrimFileNameBytes(const std::string& name, size_t maxBytes) {
  if (name.size() <= maxBytes) return name;
  size_t dot = name.rfind('.');
  std::string ext;
  // An extension is kept only if it takes at most half of maxBytes and its dot is not the first
  // character, so ".bashrc" counts as having no extension.
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= maxBytes / 2) ext = name.substr(dot);
  std::string stem = ext.empty() ? name : name.substr(0, dot);
  // Example: maxBytes 10 and "abcdefghijkl.txt" keep ".txt" and cut the stem to 6 bytes, giving
  // "abcdef.txt".
  stem.resize(Utf8CutPoint(stem, maxBytes - ext.size()));
  return stem + ext;
}

std::string MakeValidFileName(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    switch (c) {
      case '(': c = '['; break;
      case ')': c = ']'; break;
      // Spaces and characters that other file systems reject become "_" as well, not only what
      // Linux forbids.
      case '/': case ':': case '?': case '\\': case '*': case '<': case '>': case '|': case '"': case '\0': case ' ':
        c = '_';
        break;
      default: break;
    }
  }
  // A name from a disk must never point out of the folder it is saved in.
  if (s.empty() || s == ".") return "_";
  if (s == "..") return "__";
  return TrimFileNameBytes(s);
}

std::string TypedFileName(const std::string& name) {
  std::string s = name;
  for (char& c : s)
    if (c == '/' || c == '\0') c = '_';
  if (s.empty()) return "_";
  // "." and ".." would name the folder or its parent, so they get a prefix instead.
  if (s == "." || s == "..") return "_" + s;
  return TrimFileNameBytes(s);
}

std::string RemoveFileExt(const std::string& fileName) {
  size_t sep = fileName.rfind(PathDelim);
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  size_t dot = fileName.rfind('.');
  // A dot in a folder name or at the start of the last name is no extension, so "a.b/c" and
  // "dir/.x" stay as they are.
  if (dot == std::string::npos || dot <= start) return fileName;
  return fileName.substr(0, dot);
}

bool GetUniqueFileName(std::string& fileName) {
  size_t dot = fileName.rfind('.');
  size_t sep = fileName.rfind(PathDelim);
  std::string base = fileName, ext;
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) {
    base = fileName.substr(0, dot);
    ext = fileName.substr(dot);
  }
  size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
  // Numbering starts at 0 and the name without a number is never tried. Example: "/tmp/report.txt"
  // tries "/tmp/report0.txt", then "/tmp/report1.txt" and so on.
  for (int64_t n = 0; n <= std::numeric_limits<int32_t>::max(); ++n) {
    std::string number = std::to_string(n);
    std::string b = base;
    // Keep the numbered name within one folder entry's length limit.
    size_t nameLen = b.size() - std::min(nameStart, b.size()) + number.size() + ext.size();
    // Only the last name is cut, on a UTF-8 boundary, so that name, number and extension fit in
    // 255 bytes. The folder part is never cut.
    if (nameLen > MaxFileNameBytes && nameStart <= b.size() && number.size() + ext.size() < MaxFileNameBytes) {
      std::string stem = b.substr(nameStart);
      stem.resize(Utf8CutPoint(stem, MaxFileNameBytes - number.size() - ext.size()));
      b = b.substr(0, nameStart) + stem;
    }
    std::string candidate = b + number + ext;
    // Free means nothing at all under that name: no file, folder or link, dangling or not.
    struct stat st {};
    // lstat does not follow links, so a dangling link still occupies its name.
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return false;  // every further number would fail the same way
    fileName = candidate;
    return true;
  }
  return false;
}

std::string ShortenPathName(const std::string& path, int32_t maxLen) {
  try {
    const int64_t len = static_cast<int64_t>(path.size());
    int64_t first = 0, last = 0, cut = 0;
    // len - cut + 5 is the length the result would have, and the loop stops once it fits maxLen.
    // Example: "/home/user/docs/file.txt" with maxLen 20 stops at the delimiter before "docs",
    // giving "/.../docs/file.txt" (18 characters).
    for (int64_t i = 1; i < len && len - cut + 5 > maxLen; ++i) {
      if (path[static_cast<size_t>(i - 1)] != PathDelim) continue;
      if (first == 0) {
        first = i;
      } else {
        last = i;
        cut = i - first + 1;
      }
    }
    // first is the index just after the first delimiter. last - 1 is the index of the delimiter
    // that ends the removed part.
    if (cut > 0) return path.substr(0, static_cast<size_t>(first)) + "..." + path.substr(static_cast<size_t>(last - 1));
    return path;
  } catch (...) {
    // On any exception the path is cut to maxLen characters, or to nothing when maxLen is
    // negative.
    return path.substr(0, static_cast<size_t>(std::max<int32_t>(maxLen, 0)));
  }
}

std::string WrapLongPath(const std::string& text) {
  std::string t = text;
  try {
    size_t pos = 50;  // 1-based, as the break rule counts
    if (t.size() > pos) {
      size_t i = t.find(PathDelim, pos - 1);
      // A delimiter at index 49..57 moves the break so that CR LF goes just before it. Otherwise
      // the break comes after 49 characters.
      if (i != std::string::npos && i + 1 >= pos && i + 1 <= pos + 8) pos = i + 1;
      t.insert(pos - 1, "\r\n");
    }
    // The limit of 100 counts the inserted CR LF. A longer text keeps 97 characters and gets
    // "...".
    if (t.size() > 100) t = t.substr(0, 97) + "...";
  } catch (...) {
  }
  return t;
}

// An empty text stays empty rather than becoming a pair of quotes.
std::string QuoteStr(const std::string& text) { return text.empty() ? std::string() : "\"" + text + "\""; }

std::string TranslateHighChars(const std::string& text) {
  std::string s = text;
  for (char& c : s) {
    auto b = static_cast<unsigned char>(c);
    // Only bytes 0x80 and above are looked up, at index b - 0x80. Bytes below 0x80 pass through
    // unchanged.
    if (b >= 0x80) c = static_cast<char>(kCp850ToCp1252[b - 0x80]);
  }
  return s;
}

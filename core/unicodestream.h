#pragma once
// The file layer: the only way the program touches files and folders. Paths are UTF-8 and used as given
// (nothing is normalised). Boolean functions answer False on failure and raise nothing; code functions
// answer 0 or an error code; handle functions answer -1 on failure.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/streams.h"

// The one path delimiter of the program.
constexpr char PathDelim = '/';

// Raised by ForceDirectoriesUNC for an empty name; ErrorCode follows the class library's I/O errors.
class EInOutError : public Exception {
public:
  EInOutError(std::string message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int ErrorCode;
};

// Attribute bits of files and search entries.
constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faVolumeID = 0x08;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;
constexpr int32_t faNormal = 0x80;
constexpr int32_t faTemporary = 0x100;
constexpr int32_t faSymLink = 0x400;
constexpr int32_t faOffline = 0x1000;
constexpr int32_t faNotContentIndexed = 0x2000;
constexpr int32_t faAnyFile = 0x3F;

// Result codes of the code functions.
constexpr int32_t ERROR_SUCCESS_CODE = 0;
constexpr int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr int32_t ERROR_PATH_NOT_FOUND = 3;
constexpr int32_t ERROR_ACCESS_DENIED = 5;
constexpr int32_t ERROR_NO_MORE_FILES = 18;

// Open modes: low two bits the access (0 read, 1 write, 2 both, 3 none), bits 4..7 the sharing (ignored
// here), a non-zero high byte asks for a new file.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;

constexpr int InvalidHandle = -1;

// What the search keeps of the current entry besides the public fields.
struct TFindDataUNC {
  std::string Folder;   // with a trailing delimiter
  std::string Pattern;  // fnmatch pattern of names
  struct stat Stat {};  // lstat of the current entry: links are reported, never followed
};

struct TSearchRecUNC {
  uint32_t Time = 0;  // DOS date (high 16 bits) and time of the last write, local time
  int64_t Size = 0;
  int32_t Attr = 0;
  std::string Name;
  int32_t ExcludeAttr = 0;
  DIR* FindHandle = nullptr;  // nullptr while no search is open
  TFindDataUNC FindData;
};

using TDynStringArray = std::vector<std::string>;

// Queries.
bool FileExistsUNC(const std::string& fileName);
bool DirectoryExistsUNC(const std::string& dir);
int64_t FileSizeUNC(const std::string& fileName);
uint32_t FileAgeUNC(const std::string& fileName);
bool FileAgeExists(const std::string& fileName);
void DiskFreeUNC(const std::string& path, int64_t& totalBytes, int64_t& freeBytes);
std::string GetWindowsDirUNC();
TDynStringArray GetLogicalDriveList();

// Changes to files and folders.
bool DeleteFileUNC(const std::string& fileName);
// Never replaces an existing target.
bool RenameFileUNC(const std::string& oldName, const std::string& newName);
bool CreateDirUNC(const std::string& dir);
bool RemoveDirUNC(const std::string& dir);
bool ForceDirectoriesUNC(const std::string& dir);
// Symbolic links inside the tree are removed, never followed.
bool DeleteDirectoryUNC(const std::string& dir);
int32_t FileSetAttrUNC(const std::string& fileName, int32_t attr);
// FILETIME values (100 ns since 1601, UTC); 0 leaves that time alone; the creation time cannot be set.
bool SetFileDateWIN(const std::string& fileName, int64_t creation, int64_t lastAccess, int64_t lastWrite);
bool SetFileDateUnix(const std::string& fileName, uint32_t modifyTime, uint32_t createTime, uint32_t accessTime);
bool SetFileAttrWIN(const std::string& fileName, uint32_t attr);
// Only the owner-write bit of the mode counts; recovered modes are never applied as they are.
bool SetFileACLUnix(const std::string& fileName, uint32_t mode);

// Handles (close-on-exec file descriptors).
int FileOpenUNC(const std::string& fileName, uint16_t mode);
int FileCreateModeUNC(const std::string& fileName, uint16_t mode, int32_t rights);
int FileCreateUNC(const std::string& fileName);
// Synchronous, and unbuffered where the file system allows it: transfers then need aligned buffers.
int FileCreateWriteThroughUNC(const std::string& fileName);
void FileCloseUNC(int handle);

// Directory search.
int32_t FindFirstUNC(const std::string& path, int32_t attr, TSearchRecUNC& rec);
int32_t FindNextUNC(TSearchRecUNC& rec);
void FindCloseUNC(TSearchRecUNC& rec);

// A stream over a file handle of the file layer.
class THandleStreamUNC : public THandleStream {
public:
  explicit THandleStreamUNC(int handle, const char* className = "THandleStreamUNC")
      : THandleStream(handle, className) {}
};

// Opens or creates its file through the file layer and closes it when destroyed.
class TFileStreamUNC : public THandleStreamUNC {
public:
  // Raises EFCreateError for fmCreate and EFOpenError for every other mode when the file does not open.
  TFileStreamUNC(const std::string& fileName, uint16_t mode, const char* className = "TFileStreamUNC");
  ~TFileStreamUNC() override;

  const std::string FileName;
};

// Cuts the stream off at its position.
void TruncateStream(TStream& stream);

// Names and display texts.
std::string MakeValidFileName(const std::string& name);
// A file name the user typed, kept as typed except for what no Linux file name can hold: a path delimiter
// or a NUL byte becomes "_", "", "." and ".." become "_", "_." and "_..", and the name is cut to 255 bytes
// on a UTF-8 boundary, keeping its extension.
std::string TypedFileName(const std::string& name);
std::string RemoveFileExt(const std::string& fileName);
bool GetUniqueFileName(std::string& fileName);
std::string ShortenPathName(const std::string& path, int32_t maxLen);
std::string WrapLongPath(const std::string& text);
std::string QuoteStr(const std::string& text);
std::string TranslateHighChars(const std::string& text);

// Length of the valid UTF-8 character at s[i]; 0 where the bytes there are none (a stray byte, an
// overlong form, a surrogate).
size_t Utf8CharLength(const std::string& s, size_t i);
bool IsValidUtf8(const std::string& s);

// Longest name a folder entry may have, in bytes.
constexpr size_t MaxFileNameBytes = 255;
// Cuts a name to maxBytes on a UTF-8 character boundary, keeping its extension where it fits.
std::string TrimFileNameBytes(const std::string& name, size_t maxBytes = MaxFileNameBytes);

/*
 * Reads and writes settings files whose bytes may be scrambled and which may begin with a checksum
 * guard line. Load reads the whole file through OpenStream, which gives a scrambling or plain
 * stream. It then checks the guard, or, without one, that the text has the shape of a settings
 * file; bad text is marked Damaged instead of being loaded. UpdateFile writes the text to a unique
 * temporary file beside the target, syncs it, renames it over the target and syncs the folder, so
 * the target is either the old file or the new one. The scrambling state runs forward across
 * calls, so bytes must pass through a stream in file order.
 */
#include "core/encryptedinifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/ownfiles.h"

using enum TLogLevel;

// Each output byte is the input XOR the state, and the state then moves on from the plain byte.
// Decoding a byte therefore needs every earlier byte, in order, from the same starting state.
void ScrambleBytes(uint8_t& state, uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t plain = data[i];
    data[i] = static_cast<uint8_t>(plain ^ state);
    state = static_cast<uint8_t>(state * 29 + plain + 0x3D);
  }
}

// The state is advanced with the recovered plain byte, exactly as ScrambleBytes advances it, so
// the two stay in step over the same bytes.
void UnscrambleBytes(uint8_t& state, uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint8_t plain = static_cast<uint8_t>(data[i] ^ state);
    data[i] = plain;
    state = static_cast<uint8_t>(state * 29 + plain + 0x3D);
  }
}

uint32_t IniTextChecksum(const std::string& text) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    // zlib's crc32 takes a uInt length, so long text is fed in chunks of at most 2^30 bytes.
    // Chaining the calls gives the same result as one call over the whole text.
    uInt chunk = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    crc = crc32(crc, p, chunk);
    p += chunk;
    left -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

namespace {
constexpr const char kGuardPrefix[] = ";checksum=";

// Every line a settings file of ours holds: empty, a section, a comment, or key=value; text only.
bool WholeSettingsText(const std::string& text) {
  if (text.empty()) return true;
  if (text.back() != '\n') return false;  // the last line was cut
  size_t pos = 0;
  while (pos < text.size()) {
    // The text ends in a newline, so this search always finds one and end is never npos.
    size_t end = text.find('\n', pos);
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    for (unsigned char c : line)
      if (c < 0x20 && c != '\t') return false;
    // A section line must end in ']'. Any other line needs an '=' with a non-empty key before it.
    if (line.front() == '[' ? line.back() != ']' : line.find('=') == std::string::npos || line.front() == '=')
      return false;
  }
  // Bytes that are no UTF-8 stand where a scrambled file's bytes went wrong.
  return IsValidUtf8(text);
}
}  // namespace

std::string SettingsGuardLine(const std::string& text) {
  char hex[16];
  // For example, a checksum of 0x1A2B gives ";checksum=00001a2b" followed by CRLF: always eight
  // lower-case hex digits.
  std::snprintf(hex, sizeof hex, "%08x", IniTextChecksum(text));
  return std::string(kGuardPrefix) + hex + "\r\n";
}

bool GuardedSettingsText(const std::string& bytes, std::string& text) {
  const size_t prefix = sizeof kGuardPrefix - 1;
  // The text is whatever follows the first CRLF. It passes only if rebuilding the guard line from
  // it gives exactly the stored line.
  if (bytes.compare(0, prefix, kGuardPrefix) == 0) {
    const size_t end = bytes.find("\r\n", prefix);
    // A guard prefix with no CRLF after it counts as damaged.
    if (end == std::string::npos) return false;
    text = bytes.substr(end + 2);
    return SettingsGuardLine(text) == bytes.substr(0, end + 2);
  }
  // A file without a guard line is accepted only when its text has the shape of a whole settings
  // file.
  text = bytes;
  return WholeSettingsText(bytes);
}

// ---- TCryptedFileStream ----

TCryptedFileStream::TCryptedFileStream(const std::string& fileName, uint16_t mode, const char* className)
    : TFileStreamUNC(fileName, mode, className) {}

int32_t TCryptedFileStream::Read(void* buffer, int32_t count) {
  int32_t n = TFileStreamUNC::Read(buffer, count);
  // Only the bytes actually read are unscrambled, so State moves exactly over the bytes read so
  // far.
  if (n > 0) UnscrambleBytes(State, static_cast<uint8_t*>(buffer), static_cast<size_t>(n));
  return n;
}

int32_t TCryptedFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // The caller's bytes stay as they are; a copy is transformed. The state advances only over what
  // actually reached the file.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
  uint8_t state = State;
  ScrambleBytes(state, copy.data(), copy.size());
  int32_t n = TFileStreamUNC::Write(copy.data(), count);
  if (n > 0) {
    std::vector<uint8_t> plain(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + n);
    ScrambleBytes(State, plain.data(), plain.size());
  }
  return n;
}

// ---- TEncryptedIniFile ----

TEncryptedIniFile::TEncryptedIniFile(const char* className) : TIniFile(className) {}

TEncryptedIniFile::TEncryptedIniFile(const std::string& fileName, uint16_t mode, bool scrambled,
                                     const char* className, bool guarded)
    : TIniFile(className), FileName(fileName), Scrambled(scrambled), Mode(mode), Guarded(guarded) {
  // Loading happens here. If the file cannot be opened or read, FileName is cleared, and callers
  // test the empty name to tell the failure.
  Load();
}

std::unique_ptr<TStream> TEncryptedIniFile::OpenStream(const std::string& fileName, uint16_t mode) {
  try {
    // A stream that cannot be constructed becomes nullptr, so Load and UpdateFile see a missing
    // stream rather than an exception.
    if (Scrambled) return std::make_unique<TCryptedFileStream>(fileName, mode);
    return std::make_unique<TFileStreamUNC>(fileName, mode);
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TEncryptedIniFile::Load() {
  if (FileName.empty()) return;
  // A new file is made by the first update, not before: nothing of ours is written until a setting is.
  if (Mode == fmCreate && !FileExistsUNC(FileName)) return;
  // The file is always opened for reading here, whatever Mode is, so loading never changes it.
  std::unique_ptr<TStream> stream = OpenStream(FileName, fmOpenRead);
  if (!stream) {
    FileName.clear();
    return;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    int32_t n = stream->Read(buf, sizeof buf);
    if (n < 0) {
      FileName.clear();
      return;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  if (!Guarded) {
    LoadFromText(bytes);
    return;
  }
  std::string text;
  // A damaged file's text is not loaded at all, and the layer stays empty.
  Damaged = !GuardedSettingsText(bytes, text);
  if (Damaged) {
    LogFmt(ERROR, "the settings file %s is damaged (cut short or changed outside the program)", FileName);
    return;
  }
  LoadFromText(text);
}

bool TEncryptedIniFile::UpdateFile(bool askedAndAllowed) {
  // A layer with cached updates or no file name reports success without writing anything.
  if (CacheUpdates || FileName.empty()) return true;
  // The first update of a created file switches its mode so later updates rewrite it. A read-only
  // layer never writes.
  if (Mode == fmCreate) Mode = fmOpenReadWrite;
  if (Mode == fmOpenRead) return false;
  std::string text = ToText();
  if (Guarded) text = SettingsGuardLine(text) + text;
  // A settings file that is a link (kept with the user's other dotfiles) stays one: the file it names
  // is replaced, not the link.
  std::string target = FileName;
  struct stat link {};
  // lstat sees the link itself, and realpath gives the final file. The temporary is then made in
  // that file's folder, and the rename replaces that file.
  if (lstat(FileName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    char* resolved = realpath(FileName.c_str(), nullptr);
    if (!resolved) {
      LogFmt(ERROR, "UpdateFile: cannot write %s, the file stays as it was", FileName);
      return false;
    }
    target = resolved;
    free(resolved);
  }
  std::string folder = target.substr(0, target.rfind(PathDelim) == std::string::npos ? 0 : target.rfind(PathDelim) + 1);
  // Made as every file of ours is: never on a disk read in this run.
  const TOwnFile made = OpenOwnFile(target + ".XXXXXX", TOwnOpen::Unique, 0600, askedAndAllowed);
  // askedAndAllowed is passed on so a disk read in this run is written only with the person's
  // leave. Refused tells that case apart from a plain failure.
  if (made.Refused) {
    LogFmt(INFO, "UpdateFile: %s lies on a disk read in this run, the file stays as it was", target);
    return false;
  }
  if (!made) {
    LogFmt(ERROR, "UpdateFile: cannot create a temporary file beside %s (errno %d)", target, made.Error);
    return false;
  }
  struct stat old {};
  // The new file takes the permission bits of the file it replaces, or 0600 when there is none, so
  // a rewrite keeps the file's access as it was.
  fchmod(made.Handle, stat(target.c_str(), &old) == 0 ? (old.st_mode & 0777) : 0600);
  close(made.Handle);
  const std::string temp = made.Path;
  bool ok = false;
  {
    // The temporary is reopened through OpenStream, so a scrambled layer writes scrambled bytes
    // starting from a new stream's state.
    std::unique_ptr<TStream> stream = OpenStream(temp, fmOpenReadWrite);
    if (stream) {
      try {
        stream->WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        auto* handle = dynamic_cast<THandleStream*>(stream.get());
        // fsync runs only when the stream exposes a handle. The data must reach the disk before
        // the rename makes it the file.
        ok = !handle || fsync(handle->Handle()) == 0;
      } catch (const std::exception&) {
        ok = false;
      }
    }
  }
  if (ok && rename(temp.c_str(), target.c_str()) != 0) ok = false;
  // On any failure the temporary is removed and the target stays as it was.
  if (!ok) {
    unlink(temp.c_str());
    LogFmt(ERROR, "UpdateFile: cannot write %s, the file stays as it was", FileName);
    return false;
  }
  // The rename itself must reach the disk too.
  int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

// The raw form of an EFS-encrypted file, written beside its saved file.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "core/byteorder.h"
#include "core/logging.h"
#include "core/unicodestream.h"
#include "fs/ntfs/efsraw.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"

namespace {
// $AttrDef limits $LOGGED_UTILITY_STREAM to this size.
constexpr int64_t kMaxEfsBody = 65536;

// The writers are little-endian whatever the host order. PutText widens each ASCII byte to a
// 16-bit unit with no terminator, so "NTFS" adds 8 bytes.
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutU16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void PutText(std::vector<uint8_t>& v, const char* ascii) {
  for (const char* c = ascii; *c; ++c) PutU16(v, static_cast<uint8_t>(*c));
}
void PutZeros(std::vector<uint8_t>& v, size_t n) { v.insert(v.end(), n, 0); }

// Loops because write may take fewer bytes than asked. A return of 0 fails like -1, so a write
// that takes nothing cannot spin, and errno is left for the caller.
bool WriteAllFd(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
}  // namespace

// Writes path + ".$efs": a header built from fixed fields around the $EFS body, then the allocated
// data in 64 KiB chunks, each behind its own 470-byte header. The answer is false if the file is
// not flagged encrypted, lacks either attribute, or any read or write fails. why holds a system
// reason when one is known, and a partly written file stays in place.
bool TFileRecord::SaveEncryptedTo(const std::string& path, std::string* why) {
  if (why) why->clear();
  // 0x4000 is the flag that ParseAttributes adds to FileFlags when the record holds a non-empty
  // attribute of type 0x100.
  if (!isValid() || !FileNameAttr || !(FileNameAttr->FileFlags & 0x4000)) return false;
  Log(TLogLevel::DEBUG, "SaveEncryptedTo: writing EFS file - FEK header...");
  if (!dataObj) {
    LogFmt(TLogLevel::ERROR, "SaveEncryptedTo: no data attribute found - file is invalid (MFTNo=%d, MFTofs=%d).", MFTNo,
           Ofs);
    return false;
  }
  const int64_t allocSize = dataObj->AllocatedSize();
  const int64_t dataSize = dataObj->DataSize();
  TAttribute* efs = FindAttribute(TAttrType::LOGGED_UTILITY_STREAM, 0, 0, "$EFS", false, 0);
  if (!efs) {
    LogFmt(TLogLevel::ERROR,
           "SaveEncryptedTo: file has encryption flag, but AttributeLoggedUtilityStream not found (MFTNo=%d, MFTofs=%d)",
           MFTNo, Ofs);
    return false;
  }
  // Both sizes come from disk: a damaged record must not size an allocation.
  const int64_t efsSize = efs->DataSize(), efsAlloc = efs->AllocatedSize();
  if (efsSize < 0 || efsAlloc < efsSize || efsAlloc > kMaxEfsBody) {
    LogFmt(TLogLevel::ERROR, "SaveEncryptedTo: FEK/body of AttributeLoggedUtilityStream not valid. MFTNo=%d, ofs=%d",
           MFTNo, Ofs);
    return false;
  }
  const std::string name = path + ".$efs";
  // Cleared so that a failed create that sets no errno leaves why empty, not holding an older
  // error.
  errno = 0;
  const int fd = FileCreateUNC(name);
  if (fd == InvalidHandle) {
    if (why && errno) *why = std::strerror(errno);
    LogFmt(TLogLevel::ERROR, "SaveEncryptedTo: Createfile error %s", name);
    return false;
  }
  bool whole = true;
  // Keeps only the first reason. ENOSPC is used when the failing write set no errno, as when write
  // returned 0.
  auto writeFailed = [&]() {
    if (why && why->empty()) *why = std::strerror(errno ? errno : ENOSPC);
    whole = false;
  };
  try {
    // At least 4 bytes, so the LE32 check below stays inside the buffer for an empty body.
    // efsAlloc is already capped at 64 KiB.
    std::vector<uint8_t> body(static_cast<size_t>(std::max<int64_t>(efsAlloc, 4)), 0);
    const uint32_t got =
        efsSize > 0 ? efs->ReadNonResidentBody(body.data(), static_cast<uint32_t>(body.size()), 0,
                                               static_cast<uint32_t>(efsSize), false, false)
                    : 0;
    // The body is expected to start with its own length. A mismatch is only logged, and the body
    // is still written.
    if (LE32(body.data()) != static_cast<uint64_t>(efsSize))
      LogFmt(TLogLevel::ERROR, "SaveEncryptedTo: FEK/body of AttributeLoggedUtilityStream not valid. MFTNo=%d, ofs=%d",
             MFTNo, Ofs);
    // Only got bytes of the body go into the header, so after a short read got + 16 follows the
    // shorter body.
    std::vector<uint8_t> h;
    PutU32(h, 0x100);
    PutText(h, "ROBS");
    PutZeros(h, 8);
    PutU32(h, 30);
    PutText(h, "NTFS");
    PutZeros(h, 12);
    PutU32(h, 2);
    PutU16(h, 0x1910);
    PutU32(h, got + 16);
    PutText(h, "GURE");
    PutU32(h, 0);
    h.insert(h.end(), body.begin(), body.begin() + got);
    PutU32(h, 42);
    PutText(h, "NTFS");
    PutZeros(h, 12);
    PutU32(h, 14);
    PutText(h, "::$DATA");
    errno = 0;
    if (!WriteAllFd(fd, h.data(), h.size())) {
      LogFmt(TLogLevel::ERROR, "SaveEncryptedTo: Createfile error %s", name);
      writeFailed();
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "SaveEncryptedTo: EXCEPTION 2 occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
    whole = false;
  }
  try {
    std::vector<uint8_t> buf(65536);
    int64_t pos = 0;
    uint32_t blockNo = 0;
    // Runs over the allocated size, not the data size, and stops once whole is false. Example:
    // data 100000, allocated 131072 gives two blocks, with valid counts 65536 and 34464.
    while (whole && dataSize > 0 && allocSize > 0 && pos < allocSize) {
      const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(65536, allocSize - pos));
      const uint32_t n = dataObj->ReadNonResidentBody(buf.data(), 65536, pos, want, true, false);
      if (n == 0) {
        LogFmt(TLogLevel::ERROR,
               "SaveEncryptedTo: Could not read source file (MFTNo=%d, MFTofs=%d, bytePos: %d, realsize: %d, "
               "encryptedSize: %d)",
               MFTNo, Ofs, pos, dataSize, allocSize);
        whole = false;
        break;
      }
      // Valid bytes: n, less what lies beyond the data size (0 for a block past it).
      const int64_t valid = std::clamp<int64_t>(dataSize - pos, 0, n);
      std::vector<uint8_t> hdr;
      PutU32(hdr, n + 470);
      PutText(hdr, "GURE");
      PutZeros(hdr, 6);
      PutU32(hdr, blockNo);
      PutU16(hdr, 0);
      PutU32(hdr, 454);
      PutU32(hdr, static_cast<uint32_t>(valid));
      PutU32(hdr, static_cast<uint32_t>(valid));
      PutU32(hdr, 0x10100000);
      PutU32(hdr, 0x00010109);
      PutU32(hdr, n);
      // Pads the header to 470 bytes, so n + 470 equals this header plus the n bytes written after
      // it.
      PutZeros(hdr, 470 - hdr.size());
      errno = 0;
      if (!WriteAllFd(fd, hdr.data(), hdr.size())) {
        Log(TLogLevel::ERROR, "SaveEncryptedTo: Error writing EFS data block header");
        writeFailed();
        break;
      }
      errno = 0;
      if (!WriteAllFd(fd, buf.data(), n)) {
        writeFailed();
        LogFmt(TLogLevel::ERROR,
               "SaveEncryptedTo: Could not write to destination file %s, bytesread=%d, bytescopied=%d (Source: MFTNo "
               "%d, MFTofs: %d, realsize: %d, encryptedSize: %d",
               name, n, pos, MFTNo, Ofs, dataSize, allocSize);
        break;
      }
      pos += n;
      ++blockNo;
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "SaveEncryptedTo: EXCEPTION 3 occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
    whole = false;
  }
  FileCloseUNC(fd);
  return whole;
}

// Writes no file: path and rawPath only appear in the log line, which is written only when Logger
// is set.
int64_t ExportEFSToRaw(const std::string& path, const std::string& rawPath) {
  if (Logger)
    Logger->LogFmt(TLogLevel::ERROR, "ExportEFSToRaw: %s -> %s: no raw-encryption service on this system", path,
                   rawPath);
  return 0;
}

int64_t ImportRawToEFS(const std::string& rawPath, const std::string& path) {
  if (Logger)
    Logger->LogFmt(TLogLevel::ERROR, "ImportRawToEFS: %s -> %s: no raw-encryption service on this system", rawPath,
                   path);
  return 0;
}

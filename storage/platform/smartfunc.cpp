/*
 * Reads S.M.A.R.T. data of one Linux block device and keeps a table that names its attributes.
 * ReadsmartAttrsListFromFile splits a names file into lines, ParseSmartAttrLine turns each line
 * into a TSmartAttrType, and FindSmartAttrName looks entries up in the shared
 * SmartAttrNames/SmartAttrCount pair. TWinSMART::ReadDevice resolves the given path to a listed
 * whole-disk node. It then runs EnableSMART and, only when that succeeds, LogVersionInfo,
 * IdentifyDrive and GetSMARTData. Each of these opens the node, sends ATA commands through
 * AtaCommand and closes the node again, and the results stay in the public F fields until the next
 * ReadDevice.
 */
#include "storage/platform/smartfunc.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/config.h"
#include "core/environment.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/scsicommands.h"
#include "storage/platform/sysblock.h"

using enum TLogLevel;
using namespace kvplatform;

// Grows but never shrinks across reloads; only the first SmartAttrCount entries belong to the
// latest file.
std::vector<TSmartAttrType> SmartAttrNames;
// Number of valid entries in SmartAttrNames; readers are bounded by it, not by the vector size.
int32_t SmartAttrCount = 0;

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Splits at ";" outside quotes; a doubled quote inside quotes stands for the quote itself.
std::vector<std::string> SplitTokens(const std::string& line) {
  // Example: "v:5; n:'Raw;x'" gives "v:5" and "n:'Raw;x'": the ';' inside quotes stays in the
  // token, and the blank after the first ';' is dropped as a leading blank.
  std::vector<std::string> tokens;
  std::string current;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) {
        // A doubled quote is copied through as both characters, and the quoted part goes on.
        if (i + 1 < line.size() && line[i + 1] == quote) {
          current += c;
          current += c;
          ++i;
          continue;
        }
        quote = 0;
      }
      current += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      current += c;
    } else if (c == ';') {
      tokens.push_back(current);
      current.clear();
    } else {
      // Blanks are skipped only at the start of a token; inner and trailing blanks stay.
      if (!(current.empty() && c == ' ')) current += c;
    }
  }
  tokens.push_back(current);
  std::vector<std::string> out;
  // Empty tokens, as from ";;" or a trailing ';', are dropped.
  for (auto& t : tokens)
    if (!t.empty()) out.push_back(t);
  return out;
}

bool ParseInt(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  try {
    size_t used = 0;
    const long v = std::stol(text, &used, 10);
    // The whole text must be consumed: "12x" stops at used=2 and is rejected, as is any value
    // outside int32_t; stol throws when there are no digits or the value overflows long, which the
    // catch turns into false.
    if (used != text.size() || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string TrimBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

bool ParseSmartAttrLine(const std::string& raw, TSmartAttrType& entry) {
  entry = TSmartAttrType();
  const std::string line = TrimBlanks(raw);
  // A line whose first non-blank character is ';' is a comment; any other non-empty line returns
  // true even when it holds no known key, which leaves an entry of zeros.
  if (line.empty() || line[0] == ';') return false;
  for (const std::string& token : SplitTokens(line)) {
    const size_t colon = token.find(':');
    if (colon == std::string::npos) continue;
    std::string key = Lower(TrimBlanks(token.substr(0, colon)));
    std::string value = TrimBlanks(token.substr(colon + 1));
    if (key.empty() || value.empty()) continue;
    // Example: "(v: 5)" as a single token gives key "v" and value "5", because the opening
    // parenthesis is cut from the key and the closing one from the value.
    if (key[0] == '(') key.erase(0, 1);
    if (!value.empty() && value.back() == ')') value.pop_back();
    // With two or more single quotes, the value becomes what lies between the first and the last
    // one, so "'A'B'" becomes "A'B"; a single lone quote is kept.
    const size_t first = value.find('\''), last = value.rfind('\'');
    if (first != std::string::npos && last != first) value = value.substr(first + 1, last - first - 1);
    if (key == "fi") {
      int32_t v = 0;
      // A number that does not parse gives 0 rather than skipping the line.
      entry.FailureIndicator = ParseInt(value, v) ? v : 0;
    } else if (key == "v") {
      int32_t v = 0;
      entry.AttrId = ParseInt(value, v) ? v : 0;
    } else if (key == "n") {
      entry.AttrName = value;
    } else if (key == "d") {
      entry.AttrDescription = value;
    } else if (key == "b") {
      const char c = value.empty() ? 0 : static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
      // Only the first letter counts, case-blind: n gives 0, h gives 1, l gives 2, and anything
      // else gives 0.
      entry.AttrKind = c == 'n' ? 0 : c == 'h' ? 1 : c == 'l' ? 2 : 0;
    }
  }
  return true;
}

void ReadsmartAttrsListFromFile(const std::string& given) {
  std::string path = given;
  if (path.empty()) {
    // With no path given, the [smart] dbfile setting picks the file, falling back to the located
    // default when Config is absent.
    const std::string def = LocateResource("smart", "db", "smart");
    path = ReplaceCmdLineVariablesUTF8(Config ? Config->GetValue("smart", "dbfile", def) : def);
  }
  std::ifstream in(path, std::ios::binary);
  // A missing file leaves SmartAttrCount and the old table as they were; only a read error below
  // clears the count.
  if (path.empty() || !in) {
    Logger->LogFmt(ERROR, "ReadsmartAttrsListFromFile: file %s not found", path);
    return;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    Logger->LogFmt(ERROR, "ReadsmartAttrsListFromFile: error reading file %s", path);
    SmartAttrCount = 0;
    return;
  }
  int32_t count = 0;
  size_t start = 0;
  // Lines end in CR, LF or CR LF.
  while (start <= text.size()) {
    // find_first_of stops at the first CR or LF; the step at the bottom of the loop treats a CR LF
    // pair as one break.
    size_t end = text.find_first_of("\r\n", start);
    // The last line needs no terminator; an empty text still yields one empty line, which parses
    // as false.
    if (end == std::string::npos) end = text.size();
    TSmartAttrType entry;
    if (ParseSmartAttrLine(text.substr(start, end - start), entry)) {
      // The vector is enlarged one slot at a time and only past its current size, so a reload
      // reuses the slots of the previous table.
      if (static_cast<size_t>(count) >= SmartAttrNames.size()) SmartAttrNames.resize(static_cast<size_t>(count) + 1);
      SmartAttrNames[static_cast<size_t>(count++)] = std::move(entry);
    }
    // Stops after the line that ran to the end of the text.
    if (end == text.size()) break;
    // Example: "a\r\nb" ends the first line at 1 and starts the next at 3. A terminator at the
    // very end moves start to text.size(), where one more empty line is parsed before the break.
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  SmartAttrCount = count;
}

const TSmartAttrType* FindSmartAttrName(int32_t attrId) {
  // Bounded by both the count and the vector size, and a negative count gives 0. The first entry
  // with that number wins when the file lists the number twice.
  const size_t n = std::min<size_t>(static_cast<size_t>(std::max(SmartAttrCount, 0)), SmartAttrNames.size());
  for (size_t i = 0; i < n; ++i)
    if (SmartAttrNames[i].AttrId == attrId) return &SmartAttrNames[i];
  return nullptr;
}

int32_t PhysDriveNoFromPath(const std::string& path) {
  std::string upper = path;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const size_t at = upper.find("PHYSICALDRIVE");
  if (at == std::string::npos) return -1;
  // 13 is the length of "PHYSICALDRIVE", so i is the first character after it; the match is
  // case-blind because upper is searched.
  size_t i = at + 13;
  if (i >= upper.size() || !std::isdigit(static_cast<unsigned char>(upper[i]))) return -1;
  int64_t n = 0;
  // Digits are read until n reaches 1000000: "PhysicalDrive2" gives 2, and "PhysicalDrive12345678"
  // stops after seven digits with 1234567.
  for (; i < upper.size() && std::isdigit(static_cast<unsigned char>(upper[i])) && n < 1000000; ++i)
    n = n * 10 + (upper[i] - '0');
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

std::string IdentifyString(const uint8_t* words, uint32_t byteCount) {
  std::string s;
  // ATA text fields hold two characters per little-endian 16-bit word with the first character in
  // the high byte, hence the swap; an odd last byte is dropped.
  for (uint32_t i = 0; i + 1 < byteCount; i += 2) {
    s += static_cast<char>(words[i + 1]);
    s += static_cast<char>(words[i]);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// ---------------------------------------------------------------------------------------------------

TWinSMART::TWinSMART() : TBaseObject("TWinSMART") {}

void TWinSMART::ReadDevice(const std::string& path) {
  // Flags, lengths, model and path are reset first, so a failed call reports no previous device as
  // physical or enabled.
  FIsPhysicalDrive = false;
  FLoopDevice = false;
  FEnabled = false;
  FAttrDataLen = FThresholdDataLen = 0;
  FModelNumber.clear();
  FDevicePath.clear();
  FDriveNo = PhysDriveNoFromPath(path);
  if (FDriveNo >= 0) {
    // A numbered form names the n-th listed drive.
    const auto drives = ListDrives(PlatformRoots());
    // The index follows ListDrives order, which is sorted names without ram, zram, dm, md and
    // empty loop devices. An index past the end leaves FDevicePath empty.
    if (FDriveNo < static_cast<int32_t>(drives.size())) FDevicePath = PlatformRoots().Dev + "/" + drives[FDriveNo].Name;
  } else {
    // The chosen disk's own whole-disk node: a partition or an image is no physical drive.
    const std::string prefix = "/dev/";
    if (path.rfind(prefix, 0) == 0) {
      // Only a name listed directly under /sys/block matches, so "/dev/sda" resolves while
      // "/dev/sda1" or "/dev/dm-0" does not; the matched name's list index becomes FDriveNo.
      const std::string name = path.substr(prefix.size());
      const auto drives = ListDrives(PlatformRoots());
      for (size_t i = 0; i < drives.size(); ++i)
        if (drives[i].Name == name) {
          FDevicePath = PlatformRoots().Dev + "/" + name;
          FDriveNo = static_cast<int32_t>(i);
        }
    }
  }
  // Drive numbers above 255 are refused as well, as from a long PHYSICALDRIVE suffix.
  if (FDevicePath.empty() || FDriveNo < 0 || FDriveNo > 255) {
    LogFmt(ERROR, "Devicepath=\"%s\"  is no physical disk - no SMART data available", path);
    return;
  }
  // A loop device is a file attached as a disk: there is no drive to ask.
  const std::string name = FDevicePath.substr(FDevicePath.rfind('/') + 1);
  struct stat loop {};
  // A "loop" folder under the device's sysfs entry is enough to mark it as a loop device.
  if (::stat((PlatformRoots().Sys + "/block/" + name + "/loop").c_str(), &loop) == 0 && S_ISDIR(loop.st_mode)) {
    FLoopDevice = true;
    LogFmt(INFO, "Devicepath=\"%s\" is a loop device - no SMART data available", path);
    return;
  }
  LogFmt(INFO, "physDriveNo=%d", FDriveNo);
  FIsPhysicalDrive = true;
  // The later queries run only when the enable command succeeds, and each one opens and closes the
  // drive on its own.
  if (EnableSMART()) {
    LogVersionInfo();
    IdentifyDrive();
    GetSMARTData();
  }
}

int TWinSMART::OpenDrive() {
  const int fd = DeviceOps().Open(FDevicePath, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    // errno is saved before strerror and logging can change it. The negative descriptor goes back
    // to the caller, which then skips its command.
    const int error = errno;
    LogFmt(ERROR, "Unable to open physical drive, error code: 0x%.08X (%s) - check execution as Admin!", error,
           std::strerror(error));
  }
  return fd;
}

bool TWinSMART::AtaCommand(int fd, uint8_t features, uint8_t command, bool dataIn, uint8_t* data) {
  // 0xB0 is sent as a SMART command whose features byte chooses the subcommand; every other
  // command becomes an IDENTIFY, in its packet form when the command is 0xA1.
  TAtaCommand c = command == 0xB0 ? SmartCommand(features) : IdentifyCommand(command == 0xA1);
  const TCdb16 cdb = AtaPassThrough16(c);
  uint8_t sense[32] = {};
  TScsiRequest r;
  r.Cdb = cdb.data();
  r.CdbLength = static_cast<uint8_t>(cdb.size());
  r.DataIn = true;
  r.Data = dataIn ? data : nullptr;
  // Data-in commands always move 512 bytes, so data must point at a buffer of at least that size.
  r.DataLength = dataIn ? 512 : 0;
  r.Sense = sense;
  r.SenseLength = sizeof sense;
  const uint32_t status = DeviceOps().Scsi(fd, r);
  if (dataIn) {
    // A call that succeeds without moving the data has not read anything.
    return status == kScsiSuccess && r.Transferred == 512;
  }
  // A non-data command asked for its registers back: "recovered error, ATA information available"
  // with the ATA status in the return descriptor, which must show neither ERR nor DF.
  const int32_t ata = AtaStatusFromSense(sense, r.SenseWritten);
  // A negative result means no ATA status came back in the sense data, and the SCSI status decides
  // instead.
  if (ata >= 0) return (ata & 0x21) == 0;
  return status == kScsiSuccess;
}

bool TWinSMART::EnableSMART() {
  const int fd = OpenDrive();
  if (fd < 0) return false;
  // Features 0xD8 with command 0xB0 is the enable request that the log lines name; no data moves.
  const bool ok = AtaCommand(fd, 0xD8, 0xB0, false, nullptr);
  if (!ok) {
    LogFmt(ERROR, "SMART Enable Command Failed, Drive: %d", FDriveNo);
  } else {
    LogFmt(INFO, "SMART successfully enabled on physical drive: %d", FDriveNo);
    // FEnabled is set only here and stays false on failure.
    FEnabled = true;
  }
  DeviceOps().Close(fd);
  return ok;
}

void TWinSMART::LogVersionInfo() {
  // No version query exists here: the command-set words of IDENTIFY say what the drive supports.
  const int fd = OpenDrive();
  if (fd < 0) return;
  uint8_t id[512] = {};
  if (AtaCommand(fd, 0, 0xEC, true, id)) {
    // Each word is assembled little-endian from bytes 2w and 2w+1.
    for (int w = 82; w <= 87; ++w)
      LogFmt(INFO, "    IDENTIFY word %d = 0x%.4x", w, id[2 * w] | (id[2 * w + 1] << 8));
  } else {
    Log(ERROR, "DFP_GET_VERSION failed.");
  }
  DeviceOps().Close(fd);
}

void TWinSMART::IdentifyDrive() {
  const int fd = OpenDrive();
  if (fd < 0) return;
  bool packet = false;
  // 0xEC is tried first. A drive that refuses it is asked again with 0xA1, and packet records that
  // the second form answered.
  bool ok = AtaCommand(fd, 0, 0xEC, true, FIdentify);
  if (!ok) {
    packet = true;
    ok = AtaCommand(fd, 0, 0xA1, true, FIdentify);
  }
  if (!ok) {
    LogFmt(ERROR, "SMART Identify Command Failed on Drive: %d", FDriveNo);
  } else {
    const auto word = [this](int w) { return FIdentify[2 * w] | (FIdentify[2 * w + 1] << 8); };
    if (!packet) {
      LogFmt(INFO, "Drive %d is an IDE Hard drive %s", FDriveNo, FEnabled ? "that supports SMART" : "");
      LogFmt(INFO, "     #Cylinders: %d, #Heads: %d, #Sectors per Track: %d", word(1), word(3), word(6));
    } else {
      LogFmt(INFO, "Drive %d is an ATAPI drive", FDriveNo);
    }
    // Byte offsets are twice the word number: the model at 54 spans words 27 to 46, the firmware
    // at 46 spans words 23 to 26, and the serial at 20 spans words 10 to 19.
    FModelNumber = IdentifyString(FIdentify + 54, 40);
    FFirmware = IdentifyString(FIdentify + 46, 8);
    FSerialNumber = IdentifyString(FIdentify + 20, 20);
    LogFmt(INFO, "     Model number: %s", FModelNumber);
    LogFmt(INFO, "     Firmware rev: %s", FFirmware);
    LogFmt(INFO, "     Serial number: %s", FSerialNumber);
  }
  LogFmt(INFO, "ATA identify cmd, bytesReturned=%d", ok ? 512 : 0);
  DeviceOps().Close(fd);
}

bool TWinSMART::GetSMARTData() {
  LogFmt(INFO, "GetSMARTData - entered. DriveNo=%d", FDriveNo);
  // Buffers and lengths are cleared first, so a length of 512 is the only sign that a buffer holds
  // data from this call.
  std::memset(FAttrData, 0, sizeof FAttrData);
  std::memset(FThresholdData, 0, sizeof FThresholdData);
  FAttrDataLen = FThresholdDataLen = 0;
  const int fd = OpenDrive();
  if (fd < 0) return false;
  bool result = false;
  // Per the log lines, 0xD0 reads attribute values and 0xD1 reads thresholds. Thresholds are
  // requested only after the values arrive, and the result reports only whether the values were
  // read.
  if (!AtaCommand(fd, 0xD0, 0xB0, true, FAttrData)) {
    std::memset(FAttrData, 0, sizeof FAttrData);
    LogFmt(ERROR, "SMART ReadAttributes Command Failed on Drive: %d", FDriveNo);
  } else {
    result = true;
    FAttrDataLen = 512;
    if (AtaCommand(fd, 0xD1, 0xB0, true, FThresholdData)) {
      FThresholdDataLen = 512;
    } else {
      // Zeroed again after a failed read, so the buffer holds nothing from that attempt.
      std::memset(FThresholdData, 0, sizeof FThresholdData);
      LogFmt(ERROR, "SMART ReadThresholds Command Failed on Drive: %d", FDriveNo);
    }
  }
  DeviceOps().Close(fd);
  return result;
}

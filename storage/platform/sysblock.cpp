/*
 * Reads Linux block-device facts from the sysfs, procfs and /dev trees whose roots the caller
 * passes in TPlatformRoots. ReadDevice and ListPartitions fill TBlockDevice records from sysfs
 * files. ListDrives and ListMappedVolumes sort /sys/block into disks and dm/md volumes, and
 * FindPartition searches every disk's partitions. Mount sources are parsed from mountinfo and
 * resolved through /dev links by DeviceNameOfSource, which MountPointOf, SystemDevices, HoldsSwap
 * and LabelOf all use to compare against kernel names. CurrentIdentityOf builds a text that
 * changes when a different disk stands behind the same name.
 */
#include "storage/platform/sysblock.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace kvplatform {

namespace {

// The trimmed text must be a decimal integer in full; empty text, "12 kB" or a value outside long
// long gives def.
int64_t ReadNumber(const std::string& path, int64_t def = 0) {
  const std::string text = Trim(ReadSmallFile(path));
  if (text.empty()) return def;
  try {
    size_t used = 0;
    const long long v = std::stoll(text, &used, 10);
    return used == text.size() ? v : def;
  } catch (const std::exception&) {
    return def;
  }
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> SortedEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // Listing stops at the first error and returns what was read, and a missing folder gives an
  // empty list. Names are sorted byte-wise, so "sdaa" comes between "sda" and "sdb".
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A bus's number standing where a name belongs (a virtio disk's "vendor" is the PCI vendor 0x1af4)
// names nothing a person knows the drive by.
std::string NameText(const std::string& text) {
  // Example: "0x1af4" gives an empty name, while "0x" alone or "ATA" passes through unchanged.
  const bool number = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
                      std::all_of(text.begin() + 2, text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
  return number ? std::string() : text;
}

TBlockDevice ReadDevice(const TPlatformRoots& roots, const std::string& name) {
  TBlockDevice d;
  d.Name = name;
  const std::string base = roots.Sys + "/block/" + name;
  d.Size512 = ReadNumber(base + "/size");
  // Only the exact value 1 counts as removable; ScsiType stays -1 when the type file gives no
  // number.
  d.Removable = ReadNumber(base + "/removable") == 1;
  d.ScsiType = static_cast<int32_t>(ReadNumber(base + "/device/type", -1));
  d.Vendor = NameText(Trim(ReadSmallFile(base + "/device/vendor")));
  d.Model = NameText(Trim(ReadSmallFile(base + "/device/model")));
  d.Slaves = SortedEntries(base + "/slaves");
  return d;
}

// Octal escapes of mountinfo ("\040" for a blank).
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])) && std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
      // Three octal digits make one byte: "\040" is 4*8 = 32, a blank. A backslash that is not
      // followed by three digits is copied as is.
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Any name that starts with "md" counts, not only numbered md devices.
bool IsMappedName(const std::string& name) { return StartsWith(name, "dm-") || StartsWith(name, "md"); }

std::vector<TBlockDevice> ListDrives(const TPlatformRoots& roots) {
  std::vector<TBlockDevice> out;
  for (const std::string& name : SortedEntries(roots.Sys + "/block")) {
    // RAM disks and mapped volumes are left out; ListMappedVolumes lists the mapped ones.
    if (StartsWith(name, "ram") || StartsWith(name, "zram") || IsMappedName(name)) continue;
    TBlockDevice d = ReadDevice(roots, name);
    // A loop device of size 0 has nothing attached and is skipped; attached loop devices stay in
    // the list.
    if (StartsWith(name, "loop") && d.Size512 == 0) continue;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<TBlockDevice> ListMappedVolumes(const TPlatformRoots& roots) {
  std::vector<TBlockDevice> out;
  for (const std::string& name : SortedEntries(roots.Sys + "/block"))
    if (IsMappedName(name)) out.push_back(ReadDevice(roots, name));
  return out;
}

std::vector<TBlockDevice> ListPartitions(const TPlatformRoots& roots, const std::string& disk) {
  std::vector<TBlockDevice> out;
  const std::string base = roots.Sys + "/block/" + disk;
  for (const std::string& name : SortedEntries(base)) {
    const std::string dir = base + "/" + name;
    std::error_code ec;
    // Only subfolders that hold a "partition" file are partitions; other entries of the disk
    // folder are skipped.
    if (!fs::exists(dir + "/partition", ec)) continue;
    TBlockDevice d;
    d.Name = name;
    d.Disk = disk;
    d.IsPartition = true;
    d.PartitionNumber = static_cast<int32_t>(ReadNumber(dir + "/partition"));
    d.Start512 = ReadNumber(dir + "/start");
    d.Size512 = ReadNumber(dir + "/size");
    // Removable and SCSI type are read from the disk's folder, not the partition's.
    d.Removable = ReadNumber(base + "/removable") == 1;
    d.ScsiType = static_cast<int32_t>(ReadNumber(base + "/device/type", -1));
    out.push_back(std::move(d));
  }
  // Sorting by number replaces the name order: "nvme0n1p10" sorts before "nvme0n1p2" by name but
  // comes after it here.
  std::stable_sort(out.begin(), out.end(),
                   [](const TBlockDevice& a, const TBlockDevice& b) { return a.PartitionNumber < b.PartitionNumber; });
  return out;
}

bool FindPartition(const TPlatformRoots& roots, const std::string& name, TBlockDevice& out) {
  // Scans the partitions of every /sys/block entry in sorted order, reading each partition's
  // files, and the first name match wins.
  for (const std::string& disk : SortedEntries(roots.Sys + "/block"))
    for (TBlockDevice& p : ListPartitions(roots, disk))
      if (p.Name == name) {
        out = std::move(p);
        return true;
      }
  return false;
}

int32_t MediaTypeOf(const TBlockDevice& d) {
  const std::string& name = d.IsPartition ? d.Disk : d.Name;
  // The tests run in order: an "sr" name or SCSI type 5 gives 2 even when the device is removable,
  // then removable gives 1, and everything else gives 3. A partition is judged by its disk's name.
  if (StartsWith(name, "sr") || d.ScsiType == 5) return 2;
  if (d.Removable) return 1;
  return 3;
}

std::vector<TMountEntry> ReadMountInfo(const TPlatformRoots& roots) {
  std::vector<TMountEntry> out;
  std::istringstream lines(ReadSmallFile(roots.Proc + "/self/mountinfo"));
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
    std::istringstream fields(line);
    std::vector<std::string> f;
    std::string word;
    while (fields >> word) f.push_back(word);
    // The number of optional fields varies, so the fields after the lone "-" are found by position
    // from it: the file system type at dash+1 and the source at dash+2.
    auto dash = std::find(f.begin(), f.end(), "-");
    // Lines with fewer than five fields, no "-" or fewer than two fields after it are skipped.
    if (f.size() < 5 || dash == f.end() || std::distance(dash, f.end()) < 3) continue;
    // Mount point and source are unescaped because blanks in them appear as octal escapes; the
    // type is kept as written.
    out.push_back({Unescape(*(dash + 2)), Unescape(f[4]), *(dash + 1)});
  }
  return out;
}

std::string DeviceNameOfSource(const TPlatformRoots& roots, const std::string& source) {
  // Only sources under /dev/ name a block device; a source such as "tmpfs" or "none" gives "".
  if (!StartsWith(source, "/dev/")) return "";
  std::string rel = source.substr(5);
  std::error_code ec;
  fs::path p = fs::path(roots.Dev) / rel;
  // /dev/mapper/name and /dev/disk/... are links to the kernel's name; follow a few of them.
  for (int i = 0; i < 8 && fs::is_symlink(p, ec); ++i) {
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    // An absolute target is re-rooted under roots.Dev, and a relative one is joined to the link's
    // folder. Example: if /dev/mapper/root links to "../dm-0", p becomes /dev/dm-0 and the result
    // is "dm-0". At most 8 links are followed, and then the last path's name is returned.
    p = target.is_absolute() ? fs::path(roots.Dev) / target.lexically_relative("/dev") : (p.parent_path() / target).lexically_normal();
  }
  return p.filename().string();
}

std::string MountPointOf(const TPlatformRoots& roots, const std::vector<TMountEntry>& mounts,
                         const std::string& deviceName) {
  // Returns the first mount in list order whose source resolves to the name, and "" when no mount
  // does.
  for (const TMountEntry& m : mounts)
    if (DeviceNameOfSource(roots, m.Source) == deviceName) return m.MountPoint;
  return "";
}

std::set<std::string> SystemDevices(const TPlatformRoots& roots, const std::vector<TMountEntry>& mounts) {
  std::set<std::string> out;
  std::vector<std::string> pending;
  for (const TMountEntry& m : mounts)
    if (m.MountPoint == "/") {
      const std::string name = DeviceNameOfSource(roots, m.Source);
      if (!name.empty()) pending.push_back(name);
    }
  // Slaves of a mapped device are followed down; a bound keeps a looped fake tree from running on.
  for (size_t i = 0; i < pending.size() && i < 64; ++i) {
    // A name already in out is not expanded again, which stops cycles. Only mapped names are
    // followed to their slaves, so a partition is returned as is rather than as its disk.
    if (!out.insert(pending[i]).second) continue;
    if (IsMappedName(pending[i]))
      for (const std::string& s : SortedEntries(roots.Sys + "/block/" + pending[i] + "/slaves")) pending.push_back(s);
  }
  return out;
}

bool HoldsSwap(const TPlatformRoots& roots, const std::vector<TMountEntry>& mounts, const std::string& deviceName) {
  std::istringstream lines(ReadSmallFile(roots.Proc + "/swaps"));
  std::string line;
  // The first line of the swaps file is the column heading.
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string file;
    if (!(fields >> file)) continue;
    file = Unescape(file);
    // A swap device matches directly through its /dev path; a swap file's path does not start with
    // /dev/ and gives "" here.
    if (DeviceNameOfSource(roots, file) == deviceName) return true;
    // A swap file belongs to the volume of the longest mount point above it.
    const TMountEntry* holder = nullptr;
    for (const TMountEntry& m : mounts) {
      const bool above = m.MountPoint == "/" || StartsWith(file, m.MountPoint + "/");
      // "/" lies above every file, and with equal lengths the later entry wins. Example:
      // "/home/swapfile" with mounts "/" and "/home" picks "/home".
      if (above && (!holder || m.MountPoint.size() >= holder->MountPoint.size())) holder = &m;
    }
    if (holder && DeviceNameOfSource(roots, holder->Source) == deviceName) return true;
  }
  return false;
}

namespace {
// The first of the files that holds a printable text; "" when none does.
std::string FirstText(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::string text = Trim(ReadSmallFile(path));
    // Control characters, including NUL and newline, are removed before the empty check, so a file
    // holding only those falls through to the next path.
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }), text.end());
    if (!text.empty()) return text;
  }
  return "";
}

std::string WholeIdentity(const TPlatformRoots& roots, const std::string& name) {
  const std::string base = roots.Sys + "/block/" + name;
  std::error_code ec;
  if (name.empty() || !fs::exists(base, ec)) return "";
  const TBlockDevice d = ReadDevice(roots, name);
  // Gives a shape such as "sda|2048|vendor|model|serial"; size, vendor, model and the first
  // serial-like text together tell one disk from another that later takes the same name.
  std::string text = name + "|" + std::to_string(d.Size512) + "|" + d.Vendor + "|" + d.Model;
  text += "|" + FirstText({base + "/device/serial", base + "/serial", base + "/wwid", base + "/device/wwid", base + "/dm/uuid"});
  if (StartsWith(name, "loop"))
    text += "|" + Trim(ReadSmallFile(base + "/loop/backing_file")) + "@" + Trim(ReadSmallFile(base + "/loop/offset"));
  if (IsMappedName(name))
    for (const std::string& slave : d.Slaves) text += "|" + slave;
  return text;
}
}  // namespace

std::string CurrentIdentityOf(const TPlatformRoots& roots, const std::string& name) {
  TBlockDevice partition;
  // Mapped names and names that are not partitions use the whole-device identity. A partition uses
  // its disk's identity plus its own start and size, and gives "" when the disk's identity is
  // empty.
  if (IsMappedName(name) || !FindPartition(roots, name, partition)) return WholeIdentity(roots, name);
  const std::string disk = WholeIdentity(roots, partition.Disk);
  if (disk.empty()) return "";
  return disk + "/" + name + "|" + std::to_string(partition.Start512) + "|" + std::to_string(partition.Size512);
}

std::string LabelOf(const TPlatformRoots& roots, const std::string& deviceName) {
  const std::string folder = roots.Dev + "/disk/by-label";
  for (const std::string& label : SortedEntries(folder))
    if (DeviceNameOfSource(roots, "/dev/disk/by-label/" + label) == deviceName) return Unescape(label);
  return "";
}

}  // namespace kvplatform

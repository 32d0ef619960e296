/*
 * Keeps the owned list of disks, fills it from test images, VMDK files, RAID sets and simulators,
 * takes out the system disks and volumes the settings forbid, and walks every disk and partition
 * through a callback. Disks added while no scan runs are remembered in FAddedOutsideScan. The
 * rescan helpers use that list to tell which disks a new scan would drop, to take image disks (and
 * RAID sets made only of them) out of the list, and to hand them back after the scan. scanForDisks
 * clears everything first and sets FScanning while it adds test images, so those are not recorded
 * as added outside a scan. RAID simulators are owned apart from the disks and outlive them while
 * the list is cleared.
 */
#include "storage/diskmanager.h"

#include <fnmatch.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <cstdlib>

#include "storage/disktreemodel.h"
#include "storage/fssimdisk.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "storage/imagedisk.h"
#include "storage/vmdkdisk.h"
#include "storage/partition.h"
#include "storage/platform/fileio.h"

using enum TLogLevel;

TDiskManager* DiskManager = nullptr;

TDiskManager::TDiskManager(const char* className) : TBaseObject(className) {}

TDiskManager::~TDiskManager() { clearDisks(); }

void TDiskManager::clearDisks() {
  // The simulators leave the list now, so a rescan builds and names them afresh (RAIDSIM00 again); they
  // are freed after the disks, whose simulated members still call them while they close.
  std::vector<std::unique_ptr<TRAIDSimulator>> simulators = std::move(FRaidSimulators);
  FRaidSimulators.clear();
  TRAIDSimulator::ResetCounter();
  FAddedOutsideScan.clear();
  // Popping from the back frees the newest disk first, so a RAID set, listed after its members, is
  // destroyed while the members it reads still exist.
  while (!FDisks.empty()) {
    std::unique_ptr<TDisk> d = std::move(FDisks.back());
    FDisks.pop_back();
  }
}

// index must be in range. The pointer leaves FAddedOutsideScan while it still names a live disk;
// the disk itself is destroyed when d leaves scope.
void TDiskManager::RemoveDiskAt(size_t index) {
  std::erase(FAddedOutsideScan, FDisks[index].get());
  std::unique_ptr<TDisk> d = std::move(FDisks[index]);
  FDisks.erase(FDisks.begin() + static_cast<std::ptrdiff_t>(index));
}

int32_t TDiskManager::getDiskCount() {
  LogFmt(DEBUG, "getDiskCount=%d", FDisks.size());
  return static_cast<int32_t>(FDisks.size());
}

// An index outside the list answers nullptr instead of failing.
TDisk* TDiskManager::GetDisk(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= FDisks.size()) return nullptr;
  return FDisks[static_cast<size_t>(i)].get();
}

TDisk* TDiskManager::FindDiskByID(const std::string& id) {
  for (auto& d : FDisks)
    if (d->GetID() == id) return d.get();
  return nullptr;
}

// Answers true only when the disk was appended; a null disk or one whose ID is already listed is
// refused, and the refused disk is freed with the parameter.
bool TDiskManager::addDisk(std::unique_ptr<TDisk> disk) {
  if (!disk) return false;
  const std::string id = disk->GetID();
  TDisk* listed = FindDiskByID(id);
  LogFmt(DEBUG, "addDisk: ID=%s", id);
  if (listed) {
    LogFmt(WARNING, "addDisk - ID=%s already exists with name %s", id, listed->GetName());
    return false;
  }
  FDisks.push_back(std::move(disk));
  return true;
}

namespace {
// Answers the extension with its dot, in lower case: "/imgs/a.VMDK" gives ".vmdk", while
// "/a.d/file" gives "" because the last dot lies before the last slash.
std::string LowerExtension(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  const size_t slash = fileName.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = fileName.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}
}  // namespace

// Does nothing until FVolumeAtStartProbe is set. Each table partition whose probe names a volume
// keeps its name up to the first " (" and gets the volume appended: "Partition 2 (x)" with volume
// "DATA" becomes "Partition 2 DATA".
void TDiskManager::NameTablePartitions(TDisk* disk) {
  if (!disk || !FVolumeAtStartProbe) return;
  for (int32_t i = 0; i < disk->GetPartitionCount(); ++i) {
    auto* partition = dynamic_cast<TPartition*>(disk->GetPartition(i));
    if (!partition) continue;
    const std::string volume = FVolumeAtStartProbe(partition);
    if (volume.empty()) continue;
    // The table's number stays: two partitions may hold volumes of one label and kind.
    const std::string name = partition->GetName();
    partition->SetName(name.substr(0, name.find(" (")) + " " + volume);
  }
}

TDisk* TDiskManager::addImageDisk(const std::string& fileName, bool scanPartitions, bool byExtension) {
  LogFmt(INFO, "addImageDisk: %s", fileName);
  // With byExtension, a .vmdk file becomes a TVmdkDisk; if its ID is listed, the listed disk is
  // answered and the new object is freed.
  if (byExtension && LowerExtension(fileName) == ".vmdk") {
    auto vmdk = std::make_unique<TVmdkDisk>(fileName);
    if (TDisk* listed = FindDiskByID(vmdk->GetID())) {
      LogFmt(INFO, "addImageDisk: %s is listed already", fileName);
      return listed;
    }
    TDisk* added = vmdk.get();
    if (addDisk(std::move(vmdk))) NoteAdded(added);
    if (scanPartitions) added->scanPartitionTable();
    NameTablePartitions(added);
    return added;
  }
  auto disk = std::make_unique<TImageDisk>(fileName);
  // Identifiers hold only the file name. The same file again answers the listed disk; another file
  // of the same name gets a numbered suffix, so that reselection by identifier finds the right one.
  const auto identity = kvplatform::IdentityOf(fileName);
  const std::string baseID = disk->GetID();
  // While the ID is taken: a listed image of the same path, or of the same file identity when that
  // identity is valid, is answered as is; otherwise the next suffix is tried. Two "disk.img" files
  // from different folders give the second the suffix "#2", a third "#3".
  for (int n = 2; FindDiskByID(disk->GetID()); ++n) {
    auto* listed = dynamic_cast<TImageDisk*>(FindDiskByID(disk->GetID()));
    if (listed && (listed->fileName == fileName || (identity.Valid && kvplatform::IdentityOf(listed->fileName) == identity))) {
      LogFmt(INFO, "addImageDisk: %s is listed already", fileName);
      return listed;
    }
    disk->SetIDSuffix(Sprintf("#%d", n));
  }
  TDisk* added = disk.get();
  // NoteAdded runs only when the disk was appended, so a refused one is never recorded as added
  // outside a scan.
  if (addDisk(std::move(disk))) NoteAdded(added);
  if (scanPartitions) added->scanPartitionTable();
  NameTablePartitions(added);
  // An image with partitions counts as physical, which RemoveSystemDisks uses to choose between
  // fAllowOSDisk and fAllowOSVolume.
  if (added->GetPartitionCount() > 0) {
    Log(INFO, "image has partitions");
    added->SetIsPhysical(true);
  }
  return added;
}

void TDiskManager::scanForDisks() {
  Log(INFO, "TDiskManager.scanForDisks - entered");
  clearDisks();
  Log(INFO, "scanForDisks: looking for test images (in folder specified by KVTESTROOT env var)");
  // FDevicesOnly skips the test images even when KVTESTROOT is set.
  const char* root = FDevicesOnly ? nullptr : std::getenv("KVTESTROOT");
  if (root && *root) {
    std::string imagesPath = root;
    if (imagesPath.back() != '/') imagesPath += '/';
    imagesPath += "images";
    LogFmt(INFO, "KVTESTROOT=%s, imagesPath=%s", root, imagesPath);
    if (!kvplatform::DirectoryExists(imagesPath)) {
      LogFmt(ERROR, "imagesPath=%s does not exist", imagesPath);
    } else {
      // TScanEnd clears FScanning on every exit from the block, an exception included, so later
      // additions are recorded again by NoteAdded.
      FScanning = true;
      struct TScanEnd {
        bool& Scanning;
        ~TScanEnd() { Scanning = false; }
      } end{FScanning};
      AddTestImages(imagesPath);
    }
  }
  Log(INFO, "TDiskManager.scanForDisks - done");
}

// Returns at once when both kinds are allowed. A disk counts as a system disk when it or any of
// its partitions carries FIsSystem.
void TDiskManager::RemoveSystemDisks() {
  if (fAllowOSDisk && fAllowOSVolume) return;
  LogFmt(INFO, "allowOSDisk=%d, allowOSVolume=%d", fAllowOSDisk ? 1 : 0, fAllowOSVolume ? 1 : 0);
  // Every system disk and every system volume is handled, not just the first one found: a system
  // volume listed beside its physical disk must not keep the forbidden disk in the list.
  for (size_t i = FDisks.size(); i-- > 0;) {
    TDisk* d = FDisks[i].get();
    bool system = d->FIsSystem;
    for (int32_t j = 0; !system && j < d->GetPartitionCount(); ++j) system = d->GetPartition(j)->FIsSystem;
    if (!system) continue;
    const bool whole = d->GetIsPhysical();
    if ((whole && !fAllowOSDisk) || (!whole && !fAllowOSVolume)) {
      LogFmt(INFO, whole ? "removing in disklist: system disk \"%s\"" : "removing in disklist: system disk/volume \"%s\"",
             d->GetID());
      RemoveDiskAt(i);
    }
  }
  // With system volumes forbidden, system partitions are also taken out of the disks that stayed,
  // again from the last so removal does not shift the rest.
  if (fAllowOSVolume) return;
  for (auto& d : FDisks) {
    for (int32_t j = d->GetPartitionCount(); j-- > 0;) {
      TDisk* p = d->GetPartition(j);
      if (!p || !p->FIsSystem) continue;
      LogFmt(INFO, "removing in partitionlist: system partition \"%s\"", p->GetID());
      d->removePartition(p);
    }
  }
}

// The callback answers false to stop; the disk or partition it stopped at is answered. nullptr
// means every one was visited or there was no callback. An exception is logged and skips the rest
// of that disk's partitions only.
TDisk* TDiskManager::IterateDisks(const TDiskCallback& callback, void* data) {
  if (!callback) return nullptr;
  for (auto& d : FDisks) {
    try {
      if (!callback(d.get(), data)) return d.get();
      for (int32_t j = 0; j < d->GetPartitionCount(); ++j) {
        TDisk* p = d->GetPartition(j);
        if (p && !callback(p, data)) return p;
      }
    } catch (const std::exception& e) {
      LogCaught(e);
    }
  }
  return nullptr;
}

void TDiskManager::dumpTree() {
  // One line for the log; the whole tree (every disk and volume, at each new list) only when debugging.
  int32_t volumes = 0;
  for (int32_t i = 0; i < getDiskCount(); ++i) volumes += GetDisk(i) ? GetDisk(i)->GetPartitionCount() : 0;
  // A single summary line at INFO; the full tree goes out at DEBUG below.
  LogFmt(INFO, "disk list: %d disk(s), %d volume(s)", getDiskCount(), volumes);
  TDiskManagerTreeModel model(this, true, true);
  model.dumpTree(99, DEBUG);
}

TDisk* TDiskManager::addRAIDDisk(std::unique_ptr<TRAIDDisk> raidDisk, bool scanPartitions) {
  // The raw pointer is taken before ownership moves into the list, and stays valid only when
  // addDisk accepts the set.
  TRAIDDisk* raid = raidDisk.get();
  LogFmt(INFO, "addRAIDDisk: %s", raid->GetName());
  const bool listed = addDisk(std::move(raidDisk));
  if (!listed) return nullptr;  // refused as a duplicate and freed by addDisk
  NoteAdded(raid);
  if (scanPartitions) raid->scanPartitionTable();
  NameTablePartitions(raid);
  if (raid->GetPartitionCount() > 0) {
    Log(INFO, "RAID has partitions");
    raid->SetIsPhysical(true);
  } else {
    raid->SetIsPhysical(false);
  }
  return raid;
}

void TDiskManager::NoteAdded(TDisk* disk) {
  // During scanForDisks nothing is recorded, so only disks added by other callers count as added
  // outside a scan.
  if (!FScanning) FAddedOutsideScan.push_back(disk);
}

// A disk added outside a scan, or a lost volume, is dropped whole; for the others only their
// lost-volume partitions are listed.
std::vector<TDisk*> TDiskManager::DisksARescanDrops() {
  std::vector<TDisk*> dropped;
  for (auto& d : FDisks) {
    const bool added = std::find(FAddedOutsideScan.begin(), FAddedOutsideScan.end(), d.get()) != FAddedOutsideScan.end();
    if (added || d->GetIsLostVolume()) {
      dropped.push_back(d.get());
      continue;
    }
    for (int32_t p = 0; p < d->GetPartitionCount(); ++p)
      if (TDisk* part = d->GetPartition(p); part && part->GetIsLostVolume()) dropped.push_back(part);
  }
  return dropped;
}

// Only image and VMDK disks added outside a scan are kept, plus RAID sets added outside a scan
// whose every non-null member is a kept disk or a partition of one. A set of two hand-added images
// is kept; one with a member from elsewhere is not.
std::vector<TDisk*> TDiskManager::DisksKeptOverRescan() {
  std::vector<TDisk*> kept;
  auto isKept = [&kept](TDisk* member) {
    for (TDisk* k : kept)
      if (member == k || member->ParentDisk() == k) return true;
    return false;
  };
  // A RAID set comes after its members in the list, so its members are decided before it.
  for (auto& d : FDisks) {
    if (std::find(FAddedOutsideScan.begin(), FAddedOutsideScan.end(), d.get()) == FAddedOutsideScan.end()) continue;
    if (auto* raid = dynamic_cast<TRAIDDisk*>(d.get())) {
      bool allKept = true;
      for (TDisk* member : raid->members)
        if (member && !isKept(member)) allKept = false;
      if (allKept) kept.push_back(d.get());
    } else if (dynamic_cast<TImageDisk*>(d.get()) || dynamic_cast<TVmdkDisk*>(d.get())) {
      kept.push_back(d.get());
    }
  }
  return kept;
}

// A partition counts as kept when its parent disk is; the kept list is built anew at each call.
bool TDiskManager::KeptOverRescan(TDisk* disk) {
  if (!disk) return false;
  for (TDisk* k : DisksKeptOverRescan())
    if (disk == k || disk->ParentDisk() == k) return true;
  return false;
}

// The disks a rescan drops that would not come back through TakeDisksARescanKeeps and
// PutBackKeptDisks.
std::vector<TDisk*> TDiskManager::DisksAKeepingRescanDrops() {
  std::vector<TDisk*> dropped;
  for (TDisk* d : DisksARescanDrops())
    if (!KeptOverRescan(d)) dropped.push_back(d);
  return dropped;
}

// Ownership moves in list order, members before their sets. Each kept pointer came from FDisks, so
// find_if always finds it; it leaves both lists.
std::vector<std::unique_ptr<TDisk>> TDiskManager::TakeDisksARescanKeeps() {
  const std::vector<TDisk*> keep = DisksKeptOverRescan();
  std::vector<std::unique_ptr<TDisk>> taken;
  for (TDisk* k : keep) {
    const auto at = std::find_if(FDisks.begin(), FDisks.end(), [k](const std::unique_ptr<TDisk>& d) { return d.get() == k; });
    taken.push_back(std::move(*at));
    FDisks.erase(at);
    std::erase(FAddedOutsideScan, k);
  }
  return taken;
}

// The refusal check relies on members preceding their sets in kept, the order
// TakeDisksARescanKeeps gives.
void TDiskManager::PutBackKeptDisks(std::vector<std::unique_ptr<TDisk>> kept) {
  // One the new scan lists under the same identifier stays out, and so does a RAID set built of it; the
  // sets go first, before the members they read.
  std::vector<TDisk*> refused;
  for (auto& d : kept) {
    bool out = FindDiskByID(d->GetID()) != nullptr;
    if (auto* raid = dynamic_cast<TRAIDDisk*>(d.get()))
      for (TDisk* member : raid->members)
        for (TDisk* r : refused)
          if (member && (member == r || member->ParentDisk() == r)) out = true;
    if (out) refused.push_back(d.get());
  }
  // Refused disks are freed from the last, so a refused set goes before the refused members it
  // reads.
  for (size_t i = kept.size(); i-- > 0;)
    if (std::find(refused.begin(), refused.end(), kept[i].get()) != refused.end()) {
      LogFmt(WARNING, "PutBackKeptDisks: %s is listed again by the scan", kept[i]->GetName());
      kept[i].reset();
    }
  for (auto& d : kept) {
    if (!d) continue;
    TDisk* disk = d.get();
    FDisks.push_back(std::move(d));
    // Disks put back are recorded again as added outside a scan, so the next rescan keeps them
    // too.
    FAddedOutsideScan.push_back(disk);
  }
}

TDisk* TDiskManager::FindDiskByIDNoCase(const std::string& id) {
  for (auto& d : FDisks)
    if (strcasecmp(d->GetID().c_str(), id.c_str()) == 0) return d.get();
  return nullptr;
}

void TDiskManager::AddTestImages(const std::string& imagesPath) {
  std::vector<std::string> files;
  std::error_code ec;
  // A listing error ends the loop quietly with the files found so far. The pattern matches any
  // extension of one character then "mg", in any case, e.g. ".img" or ".DMG".
  for (auto it = std::filesystem::directory_iterator(imagesPath, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (it->is_regular_file(ec) && fnmatch("*.?mg", name.c_str(), FNM_CASEFOLD) == 0) files.push_back(it->path().string());
  }
  // Sorting makes the order of addition, and with it any "#n" suffixes, the same at every scan.
  std::sort(files.begin(), files.end());
  LogFmt(INFO, "imagesPath exists. Adding %d test images and internal simDisks.", static_cast<int64_t>(files.size()));
  for (const std::string& f : files) addImageDisk(f, fScanPartitionTables, true);

  // At most one sparse disk per listed name, made over the first matching test image.
  for (const char* sparse : {"fat_ok.img", "ntfs_2048_ok.img", "hfs_ok.img", "ext3_ok.img"}) {
    for (const std::string& f : files) {
      if (strcasecmp(std::filesystem::path(f).filename().c_str(), sparse) != 0) continue;
      auto disk = std::make_unique<TSparseDisk>(f);
      LogFmt(INFO, "Adding sparse disk \"%s\", path=%s", disk->GetName(), f);
      addDisk(std::move(disk));
      break;
    }
  }
  // The simulators need the dmg image, so they come after all images are listed.
  AddRaidSimulators();
  addDisk(std::make_unique<TFileSystemSimDisk>());

  static const char* const winMembers[3] = {"ImageDisk_win_raid5_1.img", "ImageDisk_win_raid5_2.img",
                                            "ImageDisk_win_raid5_3.img"};
  static const char* const silMembers[3] = {"ImageDisk_sil_raid5_1.img", "ImageDisk_sil_raid5_2.img",
                                            "ImageDisk_sil_raid5_3.img"};
  AddTestRaidSet("ImageDisk_win_raid5_1.img", "ImageDisk_win_raid5_1.img - winraid5 image found", "winraid5", 63,
                 TParityRotation::backwarddyn, winMembers, "ImageDisk_win_raid5_disk.img");
  AddTestRaidSet("ImageDisk_sil_raid5_1.img", "ImageDisk_sil_raid5_1.img - sil5 image found", "sil5", 0,
                 TParityRotation::forward, silMembers, "ImageDisk_sil_raid5_disk.img");
}

// Without the source image no simulator or simulated RAID set is made.
void TDiskManager::AddRaidSimulators() {
  TDisk* source = FindDiskByIDNoCase("ImageDisk_hfs_2partitions.dmg");
  if (!source) return;
  struct TLayout {
    TRAIDType type;
    uint8_t disks;
    TParityRotation rotation;
    const char* productId;
  } layouts[] = {{TRAIDType::RAID0, 2, TParityRotation::none, "winraid0"},
                 {TRAIDType::RAID5, 3, TParityRotation::backwarddyn, "winraid5"}};
  for (const TLayout& l : layouts) {
    // Each simulator is owned by FRaidSimulators so clearDisks can free it after the disks that
    // read through it.
    auto simulator = std::make_unique<TRAIDSimulator>(
        this, source, std::make_unique<TRAIDParameters>(l.type, l.disks, 63, 128, l.rotation));
    const std::string simName = simulator->name;
    FRaidSimulators.push_back(std::move(simulator));
    auto raid = std::make_unique<TRAIDDisk>(l.productId);
    TRAIDParameters params(l.type, l.disks, 63, 128, l.rotation);
    for (uint8_t i = 0; i < l.disks; ++i) {
      // Members are looked up by the IDs simName_00, simName_01 and so on; one not found leaves
      // its slot unset, while its first sector is still recorded.
      if (TDisk* member = FindDiskByID(Sprintf("%s_%.2d", simName, i))) raid->setDisk(i, member);
      params.SetFirstSector(i, 63);
    }
    raid->setParameters(params);
    addRAIDDisk(std::move(raid), true);
  }
}

void TDiskManager::AddTestRaidSet(const char* firstMember, const char* logText, const char* productId,
                                  int64_t firstSector, TParityRotation rotation, const char* const members[3],
                                  const char* reference) {
  // The set is built only when its first member image is listed; the other two members are looked
  // up case-insensitively and may be missing.
  if (!FindDiskByIDNoCase(firstMember)) return;
  Log(INFO, logText);
  auto raid = std::make_unique<TRAIDDisk>(productId);
  TRAIDParameters params(TRAIDType::RAID5, 3, firstSector, 128, rotation);
  for (uint8_t i = 0; i < 3; ++i) {
    if (TDisk* member = FindDiskByIDNoCase(members[i])) raid->setDisk(i, member);
    params.SetFirstSector(i, firstSector);
  }
  raid->setParameters(params);
  // The reference disk may not be found, leaving nullptr; determineRefDiskLayout runs either way,
  // before the set is listed.
  raid->referenceDisk = FindDiskByIDNoCase(reference);
  raid->determineRefDiskLayout();
  addRAIDDisk(std::move(raid), true);
}

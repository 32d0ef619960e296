#include "ui/mainwindow/savedest.h"

#include <filesystem>

#include "core/config.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/unicodestream.h"
#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "storage/diskmanager.h"
#include "storage/disks.h"
#include "storage/platform/sourceguard.h"
#include "ui/dialogs/reportform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/dialogservice.h"
#include "ui/views/logfileaccess.h"

using enum TLogLevel;

bool SavingPathSafe(const std::string& destPath, TDisk* source) {
  Logger->LogFmt(INFO, "isSavingPathSafe: %s", destPath);
  if (!source) return true;
  Logger->LogFmt(INFO, "disk mountpoint: %s", source->GetPath());
  Logger->LogFmt(INFO, "destpath: %s", destPath);
  const bool safe = !kvplatform::PathLiesOnDisk(destPath, source);
  Logger->LogFmt(INFO, "safe=%d", safe ? 1 : 0);
  return safe;
}

bool SavingPathOnOSVol(const std::string& path, const std::vector<TDisk*>& entries) {
  Logger->LogFmt(INFO, "isSavingPathOnOSVol: %s ", path);
  bool result = false;
  for (TDisk* d : entries) {
    if (!d || !d->FIsSystem || d->GetIsPhysical()) continue;
    // The first system volume decides; one without a mount point holds no folder.
    uint64_t system = 0, target = 0;
    const std::string mount = d->GetPath();
    result = !mount.empty() && kvplatform::PathDeviceNumber(mount, system) &&
             kvplatform::PathDeviceNumber(path, target) && system == target;
    break;
  }
  Logger->LogFmt(INFO, "result=%d", result ? 1 : 0);
  return result;
}

bool SavingPathOnOSDisk(const std::string& path, const std::vector<TDisk*>& entries) {
  Logger->LogFmt(INFO, "isSavingPathOnOSDisk: %s ", path);
  bool result = false;
  const kvplatform::TPhysicalSet target = kvplatform::PhysicalSetOfPath(path);
  for (TDisk* d : entries) {
    if (!d || !d->FIsSystem) continue;
    if (kvplatform::PhysicalSetOfDisk(d).Shares(target)) {
      result = true;
      break;
    }
  }
  Logger->LogFmt(INFO, "result=%d", result ? 1 : 0);
  return result;
}

std::string SaveTargetRefusal(const std::string& path, TDisk* source, const std::vector<TDisk*>& entries,
                              bool allowOSVolume, bool allowOSDisk) {
  if (!SavingPathSafe(path, source)) return "other_cannotsavetovolume";
  if (!allowOSVolume && SavingPathOnOSVol(path, entries)) return "other_savetoOSvol_notallowed";
  if (!allowOSDisk && SavingPathOnOSDisk(path, entries)) return "other_savetoOSdisk_notallowed";
  return "";
}

// ---- the main window's part ----

std::vector<TDisk*> TForm1::diskListEntries() {
  std::vector<TDisk*> entries;
  if (!fDiskManager) return entries;
  fDiskManager->IterateDisks(
      [&entries](TDisk* d, void*) {
        entries.push_back(d);
        return true;
      },
      nullptr);
  return entries;
}

TDisk* TForm1::sourceDisk() const { return fRecovery ? static_cast<TDisk*>(fRecovery->FDisk) : nullptr; }

bool TForm1::isSavingPathSafe(const std::string& destPath) { return SavingPathSafe(destPath, sourceDisk()); }

bool TForm1::isSavingPathOnOSVol(const std::string& path) { return SavingPathOnOSVol(path, diskListEntries()); }

bool TForm1::isSavingPathOnOSDisk(const std::string& path) { return SavingPathOnOSDisk(path, diskListEntries()); }

bool TForm1::ChooseDestFolder() {
  std::string initial;
  if (fRecovery && DirectoryExistsUNC(fRecovery->FSavePath)) initial = fRecovery->FSavePath;
  if (fSaveDisk) initial = fSaveDisk->GetPath();
  if (!fCurrItemName.empty()) initial = (initial.empty() ? GetHomeDir() : initial) + "/" + fCurrItemName;
  if (initial.empty()) initial = GetHomeDir();
  const bool allowOSVolume = Config ? Config->GetBool("main", "allowOSVolumeSave", true) : true;
  const bool allowOSDisk = Config ? Config->GetBool("main", "allowOSDiskSave", true) : true;
  for (;;) {
    const std::string chosen = Dialogs().SaveFileName(Tr("other_choosedestfolder"), initial, "", this);
    if (chosen.empty()) return false;
    const std::string refusal = SaveTargetRefusal(chosen, sourceDisk(), diskListEntries(), allowOSVolume, allowOSDisk);
    if (refusal.empty()) {
      const std::filesystem::path p(chosen);
      fCurrItemName = p.filename().string();
      if (fRecovery) fRecovery->FSavePath = p.parent_path().string();
      return true;
    }
    MessageDlg("gui_Information", Tr(refusal), TMsgDlgType::Information, {mrOk}, this);
    initial = chosen;
  }
}

void TForm1::ActionViewScanReportExecute() {
  Logger->Log(INFO, "TForm1.ActionViewScanReport");
  if (!FormReport) return;
  const std::string fileName = FlushedLogFileName();
  if (fileName.empty()) return;
  FormReport->ShowReport(fileName);
}

#include "ui/mainwindow/savedest.h"

#include <sys/stat.h>

#include <QString>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "core/config.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/unicodestream.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"
#include "engine/volumes.h"
#include "storage/cacheddisk.h"
#include "storage/diskmanager.h"
#include "storage/disks.h"
#include "storage/platform/sourceguard.h"
#include "ui/dialogs/reportform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/views/volumemodel.h"
#include "ui/views/dialogservice.h"
#include "ui/views/logfileaccess.h"
#include "ui/views/systemreasons.h"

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

namespace {
// Whether d reads its data through target: target itself, or a disk below d's chain of wrappers and parents.
bool ReadsThrough(TDisk* d, TDisk* target) {
  for (int depth = 0; d && depth < 32; ++depth) {
    if (d == target) return true;
    TDisk* next = d->InnerDisk() && d->InnerDisk() != d ? d->InnerDisk() : d->ParentDisk();
    d = next != d ? next : nullptr;
  }
  return false;
}
}  // namespace

std::string WriteTargetRefusal(TDisk* target, TDisk* source, const std::vector<TDisk*>& entries) {
  if (!target) return "";
  if (source && kvplatform::TargetHoldsSource(target, source)) {
    Logger->LogFmt(ERROR, "%s holds the source %s", target->GetName(), source->GetName());
    return "wiz_destdisk_sameDiskError";
  }
  for (TDisk* d : entries) {
    if (!d || ReadsThrough(d, target) || kvplatform::PhysicalSetOfDisk(d).Files.empty()) continue;
    if (kvplatform::TargetHoldsSource(target, d)) {
      Logger->LogFmt(ERROR, "%s holds the image source %s", target->GetName(), d->GetName());
      return "other_writingOnOsDrvNotPossible";
    }
  }
  return "";
}

std::string FormatSaveDateTime(const std::string& pattern, const struct tm& when) {
  struct TToken {
    const char* Letters;
    int Value;
    int Width;
  };
  const TToken tokens[] = {{"YYYY", when.tm_year + 1900, 4}, {"YY", (when.tm_year + 1900) % 100, 2},
                           {"MM", when.tm_mon + 1, 2},       {"DD", when.tm_mday, 2},
                           {"HH", when.tm_hour, 2},          {"NN", when.tm_min, 2},
                           {"SS", when.tm_sec, 2}};
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    bool matched = false;
    for (const TToken& t : tokens) {
      const size_t n = std::char_traits<char>::length(t.Letters);
      if (i + n > pattern.size()) continue;
      bool same = true;
      for (size_t k = 0; k < n && same; ++k)
        same = std::toupper(static_cast<unsigned char>(pattern[i + k])) == t.Letters[k];
      if (!same) continue;
      char digits[16];
      std::snprintf(digits, sizeof digits, "%0*d", t.Width, t.Value);
      out += digits;
      i += n;
      matched = true;
      break;
    }
    if (!matched) out.push_back(pattern[i++]);
  }
  return out;
}

std::string DefaultSavePath(const std::string& base, const std::string& folderName, bool addDateTime,
                            const std::string& dateTimeFormat, const struct tm& when) {
  auto withDelim = [](std::string s) {
    if (s.empty() || s.back() != '/') s.push_back('/');
    return s;
  };
  std::string r = withDelim(base) + MakeValidFileName(folderName);
  // The blank before the time stamp is part of the folder's name.
  if (addDateTime) r = withDelim(r) + " " + MakeValidFileName(FormatSaveDateTime(dateTimeFormat, when));
  return withDelim(r);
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

bool TForm1::ChooseDestFolder(TVolumeItem* soleItem, bool severalItems) {
  std::string folder;
  if (fRecovery && DirectoryExistsUNC(fRecovery->FSavePath)) folder = fRecovery->FSavePath;
  if (fSaveDisk) folder = fSaveDisk->GetPath();
  if (folder.empty()) folder = GetHomeDir();
  // The proposal is the item's own name, as it is saved where the destination holds it (a path delimiter
  // in a name from the disk made safe).
  TVolumeItem* named = soleItem ? soleItem : fCurrItem;
  // Several items go into the folder typed, each under its own name: the proposal is the folder they are
  // shown in, never one of them, whose name would hold them all (and itself again).
  if (severalItems) named = fTableModel ? fTableModel->Folder() : nullptr;
  std::string proposed = named ? SaveNameOf(named) : std::string();
  if (severalItems && proposed.empty()) proposed = MakeValidFileName(CfgStr("save", "defaultSavePath", "recovered"));
  // The dialog shows and answers names as text: bytes of the proposal that are no UTF-8 come back
  // changed, and the name answered is still the proposal.
  const std::string proposedShown = QString::fromStdString(proposed).toStdString();
  std::string initial = proposed.empty() ? folder : (folder.empty() ? proposed : folder + "/" + proposed);
  const bool allowOSVolume = Config ? Config->GetBool("main", "allowOSVolumeSave", true) : true;
  const bool allowOSDisk = Config ? Config->GetBool("main", "allowOSDiskSave", true) : true;
  const std::string savePathBefore = fRecovery ? fRecovery->FSavePath : std::string();
  for (;;) {
    const std::string chosen = Dialogs().SaveTargetName(Tr("other_choosedestfolder"), initial, this);
    if (chosen.empty()) return false;
    const std::string refusal = SaveTargetRefusal(chosen, sourceDisk(), diskListEntries(), allowOSVolume, allowOSDisk);
    if (refusal.empty()) {
      std::filesystem::path p(chosen);
      while (p.has_parent_path() && p.filename().empty() && p.parent_path() != p) p = p.parent_path();
      if (!fRecovery) return true;
      if (severalItems) {
        // Several items: the typed path is their folder, and no item takes its name.
        Logger->LogFmt(INFO, "TForm1.ChooseDestFolder: the items go into %s", p.string());
        fRecovery->FSavePath = p.string();
        fRecovery->FSaveAsName.clear();
        return true;
      }
      const bool keptProposal = p.filename().string() == proposed || p.filename().string() == proposedShown;
      if (soleItem && soleItem->isContainer() && !keptProposal) {
        // A folder saved alone keeps its name: a path other than the proposal is the folder it goes into.
        Logger->LogFmt(INFO, "TForm1.ChooseDestFolder: the folder goes into %s", p.string());
        fRecovery->FSavePath = p.string();
        fRecovery->FSaveAsName.clear();
        return true;
      }
      fRecovery->FSavePath = p.parent_path().string();
      if (!soleItem) return true;
      // The one item saved is saved under the name typed (an unchanged proposal keeps its name); it is
      // renamed in the results only once that save has succeeded.
      const std::string typed = p.filename().string();
      // The name is kept as typed; what the folder cannot hold is changed, and the user hears so.
      const std::string kept = TypedFileName(typed);
      if (!typed.empty() && kept != typed) {
        Logger->LogFmt(WARNING, "TForm1.ChooseDestFolder: the name typed cannot be kept; saved as %s", kept);
        MessageDlg("gui_Information", TrFmt("other_typedname_changed", kept), TMsgDlgType::Information, {mrOk}, this);
      }
      fRecovery->FSaveAsName = !typed.empty() && !keptProposal ? kept : std::string();
      // A file of that name stays where it is: the item takes a new name, which the person hears now,
      // with the chance to choose another.
      if (!soleItem->isContainer() && !KeepsNameAtTarget(soleItem)) {
        fRecovery->FSavePath = savePathBefore;
        fRecovery->FSaveAsName.clear();
        initial = chosen;
        continue;
      }
      return true;
    }
    MessageDlg("gui_Warning", Tr(refusal), TMsgDlgType::Warning, {mrOk}, this);
    initial = chosen;
  }
}

bool TForm1::KeepsNameAtTarget(TVolumeItem* item) {
  if (!fRecovery || !fRecovery->hasOption(TRecoveryOption::autoRename)) return true;
  const std::string name = fRecovery->FSaveAsName.empty() ? SaveNameOf(item) : fRecovery->FSaveAsName;
  std::string target = fRecovery->FSavePath;
  if (target.empty() || target.back() != PathDelim) target += PathDelim;
  target += name;
  struct stat st {};
  if (name.empty() || ::lstat(target.c_str(), &st) != 0) return true;
  // The name the save takes: the first free one of the same kind.
  std::string renamed = target;
  if (!GetUniqueFileName(renamed)) return true;
  const std::string newName = renamed.substr(renamed.rfind(PathDelim) + 1);
  Logger->LogFmt(INFO, "TForm1.ChooseDestFolder: %s is there already; the item is saved as %s", target, newName);
  return MessageDlg("gui_Information", TrFmt("other_savename_exists", name, fRecovery->FSavePath, newName),
                    TMsgDlgType::Information, {mrOk, mrCancel}, this) == mrOk;
}

bool TForm1::ChooseFolderForRest() {
  if (!fRecovery) return false;
  // The folder without room is proposed by its own name: the person picks or types another, which is
  // the folder itself (not a file name whose folder is taken).
  std::string initial = fRecovery->FSavePath;
  while (initial.size() > 1 && initial.back() == PathDelim) initial.pop_back();
  if (initial.empty()) initial = GetHomeDir();
  const bool allowOSVolume = Config ? Config->GetBool("main", "allowOSVolumeSave", true) : true;
  const bool allowOSDisk = Config ? Config->GetBool("main", "allowOSDiskSave", true) : true;
  for (;;) {
    std::string chosen = Dialogs().SaveTargetName(Tr("other_choosefolder_rest"), initial, this);
    if (chosen.empty()) return false;
    while (chosen.size() > 1 && chosen.back() == PathDelim) chosen.pop_back();
    const std::string refusal = SaveTargetRefusal(chosen, sourceDisk(), diskListEntries(), allowOSVolume, allowOSDisk);
    std::string why;
    if (!refusal.empty()) {
      MessageDlg("gui_Warning", Tr(refusal), TMsgDlgType::Warning, {mrOk}, this);
    } else if (SaveFolderWritable(chosen, why)) {
      // Made when it was missing: its free room is that of its own volume.
      Logger->LogFmt(INFO, "TForm1.ChooseFolderForRest: the rest goes into %s", chosen);
      fRecovery->FSavePath = chosen;
      return true;
    } else {
      Logger->LogFmt(ERROR, "TForm1.ChooseFolderForRest: the folder %s cannot be written: %s", chosen, why);
      MessageDlg("gui_Error", TrFmt("other_savefolder_cannotwrite", chosen, ReasonShown(why)), TMsgDlgType::Error, {mrOk}, this);
    }
    initial = chosen;
  }
}

void TForm1::ActionViewScanReportExecute() {
  Logger->Log(INFO, "TForm1.ActionViewScanReport");
  if (!FormReport) return;
  const std::string fileName = FlushedLogFileName();
  if (fileName.empty()) return;
  // A log held in memory is read there; the report names the file it goes to.
  FormReport->ShowReport(fileName, LogFileHeld() ? TrFmt("frmreport_memory", LogFileNameInUse()) : std::string());
}

// The main window's side of the engine's listener. Every call but RecoveryTranslate runs on the window
// thread; while a worker runs it is parked in the call queue until the call returns, so the result
// tree may be read here (and only here, or while no worker runs).
#include <QApplication>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <span>

#include "core/config.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/timers.h"
#include "core/utils.h"
#include "core/unicodestream.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoverystatistic.h"
#include "engine/recoverythreads.h"
#include "storage/cacheddisk.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/sysblock.h"
#include "storage/platform/windisk.h"
#include "engine/soundplayer.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/views/chooser.h"
#include "ui/views/dialogservice.h"
#include "ui/views/disklistname.h"
#include "ui/views/doubttext.h"
#include "ui/views/platformservice.h"
#include "ui/views/progressform.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"
#include "ui/views/systemreasons.h"

using enum TLogLevel;

std::string SectorsShown(int64_t blocks, uint32_t blockSize) {
  const std::string bytes = FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(blocks, 0)) * blockSize);
  return blocks == 1 ? TrFmt("other_sectors_one", bytes) : TrFmt("other_sectors", ShownCount(blocks), bytes);
}

namespace {
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A count in its key's sentence: the key with "_one" for exactly one.
std::string CountText(const std::string& key, int64_t count) {
  return count == 1 ? Tr(key + "_one") : TrFmt(key, ShownCount(count));
}

// Where a person finds the list of what could not be read: the scan report's menu command.
std::string ScanReportPlace() { return TrFmt("other_menupath", Tr("menu_extras"), Tr("action_scanreport")); }

// A saved path as the message names it: below the save folder.
std::function<std::string(const std::string&)> BelowSaveFolder(const TSaveParams& p) {
  std::string base = p.FBaseTargetFolder;
  if (!base.empty() && base.back() != PathDelim) base += PathDelim;
  return [base](const std::string& path) {
    return !base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : path;
  };
}

// How much of each list of a save's end a text names: the finished message the first few, pointing to the
// scan report for the rest; the report every name kept. No log may be written in a run, so the report is
// where the rest stays reachable.
struct TListing {
  size_t Notes = TSaveParams::MaxFailureNotes;
  size_t Renames = TSaveParams::MaxRenameNotes;
  bool Report = false;
};
constexpr TListing kMessageListing{};
constexpr TListing kReportListing{SIZE_MAX, SIZE_MAX, true};

// The first names of a list that a text names.
template <class T>
std::span<const T> First(const std::vector<T>& list, size_t limit) {
  return std::span<const T>(list.data(), std::min(list.size(), limit));
}

// The line after a list kept short: how many more there are than the names given, and where they are all
// listed; empty when none.
std::string MoreLine(int32_t count, size_t named, const TListing& listing) {
  if (count <= static_cast<int32_t>(named)) return "";
  const std::string more = ShownCount(count - static_cast<int32_t>(named));
  return "\n" + (listing.Report ? TrFmt("other_savefail_moreleft", more) : TrFmt("other_savefail_morereport", more, ScanReportPlace()));
}

// A saved file the list marked, named with the reason it was marked for and the files it shares clusters with.
std::string DoubtLine(const TSaveParams::TDoubtNote& note, bool damaged,
                      const std::function<std::string(const std::string&)>& below) {
  return DoubtText(below(note.Path), note.Why, damaged, &note.Peers);
}

// How many files of the save failed and why, one line per kept note; then the folders that could not be
// read whole.
std::string SaveFailureText(const TSaveParams& p, uint32_t blockSize, const TListing& listing) {
  // The figures in the form the question before the save showed them.
  if (p.FNoRoomNeeded > 0)
    return TrFmt("other_savefail_noroom", FormatSizeShown(static_cast<uint64_t>(p.FNoRoomNeeded)),
                 FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(p.FNoRoomFree, 0))), p.FBaseTargetFolder);
  const auto below = BelowSaveFolder(p);
  std::string text;
  // The files saved incomplete are in the save folder and counted as saved; the others are not there.
  const int32_t incomplete = std::clamp(p.FSavedIncompleteCount, 0, p.FErrorCount);
  const int32_t notSaved = p.FErrorCount - incomplete;
  if (incomplete > 0 && notSaved > 0)
    text = CountText("other_savethread_incompletecount", incomplete) + " " + CountText("other_savethread_failedmsg", notSaved);
  else if (incomplete > 0)
    text = CountText("other_savethread_incompletemsg", incomplete);
  else if (notSaved > 0)
    text = CountText("other_savethread_failedmsg", notSaved);
  const auto failures = First(p.FFailures, listing.Notes);
  for (const TSaveParams::TFailureNote& n : failures) {
    const std::string name = below(n.Path);
    std::string line;
    switch (n.Kind) {
      case TSaveParams::TFailure::ReadEnded:
        line = n.Removed ? TrFmt("other_savefail_readnothing", name)
                         : TrFmt("other_savefail_readended", name, ShownCount(n.Done), ShownCount(n.Size));
        break;
      case TSaveParams::TFailure::ZeroFilled:
        // How much of it stands as zeros: the sectors the disk could not give, out of the file's size.
        line = TrFmt("other_savefail_zerofilled", name, SectorsShown(n.Done, blockSize),
                     FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(n.Size, 0))));
        break;
      case TSaveParams::TFailure::CreateFolder: line = TrFmt("other_savefail_createfolder", name, ReasonShown(n.SystemText)); break;
      case TSaveParams::TFailure::CreateFile: line = TrFmt("other_savefail_createfile", name, ReasonShown(n.SystemText)); break;
      case TSaveParams::TFailure::WriteShort:
        line = TrFmt(n.Removed ? "other_savefail_writeremoved" : "other_savefail_write", name, ShownCount(n.Done),
                     ShownCount(n.Size), ReasonShown(n.SystemText));
        break;
      case TSaveParams::TFailure::Cancelled:
        line = TrFmt(n.Removed ? "other_savefail_cancelled" : "other_savefail_cancelledkept", name,
                     ShownCount(n.Done), ShownCount(n.Size));
        break;
      case TSaveParams::TFailure::OutsideFolder: line = TrFmt("other_savefail_outside", name); break;
      case TSaveParams::TFailure::Unlocated: line = TrFmt("other_savefail_unlocated", name); break;
      case TSaveParams::TFailure::StreamLost: line = TrFmt("other_savefail_streamlost", name); break;
      case TSaveParams::TFailure::DataIncomplete: line = TrFmt("other_savefail_dataincomplete", name); break;
      case TSaveParams::TFailure::RawFormFailed: line = TrFmt("other_savefail_rawformfailed", name, ReasonShown(n.SystemText)); break;
      case TSaveParams::TFailure::TooDeep: line = TrFmt("other_savefail_toodeep", name, ShownCount(MaxWalkDepth)); break;
      case TSaveParams::TFailure::Exception: line = TrFmt("other_savefail_other", name, ReasonShown(n.SystemText)); break;
    }
    text += "\n" + line;
  }
  text += MoreLine(p.FErrorCount, failures.size(), listing);
  const auto folders = First(p.FIncompleteFolders, listing.Notes);
  for (const std::string& folder : folders)
    text += (text.empty() ? "" : "\n") + TrFmt("other_savefail_folderincomplete", below(folder));
  text += MoreLine(p.FIncompleteFolderCount, folders.size(), listing);
  // Folders left empty: each lies where a folder above it, one saved already, or one at its own path lies;
  // those pointing back at one folder alike are told together, with their count.
  const auto pointsBack = First(p.FPointsBack, listing.Notes);
  size_t pointingBackNamed = 0;
  for (const TSaveParams::TPointsBackNote& n : pointsBack) {
    const std::string key = n.CrossLink     ? "other_savefail_crosslink"
                            : n.SavedBefore ? "other_savefail_savedbefore"
                                            : "other_savefail_pointsback";
    text += (text.empty() ? "" : "\n") + TrFmt(key, below(n.Path), below(n.At));
    if (n.Count > 1) text += " " + CountText("other_savefail_alike", n.Count - 1);
    pointingBackNamed += static_cast<size_t>(std::max(n.Count, 1));
  }
  text += MoreLine(p.FPointsBackCount, pointingBackNamed, listing);
  if (p.FPointsBackNotMade > 0)
    text += (text.empty() ? "" : "\n") + TrFmt("other_savefail_pointsbacknotmade", ShownCount(p.FPointsBackNotMade));
  const auto guessed = First(p.FGuessedFiles, listing.Notes);
  for (const TSaveParams::TDoubtNote& file : guessed) text += (text.empty() ? "" : "\n") + DoubtLine(file, false, below);
  text += MoreLine(p.FGuessedFileCount, guessed.size(), listing);
  return text;
}

// The first step of a disk tool that failed, with the system's reason, in the user's language.
std::string ToolFailureLine(const TDiskToolFailure& f) {
  using TKind = TDiskToolFailure::TKind;
  const std::string why = f.SystemText.empty() ? Tr("other_reason_none") : ReasonShown(f.SystemText);
  const std::string block = ShownCount(f.Block);
  switch (f.Kind) {
    case TKind::None: break;
    case TKind::OpenForWriting:
      // In use only where the exclusive open found it so.
      if (f.SystemText == std::strerror(EBUSY)) return TrFmt("other_disktool_fail_inuse", f.Name);
      return TrFmt("other_disktool_fail_openwrite", f.Name, why);
    case TKind::OpenForReading: return TrFmt("other_disktool_fail_openread", f.Name, why);
    case TKind::Write: return TrFmt("other_disktool_fail_write", f.Name, block, why);
    case TKind::Read: return TrFmt("other_disktool_fail_read", f.Name, block, why);
    case TKind::CreateFile: return TrFmt("other_disktool_fail_createfile", f.Name, why);
    case TKind::WriteFile: return TrFmt("other_disktool_fail_writefile", f.Name, why);
    case TKind::ReadFile: return TrFmt("other_disktool_fail_readfile", f.Name, why);
    case TKind::Flush: return TrFmt("other_disktool_fail_flush", f.Name, why);
  }
  return "";
}

// How far an image or a copy that ended before the disk's end came: the image file holds the disk's first
// bytes only (and its information file says so), or the destination was overwritten up to where the copy
// stopped and holds what it held past it. Empty where there is nothing to tell.
std::string ToolReachText(const TDiskToolRecoveryThread& tool, const TDiskToolReach& reach) {
  if (reach.Whole <= 0) return "";
  const std::string part = FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(reach.Written, 0)));
  const std::string whole = FormatSizeShown(static_cast<uint64_t>(reach.Whole));
  const std::string percent = ShownCount(std::clamp<int64_t>(reach.Written * 100 / reach.Whole, 0, 100));
  if (dynamic_cast<const TCreateImageRecoveryThread*>(&tool)) {
    if (reach.Written <= 0) return reach.Removed ? TrFmt("other_image_nothing", tool.FileName()) : "";
    std::string text = TrFmt("other_image_cutshort", tool.FileName(), part, whole, percent);
    if (reach.InfoWritten) text += " " + TrFmt("other_image_cutshort_info", ImageInfoFileName(tool.FileName()));
    return text;
  }
  if (dynamic_cast<const TCopyDiskRecoveryThread*>(&tool)) {
    const std::string dest = DiskPlaceName(tool.SecondDisk());
    if (reach.Written <= 0) return TrFmt("other_copy_nothingwritten", dest);
    if (reach.StoppedAt < 0) return "";
    return TrFmt("other_copy_overwritten", dest, part, percent);
  }
  return "";
}

// Who holds the device a write onto the disk found busy: the mount the system reports for it (or for one
// of its partitions) now, not the one the disk list saw; empty device where the disk is no device.
struct TDeviceHeld {
  std::string Device;
  std::string Mount;
};
TDeviceHeld DeviceHeldNow(TDisk* disk) {
  TWinDisk* device = nullptr;
  for (int depth = 0; disk && !device && depth < 64; ++depth) {
    device = dynamic_cast<TWinDisk*>(disk);
    TDisk* below = disk->InnerDisk() ? disk->InnerDisk() : disk->ParentDisk();
    if (below == disk) break;
    disk = below;
  }
  TDeviceHeld held;
  if (!device) return held;
  held.Device = device->GetDisplayPath();
  const kvplatform::TPlatformRoots& roots = kvplatform::PlatformRoots();
  const std::vector<kvplatform::TMountEntry> mounts = kvplatform::ReadMountInfo(roots);
  std::vector<std::string> names = {device->DeviceName()};
  for (const kvplatform::TBlockDevice& part : kvplatform::ListPartitions(roots, device->DeviceName())) names.push_back(part.Name);
  for (const std::string& name : names)
    if (held.Mount = kvplatform::MountPointOf(roots, mounts, name); !held.Mount.empty()) break;
  return held;
}

// Why an item the wipe left in place is still there, with the system's reason where it gave one.
std::string WipeLeftLine(const TWipeParams::TLeftNote& n, const TDeviceHeld& held) {
  const std::string why = n.SystemText.empty() ? Tr("other_reason_none") : ReasonShown(n.SystemText);
  if (n.Cancelled) return TrFmt("other_wipeleft_cancelled", n.Path);
  // The device could not be opened for writing: mounted (where the system says now) or held by a program.
  if (n.SystemText == std::strerror(EBUSY) && !held.Device.empty())
    return held.Mount.empty() ? TrFmt("other_wipeleft_busy", n.Path, held.Device)
                              : TrFmt("other_wipeleft_busymounted", n.Path, held.Device, held.Mount);
  switch (n.Result) {
    case TWipeResult::OverwrittenNotDeleted: return TrFmt("other_wipeleft_notdeleted", n.Path, why);
    case TWipeResult::NotWritable: return TrFmt("other_wipeleft_notwritable", n.Path, why);
    case TWipeResult::NotOverwrittenCompletely: return TrFmt("other_wipeleft_notoverwritten", n.Path, why);
    case TWipeResult::FolderHasChildren: return TrFmt("other_wipeleft_haschildren", n.Path);
    case TWipeResult::EmptyFolderNotRemoved: return TrFmt("other_wipeleft_folder", n.Path, why);
    case TWipeResult::VolumeRoot: return TrFmt("other_wipeleft_root", n.Path);
    default: break;
  }
  return n.SystemText.empty() ? TrFmt("other_wipeleft_notwiped_log", n.Path) : TrFmt("other_wipeleft_notwiped", n.Path, why);
}

// The end of a wipe of items: the files wiped (only those), the files of which live files keep a part,
// and what is still there and why.
std::string WipeEndText(const TWipeParams& p, TDisk* disk) {
  const TDeviceHeld held = DeviceHeldNow(disk);
  std::string text = CountText("other_wipeThread_finishedmsg", p.FFilesWiped);
  for (const TWipeParams::TInPart& n : p.FInPart)
    text += "\n" + TrFmt("other_wipe_inpart", n.Path, ShownCount(n.Written), ShownCount(n.Size));
  if (p.FInPartCount > static_cast<int64_t>(p.FInPart.size()))
    text += "\n" + TrFmt("other_wipe_inpart_more", ShownCount(p.FInPartCount - static_cast<int64_t>(p.FInPart.size())));
  if (p.FFilesError > 0) text += "\n" + CountText("other_wipe_filesleft", p.FFilesError);
  if (p.FFoldersError > 0) text += "\n" + CountText("other_wipe_foldersleft", p.FFoldersError);
  for (const TWipeParams::TLeftNote& n : p.FLeft) text += "\n" + WipeLeftLine(n, held);
  const int64_t left = p.FFilesError + p.FFoldersError;
  if (left > static_cast<int64_t>(p.FLeft.size()))
    text += "\n" + TrFmt("other_savefail_more", ShownCount(left - static_cast<int64_t>(p.FLeft.size())));
  // What the file system keeps of items it removed: their names, and how to remove those too.
  if (p.FNamesLeftCount > 0) {
    text += "\n" + CountText("other_wipe_namesleft", p.FNamesLeftCount);
    for (const std::string& path : p.FNamesLeft) text += "\n" + path;
    if (p.FNamesLeftCount > static_cast<int64_t>(p.FNamesLeft.size()))
      text += "\n" + TrFmt("other_savefail_more", ShownCount(p.FNamesLeftCount - static_cast<int64_t>(p.FNamesLeft.size())));
    text += "\n" + Tr("other_wipe_namesleft_hint");
  }
  return text;
}

// The end of a save that did not save everything: failed files, folders not read whole, files saved
// from where their data most likely lie, no room to begin, or a cancel.
bool SaveEndedShort(TRecoveryThread* thread, TRecovery* engine) {
  if (!dynamic_cast<TSaveRecoveryThread*>(thread) || !engine || !engine->FSaveParams) return false;
  const TSaveParams& p = *engine->FSaveParams;
  return p.FErrorCount > 0 || p.FIncompleteFolderCount > 0 || p.FPointsBackCount > 0 || p.FNoRoomNeeded > 0 ||
         p.cancelOperation ||
         p.FPossiblyDamagedCount > 0 || p.FGuessedFileCount > 0 || p.FRawFormCount > 0;
}

// Encrypted files saved in their raw encrypted form: saved, but opened only with their owner's key.
std::string RawFormText(const TSaveParams& p, const std::function<std::string(const std::string&)>& below,
                        const TListing& listing) {
  std::string text;
  const auto files = First(p.FRawForms, listing.Notes);
  for (const TSaveParams::TRawFormNote& file : files)
    text += (text.empty() ? "" : "\n") + TrFmt("other_savefail_rawform", below(file.Path), below(file.Raw));
  return text + MoreLine(p.FRawFormCount, files.size(), listing);
}

// Saved files whose bytes do not fit their kind: saved, but not to be taken for whole.
std::string PossiblyDamagedText(const TSaveParams& p, const std::function<std::string(const std::string&)>& below,
                                const TListing& listing) {
  if (p.FPossiblyDamagedCount <= 0) return "";
  std::string text = CountText("other_savethread_damagedmsg", p.FPossiblyDamagedCount);
  const auto files = First(p.FPossiblyDamaged, listing.Notes);
  for (const TSaveParams::TDoubtNote& file : files) text += "\n" + DoubtLine(file, true, below);
  return text + MoreLine(p.FPossiblyDamagedCount, files.size(), listing);
}

// Items saved under another name than their own, each with the name it got and why: a file of its
// name was there before, or the destination or another item of the save took its name.
std::string RenamedText(const TSaveParams& p, const TListing& listing) {
  if (p.FRenamedCount <= 0) return "";
  const auto below = BelowSaveFolder(p);
  std::string text = Tr("other_saverenamed");
  const auto renamed = First(p.FRenamed, listing.Renames);
  for (const TSaveParams::TRenameNote& n : renamed)
    text += "\n" + TrFmt(n.Existed ? "other_saverenamed_existed" : "other_saverenamed_item", below(n.Own),
                         n.Saved.substr(n.Saved.rfind(PathDelim) + 1));
  return text + MoreLine(p.FRenamedCount, renamed.size(), listing);
}

std::string FolderShown(std::string folder) {
  while (folder.size() > 1 && folder.back() == PathDelim) folder.pop_back();
  return folder;
}

// How many files were saved, and where: the folder the save began to write into.
std::string SavedCountText(const TSaveParams& p, int64_t processed) {
  // The files there, whole or not: those saved incomplete are told below the count.
  int64_t saved = processed + std::max(p.FSavedIncompleteCount, 0);
  // Those that went on into other folders once it was full are counted there.
  for (size_t i = 0; i < p.FMovedTo.size() && i < p.FMovedAfter.size(); ++i)
    if (FolderShown(p.FMovedTo[i]) != FolderShown(p.FFirstFolder)) {
      saved = std::min(saved, p.FMovedAfter[i]);
      break;
    }
  const std::string folder = FolderShown(p.FFirstFolder.empty() ? p.FBaseTargetFolder : p.FFirstFolder);
  return saved == 1 ? TrFmt("other_savethread_finishedmsg_one", folder)
                    : TrFmt("other_savethread_finishedmsg", ShownCount(saved), folder);
}

// The folders the save went on into once its destination had no room left, one line each; the folder
// the count names already is not named again.
std::string MovedText(const TSaveParams& p, int64_t processed) {
  std::string text;
  const int64_t total = processed + std::max(p.FSavedIncompleteCount, 0);
  for (size_t i = 0; i < p.FMovedTo.size(); ++i) {
    const std::string& folder = p.FMovedTo[i];
    if (FolderShown(folder) == FolderShown(p.FFirstFolder)) continue;
    // The files saved there: from the move to the next one, or to the end.
    const int64_t from = i < p.FMovedAfter.size() ? p.FMovedAfter[i] : total;
    const int64_t to = i + 1 < p.FMovedAfter.size() ? p.FMovedAfter[i + 1] : total;
    const int64_t there = std::max<int64_t>(to - from, 0);
    text += "\n" + (there == 1 ? TrFmt("other_savethread_movedto_one", FolderShown(folder))
                                : TrFmt("other_savethread_movedto", ShownCount(there), FolderShown(folder)));
  }
  return text;
}

// Folders nested so deep that a path below them would be longer than the system allows, each saved
// right in the save folder: where each belonged (shortened) and where it went.
std::string MovedUpText(const TSaveParams& p, const TListing& listing) {
  if (p.FMovedUpCount <= 0) return "";
  const auto below = BelowSaveFolder(p);
  std::string text;
  const auto moved = First(p.FMovedUp, listing.Renames);
  for (const TSaveParams::TRenameNote& n : moved)
    text += "\n" + TrFmt("other_savemovedup", ShortenPathName(below(n.Own), 100), below(n.Saved));
  return text + MoreLine(p.FMovedUpCount, moved.size(), listing);
}

// Why a disk stopped answering, in the user's words.
std::string GoneReasonShown(TDisk* disk) {
  const std::string why = disk ? disk->GoneReason() : std::string();
  return ReasonShown(why.empty() ? std::string(kDiskStoppedText) : why);
}

// The finished message of a save that ended short: a cancel first, then what was saved, what failed
// and why, and how many files a stopped save never came to.
std::string SaveEndText(const TSaveParams& p, int64_t saved, TDisk* source, const TListing& listing = kMessageListing) {
  const bool cancelled = p.cancelOperation && p.FNoRoomNeeded == 0;
  std::string text = p.FSourceGone ? TrFmt("other_savethread_diskgonemsg", GoneReasonShown(source)) + "\n"
                     : cancelled   ? Tr("other_savethread_cancelledmsg") + "\n"
                                   : std::string();
  text += SavedCountText(p, saved) + MovedText(p, saved) + MovedUpText(p, listing);
  if (p.FErrorCount > 0 || p.FIncompleteFolderCount > 0 || p.FPointsBackCount > 0 || p.FGuessedFileCount > 0 ||
      p.FNoRoomNeeded > 0)
    text += "\n" + SaveFailureText(p, source ? source->GetBlockSize() : 512, listing);
  if (p.FPossiblyDamagedCount > 0) text += "\n" + PossiblyDamagedText(p, BelowSaveFolder(p), listing);
  if (p.FRawFormCount > 0) text += "\n" + RawFormText(p, BelowSaveFolder(p), listing);
  if (p.FRenamedCount > 0) text += "\n" + RenamedText(p, listing);
  const int64_t notTried = p.FFilesToSave >= 0 ? p.FFilesToSave - p.FFilesReached : 0;
  if (cancelled && notTried > 0) text += "\n" + CountText("other_savethread_nottriedmsg", notTried);
  return text;
}

// The finished message of a save that saved everything: the count, the folders it went on into, the
// items saved under another name.
std::string SaveDoneText(const TSaveParams& p, int64_t saved, const TListing& listing = kMessageListing) {
  std::string text = SavedCountText(p, saved) + MovedText(p, saved) + MovedUpText(p, listing);
  if (p.FRenamedCount > 0) text += "\n" + RenamedText(p, listing);
  return text;
}
}  // namespace

bool TForm1::RecoveryProgress(double percent) {
  bool result = true;
  if (percent == -1.0) {
    if (!fTreeModel) {
      Logger->Log(INFO, "TForm1.RecoveryProgress - setting tree model...");
      setTreeModel(new TVolumeTreeModel(fRecovery.get()));
      setTableModel(nullptr);
    }
    if (ProgressForm && ProgressForm->StopWatch) ProgressForm->StopWatch->Start();
  }
  // The worker waits for this call: the only moment the views may reread the growing tree.
  fFolderTreeAdapter->Refresh();
  // The reading runs ahead of what the operation has looked at: the bar that showed the reading's place
  // does not go back to it.
  if (percent < 0.0)
    fLivePercentShown = -1.0;
  else
    percent = std::max(percent, fLivePercentShown);
  if (ProgressForm) {
    if (ProgressForm->isVisible()) ProgressForm->SetProgress(percent);
    if (ProgressForm->Cancelled) result = false;
  }
  TDisk* disk = fRecovery ? fRecovery->FDisk : nullptr;
  Logger->LogFmt(INFO, "TForm1.Progress %f percent, diskBlock %d, diskErrorCounter=%d", percent,
                 fRecovery ? fRecovery->scanDiskBlock : 0, disk ? disk->GetReadErrorCount() : 0);
  return result;
}

void TForm1::RecoveryLogMessage(int32_t level, const std::string& text) {
  if (ProgressForm) ProgressForm->AddLog(level, text);
}

void TForm1::RecoveryThreadFinished(TRecoveryThread* thread) {
  Logger->Log(INFO, "TForm1.RecoveryThreadFinished");
  // Close ends the command's modal wait; a worker that ended before that show began tells the command
  // to skip the show instead.
  fWorkerFinished = true;
  if (ProgressForm) ProgressForm->Close();

  fFolderTreeAdapter->Refresh();
  fFolderTree->viewport()->update();
  enableControls(true);
  // The worker's page stays; the navigation area gets its buttons back.
  PageControlWizardNavigation->setCurrentWidget(TabSheetWizardNavigation);

  if (dynamic_cast<TSearchItemsThread*>(thread)) {
    Logger->Log(INFO, "TForm1.RecoveryThreadFinished search finished");
    const QModelIndex top = firstTopLevelNode();
    for (int r = 0; top.isValid() && r < fFolderTreeAdapter->rowCount(top); ++r)
      fFolderTree->collapse(fFolderTreeAdapter->index(r, 0, top));
    const QModelIndex found = fRecovery ? fFolderTreeAdapter->IndexOf(fRecovery->SearchResultsItem()) : QModelIndex();
    if (found.isValid() && found.parent() == top) {
      SelectFolderNode(found);
    } else {
      Logger->Log(ERROR, "TForm1.RecoveryThreadFinished error retrieving search node");
    }
  }

  raise();
  activateWindow();

  if (CfgBool("sounds", "enableCompleteSound", false)) {
    const std::string sound = LocateResource("complete", "wav", "sounds");
    if (!sound.empty()) PlaySoundFile(sound);
  }

  fScanDone = dynamic_cast<TScanRecoveryThread*>(thread) != nullptr;
  // What a disk tool failed to read, told at its end, and by the status bar as it is told; a scan's end tells
  // no such count, and the bar keeps the disk's own.
  const bool toldUnread = dynamic_cast<TDiskToolRecoveryThread*>(thread) != nullptr;
  fUnreadToldDisk = fRecovery && toldUnread ? fRecovery->FDisk : nullptr;
  fUnreadTold = fRecovery ? fRecovery->FUnread.Blocks : 0;
  ShowDiskErrors();
  ReportWorkerEnd(thread);
  // A window being closed tells nothing more, but what a save saved before its stop: the program ends.
  if (fCloseWhenIdle && (fEndingOnSignal || !dynamic_cast<TSaveRecoveryThread*>(thread))) return;
  // The header says what comes next before the finished message shows: the scan is over. A disk tool
  // run from the check page keeps that page's header.
  if (fRecovery && fRecovery->FScanType == TScanType::scanLostVolumes && dynamic_cast<TScanRecoveryThread*>(thread))
    setWizardHeader(Tr("wiz_volume"), Tr("wiz_volume_hint"));
  else if (PageControlWizardContent->currentWidget() == TabSheetWizardRecover && selectedScenario() == TScanType::scanWipe)
    setResultsHeader(Tr("wiz_wipe"), Tr("wiz_wipe_hint"));
  else if (PageControlWizardContent->currentWidget() == TabSheetWizardRecover)
    setResultsHeader(Tr("wiz_save"), Tr("wiz_save_hint"));
  // A save that failed is told also when its file was to be shown.
  std::function<void()> finished;
  if (!fOpenAfterSave || SaveEndedShort(thread, fRecovery.get())) finished = FinishedNotice(thread);
  const bool fatal = fRecovery && fRecovery->FFatalErrorCounter > 0;
  auto notice = [this, finished, fatal] {
    if (finished) finished();
    if (fatal) MessageDlg("gui_Error", Tr("other_errorduringscan"), TMsgDlgType::Error, {mrOk}, this);
  };
  // Inside a command's wait the messages come once that wait has ended and the views are final
  // (RunWorkerModal): a modal message here would run inside the progress window's wait.
  if (fInWorkerRun)
    fFinishedNotice = notice;
  else
    notice();
}

void TForm1::ReportWorkerEnd(TRecoveryThread* thread) {
  if (!fRecovery || !Logger) return;
  std::string text;
  if (dynamic_cast<TScanRecoveryThread*>(thread)) {
    const TRecoveryStatistic* stat = fRecovery->FStatistic.get();
    const std::string scan = ChooserScenario && ChooserScenario->Selected() ? ChooserScenario->Selected()->Caption
                                                                              : ScanTypeName(fRecovery->FScanType);
    const bool cancelled = fRecovery->FScanCancelled || fRecovery->cancelOperation;
    text = TrFmt(fRecovery->FDiskGone ? "report_scandiskgone" : cancelled ? "report_scancancelled" : "report_scanended", scan,
                 fRecovery->FDisk ? fRecovery->FDisk->GetName() : std::string(),
                 ShownCount(stat ? stat->TotalFilesFound : 0), ShownCount(stat ? stat->TotalFoldersFound : 0));
  } else if (dynamic_cast<TSaveRecoveryThread*>(thread) && fRecovery->FSaveParams) {
    // What the finished message tells, below the files the save listed one by one.
    const TSaveParams& p = *fRecovery->FSaveParams;
    const int64_t saved = fRecovery->FItemsProcessed;
    std::string folder = p.FBaseTargetFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    text = TrFmt("report_saveended", folder) + "\n" +
           (SaveEndedShort(thread, fRecovery.get()) ? SaveEndText(p, saved, fRecovery->FDisk, kReportListing)
                                                    : SaveDoneText(p, saved, kReportListing));
  } else {
    return;
  }
  // One line of the report each: a line of the log without its time stamp would stand apart from it.
  for (size_t start = 0; start <= text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) Logger->Log(TLogLevel::REPORT, text.substr(start, end - start));
    start = end + 1;
  }
}

std::function<void()> TForm1::FinishedNotice(TRecoveryThread* thread) {
  auto message = [this](const char* captionKey, const std::string& text, TMsgDlgType kind) {
    return [this, captionKey, text, kind] { MessageDlg(captionKey, text, kind, {mrOk}, this); };
  };
  auto info = [&](const char* switchKey, const std::string& text) -> std::function<void()> {
    if (!CfgBool("main", switchKey, true)) return [] {};
    return message("gui_Information", text, TMsgDlgType::Information);
  };
  // A disk tool that failed says why: a cancel, or the errors its worker logged; and what it could not read
  // of its disk (unread, where there was such).
  auto byResult = [&](const char* switchKey, const std::string& base, const std::string& success,
                      const std::string& unread = std::string()) -> std::function<void()> {
    if (thread->getResult()) return info(switchKey, success);
    std::string why;
    if (thread->cancelRequested()) why = "\n" + Tr("other_disktool_cancelled");
    if (!unread.empty()) why += "\n" + unread;
    if (fRecovery && fRecovery->FToolFailure.Kind != TDiskToolFailure::TKind::None)
      why += "\n" + ToolFailureLine(fRecovery->FToolFailure);
    if (!fWorkerErrors.empty()) why += "\n" + Tr("other_wipeThread_errors");
    for (const std::string& line : fWorkerErrors) why += "\n" + line;
    return message("gui_Error", Tr(base + "_error") + why, TMsgDlgType::Error);
  };
  auto toolResult = [&](const char* switchKey, const std::string& base) {
    return byResult(switchKey, base, Tr(base + "_success"));
  };
  // The disk tools that change a disk go back to the disk list, made anew once the user was told. The
  // images, RAID sets and lost volumes a new list would drop are named first, Return keeping them.
  auto thenDiskList = [this](std::function<void()> tell, bool copyDone = false) -> std::function<void()> {
    return [this, tell, copyDone] {
      tell();
      if (copyDone) {
        fCopyDiskSelected = false;
        // The volume page would otherwise ask for a copy's destination again.
        const QSignalBlocker block(ChooserDiskTools);
        ChooserDiskTools->SetSelected(nullptr);
      }
      setWizardContentPage(TabSheetWizardSelectVolume);
      // The volume page reached after a tool is no Continue from the check page: it starts no lost-volume scan.
      fPrevWizardPage = nullptr;
      // The page's own header, step and buttons, not those of the page the tool was started from, also
      // behind the question the refresh may ask.
      updateWizardNavControls();
      updateWizardPageContents();
      updateToolbar();
      if (!ActionrefreshdiskTreeExecute()) updateDiskTreeSelVol();
      updateWizardNavControls();
      updateWizardPageContents();
      updateToolbar();
    };
  };
  const int64_t processed = fRecovery ? fRecovery->FItemsProcessed : 0;
  if (dynamic_cast<TSaveRecoveryThread*>(thread)) {
    if (SaveEndedShort(thread, fRecovery.get())) {
      const TSaveParams& p = *fRecovery->FSaveParams;
      const std::string text = SaveEndText(p, processed, fRecovery->FDisk);
      const bool onlyDamaged = p.FErrorCount == 0 && p.FIncompleteFolderCount == 0 && p.FNoRoomNeeded == 0;
      if (!p.FSourceGone && ((p.cancelOperation && p.FNoRoomNeeded == 0) || onlyDamaged))
        return message("gui_Warning", text, TMsgDlgType::Warning);
      return message("gui_Error", text, TMsgDlgType::Error);
    }
    // Items saved under another name, or into another folder than the one chosen first, are told
    // whatever the settings say about the message.
    const TSaveParams* p = fRecovery ? fRecovery->FSaveParams.get() : nullptr;
    if (!p) return [] {};
    if (p->FRenamedCount > 0 || !p->FMovedTo.empty() || p->FMovedUpCount > 0)
      return message("gui_Information", SaveDoneText(*p, processed), TMsgDlgType::Information);
    return info("show_SaveThread_FinishedMsg", SaveDoneText(*p, processed));
  }
  if (dynamic_cast<TCreateFolderReportRecoveryThread*>(thread))
    return info("show_CreateFolderReportThread_FinishedMsg",
                Tr(fAddingToScanReport ? "other_addtoscanreport_finishedmsg" : "other_CreateFolderReportThread_finishedmsg"));
  if (dynamic_cast<TWipeRecoveryThread*>(thread)) {
    const TWipeParams* wp = fRecovery ? fRecovery->FWipeParams.get() : nullptr;
    if (!wp) return [] {};
    TVolume* wiped = fRecovery ? fRecovery->FAnalyseVolume : nullptr;
    const std::string done = WipeEndText(*wp, wiped ? wiped->getDisk() : nullptr);
    // Files of which live files keep a part, and whatever is still there, are told whatever the settings
    // say about the message.
    const bool leftShort = wp->FInPartCount > 0 || wp->FFilesError > 0 || wp->FFoldersError > 0 || wp->FNamesLeftCount > 0;
    // Each item left is named with its reason in the user's words: the log lines behind them stay in the
    // log. A wipe that overwrote nothing at all failed: told as an error, not a warning.
    const bool nothingOverwritten = wp->FFilesWiped == 0 && wp->FFoldersWiped == 0 && wp->FInPartCount == 0;
    // What the wipe did is told by its counts and notes alone: a line its worker logged (a look at the
    // volume afterwards that tried another file system's reader first) is no reason of the person's.
    if (leftShort && !wp->FLeft.empty() && nothingOverwritten) return message("gui_Error", done, TMsgDlgType::Error);
    if (leftShort) return message("gui_Warning", done, TMsgDlgType::Warning);
    return info("show_WipeThread_FinishedMsg", done);
  }
  if (auto* wipe = dynamic_cast<TWipeDiskRecoveryThread*>(thread)) {
    // A volume's wipe is told as one, naming it: its disk's other sectors are as they were.
    const bool volume = wipe->Disk() && !wipe->Disk()->GetIsPhysical();
    const std::string base = volume ? "other_wipevolumeThread_finishedmsg" : "other_wipediskThread_finishedmsg";
    const std::string named = volume ? "\n" + DiskPlaceName(wipe->Disk()) : std::string();
    return thenDiskList(byResult("show_WipeDiskThread_FinishedMsg", base, Tr(base) + named));
  }
  if (dynamic_cast<TScanRecoveryThread*>(thread)) {
    const std::string s = Lower(ScanTypeName(selectedScenario()));
    // Nor is a scan whose disk stopped answering: the user is told why it ended, and that what it lists
    // is what it found until then.
    if (fRecovery && fRecovery->FDiskGone)
      return message("gui_Warning", TrFmt("other_scan_diskgonemsg", GoneReasonShown(fRecovery->FDisk)), TMsgDlgType::Warning);
    // What the scan could not read of its disk, told whatever the settings say about the message.
    const std::string unread = fRecovery && fRecovery->FUnread.Blocks > 0
                                   ? "\n" + TrFmt("other_scan_unread",
                                                  SectorsShown(fRecovery->FUnread.Blocks, fRecovery->FUnread.BlockSize),
                                                  DiskPlaceName(fSelectedDisk), ScanReportPlace())
                                   : std::string();
    // A cancelled scan is no finished one: the user is told that its results are incomplete.
    if (fRecovery && (fRecovery->FScanCancelled || fRecovery->cancelOperation))
      return message(unread.empty() ? "gui_Information" : "gui_Warning", Tr("other_scan_cancelledmsg") + unread,
                     unread.empty() ? TMsgDlgType::Information : TMsgDlgType::Warning);
    std::string text = Tr("other_" + s + "_finishedmsg");
    // A lost-volume scan ends on the disk list: the message says how many volumes it added there, as
    // the progress window counted them. The other scans say what they found, as the progress window did.
    if (fRecovery && fRecovery->FScanType == TScanType::scanLostVolumes && fRecovery->FStatistic) {
      const int64_t found = fRecovery->FStatistic->TotalVolumesFound + fRecovery->FStatistic->TotalDisksFound;
      text += "\n" + (found == 0 ? Tr("other_scanlostvolumes_none") : CountText("other_scanlostvolumes_found", found));
    } else if (fRecovery && fRecovery->FStatistic) {
      text += "\n" + TrFmt("other_scan_foundcounts", ShownCount(fRecovery->FStatistic->TotalFilesFound),
                           ShownCount(fRecovery->FStatistic->TotalFoldersFound));
      // A deleted-files scan lists the files still there beside the deleted ones: how many are which.
      if (fRecovery->FStatistic->TotalDeletedFilesFound > 0)
        text += " " + CountText("other_scan_founddeleted", fRecovery->FStatistic->TotalDeletedFilesFound);
    }
    // A deleted-files scan that met folders of an earlier file system offers the scenario that reads them,
    // whatever the settings say about the message.
    if (fRecovery && fRecovery->FScanType == TScanType::scanDeletedFiles && fRecovery->FEarlierVolume != TFileSystemType::None &&
        FormattedVolumeOffered()) {
      const std::string asked = text + unread + "\n\n" +
                                TrFmt("other_scandeletedfiles_earliervolume", Tr("op_formatted"), FileSystemName(fRecovery->FEarlierVolume));
      auto alive = FAlive;
      return [this, asked, alive] {
        if (MessageDlg("gui_confirmation", asked, TMsgDlgType::Confirmation, {mrYes, mrNo}, this) != mrYes) return;
        // It starts once this message and the scan that asked it have ended.
        QTimer::singleShot(0, this, [alive] {
          if (TForm1* form = *alive) form->RunFormattedVolume();
        });
      };
    }
    if (!unread.empty()) return message("gui_Warning", text + unread, TMsgDlgType::Warning);
    return info(("show_" + s + "_finishedmsg").c_str(), text);
  }
  // An image or a copy that holds zeros where its disk did not read is no exact copy: told whatever the
  // settings say about the message, with the count and where the sectors are listed.
  const int64_t unreadBlocks = fRecovery ? fRecovery->FUnread.Blocks : 0;
  // A made image is named where it is, with the checksum to compare a copy of it with.
  auto ImageMadeText = [this](const std::string& file) {
    const std::string md5 = fRecovery ? fRecovery->FImageMd5 : std::string();
    return Tr("other_CreateImageThread_finishedmsg_success") + "\n" +
           (md5.empty() ? TrFmt("other_image_where", file) : TrFmt("other_image_wheremd5", file, md5));
  };
  auto* tool = dynamic_cast<TDiskToolRecoveryThread*>(thread);
  const bool onlyUnread = unreadBlocks > 0 && !thread->cancelRequested() && fRecovery &&
                          fRecovery->FToolFailure.Kind == TDiskToolFailure::TKind::None && fWorkerErrors.empty();
  const std::string sectors = fRecovery ? SectorsShown(unreadBlocks, fRecovery->FUnread.BlockSize) : std::string();
  // An image or a copy that ended before the disk's end says how much it holds or overwrote.
  const std::string reach = tool && fRecovery && !thread->getResult() ? ToolReachText(*tool, fRecovery->FToolReach) : "";
  auto withReach = [&reach](std::string text) { return reach.empty() ? text : text.empty() ? reach : text + "\n" + reach; };
  if (dynamic_cast<TCreateImageRecoveryThread*>(thread) && unreadBlocks > 0) {
    const std::string told = TrFmt("other_image_unread", sectors, DiskPlaceName(tool->Disk()),
                                   ImageInfoFileName(tool->FileName()), ScanReportPlace());
    if (thread->getResult()) return message("gui_Warning", ImageMadeText(tool->FileName()) + "\n" + told,
                                            TMsgDlgType::Warning);
    return byResult("show_CreateImageThread_FinishedMsg", "other_CreateImageThread_finishedmsg", "", withReach(told));
  }
  if (dynamic_cast<TCopyDiskRecoveryThread*>(thread) && unreadBlocks > 0) {
    const std::string told = TrFmt("other_copy_unread", sectors, DiskPlaceName(tool->Disk()),
                                   DiskPlaceName(tool->SecondDisk()), ScanReportPlace());
    if (thread->getResult() || onlyUnread)
      return thenDiskList(message("gui_Warning", Tr("other_CopyDiskThread_finishedmsg_success") + "\n" + told,
                                  TMsgDlgType::Warning),
                          true);
    return thenDiskList(byResult("show_CopyDiskThread_FinishedMsg", "other_CopyDiskThread_finishedmsg", "", withReach(told)), true);
  }
  if (dynamic_cast<TCreateImageRecoveryThread*>(thread))
    return byResult("show_CreateImageThread_FinishedMsg", "other_CreateImageThread_finishedmsg",
                    ImageMadeText(tool->FileName()), reach);
  if (dynamic_cast<TRestoreImageRecoveryThread*>(thread))
    return thenDiskList(toolResult("show_RestoreImageThread_FinishedMsg", "other_RestoreImageThread_finishedmsg"));
  if (dynamic_cast<TCopyDiskRecoveryThread*>(thread))
    return thenDiskList(byResult("show_CopyDiskThread_FinishedMsg", "other_CopyDiskThread_finishedmsg",
                                 Tr("other_CopyDiskThread_finishedmsg_success"), reach),
                        true);
  if (dynamic_cast<TCleanupDiskRecoveryThread*>(thread)) {
    // The free space is overwritten; the folders still hold what they hold of deleted files, the clean-up's
    // own fill files among them. A folder of its own it could not remove is named, to be deleted by hand.
    const std::string folder = fRecovery ? fRecovery->FCleanupFolder : std::string();
    std::string done = Tr("other_CleanupDiskThread_finishedmsg_success") + "\n" + Tr("other_cleanup_namesstay");
    if (!folder.empty()) done += "\n" + TrFmt("other_cleanup_ownnames", folder);
    if (thread->getResult() && fRecovery && fRecovery->FCleanupFolderLeft)
      return message("gui_Warning", done + "\n\n" + TrFmt("other_cleanup_folderleft", folder), TMsgDlgType::Warning);
    return byResult("show_CleanupDiskThread_FinishedMsg", "other_CleanupDiskThread_finishedmsg", done);
  }
  if (dynamic_cast<TRefreshDiskRecoveryThread*>(thread))
    return toolResult("show_RefreshDiskThread_FinishedMsg", "other_RefreshDiskThread_finishedmsg");
  return [] {};
}

void TForm1::RecoveryCurrentItem(const std::string& text) {
  if (ProgressForm) ProgressForm->SetText2(WrapLongPath(text));
}

// Hiding the progress window does not end the command's wait: only Close does (ShowModal).
void TForm1::HideProgressForQuestion() {
  if (ProgressForm && ProgressForm->isVisible()) ProgressForm->hide();
}

void TForm1::ShowProgressAfterQuestion() {
  if (ProgressForm && ProgressForm->InModalShow() && !ProgressForm->isVisible()) ProgressForm->show();
}

int32_t TForm1::RecoveryConfirmOverwrite(const std::string& fileName) {
  HideProgressForQuestion();
  const int answer = MessageDlg("other_fileexists", TrFmt("other_confirmoverwrite", fileName),
                                TMsgDlgType::Confirmation, {mrYes, mrNo, mrYesToAll, mrNoToAll, mrCancel}, this);
  ShowProgressAfterQuestion();
  switch (answer) {
    case mrYes: return 1;
    case mrNo: return 2;
    case mrYesToAll: return 4;
    case mrNoToAll: return 5;
    default: return 3;
  }
}

void TForm1::diskListChanged() {
  Logger->Log(INFO, "TForm1.diskListChanged");
  updateDiskTreeSelVol();
}

void TForm1::RecoveryItemChanged(TVolumeItem* item) {
  if (!fTreeModel || !item) return;
  if (fRecovery && item == fRecovery->SearchResultsItem()) {
    if (ProgressForm) ProgressForm->SetText2(TrFmt("search_itemsfound", ShownCount(item->getChildCount(true))));
    return;
  }
  fFolderTreeAdapter->Refresh();
  fFolderTree->viewport()->update();
  const QModelIndex top = firstTopLevelNode();
  if (top.isValid() && !fFolderTree->isExpanded(top)) {
    fFolderTree->scrollTo(top);
    expandFolderTree(top, 1);
  }
}

std::string TForm1::RecoveryTranslate(const std::string& key) {
  // An engine key without a text reads as itself, as it does without a window: the engine then falls
  // back to its own name (a carved type's folder is named after its major part, not "core_Category_...").
  const std::string languageKey = "core_" + key;
  std::string text = Tr(languageKey);
  return text == languageKey ? key : text;
}

void TForm1::RecoveryInfoMsg(const std::string& text, int32_t kind) {
  (void)kind;
  if (!ProgressForm) return;
  ProgressForm->SetText2(text);
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

int32_t TForm1::RecoveryDiskFull(int64_t neededBytes, int64_t freeBytes, const std::string& path) {
  int32_t result = DiskFullCancel;
  HideProgressForQuestion();
  std::string folder = path;
  int64_t free = freeBytes;
  // Before the save nothing failed: the destination only has less room than the selection needs.
  const bool before = fRecovery && fRecovery->FAskingBeforeSave;
  // A folder chosen without room either is asked about again, with its own figures.
  for (;;) {
    const std::string text = TrFmt(before ? "other_DiskFull_before" : "other_DiskFull",
                                   FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(neededBytes, 0))),
                                   FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(free, 0))), folder);
    const int answer = before ? MessageDlg("gui_Warning", text, TMsgDlgType::Warning, {mrYes, mrIgnore, mrCancel}, this)
                              : MessageDlg("gui_Error", text, TMsgDlgType::Error, {mrYes, mrIgnore, mrCancel}, this);
    // Ignore leaves this file unsaved and goes on (before the save: goes on anyway).
    if (answer == mrIgnore) {
      result = DiskFullSkip;
      break;
    }
    if (answer != mrYes || !ChooseFolderForRest() || !fRecovery) break;
    folder = fRecovery->FSavePath;
    int64_t total = 0;
    Platform().DiskFree(folder, total, free);
    if (free >= neededBytes) {
      result = DiskFullRetry;
      break;
    }
  }
  ShowProgressAfterQuestion();
  return result;
}

void TForm1::RecoveryStatistics(TRecoveryStatistic* stat) {
  if (!ProgressForm || !stat) return;
  ProgressForm->SetText3(TrFmt("progressfrm_foundfilesfolders", ShownCount(stat->TotalFilesFound),
                                  ShownCount(stat->TotalFoldersFound)));
  // What a lost-volume scan finds becomes a partition of the disk, counted by the engine as a disk: the
  // user is told of the volumes listed.
  if (fRecovery && fRecovery->FScanType == TScanType::scanLostVolumes) {
    ProgressForm->SetText4(
        TrFmt("progressfrm_foundlostvolumes", ShownCount(stat->TotalVolumesFound + stat->TotalDisksFound)));
    return;
  }
  ProgressForm->SetText4(TrFmt("progressfrm_foundvolumesdisks", ShownCount(stat->TotalVolumesFound),
                                  ShownCount(stat->TotalDisksFound)));
}

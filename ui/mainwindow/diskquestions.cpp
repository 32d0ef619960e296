/*
 * Builds the texts and checks asked before a disk is written or the disk list is made anew: a disk
 * described the way a person knows it, whether its device still holds it, a Yes/No question that
 * defaults to No, and the lines naming the disks a new list drops. FirstBelow walks from a disk
 * through its inner disk, else its parent, and returns the first non-empty answer of a probe. The
 * description, the model lookup and the device check are all built on it.
 */
#include "ui/mainwindow/diskquestions.h"

#include <algorithm>
#include <cstdint>

#include "core/lang.h"
#include "core/logging.h"
#include "core/utils.h"
#include "storage/disks.h"
#include "storage/platform/windisk.h"
#include "storage/raiddisk.h"
#include "ui/views/dialogservice.h"

namespace {
// The line break of the language texts the lines go into.
constexpr const char* kLineBreak = "\r\n";

// The disks below disk, nearest first: a cache's inner disk, a partition's parent.
template <class TFound>
std::string FirstBelow(TDisk* disk, TFound found) {
  // The walk starts at disk itself and stops at a disk that names itself as the one below. It
  // gives up after 64 steps.
  for (int depth = 0; disk && depth < 64; ++depth) {
    if (std::string s = found(disk); !s.empty()) return s;
    TDisk* below = disk->InnerDisk() ? disk->InnerDisk() : disk->ParentDisk();
    if (below == disk) break;
    disk = below;
  }
  return "";
}

std::string ProductOf(TDisk* disk) {
  return FirstBelow(disk, [](TDisk* d) {
    auto* drive = dynamic_cast<TWinDisk*>(d);
    return drive ? drive->Product() : std::string();
  });
}
}  // namespace

std::string DiskAsKnown(TDisk* disk) {
  if (!disk) return "";
  const std::string name = disk->GetName();
  std::string text = name;
  const std::string own = disk->GetDisplayPath();
  if (!own.empty()) {
    text += kLineBreak + TrFmt("other_disk_device", own);
  } else if (const std::string whole = FirstBelow(disk, [](TDisk* d) { return d->GetDisplayPath(); }); !whole.empty()) {
    text += kLineBreak + TrFmt("other_disk_devicepart", whole);
  }
  if (const std::string product = ProductOf(disk); !product.empty() && name.find(product) == std::string::npos)
    text += kLineBreak + TrFmt("other_disk_model", product);
  // A negative size is shown as 0.
  text += kLineBreak + TrFmt("other_disk_size", FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(disk->GetSize(), 0))));
  return text;
}

bool DiskStillAsListed(TDisk* disk, QWidget* parent) {
  TWinDisk* device = nullptr;
  // The probe's text only ends the walk. What it leaves behind is the nearest TWinDisk, and a disk
  // with none passes the check.
  FirstBelow(disk, [&device](TDisk* d) {
    device = dynamic_cast<TWinDisk*>(d);
    return device ? std::string("found") : std::string();
  });
  if (!device || device->StillTheListedDisk()) return true;
  Logger->LogFmt(TLogLevel::ERROR, "%s: the device no longer holds the disk listed; nothing is started", disk->GetName());
  MessageDlg("gui_Error", TrFmt("other_diskchanged", DiskAsKnown(disk)), TMsgDlgType::Error, {mrOk}, parent);
  return false;
}

bool ConfirmedDiskWrite(const std::string& text, QWidget* parent) {
  return Dialogs().MessageDlgDefault("other_question", text, TMsgDlgType::Confirmation, {mrYes, mrNo}, mrNo, parent) == mrYes;
}

std::string DroppedDiskLines(const std::vector<TDisk*>& disks) {
  std::string lines;
  for (TDisk* d : disks) {
    std::string line = d->GetName();
    // A disk that is its own parent has none.
    TDisk* on = d->ParentDisk() != d ? d->ParentDisk() : nullptr;
    if (d->GetIsLostVolume())
      line = on ? TrFmt("other_refreshdrops_lost", line, on->GetName()) : line + " (" + Tr("vol_lostvolume") + ")";
    else if (dynamic_cast<TRAIDDisk*>(d))
      line = TrFmt("other_refreshdrops_raid", line);
    lines += (lines.empty() ? "" : kLineBreak) + line;
  }
  return lines;
}

/*
 * Turns a system failure text into the wording shown to the user. Each listed errno is compared by
 * its strerror text, then the disk layer's own texts are tried. A text that matches none is
 * returned unchanged.
 */
#include "ui/views/systemreasons.h"

#include <cerrno>
#include <cstring>

#include "core/lang.h"
#include "storage/disks.h"

std::string ReasonShown(const std::string& systemText) {
  static const struct {
    int Code;
    const char* Key;
  } kReasons[] = {{EPERM, "syserr_notpermitted"}, {EACCES, "syserr_accessdenied"}, {ENOENT, "syserr_notfound"},
                  {ENOSPC, "syserr_nospace"},     {EROFS, "syserr_readonly"},      {EIO, "syserr_io"},
                  {EBUSY, "syserr_busy"},         {ENOTDIR, "syserr_notafolder"},  {EISDIR, "syserr_isafolder"},
                  {ENAMETOOLONG, "syserr_nametoolong"}};
  // The match is on exact text, so it holds only when the caller's text is strerror's wording for
  // that code.
  for (const auto& r : kReasons)
    if (systemText == std::strerror(r.Code)) return Tr(r.Key);
  if (systemText == kReadOnlyDeviceText) return Tr("syserr_devicereadonly");
  if (systemText == kOtherDiskText) return Tr("syserr_otherdisk");
  if (systemText == kDiskRemovedText) return Tr("syserr_diskremoved");
  if (systemText == kImageCutText) return Tr("syserr_imagecut");
  if (systemText == kDiskStoppedText) return Tr("syserr_diskstopped");
  return systemText;
}

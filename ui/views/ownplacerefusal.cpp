/*
 * OwnPlaceRefusedTold asks OwnPlaceRefused whether a disk read in this run holds the path. On a
 * hit it logs the refusal, shows the warning built by OwnPlaceRefusalText, and answers true.
 */
#include "ui/views/ownplacerefusal.h"

#include "core/lang.h"
#include "core/logging.h"
#include "core/ownfiles.h"
#include "ui/views/dialogservice.h"

std::string OwnPlaceRefusalText(const std::string& path, const std::string& disk) {
  // An empty disk name selects the text that names no disk.
  return disk.empty() ? TrFmt("ownfiles_refused_nodisk", path) : TrFmt("ownfiles_refused", path, disk);
}

void TellOwnPlaceRefused(const std::string& path, const std::string& disk, QWidget* parent) {
  if (Logger) Logger->LogFmt(TLogLevel::INFO, "%s not written: it lies on a disk read in this run (%s)", path, disk);
  MessageDlg("gui_Warning", OwnPlaceRefusalText(path, disk), TMsgDlgType::Warning, {mrOk}, parent);
}

bool OwnPlaceRefusedTold(const std::string& path, QWidget* parent) {
  std::string disk;
  if (!OwnPlaceRefused(path, &disk)) return false;
  TellOwnPlaceRefused(path, disk, parent);
  return true;
}

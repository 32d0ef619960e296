#include "ui/mainwindow/ownfilesnotice.h"

#include "core/lang.h"
#include "core/logging.h"
#include "ui/views/dialogservice.h"

std::string OwnFilesNoticeText(const std::vector<TOwnPlace>& places) {
  // An empty line, then one line for each place.
  std::string lines = "\n";
  for (const TOwnPlace& place : places) {
    const std::string key = "ownfiles_" + place.What;
    lines += "\n- " + TrFmt(key.c_str(), place.Path);
  }
  return TrFmt("ownfiles_onsource", lines);
}

void TellOwnFilesOnSource(QWidget* parent) {
  const std::vector<TOwnPlace> places = TakeOwnPlacesOnSourceNotice();
  if (places.empty()) return;
  for (const TOwnPlace& place : places)
    if (Logger) Logger->LogFmt(TLogLevel::INFO, "the disk being read holds the %s place %s: nothing of ours goes there", place.What, place.Path);
  MessageDlg("gui_Information", OwnFilesNoticeText(places), TMsgDlgType::Information, {mrOk}, parent);
}

/*
 * Tells the person in dialogs about the program's own places (log, settings, temporary files) that
 * lie on the disk being read, and at the end of a run asks whether held-back settings should be
 * written there. TellOwnFilesOnSource builds its text through OwnFilesNoticeText, and
 * AskToSaveHeldSettings passes the answer to Config.
 */
#include "ui/mainwindow/ownfilesnotice.h"

#include "core/config.h"
#include "core/lang.h"
#include "core/logging.h"
#include "ui/views/dialogservice.h"

std::string OwnFilesNoticeText(const std::vector<TOwnPlace>& places) {
  // An empty line, then one line for each place.
  std::string lines = "\n";
  for (const TOwnPlace& place : places) {
    // A place whose What is "log" is looked up as "ownfiles_log", with its Path filled into that
    // text.
    const std::string key = "ownfiles_" + place.What;
    lines += "\n- " + TrFmt(key.c_str(), place.Path);
  }
  return TrFmt("ownfiles_onsource", lines);
}

void TellOwnFilesOnSource(QWidget* parent) {
  const std::vector<TOwnPlace> places = TakeOwnPlacesOnSourceNotice();
  // With no place to report, nothing is logged and no dialog opens.
  if (places.empty()) return;
  for (const TOwnPlace& place : places)
    if (Logger) Logger->LogFmt(TLogLevel::INFO, "the disk being read holds the %s place %s: nothing of ours goes there", place.What, place.Path);
  MessageDlg("gui_Information", OwnFilesNoticeText(places), TMsgDlgType::Information, {mrOk}, parent);
}

void AskToSaveHeldSettings(const std::string& diskText, QWidget* parent) {
  if (!Config || !Config->UserWriteHeldBySource()) return;
  // The text without a disk name is used when diskText is empty, so no blank name appears.
  const std::string text = TrFmt(diskText.empty() ? "ownfiles_settingsheld_nodisk" : "ownfiles_settingsheld",
                                 Config->UserLayer->FileName, diskText);
  const bool save =
      Dialogs().MessageDlgDefault("other_question", text, TMsgDlgType::Confirmation, {mrYes, mrNo}, mrNo, parent) == mrYes;
  if (Logger)
    Logger->LogFmt(TLogLevel::INFO, "settings changed while their disk was read: %s", save ? "saved there at the end" : "not saved");
  // Called for both answers, so Config learns whether to write or skip at the end.
  Config->AllowUserWriteOnSourceAtEnd(save);
}

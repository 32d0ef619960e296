#pragma once
// The person is told once per run, in the window, when the disk chosen to recover from holds folders of
// the program's own (its log, settings or temporary files), and what happens to them instead.

#include <string>
#include <vector>

#include "core/ownfiles.h"

class QWidget;

// The text for the places on the disk being read, one line each, in the user's language.
std::string OwnFilesNoticeText(const std::vector<TOwnPlace>& places);
// Shows the notice when the disk being read holds a place of ours and the person was not told yet.
void TellOwnFilesOnSource(QWidget* parent);
// At the end of a run: settings changed while a disk read in this run held their file were not written
// there. Asks, naming that disk (diskText, empty when not known), whether to write them there now; Return
// takes No. Nothing is asked when no change waits so.
void AskToSaveHeldSettings(const std::string& diskText, QWidget* parent);

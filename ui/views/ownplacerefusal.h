#pragma once
// What the person is told when a place chosen for a file of ours (a report, a printed report, a saved
// selection, a list, the temporary folder) lies on a disk read in this run (see core/ownfiles.h).

#include <string>

class QWidget;

// The refusal in the person's words: the place, the disk that holds it, and why nothing of ours goes there.
std::string OwnPlaceRefusalText(const std::string& path, const std::string& disk);
// Shows that refusal as a warning.
void TellOwnPlaceRefused(const std::string& path, const std::string& disk, QWidget* parent);
// Asks the opener's question about a place chosen for a file of ours; when a disk read in this run holds
// it, tells why and answers true (the caller asks for another place).
bool OwnPlaceRefusedTold(const std::string& path, QWidget* parent);

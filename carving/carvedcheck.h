#pragma once
// A file found by its content is checked as its kind is when the carving closes it: its own end may lie
// before the end the carving gave it (it is cut there), and its structure may break before that end (it
// is told possibly damaged). Where the carving did not know the end, a broken file is cut where it broke,
// and blank blocks before that are left out: a photo whose rest lies elsewhere is never listed as the
// megabytes of whatever follows its first run.

#include <cstdint>
#include <string>

#include "carving/streamanalyser.h"
#include "engine/contentkind.h"

// The kind whose check a carved type takes (the kind registry's type map); None for a type without one.
TContentKind CarvedKindOf(const std::string& mime);
// Of a type whose check the search takes only its parts from: the kind whose walk finds the parts its structure
// places (a camera's RAW built on TIFF, an AIFF recording, a tar archive, a compound document); None for others.
TContentKind CarvedPartsKindOf(const std::string& mime);

struct TCarvedLimits {
  // A file of a kind that tells its end as it goes (JPEG, PNG, GIF) is walked this far at most.
  int64_t MaxPrefix = 64 << 20;
  // A file whose check needs it whole (its tables at its end) is checked up to this size; a movie's box
  // or chunk walk reads only headers and tables, whatever its size.
  int64_t MaxWhole = 256 << 20;
};

struct TCarvedVerdict {
  int64_t Size = 0;     // the size to list: the carved size, or less where the file was cut
  bool Broken = false;  // its structure breaks before its end
  bool Checked = false; // the check gave a verdict
  int64_t BrokeAt = -1; // where, when Broken
  TContentWalk Walk;    // where the walk of the kind got to
  bool Incomplete = false;  // sound as far as it goes, but a part it cannot be used without is missing
};

// size: the carved size; endOpen: the carving closed the file at the next find or at the disk's end,
// not at an end its analyser found; blockSize: the disk's block (the carved file starts on one).
TCarvedVerdict CheckCarvedFile(TContentKind kind, int64_t size, bool endOpen, uint32_t blockSize,
                               const TContentReader& read, const TCarvedLimits& limits = {});

// Of a file whose structure broke where nothing tells (a TIFF whose header leads to no directory), carved to
// the next find: where the first block of text after its first block begins (what follows the break lies
// there, and blank space before it is left out too); size where no block within limit is text.
int64_t CutBeforeText(int64_t size, uint32_t blockSize, const TContentReader& read, int64_t limit = 256 << 20);

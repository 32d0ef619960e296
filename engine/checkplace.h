#pragma once
// Where a kind check's bytes lie on the disk, so that a picture decoded once in a scan is not decoded again
// by the next check of the same bytes: a deleted photo is checked where its first cluster is placed, again
// when the deleted files are judged, and as the content search closes it.

#include <cstdint>
#include <string>

#include "engine/contentkind.h"

// Turns the verdicts on for one disk while a scan of it runs; they are forgotten when it ends.
class TPictureVerdictScope {
public:
  explicit TPictureVerdictScope(const void* disk);
  ~TPictureVerdictScope();
  TPictureVerdictScope(const TPictureVerdictScope&) = delete;
  TPictureVerdictScope& operator=(const TPictureVerdictScope&) = delete;

private:
  const void* FDisk;
};

// While it lives, a check's window over read (the very reader object) knows that read(ofs) gives the bytes
// of disk at base + ofs, for every ofs of the file. Only where that holds is one given.
class TCheckPlace {
public:
  TCheckPlace(const TContentReader& read, const void* disk, int64_t base);
  ~TCheckPlace();
  TCheckPlace(const TCheckPlace&) = delete;
  TCheckPlace& operator=(const TCheckPlace&) = delete;

  // The place of a window made over read on this thread now: false where none is given.
  static bool Of(const TContentReader& read, const void*& disk, int64_t& base);

private:
  const TContentReader* FRead;
  const void* FDisk;
  int64_t FBase;
  TCheckPlace* FOuter;
};

// A picture's decode verdict by where its bytes lie on the disk: -1 where it was not decoded there in this
// scan, else whether it decoded cleanly.
int FindPictureVerdict(const void* disk, int64_t at, int64_t size);
void NotePictureVerdict(const void* disk, int64_t at, int64_t size, bool clean);
// Pictures the checks decoded in this process so far: a count the tests bound.
uint64_t PicturesDecoded();
void NotePictureDecoded();

// A whole check's answer by where the file's bytes lie, their length and the extension that names the kind:
// a deleted file the FAT scanner checked while the scan held its bytes is neither read nor walked again when
// the deleted files are judged at the scan's end.
struct TKeptCheck {
  TContentFit Fit = TContentFit::Unknown;
  TContentKind Kind = TContentKind::None;
};
bool FindKindCheck(const void* disk, int64_t at, int64_t size, const std::string& extension, TKeptCheck& kept);
void NoteKindCheck(const void* disk, int64_t at, int64_t size, const std::string& extension, const TKeptCheck& kept);

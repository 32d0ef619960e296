// Compound files (OLE2): Word, Excel and PowerPoint documents of the older form. Writers also save the newer
// form (a ZIP) and RTF or HTML under these names, and FAT's short names give a .docx three letters
// (REPORT~1.DOC): such a file is checked as what it begins as.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

constexpr char kOle2Magic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// The compound file, a ZIP, RTF, or HTML (after a byte-order mark and blanks).
bool OfficeStarts(const uint8_t* h, size_t n) {
  if (HeadHas(h, n, 0, kOle2Magic, 8) || HeadHas(h, n, 0, "PK\x03\x04", 4) || HeadHas(h, n, 0, "{\\rtf", 5))
    return true;
  size_t i = HeadHas(h, n, 0, "\xEF\xBB\xBF", 3) ? 3 : 0;
  while (i < n && i < 256 && (h[i] == ' ' || h[i] == '\t' || h[i] == '\r' || h[i] == '\n')) ++i;
  return i < n && h[i] == '<';
}

TContentFit CompoundCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  uint8_t head[8];
  if (!w.bytes(0, head, sizeof head)) return TContentFit::Unknown;
  if (HeadHas(head, sizeof head, 0, kOle2Magic, 8)) return contentkind::CheckCompound(w, walk);
  if (HeadHas(head, sizeof head, 0, "PK\x03\x04", 4)) return contentkind::CheckZip(w, walk);
  return TContentFit::Unknown;
}

}  // namespace

const TKindDescription& CompoundKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Compound,
      .Name = "compound file",
      .Forms = {{{"doc", "xls", "ppt"}, 8, OfficeStarts}},
      .Mimes = {"application/ole2", "application/msword", "application/msexcel", "application/mspowerpoint",
                "application/mspublisher", "application/ichitaro"},
      // The content search measures a find by its own sector table and takes from the check only the sectors of
      // the file's own tables (a find there is none of its own): the old Word forms its signature list files
      // under the same types are no compound files.
      .Search = TKindSearch::Parts,
      .Check = CompoundCheck,
  };
  return kind;
}

// PDF documents.

#include <algorithm>

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// Readers accept a little before the header.
bool PdfStarts(const uint8_t* h, size_t n) {
  // The header must end within the first 1024 bytes, or within n if that is smaller. With n of
  // 2000, i runs from 0 to 1019.
  for (size_t i = 0; i + 5 <= std::min<size_t>(n, 1024); ++i)
    if (HeadHas(h, n, i, "%PDF-", 5)) return true;
  return false;
}

// A PDF is named only when its header is at offset 0, so leading bytes that Starts tolerates stop
// first bytes from naming it.
bool PdfNamed(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "%PDF-", 5); }

TContentFit PdfCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckPdf(w, walk); }

}  // namespace

const TKindDescription& PdfKind() {
  // A head shorter than 5 bytes is Unknown. A Whole search leaves finds too large to hold whole
  // unchecked.
  static const TKindDescription kind{
      .Kind = TContentKind::Pdf,
      .Name = "PDF",
      .Forms = {{{"pdf"}, 5, PdfStarts}},
      .Mimes = {"document/pdf"},
      .Named = PdfNamed,
      .Search = TKindSearch::Whole,
      .Check = PdfCheck,
      .Vouches = true,
  };
  return kind;
}

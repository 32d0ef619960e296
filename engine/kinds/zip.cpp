// ZIP archives and the documents and packages built on them.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// A local header, or the end record of an empty archive, or a spanned archive's mark.
bool ZipStarts(const uint8_t* h, size_t n) {
  return HeadHas(h, n, 0, "PK\x03\x04", 4) || HeadHas(h, n, 0, "PK\x05\x06", 4) || HeadHas(h, n, 0, "PK\x07\x08", 4);
}

bool ZipNamed(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "PK\x03\x04", 4); }

TContentFit ZipCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckZip(w, walk); }

}  // namespace

const TKindDescription& ZipKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Zip,
      .Name = "ZIP",
      .Forms = {{{"zip", "docx", "xlsx", "pptx", "odt", "ods", "odp", "epub", "jar", "apk"}, 4, ZipStarts}},
      .Mimes = {"application/zip-compressed", "application/zip-msword", "application/zip-msexcel",
                "application/zip-mspowerpoint"},
      .Named = ZipNamed,
      .Search = TKindSearch::Whole,
      .Check = ZipCheck,
      .Vouches = true,
  };
  return kind;
}

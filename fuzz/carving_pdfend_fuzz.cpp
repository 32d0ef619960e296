// The revisions a PDF appends after its first "%%EOF", over a disk holding the input: the end found lies
// after the first revision's and on the disk.
// ctest-labels: carving
#include <cstdlib>
#include <string_view>

#include "carving/formats/pdfend.h"
#include "fuzz/support/carveanalyser.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  return fuzzsupport::RunOnCarvingStream(data, size, [](TComfortDataStream& stream) {
    const int64_t diskSize = stream.Size();
    if (stream.Seek(0, 0) != 0 || !stream.SearchPattern(std::string_view("%%EOF"), diskSize)) return;
    const int64_t first = PdfEofLineEnd(stream, stream.Position());
    const TPdfRevisions revisions = PdfRevisions(stream, 0, first, diskSize);
    if (revisions.End < first || revisions.End > diskSize) std::abort();
  });
}

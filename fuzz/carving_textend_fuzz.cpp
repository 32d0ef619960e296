// The end of a file of text over a disk holding the input: its run of text and the close of its XML or
// HTML, at its first byte and at 512.
// ctest-labels: carving
#include "carving/formats/textend.h"
#include "fuzz/support/carveanalyser.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  return fuzzsupport::RunOnCarvingStream(data, size, [](TComfortDataStream& stream) {
    const int64_t diskSize = stream.Size();
    for (int64_t at : {int64_t{0}, int64_t{512}}) {
      const TTextRun run = TextRun(stream, at, diskSize - at);
      if (run.End < at || run.Reach < run.End || run.Reach > diskSize) std::abort();
      for (TMarkup kind : {TMarkup::Xml, TMarkup::Html}) {
        const TMarkupEnd end = MarkupEnd(stream, at, run.Reach, kind);
        if (end.End < at || end.End > run.Reach) std::abort();
      }
    }
  });
}

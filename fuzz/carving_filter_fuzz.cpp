// The file-type filter: an expression parsed by the registry's SetFilter over a few registered types.
// ctest-labels: carving
#include <cstdint>
#include <string>

#include "carving/mimematcher.h"
#include "carving/mimetypes.h"
#include "carving/streamanalyser.h"
#include "fuzz/support/fuzztarget.h"

namespace carving_filter_fuzz {
class TFuzzAnalyser : public TStreamAnalyser {
public:
  TFuzzAnalyser() : TStreamAnalyser("TFuzzAnalyser") {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static TFuzzAnalyser analyser;
  static TMimeTypes* types = [] {
    auto* t = new TMimeTypes();
    for (const char* m : {"image/jpeg", "video/x-flv", "application/msword", "text/plain; charset=utf-8", "", "!",
                          "(a|b)", "|b", "a b"})
      t->Add(m, "x", "i", &analyser);
    return t;
  }();
  const std::string expression(reinterpret_cast<const char*>(data), size);
  TVector<uint16_t> ids(16);
  try {
    types->SetFilter(expression, &ids);
  } catch (const WildcardException&) {
    if (ids.Count() != 0) __builtin_trap();  // a refused filter leaves nothing selected
  }
  return 0;
}

}  // namespace carving_filter_fuzz

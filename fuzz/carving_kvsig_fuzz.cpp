// The external signature file "kvsig.dat" as the bulk analyser loads it, then one match.
// ctest-labels: carving
#include "carving/formats/bulk.h"
#include "fuzz/support/carveanalyser.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::InstallLogger();
  const std::string path = fuzzsupport::WriteScratchFile("kvsig.dat", data, size);
  TBulkStreamAnalyser bulk(path);
  if (bulk.Entries.size() < 199 || bulk.Entries.size() > TBulkStreamAnalyser::kMaxEntries) std::abort();
  TSigMatcher matcher;
  bulk.RegisterSignatures(matcher, 36);
  matcher.Compile();
  return 0;
}

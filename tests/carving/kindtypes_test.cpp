// The content search's map of types to checks is the kind registry's: every type a kind lists is one the
// search reports, and a find of it takes that kind's check, or only the parts its walk places, as the kind
// says the search measures it.
// ctest-labels: carving-core;kinds
#include <gtest/gtest.h>

#include "carving/carvedcheck.h"
#include "carving/rawanalyser.h"
#include "engine/kindregistry.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "tests/support/capture_sink.h"

namespace kindtypes_test {

class KindTypes : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    InstallLogger(TLogLevel::WARNING);
    ClearFileSystemKinds();
  }
  void TearDown() override {
    ClearFileSystemKinds();
    LoggedTest::TearDown();
  }
};

TEST_F(KindTypes, EveryTypeOfAKindIsReportedAndTakesItsKindsCheck) {
  TRecovery engine;
  engine.setOption(TRecoveryOption::textDetection, true);
  TRawAnalyser raw(&engine);
  int checked = 0, parts = 0;
  for (const TKindDescription* kind : FileKinds())
    for (const std::string& mime : kind->Mimes) {
      SCOPED_TRACE(std::string(kind->Name) + ": " + mime);
      EXPECT_NE(raw.MimeTypes.Find(mime), nullptr) << "no analyser reports this type";
      const bool checks = kind->Search == TKindSearch::Prefix || kind->Search == TKindSearch::Headers ||
                          kind->Search == TKindSearch::Whole;
      EXPECT_EQ(CarvedKindOf(mime), checks ? kind->Kind : TContentKind::None);
      EXPECT_EQ(CarvedPartsKindOf(mime), kind->Search == TKindSearch::Parts ? kind->Kind : TContentKind::None);
      checked += checks;
      parts += kind->Search == TKindSearch::Parts;
    }
  // The search checks pictures, documents, archives and movies by their kinds, and takes a RAW's previews.
  EXPECT_GE(checked, 30);
  EXPECT_GE(parts, 20);
  for (const char* mime : {"image/tiff", "image/psd", "image/ico", "video/m2ts", "image/webp"})
    EXPECT_NE(CarvedKindOf(mime), TContentKind::None) << mime;
  EXPECT_EQ(CarvedKindOf("application/x-unknown"), TContentKind::None);
}

}  // namespace kindtypes_test

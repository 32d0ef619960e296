// The driver's fixed order of format analysers and the registry their types make.
// ctest-labels: carving-core
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "carving/mimematcher.h"
#include "carving/rawanalyser.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "tests/support/capture_sink.h"

namespace {

const std::vector<std::string> kOrder = {
    "TJPEGStreamAnalyser",  "TM2TSStreamAnalyser", "TOLE2StreamAnalyser", "TRIFFStreamAnalyser",
    "TMP3StreamAnalyser",   "TZipStreamAnalyser",  "TCRWStreamAnalyser",  "TTiffStreamAnalyser",
    "TRAFStreamAnalyser",   "TQTStreamAnalyser",   "TX3FStreamAnalyser",  "TMPEGStreamAnalyser",
    "TOGGStreamAnalyser",   "TAACStreamAnalyser",  "TASFStreamAnalyser",  "TGZStreamAnalyser",
    "TPNGStreamAnalyser",   "TGIFStreamAnalyser",  "TARStreamAnalyser",   "TRARStreamAnalyser",
    "TRPMStreamAnalyser",   "TSWFStreamAnalyser",  "TFLVStreamAnalyser",  "TRMStreamAnalyser",
    "TRTFStreamAnalyser",   "TPSDStreamAnalyser",  "TBMPStreamAnalyser",  "TMRWStreamAnalyser",
    "TMySQLStreamAnalyser", "TLHAStreamAnalyser",  "TDWGStreamAnalyser",  "TPSTStreamAnalyser",
    "TICOStreamAnalyser",   "TMDBStreamAnalyser",  "TMXFStreamAnalyser",  "TIFFStreamAnalyser",
    "TBulkStreamAnalyser",  "TTextStreamAnalyser"};

class Slots : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    InstallLogger(TLogLevel::WARNING);
    ClearFileSystemKinds();  // the engine makes no carving scanner of its own here
  }
  void TearDown() override {
    ClearFileSystemKinds();
    LoggedTest::TearDown();
  }
  static std::vector<std::string> Names(const TRawAnalyser& raw) {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < raw.GetAnalyserCount(); ++i) v.push_back(raw.GetAnalyser(i)->ClassName());
    return v;
  }
};

TEST_F(Slots, ThirtySevenAnalysersInTheFixedOrderAndTheirTypes) {
  TRecovery engine;
  ASSERT_FALSE(engine.hasOption(TRecoveryOption::textDetection));
  TRawAnalyser raw(&engine);
  EXPECT_EQ(Names(raw), std::vector<std::string>(kOrder.begin(), kOrder.end() - 1));
  EXPECT_EQ(raw.MimeTypes.GetCount(), 258u);
  // Every type starts active.
  EXPECT_EQ(raw.ActiveIds.Count(), 258u);
  for (uint32_t i = 0; i < raw.GetAnalyserCount(); ++i) EXPECT_TRUE(raw.IsEnabled(i)) << i;
  // The types keep their first analyser's id and extension; the owner is the last to register them.
  const TMimeType* doc = raw.MimeTypes.Find("application/msword");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->Extension, "doc");
  EXPECT_STREQ(doc->Analyser->ClassName(), "TBulkStreamAnalyser");
  const TMimeType* cdr = raw.MimeTypes.Find("image/cdr");
  ASSERT_NE(cdr, nullptr);
  EXPECT_STREQ(cdr->Analyser->ClassName(), "TZipStreamAnalyser");
  EXPECT_LT(cdr->Id, raw.MimeTypes.Find("application/zip-compressed")->Id);
  EXPECT_EQ(raw.MimeTypes.GetById(0)->Mime, "image/jpeg");
  EXPECT_EQ(raw.MimeTypes.GetExtension("application/msentourage"), "");
  EXPECT_EQ(raw.GetAnalyser(0)->GetMimeTypesString(), "TJPEGStreamAnalyser [ image/jpeg image/mpo ]");
  // Placeholders register no signature and detect nothing.
  EXPECT_EQ(raw.SigMatcher.GroupCount(), 0u);
  EXPECT_TRUE(raw.getUseSigMatcher());
}

TEST_F(Slots, TextDetectionAtCreationAddsTheTextAnalyser) {
  TRecovery engine;
  engine.setOption(TRecoveryOption::textDetection, true);
  TRawAnalyser raw(&engine);
  EXPECT_EQ(Names(raw), kOrder);
  EXPECT_EQ(raw.MimeTypes.GetCount(), 278u);
  // text/html came first from the bulk table and keeps its place and extension.
  EXPECT_EQ(raw.MimeTypes.GetExtension("text/html"), "htm");
  EXPECT_STREQ(raw.MimeTypes.Find("text/html")->Analyser->ClassName(), "TTextStreamAnalyser");
}

TEST_F(Slots, FilterSelectsTypesByMime) {
  TRecovery engine;
  TRawAnalyser raw(&engine);
  raw.setMimeFilter("image/*");
  ASSERT_GT(raw.ActiveIds.Count(), 0u);
  for (uint16_t id : raw.ActiveIds) EXPECT_EQ(raw.MimeTypes.GetById(id)->Mime.rfind("image/", 0), 0u);
  raw.setMimeFilter(MimeFilterPreset(5));
  EXPECT_EQ(raw.ActiveIds.Count(), 3u);
  raw.setMimeFilter("(image/*");
  EXPECT_EQ(raw.ActiveIds.Count(), 0u);
  EXPECT_TRUE(Capture->Contains("Parenthesis mismatch in expression : (image/*"));
  raw.resetMimeFilter();
  EXPECT_EQ(raw.ActiveIds.Count(), 258u);
}

}  // namespace

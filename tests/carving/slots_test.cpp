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
#include "../engine/scan_fakes.h"
#include "carving/carvingregister.h"
#include "carving/formats/mpeg.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"

namespace slots_test {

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
  static TStreamAnalyser* ByClass(const TRawAnalyser& raw, const std::string& name) {
    for (uint32_t i = 0; i < raw.GetAnalyserCount(); ++i)
      if (raw.GetAnalyser(i)->ClassName() == name) return raw.GetAnalyser(i);
    return nullptr;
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
  // With the TGA pictures the bulk signatures tell from cursors, and HEIC, AVIF and WebP as pictures of their own.
  EXPECT_EQ(raw.MimeTypes.GetCount(), 262u);
  EXPECT_STREQ(raw.MimeTypes.Find("image/x-tga")->Analyser->ClassName(), "TBulkStreamAnalyser");
  // Every type starts active.
  EXPECT_EQ(raw.ActiveIds.Count(), 262u);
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
  const TMimeType* jpeg = raw.MimeTypes.Find("image/jpeg");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(raw.MimeTypes.GetById(jpeg->Id), jpeg);
  EXPECT_EQ(raw.MimeTypes.GetExtension("application/msentourage"), "");
  EXPECT_EQ(ByClass(raw, "TJPEGStreamAnalyser")->GetMimeTypesString(), "TJPEGStreamAnalyser [ image/jpeg image/mpo ]");
  // The driver's matcher holds every group its analysers register, and nothing else; they all fit.
  uint32_t groups = 0;
  for (uint32_t i = 0; i < raw.GetAnalyserCount(); ++i) {
    TSigMatcher own;
    raw.GetAnalyser(i)->RegisterSignatures(own, static_cast<uint8_t>(i));
    groups += own.GroupCount();
  }
  EXPECT_EQ(raw.SigMatcher.GroupCount(), groups);
  EXPECT_LE(raw.SigMatcher.GroupCount(), TSigMatcher::kMaxGroups);
}

TEST_F(Slots, PreMatchIsOffByDefault) {
  RegisterCarving();
  TRecovery engine;
  ASSERT_NE(engine.FRawAnalyser, nullptr);
  EXPECT_FALSE(engine.FRawAnalyser->getUseSigMatcher());
  EXPECT_FALSE(engine.hasOption(TRecoveryOption::UseSigMatcherInRawAnalyser));
}

TEST_F(Slots, TextDetectionAtCreationAddsTheTextAnalyser) {
  TRecovery engine;
  engine.setOption(TRecoveryOption::textDetection, true);
  TRawAnalyser raw(&engine);
  EXPECT_EQ(Names(raw), kOrder);
  EXPECT_EQ(raw.MimeTypes.GetCount(), 282u);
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
  EXPECT_EQ(raw.ActiveIds.Count(), 262u);
}

// The program's own slot list under the engine: the JPEG start is carved in either mode, and the
// MPEG analyser takes its concatenation switch from the engine at scan begin.
TEST_F(Slots, ProgramSlotsScanAnImage) {
  RegisterCarving();
  TTempDir dir;
  const std::string image = MakeSparseImage(dir, "slots.img", 256 * 1024);
  // A JPEG's own start: its JFIF segment, with the next marker where that segment ends.
  const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDB", 22);
  WriteAt(image, 8192, jpeg.data(), jpeg.size());
  WriteAt(image, 16384, "PK\x03\x04", 4);
  for (bool preMatch : {false, true}) {
    TImageDisk disk(image);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanLostFiles;
    engine.setOption(TRecoveryOption::UseSigMatcherInRawAnalyser, preMatch);
    engine.setOption(TRecoveryOption::autoConcatBrokenVideoStreams, true);
    engine.doScan();
    auto* raw = dynamic_cast<TRawAnalyser*>(engine.FRawAnalyser.get());
    ASSERT_NE(raw, nullptr);
    auto* mpeg = dynamic_cast<TMPEGStreamAnalyser*>(ByClass(*raw, "TMPEGStreamAnalyser"));
    ASSERT_NE(mpeg, nullptr);
    EXPECT_TRUE(mpeg->AutoConcat);
    bool jpegFound = false;
    bool changed = false;
    engine.FRootItem->walkChildren(
        [&](TVolumeItem* i, bool&, bool&) { jpegFound = jpegFound || i->getName() == "16.jpg"; }, false, true, 0,
        changed);
    EXPECT_TRUE(jpegFound) << "pre-match " << preMatch;
    // At most the two planted headers are carved, whichever formats are built.
    EXPECT_LE(engine.FRootItem->getChildCount(true), 2u) << "pre-match " << preMatch;
    engine.setDisk(nullptr);
  }
}

}  // namespace slots_test

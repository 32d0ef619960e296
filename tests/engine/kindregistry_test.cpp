// The kind registry: every kind described once, each of its extensions and types mapping back to it, and the
// maps the deleted scan (name and start), the thumbnails (reader) and the checks take all made from it.
// ctest-labels: kinds
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "engine/contentkind.h"
#include "engine/kindregistry.h"
#include "engine/kindsignature.h"

namespace kindregistry_test {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(KindRegistry, EveryKindIsDescribedOnceAndEachOfItsNamesAndTypesMapsBackToIt) {
  // Every kind but None, once.
  std::set<TContentKind> described;
  for (const TKindDescription* kind : FileKinds()) {
    ASSERT_NE(kind, nullptr);
    EXPECT_NE(kind->Kind, TContentKind::None);
    EXPECT_TRUE(described.insert(kind->Kind).second) << kind->Name << " is described twice";
    EXPECT_EQ(KindDescription(kind->Kind), kind) << kind->Name;
  }
  for (int k = int(TContentKind::None) + 1; k <= int(TContentKind::Cr3); ++k)
    EXPECT_TRUE(described.count(TContentKind(k))) << "kind " << k << " has no description";
  EXPECT_EQ(KindDescription(TContentKind::None), nullptr);

  std::map<std::string, std::string> extensionOwner, mimeOwner;
  for (const TKindDescription* kind : FileKinds()) {
    SCOPED_TRACE(kind->Name);
    EXPECT_FALSE(kind->Forms.empty()) << "a kind no name names";
    for (const TKindForm& form : kind->Forms) {
      // A start is tested on the bytes it needs; a form refutes or tests its start, not both.
      EXPECT_EQ(form.Starts != nullptr, form.StartBytes > 0);
      EXPECT_FALSE(form.Starts && form.Refutes);
      EXPECT_LE(form.StartBytes, kKindHeadBytes);
      for (const std::string& ext : form.Extensions) {
        SCOPED_TRACE(ext);
        EXPECT_FALSE(ext.empty());
        EXPECT_EQ(ext.find('.'), std::string::npos);
        for (char c : ext) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(extensionOwner.emplace(ext, kind->Name).second) << "also named by " << extensionOwner[ext];
        // The name map, in any case, and the start test the layout checks take.
        EXPECT_EQ(KindOfExtension(ext), kind);
        EXPECT_EQ(KindOfExtension(Upper(ext)), kind);
        EXPECT_EQ(FormOfExtension(ext), &form);
        EXPECT_EQ(KindOfName("DCIM/IMG_0001." + Upper(ext)), kind);
        EXPECT_EQ(ContentKindOf("file." + ext, nullptr, 0), kind->Kind);
        EXPECT_EQ(ExtensionGivesKind(ext), form.Starts != nullptr);
        // The thumbnail reader of a name is its kind's.
        EXPECT_EQ(ThumbnailReaderOfName("photo." + Upper(ext)), kind->Thumbnail);
      }
    }
    for (const std::string& mime : kind->Mimes) {
      SCOPED_TRACE(mime);
      EXPECT_TRUE(mimeOwner.emplace(mime, kind->Name).second) << "also the type of " << mimeOwner[mime];
      EXPECT_EQ(KindOfMime(mime), kind);
    }
    // The content search takes a check only from a kind that has one.
    if (kind->Search != TKindSearch::Analyser) EXPECT_NE(kind->Check, nullptr);
    EXPECT_TRUE(kind->Thumbnail.empty() || kind->Thumbnail == "jpeg" || kind->Thumbnail == "tiff" ||
                kind->Thumbnail == "gif" || kind->Thumbnail == "bmp" || kind->Thumbnail == "png")
        << kind->Thumbnail;
  }
  EXPECT_EQ(KindOfExtension("bin"), nullptr);
  EXPECT_EQ(KindOfMime("image/JPEG"), nullptr) << "types compare exactly";
  EXPECT_EQ(ThumbnailReaderOfName("noextension"), "");
}

// The first bytes name a kind for a name that names none, and only where that kind's own start holds.
TEST(KindRegistry, FirstBytesNameAKindOnlyWhereItsStartHolds) {
  struct TRow {
    std::string Head;
    TContentKind Kind;
  } rows[] = {
      {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01", 13) + std::string(7, '\0') + "\xFF", TContentKind::Jpeg},
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), TContentKind::Png},
      {std::string("PK\x03\x04\x14\0\0\0", 8), TContentKind::Zip},
      {"GIF89a\x10\0\x10\0", TContentKind::Gif},
      {"%PDF-1.4\n", TContentKind::Pdf},
      {std::string("\0\0\0\x18" "ftypmp42\0\0\0\0", 16), TContentKind::QuickTime},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), TContentKind::Riff},
      {std::string("ID3\x03\0\0\0\0\0\x10", 10), TContentKind::Mp3},
      {"just some words", TContentKind::None},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Head.substr(0, 4));
    const auto* head = reinterpret_cast<const uint8_t*>(row.Head.data());
    const TKindDescription* named = KindNamedByStart(head, row.Head.size());
    EXPECT_EQ(named ? named->Kind : TContentKind::None, row.Kind);
    EXPECT_EQ(ContentKindOf("FILE0001", head, row.Head.size()), row.Kind);
    if (!named) continue;
    // A kind that first bytes name starts so under one of its forms' names at least.
    bool starts = false;
    for (const TKindForm& form : named->Forms)
      starts |= StartFitsExtension(form.Extensions.front(), head, row.Head.size()) == TKindFit::Fits;
    EXPECT_TRUE(starts);
  }
}

// A text has no fixed start: text proves nothing, but a head of bytes no text holds is no text's.
TEST(KindRegistry, ATextsStartIsOnlyRefuted) {
  const std::string words = "north east 12.5 km\r\n";
  const std::string photo("\xFF\xD8\xFF\xE1\x10\x00" "Exif\0\0", 12);
  const std::string wide("\xFF\xFEh\0i\0", 6);
  const auto fit = [](const std::string& ext, const std::string& head) {
    return StartFitsExtension(ext, reinterpret_cast<const uint8_t*>(head.data()), head.size());
  };
  EXPECT_EQ(fit("txt", words), TKindFit::Unknown);
  EXPECT_EQ(fit("LOG", photo), TKindFit::DoesNotFit);
  EXPECT_EQ(fit("csv", wide), TKindFit::Unknown) << "two-byte text is not judged byte by byte";
  // The layout checks take only fixed starts.
  EXPECT_EQ(FileHeadFitsName("notes.txt", reinterpret_cast<const uint8_t*>(photo.data()), photo.size()), TKindFit::Unknown);
  EXPECT_FALSE(ExtensionGivesKind("txt"));
}

}  // namespace kindregistry_test

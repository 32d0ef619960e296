#pragma once
// Every file kind the program knows, described once: the extensions its names carry, the types the content
// search files it under, how its files start, how the content search measures a find of it, its check and
// the picture reader that draws its thumbnail. The name map, the type map, the start test, the checks of
// deleted and found files and the thumbnails all ask these descriptions. Each kind is one file in
// engine/kinds/, named in engine/kinds/kindlist.cpp.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/contentkind.h"

namespace contentkind {
class TWindow;
}

// A kind's files of one form: the extensions that name it (lower case, no dot) and how such a file starts.
struct TKindForm {
  std::vector<std::string> Extensions{};
  // The least bytes Starts needs; 0 for a form without a fixed start.
  size_t StartBytes = 0;
  // Answers whether the first bytes are those every sound file of the form starts with; given at least
  // StartBytes bytes.
  bool (*Starts)(const uint8_t* head, size_t n) = nullptr;
  // A form whose start can only be refuted (a text holds no control bytes): Refutes answers true where the
  // first bytes are none of the form's. Such a start never fits.
  bool (*Refutes)(const uint8_t* head, size_t n) = nullptr;
};

// How the content search measures a find of the kind.
enum class TKindSearch {
  // Its analyser alone: the check is not run on what it finds.
  Analyser,
  // Its check walks to the kind's own end marker as it goes: a prefix of a long find is checked.
  Prefix,
  // Its check reads only headers and tables, whatever the find's size.
  Headers,
  // Its check needs the find whole (its tables lie at its end); a larger find is not checked.
  Whole,
  // Only the parts its structure places are taken from its check (a kind whose check gives a verdict gives it
  // to the deleted scan and the save; the search measures the find by its analyser).
  Parts,
};

// The check of one kind on a window over a file's bytes; walk tells where it got to (see TContentWalk).
using TKindCheck = TContentFit (*)(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin join);

struct TKindDescription {
  TContentKind Kind = TContentKind::None;
  // For logs and tests.
  const char* Name = "";
  std::vector<TKindForm> Forms{};
  // The types the content search reports files of this kind under.
  std::vector<std::string> Mimes{};
  // Whether first bytes surely name this kind, for a file whose name names none; StartBytes bytes at least.
  bool (*Named)(const uint8_t* head, size_t n) = nullptr;
  TKindSearch Search = TKindSearch::Analyser;
  // Nullptr for a kind without a check.
  TKindCheck Check = nullptr;
  // Its check judges the file's bytes: false for one that only finds the parts its structure places.
  bool Judges = true;
  // Its check looks at every byte up to the kind's end (decodes, sums, or finds its objects where its tables
  // place them): another file's bytes there would have broken it.
  bool Vouches = false;
  // The picture reader of the window's thumbnails ("jpeg", "tiff", "gif", "bmp", "png"); empty for none.
  std::string Thumbnail{};
};

// Every kind, in the list's order.
const std::vector<const TKindDescription*>& FileKinds();
// The description of a kind; nullptr for None.
const TKindDescription* KindDescription(TContentKind kind);
// The kind whose form carries the extension (any case, without the dot); nullptr where none does.
const TKindDescription* KindOfExtension(const std::string& extension);
// The form of that kind that carries it.
const TKindForm* FormOfExtension(const std::string& extension);
// The kind of the name's extension (after its last dot).
const TKindDescription* KindOfName(const std::string& name);
// The kind the content search files a type under; nullptr where none does.
const TKindDescription* KindOfMime(const std::string& mime);
// The kind whose Named test first bytes meet, in the list's order; nullptr where none.
const TKindDescription* KindNamedByStart(const uint8_t* head, size_t n);

// The name's extension after its last dot, in lower case; empty without one.
std::string KindExtension(const std::string& name);
// How a file whose extension names the form starts; Unknown for an extension of no kind or a head too short
// to tell.
TKindFit StartFitsExtension(const std::string& extension, const uint8_t* head, size_t n);

// The thumbnail reader that draws a file by its name (see TKindDescription::Thumbnail); empty for none.
std::string ThumbnailReaderOfName(const std::string& name);

// A kind file's helper: the bytes at offset of the head are those given.
inline bool HeadHas(const uint8_t* head, size_t n, size_t offset, const char* bytes, size_t count) {
  return offset + count <= n && std::equal(bytes, bytes + count, reinterpret_cast<const char*>(head) + offset);
}

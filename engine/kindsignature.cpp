/*
 * Answers whether a file's first bytes fit the fixed start of the kind its extension names, and
 * gives Unknown where that kind's form has no start test or no start length. It also finds where a
 * JPEG's first segment after its start-of-image marker ends.
 */
#include "engine/kindsignature.h"

int64_t JpegFirstSegmentEnd(const uint8_t* head, size_t length) {
  if (!head || length < 4 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return -1;
  // Fill bytes may stand before a marker.
  size_t at = 3;
  while (at < length && at < 16 && head[at] == 0xFF) ++at;
  if (at + 3 > length) return -1;
  const uint8_t marker = head[at];
  if (!((marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDB && marker <= 0xFE))) return -1;
  // The length counts its own two bytes. Example: FF D8 FF E1 00 10 puts marker E1 at 3 and gives
  // segment 16, so the segment ends at 3 + 1 + 16 = 20.
  const size_t segment = size_t{head[at + 1]} << 8 | head[at + 2];
  if (segment < 2) return -1;
  return static_cast<int64_t>(at + 1 + segment);
}

bool ExtensionGivesKind(const std::string& extension) {
  const TKindForm* form = FormOfExtension(extension);
  return form && form->Starts && form->StartBytes > 0;
}

TKindFit FileHeadFitsExtension(const std::string& extension, const uint8_t* head, size_t length) {
  return ExtensionGivesKind(extension) ? StartFitsExtension(extension, head, length) : TKindFit::Unknown;
}

TKindFit FileHeadFitsName(const std::string& name, const uint8_t* head, size_t length) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size() || name.size() - dot > 6) return TKindFit::Unknown;
  return FileHeadFitsExtension(name.substr(dot + 1), head, length);
}

/*
 * Builds a format's analyser from its declarative description. The constructor registers every
 * mime entry and keeps only a reference, so the description must outlive the analyser.
 * RegisterSignatures hands each signature group to the matcher under the given id.
 */
#include "carving/formats/format.h"

TFormatAnalyser::TFormatAnalyser(const TFormatDescription& description)
    : TStreamAnalyser(description.ClassName), FDescription(description) {
  for (const TMimeEntry& e : description.Mimes) AddMimeEntry(e.Mime, e.Extension, e.IconKey, e.Description);
}

void TFormatAnalyser::RegisterSignatures(TSigMatcher& matcher, uint8_t analyserId) {
  for (const std::vector<TSignature>& group : FDescription.SignatureGroups) matcher.AddSignatures(analyserId, group);
}

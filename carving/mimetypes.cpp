/*
 * Keeps the registered mime types in registration order with a lookup by mime text, and turns a
 * filter expression into the ids of the types it enables. An id is the type's index in FTypes, so
 * GetById is an array lookup.
 */
#include "carving/mimetypes.h"

#include "carving/mimematcher.h"

using enum TLogLevel;

TMimeType* TMimeTypes::Add(const std::string& mime, const std::string& extension, const std::string& iconKey,
                           TStreamAnalyser* analyser) {
  // A repeated mime keeps its entry and id; only the analyser is replaced.
  if (auto it = FByMime.find(mime); it != FByMime.end()) {
    it->second->Analyser = analyser;
    return it->second;
  }
  // Ids are 16 bits wide, so registrations past 0xFFFF types are refused with nullptr.
  if (FTypes.size() >= 0xFFFF) {
    LogFmt(ERROR, "type %s refused: the registry is full", mime);
    return nullptr;
  }
  auto type = std::make_unique<TMimeType>(TMimeType{mime, extension, iconKey, static_cast<uint16_t>(FTypes.size()), analyser});
  TMimeType* raw = type.get();
  FTypes.push_back(std::move(type));
  FByMime.emplace(mime, raw);
  return raw;
}

TMimeType* TMimeTypes::Find(const std::string& mime) const {
  const auto it = FByMime.find(mime);
  return it == FByMime.end() ? nullptr : it->second;
}

std::string TMimeTypes::GetExtension(const std::string& mime) const {
  const TMimeType* t = Find(mime);
  return t ? t->Extension : std::string();
}

TMimeType* TMimeTypes::GetById(uint16_t id) const { return id < FTypes.size() ? FTypes[id].get() : nullptr; }

void TMimeTypes::SetFilter(const std::string& expression, TVector<uint16_t>* ids) const {
  // With no types or no ids, ids is left as it was.
  if (FTypes.empty() || !ids) return;
  // Cleared before the matcher is built, so an expression it refuses leaves ids empty.
  ids->Clear();
  if (expression.empty()) {
    for (const auto& t : FTypes) ids->PushBack(t->Id);
    return;
  }
  const TExprWildcardMimeMatcher matcher(expression);
  for (const auto& t : FTypes)
    if (matcher.Match(t->Mime)) ids->PushBack(t->Id);
}

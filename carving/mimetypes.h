#pragma once
// The registry of carved file types: every analyser's types in one numbered list. A type's id is its
// registration index; the filter expressions enable types by id.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/kvtypes.h"

class TStreamAnalyser;

struct TMimeType {
  std::string Mime;
  std::string Extension;
  std::string IconKey;
  uint16_t Id = 0;
  TStreamAnalyser* Analyser = nullptr;  // the owner: the last analyser that registered the mime
};

class TMimeTypes : public TBaseObject {
public:
  TMimeTypes() : TBaseObject("TMimeTypes") {}

  // A mime registered before keeps its id, extension and icon; only its analyser is replaced.
  TMimeType* Add(const std::string& mime, const std::string& extension, const std::string& iconKey,
                 TStreamAnalyser* analyser);
  TMimeType* Find(const std::string& mime) const;
  std::string GetExtension(const std::string& mime) const;
  TMimeType* GetById(uint16_t id) const;
  uint32_t GetCount() const { return static_cast<uint32_t>(FTypes.size()); }
  // Clears ids and fills it with every type the expression enables (all for an empty expression).
  // A malformed expression raises WildcardException with ids left empty.
  void SetFilter(const std::string& expression, TVector<uint16_t>* ids) const;

private:
  std::vector<std::unique_ptr<TMimeType>> FTypes;
  std::map<std::string, TMimeType*> FByMime;
};

/*
 * Answers lookups over the descriptions FileKinds() lists: by kind, extension, file name, type and
 * first bytes. Kind, extension and type lookups use maps built once and shared by every later
 * call, while first-byte lookups walk the list in its order. Extensions are lowered first, so any
 * case matches, but types must match exactly.
 */
#include "engine/kindregistry.h"

#include <map>
#include <unordered_map>

namespace {

struct TKindMaps {
  // Each extension maps to both its kind and the form that carries it, which is how
  // FormOfExtension reaches that form's start tests.
  std::unordered_map<std::string, std::pair<const TKindDescription*, const TKindForm*>> ByExtension;
  std::unordered_map<std::string, const TKindDescription*> ByMime;
  std::map<TContentKind, const TKindDescription*> ByKind;
};

// Made once from the descriptions; the first kind to claim an extension or a type keeps it (the registry's
// test sees that none claims one twice).
const TKindMaps& Maps() {
  // As a function-local static, the maps are built on the first call, only once even when first
  // calls run concurrently, and are never changed afterwards.
  static const TKindMaps maps = [] {
    TKindMaps m;
    for (const TKindDescription* kind : FileKinds()) {
      m.ByKind.emplace(kind->Kind, kind);
      for (const TKindForm& form : kind->Forms)
        for (const std::string& ext : form.Extensions) m.ByExtension.emplace(ext, std::pair{kind, &form});
      for (const std::string& mime : kind->Mimes) m.ByMime.emplace(mime, kind);
    }
    return m;
  }();
  return maps;
}

std::string Lower(std::string s) {
  // This handles ASCII only, so bytes outside A-Z, including non-ASCII ones, pass through
  // unchanged; for example, "JPG" becomes "jpg".
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

}  // namespace

const TKindDescription* KindDescription(TContentKind kind) {
  const auto it = Maps().ByKind.find(kind);
  return it == Maps().ByKind.end() ? nullptr : it->second;
}

const TKindDescription* KindOfExtension(const std::string& extension) {
  const auto it = Maps().ByExtension.find(Lower(extension));
  return it == Maps().ByExtension.end() ? nullptr : it->second.first;
}

const TKindForm* FormOfExtension(const std::string& extension) {
  const auto it = Maps().ByExtension.find(Lower(extension));
  return it == Maps().ByExtension.end() ? nullptr : it->second.second;
}

std::string KindExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  // A name with no dot, or with a trailing dot, gives an empty result: "photo" and "photo." give
  // "", "a.tar.gz" gives "gz", and ".bashrc" gives "bashrc".
  if (dot == std::string::npos || dot + 1 >= name.size()) return {};
  return Lower(name.substr(dot + 1));
}

const TKindDescription* KindOfName(const std::string& name) {
  const std::string ext = KindExtension(name);
  return ext.empty() ? nullptr : KindOfExtension(ext);
}

const TKindDescription* KindOfMime(const std::string& mime) {
  // The type is not lowered, so "IMAGE/JPEG" finds no kind.
  const auto it = Maps().ByMime.find(mime);
  return it == Maps().ByMime.end() ? nullptr : it->second;
}

const TKindDescription* KindNamedByStart(const uint8_t* head, size_t n) {
  if (!head || n == 0) return nullptr;
  for (const TKindDescription* kind : FileKinds())
    if (kind->Named && kind->Named(head, n)) return kind;
  return nullptr;
}

TKindFit StartFitsExtension(const std::string& extension, const uint8_t* head, size_t n) {
  const TKindForm* form = FormOfExtension(extension);
  if (!form || !head || n == 0) return TKindFit::Unknown;
  if (form->Starts && form->StartBytes > 0) {
    // A form with a fixed start gives an answer only once it has StartBytes bytes: a PNG head of 5
    // bytes is Unknown, not DoesNotFit.
    if (n < form->StartBytes) return TKindFit::Unknown;
    return form->Starts(head, n) ? TKindFit::Fits : TKindFit::DoesNotFit;
  }
  if (form->Refutes && form->Refutes(head, n)) return TKindFit::DoesNotFit;
  return TKindFit::Unknown;
}

std::string ThumbnailReaderOfName(const std::string& name) {
  const TKindDescription* kind = KindOfName(name);
  return kind ? kind->Thumbnail : std::string();
}

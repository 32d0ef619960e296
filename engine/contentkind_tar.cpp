// A tar archive's own parts: the headers its walk meets, and its members where they begin. A member whose
// kind the content search checks (by its name, else by its first bytes) is its own as far as that check
// vouches for it, with the pictures its structure places; one whose check finds other bytes is not (a newer
// file stands where the header places it). The archive's other bytes are not judged.

#include <algorithm>

#include "engine/contentwindow.h"
#include "engine/tarwalk.h"

namespace contentkind {
namespace {

// A larger member is not checked: only where it begins is the archive's own.
constexpr int64_t kMaxMemberCheck = 256 << 20;
// Parts one archive may place; further members' finds cut it.
constexpr size_t kMaxParts = 1 << 20;

void Member(TWindow& w, const TTarMember& m, TRanges& parts) {
  uint8_t head[12] = {};
  const size_t n = size_t(std::min<int64_t>(sizeof head, m.Size));
  if (!w.direct(m.Data, head, n)) return;
  const TContentKind kind = ContentKindOf(m.Name, head, n);
  if (kind == TContentKind::None || m.Size > kMaxMemberCheck) {
    parts.emplace_back(m.Data, m.Data + 1);
    return;
  }
  const TContentReader read = [&w, from = m.Data](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    return w.direct(from + ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  };
  TContentWalk member;
  if (WalkContent(kind, m.Size, read, member) == TContentFit::DoesNotFit) return;
  parts.emplace_back(m.Data, m.Data + std::max<int64_t>(1, member.Vouched));
  for (const auto& [from, to] : member.Embedded) parts.emplace_back(m.Data + from, m.Data + to);
}

}  // namespace

TContentFit CheckTar(TWindow& w, TContentWalk& walk) {
  const TTarBlockReader read = [&w](int64_t ofs, uint8_t* block) { return w.direct(ofs, block, kTarBlock); };
  TRanges& parts = walk.Embedded;
  WalkTar(read, w.size(), [&](const TTarMember& m) {
    if (parts.size() >= kMaxParts) return;
    parts.emplace_back(m.Header, m.Data);
    if (m.regularFile() && m.Size > 0) Member(w, m, parts);
  });
  return TContentFit::Unknown;
}

}  // namespace contentkind

// The signature pre-match: a set of signature groups and a buffer, both from the input; the answer
// must be exactly the analysers whose groups lie completely in the buffer.
// ctest-labels: carving
#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/sigmatcher.h"
#include "fuzz/support/fuzztarget.h"

// Input: count of groups, then per group: analyser id, signature count (1-4), per signature an
// offset byte and a length byte (1-8) and its bytes; the rest is the buffer (at most 600 bytes).
KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  size_t p = 0;
  auto next = [&]() -> int { return p < size ? data[p++] : -1; };
  const int groups = next();
  if (groups < 0) return 0;
  struct TGroup {
    uint8_t analyser;
    std::vector<TSignature> signatures;
  };
  std::vector<TGroup> parsed;
  TSigMatcher matcher;
  for (int g = 0; g < groups % 32; ++g) {
    const int analyser = next(), count = next();
    if (analyser < 0 || count < 0) break;
    TGroup group{static_cast<uint8_t>(analyser), {}};
    for (int s = 0; s < 1 + count % 4; ++s) {
      const int ofs = next(), len = next();
      if (ofs < 0 || len < 0) break;
      TSignature sig{static_cast<uint32_t>(ofs) * 3, {}};
      for (int i = 0; i < 1 + len % 8; ++i) {
        const int b = next();
        if (b < 0) break;
        sig.Bytes.push_back(static_cast<uint8_t>(b));
      }
      if (sig.Bytes.empty()) break;
      group.signatures.push_back(std::move(sig));
    }
    if (group.signatures.empty()) break;
    if (matcher.AddSignatures(group.analyser, group.signatures)) parsed.push_back(std::move(group));
  }
  matcher.Compile();
  const size_t rest = std::min<size_t>(size - p, 600);
  std::vector<uint8_t> buffer(data + p, data + p + rest);
  const TBits256 got = matcher.Match(buffer);
  TBits256 want;
  for (const TGroup& g : parsed) {
    bool all = true;
    for (const TSignature& s : g.signatures)
      if (s.Offset + s.Bytes.size() > buffer.size() ||
          std::memcmp(buffer.data() + s.Offset, s.Bytes.data(), s.Bytes.size()) != 0)
        all = false;
    if (all) want.set(g.analyser);
  }
  if (!(got == want)) __builtin_trap();
  return 0;
}

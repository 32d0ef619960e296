// Text files, classified block by block by content with libmagic; registers no signature.

#include <magic.h>

#include <algorithm>
#include <string>
#include <vector>

#include "carving/formats/format.h"
#include "carving/formats/textclassify.h"
#include "carving/formats/textend.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"

using enum TLogLevel;

namespace {
// Each entry pairs a mime like those TextMimeFromMagic returns with an extension, an icon and a
// description; the empty list after them holds no signatures.
const TFormatDescription kText{
    "TTextStreamAnalyser",
    {
        {"text/plain; charset=us-ascii", "txt", "ico_photoicon", "ASCII text"},
        {"text/plain; charset=utf-8", "txt", "ico_photoicon", "UTF-8 text"},
        {"text/plain; charset=utf-16", "txt", "ico_photoicon", "UTF-16 text"},
        {"text/plain; charset=iso-8859-1", "txt", "ico_photoicon", "ISO-8859-1 text"},
        {"text/plain; charset=unknown", "txt", "ico_photoicon", "Unkown text"},
        {"text/plain; charset=ebcdic", "txt", "ico_photoicon", "EBCDIC text"},
        {"text/c", "c", "photoicon.gif", "C code"},
        {"text/c++", "cpp", "ico_photoicon", "C++ code"},
        {"text/fortran", "for", "ico_photoicon", "Fortran code"},
        {"text/makefile", "", "ico_photoicon", "Makefile code"},
        {"text/pl1", "pl1", "ico_photoicon", "PL1 code"},
        {"text/asm", "asm", "ico_photoicon", "ASM code"},
        {"text/plain", "txt", "ico_photoicon", "Plain text"},
        {"text/mail", "txt", "ico_photoicon", "Mail text"},
        {"text/news", "txt", "ico_photoicon", "News text"},
        {"text/java", "java", "ico_photoicon", "Java code"},
        {"text/html", "html", "ico_photoicon", "HTML code"},
        {"text/bcpl", "bcpl", "ico_photoicon", "BCPL code"},
        {"text/m4", "m4", "ico_photoicon", "M4 code"},
        {"text/po", "po", "ico_photoicon", "PO code"},
        {"text/troff", "t", "ico_photoicon", "TROFF code"},
    },
    {},
};

// Bytes read per step of the keyword search.
constexpr int64_t kKeywordPiece = 2048;

class TTextStreamAnalyser : public TFormatAnalyser {
public:
  explicit TTextStreamAnalyser(TRecovery* engine) : TFormatAnalyser(kText), FEngine(engine) {}
  ~TTextStreamAnalyser() override {
    if (FMagic) magic_close(FMagic);
  }

  // Reads blocks from the current position, each classified on its own, and keeps going while
  // every block gets the same mime. Example with n = 512 at start 0: blocks 0 and 1 are ASCII, and
  // block 2 holds 100 text bytes then zeros. Stop becomes 1023, then 1023 + 100 = 1123, the last
  // text byte. Walked stays at 1023.
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    // No engine, or a block size of 0, falls back to 512. The size is then capped so one Read can
    // fetch a whole block.
    uint32_t n = FEngine ? FEngine->scanEngineBlockSize : 0;
    if (n == 0) n = 512;
    n = std::min<uint32_t>(n, TDataStream::kMaxRequest);
    if (!OpenMagic()) return false;
    std::string runMime;
    int64_t stop = -1;
    // Every block up to here was read as text: another file's bytes in one would have ended the run.
    int64_t walked = 0;
    std::vector<uint8_t> block(n);
    // The cap is clamped to INT64_MAX / 4, so adding it to start stays in range.
    const int64_t limit = start + static_cast<int64_t>(std::min<uint64_t>(MaxStreamSize, INT64_MAX / 4));
    for (int64_t pos = start; pos < limit; pos += n) {
      // A failed seek or a short read ends the run; a partial last block is never classified.
      if (stream.Seek(pos, 0) != pos || stream.Read(n, block.data()) != static_cast<int32_t>(n)) break;
      const std::string mime = ClassifyBlock(block.data(), n);
      // A tail is added only when a run has begun; an empty mime breaks the loop just below.
      if (mime.empty() && !runMime.empty()) {
        // The text's last block: its tail, then the zeros its block is padded with.
        const bool utf8 = runMime.find("us-ascii") != std::string::npos || runMime.find("utf-8") != std::string::npos;
        stop += static_cast<int64_t>(TextTail(block.data(), n, utf8));
      }
      // A block of a different text mime ends the run with no tail added.
      if (mime.empty() || (!runMime.empty() && mime != runMime)) break;
      runMime = mime;
      stop = pos + n - 1;
      walked = stop;
    }
    // The stream is returned to the file's start on every path after the walk.
    stream.Seek(start, 0);
    if (runMime.empty()) return false;
    if (!(Options & TRecoveryOption::textDetection)) return false;
    // With keepKeywordTexts set and an empty Keywords list, HasKeyword finds nothing, so no text
    // is kept.
    if ((Options & TRecoveryOption::keepKeywordTexts) && !HasKeyword(stream, start, stop)) return false;
    result.MimeType = runMime;
    result.Start = start;
    result.Stop = stop;
    result.StopIsMinimum = false;
    // Walked leaves out the tail: it is the last byte of the last whole text block.
    result.Walked = walked;
    return true;
  }

  std::vector<std::string> Keywords;

private:
  // Opens libmagic once per analyser. A failure is remembered, so later calls return false without
  // retrying or logging again.
  bool OpenMagic() {
    if (FMagic) return true;
    if (FMagicFailed) return false;
    FMagic = magic_open(MAGIC_MIME_TYPE);
    if (!FMagic || magic_load(FMagic, nullptr) != 0) {
      LogFmt(ERROR, "text classification unavailable: %s", FMagic && magic_error(FMagic) ? magic_error(FMagic) : "");
      if (FMagic) magic_close(FMagic);
      FMagic = nullptr;
      FMagicFailed = true;
      return false;
    }
    return true;
  }

  // The block's mime, or empty when it is not text. One pass of libmagic answers both the type and the
  // encoding ("text/plain; charset=us-ascii"): its tests are the cost of a text scan.
  std::string ClassifyBlock(const uint8_t* data, size_t size) {
    // The flags are set on every call, overriding the MIME_TYPE-only flags given at open.
    magic_setflags(FMagic, MAGIC_MIME_TYPE | MAGIC_MIME_ENCODING);
    const char* answer = magic_buffer(FMagic, data, size);
    // The answer lives only until the next call on the handle.
    const std::string both = answer ? answer : "";
    const size_t split = both.find("; charset=");
    // An answer without a charset part is not taken as text.
    if (split == std::string::npos) return "";
    // 10 is the length of "; charset=". Example: "text/x-c; charset=us-ascii" splits into
    // "text/x-c" and "us-ascii", which becomes "text/c".
    return TextMimeFromMagic(both.substr(0, split), both.substr(split + 10));
  }

  // Searches the inclusive range [start, stop] keyword by keyword and returns on the first hit. A
  // failed read gives up only on the current keyword.
  bool HasKeyword(TComfortDataStream& stream, int64_t start, int64_t stop) {
    std::vector<uint8_t> piece;
    for (const std::string& keyword : Keywords) {
      if (keyword.empty()) continue;
      // Pieces overlap by the keyword's length - 1, so no occurrence falls between two.
      const int64_t overlap = static_cast<int64_t>(keyword.size()) - 1;
      for (int64_t pos = start; pos <= stop; pos += kKeywordPiece) {
        // Example: a 5-byte keyword and start 0. The second piece begins at pos 2048 and is read
        // from 2044 to 4096.
        const int64_t from = std::max(start, pos - overlap);
        // Stop is inclusive, so the piece ends at stop + 1 at most.
        const int64_t to = std::min(stop + 1, pos + kKeywordPiece);
        piece.resize(static_cast<size_t>(to - from));
        if (stream.Seek(from, 0) != from || stream.Read(static_cast<uint32_t>(piece.size()), piece.data()) !=
                                                static_cast<int32_t>(piece.size()))
          break;
        if (std::search(piece.begin(), piece.end(), keyword.begin(), keyword.end()) != piece.end()) {
          stream.Seek(start, 0);
          return true;
        }
      }
    }
    stream.Seek(start, 0);
    return false;
  }

  TRecovery* FEngine;
  magic_t FMagic = nullptr;
  bool FMagicFailed = false;
};
}  // namespace

// Returns empty for binary content and for types outside text/ and message/. Known code and mail
// types map to fixed mimes; any other text type becomes text/plain with its charset. Example:
// ("text/plain", "utf-16le") gives "text/plain; charset=utf-16".
std::string TextMimeFromMagic(const std::string& type, const std::string& encoding) {
  if (type.empty() || encoding.empty() || encoding == "binary") return "";
  // rfind at position 0 tests for a prefix.
  if (type.rfind("text/", 0) != 0 && type.rfind("message/", 0) != 0) return "";
  std::string kind;
  if (type == "text/x-c") kind = "text/c";
  else if (type == "text/x-c++") kind = "text/c++";
  else if (type == "message/rfc822") kind = "text/mail";
  else if (type == "message/news") kind = "text/news";
  else if (type == "text/html" || type == "text/troff") kind = type;
  else {
    static const char* const kDropX[] = {"fortran", "makefile", "pl1", "asm", "java", "bcpl", "m4", "po"};
    for (const char* k : kDropX)
      if (type == std::string("text/x-") + k) kind = std::string("text/") + k;
  }
  if (!kind.empty()) return kind;
  std::string charset = encoding;
  if (charset == "utf-16le" || charset == "utf-16be") charset = "utf-16";
  else if (charset == "unknown-8bit") charset = "unknown";
  return "text/plain; charset=" + charset;
}

TStreamAnalyser* CreateTextStreamAnalyser(const TFormatContext& context) { return new TTextStreamAnalyser(context.Engine); }

void SetTextKeywords(TStreamAnalyser* analyser, std::vector<std::string> keywords) {
  // Does nothing when the analyser is not a text analyser.
  if (auto* text = dynamic_cast<TTextStreamAnalyser*>(analyser)) text->Keywords = std::move(keywords);
}

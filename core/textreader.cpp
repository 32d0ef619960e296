#include "core/textreader.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/unicodestream.h"

namespace {

constexpr int32_t kBufferSize = 1024;
constexpr int64_t kMaxLineLength = 0x7FFFFFFF;
constexpr size_t kMaxNumberToken = 22;
// The number format's separators; fixed, since the files read here are written by the program itself.
constexpr char kDecimalSeparator = '.';
constexpr char kThousandSeparator = ',';

}  // namespace

TTextReaderWriter::TTextReaderWriter(const std::string& fileName, uint16_t mode, const char* className)
    : TBaseObject(className), FMode(mode) {
  if (mode <= 2 && !FileExistsUNC(fileName)) return;
  TStream* stream = nullptr;
  try {
    stream = new TFileStreamUNC(fileName, mode);
  } catch (const EStreamError&) {
    return;  // the caller reports the file it could not open
  }
  AttachStream(stream, true);
  FError = false;
}

TTextReaderWriter::TTextReaderWriter(TStream* stream, bool ownsStream, const char* className)
    : TBaseObject(className) {
  AttachStream(stream, ownsStream);
  FError = stream == nullptr;
}

TTextReaderWriter::~TTextReaderWriter() {
  if (FOwnsStream) delete FStream;
}

void TTextReaderWriter::AttachStream(TStream* stream, bool ownsStream) {
  FStream = stream;
  FOwnsStream = ownsStream;
  FBuffer.assign(kBufferSize, 0);
}

bool TTextReaderWriter::ReadLn(std::string& line) {
  line.clear();
  if (!FStream) return false;
  const int64_t start = FStream->Position();
  const int64_t size = FStream->Size();
  int64_t pos = start;
  bool pendingCR = false;  // the previous chunk ended in a CR whose partner may open this one
  bool ended = false;
  int64_t endLength = 0;  // bytes of the line end found: 1 for LF, 2 for CR LF
  while (!ended && pos < size && static_cast<int64_t>(line.size()) < kMaxLineLength) {
    int32_t want = static_cast<int32_t>(std::min<int64_t>(kBufferSize, size - pos));
    int32_t got = FStream->Read(FBuffer.data(), want);
    if (got <= 0) break;
    pos += got;
    const char* chunk = reinterpret_cast<const char*>(FBuffer.data());
    if (pendingCR && chunk[0] == '\n') {
      line.pop_back();  // CR LF across the chunk border: the CR belongs to the line end
      ended = true;
      endLength = 2;
      break;
    }
    const void* lf = std::memchr(chunk, '\n', static_cast<size_t>(got));
    if (lf) {
      size_t k = static_cast<size_t>(static_cast<const char*>(lf) - chunk);
      bool crlf = k > 0 && chunk[k - 1] == '\r';
      line.append(chunk, crlf ? k - 1 : k);
      ended = true;
      endLength = crlf ? 2 : 1;
    } else {
      line.append(chunk, static_cast<size_t>(got));
      pendingCR = chunk[got - 1] == '\r';
    }
  }
  if (static_cast<int64_t>(line.size()) > kMaxLineLength) {
    line.resize(static_cast<size_t>(kMaxLineLength));
    ended = false;
  }
  // The line end is already known from the chunk: step over it at once.
  if (ended) {
    FStream->Seek(start + static_cast<int64_t>(line.size()) + endLength, TSeekOrigin::soBeginning);
    return true;
  }
  FStream->Seek(start + static_cast<int64_t>(line.size()), TSeekOrigin::soBeginning);

  // Consume the line end that stops the line, if any.
  if (FStream->Position() >= size) return false;
  uint8_t b = 0;
  if (FStream->Read(&b, 1) != 1) return false;
  if (b == '\r') {
    if (FStream->Position() >= size) {
      FStream->Seek(-1, TSeekOrigin::soCurrent);
      return false;
    }
    if (FStream->Read(&b, 1) != 1) {
      FStream->Seek(-1, TSeekOrigin::soCurrent);
      return false;
    }
    if (b == '\n') return true;
    FStream->Seek(-2, TSeekOrigin::soCurrent);
    return false;
  }
  if (b == '\n') return true;
  FStream->Seek(-1, TSeekOrigin::soCurrent);
  return false;
}

uint8_t TTextReaderWriter::ReadChar() {
  uint8_t b = 0;
  if (!FStream || FStream->Read(&b, 1) != 1) return 0;
  return b;
}

int64_t TTextReaderWriter::ReadInt64() {
  if (!FStream) return 0;
  uint8_t b = 0;
  std::string token;
  for (;;) {
    if (FStream->Read(&b, 1) != 1) break;
    if (token.empty() && b == ' ') continue;
    bool numberChar = (b >= '0' && b <= '9') || b == '-' || b == 'E' || b == kDecimalSeparator || b == kThousandSeparator;
    if (!numberChar || token.size() >= kMaxNumberToken) {
      FStream->Seek(-1, TSeekOrigin::soCurrent);  // the stopping character stays unread
      break;
    }
    token.push_back(static_cast<char>(b));
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (token.empty() || ec != std::errc() || end != token.data() + token.size()) return 0;
  return value;
}

void TTextReaderWriter::Write(const std::string& text) {
  if (FStream) FStream->WriteString(text);
}

void TTextReaderWriter::WriteLine(const std::string& text) {
  // One write, so a line and its end never part.
  if (FStream) FStream->WriteString(text + "\r\n");
}

bool TTextReaderWriter::Eof() { return !FStream || FStream->Position() >= FStream->Size(); }

void TTextReaderWriter::SeekToEnd() {
  if (FStream) FStream->Seek(0, TSeekOrigin::soEnd);
}

bool TTextReaderWriter::Flush() {
  auto* file = dynamic_cast<THandleStream*>(FStream);
  if (!file) return true;
  return ::fdatasync(file->Handle()) == 0;
}

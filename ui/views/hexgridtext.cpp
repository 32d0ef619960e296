/*
 * Maps grid columns to byte indexes, sizes windows and maps a window start to and from the scroll
 * thumb. It also formats each cell, reads the shown bytes, and renders a window or selection as
 * text. TSelectionTextWriter reads one window at a time through ReadShownBytes into its reused
 * buffers. It formats each title and data cell with TitleCellText and DataCellText and pads it
 * with AppendCell. SelectionText drives one writer until Done.
 */
#include "ui/views/hexgridtext.h"

#include "core/printf.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace hexgrid {

// Hex cells 2..17 and character cells 19..34 both map to bytes 0..15, so column 20 gives byte 1;
// the offset and separator columns give -1.
int32_t ByteIndexOfColumn(int32_t col) {
  if (col >= kFirstHexCol && col < kFirstHexCol + kBytesPerRow) return col - kFirstHexCol;
  if (col >= kFirstCharCol && col < kFirstCharCol + kBytesPerRow) return col - kFirstCharCol;
  return -1;
}

bool IsByteColumn(int32_t col) { return ByteIndexOfColumn(col) >= 0; }

int32_t TwinColumn(int32_t col) {
  const int32_t b = ByteIndexOfColumn(col);
  if (b < 0) return col;
  // Example: column 3 (byte 1) maps to 20, and column 20 maps back to 3.
  return col < kSeparatorCol ? kFirstCharCol + b : kFirstHexCol + b;
}

int32_t WindowSizeForRows(int32_t rowCount) {
  // A grid less than two rows high has no data rows; a negative size would reallocate a huge buffer.
  return rowCount >= 2 ? (rowCount - 1) * kBytesPerRow : 0;
}

int32_t BigJump(int64_t streamSize, int32_t windowSize) {
  if (windowSize < kBytesPerRow || streamSize <= 0) return 1;
  // Example: a 1,600,000-byte stream with a 160-byte window jumps 1,600,000 / 160 / 100 = 100
  // windows; streams under 100 windows jump 1.
  return static_cast<int32_t>(std::clamp<int64_t>(streamSize / windowSize / 100, 1, INT32_MAX));
}

int64_t ClampWindowStart(int64_t start, int64_t streamSize, int32_t windowSize) {
  const int64_t last = std::max<int64_t>(0, streamSize - windowSize);
  return std::clamp<int64_t>(start, 0, last);
}

int64_t WindowStartForThumb(int32_t thumb, int64_t streamSize, int32_t windowSize) {
  if (streamSize <= 0) return 0;
  const double span = static_cast<double>(std::max<int64_t>(0, streamSize - windowSize));
  const double v = std::clamp(thumb, 0, kScrollMax);
  const auto start = static_cast<int64_t>(std::nearbyint(span * v / kScrollMax));
  // Example: a 1000-byte stream, a 160-byte window and thumb 65535 give span 840; 840 is rounded
  // down to the row start 832.
  return ClampWindowStart(start / kBytesPerRow * kBytesPerRow, streamSize, windowSize);
}

int32_t ThumbForWindowStart(int64_t start, int64_t streamSize) {
  if (streamSize <= 0) return 0;
  // Scaled by the whole size rather than by the span used in WindowStartForThumb, so the two
  // mappings are not exact inverses.
  const double v = std::nearbyint(static_cast<double>(kScrollMax) * static_cast<double>(start) / streamSize);
  return static_cast<int32_t>(std::clamp(v, 0.0, static_cast<double>(kScrollMax)));
}

int64_t LoadPosition(int64_t p, int64_t streamSize) {
  // On an empty stream p becomes -1 here, and the max below lifts it to 0.
  if (p >= streamSize) p = streamSize - 1;
  return std::max<int64_t>(p, 0);
}

// A blockSize of 0 or below turns markers off and also keeps the modulo from dividing by zero.
bool IsBlockRow(int64_t rowStart, int32_t blockSize) { return blockSize > 0 && rowStart % blockSize == 0; }

std::string TitleCellText(int32_t col) {
  if (col == kSeparatorCol) return " ";
  const int32_t b = ByteIndexOfColumn(col);
  return b < 0 ? std::string() : Sprintf("%d", b);
}

std::string DataCellText(int32_t col, int64_t rowStart, int32_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (col == 0) return Sprintf("%12Xh", rowStart);
  if (col == 1) return Sprintf("%15dd", rowStart);
  if (col == kSeparatorCol) return " ";
  if (col < kSeparatorCol) {
    if (byte == kUnreadableByte) return "??";
    if (byte < 0) return "##";
    // Two uppercase hex digits, so 0xA7 gives "A7".
    return std::string{kDigits[(byte >> 4) & 15], kDigits[byte & 15]};
  }
  if (byte == kUnreadableByte) return "?";
  if (byte < 0) return "#";
  // The raw byte; AppendCell turns it into UTF-8 and blanks control bytes.
  return std::string(1, static_cast<char>(byte));
}

void ReadShownBytes(const TReader& read, int64_t pos, int32_t count, int32_t pieceSize, uint8_t* buffer,
                    uint8_t* readable) {
  if (count <= 0) return;
  // Cleared first, so any byte no read reaches stays marked unknown.
  std::fill(readable, readable + count, uint8_t{0});
  auto readSpan = [&](int64_t at, int32_t n) {
    int32_t got = 0;
    try {
      // The answer is clamped to 0..n so that a wrong count cannot mark bytes outside the span; an
      // exception counts as nothing read.
      got = read ? std::clamp(read(at, buffer + (at - pos), n), 0, n) : 0;
    } catch (const std::exception&) {
      got = 0;
    }
    std::fill(readable + (at - pos), readable + (at - pos) + got, uint8_t{1});
    return got == n;
  };
  // One whole read comes first; only a short read with a positive piece size is retried piece by
  // piece.
  if (readSpan(pos, count) || pieceSize <= 0) return;
  const int64_t end = pos + count;
  for (int64_t at = pos; at < end;) {
    // Piece ends fall on multiples of pieceSize; pos 1000, count 100, piece 512 gives 1000..1023,
    // then 1024..1099.
    const int64_t next = std::min<int64_t>(end, (at / pieceSize + 1) * pieceSize);
    readSpan(at, static_cast<int32_t>(next - at));
    at = next;
  }
}

TSelection TSelection::From(int64_t start, int64_t end) {
  if (start < 0) return {};
  return {start, end < 0 ? start : end};
}

namespace {
// One Latin-1 byte as UTF-8.
void AppendLatin1(std::string& out, uint8_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    // A byte of 0x80 or above becomes two bytes, so 0xE9 gives C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendCell(std::string& out, const std::string& text, int32_t col, int32_t width) {
  // Padding counts the cell's text bytes before UTF-8 conversion, so a two-byte character still
  // counts as one.
  const int32_t chars = width / 5;
  int32_t n = 0;
  const bool charCol = col >= kFirstCharCol;
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    if (charCol && c < 32) c = ' ';
    if (charCol) {
      AppendLatin1(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++n;
  }
  if (n < chars) out.append(static_cast<size_t>(chars - n), ' ');
}
}  // namespace

TSelectionTextWriter::TSelectionTextWriter(const TTextLayout& layout, int64_t streamSize, TReader read,
                                           TSelection sel, bool wholeWindow, int64_t windowStart)
    : FLayout(layout), FStreamSize(streamSize), FRead(std::move(read)) {
  // A grid too low for data rows still renders one row per window, or a dump would never end.
  FDataRows = std::max(1, layout.RowCount - 1);
  FWindowSize = FDataRows * kBytesPerRow;
  for (int32_t w : layout.Widths) FLineWidth += w / 5;
  if (wholeWindow) {
    // FRemaining stays 0 here, so Done holds at once and nothing is rendered.
    if (layout.RowCount < 2 || streamSize <= 0) return;
    FRemaining = FWindowSize;
    FPos = windowStart;
  } else {
    // A selection outside the stream, or one larger than kMaxTextSelection, renders nothing.
    if (sel.Empty() || sel.Lo() < 0 || sel.Hi() >= streamSize || sel.Count() > kMaxTextSelection) return;
    FRemaining = sel.Count();
    FPos = sel.Lo();
  }
  // Both buffers hold one full window and are reused by every Next call.
  FBuffer.resize(static_cast<size_t>(FWindowSize));
  FReadable.resize(static_cast<size_t>(FWindowSize));
}

size_t TSelectionTextWriter::Size() const {
  // Rows are at most as wide as the line; character cells of bytes above 127 take two bytes.
  const int64_t rows = (FRemaining + kBytesPerRow - 1) / kBytesPerRow;
  const int64_t windows = (rows + FDataRows - 1) / FDataRows;
  // Each row adds 16 bytes beyond the line width for two-byte characters, plus its CRLF. Each
  // window adds the title and '=' lines and three CRLFs.
  return static_cast<size_t>(rows * (FLineWidth + kBytesPerRow + 2) + windows * (2 * FLineWidth + 6));
}

void TSelectionTextWriter::Next(std::string& out, int64_t bytes) {
  // A request of 0 or below counts as 1, so each call makes progress; only whole windows are
  // written, so a call may render more.
  const int64_t stopAt = FRemaining - std::max<int64_t>(bytes, 1);
  while (FRemaining > 0 && FRemaining > stopAt) {
    const int64_t start = LoadPosition(FPos, FStreamSize);
    std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0});
    std::fill(FReadable.begin(), FReadable.end(), uint8_t{0});
    // The last window reads only what the stream still holds; its cells beyond the end get -1.
    const auto want = static_cast<int32_t>(std::min<int64_t>(FWindowSize, FStreamSize - start));
    ReadShownBytes(FRead, start, want, FLayout.PieceSize, FBuffer.data(), FReadable.data());
    out += "\r\n";
    for (int32_t col = 0; col < kColumns; ++col) AppendCell(out, TitleCellText(col), col, FLayout.Widths[col]);
    out += "\r\n";
    out.append(static_cast<size_t>(FLineWidth), '=');
    out += "\r\n";
    for (int32_t r = 0; r < FDataRows && FRemaining > 0; ++r) {
      const int64_t rowStart = start + static_cast<int64_t>(r) * kBytesPerRow;
      for (int32_t col = 0; col < kColumns; ++col) {
        const int32_t b = ByteIndexOfColumn(col);
        const int64_t i = static_cast<int64_t>(r) * kBytesPerRow + b;
        int32_t byte = -1;
        if (b >= 0 && start + i < FStreamSize)
          byte = FReadable[static_cast<size_t>(i)] ? FBuffer[static_cast<size_t>(i)] : kUnreadableByte;
        AppendCell(out, DataCellText(col, rowStart, byte), col, FLayout.Widths[col]);
      }
      out += "\r\n";
      // Every row takes 16 off FRemaining, so a 20-byte selection renders two rows (20, then 4,
      // then -12).
      FRemaining -= kBytesPerRow;
      FPos += kBytesPerRow;
    }
  }
}

std::string SelectionText(const TTextLayout& layout, int64_t streamSize, const TReader& read, TSelection sel,
                          bool wholeWindow, int64_t windowStart) {
  TSelectionTextWriter writer(layout, streamSize, read, sel, wholeWindow, windowStart);
  std::string out;
  while (!writer.Done()) writer.Next(out, INT64_MAX);
  return out;
}

}  // namespace hexgrid

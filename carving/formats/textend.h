#pragma once
// Where a file of text ends that no signature closes: the run of text blocks from its start, and in it the
// end of the markup an XML or HTML document closes with.

#include <cstddef>
#include <cstdint>

class TComfortDataStream;

// Blocks of a text run: the disk's sectors, the smallest unit a file's end can leave slack in.
constexpr uint32_t kTextBlock = 512;

// The bytes of the block that are the text's tail: those before the first byte no text holds, when only
// zero bytes (the slack a file's last block is padded with) follow it; 0 otherwise.
size_t TextTail(const uint8_t* block, size_t size, bool utf8);

struct TTextRun {
  // One past the run's last byte: the blocks that hold text throughout, then the tail of the first that
  // does not.
  int64_t End = 0;
  // One past the text that block still begins with, whatever follows it: as far as markup may close.
  int64_t Reach = 0;
};

// The run of text from start, looked at up to limit bytes. Text in UTF-8 (or plain ASCII) ends at the
// first byte that breaks its encoding; other 8-bit text only at control bytes.
TTextRun TextRun(TComfortDataStream& stream, int64_t start, int64_t limit);

enum class TMarkup { Xml, Html };

struct TMarkupEnd {
  int64_t End = 0;  // one past the document's last byte, with the line ends after it
  bool Closed = false;  // its root element (or its html element) closes inside the run
};

// The end of the document in the text [start, reach): where its root element closes.
TMarkupEnd MarkupEnd(TComfortDataStream& stream, int64_t start, int64_t reach, TMarkup kind);

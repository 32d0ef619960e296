#pragma once
// libjpeg's decompressor as the picture checks use it: it reads the picture through a reader in pieces
// (or from memory), counts every warning as a fault, and keeps the coefficients of a picture of several
// scans in memory the thread holds on to for its next picture, so that a check pays for decoding, not for
// fresh memory the size of each picture. Only the engine's picture checks include this.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "engine/contentkind.h"

// libjpeg's fatal errors jump back into the step that set Jump; no object with a destructor lives across
// such a step.
struct TJpegFault {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
};

// The whole-picture coefficient arrays of one decompressor, in memory a thread keeps between pictures.
class TCoefficientArrays {
public:
  struct TArray {
    JDIMENSION Width = 0, Rows = 0, MaxAccess = 0;
    bool PreZero = false;
    JDIMENSION FirstUndefined = 0;  // rows from here on were never written
    std::vector<JBLOCKROW> RowPointers;
  };
  std::deque<TArray> Arrays;
  JBLOCK* Base = nullptr;
  size_t Blocks = 0;
  bool Own = false;  // Base was taken for this picture alone and is freed with it
  // libjpeg's own methods, which still serve its sample arrays.
  void (*OriginalRealize)(j_common_ptr) = nullptr;
  void (*OriginalFreePool)(j_common_ptr, int) = nullptr;
};

class TJpegDecompressor {
public:
  // A picture of size bytes that read gives, in pieces.
  TJpegDecompressor(int64_t size, const TContentReader& read);
  // A picture in memory.
  TJpegDecompressor(const uint8_t* data, size_t size);
  ~TJpegDecompressor();
  TJpegDecompressor(const TJpegDecompressor&) = delete;
  TJpegDecompressor& operator=(const TJpegDecompressor&) = delete;

  // False when libjpeg could not even be set up.
  bool created() const { return FCreated; }
  // A read of the picture failed (or was refused): what followed is no verdict.
  bool readFailed() const { return FReadFailed; }
  // Every byte of the picture was taken, none is left after what the decoder consumed.
  bool atEnd() const { return Info.src && Info.src->bytes_in_buffer == 0 && FHeldLeft == 0 && FNext >= FSize; }
  int warnings() const { return static_cast<int>(Fault.Pub.num_warnings); }
  int64_t size() const { return FSize; }
  // The verdict came from the quick walk of the scan's codes, not from libjpeg's decode.
  bool walkedQuickly() const { return FWalkedQuickly; }
  // The quick walk took the scan's later blocks from its second lane (see SetJpegTwoLanesFrom).
  bool walkedInTwo() const { return FWalkedInTwo; }

  jpeg_decompress_struct Info;
  TJpegFault Fault;

private:
  friend class TQuickScanWalk;
  friend bool DecodeJpegCleanly(TJpegDecompressor& d, bool quick);
  struct TSource {
    jpeg_source_mgr Pub;
    TJpegDecompressor* Owner;
  };
  void setUp();
  // Reads the next piece of the picture into FHeld; false past its end or where the read fails.
  bool takePiece();
  static void InitSource(j_decompress_ptr) {}
  static boolean FillInput(j_decompress_ptr cinfo);
  static void SkipInput(j_decompress_ptr cinfo, long count);
  static void TermSource(j_decompress_ptr) {}

  TSource FSource{};
  const TContentReader* FRead = nullptr;
  const uint8_t* FData = nullptr;
  int64_t FSize = 0;
  int64_t FNext = 0;  // the picture's offset of the next byte to take into a piece
  // The bytes of the piece taken last that libjpeg was not yet handed.
  const JOCTET* FHeld = nullptr;
  size_t FHeldLeft = 0;
  bool FReadFailed = false;
  bool FCreated = false;
  bool FWalkedQuickly = false;
  bool FWalkedInTwo = false;
  TCoefficientArrays FArrays;
};

// The steps of a decode, in this order; each answers false where libjpeg gave up on the picture.
// The header; false also for a picture of more pixels than the decode takes on, or of more pixels than
// its bytes can code (every block takes at least one bit of the data).
bool ReadJpegHeader(TJpegDecompressor& d);
// Every block's coefficients, held in the decompressor until FinishJpeg; nullptr where it gave up.
jvirt_barray_ptr* ReadJpegCoefficients(TJpegDecompressor& d);
// Reads on to the end marker: true when the picture decoded without a single warning and its end marker
// is its last byte.
bool FinishJpeg(TJpegDecompressor& d);

// The header, every block entropy-decoded and put out at the smallest scale one row of blocks after the
// other (a picture of one scan takes no memory its size), then FinishJpeg: true when every block decodes
// without a warning up to the end marker. With quick, a picture of one Huffman-coded scan is first walked through its codes alone (no
// coefficients kept, nothing put out); a walk that meets nothing libjpeg could warn of gives the verdict
// "clean", anything else is left to libjpeg's whole decode from the start, so the verdict is libjpeg's.
bool DecodeJpegCleanly(TJpegDecompressor& d, bool quick = true);

// The quick walk reads a scan without restart markers of at least this many bytes in two lanes at once,
// from its start and from its middle (256 KiB unless set; tests and fuzzing set less, to walk small
// pictures so).
void SetJpegTwoLanesFrom(int64_t bytes);

// Memory the calling thread keeps for the next picture's decode, in bytes.
size_t JpegKeptMemory();

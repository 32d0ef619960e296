#include "engine/jpegdecoder.h"

#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// What the decode takes on: more pixels, or more pixels than the bytes can code, and it gives up.
constexpr uint64_t kMaxPixels = 100'000'000;
constexpr uint64_t kMaxDecodedPixelsPerByte = 512;
// Input is handed to libjpeg in pieces of this size, from memory too: large enough for its fast Huffman path.
constexpr size_t kPiece = 256 << 10;
// Coefficient memory up to this size stays with the thread for its next picture; a larger picture's
// is freed with it.
constexpr size_t kMaxKept = 64 << 20;
constexpr JOCTET kFakeEnd[2] = {0xFF, JPEG_EOI};

void FaultExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegFault*>(cinfo->err)->Jump, 1); }
// Every warning counts: corrupt data is what the checks look for.
void FaultMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}
void FaultOutput(j_common_ptr) {}

// What a thread keeps between pictures: the input piece and the coefficient memory.
struct TKept {
  std::unique_ptr<JOCTET[]> Piece;
  JBLOCK* Blocks = nullptr;
  size_t Capacity = 0;  // in blocks
  bool InUse = false;
  ~TKept() { std::free(Blocks); }
};
thread_local TKept Kept;

TCoefficientArrays& ArraysOf(j_common_ptr cinfo) { return *static_cast<TCoefficientArrays*>(cinfo->client_data); }

jvirt_barray_ptr RequestBlocks(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION width, JDIMENSION rows,
                               JDIMENSION maxAccess) {
  if (pool != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
  TCoefficientArrays& a = ArraysOf(cinfo);
  TCoefficientArrays::TArray& array = a.Arrays.emplace_back();
  array.Width = width;
  array.Rows = rows;
  array.MaxAccess = maxAccess;
  array.PreZero = preZero != FALSE;
  return reinterpret_cast<jvirt_barray_ptr>(&array);
}

void Realize(j_common_ptr cinfo) {
  TCoefficientArrays& a = ArraysOf(cinfo);
  a.OriginalRealize(cinfo);
  size_t total = 0;
  for (const TCoefficientArrays::TArray& array : a.Arrays) {
    const size_t blocks = size_t(array.Width) * array.Rows;
    if (array.Width != 0 && blocks / array.Width != array.Rows) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    if (blocks > std::numeric_limits<size_t>::max() / sizeof(JBLOCK) - total) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    total += blocks;
  }
  if (total == 0 || a.Base) return;
  if (total <= Kept.Capacity && !Kept.InUse) {
    a.Base = Kept.Blocks;
    Kept.InUse = true;
  } else if (total * sizeof(JBLOCK) <= kMaxKept && !Kept.InUse) {
    std::free(Kept.Blocks);
    Kept.Blocks = static_cast<JBLOCK*>(std::malloc(total * sizeof(JBLOCK)));
    Kept.Capacity = Kept.Blocks ? total : 0;
    if (!Kept.Blocks) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    a.Base = Kept.Blocks;
    Kept.InUse = true;
  } else {
    a.Base = static_cast<JBLOCK*>(std::malloc(total * sizeof(JBLOCK)));
    if (!a.Base) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    a.Own = true;
  }
  a.Blocks = total;
  JBLOCK* next = a.Base;
  for (TCoefficientArrays::TArray& array : a.Arrays) {
    array.RowPointers.resize(array.Rows);
    for (JDIMENSION r = 0; r < array.Rows; ++r, next += array.Width) array.RowPointers[r] = next;
    array.FirstUndefined = 0;
  }
}

// The rows [start, start + count) of an array; rows never written are zeroed as they are first reached,
// and reading a row never written from an array that is not zeroed is a fault, as in libjpeg's own.
JBLOCKARRAY AccessBlocks(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION start, JDIMENSION count,
                         boolean writable) {
  auto& array = *reinterpret_cast<TCoefficientArrays::TArray*>(ptr);
  const JDIMENSION end = start + count;
  if (end < start || end > array.Rows || count > array.MaxAccess || array.RowPointers.size() != array.Rows)
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  if (array.FirstUndefined < end) {
    JDIMENSION from = array.FirstUndefined;
    if (from < start) {
      if (writable) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
      from = start;
    }
    if (writable) array.FirstUndefined = end;
    if (array.PreZero) {
      for (JDIMENSION r = from; r < end; ++r) std::memset(array.RowPointers[r], 0, size_t(array.Width) * sizeof(JBLOCK));
    } else if (!writable) {
      ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
  }
  return array.RowPointers.data() + start;
}

void ReleaseArrays(TCoefficientArrays& a) {
  if (a.Own)
    std::free(a.Base);
  else if (a.Base)
    Kept.InUse = false;
  a.Arrays.clear();
  a.Base = nullptr;
  a.Blocks = 0;
  a.Own = false;
}

void FreePool(j_common_ptr cinfo, int pool) {
  TCoefficientArrays& a = ArraysOf(cinfo);
  if (pool == JPOOL_IMAGE) ReleaseArrays(a);
  a.OriginalFreePool(cinfo, pool);
}

__attribute__((noinline)) bool CreateStep(jpeg_decompress_struct* cinfo, TJpegFault* fault) {
  if (setjmp(fault->Jump)) return false;
  jpeg_create_decompress(cinfo);
  return true;
}

}  // namespace

TJpegDecompressor::TJpegDecompressor(int64_t size, const TContentReader& read) : FRead(&read), FSize(size) { setUp(); }

TJpegDecompressor::TJpegDecompressor(const uint8_t* data, size_t size)
    : FData(data), FSize(static_cast<int64_t>(size)) {
  setUp();
}

void TJpegDecompressor::setUp() {
  std::memset(&Info, 0, sizeof Info);
  std::memset(&Fault, 0, sizeof Fault);
  Info.err = jpeg_std_error(&Fault.Pub);
  Fault.Pub.error_exit = FaultExit;
  Fault.Pub.emit_message = FaultMessage;
  Fault.Pub.output_message = FaultOutput;
  if (!CreateStep(&Info, &Fault)) return;
  FCreated = true;
  Info.client_data = &FArrays;
  jpeg_memory_mgr* mem = Info.mem;
  FArrays.OriginalRealize = mem->realize_virt_arrays;
  FArrays.OriginalFreePool = mem->free_pool;
  mem->request_virt_barray = RequestBlocks;
  mem->realize_virt_arrays = Realize;
  mem->access_virt_barray = AccessBlocks;
  mem->free_pool = FreePool;
  FSource.Pub.init_source = InitSource;
  FSource.Pub.fill_input_buffer = FillInput;
  FSource.Pub.skip_input_data = SkipInput;
  FSource.Pub.resync_to_restart = jpeg_resync_to_restart;
  FSource.Pub.term_source = TermSource;
  FSource.Owner = this;
  Info.src = &FSource.Pub;
}

TJpegDecompressor::~TJpegDecompressor() {
  if (FCreated) {
    // The memory manager's methods are this thread's: destroying runs free_pool, which gives the arrays back.
    jpeg_destroy_decompress(&Info);
  }
  ReleaseArrays(FArrays);
}

boolean TJpegDecompressor::FillInput(j_decompress_ptr cinfo) {
  TJpegDecompressor* self = reinterpret_cast<TSource*>(cinfo->src)->Owner;
  jpeg_source_mgr& src = self->FSource.Pub;
  // libjpeg's verdict on a damaged picture depends on how much input it holds at a time (where it holds
  // enough, its fast decode reads further ahead before it looks for a marker): a picture in memory and one
  // read through a reader, whatever pieces the reader answers with, are handed to it in the same pieces.
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(self->FSize - self->FNext, kPiece));
  if (want > 0 && self->FData) {
    src.next_input_byte = self->FData + self->FNext;
    src.bytes_in_buffer = static_cast<size_t>(want);
    self->FNext += want;
    return TRUE;
  }
  if (want > 0 && !self->FReadFailed) {
    if (!Kept.Piece) Kept.Piece = std::make_unique<JOCTET[]>(kPiece);
    int32_t have = 0;
    while (have < want) {
      const int32_t got = (*self->FRead)(self->FNext + have, Kept.Piece.get() + have, want - have);
      if (got <= 0) break;
      have += std::min(got, want - have);
    }
    // A piece cut short by a failing read is handed on; the next read fails again, and the picture with it.
    if (have > 0) {
      src.next_input_byte = Kept.Piece.get();
      src.bytes_in_buffer = static_cast<size_t>(have);
      self->FNext += have;
      return TRUE;
    }
    self->FReadFailed = true;
  }
  // Past the end (or where the bytes could not be had): an end marker, and a warning, as for a picture
  // in memory that stops short.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src.next_input_byte = kFakeEnd;
  src.bytes_in_buffer = 2;
  return TRUE;
}

void TJpegDecompressor::SkipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  TJpegDecompressor* self = reinterpret_cast<TSource*>(cinfo->src)->Owner;
  jpeg_source_mgr& src = self->FSource.Pub;
  if (static_cast<size_t>(count) <= src.bytes_in_buffer) {
    src.next_input_byte += count;
    src.bytes_in_buffer -= static_cast<size_t>(count);
    return;
  }
  // Bytes not yet read are stepped over without reading them.
  const int64_t beyond = count - static_cast<int64_t>(src.bytes_in_buffer);
  src.bytes_in_buffer = 0;
  if (beyond <= self->FSize - self->FNext) {
    self->FNext += beyond;
    return;
  }
  self->FNext = self->FSize;
  FillInput(cinfo);
}

size_t JpegKeptMemory() { return Kept.Capacity * sizeof(JBLOCK) + (Kept.Piece ? kPiece : 0); }

bool ReadJpegHeader(TJpegDecompressor& d) {
  if (!d.created()) return false;
  if (setjmp(d.Fault.Jump)) return false;
  if (jpeg_read_header(&d.Info, TRUE) != JPEG_HEADER_OK) return false;
  const uint64_t pixels = uint64_t(d.Info.image_width) * d.Info.image_height;
  return pixels <= kMaxPixels && pixels <= kMaxDecodedPixelsPerByte * d.size();
}

bool DecodeJpegRows(TJpegDecompressor& d) {
  jpeg_decompress_struct& info = d.Info;
  if (setjmp(d.Fault.Jump)) return false;
  // Rows as the blocks give them, one sample per block: no colour conversion, no upsampling.
  info.raw_data_out = TRUE;
  info.out_color_space = info.jpeg_color_space;
  info.scale_num = 1;
  info.scale_denom = 8;
  info.do_block_smoothing = FALSE;
  info.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&info);
  JSAMPARRAY planes[MAX_COMPONENTS];
  for (int c = 0; c < info.num_components; ++c) {
    const jpeg_component_info& comp = info.comp_info[c];
    // Whole units of the scan wide, so that the blocks of a last partial unit have room too.
    const JDIMENSION blocks = comp.width_in_blocks + JDIMENSION(info.max_h_samp_factor);
    planes[c] = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                          blocks * JDIMENSION(comp.DCT_scaled_size),
                                          JDIMENSION(comp.v_samp_factor * comp.DCT_scaled_size));
  }
  const JDIMENSION rows = JDIMENSION(info.max_v_samp_factor * info.min_DCT_scaled_size);
  while (info.output_scanline < info.output_height)
    if (jpeg_read_raw_data(&info, planes, rows) == 0) return false;
  return true;
}

jvirt_barray_ptr* ReadJpegCoefficients(TJpegDecompressor& d) {
  if (setjmp(d.Fault.Jump)) return nullptr;
  return jpeg_read_coefficients(&d.Info);
}

bool FinishJpeg(TJpegDecompressor& d) {
  if (setjmp(d.Fault.Jump)) return false;
  jpeg_finish_decompress(&d.Info);
  return d.atEnd() && d.warnings() == 0 && !d.readFailed();
}

bool DecodeJpegCleanly(TJpegDecompressor& d) { return ReadJpegHeader(d) && DecodeJpegRows(d) && FinishJpeg(d); }

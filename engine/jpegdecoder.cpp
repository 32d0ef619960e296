#include "engine/jpegdecoder.h"

#include <jerror.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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
std::atomic<int64_t> TwoLanesFrom{256 << 10};
// count bytes at offset through read, which may answer fewer a call: how many it gave before it failed.
int32_t ReadUpTo(const TContentReader& read, int64_t offset, JOCTET* out, int32_t count) {
  int32_t have = 0;
  while (have < count) {
    const int32_t got = read(offset + have, out + have, count - have);
    if (got <= 0) break;
    have += std::min(got, count - have);
  }
  return have;
}

// The end marker handed out past a picture's end, rather than the picture's own bytes.
bool InFakeEnd(const JOCTET* p) {
  const auto at = reinterpret_cast<uintptr_t>(p), from = reinterpret_cast<uintptr_t>(kFakeEnd);
  return at >= from && at <= from + sizeof kFakeEnd;
}
// What libjpeg is handed at a time: fewer bytes than its fast Huffman decode of one block needs (it takes
// that path only with DCTSIZE2 * 8 bytes a block at hand), and that path takes a code no table holds for
// a zero without a warning.
constexpr size_t kSlice = DCTSIZE2 * 8 - 1;
// The quick walk's window of a scan's data, and the room a block's codes (at most 64 of 31 bits) and
// the look ahead take in it; behind a segment's end the window holds zeros for two such blocks.
constexpr size_t kWindow = 64 << 10;
constexpr size_t kBlockBytes = 264;
// The pieces the quick walk's second lane reads the picture in.
constexpr size_t kLanePiece = 64 << 10;
constexpr size_t kWindowPad = 2 * kBlockBytes;

void FaultExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<TJpegFault*>(cinfo->err)->Jump, 1); }
// Every warning counts: corrupt data is what the checks look for.
void FaultMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}
void FaultOutput(j_common_ptr) {}

// A Huffman table as the quick walk reads it: a look-up of the next kQuickBits bits for the short codes,
// the canonical code ranges for the longer ones.
constexpr int kQuickBits = 10;
constexpr int kRunBits = 11;
constexpr int kRunCodes = 3;
constexpr int kQuickTables = 2 * MAX_COMPS_IN_SCAN;
struct TQuickTable {
  // Per look-up: 0 where only a longer code fits, else the bits one coefficient takes (its code and its
  // value, bits 0-5, all a shift of the buffer by the whole entry takes) and, for the AC coefficients,
  // how far it moves along the block (bits 6-12: a run and the coefficient, 16 for a run of sixteen
  // zeros, 64 for the block's end); for the DC coefficient, the code's own length there.
  uint16_t Fast[1 << kQuickBits];
  // AC tables: per look-up of kRunBits bits, the codes of up to kRunCodes coefficients that lie wholly in
  // it (their values may reach past it): the bits all take (bits 0-5), how far all move along the block
  // (bits 6-12), how far all but the last move (bits 13-19: the codes after the first belong to the block
  // only where those before did not end it); 0 where the first code is longer.
  uint32_t Runs[1 << kRunBits];
  int32_t MaxCode[17];
  int32_t ValueOffset[17];
  uint8_t Values[256];
  int Count = 0;
  bool Dc = false;
};

// What a thread keeps between pictures: the input piece and the coefficient memory.
struct TKept {
  std::unique_ptr<JOCTET[]> Piece;
  std::unique_ptr<uint8_t[]> Walk;  // the quick walk's window of the scan's data
  std::unique_ptr<TQuickTable[]> Tables;  // and its tables, two a component at most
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

bool TJpegDecompressor::takePiece() {
  // libjpeg's verdict on a damaged picture must not depend on how the bytes come: a picture in memory and
  // one read through a reader, whatever pieces the reader answers with, are taken in the same pieces.
  const int32_t want = static_cast<int32_t>(std::min<int64_t>(FSize - FNext, kPiece));
  if (want <= 0) return false;
  if (FData) {
    FHeld = FData + FNext;
    FHeldLeft = static_cast<size_t>(want);
    FNext += want;
    return true;
  }
  if (FReadFailed) return false;
  if (!Kept.Piece) Kept.Piece = std::make_unique<JOCTET[]>(kPiece);
  const int32_t have = ReadUpTo(*FRead, FNext, Kept.Piece.get(), want);
  // A piece cut short by a failing read is handed on; the next read fails again, and the picture with it.
  if (have == 0) {
    FReadFailed = true;
    return false;
  }
  FHeld = Kept.Piece.get();
  FHeldLeft = static_cast<size_t>(have);
  FNext += have;
  return true;
}

boolean TJpegDecompressor::FillInput(j_decompress_ptr cinfo) {
  TJpegDecompressor* self = reinterpret_cast<TSource*>(cinfo->src)->Owner;
  jpeg_source_mgr& src = self->FSource.Pub;
  if (self->FHeldLeft > 0 || self->takePiece()) {
    // Less than libjpeg's fast Huffman decode takes on at a time: its careful decode, the only one that
    // warns of a code no table holds, decodes every unit.
    const size_t n = std::min(self->FHeldLeft, kSlice);
    src.next_input_byte = self->FHeld;
    src.bytes_in_buffer = n;
    self->FHeld += n;
    self->FHeldLeft -= n;
    return TRUE;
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
  size_t beyond = static_cast<size_t>(count) - src.bytes_in_buffer;
  src.bytes_in_buffer = 0;
  const size_t held = std::min(beyond, self->FHeldLeft);
  self->FHeld += held;
  self->FHeldLeft -= held;
  beyond -= held;
  // Bytes not yet read are stepped over without reading them.
  if (static_cast<int64_t>(beyond) <= self->FSize - self->FNext) {
    self->FNext += static_cast<int64_t>(beyond);
    return;
  }
  self->FNext = self->FSize;
  FillInput(cinfo);
}

void SetJpegTwoLanesFrom(int64_t bytes) { TwoLanesFrom.store(std::max<int64_t>(bytes, 2), std::memory_order_relaxed); }

size_t JpegKeptMemory() {
  return Kept.Capacity * sizeof(JBLOCK) + (Kept.Piece ? kPiece : 0) + (Kept.Walk ? kWindow + kWindowPad : 0) +
         (Kept.Tables ? kQuickTables * sizeof(TQuickTable) : 0);
}

bool ReadJpegHeader(TJpegDecompressor& d) {
  if (!d.created()) return false;
  if (setjmp(d.Fault.Jump)) return false;
  if (jpeg_read_header(&d.Info, TRUE) != JPEG_HEADER_OK) return false;
  const uint64_t pixels = uint64_t(d.Info.image_width) * d.Info.image_height;
  return pixels <= kMaxPixels && pixels <= kMaxDecodedPixelsPerByte * d.size();
}

namespace {

// Rows as the blocks give them, one sample per block: no colour conversion, no upsampling.
bool StartRows(TJpegDecompressor& d) {
  jpeg_decompress_struct& info = d.Info;
  if (setjmp(d.Fault.Jump)) return false;
  info.raw_data_out = TRUE;
  info.out_color_space = info.jpeg_color_space;
  info.scale_num = 1;
  info.scale_denom = 8;
  info.do_block_smoothing = FALSE;
  info.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&info);
  return true;
}

bool PutOutRows(TJpegDecompressor& d) {
  jpeg_decompress_struct& info = d.Info;
  if (setjmp(d.Fault.Jump)) return false;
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

// What one symbol costs and does, as libjpeg reads it: an AC symbol of value size 0 that is not a run of
// sixteen zeros ends the block, whatever its run.
uint16_t QuickEntry(int symbol, int length, bool dc) {
  if (dc) return uint16_t((length + symbol) | (length << 6));
  const int run = symbol >> 4, size = symbol & 15;
  if (size) return uint16_t((length + size) | ((run + 1) << 6));
  return uint16_t(length | ((run == 15 ? 16 : 64) << 6));
}

struct TQuickCode {
  int32_t Code;
  int Length;
  uint16_t Entry;
};

// The look-ups of the AC codes (codes, shortest first) that begin where the look-up's bits so far are at,
// with room bits left of it: each holds as many whole codes as fit, up to kRunCodes, where none but the
// last ends the block. take, step: what the codes before take and move; depth: the code's place.
void FillRuns(TQuickTable& q, const TQuickCode* codes, int count, uint32_t at, int room, uint32_t take, uint32_t step,
              uint32_t head, int depth) {
  for (int i = 0; i < count && codes[i].Length <= room; ++i) {
    const TQuickCode& c = codes[i];
    const int rest = room - c.Length;
    const uint32_t t = take + (c.Entry & 63), s = step + (c.Entry >> 6);
    const uint32_t from = at | (uint32_t(c.Code) << rest);
    const uint32_t entry = t | (s << 6) | (head << 13);
    for (uint32_t j = 0; j < (1u << rest); ++j) q.Runs[from | j] = entry;
    // A next code only after one that does not end the block, behind this one's value bits.
    const int valueBits = int(c.Entry & 63) - c.Length;
    if (depth == kRunCodes || (c.Entry >> 6) >= DCTSIZE2 || valueBits >= rest) continue;
    const int next = rest - valueBits;
    for (uint32_t v = 0; v < (1u << valueBits); ++v)
      FillRuns(q, codes, count, from | (v << next), next, t, s, s, depth + 1);
  }
}

// False for a table libjpeg itself refuses (it has already refused it before the walk; this only keeps
// the walk in bounds).
bool BuildQuickTable(const JHUFF_TBL* table, bool dc, TQuickTable& q) {
  if (!table) return false;
  int count = 0;
  for (int l = 1; l <= 16; ++l) count += table->bits[l];
  if (count > 256) return false;
  q.Count = count;
  q.Dc = dc;
  std::memcpy(q.Values, table->huffval, sizeof q.Values);
  std::memset(q.Fast, 0, sizeof q.Fast);
  TQuickCode shortCodes[256];
  int shortCount = 0;
  int32_t code = 0;
  int p = 0;
  for (int l = 1; l <= 16; ++l) {
    const int n = table->bits[l];
    q.ValueOffset[l] = p - code;
    for (int i = 0; i < n; ++i, ++p, ++code) {
      const int symbol = table->huffval[p];
      if (dc && symbol > 15) return false;
      const uint16_t entry = QuickEntry(symbol, l, dc);
      if (l <= kQuickBits) {
        const int spare = kQuickBits - l;
        for (int j = 0; j < (1 << spare); ++j) q.Fast[(code << spare) | j] = entry;
      }
      if (l <= kRunBits) shortCodes[shortCount++] = {code, l, entry};
    }
    q.MaxCode[l] = n ? code - 1 : -1;
    // No code is all ones: libjpeg refuses such a table.
    if (code >= (int32_t(1) << l)) return false;
    code <<= 1;
  }
  if (dc) return true;
  std::memset(q.Runs, 0, sizeof q.Runs);
  FillRuns(q, shortCodes, shortCount, 0, kRunBits, 0, 0, 0, 1);
  return true;
}

}  // namespace

// One reading of a scan's data: its window, freed of stuffed bytes, and the bit buffer over it. The walk's
// first reading takes the decompressor's own input; a second one, from the middle on, reads the picture
// itself.
struct TLane {
  uint8_t* Window = nullptr;
  uint64_t Base = 0;  // the segment's bytes before the window
  size_t Pos = 0;     // the next byte to load into the buffer
  size_t Have = 0;
  uint64_t Buffer = 0;
  int Count = 0;
  int Marker = 0;  // the marker that ends the segment, 0 while not met
  const JOCTET* In = nullptr;
  const JOCTET* InEnd = nullptr;
  // A reading of its own: the picture's offset of the next piece, the piece's memory, and whether its
  // input ran past the picture's end.
  bool Own = false;
  int64_t Next = 0;
  JOCTET* Piece = nullptr;
  bool PastEnd = false;

  // The bits taken of the segment so far.
  uint64_t taken() const { return 8 * (Base + Pos) - uint64_t(Count); }
  uint64_t all() const { return 8 * (Base + Have); }
};

// A lane's bit buffer while it decodes a block, held in locals (the window's bytes could otherwise alias it).
struct TCursor {
  uint64_t Buffer;
  int Count;
  size_t Pos;
  const uint8_t* Window;
  int K;
  bool Ok;

  explicit TCursor(const TLane& l) : Buffer(l.Buffer), Count(l.Count), Pos(l.Pos), Window(l.Window), K(0), Ok(true) {}
  void put(TLane& l) const {
    l.Buffer = Buffer;
    l.Count = Count;
    l.Pos = Pos;
  }
  // At least 56 bits in the buffer, its top bit the next.
  void refill() {
    uint64_t v;
    std::memcpy(&v, Window + Pos, 8);
    Buffer |= __builtin_bswap64(v) >> Count;
    Pos += size_t(63 - Count) >> 3;
    Count |= 56;
  }
  // The entry of a code longer than the look-up's, or -1 where no code fits.
  static int longEntry(const TQuickTable& q, uint32_t bits16) {
    for (int l = kQuickBits + 1; l <= 16; ++l) {
      const int32_t code = int32_t(bits16 >> (16 - l));
      if (code <= q.MaxCode[l]) {
        const int32_t at = code + q.ValueOffset[l];
        if (at < 0 || at >= q.Count) return -1;
        return QuickEntry(q.Values[at], l, q.Dc);
      }
    }
    return -1;
  }
  // The entry of the code at the buffer's top, one code at a time.
  int lookUp(const TQuickTable& q) const {
    const int e = q.Fast[Buffer >> (64 - kQuickBits)];
    return __builtin_expect(e == 0, 0) ? longEntry(q, uint32_t(Buffer >> 48)) : e;
  }
  // The block's DC coefficient: K moves to 1, or to the block's end where it fails.
  void dcStep(const TQuickTable& t, int64_t& dc) {
    refill();
    const int e = lookUp(t);
    K = DCTSIZE2;
    Ok = false;
    if (e < 0) return;
    const int take = e & 63, length = e >> 6, size = take - length;
    // The value's bits follow the code; none for a difference of zero.
    const int64_t raw = int64_t(((Buffer << length) >> 1) >> (63 - size));
    const int64_t half = (int64_t(1) << size) >> 1;
    dc += raw < half ? raw - (int64_t(1) << size) + 1 : raw;
    Buffer <<= take;
    Count -= take;
    // Far past what any picture's values reach: left to libjpeg (whose own limit is twice as far again).
    if (dc > (int64_t(1) << 29) || dc < -(int64_t(1) << 29)) return;
    K = 1;
    Ok = true;
  }
  // The next AC codes of the block.
  void acStep(const TQuickTable& t) {
    const uint32_t run = t.Runs[Buffer >> (64 - kRunBits)];
    // Up to three coefficients at once where none but the last ends the block: with their values at most
    // kRunBits + 15 bits.
    if (__builtin_expect(run != 0 && K + int(run >> 13) < DCTSIZE2, 1)) {
      Buffer <<= run & 63;
      Count -= int(run & 63);
      K += int((run >> 6) & 127);
      return;
    }
    // A longer code with its value takes at most 31 bits; refilled behind it too, for the step after it.
    if (Count < 32) refill();
    const int e = lookUp(t);
    if (e < 0) {
      Ok = false;
      K = DCTSIZE2;
      return;
    }
    Buffer <<= e & 63;
    Count -= e & 63;
    K += e >> 6;
    refill();
  }
  // The next AC codes of the block: two steps a refill, which leaves at least 56 bits, room for two steps
  // through the look-up of runs. Refilled without a test of the bits left, which would mispredict every
  // few codes.
  void acSteps(const TQuickTable& t) {
    refill();
    acStep(t);
    if (K < DCTSIZE2) acStep(t);
  }
};

// The quick walk: every block's codes of a one-scan Huffman picture, decoded as libjpeg decodes them but
// without keeping a coefficient. It answers Clean only where libjpeg's decode would meet nothing to warn of:
// every code valid, each restart interval ending in the byte before its restart marker, the last block in
// the byte before the end marker, which is the picture's last byte. Anything else is Unsure.
// The scan's data are first freed of their stuffed bytes into a window, so that the codes are read without
// a test per byte; the walk's looks past a marker read zeros and are caught by counting the bits taken.
// A long scan without restart markers is walked from its start and from its middle at once (the processor
// then works on two chains of look-ups side by side): the second walk starts from a guess, and is taken
// from the first block at which the first walk, coming from the start, stands where it stood, at the same
// place in the MCU; from there on both decode the same. Where they never meet the first walks on alone.
class TQuickScanWalk {
public:
  enum TVerdict { Clean, Unsure, ReadFailed };
  explicit TQuickScanWalk(TJpegDecompressor& d) : FD(d), FSrc(d.FSource.Pub) {}

  TVerdict walk() {
    jpeg_decompress_struct& info = FD.Info;
    if (info.progressive_mode || info.arith_code || jpeg_has_multiple_scans(&info) || info.Ss != 0 ||
        info.Se != DCTSIZE2 - 1 || info.Ah != 0 || info.Al != 0 || info.comps_in_scan < 1 ||
        info.comps_in_scan > MAX_COMPS_IN_SCAN || info.blocks_in_MCU < 1 || info.blocks_in_MCU > D_MAX_BLOCKS_IN_MCU ||
        FD.warnings() != 0)
      return Unsure;
    if (!Kept.Tables) Kept.Tables = std::make_unique<TQuickTable[]>(kQuickTables);
    FTables = Kept.Tables.get();
    // Components that share tables share them here too, so that the look-ups stay in the nearest cache.
    int built = 0;
    const JHUFF_TBL* source[kQuickTables];
    const auto table = [&](const JHUFF_TBL* t, bool dc) -> const TQuickTable* {
      for (int i = 0; i < built; ++i)
        if (source[i] == t && FTables[i].Dc == dc) return &FTables[i];
      if (!BuildQuickTable(t, dc, FTables[built])) return nullptr;
      FTables[built].Dc = dc;
      source[built] = t;
      return &FTables[built++];
    };
    const TQuickTable* dcOf[MAX_COMPS_IN_SCAN];
    const TQuickTable* acOf[MAX_COMPS_IN_SCAN];
    for (int c = 0; c < info.comps_in_scan; ++c) {
      const jpeg_component_info* comp = info.cur_comp_info[c];
      if (!comp || comp->dc_tbl_no < 0 || comp->dc_tbl_no >= NUM_HUFF_TBLS || comp->ac_tbl_no < 0 ||
          comp->ac_tbl_no >= NUM_HUFF_TBLS)
        return Unsure;
      dcOf[c] = table(info.dc_huff_tbl_ptrs[comp->dc_tbl_no], true);
      acOf[c] = table(info.ac_huff_tbl_ptrs[comp->ac_tbl_no], false);
      if (!dcOf[c] || !acOf[c]) return Unsure;
    }
    FBlocksInMcu = info.blocks_in_MCU;
    for (int b = 0; b < FBlocksInMcu; ++b) {
      const int owner = info.MCU_membership[b];
      if (owner < 0 || owner >= info.comps_in_scan) return Unsure;
      FDc[b] = dcOf[owner];
      FAc[b] = acOf[owner];
      FOwner[b] = owner;
    }
    if (!Kept.Walk) Kept.Walk = std::make_unique<uint8_t[]>(kWindow + kWindowPad);
    FLane.Window = Kept.Walk.get();
    FLane.In = FSrc.next_input_byte;
    FLane.InEnd = FLane.In + FSrc.bytes_in_buffer;
    const uint64_t units = uint64_t(info.MCUs_per_row) * info.MCU_rows_in_scan;
    const unsigned interval = info.restart_interval;
    // The picture's offset of the scan's first byte.
    const int64_t first = FD.FNext - int64_t(FD.FHeldLeft) - int64_t(FSrc.bytes_in_buffer);
    if (interval == 0 && !InFakeEnd(FLane.In) && FD.FSize - first >= TwoLanesFrom.load(std::memory_order_relaxed) &&
        placeSecond(first + (FD.FSize - first) / 2)) {
      startSegment(FLane);
      const TVerdict v = walkTwo(units * uint64_t(FBlocksInMcu));
      giveBack();
      return v;
    }
    startSegment(FLane);
    unsigned toRestart = interval;
    int nextRestart = 0;
    int64_t dc[MAX_COMPS_IN_SCAN] = {};
    bool sure = true;
    for (uint64_t unit = 0; unit < units && sure; ++unit) {
      if (interval) {
        if (toRestart == 0) {
          if (!segmentEndsWell(FLane, JPEG_RST0 + nextRestart)) {
            sure = false;
            break;
          }
          startSegment(FLane);
          nextRestart = (nextRestart + 1) & 7;
          std::fill(std::begin(dc), std::end(dc), 0);
          toRestart = interval;
        }
        --toRestart;
      }
      for (int b = 0; b < FBlocksInMcu && sure; ++b) sure = ready(FLane) && block(FLane, b, dc[FOwner[b]]);
    }
    return endAlone(sure);
  }

private:
  // The verdict where the first lane walked the scan's blocks (sure: each of them decoded): its data end in
  // the byte before the end marker, which ends the picture.
  TVerdict endAlone(bool sure) {
    sure = sure && segmentEndsWell(FLane, JPEG_EOI);
    giveBack();
    if (FD.readFailed()) return ReadFailed;
    return sure && FD.warnings() == 0 && FD.atEnd() ? Clean : Unsure;
  }

  // The block after at in the MCU.
  int nextInMcu(int at) const { return at + 1 == FBlocksInMcu ? 0 : at + 1; }

  // The decompressor's input, as far as the first lane took it.
  void giveBack() {
    FSrc.next_input_byte = FLane.In;
    FSrc.bytes_in_buffer = size_t(FLane.InEnd - FLane.In);
  }

  // The second lane's first byte: at or after middle, where the byte before is no 0xFF (so that the first
  // lane, reading on, is not inside a stuffed byte or a marker there). False where none is near.
  bool placeSecond(int64_t middle) {
    JOCTET probe[64];
    const int64_t from = middle - 1;
    const int32_t n = int32_t(std::min<int64_t>(sizeof probe, FD.FSize - from));
    if (n < 2 || !readAt(from, probe, n)) return false;
    for (int32_t i = 1; i < n; ++i)
      if (probe[i - 1] != 0xFF && probe[i] != 0xFF) {
        FSecondAt = from + i;
        return true;
      }
    return false;
  }

  // count bytes of the picture at offset; false where the read fails (and the picture's verdict with it).
  bool readAt(int64_t offset, JOCTET* out, int32_t count) {
    if (FD.FData) {
      std::memcpy(out, FD.FData + offset, size_t(count));
      return true;
    }
    if (ReadUpTo(*FD.FRead, offset, out, count) == count) return true;
    FD.FReadFailed = true;
    return false;
  }

  // The picture's offset of a byte of the first lane's input.
  int64_t offsetOf(const JOCTET* p) const {
    return FD.FNext - int64_t(FD.FHeldLeft) - int64_t(FLane.InEnd - p);
  }

  void startSegment(TLane& l) {
    l.Base = 0;
    l.Pos = 0;
    l.Have = 0;
    l.Buffer = 0;
    l.Count = 0;
    l.Marker = 0;
    more(l);
  }

  // The segment's data were all read up to marker, and the codes took them all but the last byte's rest.
  bool segmentEndsWell(TLane& l, int marker, uint64_t used) {
    while (!l.Marker) {
      if (l.Have - l.Pos >= 8) return false;  // whole bytes the codes did not take
      more(l);
    }
    return l.Marker == marker && used <= l.all() && used + 8 > l.all();
  }
  bool segmentEndsWell(TLane& l, int marker) { return segmentEndsWell(l, marker, l.taken()); }

  void ensureInput(TLane& l) {
    if (l.In != l.InEnd) return;
    if (l.Own) {
      const int32_t want = int32_t(std::min<int64_t>(FD.FSize - l.Next, kLanePiece));
      // A picture in memory is read where it lies.
      const JOCTET* piece = FD.FData ? FD.FData + l.Next : l.Piece;
      if (want <= 0 || FD.FReadFailed || (!FD.FData && !readAt(l.Next, l.Piece, want))) {
        // Past the picture's end (or where it cannot be read): an end marker, as for the first lane.
        l.PastEnd = true;
        l.In = kFakeEnd;
        l.InEnd = kFakeEnd + 2;
        return;
      }
      l.In = piece;
      l.InEnd = piece + want;
      l.Next += want;
      return;
    }
    FSrc.next_input_byte = l.InEnd;
    FSrc.bytes_in_buffer = 0;
    // Past the picture's end the decompressor's own source answers an end marker (and a warning).
    TJpegDecompressor::FillInput(&FD.Info);
    l.In = FSrc.next_input_byte;
    // The walk takes the rest of the piece at once: it follows right after the slice handed out.
    l.InEnd = l.In + FSrc.bytes_in_buffer + FD.FHeldLeft;
    FD.FHeld += FD.FHeldLeft;
    FD.FHeldLeft = 0;
  }

  int byte(TLane& l) {
    ensureInput(l);
    return *l.In++;
  }

  // The window's unread bytes to its start, then more of the segment's data behind them, stuffed bytes
  // taken as libjpeg takes them (0xFF, any fill of 0xFF, then 0x00), up to a marker. The first lane notes
  // where in its data the second lane's first byte falls.
  void more(TLane& l) {
    if (l.Pos > 0) {
      const size_t keep = l.Have > l.Pos ? l.Have - l.Pos : 0;
      std::memmove(l.Window, l.Window + l.Pos, keep);
      l.Base += l.Pos;
      l.Have = keep;
      l.Pos = 0;
    }
    while (l.Have < kWindow && !l.Marker) {
      ensureInput(l);
      const size_t n = std::min(size_t(l.InEnd - l.In), kWindow - l.Have);
      const auto* ff = static_cast<const JOCTET*>(std::memchr(l.In, 0xFF, n));
      const size_t run = ff ? size_t(ff - l.In) : n;
      if (&l == &FLane && FSecondAt >= 0 && FSecondFrom == kUnknown && !InFakeEnd(l.In)) {
        const int64_t at = offsetOf(l.In);
        if (FSecondAt >= at && FSecondAt < at + int64_t(run))
          FSecondFrom = 8 * (l.Base + l.Have + uint64_t(FSecondAt - at));
      }
      std::memcpy(l.Window + l.Have, l.In, run);
      l.Have += run;
      l.In += run;
      if (!ff) continue;
      ++l.In;
      int m;
      do m = byte(l);
      while (m == 0xFF);
      if (m == 0)
        l.Window[l.Have++] = 0xFF;
      else
        l.Marker = m;
    }
    // The walk's looks past the data read zeros.
    if (l.Marker) std::memset(l.Window + l.Have, 0, kWindowPad);
  }

  // Room for a whole block's codes (at most 63 of 31 bits and the DC's) and the look ahead; false where the
  // block would start past the segment's data.
  bool ready(TLane& l) {
    if (l.Have - l.Pos < kBlockBytes && !l.Marker) more(l);
    return l.taken() <= l.all();
  }

  // One block's codes, the MCU's block b, where the lane is ready for it.
  bool block(TLane& l, int b, int64_t& dc) {
    TCursor c(l);
    c.dcStep(*FDc[b], dc);
    while (c.K < DCTSIZE2) c.acSteps(*FAc[b]);
    c.put(l);
    return c.Ok;
  }

  // A block of each lane, their codes decoded in turns. False in okA or okB where that lane's block fails.
  void blockPair(TLane& la, int ba, int64_t& dca, bool& okA, TLane& lb, int bb, int64_t& dcb, bool& okB) {
    TCursor a(la), b(lb);
    const TQuickTable& acA = *FAc[ba];
    const TQuickTable& acB = *FAc[bb];
    a.dcStep(*FDc[ba], dca);
    b.dcStep(*FDc[bb], dcb);
    while (a.K < DCTSIZE2 && b.K < DCTSIZE2) {
      a.acSteps(acA);
      b.acSteps(acB);
    }
    while (a.K < DCTSIZE2) a.acSteps(acA);
    while (b.K < DCTSIZE2) b.acSteps(acB);
    a.put(la);
    b.put(lb);
    okA = a.Ok;
    okB = b.Ok;
  }

  // The walk of a scan without restart markers in two lanes: FLane from the start, the second from
  // FSecondAt. blocks: how many the scan holds.
  TVerdict walkTwo(uint64_t blocks) {
    const auto window = std::make_unique<uint8_t[]>(kWindow + kWindowPad);
    const auto piece = FD.FData ? nullptr : std::make_unique<JOCTET[]>(kLanePiece);
    TLane second;
    second.Own = true;
    second.Window = window.get();
    second.Piece = piece.get();
    second.Next = FSecondAt;
    startSegment(second);
    // Where the second lane's blocks began, in its own bits, and their places in the MCU, as long as the
    // first may still meet it.
    std::vector<std::pair<uint64_t, int>> starts;
    starts.reserve(kMeetWithin);
    size_t look = 0;  // the first of them the first lane has not passed
    int64_t dcA[MAX_COMPS_IN_SCAN] = {}, dcB[MAX_COMPS_IN_SCAN] = {};
    uint64_t doneA = 0, doneB = 0;  // blocks each decoded
    int atA = 0, atB = 0;           // their places in the MCU
    bool secondOn = true;
    bool met = false;
    uint64_t meetAt = 0;  // the first lane's blocks before the second's first it meets
    // The second lane's last blocks: the bits taken after each, by number.
    constexpr int kRing = 4;
    std::pair<uint64_t, uint64_t> ends[kRing];
    for (auto& e : ends) e = {UINT64_MAX, 0};
    bool secondFailed = false;  // its block doneB failed, or could not start
    int restarts = 0;
    // A second lane not yet met whose guess led it to a code no table holds starts again a byte further on.
    const auto failedB = [&] {
      const uint64_t next = second.taken() / 8 + 1;
      if (met || restarts == kRestarts || next < second.Base || next - second.Base >= second.Have) {
        secondFailed = true;
        return;
      }
      ++restarts;
      second.Pos = size_t(next - second.Base);
      second.Count = 0;
      second.Buffer = 0;
      starts.clear();
      look = 0;
      doneB = 0;
      atB = 0;
      std::fill(std::begin(dcB), std::end(dcB), 0);
      for (auto& e : ends) e = {UINT64_MAX, 0};
    };
    for (;;) {
      // The first lane, at a block's start past the second's first byte: does it meet the second there?
      bool stepA = !met && doneA < blocks;
      if (stepA && secondOn && FSecondFrom != kUnknown && FLane.taken() >= FSecondFrom) {
        const uint64_t at = FLane.taken() - FSecondFrom;
        while (look < starts.size() && starts[look].first < at) ++look;
        if (look < starts.size() && starts[look].first == at && starts[look].second == atA) {
          met = true;
          meetAt = doneA - look;
          stepA = false;
          starts.clear();
        } else if (look == starts.size()) {
          // It has passed all the second lane began: wait for it while it may still be met, else go on alone.
          if (!secondFailed && starts.size() < kMeetWithin) stepA = false;
          else secondOn = false;
        }
      }
      const bool stepB = secondOn && !secondFailed && (met ? meetAt + doneB < blocks : doneA < blocks);
      if (!stepA && !stepB) break;
      if (stepB && !met && starts.size() < kMeetWithin) starts.push_back({second.taken(), atB});
      if (stepA && stepB) {
        if (!ready(FLane)) return Unsure;
        if (!ready(second)) {
          secondFailed = true;
          continue;
        }
        bool okA, okB;
        blockPair(FLane, atA, dcA[FOwner[atA]], okA, second, atB, dcB[FOwner[atB]], okB);
        if (!okA) return Unsure;
        ++doneA;
        atA = nextInMcu(atA);
        if (!okB) {
          failedB();
          continue;
        }
      } else if (stepA) {
        if (!ready(FLane) || !block(FLane, atA, dcA[FOwner[atA]])) return Unsure;
        ++doneA;
        atA = nextInMcu(atA);
        continue;
      } else if (!ready(second)) {
        secondFailed = true;
        continue;
      } else if (!block(second, atB, dcB[FOwner[atB]])) {
        failedB();
        continue;
      }
      ends[doneB % kRing] = {doneB, second.taken()};
      ++doneB;
      atB = nextInMcu(atB);
    }
    // The first lane walked the whole scan alone.
    if (!met) return endAlone(doneA == blocks);
    giveBack();
    if (FD.readFailed()) return ReadFailed;
    FD.FWalkedInTwo = true;
    // The scan's last block is the second lane's block last; each before it decoded.
    const uint64_t last = blocks - meetAt - 1;
    if (doneB <= last) return Unsure;
    const auto& end = ends[last % kRing];
    if (end.first != last) return Unsure;
    const bool endsWell = segmentEndsWell(second, JPEG_EOI, end.second);
    if (FD.readFailed()) return ReadFailed;
    if (!endsWell) return Unsure;
    // Nothing after the end marker: the second lane's input ends with the picture.
    return !second.PastEnd && second.In == second.InEnd && second.Next == FD.FSize && FD.warnings() == 0 ? Clean
                                                                                                        : Unsure;
  }

  static constexpr uint64_t kUnknown = UINT64_MAX;
  // The second lane is met within this many of its blocks, or not at all; it starts again at most so often.
  static constexpr size_t kMeetWithin = 4096;
  static constexpr int kRestarts = 8;

  TJpegDecompressor& FD;
  jpeg_source_mgr& FSrc;
  TLane FLane;
  int64_t FSecondAt = -1;           // the picture's offset of the second lane's first byte
  uint64_t FSecondFrom = kUnknown;  // the first lane's bits before that byte
  TQuickTable* FTables = nullptr;
  int FBlocksInMcu = 0;
  const TQuickTable* FDc[D_MAX_BLOCKS_IN_MCU];
  const TQuickTable* FAc[D_MAX_BLOCKS_IN_MCU];
  int FOwner[D_MAX_BLOCKS_IN_MCU];
};

jvirt_barray_ptr* ReadJpegCoefficients(TJpegDecompressor& d) {
  if (setjmp(d.Fault.Jump)) return nullptr;
  return jpeg_read_coefficients(&d.Info);
}

bool FinishJpeg(TJpegDecompressor& d) {
  if (setjmp(d.Fault.Jump)) return false;
  jpeg_finish_decompress(&d.Info);
  return d.atEnd() && d.warnings() == 0 && !d.readFailed();
}

bool DecodeJpegCleanly(TJpegDecompressor& d, bool quick) {
  d.FWalkedQuickly = false;
  d.FWalkedInTwo = false;
  if (!ReadJpegHeader(d) || !StartRows(d)) return false;
  if (quick) {
    const TQuickScanWalk::TVerdict verdict = TQuickScanWalk(d).walk();
    if (verdict == TQuickScanWalk::ReadFailed) return false;
    if (verdict == TQuickScanWalk::Clean) {
      d.FWalkedQuickly = true;
      return true;
    }
    // libjpeg's decode from the picture's first byte.
    d.FWalkedInTwo = false;
    jpeg_abort_decompress(&d.Info);
    d.FNext = 0;
    d.FHeld = nullptr;
    d.FHeldLeft = 0;
    d.FSource.Pub.next_input_byte = nullptr;
    d.FSource.Pub.bytes_in_buffer = 0;
    d.Fault.Pub.num_warnings = 0;
    if (!ReadJpegHeader(d) || !StartRows(d)) return false;
  }
  return PutOutRows(d) && FinishJpeg(d);
}

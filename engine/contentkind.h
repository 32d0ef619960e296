#pragma once
// Whether the bytes of a file fit the kind that its name (or, without a known extension, its first bytes)
// tells: a JPEG's markers up to its end marker at its size and a clean decode, a PNG's chunk checksums up
// to its end chunk, a ZIP's central directory pointing at its local headers and its entries' checksums,
// a GIF's blocks and picture data up to its trailer, a PDF's cross-reference tables pointing at its
// objects, an MP4's or MOV's boxes and the samples its tables place in them (a HEIC's or AVIF's items),
// an AVI's chunks, an MP3's frames. A file read as one run where its table is gone holds other bytes when
// its clusters were not one run; this is how such a file is told apart. The carving asks the same of a
// file found by its content, and learns where the kind's own end lies; it also checks a transport stream's
// packets, a WebP's chunks, a TIFF's strips, a Photoshop document's rows, a WAV's samples and a bitmap's
// pixels. Every kind, its names, types, start and check, is described once in engine/kindregistry.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class TContentFit { Unknown, Fits, DoesNotFit };

// How a file of a kind starts: Fits where its first bytes are those every sound file of it has, DoesNotFit
// where they are not, Unknown where the kind has no fixed start or the bytes given are too few to tell.
enum class TKindFit { Unknown, Fits, DoesNotFit };

// The first bytes a start test may look at; fewer are enough for most kinds.
constexpr size_t kKindHeadBytes = 512;

// Reads count bytes at offset into buffer; answers the bytes read, 0 or less on failure.
using TContentReader = std::function<int32_t(int64_t offset, void* buffer, int32_t count)>;

// Aiff and Tar walk only the parts their structure places (TContentWalk::Embedded): their other bytes are
// not judged. A camera's RAW built on TIFF is judged by its directories, the strips and sub-directories they
// name and the previews they place: it fits where all of them hold up and account for its bytes. A compound
// file (OLE2 documents) is judged by its tables, directory and chains, and places the sectors of its own
// tables as its parts; a text is judged by its bytes; the kinds after Text have no check (their start alone
// is known). Each kind is described in engine/kindregistry.h.
enum class TContentKind {
  None, Jpeg, Png, Zip, Gif, Pdf, QuickTime, Riff, Bmp, Mp3, TransportStream, Tiff, Psd, CameraRaw, Aiff, Ico, Tar,
  Compound, Text, Gzip, SevenZip, Rar, Flac, Ogg, Matroska, Asf, Flv, FujiRaw, Cr3
};

// The kind that the name's extension tells, else the kind that the first bytes tell.
TContentKind ContentKindOf(const std::string& name, const uint8_t* head, size_t headSize);

// Where a walk of a file's bytes got to.
struct TContentWalk {
  // The bytes from the start that hold up as the kind: the whole size when it fits, where it broke
  // otherwise.
  int64_t SoundLength = 0;
  // Where the kind's own structure ends (just after its end marker, its last box, its last chunk); -1
  // when the walk met no end. An end before the size is told also when the bytes after it do not fit.
  int64_t End = -1;
  // Of a JPEG of several pictures: where the first one ends; -1 when the walk met no end.
  int64_t FirstEnd = -1;
  // The bytes hold up as far as they go, but a part the file cannot be used without is missing (a movie
  // without its movie box). Such a walk answers DoesNotFit.
  bool PartMissing = false;
  // The bytes from the start that the walk vouches for as the file's own: it looked at them closely enough
  // (decoded them, summed them, or read the header of every small unit) that another file's bytes there
  // would have broken it. A walk that reads only the headers and tables that place the content (a bitmap's
  // pixels, a recording's samples, a picture's items) vouches for none, nor for the rest of the last unit it
  // read, which no later header bounds.
  int64_t Vouched = 0;
  // Pictures the file's own structure places inside it, [from, to) from its start, whose bytes hold up as
  // the picture it says lies there (a RAW's preview its directory points at with its length, a song's cover
  // in its tag, a thumbnail in an Exif item, a motion JPEG's frame, an icon's PNG), and the members an
  // archive's headers place (each header, and as much of each member as its own kind's check vouches for):
  // another find that begins inside one is the file's own.
  std::vector<std::pair<int64_t, int64_t>> Embedded;
  // The kind walked (None where no check ran), and whether a read failed on the way (then no verdict).
  TContentKind Kind = TContentKind::None;
  bool ReadFailed = false;
};

// The one judgement of a file's bytes by its kind: DoesNotFit where its first bytes are not those its kind's
// files start with, else its kind's check. Unknown for a kind without a check, an empty file or a read that
// fails.
TContentFit CheckContentKind(const std::string& name, int64_t size, const TContentReader& read);
// The same, telling how the file starts and where the check got to.
TContentFit CheckContentKind(const std::string& name, int64_t size, const TContentReader& read, TKindFit& start,
                             TContentWalk& walk);

// What a file's own bytes say of a read over clusters that nothing but its name places (a deleted file whose
// chain is gone, read on from its first cluster, or stepping over live files' clusters): Refuted where they do
// not start as its kind's files do or its kind's check breaks on them; Holds where its kind's check finds
// nothing wrong; Unchecked where its kind has no check that judges its bytes (or the read failed). The same
// bytes get the same verdict on every such path.
enum class TKindVerdict { Refuted, Holds, Unchecked };
// fit, when given, receives the check's own answer (Fits where it proves the bytes).
TKindVerdict JudgeByKind(const std::string& name, int64_t size, const TContentReader& read, TContentFit* fit = nullptr);

// What a JPEG's walk makes of a picture that begins right at its end where no MPF index of its places one
// there: a picture of the same file (a file read under its name holds what its size says), or the start of
// another file (a file found by its content is made only of the pictures its own index places).
enum class TJpegJoin { Unlisted, ListedOnly };

// The check of one kind, whatever the name. Unknown for TContentKind::None.
TContentFit WalkContent(TContentKind kind, int64_t size, const TContentReader& read, TContentWalk& walk,
                        TJpegJoin join = TJpegJoin::Unlisted);

// The parts a file's own structure places (TContentWalk::Embedded), as WalkContent finds them, without reading
// the data of a camera's RAW that only its verdict needs.
std::vector<std::pair<int64_t, int64_t>> PlacedParts(TContentKind kind, int64_t size, const TContentReader& read);

// Where a JPEG's walk got to: the bytes from its start that hold up as a JPEG (the whole size when it
// fits), and where the data of its first scan begin (-1 when the walk met none).
struct TJpegWalk {
  int64_t SoundLength = 0;
  int64_t ScanStart = -1;
};

// The JPEG walk of CheckContentKind whatever the name, without its decode, telling where the bytes
// stopped being a JPEG.
TContentFit WalkJpeg(int64_t size, const TContentReader& read, TJpegWalk& walk);

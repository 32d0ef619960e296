// TIFF pictures and the camera RAW formats built on TIFF, told apart by maker, model and private
// tags. The file ends with the furthest byte its structure points to: the directories (IFD0 and the
// chain after it, sub-IFDs, Exif, GPS), their values and the strips, tiles and JPEG streams they name.
// A directory that does not read as one breaks the file; a maker whose files keep data nothing points
// to leaves its size unknown.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kTiff{
    "TTiffStreamAnalyser",
    {
        {"image/tiff", "tif", "ico_photoicon", "TIFF image"},
        {"image/mef", "mef", "ico_mamiya", "Mamiya RAW"},
        {"image/orf", "orf", "ico_olympus", "Olympus RAW"},
        {"image/nef", "nef", "ico_nikon", "Nikon RAW"},
        {"image/nrw", "nrw", "ico_nikon", "Nikon RAW"},
        {"image/kdc", "kdc", "ico_kodak", "Kodak RAW"},
        {"image/cr2", "cr2", "ico_canon", "Canon RAW"},
        {"image/dcr", "dcr", "ico_kodak", "Kodak RAW"},
        {"image/phaseone", "tif", "ico_phaseone", "Phaseone RAW"},
        {"image/mos", "mos", "ico_leaf", "Leaf RAW"},
        {"image/dng", "dng", "ico_adobe", "DNG RAW"},
        {"image/dcs", "dcs", "ico_kodak", "Kodak RAW"},
        {"image/sti", "sti", "ico_sinar", "Sinar RAW"},
        {"image/3fr", "3fr", "ico_hasselblad", "Hasselblad RAW"},
        {"image/arw", "arw", "ico_sony", "Sony RAW"},
        {"image/panasonic", "raw", "ico_panasonic", "Panasonic RAW"},
        {"image/pef", "pef", "ico_pentax", "Pentax RAW"},
        {"image/sr2", "sr2", "ico_sony", "Sony RAW"},
        {"image/srf", "srf", "ico_sony", "Sony RAW"},
        {"image/erf", "erf", "ico_photoicon", "Epson RAW"},
        {"image/leica", "raw", "ico_leica", "Leica RAW"},
        {"image/fff", "fff", "ico_hasselblad", "Hasselblad RAW"},
        {"image/rw2", "rw2", "ico_panasonic", "Panasonic RAW"},
    },
    {{{0, Sig("MM")}}, {{0, Sig("II")}}},
};

constexpr int kMaxLevel = 5;
constexpr uint32_t kMaxTiffEntries = 5000;
constexpr int64_t kMaxTotalTags = 5000;
constexpr uint32_t kMaxStrips = 4194304;
constexpr uint32_t kMaxSubIFDs = 10;
constexpr uint32_t kTextBufferSize = 32768;
// Directories in the chain after IFD0 followed at most (pages of a document, a RAW's previews).
constexpr uint32_t kMaxChain = 1024;

struct TFieldType {
  const char* Name;
  uint8_t Size;
  bool Known;  // a type of the TIFF format; any other marks a directory that is none
};
constexpr TFieldType kFieldTypes[] = {
    {"unknown", 1, false}, {"BYTE", 1, true},  {"ASCII", 1, true},  {"SHORT", 2, true},     {"LONG", 4, true},
    {"RATIONAL", 8, true}, {"SBYTE", 1, true}, {"UNDEF", 1, true},  {"SSHORT", 2, true},    {"SLONG", 4, true},
    {"SRATIONAL", 8, true}, {"FLOAT", 4, true}, {"DOUBLE", 8, true}, {"IFD", 4, true},
};
TFieldType FieldType(uint16_t type) { return type < std::size(kFieldTypes) ? kFieldTypes[type] : kFieldTypes[0]; }

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Texts from the disk go into the log with their control characters blanked.
std::string PrintableTag(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

struct TMakerRule {
  const char* Prefix;
  const char* Mime;
  bool SizeUnknown;
};
constexpr TMakerRule kMakers[] = {
    {"mamiya", "image/mef", false},     {"sony", "image/arw", false},       {"olympus", "image/orf", false},
    {"nikon", "image/nef", false},      {"kodak", "image/kdc", false},      {"phase one", "image/phaseone", false},
    {"canon", "image/cr2", false},      {"sinar", "image/sti", false},      {"hasselblad", "image/3fr", true},
    {"panasonic", "image/panasonic", false}, {"pentax", "image/pef", false}, {"seiko epson", "image/erf", false},
    {"leica", "image/leica", false},
};

// Panasonic models whose files still carry a usable size.
constexpr const char* kPanasonicSized[] = {"dmc-fz18", "dmc-fz30", "dmc-fz50", "dmc-fz8",
                                           "dmc-l1",   "dmc-lc1",  "dmc-lx1",  "dmc-lx2"};

class TTiffStreamAnalyser : public TFormatAnalyser {
public:
  TTiffStreamAnalyser() : TFormatAnalyser(kTiff), TextBuffer(kTextBufferSize) { SetFirstBytes(0, {'I', 'M'}); SetSecondBytes(1, {'I', 'M'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    Stream = &stream;
    FileStart = stream.Position();
    // Every way out finds the stream little endian again, whatever the header chose.
    TLittleEndianOnExit restore(stream);
    if (!CheckHeader()) return false;
    SizeUnknown = false;
    Incomplete = false;
    PartBroken = false;
    DataEnd = 8;
    Room = stream.Size() - FileStart;
    Maker.clear();
    HasselbladXML.clear();
    TotalTagCount = 0;
    Visited.clear();
    const bool sound = WalkChain();

    if (!StartsWith(Maker, "olympus") && Magic != 42 && Magic != 85) {
      Log(DEBUG, "bad TIFF magic");
      return false;
    }
    result.MimeType = Mime;
    result.Start = FileStart;
    result.Analyser = this;
    result.Stop = 0;
    result.StopIsMinimum = false;
    if (!sound) {
      // The header names a directory that is not there: the file's bytes lie elsewhere or are lost.
      LogFmt(DEBUG, "the first directory (at %d) does not read as one", FirstIFDOffset);
      result.Broken = true;
    } else if (FirstIFDOffset == 0 || SizeUnknown || Incomplete) {
      result.SizeUnknown = true;
    } else {
      LogFmt(DEBUG, "file size: %d", DataEnd);
      result.Stop = FileStart + DataEnd - 1;
      result.Broken = PartBroken;
    }
    return true;
  }

private:
  // A table of strip or tile offsets or byte counts as its entry gives it.
  struct TArray {
    bool Present = false;
    uint8_t Size = 0;  // of one element
    uint32_t Count = 0;
    uint32_t Offset = 0;  // where the values lie, when they do not fit the entry
    uint8_t Inline[4] = {};
  };
  // What one directory says about its image data.
  struct TImageData {
    TArray StripOffsets, StripCounts, TileOffsets, TileCounts;
    uint32_t JPEGOffset = 0;
    uint32_t JPEGLength = 0;
  };

  bool CheckHeader() {
    uint8_t order[2];
    if (Stream->Read(2, order) != 2) return false;
    if (order[0] == 'M' && order[1] == 'M') {
      Stream->SetLittleEndian(false);
      Log(DEBUG, "TIFF Big Endian");
    } else if (order[0] == 'I' && order[1] == 'I') {
      Stream->SetLittleEndian(true);
      Log(DEBUG, "TIFF Little Endian");
    } else {
      return false;
    }
    Magic = Stream->ReadWord();
    Log(DEBUG, "TIFF header ok");
    if (Magic == 0x5352) Log(DEBUG, "ORF magic found");
    FirstIFDOffset = Stream->ReadDWord();
    Mime = "image/tiff";
    return true;
  }

  uint16_t U16(const uint8_t* p) const {
    return Stream->LittleEndian ? static_cast<uint16_t>(p[0] | p[1] << 8) : static_cast<uint16_t>(p[0] << 8 | p[1]);
  }
  uint32_t U32(const uint8_t* p) const {
    return Stream->LittleEndian ? p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24
                                : uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
  }
  uint32_t Element(const uint8_t* p, uint8_t size) const { return size == 1 ? p[0] : size == 2 ? U16(p) : U32(p); }

  bool SeekTo(uint64_t offset) {
    const int64_t target = FileStart + static_cast<int64_t>(offset);
    return Stream->Seek(target, 0) == target;
  }

  // The bytes [offset, offset + size) of the file lie on the disk.
  bool OnDisk(uint64_t offset, uint64_t size) const { return offset + size <= static_cast<uint64_t>(Room); }

  void Reach(uint64_t end) { DataEnd = std::max(DataEnd, static_cast<int64_t>(end)); }

  // A text of at most limit bytes: in the entry itself when it fits there, else at its offset; false when it
  // did not arrive whole.
  bool ReadText(const uint8_t* raw, uint32_t value, uint32_t count, uint32_t limit, std::string& text) {
    const uint32_t n = std::min(count, limit);
    if (count <= 4) {
      std::memcpy(TextBuffer.data(), raw, n);
    } else if (!SeekTo(value) || Stream->Read(n, TextBuffer.data()) != static_cast<int32_t>(n)) {
      return false;
    }
    TextBuffer[n] = 0;
    text.assign(reinterpret_cast<const char*>(TextBuffer.data()));
    return true;
  }

  // IFD0 and the directories chained after it (pages, previews, a RAW's image data). False when IFD0
  // does not read as a directory.
  bool WalkChain() {
    uint32_t ifd = FirstIFDOffset;
    for (uint32_t n = 0; ifd != 0; ++n) {
      if (n == kMaxChain) {
        LogFmt(DEBUG, "warning: more than %d directories in the chain", kMaxChain);
        Incomplete = true;
        return true;
      }
      uint32_t next = 0;
      if (!WalkIFD(0, ifd, 0, &next)) {
        if (n == 0) return false;
        LogFmt(DEBUG, "directory %d of the chain (at %d) does not read as one", n, ifd);
        PartBroken = true;
        return true;
      }
      ifd = next;
    }
    return true;
  }

  // False when the directory does not read as one: a count of entries no directory has, a field type
  // TIFF does not know, values or image data past the disk's end.
  bool WalkIFD(int level, uint32_t ifdOffset, uint16_t parentTag, uint32_t* next = nullptr) {
    if (level > kMaxLevel) {
      LogFmt(DEBUG, "warning: level too high: %d", level);
      Incomplete = true;
      return true;
    }
    // A directory met again closes a loop: it was walked already.
    if (ifdOffset == 0 || std::find(Visited.begin(), Visited.end(), ifdOffset) != Visited.end()) return true;
    if (Visited.size() >= kMaxChain) {
      Incomplete = true;
      return true;
    }
    Visited.push_back(ifdOffset);
    uint8_t countBytes[2];
    if (!SeekTo(ifdOffset) || Stream->Read(2, countBytes) != 2) {
      LogFmt(DEBUG, "error: could not seek to ifdofs=%d (newOfs=%d)", ifdOffset, Stream->Position());
      return false;
    }
    const uint16_t entries = U16(countBytes);
    if (entries == 0 || entries > kMaxTiffEntries) {
      LogFmt(DEBUG, "warning: entries out of range: %d", entries);
      return false;
    }
    const uint32_t tableSize = 12u * entries + 4;
    if (!OnDisk(uint64_t{ifdOffset} + 2, tableSize)) return false;
    std::vector<uint8_t> table(tableSize);
    if (Stream->Read(tableSize, table.data()) != static_cast<int32_t>(tableSize)) return false;
    Reach(uint64_t{ifdOffset} + 2 + tableSize);
    TImageData image;
    for (uint32_t i = 0; i < entries; ++i) {
      if (++TotalTagCount > kMaxTotalTags) {
        LogFmt(DEBUG, "WARNING: totalTagCounter too high: %d", TotalTagCount);
        Incomplete = true;
        return true;
      }
      const uint8_t* e = &table[12 * i];
      const uint16_t tag = U16(e);
      const uint16_t type = U16(e + 2);
      const uint32_t count = U32(e + 4);
      const TFieldType field = FieldType(type);
      if (!field.Known || count == 0) {
        LogFmt(DEBUG, "WARNING: tag %d of type %d and count %d", tag, type, count);
        return false;
      }
      const uint64_t tagsz = uint64_t{field.Size} * count;
      const uint32_t value = tagsz <= 4 ? Element(e + 8, field.Size) : U32(e + 8);
      LogFmt(DEBUG, "%d/%d, level %d, tag %d, type %d (%s%s), count %d, value/ofs %d, tagsz %d", i + 1, entries, level,
             tag, type, field.Name, tagsz > 4 ? "/ofs" : "", count, value, tagsz);
      if (tagsz > 4) {
        if (!OnDisk(value, tagsz)) return false;
        Reach(value + tagsz);
      }
      HandleTag(level, tag, field.Size, count, value, e + 8, parentTag, image);
    }
    if (!ImageEnds(image.StripOffsets, image.StripCounts) || !ImageEnds(image.TileOffsets, image.TileCounts))
      return false;
    if (image.JPEGOffset > 0 && image.JPEGLength > 0) {
      if (!OnDisk(image.JPEGOffset, image.JPEGLength)) return false;
      Reach(uint64_t{image.JPEGOffset} + image.JPEGLength);
    }
    if (next) *next = U32(&table[12u * entries]);
    return true;
  }

  static void Keep(TArray& array, uint8_t size, uint32_t count, uint32_t value, const uint8_t* raw) {
    array.Present = true;
    array.Size = size;
    array.Count = count;
    array.Offset = value;
    std::memcpy(array.Inline, raw, 4);
  }

  void HandleTag(int level, uint16_t tag, uint8_t size, uint32_t count, uint32_t value, const uint8_t* raw,
                 uint16_t parentTag, TImageData& image) {
    std::string text;
    switch (tag) {
      case 271:
        if (ReadText(raw, value, count, 32, text)) {
          Maker = Lower(text);
          LogFmt(INFO, "Make = %s", PrintableTag(Maker));
          for (const TMakerRule& rule : kMakers) {
            if (!StartsWith(Maker, rule.Prefix)) continue;
            Mime = rule.Mime;
            if (rule.SizeUnknown) SizeUnknown = true;
            break;
          }
        }
        return;
      case 272:
        if (ReadText(raw, value, count, 32, text)) {
          const std::string model = Lower(text);
          ApplyModel(model);
          LogFmt(DEBUG, "Model = %s", PrintableTag(model));
          LogFmt(DEBUG, "Mime  = %s", Mime);
        }
        return;
      case 273: Keep(image.StripOffsets, size, count, value, raw); return;
      case 279: Keep(image.StripCounts, size, count, value, raw); return;
      case 324: Keep(image.TileOffsets, size, count, value, raw); return;
      case 325: Keep(image.TileCounts, size, count, value, raw); return;
      case 330: WalkIFDs(level, count, value, kMaxSubIFDs, 330); return;
      case 513: image.JPEGOffset = value; return;
      case 514: image.JPEGLength = value; return;
      case 700:
        if (level == 0) Log(DEBUG, "XMP found");
        return;
      case 34310:
        Mime = "image/mos";
        Log(DEBUG, "Leaf SubIFD proprietary format");
        return;
      case 34665: WalkIFDs(level, count, value, 2, 34665); return;
      case 34853:
      case 40965: WalkIFDs(level, 1, value, 1, tag); return;
      case 37500:
        if (parentTag == 34665) WalkMakerNote(level, value);
        return;
      case 50457: ReadHasselbladXML(value, count); return;
      case 50706:
        Mime = "image/dng";
        Log(DEBUG, "special DNG file tag found");
        return;
      default: return;
    }
  }

  // The directories a pointer tag names: its value, or the array of offsets its value points to. A
  // directory that does not read as one breaks the file.
  void WalkIFDs(int level, uint32_t count, uint32_t value, uint32_t most, uint16_t tag) {
    if (count > most) Incomplete = true;
    const uint32_t n = std::min(count, most);
    uint32_t offsets[kMaxSubIFDs] = {};
    if (n == 1) {
      offsets[0] = value;
    } else {
      // The offsets are read first: each walk moves the stream away from the array.
      uint8_t raw[4 * kMaxSubIFDs];
      if (!SeekTo(value) || Stream->Read(4 * n, raw) != static_cast<int32_t>(4 * n)) {
        PartBroken = true;
        return;
      }
      for (uint32_t i = 0; i < n; ++i) offsets[i] = U32(raw + 4 * i);
    }
    for (uint32_t i = 0; i < n; ++i)
      if (!WalkIFD(level + 1, offsets[i], tag)) {
        LogFmt(DEBUG, "the directory of tag %d at %d does not read as one", tag, offsets[i]);
        PartBroken = true;
      }
  }

  // A maker note is walked as a directory where it reads as one; many makers give it a form of their own,
  // whose bytes its entry already counts.
  void WalkMakerNote(int level, uint32_t value) {
    const int64_t dataEnd = DataEnd;
    const std::string mime = Mime;
    const bool sizeUnknown = SizeUnknown, incomplete = Incomplete, partBroken = PartBroken;
    if (WalkIFD(level + 1, value, 37500) && PartBroken == partBroken) return;
    DataEnd = dataEnd;
    Mime = mime;
    SizeUnknown = sizeUnknown;
    Incomplete = incomplete;
    PartBroken = partBroken;
  }

  // The strips' or tiles' ends; false when one lies past the disk's end or the tables are of a type that
  // holds no offsets.
  bool ImageEnds(const TArray& offsets, const TArray& counts) {
    if (!offsets.Present) return true;
    if (!counts.Present) {
      // Where the data end nothing tells.
      Incomplete = true;
      return true;
    }
    const auto usable = [](const TArray& a) { return a.Size == 2 || a.Size == 4; };
    if (!usable(offsets) || !usable(counts)) return false;
    uint32_t n = std::min(offsets.Count, counts.Count);
    if (n > kMaxStrips) {
      Log(DEBUG, "truncating!");
      Incomplete = true;
      n = kMaxStrips;
    }
    // Read in blocks of whole entries: a cache look-up per entry would dominate large tables.
    const uint32_t chunk = TDataStream::kMaxRequest / 4;
    for (uint32_t index = 0; index < n; index += chunk) {
      const uint32_t want = std::min(n - index, chunk);
      if (!Elements(offsets, index, want, OffsetBuffer) || !Elements(counts, index, want, CountBuffer)) return false;
      for (uint32_t i = 0; i < want; ++i) {
        const uint32_t at = Element(&OffsetBuffer[offsets.Size * i], offsets.Size);
        const uint32_t size = Element(&CountBuffer[counts.Size * i], counts.Size);
        if (size == 0) continue;
        if (!OnDisk(at, size)) return false;
        Reach(uint64_t{at} + size);
      }
    }
    return true;
  }

  // `want` elements of the table from `index` on into the buffer.
  bool Elements(const TArray& a, uint32_t index, uint32_t want, std::vector<uint8_t>& buffer) {
    const uint32_t bytes = want * a.Size;
    if (uint64_t{a.Count} * a.Size <= 4) {
      std::memcpy(buffer.data(), a.Inline + index * a.Size, bytes);
      return true;
    }
    return SeekTo(uint64_t{a.Offset} + uint64_t{index} * a.Size) && Stream->Read(bytes, buffer.data()) == static_cast<int32_t>(bytes);
  }

  void ApplyModel(const std::string& model) {
    if (StartsWith(Maker, "sony")) {
      if (StartsWith(model, "dsc-r1"))
        Mime = "image/sr2";
      else if (StartsWith(model, "dslr-a100"))
        Mime = "image/arw";
    } else if (StartsWith(Maker, "kodak")) {
      if (StartsWith(model, "dcs pro") || StartsWith(model, "dcs5"))
        Mime = "image/dcr";
      else if (StartsWith(model, "dcs"))
        Mime = "image/dcs";
    } else if (StartsWith(Maker, "nikon")) {
      if (StartsWith(model, "coolpix p6000")) Mime = "image/nrw";
    } else if (StartsWith(Maker, "panasonic")) {
      bool sized = false;
      for (const char* m : kPanasonicSized) sized = sized || StartsWith(model, m);
      if (!sized) {
        Mime = "image/rw2";
        SizeUnknown = true;
      }
    }
  }

  void ReadHasselbladXML(uint32_t value, uint32_t count) {
    const uint32_t n = std::min(count, kTextBufferSize - 1);
    if (!SeekTo(value) || Stream->Read(n, TextBuffer.data()) != static_cast<int32_t>(n)) return;
    if (n >= 2) TextBuffer[0] = TextBuffer[1] = ' ';
    TextBuffer[n] = 0;
    HasselbladXML.assign(reinterpret_cast<const char*>(TextBuffer.data()));
    if (HasselbladXML.find("Hasselblad") != std::string::npos) Mime = "image/fff";
  }

  std::vector<uint8_t> TextBuffer;
  std::vector<uint8_t> OffsetBuffer = std::vector<uint8_t>(TDataStream::kMaxRequest);
  std::vector<uint8_t> CountBuffer = std::vector<uint8_t>(TDataStream::kMaxRequest);
  TComfortDataStream* Stream = nullptr;
  int64_t FileStart = 0;
  // Bytes from the file's start to the disk's end.
  int64_t Room = 0;
  // One past the furthest byte the structure reaches, counted from the file's start.
  int64_t DataEnd = 0;
  std::string Mime = "image/tiff";
  std::string Maker;
  std::string HasselbladXML;
  uint32_t FirstIFDOffset = 0;
  uint32_t Magic = 0;
  // The maker's files keep data nothing points to.
  bool SizeUnknown = false;
  // The walk stopped at one of its limits: parts of the file were not measured.
  bool Incomplete = false;
  // A directory after IFD0 does not read as one.
  bool PartBroken = false;
  int64_t TotalTagCount = 0;
  std::vector<uint32_t> Visited;
};
}  // namespace

TStreamAnalyser* CreateTiffStreamAnalyser(const TFormatContext&) { return new TTiffStreamAnalyser(); }

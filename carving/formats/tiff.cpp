// TIFF pictures and the camera RAW formats built on TIFF, told apart by maker, model and private
// tags. The size is estimated from the image data the directories point to and is always a minimum:
// the chain of IFDs after the first is not followed.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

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
constexpr uint32_t kMaxEntries = 5000;
constexpr int64_t kMaxTotalTags = 5000;
constexpr uint32_t kMaxStrips = 4194304;
constexpr uint32_t kMaxSubIFDs = 10;
constexpr uint32_t kTextBufferSize = 32768;

struct TFieldType {
  const char* Name;
  uint8_t Size;
};
constexpr TFieldType kFieldTypes[] = {
    {"unknown", 1}, {"BYTE", 1},   {"ASCII", 1},     {"SHORT", 2}, {"LONG", 4},   {"RATIONAL", 8}, {"SBYTE", 1},
    {"UNDEF", 1},   {"SSHORT", 2}, {"SLONG", 4},     {"SRATIONAL", 8}, {"FLOAT", 4}, {"DOUBLE", 8}, {"IFD", 4},
};
TFieldType FieldType(uint16_t type) { return type < std::size(kFieldTypes) ? kFieldTypes[type] : kFieldTypes[0]; }

bool StartsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Texts from the disk go into the log with their control characters blanked.
std::string Printable(std::string s) {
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
  TTiffStreamAnalyser() : TFormatAnalyser(kTiff), TextBuffer(kTextBufferSize) { SetFirstBytes(0, {'I', 'M'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    Stream = &stream;
    FileStart = stream.Position();
    // Every way out finds the stream little endian again, whatever the header chose.
    TLittleEndianOnExit restore(stream);
    if (!CheckHeader()) return false;
    SizeUnknown = false;
    KnownDataEnd = 0;
    Maker.clear();
    HasselbladXML.clear();
    TotalTagCount = 0;
    WalkIFD(0, FirstIFDOffset, 0);

    if (!StartsWith(Maker, "olympus") && Magic != 42 && Magic != 85) {
      Log(DEBUG, "bad TIFF magic");
      return false;
    }
    if (SizeUnknown) {
      FileSize = 0;
    } else {
      FileSize = static_cast<uint32_t>(std::max<int64_t>(FileSize, KnownDataEnd));
      if (ImageWidth > 0 && ImageLength > 0 && SamplesPerPixel >= 1 && SamplesPerPixel <= 5 && BitsPerSample >= 1 &&
          BitsPerSample <= 32) {
        const uint64_t calcImageSize =
            uint64_t{ImageWidth} * ImageLength * SamplesPerPixel * BitsPerSample / 8;
        LogFmt(INFO, "fileSize=%d; calcImageSize=%d; w=%d, l=%d, spp=%d, bps=%d", FileSize, calcImageSize, ImageWidth,
               ImageLength, SamplesPerPixel, BitsPerSample);
        if (static_cast<double>(FileSize) > static_cast<double>(calcImageSize) * 1.2) {
          Log(ERROR, "fileSize > calcImageSize*1.2 => filesize=0");
          FileSize = 0;
        }
      }
    }
    result.MimeType = Mime;
    result.Start = FileStart;
    result.Analyser = this;
    if (FileSize > 0) {
      result.Stop = FileStart + FileSize - 1;
      result.StopIsMinimum = true;
    } else {
      result.Stop = 0;
      result.StopIsMinimum = false;
    }
    return true;
  }

private:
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
    StripOffset = StripIndex = StripByteCount = ImageWidth = ImageLength = JPEGOffset = FileSize = 0;
    BitsPerSample = 8;
    SamplesPerPixel = 4;
    Mime = "image/tiff";
    return true;
  }

  bool SeekTo(uint32_t offset) {
    const int64_t target = FileStart + offset;
    return Stream->Seek(target, 0) == target;
  }

  // A text of at most limit bytes at the offset; false when it did not arrive whole.
  bool ReadText(uint32_t offset, uint32_t count, uint32_t limit, std::string& text) {
    const uint32_t n = std::min(count, limit);
    if (!SeekTo(offset) || Stream->Read(n, TextBuffer.data()) != static_cast<int32_t>(n)) return false;
    TextBuffer[n] = 0;
    text.assign(reinterpret_cast<const char*>(TextBuffer.data()));
    return true;
  }

  void GrowFileSize(uint32_t end) {
    if (end > FileSize) {
      FileSize = end;
      LogFmt(INFO, "new file size: %d", FileSize);
    }
  }

  void WalkIFD(int level, uint32_t ifdOffset, uint16_t parentTag) {
    if (level > kMaxLevel) {
      LogFmt(DEBUG, "warning: level too high: %d", level);
      return;
    }
    if (ifdOffset == 0) return;
    if (!SeekTo(ifdOffset)) {
      LogFmt(DEBUG, "error: could not seek to ifdofs=%d (newOfs=%d)", ifdOffset, Stream->Position());
      return;
    }
    const uint16_t entries = Stream->ReadWord();
    if (entries > kMaxEntries) {
      LogFmt(DEBUG, "warning: entries too high: %d -truncating", entries);
      return;
    }
    for (uint32_t i = 0; i < entries; ++i) {
      if (++TotalTagCount > kMaxTotalTags) {
        LogFmt(DEBUG, "WARNING: totalTagCounter too high: %d", TotalTagCount);
        return;
      }
      const uint16_t tag = Stream->ReadWord();
      const uint16_t type = Stream->ReadWord();
      const uint32_t count = Stream->ReadDWord();
      if (count == 0) {
        LogFmt(DEBUG, "WARNING: len <= 0: %d", count);
        return;
      }
      const TFieldType field = FieldType(type);
      const uint32_t tagsz = field.Size * count;
      uint32_t value;
      std::string typeName = field.Name;
      if (tagsz <= 4) {
        value = Stream->ReadTiffValue(field.Size);
      } else {
        value = Stream->ReadDWord();
        typeName += "/ofs";
      }
      LogFmt(DEBUG, "%d/%d, level %d, tag %d, type %d (%s), count %d, value/ofs %d, tagsz %d, filesize %d", i + 1,
             entries, level, tag, type, typeName, count, value, tagsz, FileSize);
      Stream->PushPosition();
      const bool known = HandleTag(level, tag, field.Size, count, value, tagsz, parentTag);
      Stream->PopPosition();
      if (known && tagsz > 4) KnownDataEnd = std::max<int64_t>(KnownDataEnd, int64_t{value} + tagsz);
    }
    // The next-IFD link is not followed: IFD1 and later hold thumbnails, not the file's extent.
  }

  // Answers whether the tag is one of the known tags.
  bool HandleTag(int level, uint16_t tag, uint8_t size, uint32_t count, uint32_t value, uint32_t tagsz,
                 uint16_t parentTag) {
    std::string text;
    switch (tag) {
      case 256: ImageWidth = value; return true;
      case 257: ImageLength = value; return true;
      case 258:
        if (tagsz <= 4)
          BitsPerSample = value;
        else if (SeekTo(value))
          BitsPerSample = static_cast<uint32_t>(Stream->ReadValue(size));
        return true;
      case 270: ReadText(value, count, 128, text); return true;
      case 271:
        if (ReadText(value, count, 32, text)) {
          Maker = Lower(text);
          LogFmt(INFO, "Make = %s", Printable(Maker));
          for (const TMakerRule& rule : kMakers) {
            if (!StartsWith(Maker, rule.Prefix)) continue;
            Mime = rule.Mime;
            if (rule.SizeUnknown) SizeUnknown = true;
            break;
          }
        }
        return true;
      case 272:
        if (ReadText(value, count, 32, text)) {
          const std::string model = Lower(text);
          ApplyModel(model);
          LogFmt(DEBUG, "Model = %s", Printable(model));
          LogFmt(DEBUG, "Mime  = %s", Mime);
        }
        return true;
      case 273: ReadStripOffsets(count, value); return true;
      case 277: SamplesPerPixel = value; return true;
      case 278: return true;
      case 279:
        if (count == 1) {
          StripByteCount = value;
        } else if (SeekTo(value + 4 * StripIndex)) {  // 32-bit offset arithmetic, as the file's own
          StripByteCount = Stream->ReadDWord();
        }
        if (StripOffset > 0 && StripByteCount > 0) GrowFileSize(StripOffset + StripByteCount);
        return true;
      case 280: KnownDataEnd = std::max<int64_t>(KnownDataEnd, value); return true;
      case 282:
      case 283:
      case 296: return true;
      case 305:
      case 306:
      case 316:
      case 33432: ReadText(value, count, 64, text); return true;
      case 315: ReadText(value, count, 128, text); return true;
      case 322:
      case 323:
      case 324:
      case 325: return true;
      case 330: {
        const uint32_t n = std::min(count, kMaxSubIFDs);
        if (n == 1)
          WalkIFD(level + 1, value, 330);
        else
          WalkIFDArray(level, value, n, 330);
        return true;
      }
      case 513: JPEGOffset = value; return true;
      case 514:
        if (JPEGOffset > 0) GrowFileSize(JPEGOffset + value);
        return true;
      case 700:
        if (level == 0) Log(DEBUG, "XMP found");
        return true;
      case 34310:
        Mime = "image/mos";
        Log(DEBUG, "Leaf SubIFD proprietary format");
        return true;
      case 34665: {
        const uint32_t n = std::min<uint32_t>(count, 2);
        if (n == 1)
          WalkIFD(level + 1, value, 34665);
        else
          WalkIFDArray(level, value, n, 34665);
        return true;
      }
      case 34853: WalkIFD(level + 1, value, 34853); return true;
      case 37500:
        if (parentTag == 34665) WalkIFD(level + 1, value, 37500);
        return true;
      case 40965: WalkIFD(level + 1, value, 40965); return true;
      case 50457: ReadHasselbladXML(value, count); return true;
      case 50706:
        Mime = "image/dng";
        Log(DEBUG, "special DNG file tag found");
        return true;
      default: return false;
    }
  }

  // The offsets are read first: each walk moves the stream away from the array.
  void WalkIFDArray(int level, uint32_t arrayOffset, uint32_t n, uint16_t tag) {
    uint32_t offsets[kMaxSubIFDs] = {};
    if (!SeekTo(arrayOffset)) return;
    for (uint32_t i = 0; i < n; ++i) offsets[i] = Stream->ReadDWord();
    for (uint32_t i = 0; i < n; ++i) WalkIFD(level + 1, offsets[i], tag);
  }

  void ReadStripOffsets(uint32_t count, uint32_t value) {
    if (count == 1) {
      StripOffset = value;
      return;
    }
    if (!SeekTo(value)) return;
    if (count > kMaxStrips) {
      Log(DEBUG, "truncating!");
      count = kMaxStrips;
    }
    // Read in blocks of whole entries: four cache look-ups per entry would dominate large arrays.
    constexpr uint32_t kChunkEntries = TDataStream::kMaxRequest / 4;
    uint32_t index = 0;
    while (index < count) {
      const uint32_t want = std::min(count - index, kChunkEntries);
      const int32_t got = Stream->Read(want * 4, StripBuffer.data());
      const uint32_t have = got > 0 ? static_cast<uint32_t>(got) / 4 : 0;
      for (uint32_t i = 0; i < want; ++i) {
        // Entries past the disk end read as zero, as single reads would.
        const uint32_t v = i < have ? Entry(&StripBuffer[4 * i]) : 0;
        if (v > StripOffset) {
          StripOffset = v;
          StripIndex = index + i;
        }
      }
      if (have < want) return;
      index += want;
    }
  }

  uint32_t Entry(const uint8_t* p) const {
    return Stream->LittleEndian ? p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24
                                : uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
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
  std::vector<uint8_t> StripBuffer = std::vector<uint8_t>(TDataStream::kMaxRequest);
  TComfortDataStream* Stream = nullptr;
  uint32_t StripOffset = 0;
  uint32_t StripIndex = 0;
  uint32_t StripByteCount = 0;
  uint32_t BitsPerSample = 8;
  uint32_t SamplesPerPixel = 4;
  uint32_t FileSize = 0;
  int64_t FileStart = 0;
  std::string Mime = "image/tiff";
  std::string Maker;
  std::string HasselbladXML;
  uint32_t ImageWidth = 0;
  uint32_t ImageLength = 0;
  uint32_t JPEGOffset = 0;
  uint32_t FirstIFDOffset = 0;
  uint32_t Magic = 0;
  int64_t KnownDataEnd = 0;
  bool SizeUnknown = false;
  int64_t TotalTagCount = 0;
};
}  // namespace

TStreamAnalyser* CreateTiffStreamAnalyser(const TFormatContext&) { return new TTiffStreamAnalyser(); }

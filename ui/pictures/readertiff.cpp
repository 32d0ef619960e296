/*
 * Decodes baseline TIFF pictures into a TScaledPicture. check only tests the byte order mark, the
 * value 42 and a nonzero first directory offset, then restores the stream position. read follows
 * the directory chain from the header: ReadDirectory fills FDirectory through ReadEntry, which
 * reads single values at once but keeps only the entry positions of array tags for DecodePicture
 * to read later. DecodePicture checks the directory, writes its tags into image.Extras, and
 * decodes each strip a piece of rows at a time into colours placed by orientation. All offsets are
 * relative to FStart, and every failure goes through Error, which raises.
 */
#include "ui/pictures/readertiff.h"

#include "core/printf.h"
#include "ui/pictures/scaledpicture.h"

#include <algorithm>
#include <memory>

namespace {

// Limits on what a directory can make the reader allocate: any array, the entries of a short strip
// array, and a text.
constexpr uint64_t kMaxArrayBytes = 100'000'000;
constexpr uint64_t kMaxShortStripEntries = 10'000'000;
constexpr size_t kMaxTextLength = 1000;
// The most a strip may decompress to: a full-size 8,000 x 8,000 picture of four 16-bit samples fits, a
// directory asking for more is refused.
constexpr uint64_t kMaxStripBytes = 512ull * 1024 * 1024;
// What of a strip is decompressed at once: whole rows up to this size (at least one row).
constexpr uint64_t kPieceBytes = 4ull * 1024 * 1024;

// Bytes per element of each TIFF field type: BYTE, ASCII, SBYTE and UNDEFINED 1; SHORT and SSHORT
// 2; LONG, SLONG and FLOAT 4; RATIONAL, SRATIONAL and DOUBLE 8. Unknown types give 0, which
// ReadArray refuses.
size_t ElementSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

}  // namespace

// Handed to the LZW decoder together with this reader as self, so that decoder errors raise
// through Error with the stream position added.
void TFPReaderTiff::RaiseFromDecoder(void* self, const char* message) {
  static_cast<TFPReaderTiff*>(self)->Error(message);
}

// Always throws; callers rely on it never returning. FStart is added only when the TIFF data do
// not begin at position 0.
void TFPReaderTiff::Error(const std::string& message) {
  std::string text = message + " at position " + std::to_string(FStream ? FStream->Position() : 0);
  if (FStart > 0) text += "(TiffPosition=" + std::to_string(FStart) + ")";
  throw EImageReadError(text);
}

// A target past the end of the stream raises; a target equal to its size passes.
void TFPReaderTiff::SetStreamPosition(int64_t offset) {
  const int64_t target = FStart + offset;
  if (target > FStream->Size()) Error("Offset outside of stream");
  FStream->SetPosition(target);
}

// Word and DWord use the byte order the header set, II for low byte first and MM for high byte
// first.
uint16_t TFPReaderTiff::Word(const uint8_t* p) const {
  return FBigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t TFPReaderTiff::DWord(const uint8_t* p) const {
  return FBigEndian ? (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                          (static_cast<uint32_t>(p[2]) << 8) | p[3]
                    : static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                          (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t TFPReaderTiff::ReadWord() {
  uint8_t b[2];
  FStream->ReadBuffer(b, 2);
  return Word(b);
}

uint32_t TFPReaderTiff::ReadDWord() {
  uint8_t b[4];
  FStream->ReadBuffer(b, 4);
  return DWord(b);
}

// In test mode a wrong mark or magic number answers false instead of raising. firstDirectory is
// the offset of the first directory, relative to FStart.
bool TFPReaderTiff::ReadHeader(bool testMode, uint32_t& firstDirectory) {
  uint8_t order[2];
  FStream->ReadBuffer(order, 2);
  if (order[0] == 'I' && order[1] == 'I') {
    FBigEndian = false;
  } else if (order[0] == 'M' && order[1] == 'M') {
    FBigEndian = true;
  } else {
    if (testMode) return false;
    Error("expected II or MM");
  }
  const uint16_t magic = ReadWord();
  if (magic != 42) {
    if (testMode) return false;
    Error("expected 42, because of its deep philosophical impact, but found " + std::to_string(magic));
  }
  firstDirectory = ReadDWord();
  return true;
}

bool TFPReaderTiff::check(TStream& stream) {
  // ReadHeader reads through FStream and Error reports its position, so it is set here as well as
  // in read.
  FStream = &stream;
  const int64_t start = stream.Position();
  bool ok = false;
  try {
    uint32_t first = 0;
    ok = ReadHeader(true, first) && first != 0;
  } catch (const Exception&) {
    ok = false;
  }
  stream.SetPosition(start);
  return ok;
}

void TFPReaderTiff::read(TStream& stream, TRGBA64Image& image) {
  FStream = &stream;
  FImage = &image;
  // Everything is reset, so a reader can be used for more than one stream.
  FDirectory = TDirectory();
  FDecodedDirectory = TDirectory();
  FVisited.clear();
  FStart = stream.Position();
  uint32_t offset = 0;
  ReadHeader(false, offset);
  bool decodedReduced = false;
  // An offset of 0 ends the chain; chains that loop are stopped in ReadDirectory.
  for (int index = 0; offset != 0; ++index) {
    offset = ReadDirectory(offset);
    // This check runs for every directory, decoded or not.
    if (FBigEndian && FDirectory.SamplesPerPixel >= 2 && FDirectory.Compression == 5) Error("BigEndian not working");
    // A later directory replaces the picture only when the one decoded before was a reduced version.
    if (index == 0 || decodedReduced) {
      decodedReduced = FDirectory.ReducedResolution;
      DecodePicture();
    }
  }
}

uint32_t TFPReaderTiff::ReadDirectory(uint32_t offset) {
  // Every directory offset is remembered, so that a chain that comes back to any of them (itself
  // included) ends instead of looping.
  if (!FVisited.insert(offset).second) Error("endless loop in Image File Descriptors");
  // Every directory starts from default values, so no tag carries over from the one before.
  FDirectory = TDirectory();
  SetStreamPosition(offset);
  const int64_t dirPos = FStream->Position();
  const uint16_t count = ReadWord();
  // Entries are 12 bytes each after the 2-byte count, and each is read from its own position
  // because reading a value can move the stream elsewhere.
  for (uint32_t i = 0; i < count; ++i) ReadEntry(dirPos + 2 + 12 * static_cast<int64_t>(i));
  // The stream is set back past the last entry, where the offset of the next directory lies.
  FStream->SetPosition(dirPos + 2 + 12 * static_cast<int64_t>(count));
  return ReadDWord();
}

// An entry is tag (2 bytes), type (2), count (4) and a 4-byte value field. A single byte, short or
// long sits in that field itself, starting at its first byte, so it is read in place.
uint32_t TFPReaderTiff::ReadUnsigned(int64_t entryPos) {
  FStream->SetPosition(entryPos + 2);
  const uint16_t type = ReadWord();
  const uint32_t count = ReadDWord();
  if (count != 1) Error("EntryCount=1 expected, but found " + std::to_string(count));
  switch (type) {
    case 1: {
      uint8_t b = 0;
      FStream->ReadBuffer(&b, 1);
      return b;
    }
    case 3: return ReadWord();
    case 4: return ReadDWord();
    default: Error("expected single unsigned value, but found type=" + std::to_string(type));
  }
}

// The four bytes of the value field are answered raw with the type, for the caller to interpret.
uint16_t TFPReaderTiff::ReadSingleValueField(int64_t entryPos, uint8_t (&b)[4]) {
  FStream->SetPosition(entryPos + 2);
  const uint16_t type = ReadWord();
  const uint32_t count = ReadDWord();
  if (count != 1) Error("EntryCount+1 expected, but found " + std::to_string(count));
  FStream->ReadBuffer(b, 4);
  return type;
}

bool TFPReaderTiff::UnsignedInField(uint16_t type, const uint8_t (&b)[4], uint32_t& value) const {
  switch (type) {
    case 1: value = b[0]; return true;
    case 3: value = Word(b); return true;
    case 4: value = DWord(b); return true;
    default: return false;
  }
}

// Unsigned types are taken first; signed ones are sign extended, so a type-6 byte of 0xFF gives
// -1.
int64_t TFPReaderTiff::ReadSigned(int64_t entryPos) {
  uint8_t b[4];
  const uint16_t type = ReadSingleValueField(entryPos, b);
  if (uint32_t value = 0; UnsignedInField(type, b, value)) return value;
  switch (type) {
    case 6: return static_cast<int8_t>(b[0]);
    case 8: return static_cast<int16_t>(Word(b));
    case 9: return static_cast<int32_t>(DWord(b));
    default: Error("expected single signed value, but found type=" + std::to_string(type));
  }
}

// A rational does not fit the field, which holds the offset of its numerator and denominator
// instead. 72 / 1 gives 72.0, and a denominator of 0 gives the numerator.
double TFPReaderTiff::ReadRational(int64_t entryPos) {
  uint8_t b[4];
  const uint16_t type = ReadSingleValueField(entryPos, b);
  if (uint32_t value = 0; UnsignedInField(type, b, value)) return value;
  switch (type) {
    case 5: {
      SetStreamPosition(DWord(b));
      const uint32_t numerator = ReadDWord();
      const uint32_t denominator = ReadDWord();
      return denominator == 0 ? numerator : static_cast<double>(numerator) / denominator;
    }
    default: Error("expected rational unsigned value, but found type=" + std::to_string(type));
  }
}

// The count includes the terminating zero. Up to 4 bytes sit in the value field; longer texts are
// at the offset it holds. Example: a count of 5 reads "abcd" plus its zero from the offset and
// answers "abcd". At the cap of 1000 the last of the kept bytes is dropped.
std::string TFPReaderTiff::ReadText(int64_t entryPos) {
  FStream->SetPosition(entryPos + 2);
  const uint16_t type = ReadWord();
  uint32_t count = ReadDWord();
  if (type != 2) Error("asciiz expected, but found " + std::to_string(type));
  count = std::min<uint32_t>(count, kMaxTextLength);
  // The terminating zero is dropped; a count of 0 is an empty text.
  if (count <= 1) return {};
  std::string text(count, '\0');
  if (count > 4) SetStreamPosition(ReadDWord());
  FStream->ReadBuffer(text.data(), static_cast<int32_t>(count));
  text.resize(count - 1);
  return text;
}

// The count is 4 bytes into the entry. A missing tag has the position -1 and gives 0.
uint32_t TFPReaderTiff::ArrayCount(int64_t entryPos) {
  if (entryPos < 0) return 0;
  FStream->SetPosition(entryPos + 4);
  return ReadDWord();
}

// shortsOnly demands SHORT elements; shortOrLong, used for the strip arrays, allows SHORT or LONG
// and caps SHORT counts.
std::vector<uint64_t> TFPReaderTiff::ReadArray(int64_t entryPos, bool shortsOnly, bool shortOrLong) {
  std::vector<uint64_t> values;
  if (entryPos < 0) return values;
  FStream->SetPosition(entryPos + 2);
  const uint16_t type = ReadWord();
  const uint32_t count = ReadDWord();
  const size_t size = ElementSize(type);
  if (size == 0) Error("invalid EntryType " + std::to_string(type));
  if (shortsOnly && type != 3) Error("only short allowed, but found " + std::to_string(type));
  if (shortOrLong) {
    if (type != 3 && type != 4) Error("only short or long allowed");
    if (type == 3 && count > kMaxShortStripEntries) Error("invalid count");
  }
  if (count == 0) return values;
  const uint64_t total = static_cast<uint64_t>(count) * size;
  if (total > kMaxArrayBytes) Error("invalid bytecount");
  // Values of up to 4 bytes sit in the value field, where the stream already stands; larger ones
  // are at the offset it holds.
  if (total > 4) SetStreamPosition(ReadDWord());
  std::vector<uint8_t> raw(static_cast<size_t>(total));
  FStream->ReadBuffer(raw.data(), static_cast<int32_t>(total));
  values.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = raw.data() + static_cast<size_t>(i) * size;
    switch (size) {
      case 1: values.push_back(p[0]); break;
      case 2: values.push_back(Word(p)); break;
      case 4: values.push_back(DWord(p)); break;
      // An 8-byte element is read as one 64-bit integer in the file's byte order.
      default: values.push_back((static_cast<uint64_t>(DWord(FBigEndian ? p : p + 4)) << 32) | DWord(FBigEndian ? p + 4 : p));
    }
  }
  return values;
}

void TFPReaderTiff::ReadEntry(int64_t entryPos) {
  FStream->SetPosition(entryPos);
  const uint16_t tag = ReadWord();
  TDirectory& d = FDirectory;
  // Raises with the value appended when ok is false, and otherwise passes the value through.
  auto check = [&](uint32_t value, bool ok, const char* message) {
    if (!ok) Error(message + std::to_string(value));
    return value;
  };
  switch (tag) {
    case 254: {
      const uint32_t v = ReadUnsigned(entryPos);
      // NewSubfileType is a bit set: bit 0 reduced resolution, bit 1 page, bit 2 mask.
      d.ReducedResolution = v & 1;
      d.Page = v & 2;
      d.Mask = v & 4;
      break;
    }
    case 255: {
      const uint32_t v = ReadUnsigned(entryPos);
      check(v, v >= 1 && v <= 3, "SubFileType expected, but found ");
      // In the older SubfileType, 2 marks a reduced picture and 3 a page; 1 sets neither.
      d.ReducedResolution = v == 2;
      d.Page = v == 3;
      break;
    }
    case 256: d.Width = ReadUnsigned(entryPos); break;
    case 257: d.Height = ReadUnsigned(entryPos); break;
    // Array tags keep only their entry position and are read in DecodePicture, so the order of the
    // entries does not matter.
    case 258: d.BitsPerSamplePos = entryPos; break;
    case 259: {
      const uint32_t v = ReadUnsigned(entryPos);
      d.Compression = check(v, v == 1 || v == 2 || v == 5 || v == 7 || v == 32773 || v == 32946,
                            "expected Compression, but found ");
      break;
    }
    case 262: {
      const uint32_t v = ReadUnsigned(entryPos);
      d.Photometric = check(v, v <= 5, "expected PhotometricInterpretation, but found ");
      d.HasPhotometric = true;
      break;
    }
    case 263: {
      const uint32_t v = ReadUnsigned(entryPos);
      check(v, v >= 1 && v <= 3, "expected Treshholding, but found ");
      break;
    }
    // Cell width and length are read, so their form is checked, and their values dropped.
    case 264: case 265: ReadUnsigned(entryPos); break;
    case 266: {
      const uint32_t v = ReadUnsigned(entryPos);
      d.FillOrder = check(v, v == 1 || v == 2, "expected FillOrder, but found ");
      break;
    }
    case 269: d.DocumentName = ReadText(entryPos); break;
    case 270: d.ImageDescription = ReadText(entryPos); break;
    case 271: d.Make = ReadText(entryPos); break;
    case 272: d.Model = ReadText(entryPos); break;
    case 273: d.StripOffsetsPos = entryPos; break;
    case 274: {
      const uint32_t v = ReadUnsigned(entryPos);
      d.Orientation = check(v, v >= 1 && v <= 8, "expected Orientation, but found ");
      break;
    }
    case 277: d.SamplesPerPixel = ReadUnsigned(entryPos); break;
    case 278: {
      const uint32_t v = ReadUnsigned(entryPos);
      d.RowsPerStrip = check(v, v != 0, "expected RowsPerStrip, but found ");
      d.HasRowsPerStrip = true;
      break;
    }
    case 279: d.StripByteCountsPos = entryPos; break;
    case 282: d.XResolution = ReadRational(entryPos); d.HasXResolution = true; break;
    case 283: d.YResolution = ReadRational(entryPos); d.HasYResolution = true; break;
    case 284: {
      const int64_t v = ReadSigned(entryPos);
      // 1 is chunky (samples interleaved), 2 is separate planes.
      if (v != 1 && v != 2) Error("expected PlanarConfiguration, but found " + std::to_string(v));
      d.PlanarConfiguration = v;
      break;
    }
    case 296: {
      const uint32_t v = ReadUnsigned(entryPos);
      d.ResolutionUnit = check(v, v >= 1 && v <= 3, "expected ResolutionUnit, but found ");
      break;
    }
    case 305: d.Software = ReadText(entryPos); break;
    case 306: d.DateTime = ReadText(entryPos); break;
    case 315: d.Artist = ReadText(entryPos); break;
    case 316: d.HostComputer = ReadText(entryPos); break;
    case 317: {
      const uint32_t v = ReadUnsigned(entryPos);
      d.Predictor = check(v, v == 1 || v == 2, "expected Predictor, but found ");
      break;
    }
    case 320: d.ColourMapPos = entryPos; break;
    case 338: d.ExtraSamplesPos = entryPos; break;
    case 33432: d.Copyright = ReadText(entryPos); break;
    default:
      // Minimum and maximum sample values, free offsets, grey response and every unknown tag.
      break;
  }
}

void TFPReaderTiff::DecodePicture() {
  const TDirectory& d = FDirectory;
  if (!d.HasPhotometric) Error("missing PhotometricInterpretation");
  if (!d.HasRowsPerStrip) Error("missing RowsPerStrip");
  if (d.BitsPerSamplePos < 0) Error("missing BitsPerSample");
  // A zero or oversized edge gives no picture and no error, but only after the required tags were
  // checked.
  if (d.Width == 0 || d.Height == 0 || d.Width > MaxEdge || d.Height > MaxEdge) return;

  // Separate sample planes have one set of strips per sample, which the decoder does not read; with a
  // single sample the layout is the same as interleaved.
  if (d.PlanarConfiguration == 2 && d.SamplesPerPixel > 1) Error("PlanarConfiguration 2 not supported");

  // Strips are a ceiling of height / rows per strip: a height of 100 with 30 rows per strip gives
  // 99 / 30 + 1 = 4.
  const uint32_t strips = (d.Height - 1) / d.RowsPerStrip + 1;
  if (ArrayCount(d.StripOffsetsPos) != strips) Error("number of StripCounts is wrong");
  if (ArrayCount(d.StripByteCountsPos) != strips) Error("number of StripByteCounts is wrong");

  // The BitsPerSample entries give the number of samples, and that number must equal
  // SamplesPerPixel.
  const std::vector<uint64_t> bits = ReadArray(d.BitsPerSamplePos, true, false);
  const std::vector<uint64_t> extras = ReadArray(d.ExtraSamplesPos, true, false);
  const size_t samples = bits.size();
  if (samples != d.SamplesPerPixel)
    Error("Samples=" + std::to_string(samples) + " <> SamplesPerPixel=" + std::to_string(d.SamplesPerPixel));
  // At least one sample must remain for colour: RGBA with one extra sample leaves 3.
  if (extras.size() >= samples)
    Error("Samples=" + std::to_string(samples) + " ExtraSampleCnt=" + std::to_string(extras.size()));
  const size_t colourSamples = samples - extras.size();
  const auto found = std::to_string(colourSamples);
  // 0 is white-is-zero, 1 black-is-zero, 2 RGB, 3 palette, 4 mask and 5 CMYK; ReadEntry accepts no
  // value above 5.
  switch (d.Photometric) {
    case 0: case 1:
      if (colourSamples != 1) Error("gray images expect one sample per pixel, but found " + found);
      break;
    case 2:
      if (colourSamples != 3) Error("rgb images expect three samples per pixel, but found " + found);
      break;
    case 3:
      if (colourSamples != 1) Error("palette images expect one sample per pixel, but found " + found);
      break;
    case 4:
      if (colourSamples != 1) Error("mask images expect one sample per pixel, but found " + found);
      break;
    default:
      if (colourSamples != 4) Error("cmyk images expect four samples per pixel, but found " + found);
      break;
  }

  uint64_t bitsPerPixel = 0;
  for (uint64_t b : bits) {
    if (b > 64) Error("Samples bigger than 64 bit not supported");
    if (b % 8 != 0) Error("Only samples of 8 and 16 bit supported");
    bitsPerPixel += b;
  }
  // The alpha channel is the first extra sample of unassociated alpha (type 2).
  size_t alphaSample = samples;
  for (size_t i = 0; i < extras.size(); ++i)
    if (extras[i] == 2) {
      alphaSample = colourSamples + i;
      break;
    }
  // Samples the picture does not have are skipped.
  auto requireBits = [&](size_t sample, const std::string& message) {
    if (sample < samples && bits[sample] != 8 && bits[sample] != 16) Error(message);
  };
  switch (d.Photometric) {
    case 0: case 1:
      requireBits(0, "gray image only supported with gray BitsPerSample 8 or 16");
      requireBits(alphaSample, "gray image only supported with alpha BitsPerSample 8 or 16");
      break;
    case 2:
      requireBits(0, "RGB image only supported with red BitsPerSample 8 or 16");
      requireBits(1, "RGB image only supported with green BitsPerSample 8 or 16");
      requireBits(2, "RGB image only supported with blue BitsPerSample 8 or 16");
      requireBits(alphaSample, "RGB image only supported with alpha BitsPerSample 8 or 16");
      break;
    case 5:
      requireBits(0, "CMYK image only supported with cyan BitsPerSample 8 or 16");
      requireBits(1, "CMYK image only supported with magenta BitsPerSample 8 or 16");
      requireBits(2, "CMYK image only supported with yellow BitsPerSample 8 or 16");
      requireBits(3, "CMYK image only supported with black BitsPerSample 8 or 16");
      requireBits(alphaSample, "CMYK image only supported with alpha BitsPerSample 8 or 16");
      break;
    default:
      break;
  }
  if (d.FillOrder == 2) Error("FillOrder unsupported: " + std::to_string(d.FillOrder));
  for (uint64_t b : bits)
    if (b != 8 && b != 16) Error("SampleBits unsupported: " + std::to_string(b));

  FDecodedDirectory = d;
  TRGBA64Image& image = *FImage;
  // ReadEntry allows only 1 to 8, and a directory without the tag keeps its default.
  const uint32_t orientation = d.Orientation >= 1 && d.Orientation <= 8 ? d.Orientation : 1;
  image.Extras.clear();
  image.Extras["TiffPhotoMetricInterpretation"] = std::to_string(d.Photometric);
  image.Extras["TiffOrientation"] = std::to_string(orientation);
  // Absent samples report "0" bits.
  const auto bitsOf = [&](size_t sample) { return sample < samples ? std::to_string(bits[sample]) : "0"; };
  const bool grey = d.Photometric <= 1;
  image.Extras["TiffRedBits"] = grey ? "0" : bitsOf(0);
  image.Extras["TiffGreenBits"] = grey ? "0" : bitsOf(1);
  image.Extras["TiffBlueBits"] = grey ? "0" : bitsOf(2);
  image.Extras["TiffGrayBits"] = grey ? bitsOf(0) : "0";
  image.Extras["TiffAlphaBits"] = bitsOf(alphaSample);
  const std::pair<const char*, const std::string*> texts[] = {
      {"TiffArtist", &d.Artist}, {"TiffCopyright", &d.Copyright}, {"TiffDocumentName", &d.DocumentName},
      {"TiffDateTime", &d.DateTime}, {"TiffImageDescription", &d.ImageDescription}};
  for (const auto& [key, value] : texts)
    if (!value->empty()) image.Extras[key] = *value;
  // A ResolutionUnit of 0 is left out.
  if (d.ResolutionUnit) image.Extras["TiffResolutionUnit"] = std::to_string(d.ResolutionUnit);
  if (d.HasXResolution) image.Extras["TiffXResolution"] = Sprintf("%g", d.XResolution);
  if (d.HasYResolution) image.Extras["TiffYResolution"] = Sprintf("%g", d.YResolution);

  const int32_t W = static_cast<int32_t>(d.Width), H = static_cast<int32_t>(d.Height);
  // Decoded strip by strip into the picture at the size its fit box needs: never the whole at full size.
  const bool turned = orientation > 4;
  TScaledPicture picture(image, turned ? H : W, turned ? W : H, ReductionFor(turned ? H : W, turned ? W : H));

  const std::vector<uint64_t> offsets = ReadArray(d.StripOffsetsPos, false, true);
  const std::vector<uint64_t> byteCounts = ReadArray(d.StripByteCountsPos, false, true);
  // For 8-bit RGB, 1000 pixels wide: (24 × 1000 + 7) / 8 = 3000 bytes. That gives 4 MiB / 3000 =
  // 1398 rows per piece.
  const uint64_t rowBytes = (bitsPerPixel * d.Width + 7) / 8;
  // A strip is taken in pieces of whole rows, so that one as large as the picture is never held at once.
  const uint64_t pieceRows = std::max<uint64_t>(1, kPieceBytes / std::max<uint64_t>(rowBytes, 1));
  // One value per sample: the samples of the pixel to the left, for undoing the predictor.
  std::vector<uint32_t> previous(samples), current(samples);
  std::vector<uint8_t> piece;

  for (uint32_t s = 0; s < strips; ++s) {
    const uint64_t firstRow = static_cast<uint64_t>(s) * d.RowsPerStrip;
    if (firstRow >= d.Height) break;
    // The last strip can be shorter: a height of 100 with 30 rows per strip leaves 10.
    const uint64_t rows = std::min<uint64_t>(d.RowsPerStrip, d.Height - firstRow);
    const uint64_t expected = rows * rowBytes;
    // 8000 rows of 8000 pixels at 8 bytes each reach exactly the 512 MiB limit.
    if (expected > kMaxStripBytes) Error("invalid bytecount");
    const uint64_t byteCount = byteCounts[s];
    // A strip with a byte count of 0 is passed over, and its rows are never put.
    if (byteCount == 0) continue;
    SetStreamPosition(static_cast<int64_t>(offsets[s]));
    // More compressed bytes than this cannot be needed for the expected length: nothing more is read.
    const uint64_t wanted = std::min<uint64_t>(byteCount, d.Compression == 1 ? expected : 2 * expected + 4096);
    // A count the stream cannot deliver fails as its read would, before anything is allocated for it.
    if (static_cast<int64_t>(wanted) > FStream->Size() - FStream->Position()) throw EReadError("Stream read error");

    // Uncompressed rows are read from the stream piece by piece; compressed data are read whole (their
    // length is bounded by the stream) and decompressed piece by piece.
    std::vector<uint8_t> raw;
    std::unique_ptr<TTiffStripDecoder> decoder;
    uint64_t rawLeft = wanted;
    switch (d.Compression) {
      case 1: break;
      // 32773 is PackBits and 5 is LZW.
      case 32773:
      case 5:
        raw.resize(static_cast<size_t>(wanted));
        FStream->ReadBuffer(raw.data(), static_cast<int32_t>(wanted));
        if (d.Compression == 5)
          decoder = std::make_unique<TTiffLzwDecoder>(raw.data(), raw.size(), static_cast<size_t>(expected), RaiseFromDecoder, this);
        else
          decoder = std::make_unique<TTiffPackBitsDecoder>(raw.data(), raw.size(), static_cast<size_t>(expected));
        break;
      // Codes 2, 7 and 32946 pass ReadEntry but raise here.
      default: Error("compression " + std::to_string(d.Compression) + " not supported yet");
    }

    uint64_t produced = 0;
    for (uint64_t pieceFirst = 0; pieceFirst < rows; pieceFirst += pieceRows) {
      const uint64_t pieceCount = std::min(pieceRows, rows - pieceFirst);
      const uint64_t need = pieceCount * rowBytes;
      piece.resize(static_cast<size_t>(need));
      uint64_t got = 0;
      if (decoder) {
        got = decoder->Read(piece.data(), static_cast<size_t>(need));
      } else {
        // Raw reading stops at wanted, so a byte count below the expected size leaves got short of
        // need and raises below.
        got = std::min(need, rawLeft);
        FStream->ReadBuffer(piece.data(), static_cast<int32_t>(got));
        rawLeft -= got;
      }
      produced += got;
      if (got < need)
        Error(Sprintf("TFPReaderTiff.ReadImage Strip too short ByteCnt=%d y=%d expected=%d", produced, firstRow, expected));

      // Palette and mask pictures raise only here, at the first strip that has data.
      if (d.Photometric == 3 || d.Photometric == 4)
        Error("PhotometricInterpretation=" + std::to_string(d.Photometric) + " not supported");
      const uint8_t* p = piece.data();
      for (uint64_t r = 0; r < pieceCount; ++r) {
        const int32_t y = static_cast<int32_t>(firstRow + pieceFirst + r);
        // Samples are taken in order, with p moving past each one, so a piece holds whole rows of
        // interleaved pixels.
        for (int32_t x = 0; x < W; ++x) {
          for (size_t i = 0; i < samples; ++i) {
            uint32_t v;
            if (bits[i] == 8) {
              v = *p++;
            } else {
              v = Word(p);
              p += 2;
            }
            // Differences are undone on the raw samples, wrapping at their own width.
            if (d.Predictor == 2 && x > 0) v = (v + previous[i]) & (bits[i] == 8 ? 0xFFu : 0xFFFFu);
            current[i] = v;
          }
          previous = current;
          auto wide = [&](size_t i) -> int32_t {
            return bits[i] == 8 ? static_cast<int32_t>(current[i] * 257) : static_cast<int32_t>(current[i]);
          };
          TRGBA64 colour;
          switch (d.Photometric) {
            case 0: {
              // White-is-zero is inverted, so a sample of 0 is white.
              const auto g = static_cast<uint16_t>(0xFFFF - wide(0));
              colour = {g, g, g, 0xFFFF};
              break;
            }
            case 1: {
              const auto g = static_cast<uint16_t>(wide(0));
              colour = {g, g, g, 0xFFFF};
              break;
            }
            case 2:
              colour = OpaqueColour(static_cast<uint16_t>(wide(0)), static_cast<uint16_t>(wide(1)),
                                    static_cast<uint16_t>(wide(2)));
              break;
            // CMYK: each ink less black, taken from 0xFFFF and floored at 0. With c = k = 0x8000,
            // 0xFFFF - 0x10000 = -1 gives 0.
            default: {
              const int32_t k = wide(3);
              auto ink = [&](int32_t c) { return static_cast<uint16_t>(std::max(0, 0xFFFF - c - k)); };
              colour = OpaqueColour(ink(wide(0)), ink(wide(1)), ink(wide(2)));
              break;
            }
          }
          if (alphaSample < samples) colour.Alpha = static_cast<uint16_t>(wide(alphaSample));
          int32_t px = x, py = y;
          // The stored pixel (x, y) is moved to its place on screen. For orientation 6, (x, y)
          // goes to (H - y - 1, x), so the first stored row becomes the rightmost column.
          switch (orientation) {
            case 2: px = W - x - 1; break;
            case 3: px = W - x - 1; py = H - y - 1; break;
            case 4: py = H - y - 1; break;
            case 5: px = y; py = x; break;
            case 6: px = H - y - 1; py = x; break;
            case 7: px = H - y - 1; py = W - x - 1; break;
            case 8: px = y; py = W - x - 1; break;
            default: break;
          }
          picture.Put(px, py, colour);
        }
      }
    }
  }
  // Set again after every strip is decoded, besides the copy taken before decoding began.
  FDecodedDirectory = d;
}

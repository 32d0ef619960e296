/*
 * Holds the arithmetic and parsing behind RAID layouts. TRAIDParameters maps a logical stripe to
 * its row and member column and back, with the parity column of each row placed by the rotation.
 * Dump draws the first ten rows and checks that the two mappings invert each other.
 * TRAIDProductsFile reads product presets from an ini file, where a section may name others as
 * defaults that are applied before its own keys.
 */
#include "storage/raidtypes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/environment.h"
#include "core/exceptions.h"
#include "core/inifile.h"
#include "core/unicodestream.h"
#include "core/utils.h"

using enum TLogLevel;

// A name's position in each table is its enum value: the name functions and the ini parsing index
// by it, and bit k of probeParityRotations stands for ParityRotationNames[k].
const char* const RAIDTypeNames[3] = {"RAID0", "RAID5", "JBOD"};
const char* const ParityRotationNames[7] = {"none",        "forward",      "backward",     "forwarddyn",
                                            "backwarddyn", "forwarddelay", "backwarddelay"};

const char* RAIDTypeName(TRAIDType t) {
  const auto i = static_cast<int32_t>(t);
  return i >= 0 && i < 3 ? RAIDTypeNames[i] : "?";
}

const char* ParityRotationName(TParityRotation r) {
  const auto i = static_cast<int32_t>(r);
  return i >= 0 && i < 7 ? ParityRotationNames[i] : "?";
}

// ---------------------------------------------------------------------------------------------------
// TRAIDParameters

TRAIDParameters::TRAIDParameters(TRAIDType type, uint8_t count, int64_t firstSector, int32_t stripe,
                                 TParityRotation rotation)
    : raidType(type) {
  // Reset sizes firstSectors to kMaxDisks before SetAllFirstSectors writes them. An out-of-range
  // count is logged and leaves diskCount at 0.
  Reset();
  SetDiskCount(count);
  SetAllFirstSectors(firstSector);
  stripeSectors = stripe;
  parityRotation = rotation;
}

// Leaves raidType and stripeSectors as they are.
void TRAIDParameters::Reset() {
  parityRotation = TParityRotation::backwarddyn;
  diskCount = 0;
  firstSectors.assign(kMaxDisks, 0);
  for (int c = 0; c < kMaxDisks; ++c) diskOrder[c] = c;
}

void TRAIDParameters::Assign(const TRAIDParameters& s) {
  raidType = s.raidType;
  diskCount = s.diskCount;
  stripeSectors = s.stripeSectors;
  parityRotation = s.parityRotation;
  diskOrder = s.diskOrder;
  firstSectors = s.firstSectors;
}

bool TRAIDParameters::SetDiskCount(uint8_t count) {
  // A count outside 2..kMaxDisks is logged, and diskCount keeps its previous value.
  if (count < 2 || count > kMaxDisks) {
    Logger->LogFmt(ERROR, "Error: invalid disk count (%d)!", count);
    return false;
  }
  diskCount = count;
  return true;
}

void TRAIDParameters::SetFirstSector(int32_t index, int64_t value) {
  if (index < 0 || static_cast<size_t>(index) >= firstSectors.size()) throw EBadIndex("Bad index passed to vector set!");
  firstSectors[static_cast<size_t>(index)] = value;
}

int64_t TRAIDParameters::GetFirstSector(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= firstSectors.size()) throw EBadIndex("Bad index passed to vector get!");
  return firstSectors[static_cast<size_t>(index)];
}

void TRAIDParameters::SetAllFirstSectors(int64_t value) {
  for (int i = 0; i < kMaxDisks; ++i) SetFirstSector(i, value);
}

std::string TRAIDParameters::DiskOrderToStr() const {
  std::string text;
  // Shows the order 1-based: {2, 0, 1} gives "3-1-2".
  for (int c = 0; c < diskCount; ++c) text += (c ? "-" : "") + std::to_string(diskOrder[c] + 1);
  return text;
}

bool TRAIDParameters::SetDiskOrderFromStr(const std::string& text) {
  // Exactly n distinct members 1..n: a short, long, repeating or non-numeric text would leave
  // positions unset or read one member twice.
  std::vector<int32_t> order;
  std::string rest = text;
  bool ok = diskCount >= 2;
  while (ok && !rest.empty()) {
    const std::string token = ExtractToken(rest, '-');
    size_t used = 0;
    long v = -1;
    try {
      v = std::stol(token, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    // used must reach the end of the token, so "2x" is refused. The size check caps the list at
    // kMaxDisks entries.
    if (token.empty() || used != token.size() || v < 1 || v > diskCount || order.size() >= kMaxDisks) {
      ok = false;
      break;
    }
    order.push_back(static_cast<int32_t>(v - 1));
  }
  // With 3 members, "3-1-2" gives {2, 0, 1}. "1-2" fails on length, and "1-1-2" fails on the
  // repeated 1, which sorts next to itself.
  if (ok && order.size() == diskCount) {
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    ok = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  } else {
    ok = false;
  }
  if (!ok) {
    Logger->LogFmt(ERROR, "disk order \"%s\" is not a permutation of 1 to %d; order unchanged", text, diskCount);
    return false;
  }
  // Only the first diskCount positions change. On failure the order stays as it was.
  for (size_t c = 0; c < order.size(); ++c) diskOrder[c] = order[c];
  return true;
}

// Gives the parity column of row r. With n 4, rows 0..3 give forward 0,1,2,3, backward 3,2,1,0 and
// forwarddyn 3,0,1,2. The delay kinds hold each column for n rows, so forwarddelay gives 3 for
// rows 0..3 and 0 for rows 4..7. backwarddyn and any unlisted value, none included, use the
// backward formula. A zero count is taken as 1, so the modulo never divides by zero.
uint32_t TRAIDParameters::ComputeParityDisk(uint64_t r) const {
  const uint64_t n = diskCount ? diskCount : 1;
  switch (parityRotation) {
    case TParityRotation::forward: return static_cast<uint32_t>(r % n);
    case TParityRotation::backward: return static_cast<uint32_t>(n - 1 - (r % n));
    case TParityRotation::forwarddyn: return static_cast<uint32_t>((r + n - 1) % n);
    case TParityRotation::backwarddyn: return static_cast<uint32_t>(n - 1 - (r % n));
    case TParityRotation::forwarddelay: return static_cast<uint32_t>(((r / n) + n - 1) % n);
    case TParityRotation::backwarddelay: return static_cast<uint32_t>(n - 1 - ((r / n) % n));
    default: return static_cast<uint32_t>(n - 1 - (r % n));
  }
}

// parityCol is written only when the layout has parity. n is at least 2, so the divisions stay
// defined.
void TRAIDParameters::computeRowCol(int64_t stripe, uint32_t& col, int64_t& row, uint32_t& parityCol) const {
  const int64_t n = std::max<int64_t>(diskCount, 2);
  if (!HasParity()) {
    row = stripe / n;
    col = static_cast<uint32_t>(stripe % n);
    return;
  }
  row = stripe / (n - 1);
  parityCol = ComputeParityDisk(static_cast<uint64_t>(row));
  const uint32_t c = static_cast<uint32_t>(stripe % (n - 1));
  // Dyn kinds start a row's data in the column after parity and wrap; the others fill columns left
  // to right, skipping parity. With n 4 and stripe 5, row is 1 and c is 2. backwarddyn has parity
  // in column 2 and puts the data at (2+1+2)%4 = 1, while backward puts it at 3.
  if (parityRotation == TParityRotation::forwarddyn || parityRotation == TParityRotation::backwarddyn)
    col = static_cast<uint32_t>((c + 1 + parityCol) % n);
  else
    col = c < parityCol ? c : c + 1;
}

// Inverse of computeRowCol; it returns false for the row's parity column, which holds no stripe.
// With n 4, row 1 and column 1 under backwarddyn, p is 2 and stripe is 3 + (3-2+1)%4 = 5.
bool TRAIDParameters::computeStripeBlock(uint32_t col, int64_t row, int64_t& stripe) const {
  const int64_t n = std::max<int64_t>(diskCount, 2);
  if (!HasParity()) {
    stripe = row * n + col;
    return true;
  }
  const uint32_t p = ComputeParityDisk(static_cast<uint64_t>(row));
  stripe = row * (n - 1);
  if (col == p) return false;
  if (parityRotation == TParityRotation::forwarddyn || parityRotation == TParityRotation::backwarddyn)
    stripe = row * (n - 1) + ((n - 1 - p + col) % n);
  else
    stripe = row * (n - 1) + col - (col > p ? 1 : 0);
  return true;
}

void TRAIDParameters::Dump() const {
  Logger->Log(INFO, "-------------RAIDParameters dump-----------");
  Logger->LogFmt(INFO, "type: %s", RAIDTypeName(raidType));
  Logger->LogFmt(INFO, "diskRotationCount: %d", diskCount);
  Logger->LogFmt(INFO, "diskOrder: %s", DiskOrderToStr());
  Logger->LogFmt(INFO, "stripeSectors:     %d", stripeSectors);
  Logger->LogFmt(INFO, "parityRotation:    %s", ParityRotationName(parityRotation));
  for (int i = 0; i < diskCount; ++i) Logger->LogFmt(INFO, "  idx%02d firstsec=%d", i, GetFirstSector(i));
  Logger->Log(INFO, "layout:");
  // Parity cells keep "*".
  std::vector<std::vector<std::string>> cells(10, std::vector<std::string>(kMaxDisks, "*"));
  if (diskCount >= 2) {
    for (int64_t s = 0;; ++s) {
      uint32_t col = 0, parity = 0;
      int64_t row = 0;
      computeRowCol(s, col, row, parity);
      // Stripes are taken in order, so the first stripe that lands in row 10 ends the loop.
      if (row >= 10) break;
      cells[static_cast<size_t>(row)][col] = std::to_string(s);
      int64_t back = -1;
      // Each stripe must come back from its row and column; a mismatch is logged.
      if (!computeStripeBlock(col, row, back) || back != s)
        Logger->LogFmt(ERROR, "Error: computeStripeBlock (%d) or computeRowCol (%d) is broken (row=%d, col=%d)!", back, s,
                       row, col);
    }
  }
  for (int r = 0; r < 10; ++r) {
    std::string line;
    for (int c = 0; c < diskCount; ++c) line += " " + cells[r][c];
    Logger->Log(INFO, line);
  }
  Logger->Log(INFO, "-------------------------------------");
}

// ---------------------------------------------------------------------------------------------------
// Products

std::string TRAIDProduct::GetDisplayName() const {
  return std::string(RAIDTypeName(type)) + (name.empty() ? "" : " - " + name);
}

void TRAIDProduct::Dump() const {
  std::string rotations;
  for (int k = 0; k < 7; ++k)
    if (probeParityRotations & (1u << k)) rotations += std::string(ParityRotationNames[k]) + " ";
  Logger->LogFmt(INFO,
                 "%-10s: %-25s (dFirstSec=%d, dStripeSize=%d, dParity=%s, pFirstSectors=%s, pStripeSizes=%s, "
                 "pDiskOrder=%d, pParity=%s)",
                 id, GetDisplayName(), defaultFirstSector, defaultStripeSize, ParityRotationName(defaultParityRotation),
                 probeFirstSectors, probeStripeSizes, probeDiskOrder ? 1 : 0, rotations);
}

TRAIDProductsFile::TRAIDProductsFile(const std::string& fileName) {
  Logger->Log(INFO, "TRAIDProductsFile.create");
  parse(fileName.empty() ? LocateResource("raidproducts", "ini", "") : fileName);
  dump();
}

TRAIDProductsFile::~TRAIDProductsFile() { Logger->Log(INFO, "TRAIDProductsFile.destroy"); }

TRAIDProduct* TRAIDProductsFile::GetProduct(int32_t index) const {
  return index >= 0 && index < Count() ? products[static_cast<size_t>(index)].get() : nullptr;
}

int32_t TRAIDProductsFile::IndexOfId(const std::string& id) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (products[static_cast<size_t>(i)]->id == id) return i;
  return -1;
}

void TRAIDProductsFile::dump() const {
  Logger->LogFmt(INFO, "TRAIDProductsFile.dump - entries: %d", Count());
  for (auto& p : products) p->Dump();
}

void TRAIDProductsFile::parse(const std::string& fileName) {
  Logger->LogFmt(INFO, "TRAIDProductsFile.parse: filename=%s", fileName);
  // A missing file leaves the product list empty.
  if (fileName.empty() || !FileExistsUNC(fileName)) {
    Logger->LogFmt(ERROR, "TRAIDProductsFile.parse: %s not found - exiting", fileName);
    return;
  }
  Logger->LogFmt(INFO, "TRAIDProductsFile.parse (%s)", fileName);
  try {
    TMemoryStream stream;
    LoadTextFileToStream(fileName, stream);
    TIniFile ini;
    ini.LoadFromText(stream.DataString());
    // Product sections are listed in [ids] under keys 0 to 999. Missing keys are skipped, so the
    // numbering may have gaps.
    for (int i = 0; i < 1000; ++i) {
      const std::string section = ini.ReadString("ids", std::to_string(i), "");
      if (section.empty()) continue;
      auto product = std::make_unique<TRAIDProduct>();
      product->id = section;
      std::vector<std::string> chain;
      parseProduct(ini, section, *product, chain);
      // A product is added only after its section parsed without an exception. An exception ends
      // the loop, and products already added are kept.
      products.push_back(std::move(product));
    }
  } catch (const std::exception&) {
    Logger->LogFmt(ERROR, "Exception occured parsing file: %s", fileName);
  }
}

void TRAIDProductsFile::parseProduct(const TIniFile& ini, const std::string& section, TRAIDProduct& p,
                                     std::vector<std::string>& chain) {
  // chain is the path of sections being expanded. A section already on it would recurse without
  // end, so it is skipped.
  if (std::find(chain.begin(), chain.end(), section) != chain.end()) {
    Logger->LogFmt(ERROR, "TRAIDProductsFile: section [%s] names itself in its defaults; skipped", section);
    return;
  }
  chain.push_back(section);
  std::string defaults = ini.ReadString(section, "defaults", "");
  // Defaults apply first, left to right, and each read below falls back on the value they left.
  // With defaults "B C", a section takes B's keys, then C's over them, then its own.
  while (!defaults.empty()) {
    const std::string next = ExtractToken(defaults, ' ');
    if (!next.empty()) parseProduct(ini, next, p, chain);
  }
  // Popping after the defaults lets one section serve as a default in several places without being
  // taken for a loop.
  chain.pop_back();

  const std::vector<std::string> types(RAIDTypeNames, RAIDTypeNames + 3);
  const std::vector<std::string> rotations(ParityRotationNames, ParityRotationNames + 7);
  const auto boolean = [&](const char* key, bool current) {
    const std::string v = ini.ReadString(section, key, "");
    // Any non-empty value not starting with '1' reads as false; an absent key keeps the current
    // value.
    return v.empty() ? current : v[0] == '1';
  };
  p.name = ini.ReadString(section, "name", p.name);
  p.type = static_cast<TRAIDType>(
      IndexOfStr(types, ini.ReadString(section, "type", RAIDTypeName(p.type)), static_cast<int32_t>(p.type)));
  p.allowProbe = boolean("allowProbe", p.allowProbe);
  p.defaultFirstSector = static_cast<int32_t>(ini.ReadInt64(section, "defaultFirstSector", p.defaultFirstSector));
  p.defaultStripeSize = static_cast<int32_t>(ini.ReadInt64(section, "defaultStripeSize", p.defaultStripeSize));
  p.defaultParityRotation = static_cast<TParityRotation>(
      IndexOfStr(rotations, ini.ReadString(section, "defaultParityRotation", ParityRotationName(p.defaultParityRotation)),
                 static_cast<int32_t>(p.defaultParityRotation)));
  p.probeFirstSectors = ini.ReadString(section, "probeFirstSectors", p.probeFirstSectors);
  p.probeStripeSizes = ini.ReadString(section, "probeStripeSizes", p.probeStripeSizes);
  p.probeDiskOrder = boolean("probeDiskOrder", p.probeDiskOrder);
  std::string probe = ini.ReadString(section, "probeParityRotations", "");
  // A listed set replaces the one from the defaults rather than adding to it. Each token sets the
  // bit at its index in ParityRotationNames.
  if (!probe.empty()) {
    p.probeParityRotations = 0;
    while (!probe.empty()) {
      const std::string token = ExtractToken(probe, ' ');
      if (token.empty()) break;
      const int32_t k = IndexOfStr(rotations, token, 0);
      p.probeParityRotations |= 1u << k;
    }
  }
}

// XORs in into out 8 bytes at a time through memcpy, so neither pointer needs alignment, then
// finishes byte by byte. For example, 13 bytes take one 8-byte step and five single ones.
void XorRaidPiece(uint8_t* out, const uint8_t* in, size_t bytes) {
  size_t b = 0;
  for (; b + 8 <= bytes; b += 8) {
    uint64_t x, y;
    std::memcpy(&x, out + b, 8);
    std::memcpy(&y, in + b, 8);
    x ^= y;
    std::memcpy(out + b, &x, 8);
  }
  for (; b < bytes; ++b) out[b] ^= in[b];
}

/*
 * Assembles a read-only RAID or JBOD set from member disks and probes for its layout. Each set
 * takes the smallest free number from a process-wide pool and gives it back when destroyed.
 * setDisk and setParameters both end in validateAndUpdate, which fixes how many blocks of each
 * member map into the set. Reads split a logical range into stripe pieces, map each to a member
 * through params.computeRowCol and diskOrder, and XOR the other columns together where a piece's
 * member is missing or fails. probeParameters reads the start of every member into memory, scores
 * each candidate layout by how block entropy behaves across stripe boundaries and how often parity
 * matches, keeps the list best first, then optionally reranks it with the OnProbeCheck callback.
 */
#include "storage/raiddisk.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <numeric>

#include "core/utils.h"

using enum TLogLevel;

namespace {

// Set names are the smallest number no living set holds: a rescan frees every set and builds the same
// names again, while a set still held elsewhere (the RAID window's) never shares its name.
std::mutex RaidNumbersLock;
// Shared by every TRAIDDisk in the process; touched only under RaidNumbersLock.
std::set<int32_t> RaidNumbersInUse;

// Scans upward for the first gap: with {0, 1, 3} in use it returns 2 and marks it taken.
int32_t TakeRaidNumber() {
  std::lock_guard<std::mutex> g(RaidNumbersLock);
  int32_t n = 0;
  while (RaidNumbersInUse.count(n)) ++n;
  RaidNumbersInUse.insert(n);
  return n;
}

// Erasing a number that is not held changes nothing.
void GiveBackRaidNumber(int32_t n) {
  std::lock_guard<std::mutex> g(RaidNumbersLock);
  RaidNumbersInUse.erase(n);
}

// Entropy of a window of bytes, 0..1. Shares and sum in single precision, the logarithm in double; the
// term of each possible count is worked out once per window length, with the same arithmetic.
float WindowEntropy(const uint8_t* p, uint32_t length) {
  // An empty window has entropy 0, which also keeps the division below away from a zero length.
  if (length == 0) return 0.0f;
  // The term table is cached per thread and per length, so threads working on windows of different
  // lengths never share one; it is rebuilt only when the length changes.
  thread_local uint32_t termsLength = 0;
  thread_local std::vector<float> terms;
  if (termsLength != length) {
    // terms[0] stays 0, so byte values that never occur add nothing and log(0) is never taken.
    terms.assign(length + 1, 0.0f);
    for (uint32_t count = 1; count <= length; ++count) {
      const float f = static_cast<float>(count) / static_cast<float>(length);
      // Each term is f·log2(f), zero or negative; a count equal to the whole length gives f = 1
      // and a term of 0.
      terms[count] = f * static_cast<float>(std::log(static_cast<double>(f)) / std::log(2.0));
    }
    termsLength = length;
  }
  uint32_t counts[256] = {};
  for (uint32_t i = 0; i < length; ++i) ++counts[p[i]];
  float sum = 0.0f;
  for (uint32_t b = 0; b < 256; ++b) sum += terms[counts[b]];
  // Dividing by 8, the largest number of bits per byte over 256 values, scales to 0..1: 256 bytes
  // holding each value once sum to -8 and give 1, a window of one repeated byte gives 0.
  return -sum / 8.0f;
}


// Tokens of a blank-separated list of numbers; false with the bad token when one does not convert.
bool ParseNumberList(const std::string& text, std::vector<int64_t>& out, std::string& bad) {
  // Works on a copy, so the caller's text is left as it was.
  std::string rest = text;
  while (!rest.empty()) {
    const std::string token = ExtractToken(rest, ' ');
    // An empty token ends the list; numbers converted so far stay in out.
    if (token.empty()) break;
    size_t used = 0;
    long long v = 0;
    try {
      // stoll throws when there are no digits or the value overflows; the catch sets used to 0, so
      // such a token is reported as bad like any other.
      v = std::stoll(token, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    // Rejects trailing characters too: for "12x" stoll uses 2 of 3 characters, so "12x" is the bad
    // token.
    if (used != token.size()) {
      bad = token;
      return false;
    }
    out.push_back(v);
  }
  return true;
}

}  // namespace

// Averages the absolute entropy change across each multiple of stripeBytes, comparing the window
// just before with the window just after. With length 4096, stripeBytes 1024 and window 512,
// boundaries 1024, 2048 and 3072 count and 4096 is skipped, so the result is a mean over 3.
double StripeEntropyDelta(const uint8_t* buffer, uint64_t length, uint32_t window, uint64_t stripeBytes) {
  // A stripeBytes of 0 would keep pos at 0 and never end the loop; zero arguments give 0 instead.
  if (length == 0 || stripeBytes == 0 || window == 0) return 0.0;
  double sum = 0.0;
  uint64_t boundaries = 0;
  for (uint64_t pos = stripeBytes; pos <= length; pos += stripeBytes) {
    // A boundary needs a whole window after it inside the buffer.
    if (pos < window || pos + window > length) continue;
    sum += std::fabs(static_cast<double>(WindowEntropy(buffer + pos - window, window)) -
                     static_cast<double>(WindowEntropy(buffer + pos, window)));
    ++boundaries;
  }
  // With no boundary that has room on both sides the result is 0, not a division by zero.
  return boundaries ? sum / static_cast<double>(boundaries) : 0.0;
}

// ---------------------------------------------------------------------------------------------------
// TProbeCombination

TProbeCombination::TProbeCombination(int32_t i, TRAIDDisk* disk, std::unique_ptr<TRAIDParameters> p)
    : index(i), raidDisk(disk), params(std::move(p)) {}

// The score is a product, so any factor of 0 zeroes it; raiddelta counts against it. Example: raw
// 0.4, raid 0.1, cmp 0.8, prate 1 give 0.9 × 0.4 × 0.8 × 1 = 0.288.
void TProbeCombination::SetScores(double raw, double raid, double c, double p) {
  rawdelta = raw;
  raiddelta = raid;
  cmp = c;
  prate = p;
  score = (1.0 - raiddelta) * rawdelta * cmp * prate;
}

void TProbeCombination::LogScores() const {
  Logger->LogFmt(INFO,
                 "combi%04d:order=%s,firstsec=%04d,stripesecs=%04d,parity=%13s,cmp=%.3f,raiddelta=%.3f,rawdelta=%.3f,"
                 "prate=%.3f,score=%.8f",
                 index, params->DiskOrderToStr(), params->GetFirstSector(0), params->stripeSectors,
                 ParityRotationName(params->parityRotation), cmp, raiddelta, rawdelta, prate, score);
}

// Three-way comparison on score alone; equal scores compare as 0.
int32_t TProbeCombination::Compare(const TProbeCombination& other) const {
  return score < other.score ? -1 : (score > other.score ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------
// TRAIDDisk

TRAIDDisk::TRAIDDisk(const std::string& id)
    : TDisk("TRAIDDisk"), productId(id), params(TRAIDType::RAID0, 0, 0, 0, TParityRotation::forward) {
  // 512 holds only until a member is set: setDisk takes over that member's block size.
  SetBlockSize(512);
  FBlockCount = 0;
  // The number stays taken until the destructor, so a set kept alive across a rescan keeps its
  // name and new sets avoid it.
  FNumber = TakeRaidNumber();
  name = Sprintf("RAID%.2d", FNumber);
  SetName(name);
  SetIsPhysical(true);
}

TRAIDDisk::~TRAIDDisk() {
  Log(DEBUG, "TRAIDDisk.destroy");
  releaseDevice();
  GiveBackRaidNumber(FNumber);
}

std::string TRAIDDisk::GetID() { return name; }
uint32_t TRAIDDisk::GetBlockSize() { return FBlockSize; }

// JBOD adds each present member's blocks past its first sector, a negative remainder counting as
// 0. Striped types multiply the per-member count by the data columns: 3 members with parity and
// 1000 blocks each give 2000.
int64_t TRAIDDisk::GetBlockCount() {
  const int n = params.diskCount;
  if (params.raidType == TRAIDType::JBOD) {
    int64_t total = 0;
    for (int i = 0; i < n; ++i)
      if (members[i]) total += std::max<int64_t>(0, members[i]->GetBlockCount() - params.GetFirstSector(i));
    return total;
  }
  // Striping needs two members; with fewer the set is empty.
  if (n < 2) return 0;
  return FPerMemberBlocks * (params.HasParity() ? n - 1 : n);
}

// A column maps to a member slot through diskOrder; a negative or too large slot, or an empty one,
// yields nullptr and the column reads as missing.
TDisk* TRAIDDisk::ColumnDisk(uint32_t c) {
  const int32_t slot = params.diskOrder[c];
  return slot >= 0 && slot < TRAIDParameters::kMaxDisks ? members[static_cast<size_t>(slot)] : nullptr;
}

// First sectors are kept per member slot (as the RAID window stores them), so a column's first sector
// is that of the slot it maps to.
int64_t TRAIDDisk::ColumnFirstSector(uint32_t c) { return params.GetFirstSector(params.diskOrder[c]); }

// Every change of layout goes through here so the per-member count matches the new first sectors
// and stripe; the probe calls it before scoring or checking each combination.
void TRAIDDisk::setParameters(const TRAIDParameters& p) {
  params.Assign(p);
  validateAndUpdate();
}

// Without useDiskOrder the index is a slot; with it, a column mapped through diskOrder.
TDisk* TRAIDDisk::getDisk(uint8_t index, bool useDiskOrder) {
  if (index >= TRAIDParameters::kMaxDisks) return nullptr;
  const int32_t slot = useDiskOrder ? params.diskOrder[index] : index;
  return slot >= 0 && slot < TRAIDParameters::kMaxDisks ? members[static_cast<size_t>(slot)] : nullptr;
}

// The set takes the block size of the member set last; members of another size then show up in
// validationFlags. Clearing a slot with nullptr keeps the block size.
void TRAIDDisk::setDisk(uint8_t index, TDisk* disk) {
  if (index >= TRAIDParameters::kMaxDisks) return;
  if (disk) SetBlockSize(disk->GetBlockSize());
  members[index] = disk;
  validateAndUpdate();
}

// The per-member count is the smallest number of blocks past the first sector over the present
// members. Example: 1000 and 1200 blocks with first sectors 0 and 64 give min(1000, 1136) = 1000;
// a stripe of 128 rounds it down to 896.
void TRAIDDisk::validateAndUpdate() {
  validationFlags = 0;
  FPerMemberBlocks = 0;
  bool first = true;
  for (int i = 0; i < params.diskCount; ++i) {
    TDisk* m = members[i];
    if (!m) continue;
    const int64_t blocks = m->GetBlockCount() - params.GetFirstSector(i);
    FPerMemberBlocks = first ? blocks : std::min(FPerMemberBlocks, blocks);
    first = false;
    if (m->GetBlockSize() != GetBlockSize()) validationFlags |= 1;
  }
  // No present member, or first sectors past every member's end, leave 0 rather than a negative
  // count.
  FPerMemberBlocks = std::max<int64_t>(FPerMemberBlocks, 0);
  if (params.raidType != TRAIDType::JBOD) {
    if (params.stripeSectors < 1) {
      // No stripe unit: every read is refused instead of dividing by zero.
      Logger->LogFmt(ERROR, "TRAIDDisk.validateAndUpdate: invalid stripe size %d", params.stripeSectors);
      FPerMemberBlocks = 0;
    } else {
      // Only whole stripe rows map inside every member.
      FPerMemberBlocks = FPerMemberBlocks / params.stripeSectors * params.stripeSectors;
    }
  }
  FBlockCount = FPerMemberBlocks;
  if (validationFlags != 0) Logger->Log(ERROR, "TRAIDDisk.validateAndUpdate: validation failed!");
}

// Looks only at the first diskCount slots; with diskCount 0 it answers true.
bool TRAIDDisk::allMembersPresent() {
  for (int i = 0; i < params.diskCount; ++i)
    if (!members[i]) return false;
  return true;
}

// A member that does not open is marked closed and later read as missing, so the set itself always
// opens; it stays unwritable whatever mode was asked for.
bool TRAIDDisk::openImpl(bool writable) {
  Log(INFO, "TRAIDDisk.openImpl");
  for (int i = 0; i < params.diskCount; ++i) {
    FMemberOpen[i] = members[i] && members[i]->open(writable);
    if (members[i] && !FMemberOpen[i]) LogFmt(ERROR, "member %d (%s) does not open; read as missing", i, members[i]->GetName());
  }
  FWritable = false;
  return true;
}

// Closes only members this open opened and clears every flag, so a second close does nothing.
void TRAIDDisk::closeImpl() {
  Log(INFO, "TRAIDDisk.closeImpl");
  for (int i = 0; i < TRAIDParameters::kMaxDisks; ++i) {
    if (FMemberOpen[i] && members[i]) members[i]->close();
    FMemberOpen[i] = false;
  }
}

// The set is read-only: every write is refused.
bool TRAIDDisk::writeBlocksImpl(int64_t, uint32_t, const void*) { return false; }

bool TRAIDDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  if (params.raidType == TRAIDType::JBOD) return readJBODBlocks(first, count, static_cast<uint8_t*>(buffer));
  return readRAIDBlocks(first, count, static_cast<uint8_t*>(buffer), false);
}

// In probe mode a piece comes from the member's in-memory probe buffer of its slot instead of the
// disk.
bool TRAIDDisk::readColumn(uint32_t c, int64_t memberBlock, uint32_t k, uint8_t* out, bool probeMode) {
  const int32_t slot = params.diskOrder[c];
  TDisk* disk = ColumnDisk(c);
  const uint32_t bs = GetBlockSize();
  if (!disk) return false;
  if (probeMode) {
    if (static_cast<size_t>(slot) >= probeBuffers.size()) return false;
    // A range past the probe buffer is returned as zeros and counted as read, so the caller does
    // not try a rebuild from parity for it.
    if (memberBlock < 0 || memberBlock + k > perDiskProbeBlockCount) {
      Logger->Log(ERROR, "readSingleDiskBlocks (probe): block out of range!");
      std::memset(out, 0, static_cast<size_t>(k) * bs);
      return true;
    }
    std::memcpy(out, probeBuffers[static_cast<size_t>(slot)].data() + static_cast<size_t>(memberBlock) * bs,
                static_cast<size_t>(k) * bs);
    return true;
  }
  // Outside probe mode only members that opened in openImpl are read.
  if (!FMemberOpen[static_cast<size_t>(slot)]) return false;
  // A member that gives up, or hands back blocks zero-filled for failing, does not hold this piece.
  return disk->readBlocks(memberBlock, k, out) && disk->LastReadFailures() == 0;
}

// Rebuilds a piece as the XOR of the same rows of every other column: with 3 columns and column 1
// lost, out = piece0 ^ piece2. Each column is read at row × S plus its own first sector plus off.
bool TRAIDDisk::rebuildFromParity(uint32_t col, int64_t row, int64_t off, uint32_t k, uint8_t* out, bool probeMode) {
  const uint32_t bs = GetBlockSize();
  const size_t bytes = static_cast<size_t>(k) * bs;
  std::vector<uint8_t> work;
  // An allocation failure reports false, and the caller fills the piece with zeros.
  try {
    work.resize(bytes);
  } catch (const std::bad_alloc&) {
    Logger->Log(ERROR, "Error allocating temporary parity buffer");
    return false;
  }
  // out starts at zero because it is the XOR accumulator.
  std::memset(out, 0, bytes);
  const int64_t S = params.stripeSectors;
  for (uint32_t i = 0; i < params.diskCount; ++i) {
    if (i == col) continue;
    // Any second gap makes the rebuild impossible; out is left all zeros.
    if (!ColumnDisk(i)) {
      Logger->Log(DEBUG, "Error: not enough disks to compute data by parity");
      std::memset(out, 0, bytes);
      return false;
    }
    if (!readColumn(i, row * S + ColumnFirstSector(i) + off, k, work.data(), probeMode)) {
      std::memset(out, 0, bytes);
      return false;
    }
    XorRaidPiece(out, work.data(), bytes);
  }
  return true;
}

// Splits the request at stripe-unit edges so each piece lies on one column. With S = 128, first =
// 300 and count = 100: stripe 2, off 44, k = min(100, 84) = 84; then first = 384 gives stripe 3,
// off 0, k = 16.
bool TRAIDDisk::readRAIDBlocks(int64_t first, uint32_t count, uint8_t* buffer, bool probeMode) {
  const int64_t S = params.stripeSectors;
  // Guards the divisions by S and striping with a single member.
  if (S < 1 || params.diskCount < 2) return false;
  const uint32_t bs = GetBlockSize();
  bool ok = true;
  while (count > 0) {
    // In probe mode, for parity layouts with every member present, pieces starting at or before
    // ProbeParityBlocks are read and then compared with their rebuild to count parity checks and
    // errors.
    const bool check = probeMode && params.HasParity() && first <= ProbeParityBlocks && allMembersPresent();
    const int64_t stripe = first / S;
    const int64_t off = first % S;
    const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(count, S - off));
    uint32_t col = 0, parityCol = 0;
    int64_t row = 0;
    params.computeRowCol(stripe, col, row, parityCol);
    const size_t bytes = static_cast<size_t>(k) * bs;
    const bool missing = ColumnDisk(col) == nullptr;
    bool have = !missing && readColumn(col, row * S + ColumnFirstSector(col) + off, k, buffer, probeMode);
    if (check && have) {
      std::vector<uint8_t> compare(bytes);
      if (rebuildFromParity(col, row, off, k, compare.data(), probeMode)) {
        ++parityChecks;
        if (std::memcmp(compare.data(), buffer, bytes) != 0) ++parityErrors;
      }
    } else if (!have) {
      // A missing or failing member: rebuilt from the others where parity allows, else zeros.
      if (!(params.HasParity() && rebuildFromParity(col, row, off, k, buffer, probeMode))) {
        std::memset(buffer, 0, bytes);
        // A slot with no disk is not counted as an error and leaves ok true; only a present member
        // that fails and cannot be rebuilt does.
        if (!missing) {
          IncReadErrorCount(1);
          ok = false;
        }
      }
    }
    buffer += bytes;
    first += k;
    count -= k;
  }
  // The buffer is filled for the whole range either way; false means some piece is zeros from a
  // failing member.
  return ok;
}

// Concatenates the columns in order, each giving its blocks past its first sector; start is the
// logical block where the current column begins. With extents 1000 and 500, first 900 and count
// 200: column 0 gives 100 blocks, then column 1 gives 100 from its first sector on.
bool TRAIDDisk::readJBODBlocks(int64_t first, uint32_t count, uint8_t* buffer) {
  const uint32_t bs = GetBlockSize();
  int64_t start = 0;
  bool ok = true;
  for (uint32_t c = 0; c < params.diskCount && count > 0; ++c) {
    TDisk* m = ColumnDisk(c);
    // An absent member takes no room, so the members after it start earlier in the set.
    if (!m) continue;
    const int64_t f = ColumnFirstSector(c);
    const int64_t extent = std::max<int64_t>(0, m->GetBlockCount() - f);
    if (first < start + extent) {
      const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(count, start + extent - first));
      if (!readColumn(c, first - start + f, k, buffer, false)) {
        std::memset(buffer, 0, static_cast<size_t>(k) * bs);
        IncReadErrorCount(1);
        ok = false;
      }
      buffer += static_cast<size_t>(k) * bs;
      first += k;
      count -= k;
    }
    start += extent;
  }
  // Also false when the request runs past the last member; the unread end of the buffer is left as
  // it was.
  return ok && count == 0;
}

void TRAIDDisk::dump() {
  TDisk::dump();
  Logger->Log(INFO, "-------------RAIDDisk dump-----------");
  Logger->LogFmt(INFO, "productID: %s", productId);
  Logger->LogFmt(INFO, "blockCount: %d (%d)", GetBlockCount(), GetBlockCount() * GetBlockSize());
  Logger->LogFmt(INFO, "blockSize:  %d", GetBlockSize());
  for (int i = 0; i < params.diskCount; ++i) {
    if (members[i])
      Logger->LogFmt(INFO, "  idx%02d: %s (%s)", i, members[i]->GetName(), members[i]->ClassName());
    else
      Logger->LogFmt(INFO, "  idx%02d - missing", i);
  }
  params.Dump();
}

// Logs, for rows 0 to 20, which member order reproduces a reference disk holding the assembled
// data. Each permutation is tried: the first n-1 members of the order must match the reference's
// stripes (n-1)·r + c, and the last is compared with their XOR. A cell per slot shows the stripe
// number, "*" for a matching parity piece or "?" for one that does not match. For n = 3, row 2
// compares against reference stripes 4 and 5.
void TRAIDDisk::determineRefDiskLayout() {
  const int n = params.diskCount;
  const int64_t S = params.stripeSectors;
  // Does nothing without a reference of the set's block size, with a member missing, with fewer
  // than 3 members or with no stripe unit.
  if (!referenceDisk || referenceDisk->GetBlockSize() != GetBlockSize() || !allMembersPresent() || n < 3 || S < 1)
    return;
  Logger->LogFmt(INFO, "TRAIDDisk.determineRefDiskLayout - stripeSectors=%d, cols=%d", S, n);
  const uint32_t bs = GetBlockSize();
  const size_t bytes = static_cast<size_t>(S) * bs;
  std::vector<uint8_t> piece(bytes), ref(bytes), parity(bytes);
  for (int i = 0; i < n; ++i) members[i]->open(false);
  referenceDisk->open(false);
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int64_t r = 0; r <= 20; ++r) {
    std::iota(order.begin(), order.end(), 0);
    std::string text = "--not found--";
    bool refEmpty = false;
    do {
      std::fill(parity.begin(), parity.end(), 0);
      int mismatches = 0;
      bool lastMatches = false;
      for (int c = 0; c < n && !refEmpty; ++c) {
        TDisk* m = members[static_cast<size_t>(order[c])];
        m->readBlocks(params.GetFirstSector(order[c]) + r * S, static_cast<uint32_t>(S), piece.data());
        if (c < n - 1) {
          referenceDisk->readBlocks(((n - 1) * r + c) * S, static_cast<uint32_t>(S), ref.data());
          // An all-zero reference piece ends the row's search; the row is logged as "--ref
          // empty--".
          if (IsFilledWith(ref.data(), static_cast<uint32_t>(bytes), 0)) refEmpty = true;
          if (ref != piece) ++mismatches;
          XorRaidPiece(parity.data(), piece.data(), bytes);
        } else {
          lastMatches = piece == parity;
        }
      }
      if (refEmpty) {
        text = "--ref empty--";
        break;
      }
      if (mismatches == 0) {
        std::vector<std::string> cells(static_cast<size_t>(n), lastMatches ? "*" : "?");
        for (int c = 0; c < n - 1; ++c) cells[static_cast<size_t>(order[c])] = std::to_string((n - 1) * r + c);
        text.clear();
        for (auto& cell : cells) text += Sprintf("%-6s", cell);
        break;
      }
    } while (std::next_permutation(order.begin(), order.end()));
    // The second number is the reference block where the row starts, (n-1)·r·S.
    Logger->LogFmt(INFO, "row %04d (%04d):  %s", r, (n - 1) * r * S, text);
  }
  for (int i = 0; i < n; ++i) members[i]->close();
  referenceDisk->close();
}

// ---------------------------------------------------------------------------------------------------
// Probe

void TRAIDDisk::clearCombinations() { combinations.clear(); }

// For each column, averages the entropy jump on its member across the stripe edges after its first
// sector, then averages over the columns. Example: first sector 64, S = 128 and 1000 probe blocks
// give rows = 936 / 128 = 7 and edges at 192, 320, ..., 832, six in all.
double TRAIDDisk::computeRawDelta() {
  const int64_t S = params.stripeSectors;
  double sum = 0.0;
  int columns = 0;
  for (uint32_t c = 0; c < params.diskCount; ++c) {
    const int32_t slot = params.diskOrder[c];
    // Columns with no member, no entropy row or no stripe unit are left out of the mean.
    if (!ColumnDisk(c) || static_cast<size_t>(slot) >= FMemberEntropy.size() || S < 1) continue;
    const int64_t f = ColumnFirstSector(c);
    if (f < 0 || f >= perDiskProbeBlockCount) continue;
    const int64_t rows = (perDiskProbeBlockCount - f) / S;
    // The stripe boundaries of the member's rows that have a whole block after them.
    const std::vector<float>& e = FMemberEntropy[static_cast<size_t>(slot)];
    double d = 0.0;
    int64_t boundaries = 0;
    for (int64_t k = 1; k < rows; ++k) {
      const int64_t at = f + k * S;
      d += std::fabs(static_cast<double>(e[static_cast<size_t>(at - 1)]) - static_cast<double>(e[static_cast<size_t>(at)]));
      ++boundaries;
    }
    sum += boundaries ? d / static_cast<double>(boundaries) : 0.0;
    ++columns;
  }
  return columns ? sum / columns : 0.0;
}

// Memoized per logical block: NaN means not yet computed. When the block's whole stripe piece lies
// inside its member's probe blocks, the member's own entropy at that offset is returned. Callers
// keep block below ProbeBlockCount and S at least 1.
float TRAIDDisk::AssembledEntropy(int64_t block) {
  float& e = FAssembledEntropy[static_cast<size_t>(block)];
  if (!std::isnan(e)) return e;
  // The layout reads the block's stripe piece from its column's member in one go, as zeros where the piece
  // runs past the member's probe blocks: inside them the block is the member's own, whose entropy is known.
  const int64_t S = params.stripeSectors;
  const int64_t stripe = block / S;
  uint32_t col = 0, parityCol = 0;
  int64_t row = 0;
  params.computeRowCol(stripe, col, row, parityCol);
  const int32_t slot = params.diskOrder[col];
  const int64_t pieceStart = row * S + ColumnFirstSector(col);
  // The last stripe may be cut short at ProbeBlockCount, so the piece is clipped to it.
  const int64_t pieceBlocks = std::min<int64_t>(S, ProbeBlockCount - stripe * S);
  if (ColumnDisk(col) && slot >= 0 && static_cast<size_t>(slot) < FMemberEntropy.size() && pieceStart >= 0 &&
      pieceStart + pieceBlocks <= perDiskProbeBlockCount)
    return e = FMemberEntropy[static_cast<size_t>(slot)][static_cast<size_t>(pieceStart + block % S)];
  // A piece rebuilt from parity or read as zeros: assembled as the set reads it, its parity not counted again.
  const uint32_t bs = GetBlockSize();
  std::vector<uint8_t> piece(static_cast<size_t>(pieceBlocks) * bs);
  const uint64_t checks = parityChecks, errors = parityErrors;
  readRAIDBlocks(stripe * S, static_cast<uint32_t>(pieceBlocks), piece.data(), true);
  // These reads only assemble data; restoring the counters keeps parity checks from being counted
  // twice.
  parityChecks = checks, parityErrors = errors;
  return e = WindowEntropy(piece.data() + static_cast<size_t>(block % S) * bs, bs);
}

// Mean entropy jump across the set's own stripe edges in the probe range; a smooth image keeps it
// low, which raises the score through 1 - raiddelta. ProbeBlockCount 1024 with S = 256 gives edges
// at 256, 512 and 768.
double TRAIDDisk::AssembledDelta(int64_t S) {
  if (S < 1) return 0.0;
  double sum = 0.0;
  int64_t boundaries = 0;
  for (int64_t at = S; at < ProbeBlockCount; at += S) {
    sum += std::fabs(static_cast<double>(AssembledEntropy(at - 1)) - static_cast<double>(AssembledEntropy(at)));
    ++boundaries;
  }
  return boundaries ? sum / static_cast<double>(boundaries) : 0.0;
}

// For each logical stripe, looks at the block just after its piece on the member: where the member
// jumps sharply there (above 0.5) it counts the edge, and it counts it as smoothed when the
// assembled image does not jump (below 0.5) at that stripe's end. 10 sharp edges with 7 smoothed
// give 0.7; with no sharp edge the result is 0.
double TRAIDDisk::computeCmp() {
  const int64_t S = params.stripeSectors;
  // Needs the entropy cache that scoreCombination sizes to ProbeBlockCount.
  if (S < 1 || FAssembledEntropy.size() < ProbeBlockCount) return 0.0;
  const int64_t stripes = ProbeBlockCount / S;
  if (stripes <= 1) return 0.0;
  uint64_t raw = 0, smoothed = 0;
  // Stops before the last stripe, so the assembled edge (k+1)·S always lies inside the probe
  // range.
  for (int64_t k = 0; k + 2 <= stripes; ++k) {
    const int64_t at = (k + 1) * S;
    const double dA =
        std::fabs(static_cast<double>(AssembledEntropy(at - 1)) - static_cast<double>(AssembledEntropy(at)));
    uint32_t c = 0, parity = 0;
    int64_t r = 0;
    params.computeRowCol(k, c, r, parity);
    const int32_t slot = params.diskOrder[c];
    if (!ColumnDisk(c) || static_cast<size_t>(slot) >= FMemberEntropy.size()) continue;
    const int64_t b = ColumnFirstSector(c) + r * S + S;
    // Both member blocks on either side of b must lie in the probe buffer.
    if (b < 1 || b + 1 > perDiskProbeBlockCount) continue;
    const std::vector<float>& e = FMemberEntropy[static_cast<size_t>(slot)];
    const double dR = std::fabs(static_cast<double>(e[static_cast<size_t>(b - 1)]) - static_cast<double>(e[static_cast<size_t>(b)]));
    if (dR > 0.5) {
      ++raw;
      if (dA < 0.5) ++smoothed;
    }
  }
  return raw ? static_cast<double>(smoothed) / static_cast<double>(raw) : 0.0;
}

// Moves a combination already in the list to its place by score; one not in the list is ignored.
void TRAIDDisk::insertScored(TProbeCombination* scored) {
  auto it = std::find_if(combinations.begin(), combinations.end(), [&](auto& c) { return c.get() == scored; });
  if (it == combinations.end()) return;
  std::unique_ptr<TProbeCombination> held = std::move(*it);
  combinations.erase(it);
  // The list stays best first; an equal score goes after those already there.
  auto place = std::upper_bound(combinations.begin(), combinations.end(), held,
                                [](const auto& a, const auto& b) { return a->score > b->score; });
  combinations.insert(place, std::move(held));
}

// Applies the combination's parameters, counts parity matches over the checked prefix, then
// computes the four scores from fresh caches. prate is 1 when nothing was checked; 40 checks with
// 2 errors give 0.95.
void TRAIDDisk::scoreCombination(TProbeCombination& c, std::vector<uint8_t>& assembled) {
  setParameters(*c.params);
  parityChecks = parityErrors = 0;
  // Only the pieces that start in the first ProbeParityBlocks have their parity checked; the scores read
  // the entropy of single blocks, most of them the members' own.
  if (params.HasParity() && allMembersPresent()) {
    const int64_t S = params.stripeSectors;
    // Rounds ProbeParityBlocks up to a whole stripe past it, at most ProbeBlockCount: with
    // ProbeParityBlocks 1000 and S = 128, (7 + 1) × 128 = 1024 blocks.
    const int64_t checked = std::min<int64_t>(ProbeBlockCount, (ProbeParityBlocks / S + 1) * S);
    assembled.resize(static_cast<size_t>(checked) * GetBlockSize());
    readRAIDBlocks(0, static_cast<uint32_t>(checked), assembled.data(), true);
  }
  // The cache holds values of the previous layout until it is reset here; this must come before
  // AssembledDelta and computeCmp.
  FAssembledEntropy.assign(ProbeBlockCount, std::numeric_limits<float>::quiet_NaN());
  const double raid = AssembledDelta(c.params->stripeSectors);
  const double rawDelta = computeRawDelta();
  const double cmpValue = computeCmp();
  const double prate = parityChecks == 0 ? 1.0
                                         : static_cast<double>(parityChecks - parityErrors) /
                                               static_cast<double>(parityChecks);
  c.SetScores(rawDelta, raid, cmpValue, prate);
  c.LogScores();
}

// Tries the member orders other than the identity for first-sector/stripe pairs taken from
// combinations already checked, with every rotation; only layouts the quick check finds sound get
// the full check, a score and a place in the list. Returns false only when cancelled, and the
// caller then does not rerank.
bool TRAIDDisk::addSoundOtherOrders(const std::vector<TParityRotation>& rotations, std::vector<uint8_t>& assembled,
                                    bool& cancel, double fromPercent) {
  const uint32_t n = params.diskCount;
  // Without a check callback, or with too many members, there is nothing to try, and that counts
  // as finished.
  if (n < 2 || n > OtherOrderMembers || !OnProbeCheck) return true;
  std::vector<std::vector<int32_t>> perms;
  {
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    while (std::next_permutation(order.begin(), order.end())) perms.push_back(order);
  }
  const size_t perPair = perms.size() * rotations.size();
  if (perPair == 0) return true;
  // The first sectors and stripes of the layouts the file system agrees with, then of those under which
  // the volume mounts, best ranked first: the true layout in another order has its stripe and first
  // sector, and a wrong one that agrees may have others. Each pair is tried once, within a bound.
  std::vector<std::pair<int64_t, int32_t>> pairs;
  for (const bool soundOnly : {true, false})
    for (const auto& c : combinations) {
      if (!(soundOnly ? c->check.Sound() : c->check.Mounts)) continue;
      const std::pair<int64_t, int32_t> pair{c->params->GetFirstSector(0), c->params->stripeSectors};
      if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end()) continue;
      // The first pair is always taken; after that a pair is added only while pairs × perPair
      // stays within OtherOrderChecks. With perPair 10 and a bound of 35, three pairs fit. The
      // break ends this pass only, and the next pass meets the same bound on its first new pair.
      if (!pairs.empty() && (pairs.size() + 1) * perPair > OtherOrderChecks) break;
      pairs.push_back(pair);
    }
  if (pairs.empty()) return true;
  const TRAIDType type = params.raidType;
  const size_t total = pairs.size() * perPair;
  size_t done = 0;
  for (const auto& [first, stripe] : pairs) {
    for (const auto& o : perms) {
      for (TParityRotation r : rotations) {
        if (cancel) return false;
        auto p = std::make_unique<TRAIDParameters>(type, static_cast<uint8_t>(n), first, stripe, r);
        std::copy(o.begin(), o.end(), p->diskOrder.begin());
        // The index is the list's size, so added combinations never share an index with the built
        // ones.
        auto c = std::make_unique<TProbeCombination>(static_cast<int32_t>(combinations.size()), this, std::move(p));
        // The callback inspects the set itself, so the layout is applied before each check.
        setParameters(*c->params);
        const TLayoutCheck quick = OnProbeCheck(*this, true);
        if (quick.Sound()) {
          // A layout beside the one found: its whole check and its score, as the probe gives the others.
          c->check = OnProbeCheck(*this, false);
          c->check.Looked = true;
          c->fromOtherOrder = true;
          scoreCombination(*c, assembled);
          Logger->LogFmt(INFO, "combi%04d (another disk order): mounts=%d, agree=%d, disagree=%d", c->index,
                         c->check.Mounts ? 1 : 0, c->check.Agree, c->check.Disagree);
          combinations.push_back(std::move(c));
        }
        ++done;
        if (OnProbeProgress)
          OnProbeProgress(cancel, fromPercent + (100.0 - fromPercent) * static_cast<double>(done) / static_cast<double>(total));
      }
    }
  }
  return true;
}

size_t TRAIDDisk::SoundCombinations() const {
  return static_cast<size_t>(std::count_if(combinations.begin(), combinations.end(),
                                           [](const auto& c) { return c && c->check.Sound(); }));
}

// Returns false with FProbeMessage set when there are too few members, a list token is not a
// number, the layouts are too many or memory is short; a cancelled probe still returns true. The
// list is left ranked and the probe's memory freed.
bool TRAIDDisk::probeParameters(TRAIDType raidType, const std::string& firstSectorsText,
                                const std::string& stripeSizesText, TParityRotationSet rotations, bool probeDiskOrder) {
  clearCombinations();
  FProbeMessage.clear();
  bool cancel = false;
  const int n = params.diskCount;
  if (n < 2) {
    FProbeMessage = "a probe needs at least two members";
    Logger->LogFmt(ERROR, "TRAIDDisk.probeParameters: %s", FProbeMessage);
    return false;
  }
  // Both lists are parsed, and the candidates counted, before any memory is taken.
  std::vector<int64_t> firsts, stripes;
  std::string bad;
  if (!ParseNumberList(firstSectorsText, firsts, bad) || !ParseNumberList(stripeSizesText, stripes, bad)) {
    FProbeMessage = Sprintf("'%s' is not a number", bad);
    Logger->LogFmt(ERROR, "TRAIDDisk.probeParameters: %s", FProbeMessage);
    return false;
  }
  // Values outside 0..2048 and 1..1024 are dropped without a message; an empty list leaves no
  // layout to build.
  std::erase_if(firsts, [](int64_t v) { return v < 0 || v > 2048; });
  std::erase_if(stripes, [](int64_t v) { return v < 1 || v > 1024; });
  std::vector<TParityRotation> rots;
  // Bit k of the set selects rotation k, for k from 0 to 6.
  for (int k = 0; k < 7; ++k)
    if (rotations & (1u << k)) rots.push_back(static_cast<TParityRotation>(k));
  uint64_t orders = 1;
  if (probeDiskOrder)
    for (int i = 2; i <= n && orders <= MaxProbeCombinations; ++i) orders *= static_cast<uint64_t>(i);
  const uint64_t total = static_cast<uint64_t>(firsts.size()) * stripes.size() * rots.size();
  // Comparing against the quotient avoids overflowing orders × total.
  if (total > 0 && orders > MaxProbeCombinations / total) {
    FProbeMessage = Sprintf("too many layouts to probe (more than %d); narrow the lists or leave the disk order",
                            static_cast<int64_t>(MaxProbeCombinations));
    Logger->LogFmt(ERROR, "TRAIDDisk.probeParameters: %s", FProbeMessage);
    return false;
  }
  // Covers the probe range spread over n-1 data columns, rounded up, plus 3072 blocks:
  // ProbeBlockCount 8192 with n = 3 gives 4096 + 3072 = 7168. n is at least 2 here, so n-1 is
  // never 0.
  perDiskProbeBlockCount = (ProbeBlockCount + n - 2) / (n - 1) + 3072;
  Logger->LogFmt(INFO, "TRAIDDisk.probeParameters - type: %s", RAIDTypeName(raidType));
  Logger->LogFmt(INFO, "ProbeBlockCount: %d", ProbeBlockCount);
  Logger->LogFmt(INFO, "perDiskProbeBlockCount: %d", perDiskProbeBlockCount);
  const uint32_t bs = GetBlockSize();
  std::vector<uint8_t> assembled;
  probeBuffers.clear();
  try {
    // The rows whose parity is checked, for the largest stripe.
    const int64_t largest = stripes.empty() ? 1 : *std::max_element(stripes.begin(), stripes.end());
    // Room for the parity-checked prefix of the largest stripe, the most scoreCombination reads.
    assembled.reserve(static_cast<size_t>(std::min<int64_t>(ProbeBlockCount, ProbeParityBlocks + largest)) * bs);
    // Buffers start zeroed, so a member that does not open or is shorter than the probe reads as
    // zeros past its end.
    for (int i = 0; i < n; ++i) probeBuffers.emplace_back(static_cast<size_t>(perDiskProbeBlockCount) * bs, 0);
  } catch (const std::bad_alloc&) {
    Logger->Log(ERROR, "Error allocating probe memory!");
    probeBuffers.clear();
    FProbeMessage = "Error allocating probe memory!";
    return false;
  }
  for (int i = 0; i < n && !cancel; ++i) {
    TDisk* m = members[i];
    if (m && m->open(false)) {
      const uint32_t blocks = static_cast<uint32_t>(std::min<int64_t>(perDiskProbeBlockCount, m->GetBlockCount()));
      // Read in chunks of at most 2048 blocks.
      for (uint32_t at = 0; at < blocks;) {
        const uint32_t chunk = std::min<uint32_t>(blocks - at, 2048);
        m->readBlocks(at, chunk, probeBuffers[static_cast<size_t>(i)].data() + static_cast<size_t>(at) * bs);
        at += chunk;
      }
      m->close();
    }
    // -1 reports activity while members are read, without a percentage.
    if (OnProbeProgress) OnProbeProgress(cancel, -1.0);
  }

  // Entropy of every probe block of every member, computed once and reused by every combination.
  FMemberEntropy.assign(static_cast<size_t>(n), {});
  for (int i = 0; i < n; ++i) {
    std::vector<float>& e = FMemberEntropy[static_cast<size_t>(i)];
    e.resize(perDiskProbeBlockCount);
    for (uint32_t b = 0; b < perDiskProbeBlockCount; ++b)
      e[b] = WindowEntropy(probeBuffers[static_cast<size_t>(i)].data() + static_cast<size_t>(b) * bs, bs);
  }

  std::vector<std::vector<int32_t>> orderList;
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  orderList.push_back(order);
  if (probeDiskOrder) {
    // For n = 2 and 3 the orders come from a rotation walk: [0,1,2] gives [1,0,2], [2,0,1],
    // [0,2,1], [1,2,0], [2,1,0], all six; n = 2 gives [0,1] and [1,0].
    if (n <= 3) {
      // Swap the value at position 0 with its successor (mod n) wherever that stands.
      for (uint64_t i = 1; i < orders; ++i) {
        const int32_t v = order[0];
        auto next = std::find(order.begin(), order.end(), (v + 1) % n);
        std::iter_swap(order.begin(), next);
        orderList.push_back(order);
      }
    } else {
      while (std::next_permutation(order.begin(), order.end())) orderList.push_back(order);
    }
  }
  // Built with first sector outermost, then stripe, rotation and order; buildOrder keeps that
  // order while insertScored moves the owning pointers, which leaves the objects where they are.
  std::vector<TProbeCombination*> buildOrder;
  for (int64_t f : firsts)
    for (int64_t s : stripes)
      for (TParityRotation r : rots)
        for (auto& o : orderList) {
          auto p = std::make_unique<TRAIDParameters>(raidType, static_cast<uint8_t>(n), f, static_cast<int32_t>(s), r);
          std::copy(o.begin(), o.end(), p->diskOrder.begin());
          combinations.push_back(
              std::make_unique<TProbeCombination>(static_cast<int32_t>(combinations.size()), this, std::move(p)));
          buildOrder.push_back(combinations.back().get());
        }
  Logger->LogFmt(INFO, "combinations: %d", static_cast<int64_t>(combinations.size()));

  const size_t count = buildOrder.size();
  // A cancel stops scoring; combinations not yet scored stay in the list.
  for (size_t i = 0; i < count && !cancel; ++i) {
    TProbeCombination* c = buildOrder[i];
    scoreCombination(*c, assembled);
    insertScored(c);
    // With the checks to come, scoring is the first half of the work.
    const double share = OnProbeCheck ? 50.0 : 100.0;
    if (OnProbeProgress) OnProbeProgress(cancel, static_cast<double>(i) / static_cast<double>(count) * share);
  }
  // Checks every combination in ranked order; those past the first ProbeCheckCandidates get only
  // the quick check.
  if (OnProbeCheck && !cancel) {
    size_t looked = 0;
    for (; looked < combinations.size() && !cancel; ++looked) {
      TProbeCombination& c = *combinations[looked];
      setParameters(*c.params);
      c.check = OnProbeCheck(*this, looked >= ProbeCheckCandidates);
      c.check.Looked = true;
      Logger->LogFmt(INFO, "combi%04d: mounts=%d, agree=%d, disagree=%d", c.index, c.check.Mounts ? 1 : 0,
                     c.check.Agree, c.check.Disagree);
      if (OnProbeProgress)
        OnProbeProgress(cancel, static_cast<double>(count + looked) / static_cast<double>(2 * count) * 100.0);
    }
    // Ranks sound layouts first, then those that mount but are not judged, then judged ones that
    // are not sound, and last those that do not mount.
    auto rank = [](const TLayoutCheck& c) { return c.Sound() ? 0 : !c.Mounts ? 3 : c.Judged() ? 2 : 1; };
    auto rankLooked = [&] {
      std::stable_sort(combinations.begin(), combinations.begin() + static_cast<std::ptrdiff_t>(looked),
                       [&](const auto& a, const auto& b) {
                         const int ra = rank(a->check), rb = rank(b->check);
                         if (ra != rb) return ra < rb;
                         // Of layouts that all agree, the one more places agree with has more said for it.
                         if (ra == 0) return a->check.Agree > b->check.Agree;
                         return a->check.DisagreeShare() < b->check.DisagreeShare();
                       });
    };
    // Only the checked prefix is resorted; after a cancel the rest stays in score order, and the
    // stable sort keeps score order among equals.
    rankLooked();
    // Only where no layout of the order given agrees: where one does, the others that agree as well
    // would only cast doubt on it.
    if (CheckOtherOrders && !probeDiskOrder && !cancel && looked == combinations.size() && SoundCombinations() == 0) {
      // Progress resumes near the end of the check phase: 10 combinations give 95%.
      const double from = count ? static_cast<double>(2 * count - 1) / static_cast<double>(2 * count) * 100.0 : 0.0;
      if (addSoundOtherOrders(rots, assembled, cancel, from)) {
        // Added combinations were fully checked, so the whole list is now checked and reranked.
        looked = combinations.size();
        rankLooked();
      }
    }
  }
  // Frees the probe memory. The set keeps the parameters applied last, not necessarily those of
  // the best combination.
  probeBuffers.clear();
  FMemberEntropy.clear();
  FAssembledEntropy.clear();
  return true;
}

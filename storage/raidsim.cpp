/*
 * Presents one source disk as the members of a layout. The constructor sizes each member and
 * creates one member disk per column, owned by the disk manager or kept here. Every member read
 * comes back through readMemberBlocks, which turns a member block into a row and offset, reads
 * data pieces from the source at their logical stripe, and builds a parity piece by XOR. Members
 * refuse writes and open the source read-only.
 */
#include "storage/raidsim.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "storage/diskmanager.h"

using enum TLogLevel;

namespace {
// Shared by all simulators: fetch_add gives each one a distinct number for its name until
// ResetCounter sets it back to zero.
std::atomic<int32_t> SimulatorCounter{0};
}  // namespace

void TRAIDSimulator::ResetCounter() { SimulatorCounter = 0; }

TRAIDSimulator::TRAIDSimulator(TDiskManager* m, TDisk* source, std::unique_ptr<TRAIDParameters> p)
    : manager(m), sourceDisk(source), params(std::move(p)) {
  name = Sprintf("RAIDSIM%.2d", SimulatorCounter.fetch_add(1));
  const int n = params->diskCount;
  const int64_t S = params->stripeSectors;
  if (S < 1 || n < 2) {
    // No stripe unit or no members: the members hold nothing and every read is refused.
    Logger->LogFmt(ERROR, "TRAIDSimulator %s: invalid layout (stripe %d, %d disks)", name, S, n);
  } else {
    const int64_t dataDisks = params->HasParity() ? n - 1 : n;
    // Each member holds a whole number of stripes. With 1000 source blocks, 3 members with parity
    // and S 16, 1000 / 2 = 500 rounds down to 496, so source blocks from 992 on are on no member.
    memberBlocks = ((source->GetBlockCount() / dataDisks) / S) * S;
  }
  for (int c = 0; c < n; ++c) {
    auto disk = std::make_unique<TRAIDSimulatorDisk>(this, static_cast<uint8_t>(c), memberBlocks,
                                                     memberBlocks ? params->GetFirstSector(c) : 0);
    disk->SetPhysicalBlockSize(source->GetBlockSize());
    members.push_back(disk.get());
    if (manager)
      manager->addDisk(std::move(disk));
    else
      ownedMembers.push_back(std::move(disk));
  }
}

// Clearing here destroys the owned member disks before name and params, which as later-declared
// fields would otherwise be destroyed first.
TRAIDSimulator::~TRAIDSimulator() { ownedMembers.clear(); }

bool TRAIDSimulator::readMemberBlocks(uint8_t c, int64_t first, uint32_t count, uint8_t* buffer) {
  const int64_t S = params->stripeSectors;
  const uint32_t bs = sourceDisk->GetBlockSize();
  if (S < 1) return false;
  const int64_t f = params->GetFirstSector(c);
  bool ok = true;
  while (count > 0) {
    // Blocks ahead of the member's first sector belong to no stripe and read as zeros.
    if (first < f) {
      const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(count, f - first));
      std::memset(buffer, 0, static_cast<size_t>(k) * bs);
      buffer += static_cast<size_t>(k) * bs;
      first += k;
      count -= k;
      continue;
    }
    // With f 64, S 16 and first 100, row is 2 and off is 4, so at most 12 blocks are taken and a
    // piece never crosses a stripe.
    const int64_t row = (first - f) / S;
    const int64_t off = (first - f) % S;
    const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(count, S - off));
    const size_t bytes = static_cast<size_t>(k) * bs;
    int64_t stripe = 0;
    if (params->computeStripeBlock(c, row, stripe)) {
      // A failed read makes the result false, but later pieces are still read.
      ok = sourceDisk->readBlocks(stripe * S + off, k, buffer) && ok;
    } else {
      // The parity column: XOR of every other column of the row.
      std::memset(buffer, 0, bytes);
      std::vector<uint8_t> work;
      try {
        work.resize(bytes);
      } catch (const std::bad_alloc&) {
        Logger->Log(ERROR, "Error allocating temporary parity buffer");
      }
      for (uint32_t i = 0; i < params->diskCount && !work.empty(); ++i) {
        int64_t other = 0;
        if (i == c || !params->computeStripeBlock(i, row, other)) continue;
        ok = sourceDisk->readBlocks(other * S + off, k, work.data()) && ok;
        XorRaidPiece(buffer, work.data(), bytes);
      }
    }
    buffer += bytes;
    first += k;
    count -= k;
  }
  return ok;
}

// ---------------------------------------------------------------------------------------------------

TRAIDSimulatorDisk::TRAIDSimulatorDisk(TRAIDSimulator* sim, uint8_t index, int64_t memberBlocks, int64_t firstSector)
    : TDisk("TRAIDSimulatorDisk"), simulator(sim), memberIndex(index) {
  // The block count includes the leading first-sector blocks, which readMemberBlocks returns as
  // zeros.
  FBlockCount = memberBlocks + firstSector;
  FName = Sprintf("%s_%.2d_%s", simulator->name, index, simulator->sourceDisk->GetName());
}

TRAIDSimulatorDisk::~TRAIDSimulatorDisk() { releaseDevice(); }

std::string TRAIDSimulatorDisk::GetID() { return Sprintf("%s_%.2d", simulator->name, memberIndex); }

bool TRAIDSimulatorDisk::openImpl(bool writable) {
  if (writable) return false;
  return simulator->sourceDisk->open(false);
}

void TRAIDSimulatorDisk::closeImpl() { simulator->sourceDisk->close(); }

bool TRAIDSimulatorDisk::readBlocksImpl(int64_t first, uint32_t count, void* buffer) {
  return simulator->readMemberBlocks(memberIndex, first, count, static_cast<uint8_t*>(buffer));
}

bool TRAIDSimulatorDisk::writeBlocksImpl(int64_t, uint32_t, const void*) { return false; }

#pragma once
// Distributes one source disk over the members of a layout, parity included, and offers each member as
// a read-only disk, so that RAID sets can be reassembled and probed without real member disks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/disks.h"
#include "storage/raidtypes.h"

class TDiskManager;
class TRAIDSimulator;

class TRAIDSimulatorDisk : public TDisk {
public:
  TRAIDSimulatorDisk(TRAIDSimulator* simulator, uint8_t memberIndex, int64_t memberBlocks, int64_t firstSector);
  ~TRAIDSimulatorDisk() override;
  bool IsReadOnlyKind() override { return true; }
  std::string GetID() override;
  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;

  TRAIDSimulator* simulator;
  uint8_t memberIndex;
};

class TRAIDSimulator {
public:
  // The simulator owns params; its member disks go to the manager, or stay with the simulator when
  // there is none. The simulator must outlive its member disks (the manager frees disks first).
  TRAIDSimulator(TDiskManager* manager, TDisk* source, std::unique_ptr<TRAIDParameters> params);
  ~TRAIDSimulator();

  bool readMemberBlocks(uint8_t memberIndex, int64_t first, uint32_t count, uint8_t* buffer);
  // Names of later simulators start again from RAIDSIM00 (the disk list is rebuilt on every scan).
  static void ResetCounter();

  TDiskManager* manager;
  TDisk* sourceDisk;
  std::vector<TDisk*> members;
  // Without a manager the simulator keeps its member disks itself (tests, probes).
  std::vector<std::unique_ptr<TDisk>> ownedMembers;
  int64_t memberBlocks = 0;
  std::unique_ptr<TRAIDParameters> params;
  std::string name;
};

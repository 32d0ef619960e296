#pragma once
// A RAID 0, RAID 5 or JBOD set read as one disk: every read is split into stripe pieces read from the
// member that holds them; a piece of a missing or failing member of a parity set is rebuilt by XOR.
// The probe finds an unknown layout by scoring candidate layouts over the members' first blocks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/disks.h"
#include "storage/raidtypes.h"

class TRAIDDisk;

// What the file system found on the set under one layout says of it: whether it was looked at, whether a
// file system mounts, and how many places read far from its boot sector agree with the rest or do not.
// A wrong layout often reads some of those places right (those that fall where it and the true layout
// agree), so the share that disagrees ranks layouts; a true one on a damaged volume may disagree a little.
struct TLayoutCheck {
  bool Looked = false;
  bool Mounts = false;
  uint32_t Agree = 0;
  uint32_t Disagree = 0;

  bool Judged() const { return Mounts && Agree + Disagree > 0; }
  bool Sound() const { return Judged() && Disagree == 0; }
  bool Contradicted() const { return Judged() && Disagree > 0; }
  double DisagreeShare() const { return Judged() ? double(Disagree) / double(Agree + Disagree) : 0.0; }
};

class TProbeCombination {
public:
  TProbeCombination(int32_t index, TRAIDDisk* raidDisk, std::unique_ptr<TRAIDParameters> params);
  void SetScores(double rawdelta, double raiddelta, double cmp, double prate);
  void LogScores() const;
  int32_t Compare(const TProbeCombination& other) const;

  int32_t index;
  TRAIDDisk* raidDisk;
  std::unique_ptr<TRAIDParameters> params;
  double raiddelta = 0.0;
  double rawdelta = 0.0;
  double cmp = 0.0;
  double prate = 0.0;
  double score = 0.0;
  // What the file system on the set said of this layout (when the probe was asked to look).
  TLayoutCheck check;
  // Added by the check of other disk orders (CheckOtherOrders), not one of the layouts asked for.
  bool fromOtherOrder = false;
};

// The mean entropy jump at the stripe boundaries of a buffer; only boundaries with a whole window on
// both sides inside the buffer count.
double StripeEntropyDelta(const uint8_t* buffer, uint64_t length, uint32_t window, uint64_t stripeBytes);

class TRAIDDisk : public TDisk {
public:
  using TRAIDProbeProgressEvent = std::function<void(bool& cancel, double percent)>;

  static constexpr uint32_t ProbeBlockCount = 100000;
  // The probe checks the parity of the pieces that start in the set's first blocks, up to this one.
  static constexpr int64_t ProbeParityBlocks = 5000;
  // A probe with more candidates than this is refused before anything is built.
  static constexpr uint64_t MaxProbeCombinations = 100000;

  explicit TRAIDDisk(const std::string& productId);
  ~TRAIDDisk() override;

  bool IsReadOnlyKind() override { return true; }
  std::string GetID() override;
  uint32_t GetBlockSize() override;
  int64_t GetBlockCount() override;
  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;
  void dump() override;

  virtual void setParameters(const TRAIDParameters& p);
  virtual TDisk* getDisk(uint8_t index, bool useDiskOrder);
  virtual void setDisk(uint8_t index, TDisk* disk);
  // False when the probe was refused (bad list, too many candidates, no memory); FProbeMessage says why.
  virtual bool probeParameters(TRAIDType raidType, const std::string& firstSectors, const std::string& stripeSizes,
                               TParityRotationSet rotations, bool probeDiskOrder);

  void validateAndUpdate();
  bool allMembersPresent();
  bool readRAIDBlocks(int64_t first, uint32_t count, uint8_t* buffer, bool probeMode);
  bool readJBODBlocks(int64_t first, uint32_t count, uint8_t* buffer);
  void determineRefDiskLayout();
  void clearCombinations();
  double computeRawDelta();
  double computeCmp();

  std::string productId;
  TRAIDParameters params;
  std::string name;
  std::array<TDisk*, TRAIDParameters::kMaxDisks> members{};
  std::vector<std::vector<uint8_t>> probeBuffers;
  uint32_t perDiskProbeBlockCount = 0;
  std::vector<std::unique_ptr<TProbeCombination>> combinations;
  TRAIDProbeProgressEvent OnProbeProgress;
  // Mounts the set with its current layout and checks the file system's structures (with stop set, only
  // up to the first place that disagrees). When set, the probe looks at every candidate with it and ranks
  // them: those whose structures all agree first, then those that mount without a check, then those that
  // mount with places that disagree (fewest first), then those that do not mount; by score within each.
  // A layout whose volume does not mount is no good guess however smooth its data run, and one whose boot
  // sector lands right while the rest of the volume is read from the wrong places is none either. The
  // true layout may score low (a volume of few files gives the scores little to go by), so every layout
  // is looked at; the best scored get the whole check, the others stop at their first disagreement.
  std::function<TLayoutCheck(TRAIDDisk& disk, bool stop)> OnProbeCheck;
  static constexpr size_t ProbeCheckCandidates = 64;
  // Without the disk order probed, a layout can read every place the check looks at as the true one does
  // while the members are attached in another order (another rotation in another order may place a third
  // of the rows alike). When set and no layout of the order given agrees, the first sectors and stripes of
  // the layouts under which the volume mounts are tried under every other disk order with each rotation
  // probed, and the layouts that agree join the list. Up to OtherOrderMembers members and OtherOrderChecks
  // checks.
  bool CheckOtherOrders = false;
  static constexpr uint32_t OtherOrderMembers = 4;
  static constexpr size_t OtherOrderChecks = 600;

  // The candidates whose structures all agree: more than one means the probe cannot tell them apart.
  size_t SoundCombinations() const;
  uint32_t validationFlags = 0;
  uint64_t parityChecks = 0;
  uint64_t parityErrors = 0;
  TDisk* referenceDisk = nullptr;
  std::string FProbeMessage;

private:
  // The member and first sector of column c (the disk order maps columns to slots).
  TDisk* ColumnDisk(uint32_t c);
  int64_t ColumnFirstSector(uint32_t c);
  // Reads k blocks of column c; false when the member is missing, failed to open or gave up on any of them.
  bool readColumn(uint32_t c, int64_t memberBlock, uint32_t k, uint8_t* out, bool probeMode);
  // Rebuilds the piece of column col from all the other columns; false when one of them is missing or fails.
  bool rebuildFromParity(uint32_t col, int64_t row, int64_t off, uint32_t k, uint8_t* out, bool probeMode);
  void insertScored(TProbeCombination* scored);
  // Sets c's layout on the disk and scores it over the probe data; assembled holds the rows whose parity
  // is checked.
  void scoreCombination(TProbeCombination& c, std::vector<uint8_t>& assembled);
  // See CheckOtherOrders; false when cancelled.
  bool addSoundOtherOrders(const std::vector<TParityRotation>& rotations, std::vector<uint8_t>& assembled, bool& cancel,
                           double fromPercent);


  // Entropy of each whole block of the probe data, worked out once per member and once per candidate
  // for the data as the candidate assembles it (NaN until asked for): every window the scores use is one
  // aligned block, and most assembled blocks are a member's.
  float AssembledEntropy(int64_t block);
  double AssembledDelta(int64_t stripeBlocks);
  std::vector<std::vector<float>> FMemberEntropy;
  std::vector<float> FAssembledEntropy;
  int32_t FNumber = 0;
  int64_t FPerMemberBlocks = 0;
  std::array<bool, TRAIDParameters::kMaxDisks> FMemberOpen{};
};

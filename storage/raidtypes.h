#pragma once
// RAID layouts: the arithmetic that maps a logical stripe to a member column and row and back, and the
// table of known RAID products read from raidproducts.ini.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common.h"

enum class TRAIDType : int32_t { RAID0 = 0, RAID5 = 1, JBOD = 2 };
enum class TParityRotation : int32_t {
  none = 0,
  forward = 1,
  backward = 2,
  forwarddyn = 3,
  backwarddyn = 4,
  forwarddelay = 5,
  backwarddelay = 6
};
using TParityRotationSet = uint32_t;  // bit k: rotation k

extern const char* const RAIDTypeNames[3];
extern const char* const ParityRotationNames[7];
const char* RAIDTypeName(TRAIDType t);
const char* ParityRotationName(TParityRotation r);
// out ^= in over bytes, a word at a time: the parity of a row.
void XorRaidPiece(uint8_t* out, const uint8_t* in, size_t bytes);

class TRAIDParameters {
public:
  static constexpr int kMaxDisks = 14;

  TRAIDParameters(TRAIDType raidType, uint8_t diskCount, int64_t firstSector, int32_t stripeSectors,
                  TParityRotation parityRotation);
  void Reset();
  void Assign(const TRAIDParameters& source);
  bool SetDiskCount(uint8_t count);
  // EBadIndex outside the 14 entries.
  void SetFirstSector(int32_t index, int64_t value);
  int64_t GetFirstSector(int32_t index) const;
  void SetAllFirstSectors(int64_t value);
  std::string DiskOrderToStr() const;
  // Accepts exactly diskCount distinct numbers 1..n joined by "-"; anything else leaves the order.
  bool SetDiskOrderFromStr(const std::string& text);
  bool HasParity() const { return parityRotation != TParityRotation::none; }

  uint32_t ComputeParityDisk(uint64_t row) const;
  void computeRowCol(int64_t stripe, uint32_t& col, int64_t& row, uint32_t& parityCol) const;
  bool computeStripeBlock(uint32_t col, int64_t row, int64_t& stripe) const;
  void Dump() const;

  TRAIDType raidType;
  uint8_t diskCount = 0;
  std::array<int32_t, kMaxDisks> diskOrder{};
  int32_t stripeSectors = 0;
  TParityRotation parityRotation = TParityRotation::backwarddyn;
  std::vector<int64_t> firstSectors;
};

struct TRAIDProduct {
  std::string id;
  TRAIDType type = TRAIDType::RAID0;
  std::string name;
  bool allowProbe = false;
  int32_t defaultFirstSector = 0;
  int32_t defaultStripeSize = 0;
  TParityRotation defaultParityRotation = TParityRotation::none;
  std::string probeFirstSectors;
  std::string probeStripeSizes;
  bool probeDiskOrder = false;
  TParityRotationSet probeParityRotations = 0;

  std::string GetDisplayName() const;
  void Dump() const;
};

class TIniFile;

class TRAIDProductsFile {
public:
  // fileName empty: raidproducts.ini found next to the program.
  explicit TRAIDProductsFile(const std::string& fileName = "");
  ~TRAIDProductsFile();

  int32_t Count() const { return static_cast<int32_t>(products.size()); }
  TRAIDProduct* GetProduct(int32_t index) const;
  int32_t IndexOfId(const std::string& id) const;
  void dump() const;

  std::vector<std::unique_ptr<TRAIDProduct>> products;

private:
  void parse(const std::string& fileName);
  // chain: the sections on the current defaults path, so that a cycle is reported, not followed.
  void parseProduct(const TIniFile& ini, const std::string& section, TRAIDProduct& product,
                    std::vector<std::string>& chain);
};

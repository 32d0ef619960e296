#pragma once
// S.M.A.R.T. of ATA drives: TWinSMART asks a whole-disk node through ATA PASS-THROUGH(16) for its
// identity, attribute values and thresholds; the attribute-names table comes from a small text file.

#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"

struct TSmartAttrType {
  int32_t FailureIndicator = 0;
  int32_t AttrId = 0;
  std::string AttrName;
  int32_t AttrKind = 0;
  std::string AttrDescription;
};

extern std::vector<TSmartAttrType> SmartAttrNames;
extern int32_t SmartAttrCount;

// One line of the names file as an entry; false for an empty or comment line.
bool ParseSmartAttrLine(const std::string& line, TSmartAttrType& entry);
// Reads the names file named by [smart] dbfile (default smart/smart.db beside the executable), or the
// given path when not empty.
void ReadsmartAttrsListFromFile(const std::string& path = "");
// The entry of that attribute number; nullptr when the table has none (an unknown vendor attribute
// must not borrow another attribute's name or failure mark).
const TSmartAttrType* FindSmartAttrName(int32_t attrId);

// The drive number in a "...PHYSICALDRIVE<digits>" path, every digit read; -1 when there is none.
int32_t PhysDriveNoFromPath(const std::string& path);
// Swaps each byte pair of an IDENTIFY text field and trims it.
std::string IdentifyString(const uint8_t* words, uint32_t byteCount);

class TWinSMART : public TBaseObject {
public:
  TWinSMART();
  // path: the whole-disk node of the drive ("/dev/sda"); a "PHYSICALDRIVE<n>" form names the n-th
  // listed drive.
  void ReadDevice(const std::string& path);

  bool EnableSMART();
  void LogVersionInfo();
  void IdentifyDrive();
  bool GetSMARTData();

  bool FEnabled = false;  // per device, not a bit per drive number
  int32_t FDriveNo = -1;
  uint8_t FAttrData[512] = {};
  int32_t FAttrDataLen = 0;
  uint8_t FThresholdData[512] = {};
  int32_t FThresholdDataLen = 0;
  bool FIsPhysicalDrive = false;
  // The node is a loop device (a file attached as a disk), which has no S.M.A.R.T. data.
  bool FLoopDevice = false;
  std::string FModelNumber;
  std::string FFirmware;
  std::string FSerialNumber;
  uint8_t FIdentify[512] = {};

private:
  int OpenDrive();
  // Sends one ATA command; data-in commands need all 512 bytes to count as read.
  bool AtaCommand(int fd, uint8_t features, uint8_t command, bool dataIn, uint8_t* data);

  std::string FDevicePath;
};

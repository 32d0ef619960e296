#pragma once
// Command blocks sent through SG_IO: the optical drive's INQUIRY, READ TOC, READ(10) and WRITE(10),
// and ATA PASS-THROUGH(16) for S.M.A.R.T.

#include <array>
#include <cstdint>

namespace kvplatform {

using TCdb10 = std::array<uint8_t, 10>;
using TCdb16 = std::array<uint8_t, 16>;

constexpr std::array<uint8_t, 6> kInquiryCdb = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
constexpr TCdb10 kReadTocCdb = {0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00};

TCdb10 Read10Cdb(uint32_t firstBlock, uint32_t count);
TCdb10 Write10Cdb(uint32_t firstBlock, uint32_t count);

enum class TAtaProtocol : uint8_t { NonData = 3, PioDataIn = 4 };
struct TAtaCommand {
  uint8_t Features = 0;
  uint8_t SectorCount = 0;
  uint8_t LbaLow = 0;
  uint8_t LbaMid = 0;
  uint8_t LbaHigh = 0;
  uint8_t Device = 0;
  uint8_t Command = 0;
  TAtaProtocol Protocol = TAtaProtocol::NonData;
};
// A non-data command asks for the ATA registers back (CK_COND), so its own status can be judged.
TCdb16 AtaPassThrough16(const TAtaCommand& command);

// SMART over ATA: ENABLE OPERATIONS, READ ATTRIBUTE VALUES, READ ATTRIBUTE THRESHOLDS; IDENTIFY.
TAtaCommand SmartCommand(uint8_t features);
TAtaCommand IdentifyCommand(bool packetDevice);

// The ATA status register from the ATA return descriptor (09h) of descriptor-format sense data;
// -1 when there is none.
int32_t AtaStatusFromSense(const uint8_t* sense, uint32_t length);

}  // namespace kvplatform

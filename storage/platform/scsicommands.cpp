/*
 * Builds SCSI command blocks: READ(10) and WRITE(10) from a block number and count, and ATA
 * PASS-THROUGH(16) from a TAtaCommand, with presets for SMART and IDENTIFY. AtaStatusFromSense
 * reads back the ATA status from descriptor-format sense data.
 */
#include "storage/platform/scsicommands.h"

#include <algorithm>

namespace kvplatform {

namespace {
// The first block goes big-endian into bytes 2 to 5 and the count's low 16 bits into bytes 7 and
// 8.
TCdb10 ReadWrite10(uint8_t opcode, uint32_t first, uint32_t count) {
  return {opcode,
          0x00,
          static_cast<uint8_t>(first >> 24),
          static_cast<uint8_t>(first >> 16),
          static_cast<uint8_t>(first >> 8),
          static_cast<uint8_t>(first),
          static_cast<uint8_t>(count >> 16),
          static_cast<uint8_t>(count >> 8),
          static_cast<uint8_t>(count),
          0xF0};
}
}  // namespace

TCdb10 Read10Cdb(uint32_t firstBlock, uint32_t count) { return ReadWrite10(0x28, firstBlock, count); }
TCdb10 Write10Cdb(uint32_t firstBlock, uint32_t count) { return ReadWrite10(0x2A, firstBlock, count); }

TCdb16 AtaPassThrough16(const TAtaCommand& c) {
  TCdb16 cdb{};
  cdb[0] = 0x85;
  // The protocol sits in bits 1 to 4: PioDataIn (4) gives 0x08, NonData (3) gives 0x06.
  cdb[1] = static_cast<uint8_t>(static_cast<uint8_t>(c.Protocol) << 1);
  // Data-in: transfer from the device, counted in blocks, length in the sector count field.
  cdb[2] = c.Protocol == TAtaProtocol::PioDataIn ? 0x0E : 0x20;
  cdb[4] = c.Features;
  cdb[6] = c.SectorCount;
  cdb[8] = c.LbaLow;
  cdb[10] = c.LbaMid;
  cdb[12] = c.LbaHigh;
  cdb[13] = c.Device;
  cdb[14] = c.Command;
  return cdb;
}

TAtaCommand SmartCommand(uint8_t features) {
  TAtaCommand c;
  c.Features = features;
  c.SectorCount = 1;
  c.LbaLow = 1;
  c.LbaMid = 0x4F;
  c.LbaHigh = 0xC2;
  c.Device = 0xA0;
  c.Command = 0xB0;
  // Only feature 0xD8 runs without data; every other feature reads one sector in.
  c.Protocol = features == 0xD8 ? TAtaProtocol::NonData : TAtaProtocol::PioDataIn;
  return c;
}

TAtaCommand IdentifyCommand(bool packetDevice) {
  TAtaCommand c;
  c.SectorCount = 1;
  c.Device = 0xA0;
  c.Command = packetDevice ? 0xA1 : 0xEC;
  c.Protocol = TAtaProtocol::PioDataIn;
  return c;
}

// The walk stops at the sense length or at 8 plus byte 7, whichever is less; each descriptor takes
// 2 plus its length byte. With sense[7] = 14 the end is 22, and an 09h descriptor at 8 gives
// sense[21].
int32_t AtaStatusFromSense(const uint8_t* sense, uint32_t length) {
  if (!sense || length < 8 || (sense[0] & 0x7F) < 0x72) return -1;
  const uint32_t end = std::min<uint32_t>(length, 8u + sense[7]);
  for (uint32_t at = 8; at + 2 <= end;) {
    const uint8_t code = sense[at];
    const uint32_t size = 2u + sense[at + 1];
    if (code == 0x09 && size >= 14 && at + 14 <= end) return sense[at + 13];
    at += size;
  }
  return -1;
}

}  // namespace kvplatform

#pragma once
// A tar archive, header by header: each 512-byte header (its checksum holding) gives its member's size,
// the member's data follow in whole blocks, and two zero blocks end the archive (the writer pads it with
// zeros to a whole record of 20 blocks). POSIX ("ustar\0") and GNU ("ustar  \0") headers alike.

#include <cstdint>
#include <functional>
#include <string>

constexpr int64_t kTarBlock = 512;

struct TTarMember {
  int64_t Header = 0;  // where its header lies, from the archive's start
  int64_t Data = 0;    // where its data begin
  int64_t Size = 0;    // bytes of data that follow the header
  char Type = 0;       // the header's type flag
  std::string Name;    // the name its header (or a GNU long-name record before it) gives
  bool regularFile() const { return Type == '0' || Type == '\0' || Type == '7'; }
};

// The member a header block describes; false where the block is no header (its checksum fails, its size
// cannot be read).
bool ReadTarHeader(const uint8_t* block, TTarMember& member);
// The block begins like a header of the ustar family: the checksum holds and "ustar" stands at 257.
bool IsUstarHeader(const uint8_t* block);

struct TTarEnd {
  int64_t End = -1;        // just after the archive's last block (its padding); -1 where the walk met no end
  int64_t WalkedTo = 0;    // just after the last whole member the walk met
  int64_t Members = 0;
  bool OverLimit = false;  // the walk stopped at the limit, not at a break
};

// Reads the 512 bytes at ofs (from the archive's start) into block; false where they cannot be read.
using TTarBlockReader = std::function<bool(int64_t ofs, uint8_t* block)>;

// The walk from the first header at 0 to the end-of-archive blocks, at most limit bytes far; member is told
// each member met (it may be empty). The first block must be a header.
TTarEnd WalkTar(const TTarBlockReader& read, int64_t limit, const std::function<void(const TTarMember&)>& member);

#pragma once
// The LZ77 variant of NTFS compression units (LZNT1).

#include <cstdint>

// Decompresses the chunks of source (length bytes) into dest (destSize bytes). Never reads or
// writes outside either buffer; false for a damaged stream (the caller then uses the raw bytes).
bool DecompressBufLZ77(const uint8_t* source, uint8_t* dest, uint32_t length, uint32_t destSize, uint32_t& produced);

#pragma once
// The time a camera's clock gave a photo or a RAW file, as the file's own bytes keep it: the Exif time it
// was taken (else the time it was written) in a JPEG's Exif segment or in a TIFF's directories (camera
// RAW files are TIFF). A camera writes it in its own local time; it is counted here in seconds as if that
// were UTC.

#include <cstdint>

#include "engine/contentkind.h"

// 0 when the bytes keep no such time: another kind, no such tag, a damaged structure, a read that fails.
int64_t CaptureTimeOf(int64_t size, const TContentReader& read);

#pragma once
// Whether the first bytes of a file are those its name's kind always starts with. Files start all over a
// volume, so a layout check of a RAID set reads one such place per named file: a layout that reads the
// file's first cluster from another place finds other bytes there. The starts are those of the kind
// registry (engine/kindregistry.h).

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/kindregistry.h"

// The extension (without the dot, any case) names a kind whose files have a fixed start.
bool ExtensionGivesKind(const std::string& extension);
// The kind of the name's extension (any case); Unknown for a name whose extension says nothing sure (a kind
// without a fixed start, such as a text, included), and for a head shorter than the kind's signature.
TKindFit FileHeadFitsName(const std::string& name, const uint8_t* head, size_t length);
// The same for an extension already cut from its name ("jpg", without the dot).
TKindFit FileHeadFitsExtension(const std::string& extension, const uint8_t* head, size_t length);

// A JPEG's own start: its start-of-image marker, then a marker that may follow it (a frame, tables, a
// restart interval, an application segment or a comment) with its segment's length. The offset from the
// head's start where that segment ends and the next marker must stand; -1 where the head does not begin so
// (or holds too few bytes to tell).
int64_t JpegFirstSegmentEnd(const uint8_t* head, size_t length);

#pragma once
// The RAID words the windows show, in the chosen language: the parity rotations and the products of the
// products table. The settings, the products file and the log keep the layout's own names.

#include <string>

#include "storage/raidtypes.h"

std::string ShownRotationName(TParityRotation rotation);
// The kind and the product's name ("RAID0 - Striped set"); a product the language files do not know keeps
// the name its file gives.
std::string ShownProductName(const TRAIDProduct& product);

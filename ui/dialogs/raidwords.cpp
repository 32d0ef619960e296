/*
 * Gives the shown names of parity rotations and products: each name is looked up in the language
 * files by its key, and the layout's own name is used when no translation is found.
 */
#include "ui/dialogs/raidwords.h"

#include "core/lang.h"

namespace {
const char* const RotationKeys[7] = {"raid_rotation_none",       "raid_rotation_forward",      "raid_rotation_backward",
                                     "raid_rotation_forwarddyn", "raid_rotation_backwarddyn",  "raid_rotation_forwarddelay",
                                     "raid_rotation_backwarddelay"};
}  // namespace

std::string ShownRotationName(TParityRotation rotation) {
  const int i = static_cast<int>(rotation);
  return i >= 0 && i < 7 ? TrOr(RotationKeys[i], ParityRotationName(rotation)) : ParityRotationName(rotation);
}

std::string ShownProductName(const TRAIDProduct& product) {
  // A product with no name shows only its kind, with no " - " after it; the id builds the key
  // "raid_product_<id>".
  const std::string name = product.name.empty() ? "" : TrOr("raid_product_" + product.id, product.name);
  return std::string(RAIDTypeName(product.type)) + (name.empty() ? "" : " - " + name);
}

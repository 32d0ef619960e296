#pragma once
// The steps that the wipe of a deleted or lost item takes alike on every file system.

#include <cstdint>
#include <string>

class TVolumeItem;
class TWipeParams;

// After an item's data and its entries or record were overwritten: marks it wiped, notes a file's bytes
// written of fileBytes, counts the item when countItem, and answers WipeOk, or WipedInPart where live
// files keep part of the file's data.
int32_t DeletedItemWiped(TVolumeItem* item, TWipeParams* params, int64_t written, int64_t fileBytes, bool countItem);

// The close of an item's wipe: a file that was not wiped had none of its bytes written; the result and
// the item with its path are handed on (a folder's children changed them meanwhile), then the cancel
// check, the progress and the item-done callbacks run. Answers result.
int32_t EndItemWipe(TVolumeItem* item, TWipeParams* params, int32_t result, const std::string& path);

/*
 * Shared closing steps for wiping a deleted item: one marks it wiped and notes its bytes, the
 * other hands on the result and current item, then runs the cancel, progress and item-done
 * callbacks.
 */
#include "engine/deletedwipe.h"

#include "engine/params.h"
#include "engine/volumes.h"

int32_t DeletedItemWiped(TVolumeItem* item, TWipeParams* params, int64_t written, int64_t fileBytes, bool countItem) {
  item->setFlag(TVolumeItemFlag::WIPED, true);
  // Fewer bytes written than the file holds means a part wipe; for example, 3000 of 4096 answers
  // WipedInPart.
  const bool inPart = written < fileBytes;
  if (!item->isContainer()) params->noteFileBytes(item->getPath(), written, fileBytes, inPart);
  if (countItem) params->FItemsProcessed += 1;
  return inPart ? TWipeResult::WipedInPart : TWipeResult::WipeOk;
}

int32_t EndItemWipe(TVolumeItem* item, TWipeParams* params, int32_t result, const std::string& path) {
  // Only files are reset here; folders keep their count.
  if (!item->isContainer() && !TWipeResult::Done(result)) params->FItemBytesWritten = 0;
  params->FResult = result;
  params->FCurrentItem = item;
  params->FCurrentItemText = path;
  params->checkCancel(item);
  params->progress(item);
  params->itemDone(item);
  return result;
}

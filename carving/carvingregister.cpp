/*
 * Registers with the engine a factory making raw analysers over the fixed format slots, with any
 * appended slots after them.
 */
#include "carving/carvingregister.h"

#include "carving/rawanalyser.h"
#include "engine/recoverymounter.h"

void RegisterCarving() { RegisterCarving({}); }

void RegisterCarving(const std::vector<TFormatSlot>& appended) {
  std::vector<TFormatSlot> slots = FormatSlots();
  slots.insert(slots.end(), appended.begin(), appended.end());
  // The lambda holds its own copy of slots, so every analyser it creates gets the same list.
  RegisterCarvingAnalyser([slots](TRecovery* engine) -> TCarvingAnalyser* { return new TRawAnalyser(engine, slots); });
}

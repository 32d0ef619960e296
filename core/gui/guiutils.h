#pragma once
// Routines that wait on or ask the window system; they belong to the window thread.

#include <cstdint>
#include <string>

class QObject;

// Waits while the window's events keep being processed.
void DelayMs(uint32_t milliseconds);
void DelaySeconds(uint32_t seconds);
// With ctrl, whether a Ctrl key is down; otherwise whether a Shift key is down.
bool IsModifierKeyDown(bool ctrl);
enum class TModifierKey { Ctrl, Shift, Alt };
// The live keyboard state, also for windows that never receive key events of their own.
bool IsModifierKeyDown(TModifierKey key);
// Controls here keep no linked control, so the answer is always empty.
std::string GetParentOrNil(const QObject* control);

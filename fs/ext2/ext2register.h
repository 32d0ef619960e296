#pragma once

// Registers this reader's volume and scanner with the engine's file-system factory.
void RegisterExt2FileSystem();

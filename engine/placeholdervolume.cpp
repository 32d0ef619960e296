#include "engine/placeholdervolume.h"

TPlaceholderVolume::TPlaceholderVolume(TDisk* disk, TScanParams* scanParams, const char* className)
    : TVolume(disk, scanParams, className) {
  FName = "Unknown";
}

#include "carving/carvingregister.h"

void RegisterCarving() {}

#pragma once

// Hands the carving scanner's factory to the engine.
void RegisterCarving();

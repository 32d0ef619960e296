#pragma once

// Registers the engine's own kinds, every file-system reader and the carving with the engine's factory.
// Called once by the program's start-up and by the harnesses.
void RegisterAllReaders();

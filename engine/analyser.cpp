#include "engine/analyser.h"

using enum TLogLevel;

TAbstractAnalyser::TAbstractAnalyser(TRecovery* engine, const char* className)
    : TBaseObject(className), FEngine(engine) {}

TAbstractAnalyser::~TAbstractAnalyser() {
  FFinished = true;
  LogFmt(INFO, "freeing %s", ClassName());
}

#pragma once
// The MPEG program-stream analyser is the one format the driver reaches by class: it sets AutoConcat
// from the engine's option 0x80000 at every scan begin.

#include "carving/formats/format.h"

class TMPEGStreamAnalyser : public TFormatAnalyser {
public:
  TMPEGStreamAnalyser();
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override;

  // Widens the resynchronisation search after damaged data.
  bool AutoConcat = false;
};

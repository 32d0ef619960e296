#pragma once
// The shape of one carving format. Each format is one file in this folder: at its top a declarative
// TFormatDescription (class name, the types it reports, the signature groups it registers at which
// offsets), below it the analyser class whose Analyse walks the structure and finds the end, and at
// its bottom the factory named in formatlist.cpp, the one list of all formats. A format not built yet
// is a placeholder of its class that registers its types and nothing else; building it fills that
// class and its description in place, so that analyser ids and type ids never move.

#include <functional>
#include <string>
#include <vector>

#include "carving/datastream.h"
#include "carving/sigmatcher.h"
#include "carving/streamanalyser.h"

class TRecovery;

// What a factory may need: the engine (the text analyser reads its options and keywords) and the path
// of the external signature file (the bulk analyser).
struct TFormatContext {
  TRecovery* Engine = nullptr;
  std::string SignatureFileName;
};

using TStreamAnalyserFactory = std::function<TStreamAnalyser*(const TFormatContext& context)>;

enum class TFormatCondition {
  Always,
  TextDetection,  // only when the engine has option 0x10000 while the driver is created
};

// One slot of the driver's fixed order; a slot's place in the list is its analyser id.
struct TFormatSlot {
  const char* ClassName;
  TStreamAnalyserFactory Create;
  TFormatCondition Condition = TFormatCondition::Always;
};

// Every format in the driver's order (formatlist.cpp).
const std::vector<TFormatSlot>& FormatSlots();

struct TFormatDescription {
  const char* ClassName;
  std::vector<TMimeEntry> Mimes;
  // Each group must be completely present near a candidate's start for the pre-match to offer it.
  std::vector<std::vector<TSignature>> SignatureGroups;
};

// A format analyser built from its description: registers its types and signature groups.
class TFormatAnalyser : public TStreamAnalyser {
public:
  explicit TFormatAnalyser(const TFormatDescription& description);
  void RegisterSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
  const TFormatDescription& GetDescription() const { return FDescription; }

protected:
  const TFormatDescription& FDescription;
};

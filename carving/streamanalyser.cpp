/*
 * Default behaviour shared by the format analysers. Finish and RegisterSignatures do nothing,
 * QuietRun asks FindsNothingAt block by block, and the mime entries are gathered for logging and
 * for a one-line summary.
 */
#include "carving/streamanalyser.h"

using enum TLogLevel;

void TMimeEntry::Log() const {
  if (Logger)
    Logger->LogFmt(INFO, "TMimeEntry > Mime=%s, Ext=%s, Icon=%s, Descr=%s", Mime, Extension, IconKey, Description);
}

TStreamAnalyser::TStreamAnalyser(const char* className) : TBaseObject(className) { MimeEntries.reserve(16); }

// Accepts the detection as it stands, leaving Stop where Analyse put it.
bool TStreamAnalyser::Finish(TComfortDataStream&, TAnalyseResult&) { return true; }

void TStreamAnalyser::RegisterSignatures(TSigMatcher&, uint8_t) {}

// For example, with held 10000, step 4096 and count 5, count drops to 2, and only the blocks at 0
// and 4096 are looked at. It answers the index of the first block where FindsNothingAt is false.
uint32_t TStreamAnalyser::QuietRun(const uint8_t* data, size_t held, uint32_t count, uint32_t step) const {
  // No block starts past the bytes held.
  if (step > 0 && count > held / step) count = static_cast<uint32_t>(held / step);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * step;
    if (!FindsNothingAt({data + at, held - at})) return i;
  }
  return count;
}

void TStreamAnalyser::AddMimeEntry(const std::string& mime, const std::string& extension, const std::string& iconKey,
                                   const std::string& description) {
  MimeEntries.push_back({mime, extension, iconKey, description});
}

void TStreamAnalyser::LogMimeEntries() const {
  LogFmt(INFO, "--------------------- %s, max stream size:%d ----------------------", ClassName(), MaxStreamSize);
  for (const TMimeEntry& e : MimeEntries) e.Log();
}

std::string TStreamAnalyser::GetMimeTypesString() const {
  std::string s = std::string(ClassName()) + " [ ";
  for (const TMimeEntry& e : MimeEntries) s += e.Mime + " ";
  return s + "]";
}

#include "carving/streamanalyser.h"

using enum TLogLevel;

void TMimeEntry::Log() const {
  if (Logger)
    Logger->LogFmt(INFO, "TMimeEntry > Mime=%s, Ext=%s, Icon=%s, Descr=%s", Mime, Extension, IconKey, Description);
}

TStreamAnalyser::TStreamAnalyser(const char* className) : TBaseObject(className) { MimeEntries.reserve(16); }

bool TStreamAnalyser::Finish(TComfortDataStream&, TAnalyseResult&) { return true; }

void TStreamAnalyser::RegisterSignatures(TSigMatcher&, uint8_t) {}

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

#pragma once
// The header and footer lines of the folder report: the date of the report and the window's caption
// above the rows, the copyright line of the settings below them. Lines end in CR LF; the HTML form turns
// them into breaks.

#include <string>

#include "core/streams.h"

class TWipeParams;

std::string FolderReportHeader(const std::string& dateTime, const std::string& caption);
// From "about_copyright" with the [about] year and company.
std::string FolderReportFooter();

// The report a wipe's options ask for goes into a stream of ours that lives for this one wipe, with the
// report's header and footer; the wipe's params let go of it when the sink goes.
class TWipeReportSink {
public:
  explicit TWipeReportSink(TWipeParams* params);
  ~TWipeReportSink();
  TWipeReportSink(const TWipeReportSink&) = delete;
  TWipeReportSink& operator=(const TWipeReportSink&) = delete;
  bool Wanted() const { return FWanted; }
  TMemoryStream& Report() { return FReport; }

private:
  TWipeParams* FParams;
  bool FWanted;
  TMemoryStream FReport;
};

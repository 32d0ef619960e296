/*
 * Builds the folder report's header and footer text, and attaches a wipe's report to a memory
 * stream that lives for that one wipe. The sink gives the wipe's params its stream only when they
 * ask for a report, sets the header and footer on them, and takes the stream back on destruction.
 */
#include "ui/mainwindow/folderreport.h"

#include "core/config.h"
#include "core/lang.h"
#include "engine/params.h"

std::string FolderReportHeader(const std::string& dateTime, const std::string& caption) {
  return TrFmt("report_on_date", dateTime) + "\r\n" + caption;
}

std::string FolderReportFooter() {
  const std::string year = Config ? Config->GetValue("about", "year", "") : "";
  const std::string company = Config ? Config->GetValue("about", "company", "") : "";
  const std::string raw = TrFmt("about_copyright", year, company);
  // An empty setting leaves no double blank behind.
  std::string out;
  for (char c : raw)
    if (!(c == ' ' && (out.empty() || out.back() == ' '))) out.push_back(c);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TWipeReportSink::TWipeReportSink(TWipeParams* params) : FParams(params), FWanted(params->FWriteReport) {
  params->FReportStream = FWanted ? &FReport : nullptr;
  params->FReportHeader = TrFmt("wipe_reportheader", globalProductNameLong);
  params->FReportFooter = FolderReportFooter();
}

TWipeReportSink::~TWipeReportSink() { FParams->FReportStream = nullptr; }

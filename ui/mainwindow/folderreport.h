#pragma once
// The header and footer lines of the folder report: the date of the report and the window's caption
// above the rows, the copyright line of the settings below them. Lines end in CR LF; the HTML form turns
// them into breaks.

#include <string>

std::string FolderReportHeader(const std::string& dateTime, const std::string& caption);
// From "about_copyright" with the [about] year and company.
std::string FolderReportFooter();

// ctest-labels: ui-results
// The folder report's frame: the header names the date and the window's caption, the footer the
// copyright of the settings; in HTML each is escaped line by line with breaks between the lines. Pinned by
// golden files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/streams.h"
#include "core/textreader.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "ui/mainwindow/folderreport.h"

namespace folderreport_test {

std::string Golden(const std::string& name) {
  return TTempDir::ReadFile(KvSourceDir() + "/tests/ui/mainwindow/golden/" + name);
}

std::string Report(bool html, const std::string& header, const std::string& footer) {
  TRecovery engine;
  TVolumeItemList list(16);
  TMemoryStream stream;
  {
    TTextReaderWriter writer(&stream, false);
    engine.doCreateFolderReport(list, &writer, header, footer, html);
  }
  return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
}

TEST(FolderReport, FrameMatchesTheGoldenFiles) {
  TTestConfig config;
  config.Set("about", "year", "2026");
  config.Set("about", "company", "Pelmorin & Sons <Intl.>");
  const std::string header = FolderReportHeader("12/12/26 22:30:00", "korvesta - Generic USB Disk");
  const std::string footer = FolderReportFooter();
  EXPECT_EQ(footer, "Copyright © 2026 Pelmorin & Sons <Intl.>");
  const std::string html = Report(true, header, footer);
  const std::string text = Report(false, header, footer);
  EXPECT_EQ(html, Golden("folderreport_frame.html")) << html;
  EXPECT_EQ(text, Golden("folderreport_frame.txt")) << text;
}

TEST(FolderReport, FooterWithoutYearHasNoDoubleBlank) {
  TTestConfig config;
  config.Set("about", "year", "");
  config.Set("about", "company", "Pelmorin Intl.");
  EXPECT_EQ(FolderReportFooter(), "Copyright © Pelmorin Intl.");
}

}  // namespace folderreport_test

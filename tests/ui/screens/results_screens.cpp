// Screenshots of the results set: the report viewer over a log of a finished scan.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/ui/screens/screens.h"
#include "ui/dialogs/reportform.h"

KV_SCREENSHOT("results", "report_viewer") {
  const std::string log = "/tmp/kv_screens_report_" + std::to_string(getpid()) + ".log";
  {
    std::ofstream out(log, std::ios::binary);
    out << "22:01:05  00000001  INFO    : korvesta started\r\n"
           "22:01:07  00000001  REPORT  : Scanning disk /dev/sdb (Generic USB Flash Disk, 14.9 GB)\r\n"
           "22:01:07  00000001  REPORT  : Volume 1: FAT32 \"CAMERA\", 14.9 GB, cluster 32 KB\r\n"
           "22:01:09  00000003  DEBUG   : read ahead 64 sectors\r\n"
           "22:03:41  00000003  REPORT  : Deleted file scan finished: 1,284 files, 37 folders\r\n"
           "22:03:41  00000003  REPORT  : Recognised by content: 212 pictures, 9 videos\r\n"
           "\r\n"
           "Files saved to /home/anna/recovered/CAMERA:\r\n"
           "  DCIM/100CANON/IMG_0001.JPG    4,102,331 bytes  good\r\n"
           "  DCIM/100CANON/IMG_0002.JPG    3,998,012 bytes  good\r\n"
           "  DCIM/100CANON/MVI_0003.MOV   88,120,544 bytes  partly overwritten\r\n"
           "22:04:10  00000001  WARNING : 3 sectors could not be read\r\n"
           "22:04:12  00000001  REPORT  : Saving finished: 3 files, 96.2 MB, 1 with errors\r\n";
  }
  auto form = std::make_unique<TFormReport>();
  form->ShowReport(log);
  std::remove(log.c_str());
  return form;
}

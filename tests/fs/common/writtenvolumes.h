#pragma once
// Volumes written through their own drivers for the save tests: the files, the order they are written in, and
// the NTFS image made by mkntfs and filled through ntfs-3g. Each maker answers why it could not make its
// volume, or "".

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace writtenvolumes {

inline bool Run(const std::vector<std::string>& args) {
  int rc = -1;
  RunCapture(args, &rc);
  return rc == 0;
}

// Writes the files (path below root -> bytes) below root in order; every file in the map's order where order
// is empty.
inline bool WriteTo(const std::string& root, const std::map<std::string, std::string>& files,
                    const std::vector<std::string>& order = {}) {
  std::vector<std::string> names = order;
  if (names.empty())
    for (const auto& entry : files) names.push_back(entry.first);
  for (const std::string& name : names) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + name).parent_path());
    std::ofstream out(root + "/" + name, std::ios::binary | std::ios::trunc);
    out << files.at(name);
    out.close();
    if (!out) return false;
  }
  return true;
}

inline std::string EmptyImage(const std::string& image, int64_t bytes) {
  { std::ofstream(image, std::ios::binary | std::ios::trunc); }
  return truncate(image.c_str(), bytes) == 0 ? "" : "the image could not be made";
}

inline std::string MakeNtfs(const TTempDir& dir, const std::string& image, int64_t bytes,
                            const std::map<std::string, std::string>& files, const std::vector<std::string>& order = {}) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) return "ntfs-3g needs root and /dev/fuse";
  for (const char* tool : {"mkntfs", "ntfs-3g"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (std::string why = EmptyImage(image, bytes); !why.empty()) return why;
  if (!Run({"mkntfs", "-F", "-Q", "-q", image})) return "mkntfs failed";
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directories(mnt);
  TFuseMount mount;
  if (!mount.Start({"ntfs-3g", "-o", "no_detach", image, mnt}, mnt)) return "ntfs-3g did not mount the image";
  const bool written = WriteTo(mnt, files, order);
  if (!mount.Finish() || !written) return "ntfs-3g did not write the files";
  return "";
}

}  // namespace writtenvolumes

#pragma once
// A FAT16 image (mkfs.fat and mtools) whose folder DIR takes two directory clusters with a large file
// between them: cut before the second, the folder loses the names that cluster holds.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

struct TCutFolderImage {
  std::string Path;
  std::string Why;            // why the image could not be made; empty when it was
  int64_t SecondCluster = 0;  // byte offset of the folder's second cluster: the cut that loses it
  // The files of DIR named in its first and in its second cluster: name -> bytes.
  std::map<std::string, std::string> First, Second;
  explicit operator bool() const { return Why.empty(); }
};

// The image whole, at dir/name.
inline TCutFolderImage MakeCutFolderImage(const TTempDir& dir, const std::string& name) {
  TCutFolderImage image;
  image.Path = dir / name;
  auto run = [](const std::vector<std::string>& args) {
    int code = -1;
    RunCapture(args, &code);
    return code == 0;
  };
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "fls", "istat"})
    if (!run({"sh", "-c", std::string("command -v ") + tool})) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  // Clusters of four sectors hold 64 entries: ".", ".." and 62 files fill the folder's first one.
  if (!run({"mkfs.fat", "-F", "16", "-s", "4", "-C", image.Path, "16384"}) || !run({"mmd", "-i", image.Path, "::/DIR"})) {
    image.Why = "mkfs.fat or mmd failed";
    return image;
  }
  std::vector<std::string> copy = {"mcopy", "-i", image.Path};
  for (int i = 0; i < 62; ++i) {
    const std::string file = "F" + std::to_string(100 + i) + ".TXT";
    image.First[file] = "the file " + file + " of the folder's first cluster";
    copy.push_back(dir.WriteFile(file, image.First[file]));  // copied under its own name
  }
  copy.push_back("::/DIR/");
  // A large file takes the clusters next: the folder's second cluster lies behind it.
  const bool made = run(copy) && run({"mcopy", "-i", image.Path, dir.WriteFile("src-filler", std::string(4 << 20, 'f')), "::/FILLER.BIN"});
  for (const char* file : {"G100.TXT", "G101.TXT"}) {
    image.Second[file] = std::string("the file ") + file + " of the folder's second cluster";
    if (!made || !run({"mcopy", "-i", image.Path, dir.WriteFile(std::string("src-") + file, image.Second[file]), std::string("::/DIR/") + file})) {
      image.Why = "mcopy failed";
      return image;
    }
  }
  // The folder's sectors as istat lists them.
  std::string inode;
  std::istringstream root(RunCapture({"fls", image.Path}));
  for (std::string line; std::getline(root, line);)
    if (line.size() > 4 && line.compare(line.size() - 4, 4, "\tDIR") == 0) inode = line.substr(4, line.find(':') - 4);
  std::vector<int64_t> sectors;
  std::istringstream stat(RunCapture({"istat", image.Path, inode}));
  bool listed = false;
  for (std::string line; std::getline(stat, line);) {
    if (line.rfind("Sectors:", 0) == 0) {
      listed = true;
      continue;
    }
    std::istringstream words(line);
    for (int64_t s = 0; listed && words >> s;) sectors.push_back(s);
  }
  if (sectors.size() != 8 || sectors[4] <= sectors[3] + 1) {
    image.Why = "the folder does not take two clusters apart";
    return image;
  }
  image.SecondCluster = sectors[4] * 512;
  return image;
}

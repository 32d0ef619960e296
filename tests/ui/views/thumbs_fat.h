#pragma once
// The thumbnail fixtures on a FAT image (mkfs.vfat + mcopy), mounted by the real engine: the items whose
// data the generator reads through item streams, as in the program.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "storage/imagedisk.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/views/thumbs_support.h"

class TThumbFatImage {
public:
  // Names on the image and the fixture each holds; "clip.mp4" is made with ffmpeg when it is installed.
  static std::vector<std::pair<std::string, std::string>> Files() {
    return {{"camera.jpg", "exif.jpg"},     {"clip.mp4", ""},           {"holiday.jpeg", "plain.jpg"},
            {"progressive.jpg", "progressive.jpg"}, {"photo.png", "photo.png"}, {"renamed.dat", "plain.jpg"},
            {"embedded.bin", "gif.bin"},  {"notes.txt", "notes.txt"},  {"letter.doc", "notes.txt"},
            {"readme.txt", "notes.txt"},  {"panorama.png", "wide.png"}, {"budget.xls", "notes.txt"},
            {"sheet.ods", "notes.txt"},   {"archive.zip", "notes.txt"}};
  }

  // Empty Error when the image was made and mounted.
  TThumbFatImage() {
    const TThumbFixtures& f = TThumbFixtures::Get();
    const std::string image = Dir / "thumbs.img";
    int rc = -1;
    RunCapture({"mkfs.vfat", "-C", image, "16384"}, &rc);
    if (rc != 0) {
      Error = "mkfs.vfat failed";
      return;
    }
    for (const auto& [name, fixture] : Files()) {
      std::string source = fixture.empty() ? std::string() : f.Path(fixture);
      if (fixture.empty()) {
        source = Dir / name;
        RunCapture({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=1",
                    "-t", "2", source},
                   &rc);
        if (rc != 0) continue;
      }
      RunCapture({"mcopy", "-i", image, source, "::/" + name}, &rc);
      if (rc != 0) {
        Error = "mcopy failed for " + name;
        return;
      }
    }
    RegisterAllReaders();
    Disk = std::make_unique<TImageDisk>(image);
    Engine = std::make_unique<TRecovery>();
    if (!Engine->setDisk(Disk.get())) {
      Error = "engine refused the image";
      return;
    }
    Engine->openDiskAsVolume(true);
    TVolumeItem* root = Engine->FRootItem;
    if (!root) {
      Error = "no root folder";
      return;
    }
    // The files lie in the first folder that has any: the volume's root below the disk item.
    std::vector<TVolumeItem*> queue{root};
    for (size_t k = 0; k < queue.size() && Items.empty(); ++k) {
      TVolumeItem* folder = queue[k];
      folder->addChildren(0, 0);
      const uint32_t n = folder->getChildCount(true);
      for (uint32_t i = 0; i < n; ++i) {
        TVolumeItem* child = folder->getChild(i, true);
        if (!child) continue;
        if (child->isContainer()) queue.push_back(child);
        for (const auto& file : Files())
          if (child->getName() == file.first) Items.push_back(child);
      }
    }
    if (Items.empty()) Error = "no fixture found on the image";
  }
  ~TThumbFatImage() {
    Items.clear();
    Engine.reset();
    Disk.reset();
  }

  TTempDir Dir;
  std::unique_ptr<TImageDisk> Disk;
  std::unique_ptr<TRecovery> Engine;
  std::vector<TVolumeItem*> Items;
  std::string Error;
};

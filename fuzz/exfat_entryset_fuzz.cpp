// ctest-labels: exfat
// The input is a run of directory entries at a disk offset, as the scanner hands them to the parser;
// the parse may go on onto the disk behind them. Each 512 bytes of the input count as a cluster whose first
// entries may be the rest of a set that a cluster's end cut. Every set that becomes an item is read, and
// the scanner's quiet walk over the same bytes is held to the parse's answer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../tests/support/fakedisk.h"
#include "engine/volumes.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatsettails.h"
#include "fs/exfat/exfatvolume.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  TFakeDisk disk(256, 512);
  disk.open(false);
  {
    TExFATVolume volume(&disk, nullptr);
    // A small volume whose heap starts at sector 16, with FAT at sector 8, so that the items'
    // clusters and chains lie on the disk or just past it.
    volume.superBlock->clustercount = 200;
    volume.superBlock->clusterblockstart = 16;
    volume.superBlock->fatblockstart = 8;
    volume.superBlock->fatcount = 1;
    volume.superBlock->setClusterSize(512);
    auto tails = std::make_shared<TExFATSetTails>();
    for (size_t at = 0; at + 32 <= size; at += 512) tails->note(4096 + static_cast<int64_t>(at), data + at, static_cast<int64_t>(size - at));
    volume.setTails = tails;
    TDummyVolumeItem root("root", &volume, true);
    auto parser = TExFATDirectoryParser::CreateOnBuffer(&volume, data, static_cast<int64_t>(size), 4096);
    TExFATVolumeItemVisitor visitor(&root, parser.get());
    parser->parse(&visitor, true);
    // The scanner's shortcut for runs that come to nothing must answer as the parse did.
    uint32_t walked = 0;
    if (TExFATDirectoryParser::WalksQuietly(volume, data, static_cast<int64_t>(size), walked) &&
        (walked != parser->entriesParsed() || parser->setsFound() != 0))
      std::abort();
    std::vector<uint8_t> buffer(4096);
    for (uint32_t i = 0; i < root.getChildCount(true); ++i) {
      TVolumeItem* item = root.getChild(i, true);
      item->readData(0, buffer.data(), static_cast<int32_t>(buffer.size()));
      item->addChildren(0, 1);
    }
  }
  disk.close();
  return 0;
}

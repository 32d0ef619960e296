// ctest-labels: ntfs;ext2
// Files whose data runs reach past the end of their volume are told so in the list when they are listed, not
// only by the save: deleted files of an NTFS volume shrunk by ntfsresize, a deleted NTFS file whose run's
// length field lies (it runs on past the volume's last cluster), and an ext2 file whose inode points past
// the volume's last block (set by debugfs). Files beside them are listed exact and untold. (Images cut short
// are rows of savetruth_test.cpp.)

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"

namespace pastend_test {

using fatfixture::Blob;
using fatfixture::ItemData;
using fatfixture::Sha256;

struct TPastEnd {
  std::string Image;
  std::map<std::string, std::string> Originals;
  // The files whose runs reach past the end, and the reason the list must give them.
  std::map<std::string, TDoubtReason> PastEnd;
  std::string Why;
};

struct TCase {
  const char* What;
  TScanType Scan;
  std::function<TPastEnd(const TTempDir&)> Make;
};

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  return out.good();
}

// NTFS of 64 MiB: two files and a large one written and deleted, then the volume shrunk to 40 MiB: the large
// file's record still names clusters past the new end (ntfs-3g put it behind the two small ones).
TPastEnd NtfsShrunk(const TTempDir& temp) {
  TPastEnd r;
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) return {{}, {}, {}, "ntfs-3g needs root and /dev/fuse"};
  for (const char* tool : {"mkntfs", "ntfs-3g", "ntfsresize"})
    if (!fatfixture::HaveTool(tool)) return {{}, {}, {}, std::string(tool) + " is not available"};
  r.Image = temp / "ntfs.img";
  const std::string dir = temp / "ntfs.mnt";
  std::filesystem::create_directories(dir);
  { std::ofstream(r.Image, std::ios::binary | std::ios::trunc); }
  if (truncate(r.Image.c_str(), 64 << 20) != 0 || fatfixture::Run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", r.Image}) != 0)
    return {{}, {}, {}, "mkntfs failed"};
  {
    TFuseMount mount;
    if (!mount.Start({"ntfs-3g", "-o", "no_detach", r.Image, dir}, dir)) return {{}, {}, {}, "ntfs-3g did not mount"};
    r.Originals["early.bin"] = Blob(300000, 1);
    WriteBytes(dir + "/early.bin", r.Originals["early.bin"]);
    r.Originals["large.bin"] = Blob(30 << 20, 2);
    WriteBytes(dir + "/large.bin", r.Originals["large.bin"]);
    r.Originals["late.bin"] = Blob(3000000, 3);
    WriteBytes(dir + "/late.bin", r.Originals["late.bin"]);
    std::filesystem::remove(dir + "/large.bin");
    std::filesystem::remove(dir + "/early.bin");
    std::filesystem::remove(dir + "/late.bin");
    if (!mount.Finish()) return {{}, {}, {}, "ntfs-3g did not end well"};
  }
  const std::string yes = temp.WriteFile("yes", "y\n");
  if (RunWithInput({"ntfsresize", "-f", "-s", "40M", r.Image}, yes) != 0) return {{}, {}, {}, "ntfsresize failed"};
  r.PastEnd["large.bin"] = TDoubtReason::PastVolumeEnd;
  return r;
}

// The offset of the file record whose $FILE_NAME holds name (UTF-16), or -1.
int64_t RecordOf(const std::string& image, const std::string& name) {
  const std::string bytes = fatfixture::ReadWhole(image);
  std::string wide;
  for (char c : name) wide += std::string{c, '\0'};
  for (size_t at = 0; at + 1024 <= bytes.size(); at += 1024)
    if (bytes.compare(at, 4, "FILE") == 0 && bytes.substr(at, 1024).find(wide) != std::string::npos) return int64_t(at);
  return -1;
}

// NTFS of 16 MiB on an image of 20 MiB, two files written and deleted; then the run list of one of them
// lies: its run starts ten clusters before the volume's last and runs on past it.
TPastEnd NtfsRunLengthLies(const TTempDir& temp) {
  TPastEnd r;
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) return {{}, {}, {}, "ntfs-3g needs root and /dev/fuse"};
  for (const char* tool : {"mkntfs", "ntfs-3g"})
    if (!fatfixture::HaveTool(tool)) return {{}, {}, {}, std::string(tool) + " is not available"};
  r.Image = temp / "ntfs.img";
  const std::string dir = temp / "ntfs.mnt";
  std::filesystem::create_directories(dir);
  { std::ofstream(r.Image, std::ios::binary | std::ios::trunc); }
  if (truncate(r.Image.c_str(), 16 << 20) != 0 || fatfixture::Run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", r.Image}) != 0)
    return {{}, {}, {}, "mkntfs failed"};
  {
    TFuseMount mount;
    if (!mount.Start({"ntfs-3g", "-o", "no_detach", r.Image, dir}, dir)) return {{}, {}, {}, "ntfs-3g did not mount"};
    for (const char* n : {"sound.bin", "lying.bin"}) {
      r.Originals[n] = Blob(200000, n[0]);
      WriteBytes(dir + "/" + n, r.Originals[n]);
    }
    for (const char* n : {"sound.bin", "lying.bin"}) std::filesystem::remove(dir + "/" + n);
    if (!mount.Finish()) return {{}, {}, {}, "ntfs-3g did not end well"};
  }
  const int64_t record = RecordOf(r.Image, "lying.bin");
  if (record < 0) return {{}, {}, {}, "the record of lying.bin was not found"};
  std::string rec = fatfixture::ReadWhole(r.Image).substr(size_t(record), 1024);
  auto* p = reinterpret_cast<uint8_t*>(rec.data());
  // The attributes from the first one on; the unnamed $DATA, non-resident: its first run's cluster field
  // (signed, as many bytes as the header's high nibble says) names cluster 4086 of the volume's 4096.
  bool patched = false;
  for (uint32_t at = LE16(p + 20); at + 16 <= rec.size() && LE32(p + at) != 0xFFFFFFFF;) {
    const uint32_t length = LE32(p + at + 4);
    if (length < 16 || at + length > rec.size()) break;
    if (LE32(p + at) == 0x80 && p[at + 8] == 1 && p[at + 9] == 0) {
      uint8_t* run = p + at + LE16(p + at + 32);
      const uint32_t lengthBytes = run[0] & 0x0F, offsetBytes = run[0] >> 4;
      if (offsetBytes >= 2 && offsetBytes <= 4) {
        const uint32_t lcn = 4086;
        std::memset(run + 1 + lengthBytes, 0, offsetBytes);
        std::memcpy(run + 1 + lengthBytes, &lcn, 2);
        patched = true;
      }
      break;
    }
    at += length;
  }
  if (!patched) return {{}, {}, {}, "the run list of lying.bin is not the one the row changes"};
  {
    std::fstream f(r.Image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(record).write(rec.data(), std::streamsize(rec.size()));
  }
  // The disk goes on past the volume: what the run names there is no part of it.
  if (truncate(r.Image.c_str(), 20 << 20) != 0) return {{}, {}, {}, "the image was not grown"};
  r.PastEnd["lying.bin"] = TDoubtReason::PastVolumeEnd;
  return r;
}

// ext2 with two files; the third block pointer of one is set past the volume's last block.
TPastEnd Ext2PointerPastTheEnd(const TTempDir& temp) {
  TPastEnd r;
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!fatfixture::HaveTool(tool)) return {{}, {}, {}, std::string(tool) + " is not available"};
  r.Image = temp / "ext2.img";
  { std::ofstream(r.Image, std::ios::binary | std::ios::trunc); }
  if (truncate(r.Image.c_str(), 8 << 20) != 0 || fatfixture::Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", r.Image}) != 0)
    return {{}, {}, {}, "mke2fs failed"};
  for (const char* n : {"sound.bin", "pointer.bin"}) {
    r.Originals[n] = Blob(9000, n[0]);
    const std::string src = temp.WriteFile(n, r.Originals[n]);
    if (fatfixture::Run({"debugfs", "-w", "-R", std::string("write ") + src + " " + n, r.Image}) != 0) return {{}, {}, {}, "debugfs write failed"};
  }
  if (fatfixture::Run({"debugfs", "-w", "-R", "sif pointer.bin block[2] 999999", r.Image}) != 0) return {{}, {}, {}, "debugfs sif failed"};
  r.PastEnd["pointer.bin"] = TDoubtReason::PastVolumeEnd;
  return r;
}

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED);
}

void PrintTo(const TCase& c, std::ostream* out) { *out << c.What; }

class PastTheEnd : public ::testing::TestWithParam<TCase> {};

TEST_P(PastTheEnd, AFileWhoseRunsReachPastItsVolumeIsToldWhenListed) {
  const TCase& c = GetParam();
  TTempDir temp;
  const TPastEnd made = c.Make(temp);
  if (!made.Why.empty()) GTEST_SKIP() << made.Why;
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(made.Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = c.Scan;
  if (c.Scan == TScanType::scanBrowse)
    engine.openDiskAsVolume(true);
  else
    engine.doScan();
  ASSERT_NE(engine.FRootItem, nullptr);
  std::map<std::string, TVolumeItem*> listed;
  for (const auto& [path, item] : fatfixture::Tree(engine.FRootItem))
    if (!item->isContainer() && made.Originals.count(item->getName())) listed.emplace(item->getName(), item);
  for (const auto& [name, bytes] : made.Originals) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(listed.count(name)) << "not listed";
    TVolumeItem* item = listed.at(name);
    if (made.PastEnd.count(name)) {
      EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed with flags that say nothing";
      EXPECT_EQ(item->doubtReason(), made.PastEnd.at(name));
    } else {
      EXPECT_FALSE(Told(item));
      EXPECT_EQ(Sha256(ItemData(item)), Sha256(bytes));
    }
  }
  engine.setDisk(nullptr);
}

const TCase kCases[] = {
    {"NtfsShrunkByNtfsresize", TScanType::scanDeletedFiles, NtfsShrunk},
    {"NtfsRunLengthThatLies", TScanType::scanDeletedFiles, NtfsRunLengthLies},
    {"Ext2PointerPastTheEnd", TScanType::scanBrowse, Ext2PointerPastTheEnd},
};

INSTANTIATE_TEST_SUITE_P(Rows, PastTheEnd, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace pastend_test

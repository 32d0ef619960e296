// The scanner's quiet walk against the directory parser it stands in for: where the walk answers, the
// parse over the same bytes finds no set, meets no root directory, stays off the disk and parses as many
// entries as the walk counted.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../support/fakedisk.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatvolume.h"

namespace quietwalk_test {

using TBytes = std::vector<uint8_t>;

template <typename T>
void Put(uint8_t* e, size_t ofs, T v) {
  std::memcpy(e + ofs, &v, sizeof v);
}

// 2024-05-06 13:00:00 as a packed stamp.
constexpr uint32_t kStamp = (44u << 25) | (5u << 21) | (6u << 16) | (13u << 11);

void FileEntry(uint8_t* e, uint8_t secondaries, uint8_t type = 0x85) {
  e[0] = type;
  e[1] = secondaries;
  e[4] = 0x20;
  Put(e, 8, kStamp);
  Put(e, 12, kStamp);
  Put(e, 16, kStamp);
  e[22] = e[23] = e[24] = 0x80;
}

void StreamEntry(uint8_t* e, uint32_t cluster, uint64_t length, uint8_t nameLength, uint8_t type = 0xC0) {
  e[0] = type;
  e[3] = nameLength;
  Put(e, 8, length);
  Put(e, 20, cluster);
  Put(e, 24, length);
}

void NameEntry(uint8_t* e, const char* part, uint8_t type = 0xC1) {
  e[0] = type;
  for (size_t i = 0; part[i] && i < 15; ++i) Put<uint16_t>(e, 2 + 2 * i, static_cast<uint8_t>(part[i]));
}

void SystemEntry(uint8_t* e, uint8_t type, uint32_t cluster, uint64_t length) {
  e[0] = type;
  if (type == 0x83) {
    e[1] = 3;
    NameEntry(e, "VOL", 0x83);
    return;
  }
  Put(e, 20, cluster);
  Put(e, 24, length);
}

// Records what a visitor would hear; a system entry counts only when it completes a root triple.
class TRecordingVisitor : public TExFATDirectoryVisitor {
public:
  explicit TRecordingVisitor(TExFATDirectoryParser* parser) : TExFATDirectoryVisitor(parser) {}
  void visitLabel(const std::string&) override { NoteSystem(); }
  void visitBitmap() override { NoteSystem(); }
  void visitUpcaseTable(uint32_t) override { NoteSystem(); }
  void visitFile() override { ++Files; }
  int Files = 0;
  int RootTriples = 0;

private:
  void NoteSystem() {
    if (FParser->rootMask() == 7) ++RootTriples;
  }
};

class ExFATQuietWalkTest : public ::testing::Test {
protected:
  ExFATQuietWalkTest() : Disk(64), Volume(&Disk, nullptr) {
    // Behind every buffer the disk holds labels, which a parse accepts without end: a walk that
    // answered for a parse that went on there would count far too few entries.
    for (size_t i = 0; i + 32 <= Disk.Data.size(); i += 32) SystemEntry(Disk.Data.data() + i, 0x83, 0, 0);
    Disk.open(false);
    Volume.superBlock->clustercount = 1000;
  }
  ~ExFATQuietWalkTest() override { Disk.close(); }

  struct TOutcome {
    bool quiet = false;
    uint32_t walked = 0;
    uint32_t parsed = 0;
    int64_t sets = 0;
    int rootTriples = 0;
    bool readDisk = false;
  };

  TOutcome Run(const uint8_t* buffer, int64_t length) {
    TOutcome out;
    out.quiet = TExFATDirectoryParser::WalksQuietly(Volume, buffer, length, out.walked);
    const size_t readsBefore = Disk.ReadCount();
    auto parser = TExFATDirectoryParser::CreateOnBuffer(&Volume, buffer, length, 8192);
    TRecordingVisitor visitor(parser.get());
    parser->parse(&visitor, true);
    out.parsed = parser->entriesParsed();
    out.sets = parser->setsFound();
    out.rootTriples = visitor.RootTriples;
    out.readDisk = Disk.ReadCount() != readsBefore;
    return out;
  }

  // Where the walk answers, the parse must agree in every respect that a scanner sees.
  void ExpectAgreement(const TOutcome& o, const std::string& where) {
    if (!o.quiet) return;
    EXPECT_EQ(o.walked, o.parsed) << where;
    EXPECT_EQ(o.sets, 0) << where;
    EXPECT_EQ(o.rootTriples, 0) << where;
    EXPECT_FALSE(o.readDisk) << where;
  }

  TFakeDisk Disk;
  TExFATVolume Volume;
};

TEST_F(ExFATQuietWalkTest, CasesAnswerAsTheParse) {
  struct TCase {
    const char* name;
    void (*build)(TBytes&);
    bool quiet;
    uint32_t walked;
  };
  const TCase cases[] = {
      {"a failing file entry and chance bytes", [](TBytes& b) { b[0] = 0x85; b[1] = 200; }, true, 8},
      {"the end of the directory", [](TBytes& b) { b[0] = 0x85; b[1] = 200; b[64] = 0x00; }, true, 2},
      // A first entry that is taken, then chance bytes until the walk gives up.
      {"a label and chance bytes", [](TBytes& b) { SystemEntry(&b[0], 0x83, 0, 0); }, true, 9},
      {"a file entry and chance bytes", [](TBytes& b) { FileEntry(&b[0], 1); }, true, 9},
      {"a file entry and chance bytes where its set would close", [](TBytes& b) { FileEntry(&b[0], 3); }, true, 9},
      {"a stream extension and chance bytes", [](TBytes& b) { StreamEntry(&b[0], 10, 100, 5); }, true, 9},
      {"a bitmap entry and chance bytes", [](TBytes& b) { SystemEntry(&b[0], 0x81, 2, 100); }, true, 9},
      {"a label, chance bytes and a name the walk gives up at",
       [](TBytes& b) {
         SystemEntry(&b[0], 0x83, 0, 0);
         NameEntry(&b[256], "late");
       },
       true, 9},
      // A first entry the walk does not take, then entries of weighed types that their fields rule out.
      {"a failing file entry, a bitmap entry of no cluster and a name without a stream",
       [](TBytes& b) {
         b[0] = 0x85;
         b[1] = 200;
         SystemEntry(&b[64], 0x81, 0, 100);
         NameEntry(&b[160], "stray");
       },
       true, 8},
      {"a failing file entry, a stream extension of no name and a name",
       [](TBytes& b) {
         b[0] = 0x85;
         b[1] = 200;
         StreamEntry(&b[64], 10, 100, 0);
         NameEntry(&b[128], "stray");
       },
       true, 8},
      {"a stream extension whose cluster lies outside, then a name it gave a length",
       [](TBytes& b) {
         StreamEntry(&b[0], 5000, 100, 5);
         NameEntry(&b[96], "hello");
       },
       true, 12},
      {"a failing file entry, then a label", [](TBytes& b) { b[0] = 0x85; b[1] = 200; SystemEntry(&b[96], 0x83, 0, 0); },
       true, 12},
      {"a label, chance bytes and the end at the ninth entry",
       [](TBytes& b) {
         SystemEntry(&b[0], 0x83, 0, 0);
         b[256] = 0x00;
       },
       true, 8},
      {"a file without its name",
       [](TBytes& b) {
         FileEntry(&b[0], 1);
         StreamEntry(&b[32], 10, 100, 5);
         b[64] = 0x00;
       },
       true, 2},
      {"a whole set",
       [](TBytes& b) {
         FileEntry(&b[0], 2);
         StreamEntry(&b[32], 10, 100, 5);
         NameEntry(&b[64], "hello");
         b[96] = 0x00;
       },
       false, 0},
      {"a deleted set", [](TBytes& b) {
         FileEntry(&b[0], 2, 0x05);
         StreamEntry(&b[32], 0, 0, 5, 0x40);
         NameEntry(&b[64], "gone.", 0x41);
         b[96] = 0x00;
       },
       false, 0},
      {"a set whose stream names a cluster outside the heap",
       [](TBytes& b) {
         FileEntry(&b[0], 2);
         StreamEntry(&b[32], 5000, 100, 5);
         NameEntry(&b[64], "hello");
         b[96] = 0x00;
       },
       true, 3},
      {"a name before its stream was ruled out: the stream had no name length",
       [](TBytes& b) {
         FileEntry(&b[0], 2);
         StreamEntry(&b[32], 10, 100, 0);
         NameEntry(&b[64], "hello");
         b[96] = 0x00;
       },
       true, 3},
      {"a root directory's system entries",
       [](TBytes& b) {
         SystemEntry(&b[0], 0x81, 2, 100);
         SystemEntry(&b[32], 0x82, 3, 5836);
         SystemEntry(&b[64], 0x83, 0, 0);
         b[96] = 0x00;
       },
       false, 0},
      {"two system entries only",
       [](TBytes& b) {
         SystemEntry(&b[0], 0x81, 2, 100);
         SystemEntry(&b[32], 0x83, 0, 0);
         b[64] = 0x00;
       },
       true, 2},
      {"accepted entries up to the buffer's end",
       [](TBytes& b) {
         for (size_t i = 0; i < b.size(); i += 32) SystemEntry(&b[i], 0x83, 0, 0);
       },
       false, 0},
  };
  for (const TCase& c : cases) {
    TBytes buffer(512, 0x01);
    c.build(buffer);
    const TOutcome o = Run(buffer.data(), static_cast<int64_t>(buffer.size()));
    EXPECT_EQ(o.quiet, c.quiet) << c.name;
    if (c.quiet) {
      EXPECT_EQ(o.walked, c.walked) << c.name;
    }
    ExpectAgreement(o, c.name);
  }
}

// Runs of entries as a scan meets them: chance bytes, broken and whole sets, system entries, at every
// start slot of the buffer.
TEST_F(ExFATQuietWalkTest, RandomRunsAgreeWithTheParse) {
  std::mt19937 rng(20240506);
  const uint8_t types[] = {0x05, 0x40, 0x41, 0x81, 0x82, 0x83, 0x85, 0xC0, 0xC1, 0x00, 0x20};
  int quiet = 0, loud = 0;
  for (int round = 0; round < 200; ++round) {
    const size_t slots = 2 + rng() % 40;
    TBytes buffer(slots * 32);
    for (uint8_t& b : buffer) b = static_cast<uint8_t>(rng());
    for (size_t s = 0; s < slots; ++s) {
      uint8_t* e = &buffer[s * 32];
      switch (rng() % 8) {
        case 0:
          e[0] = types[rng() % std::size(types)];
          break;
        case 1:
          std::memset(e, 0, 32);
          FileEntry(e, static_cast<uint8_t>(rng() % 4), rng() % 2 ? 0x85 : 0x05);
          break;
        case 2:
          std::memset(e, 0, 32);
          StreamEntry(e, rng() % 3 ? 2 + rng() % 999 : rng(), rng() % 3 ? rng() % 5000 : 0,
                      static_cast<uint8_t>(rng() % 4), rng() % 2 ? 0xC0 : 0x40);
          break;
        case 3:
          std::memset(e, 0, 32);
          NameEntry(e, rng() % 4 ? "abcdefghijklmno" : "", rng() % 2 ? 0xC1 : 0x41);
          break;
        case 4:
          std::memset(e, 0, 32);
          SystemEntry(e, static_cast<uint8_t>(0x81 + rng() % 3), 2 + rng() % 1200, rng() % 200);
          break;
        default:
          break;  // chance bytes
      }
    }
    for (size_t k = 0; k < slots; ++k) {
      const TOutcome o = Run(buffer.data() + 32 * k, static_cast<int64_t>(buffer.size() - 32 * k));
      ExpectAgreement(o, "round " + std::to_string(round) + " slot " + std::to_string(k));
      (o.quiet ? quiet : loud) += 1;
    }
  }
  // Both answers were exercised.
  EXPECT_GT(quiet, 500);
  EXPECT_GT(loud, 500);
}

TEST_F(ExFATQuietWalkTest, StrayNamesStopAtTheNameLimitAsTheParseDoes) {
  // A stream entry outside any set lets the name entries after it grow a name that no set closes: the
  // walk counts the units as the parse keeps them, and refuses the entries past the limit alike.
  TBytes buffer(32 * 60, 0x01);
  std::memset(buffer.data(), 0, 32 * 50);
  StreamEntry(&buffer[0], 10, 100, 255);
  for (size_t s = 1; s < 50; ++s) NameEntry(&buffer[s * 32], "abcdefghijklmno");
  const TOutcome o = Run(buffer.data(), static_cast<int64_t>(buffer.size()));
  EXPECT_TRUE(o.quiet);
  // 34 names of 15 units fit below 512, the 35th fails half way, and so do the next seven.
  EXPECT_EQ(o.walked, 1u + 34u + 8u);
  ExpectAgreement(o, "stray names");
}

TEST_F(ExFATQuietWalkTest, NoBufferIsNoAnswer) {
  uint32_t walked = 7;
  EXPECT_FALSE(TExFATDirectoryParser::WalksQuietly(Volume, nullptr, 0, walked));
  const uint8_t one[16] = {0x85};
  EXPECT_FALSE(TExFATDirectoryParser::WalksQuietly(Volume, one, sizeof one, walked));
  EXPECT_EQ(walked, 7u);
}

}  // namespace quietwalk_test

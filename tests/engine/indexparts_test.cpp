// The walks over a file's own index: a tar archive header by header (tar's own format, POSIX's, python's,
// long names, damaged headers), the MPF index of a multi-picture JPEG and the pictures it lists, and the parts
// an icon's directory and a tar's headers place (those that hold up; not other bytes where a part should be).

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/contentkind.h"
#include "engine/mpfindex.h"
#include "engine/tarwalk.h"
#include "tests/engine/jpegwriter.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace indexparts_test {

using Bytes = std::string;

TContentReader ReaderOf(const Bytes& bytes) {
  return [&bytes](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > int64_t(bytes.size())) return 0;
    std::memcpy(buffer, bytes.data() + ofs, size_t(count));
    return count;
  };
}

TTarEnd Walk(const Bytes& archive, std::vector<TTarMember>* members = nullptr, int64_t limit = -1) {
  return WalkTar(
      [&](int64_t ofs, uint8_t* block) {
        if (ofs < 0 || ofs + kTarBlock > int64_t(archive.size())) return false;
        std::memcpy(block, archive.data() + ofs, size_t(kTarBlock));
        return true;
      },
      limit < 0 ? int64_t(archive.size()) : limit,
      [&](const TTarMember& m) {
        if (members) members->push_back(m);
      });
}

Bytes Octal(int64_t v, size_t width) {
  char field[32];
  std::snprintf(field, sizeof field, "%0*llo", int(width - 1), static_cast<long long>(v));
  return Bytes(field) + '\0';
}

// The header with its checksum made again.
Bytes Summed(Bytes h) {
  h.replace(148, 8, "        ");
  int64_t sum = 0;
  for (const char c : h) sum += uint8_t(c);
  return h.replace(148, 8, Octal(sum, 7) + " ");
}

// A ustar header (POSIX magic) for a member of size bytes.
Bytes Header(const std::string& name, int64_t size, char type = '0') {
  Bytes h(512, '\0');
  h.replace(0, name.size(), name);
  h.replace(100, 8, Octal(0644, 8));
  h.replace(124, 12, Octal(size, 12));
  h[156] = type;
  h.replace(257, 8, Bytes("ustar\0" "00", 8));
  return Summed(h);
}

Bytes Member(const std::string& name, const Bytes& data) {
  return Header(name, int64_t(data.size())) + data + Bytes((512 - data.size() % 512) % 512, '\0');
}

Bytes Blocks(int n) { return Bytes(size_t(n) * 512, '\0'); }

struct TTool {
  const char* What;
  std::vector<std::string> Argv;  // the archive's path, then the members' names, are added
};

TEST(TarWalk, ArchivesWrittenByToolsEndWithTheirPadding) {
  TTempDir dir;
  const std::string files = dir / "files";
  std::filesystem::create_directories(files);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back(i == 11 ? std::string(150, 'n') + ".txt" : "f" + std::to_string(i) + ".txt");
    std::ofstream(files + "/" + names.back(), std::ios::binary) << Bytes(size_t(i * 700), char('a' + i));
  }
  const std::string py = "import sys, tarfile\n"
                         "with tarfile.open(sys.argv[1], 'w', format=getattr(tarfile, sys.argv[2])) as t:\n"
                         "    for n in sys.argv[4:]: t.add(sys.argv[3] + '/' + n, arcname=n)\n";
  const TTool tools[] = {
      {"tar's own format", {"tar", "-C", files, "-cf"}},
      {"tar, POSIX", {"tar", "--format=posix", "-C", files, "-cf"}},
      {"tar, 4 blocks a record", {"tar", "-b", "4", "-C", files, "-cf"}},
      {"python, GNU", {Python3(), "-c", py, "", "GNU_FORMAT", files}},
      {"python, PAX", {Python3(), "-c", py, "", "PAX_FORMAT", files}},
  };
  for (const TTool& tool : tools) {
    SCOPED_TRACE(tool.What);
    std::vector<std::string> argv = tool.Argv;
    const std::string out = dir / "a.tar";
    std::filesystem::remove(out);
    // The archive's path goes where the tool reads it: after -cf, or as python's first argument.
    if (argv[0] == "tar") argv.push_back(out);
    else argv[3] = out;
    argv.insert(argv.end(), names.begin(), names.end());
    int code = -1;
    RunCapture(argv, &code);
    if (code != 0) GTEST_SKIP() << argv[0] << " could not write the archive";
    const Bytes archive = TTempDir::ReadFile(out);
    std::vector<TTarMember> members;
    const TTarEnd end = Walk(archive + Bytes(8192, '\0'), &members);
    // tar -b 4 pads to 2 KiB records only; the walk takes zero blocks up to 10 KiB records and no further.
    const int64_t expected = argv[1] == "-b" ? std::min<int64_t>((int64_t(archive.size()) + 10239) / 10240 * 10240,
                                                                 int64_t(archive.size()) + 8192)
                                             : int64_t(archive.size());
    EXPECT_EQ(end.End, expected);
    std::vector<std::string> files;
    for (const TTarMember& m : members)
      if (m.regularFile()) files.push_back(m.Name);
    EXPECT_EQ(files, names);
  }
}

TEST(TarWalk, DamagedHeadersEndTheWalkWhereTheyStand) {
  const Bytes a = Member("a.txt", Bytes(700, 'a')), b = Member("b.txt", Bytes(100, 'b'));
  Bytes badSum = b;
  badSum[0] = 'c';  // the checksum no longer holds
  const Bytes badSize = Summed(b.substr(0, 512).replace(124, 12, "0000000x170 ")) + b.substr(512);
  // A size in base 256 (GNU's form for members of 8 GiB or more).
  const Bytes big = Summed(Header("big.bin", 0).replace(124, 12, Bytes("\x80\0\0\0\0\0\0\0\0\0\x04\0", 12)));
  const Bytes noUstar = Summed(a.substr(0, 512).replace(257, 5, "xxxxx")) + a.substr(512);
  struct TCase {
    const char* What;
    Bytes Archive;
    int64_t End;       // -1: no end
    int64_t WalkedTo;  // after the last whole member
    bool OverLimit;
  } cases[] = {
      {"whole", a + b + Blocks(2), 2560 + 1024, 2560, false},
      {"a lone zero block ends it", a + b + Blocks(1) + a, 2560 + 512, 2560, false},
      {"a header whose checksum fails", a + badSum + Blocks(2), -1, 1536, false},
      {"a size field that is no number", a + badSize + Blocks(2), -1, 1536, false},
      {"a member of 1 KiB in base 256", big + Blocks(2) + Blocks(2), 512 + 1024 + 1024, 1536, false},
      {"cut short inside a member", a + b.substr(0, 600), -1, 1536, true},
      {"random bytes first", Bytes(512, 'r') + a, -1, 0, false},
      {"a header without ustar first", noUstar, -1, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TTarEnd end = Walk(c.Archive);
    EXPECT_EQ(end.End, c.End);
    EXPECT_EQ(end.WalkedTo, c.WalkedTo);
    EXPECT_EQ(end.OverLimit, c.OverLimit);
  }
}

// An MPF index as a camera writes it (big endian: MPF version, number of pictures, their entries).
Bytes Index(const std::vector<TMpfPicture>& pictures, bool little = false, uint32_t listed = 0) {
  const auto u16 = [&](uint32_t v) { return little ? Bytes{char(v), char(v >> 8)} : Bytes{char(v >> 8), char(v)}; };
  const auto u32 = [&](uint32_t v) {
    return little ? Bytes{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}
                  : Bytes{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const uint32_t n = listed ? listed : uint32_t(pictures.size());
  Bytes out = (little ? Bytes("II*\0", 4) : Bytes("MM\0*", 4)) + u32(8) + u16(3);
  out += u16(0xB000) + u16(7) + u32(4) + "0100";
  out += u16(0xB001) + u16(4) + u32(1) + u32(n);
  out += u16(0xB002) + u16(7) + u32(16 * n) + u32(8 + 2 + 36 + 4) + u32(0);
  for (const TMpfPicture& p : pictures) out += u32(p.Attribute) + u32(p.Size) + u32(p.Offset) + u32(0);
  return out;
}

TEST(MpfIndex, IndexesAreReadAndDamagedOnesRefused) {
  const std::vector<TMpfPicture> pair = {{0x20020002, 1000, 0}, {0x00020002, 900, 990}};
  const std::vector<TMpfPicture> preview = {{0x20030000, 1000, 0}, {0x00010001, 300, 990}};
  const Bytes good = Index(pair);
  struct TCase {
    const char* What;
    Bytes Index;
    size_t Pictures;  // 0: refused
    bool MultiView;
  } cases[] = {
      {"a stereo pair", good, 2, true},
      {"little endian", Index(pair, true), 2, true},
      {"a photo with its large preview", Index(preview), 2, false},
      {"cut inside its entries", good.substr(0, good.size() - 4), 0, false},
      {"entries it does not count", Index(pair, false, 3), 0, false},
      {"65 pictures", Index(std::vector<TMpfPicture>(65, {0x20020002, 10, 0})), 0, false},
      {"no pictures", Index({}), 0, false},
      {"the first one placed elsewhere", Index({{0x20020002, 1000, 10}, {0x00020002, 900, 990}}), 0, false},
      {"no byte-order mark", "XX" + good.substr(2), 0, false},
      {"its directory past the segment", good.substr(0, 4) + Bytes("\0\0\xFF\xF0", 4) + good.substr(8), 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<TMpfPicture> pictures;
    const bool read = ReadMpfIndex(reinterpret_cast<const uint8_t*>(c.Index.data()), c.Index.size(), pictures);
    EXPECT_EQ(read, c.Pictures > 0);
    EXPECT_EQ(pictures.size(), c.Pictures);
    if (read) {
      EXPECT_EQ(MpfMultiView(pictures), c.MultiView);
    }
  }
}

Bytes Photo(int width, int height, uint32_t seed) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t((i * 7 + seed * 31 + (i / 97) * seed) & 0xFF);
  return WriteJpeg(rgb, width, height, false);
}

// left with an MPF index (after its JFIF segment) naming right `gap` bytes after left's end, of `declared`
// bytes (right's own size where 0); then gap bytes of fill and right.
Bytes Pair(const Bytes& left, const Bytes& right, size_t gap, char fill, uint32_t declared = 0) {
  const size_t jfifEnd = 4 + (size_t(uint8_t(left[4])) << 8 | uint8_t(left[5]));
  const size_t indexSize = Index({{}, {}}).size();
  const size_t base = jfifEnd + 8;
  const size_t leftSize = left.size() + 8 + indexSize;
  const Bytes index = Index({{0x20020002, uint32_t(leftSize), 0},
                             {0x00020002, declared ? declared : uint32_t(right.size()), uint32_t(leftSize + gap - base)}});
  const Bytes segment = Bytes("\xFF\xE2", 2) + Bytes{char((6 + index.size()) >> 8), char(6 + index.size())} +
                        Bytes("MPF\0", 4) + index;
  return left.substr(0, jfifEnd) + segment + left.substr(jfifEnd) + Bytes(gap, fill) + right;
}

TEST(MpfIndex, TheJpegCheckFollowsThePicturesItLists) {
  const Bytes left = Photo(64, 48, 3), right = Photo(64, 48, 5), other = Photo(32, 24, 7);
  const Bytes pair = Pair(left, right, 0, 0);
  const size_t rightAt = pair.size() - right.size();
  Bytes swapped = pair.substr(0, rightAt) + other + right.substr(other.size());
  struct TCase {
    const char* What;
    Bytes File;
    TContentFit Fit;
    int64_t End;  // -1: none
    bool PartMissing;
  } cases[] = {
      {"back to back", pair, TContentFit::Fits, int64_t(pair.size()), false},
      {"after zero padding", Pair(left, right, 3000, '\0'), TContentFit::Fits, int64_t(Pair(left, right, 3000, '\0').size()),
       false},
      {"after other bytes", Pair(left, right, 3000, 'x'), TContentFit::DoesNotFit, -1, false},
      {"the second cut off", pair.substr(0, rightAt), TContentFit::DoesNotFit, int64_t(rightAt), true},
      {"another picture where the second lies", swapped, TContentFit::DoesNotFit, -1, false},
      {"a second of another size than listed", Pair(left, right, 0, 0, uint32_t(right.size() + 10)),
       TContentFit::DoesNotFit, -1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TContentWalk walk;
    EXPECT_EQ(WalkContent(TContentKind::Jpeg, int64_t(c.File.size()), ReaderOf(c.File), walk), c.Fit);
    EXPECT_EQ(walk.End, c.End);
    EXPECT_EQ(walk.PartMissing, c.PartMissing);
    if (c.Fit == TContentFit::Fits) {
      EXPECT_EQ(walk.Vouched, walk.End);
    }
  }
}

Bytes Png(uint32_t seed) {
  TTempDir dir;
  int code = -1;
  RunCapture({"convert", "-seed", std::to_string(seed), "-size", "40x30", "plasma:fractal", dir / "a.png"}, &code);
  return code == 0 ? TTempDir::ReadFile(dir / "a.png") : Bytes();
}

TEST(IndexParts, AnIconsPngPicturesOnSectorsAreItsOwnWhereTheyHold) {
  const Bytes png = Png(1), other = Png(2);
  if (png.empty() || other.empty()) GTEST_SKIP() << "ImageMagick missing";
  // Two whole pictures on sectors, one whose checksum is broken, one that begins on no sector.
  Bytes broken = other;
  broken[broken.size() / 2] ^= 0x55;
  const Bytes* pictures[] = {&png, &other, &broken, &png};
  std::vector<int64_t> places;
  int64_t pos = 512;
  for (const Bytes* p : pictures) {
    places.push_back(places.size() == 3 ? pos + 4 : pos);
    pos = (places.back() + int64_t(p->size()) + 511) / 512 * 512;
  }
  Bytes icon(6, '\0');
  icon[2] = 1;
  icon[4] = 4;
  Bytes body(size_t(pos), '\0');
  for (int i = 0; i < 4; ++i) {
    const uint32_t size = uint32_t(pictures[i]->size()), at = uint32_t(places[size_t(i)]);
    icon += Bytes(4, '\0') + Bytes("\1\0\x20\0", 4) + Bytes{char(size), char(size >> 8), char(size >> 16), 0} +
            Bytes{char(at), char(at >> 8), char(at >> 16), 0};
    body.replace(size_t(at), pictures[i]->size(), *pictures[i]);
  }
  const Bytes file = icon + body.substr(icon.size());
  TContentWalk walk;
  WalkContent(TContentKind::Ico, int64_t(file.size()), ReaderOf(file), walk);
  std::vector<std::pair<int64_t, int64_t>> expected = {{places[0], places[0] + int64_t(png.size())},
                                                       {places[1], places[1] + int64_t(other.size())}};
  // The broken one is its own only up to its break, never whole; the one on no sector is none of its parts.
  ASSERT_GE(walk.Embedded.size(), 2u);
  if (walk.Embedded.size() == 3) {
    EXPECT_EQ(walk.Embedded[2].first, places[2]);
    EXPECT_LT(walk.Embedded[2].second, places[2] + int64_t(broken.size()));
    expected.push_back(walk.Embedded[2]);
  }
  EXPECT_EQ(walk.Embedded, expected);
}

TEST(IndexParts, ATarsHeadersAndMembersAreItsOwnUnlessOtherBytesStandThere) {
  const Bytes photo = Photo(64, 48, 9), other = Photo(32, 24, 11);
  Bytes notPhoto = photo;
  notPhoto.replace(0, other.size(), other);  // another picture where the header places this one
  const Bytes text = Bytes(1500, 't');
  const Bytes archive = Member("a.txt", text) + Member("b.jpg", photo) + Member("c.jpg", notPhoto) +
                        Member("d.dat", photo) + Blocks(2);
  const int64_t b = 512 + 1536, c = b + 512 + (int64_t(photo.size()) + 511) / 512 * 512;
  const int64_t d = c + 512 + (int64_t(notPhoto.size()) + 511) / 512 * 512;
  TContentWalk walk;
  WalkContent(TContentKind::Tar, int64_t(archive.size()), ReaderOf(archive), walk);
  const std::vector<std::pair<int64_t, int64_t>> expected = {
      {0, 512},    {512, 513},                             // a.txt's header; its text begins there
      {b, b + 512}, {b + 512, b + 512 + int64_t(photo.size())},  // b.jpg whole: its check vouches for it
      {c, c + 512},                                         // c.jpg: other bytes stand where it should be
      {d, d + 512}, {d + 512, d + 512 + int64_t(photo.size())},  // d.dat: a photo by its first bytes
  };
  EXPECT_EQ(walk.Embedded, expected);
}

}  // namespace indexparts_test

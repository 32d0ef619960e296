// ctest-labels: ui-walk
// NTFS files that cannot be saved as the user knew them, browsed and saved through the window: a
// compressed file one of whose units no longer decompresses is named incomplete in the finished
// message; an encrypted file is saved as its raw encrypted form and the message says so.
#include <fstream>
#include <regex>

#include "tests/support/run_capture.h"
#include "tests/ui/walk/walkdriver.h"

namespace ntfsnotes_test {
using namespace walk;

uint64_t Le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
  return v;
}
void PutLe(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Compressible bytes: of every 4 KiB the second half zeros.
std::string HalfZeros(size_t n, uint32_t seed) {
  std::string s = Pattern(n, seed);
  for (size_t i = 2048; i < n; i += 4096) std::fill_n(s.begin() + static_cast<std::ptrdiff_t>(i), std::min<size_t>(2048, n - i), '\0');
  return s;
}

// The inode of a file in the root, as ntfsinfo shows it.
int64_t InodeOf(const std::string& img, const std::string& name) {
  std::smatch m;
  const std::string info = RunCapture({"ntfsinfo", "-F", "/" + name, img});
  return std::regex_search(info, m, std::regex(R"(Dumping Inode (\d+))")) ? std::stoll(m[1]) : -1;
}

// The first cluster of an inode's data, as istat lists it.
int64_t FirstDataCluster(const std::string& img, int64_t inode) {
  std::stringstream lines(RunCapture({"istat", img, std::to_string(inode)}));
  std::string line;
  bool data = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Type:", 0) == 0) data = line.rfind("Type: $DATA ", 0) == 0;
    else if (data && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) return std::stoll(line);
  }
  return -1;
}

// Marks the file of record no encrypted, as EFS leaves a file: the attribute bits of its names (in the
// record and in its folder's index) and of its data, and a $EFS stream in the record. A fresh volume's
// $MFT is one run from the cluster its boot sector names, 1 KiB a record.
bool MakeEncrypted(const std::string& img, const std::string& name, int64_t no) {
  std::string v = ReadWholeFile(img);
  // Every copy of its name with the name's length before it: the $FILE_NAME value starts 0x42 before the name.
  std::string utf16;
  for (char c : name) utf16 += std::string{c, '\0'};
  for (size_t q = v.find(utf16); q != std::string::npos; q = v.find(utf16, q + 1))
    if (q >= 0x42 && static_cast<unsigned char>(v[q - 2]) == name.size() && (q - 10) % 512 < 507)
      PutLe(v, q - 10, Le(v, q - 10, 4) | 0x4000, 4);
  const uint64_t cluster = Le(v, 0x0B, 2) * static_cast<unsigned char>(v[0x0D]);
  const size_t at = static_cast<size_t>(Le(v, 0x30, 8) * cluster + static_cast<uint64_t>(no) * 1024);
  std::string r = v.substr(at, 1024);
  const size_t usa = Le(r, 4, 2), count = Le(r, 6, 2);
  if (r.compare(0, 4, "FILE") != 0 || count != 3) return false;
  for (size_t i = 1; i < count; ++i) r.replace(i * 512 - 2, 2, r.substr(usa + 2 * i, 2));
  size_t off = Le(r, 0x14, 2);
  while (off + 8 < r.size() && Le(r, off, 4) != 0xFFFFFFFF) {
    const uint64_t type = Le(r, off, 4), len = Le(r, off + 4, 4);
    if (len < 0x18) return false;
    const size_t value = off + Le(r, off + 0x14, 2);
    if (type == 0x10) PutLe(r, value + 0x20, Le(r, value + 0x20, 4) | 0x4000, 4);
    if (type == 0x30) PutLe(r, value + 0x38, Le(r, value + 0x38, 4) | 0x4000, 4);
    if (type == 0x80) PutLe(r, off + 0x0C, 0x4000, 2);
    off += len;
  }
  // $LOGGED_UTILITY_STREAM "$EFS", resident: 64 bytes whose first word is their length.
  std::string efs(0x20 + 64, '\0');
  PutLe(efs, 0, 0x100, 4);
  PutLe(efs, 4, efs.size(), 4);
  efs[9] = 4;
  PutLe(efs, 0x0A, 0x18, 2);
  PutLe(efs, 0x0E, Le(r, 0x28, 2), 2);
  PutLe(efs, 0x10, 64, 4);
  PutLe(efs, 0x14, 0x20, 2);
  for (size_t i = 0; i < 4; ++i) efs[0x18 + 2 * i] = "$EFS"[i];
  PutLe(efs, 0x20, 64, 4);
  if (off + efs.size() + 8 > 1020) return false;
  r.replace(off, efs.size(), efs);
  PutLe(r, off + efs.size(), 0xFFFFFFFF, 4);
  PutLe(r, 0x18, off + efs.size() + 8, 4);
  PutLe(r, 0x28, Le(r, 0x28, 2) + 1, 2);
  for (size_t i = 1; i < count; ++i) {
    r.replace(usa + 2 * i, 2, r.substr(i * 512 - 2, 2));
    r.replace(i * 512 - 2, 2, r.substr(usa, 2));
  }
  v.replace(at, 1024, r);
  std::ofstream(img, std::ios::binary | std::ios::trunc) << v;
  return true;
}

// NTFS whose new files are compressed, holding packed.bin with the first chunk of its first unit
// broken, and secret.doc marked encrypted.
TMadeImage MakeNotesImage(const TTempDir& dir) {
  TMadeImage image;
  for (const char* tool : {"mkntfs", "ntfscp", "ntfsinfo", "istat"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / "walk-notes.img";
  { std::ofstream(image.Path, std::ios::binary | std::ios::trunc); }
  if (truncate(image.Path.c_str(), 16 << 20) != 0 || !Run({"mkntfs", "-F", "-Q", "-q", "-C", "-c", "4096", image.Path})) {
    image.Why = "mkntfs failed";
    return image;
  }
  if (!Run({"ntfscp", "-f", image.Path, dir.WriteFile("packed.src", HalfZeros(300000, 3)), "packed.bin"}) ||
      !Run({"ntfscp", "-f", image.Path, dir.WriteFile("secret.src", Pattern(9000, 4)), "secret.doc"})) {
    image.Why = "ntfscp failed";
    return image;
  }
  const int64_t packed = InodeOf(image.Path, "packed.bin"), secret = InodeOf(image.Path, "secret.doc");
  const int64_t first = packed > 0 ? FirstDataCluster(image.Path, packed) : -1;
  if (secret <= 0 || first <= 0) {
    image.Why = "the files were not found";
    return image;
  }
  {
    // The first token of the first chunk becomes a back-reference with nothing before it.
    std::fstream f(image.Path, std::ios::in | std::ios::out | std::ios::binary);
    char flags = 0;
    f.seekg(first * 4096 + 2);
    f.get(flags);
    f.seekp(first * 4096 + 2);
    f.put(static_cast<char>(flags | 1));
  }
  if (!MakeEncrypted(image.Path, "secret.doc", secret)) image.Why = "the record of secret.doc could not be changed";
  return image;
}

class NtfsNotesWalk : public WalkTest {};

TEST_F(NtfsNotesWalk, TheSaveNamesAnUndecodableFileAndAnEncryptedOneWithWhatWasSaved) {
  const TMadeImage image = MakeNotesImage(Images);
  if (!image) GTEST_SKIP() << image.Why;
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(BrowseImage(image.Path));
    ASSERT_TRUE(OpenFolderListing("secret.doc"));
    ASSERT_GE(GridRow("packed.bin"), 0);
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = Fake.Asked.back();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_dataincomplete", "packed.bin")), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_rawform", "secret.doc", "secret.doc.$efs")), std::string::npos)
        << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  // Below the folder the save made: the raw form in place of the encrypted file, and the broken unit of
  // the other file as zeros.
  std::map<std::string, std::string> saved;
  for (const auto& [rel, sha] : FilesBelow(saveFolder)) saved[rel.substr(rel.rfind('/') + 1)] = sha;
  EXPECT_TRUE(saved.count("secret.doc.$efs")) << "the raw form was not written";
  EXPECT_FALSE(saved.count("secret.doc")) << "the encrypted bytes were saved as the file";
  const std::string packed = HalfZeros(300000, 3);
  EXPECT_EQ(saved["packed.bin"], Sha256Hex(std::string(65536, '\0') + packed.substr(65536)));
}

}  // namespace ntfsnotes_test

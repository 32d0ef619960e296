// ctest-labels: ntfs;ntfs-n2
// Saving every item of an NTFS image through the engine's save worker gives the same (path, size,
// SHA-256) set as tsk_recover for main streams and icat for named streams. The intended differences
// are applied to The Sleuth Kit's side before comparing: blanks and the other characters the safe-name
// rules replace, empty files, which tsk_recover does not write, and named streams, which tsk_recover
// leaves out and the program saves as sibling files "file:stream".

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <tuple>

#include "core/logging.h"
#include "core/mainthreadqueue.h"
#include "engine/recovery.h"
#include "engine/recoverythreads.h"
#include "readers/registerreaders.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/quietlistener.h"
#include "tests/support/tempdir.h"

namespace savecheck_test {
namespace fs = std::filesystem;

// Answers every question about an existing file 2, noting the names asked about.
class TOverwriteNotes : public TQuietListener {
public:
  int32_t RecoveryConfirmOverwrite(const std::string& name) override {
    Overwrites.push_back(name);
    return 2;
  }
  std::vector<std::string> Overwrites;
};

using TEntry = std::tuple<std::string, int64_t, std::string>;  // path, size, SHA-256

std::string Sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string FileData(const fs::path& p) {
  return TTempDir::ReadFile(p.string());
}

// Every regular file below root, by its path relative to root.
std::set<TEntry> Tree(const fs::path& root) {
  std::set<TEntry> out;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string data = FileData(e.path());
    out.emplace(fs::relative(e.path(), root).generic_string(), static_cast<int64_t>(data.size()), Sha256(data));
  }
  return out;
}

// The program's safe-name rule for a named stream's part of its side file, as far as these images use it.
std::string SafePart(std::string s) {
  for (char& c : s) {
    if (c == ' ' || c == '*' || c == '?' || c == '|' || c == '<' || c == '>' || c == '"' || c == '\\') c = '_';
    if (c == '(') c = '[';
    if (c == ')') c = ']';
  }
  return s;
}

// tsk_recover's main streams, each under its own name, plus icat's named streams, named as the program
// names their side files.
std::set<TEntry> Expected(const std::string& img, const fs::path& work) {
  const fs::path out = work / "tsk";
  fs::create_directories(out);
  int rc = -1;
  RunCapture({"tsk_recover", "-a", img, out.string()}, &rc);
  EXPECT_EQ(rc, 0);
  std::set<TEntry> expected;
  std::set<std::string> written;
  for (auto& [path, size, hash] : Tree(out)) {
    expected.emplace(path, size, hash);
    written.insert(path);
  }
  for (auto& e : Fls(img)) {
    if (e.Type != 'r' || e.Deleted || e.Path[0] == '$') continue;
    const std::string stream = e.Stream();
    if (stream.empty()) {
      // tsk_recover writes no file for an empty main stream; the program saves it.
      if (written.count(e.Path) || !Icat(img, e.Ref()).empty()) continue;
      expected.emplace(e.Path, 0, Sha256(""));
      continue;
    }
    const std::string data = Icat(img, e.Ref());
    const std::string file = e.Path.substr(0, e.Path.size() - stream.size() - 1);
    expected.emplace(file + ":" + SafePart(stream), static_cast<int64_t>(data.size()), Sha256(data));
  }
  return expected;
}

// Browses the image through the engine and saves the root's items below dir.
std::set<TEntry> Saved(const std::string& img, const fs::path& dir) {
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(img);
  TOverwriteNotes listener;
  TRecovery engine;
  engine.FListener = &listener;
  EXPECT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanBrowse;
  engine.openDiskAsVolume(true);
  TVolumeItem* root = engine.FRootItem;
  EXPECT_NE(root, nullptr);
  if (!root) return {};
  if (!root->hasChildren()) root->addChildren(0, 0);
  TVolumeItemList items;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) items.PushBack(root->getChild(i, true));
  fs::create_directories(dir);
  engine.FSavePath = dir.string();
  TRecoveryThread* worker = engine.startSave(items);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!worker->isDone() && std::chrono::steady_clock::now() < deadline) {
    MainThreadQueue().Drain();
    MainThreadQueue().WaitForWork(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(worker->isDone()) << "save hangs";
  engine.waitForActiveRecoveryThread();
  EXPECT_EQ(engine.FSaveParams->FErrorCount, 0);
  EXPECT_TRUE(listener.Overwrites.empty()) << listener.Overwrites.front();
  engine.FListener = nullptr;
  return Tree(dir);
}

void ExpectSameAsTsk(const std::string& img, const fs::path& work, size_t minFiles) {
  const std::set<TEntry> expected = Expected(img, work);
  const std::set<TEntry> saved = Saved(img, work / "saved");
  std::vector<TEntry> missing, extra;
  std::set_difference(expected.begin(), expected.end(), saved.begin(), saved.end(), std::back_inserter(missing));
  std::set_difference(saved.begin(), saved.end(), expected.begin(), expected.end(), std::back_inserter(extra));
  for (auto& [p, s, h] : missing) ADD_FAILURE() << img << ": not saved as tsk has it: " << p << " " << s << " " << h;
  for (auto& [p, s, h] : extra) ADD_FAILURE() << img << ": saved but not in tsk: " << p << " " << s << " " << h;
  EXPECT_GE(expected.size(), minFiles);
}

TEST(NTFSSaveCheck, MkntfsImagesEqualTsk) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("tsk_recover")) GTEST_SKIP() << "tool missing: tsk_recover";
  for (const bool compressed : {false, true}) {
    TTempDir dir;
    const std::string img = dir / "i.img";
    ASSERT_TRUE(MakeNTFSImage(img, 16, compressed ? std::vector<std::string>{"-C", "-c", "4096"}
                                                  : std::vector<std::string>{"-c", "1024"}));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("a", "hello world\n"), "with blank.txt"));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("b", ""), "empty.txt"));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("c", RandomBytes(300001, 1)), "r(1).bin"));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("d", std::string(200000, '\0') + "x" + RandomBytes(5000, 2)), "zeros.bin"));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("e", RandomBytes(7000, 3)), "r(1).bin", "side stream"));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("f", "small\n"), "with blank.txt", "s"));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("g", "odd\n"), "a*b?<c>|\"d\\e"));
    ExpectSameAsTsk(img, dir.Path, 4);
  }
}

TEST(NTFSSaveCheck, FragmentedImageEqualsTsk) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("tsk_recover")) GTEST_SKIP() << "tool missing: tsk_recover";
  TTempDir dir;
  const std::string img = dir.WriteFile("frag.img", DecompressXz(SourceDir() + "/tests/ntfs/data/frag.img.xz"));
  ExpectSameAsTsk(img, dir.Path, 10);
}

}  // namespace savecheck_test

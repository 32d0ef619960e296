// The raw scan driver under the engine's scan loop, with scripted format analysers over small images:
// names and folders, the close at the next detection, skips, size limits, filters and ownership,
// the pre-match, carved data reads and the wipe.
// ctest-labels: carving-core
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <ostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../engine/ops_fakes.h"
#include "../engine/scan_fakes.h"
#include "smallpng.h"
#include "fs/fat/fatvolume.h"
#include "readers/registerreaders.h"
#include "tests/support/envscope.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "carving/rawanalyser.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "storage/imagedisk.h"

namespace rawdriver_test {

// Cases name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace TRecoveryOption;
// The unit every detection offset is a multiple of: a detection at 10 * kBlock sits at byte 5120,
// which is the offset the log lines quote, and its item is named after the block number, as in
// 10.pic.
constexpr int64_t kBlock = 512;
constexpr int64_t kDiskBlocks = 8192;  // 4 MiB
// A file whose end nothing fixes runs to this size, 4194304 bytes; a find at 200 * kBlock with
// nothing after it becomes 4194304 - 102400 = 4091904 bytes.
constexpr int64_t kDiskSize = kDiskBlocks * kBlock;
// 1048576, the MaxLostFileSize that the size-limit log lines quote.
constexpr int64_t kMiB = 1 << 20;

// One scripted answer. The analyser gives it only when the stream stands exactly at `at`. The
// cases use a stop of 0 for an end the analyser does not know, so such a file runs to the next
// detection or to the disk's end.
struct TDetection {
  int64_t at;  // candidate offset the analyser answers at
  std::string mime;
  int64_t start;
  int64_t stop;
  // Marks stop as the least end the header gives, not the real end; a later find inside it still
  // closes the file and the file is told as damaged.
  bool minimum = false;
  int64_t walked = 0;  // the last byte before the last unit its walk met (0: the end is declared)
};

// Everything one scripted analyser does. Each TCarveRun slot copies it into every analyser its
// factory builds.
struct TScript {
  const char* className;
  std::vector<std::pair<std::string, std::string>> mimes;  // mime, extension
  std::vector<TDetection> detections;
  // Signatures offered to the pre-match; a script without them is never offered a block while the
  // pre-match is on.
  std::vector<TSignature> group;  // registered when not empty
  // The default of -1 leaves the analyser's own stop untouched.
  int64_t finishStop = -1;        // Finish moves Stop here when set
  bool leaveBigEndian = false;    // a broken analyser that forgets to switch back
};

// Shared between a TCarveRun and every analyser its slot creates, so the test can read it after
// the scan. tried holds every position Analyse was called at, whether or not it answered there.
struct TTrace {
  std::vector<int64_t> tried;
  int finishes = 0;
};

class TScriptedAnalyser : public TStreamAnalyser {
public:
  // Every mime is registered with its extension; the driver's filter and its item names are built
  // from these entries.
  TScriptedAnalyser(const TScript& script, std::shared_ptr<TTrace> trace)
      : TStreamAnalyser(script.className), FScript(script), FTrace(std::move(trace)) {
    for (const auto& [mime, ext] : script.mimes) AddMimeEntry(mime, ext, "ico_test", "scripted");
  }
  // The position is recorded before any matching, so tried also lists offsets where the script has
  // no answer. The first detection whose `at` equals the position wins; any other position returns
  // false.
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t at = stream.Position();
    FTrace->tried.push_back(at);
    // Runs on every call, before the match, so the stream is left big endian even where nothing is
    // detected; the debug-build death test depends on this.
    if (FScript.leaveBigEndian) stream.SetLittleEndian(false);
    for (const TDetection& d : FScript.detections) {
      if (d.at != at) continue;
      result.MimeType = d.mime;
      result.Start = d.start;
      result.Stop = d.stop;
      result.StopIsMinimum = d.minimum;
      result.Walked = d.walked;
      return true;
    }
    return false;
  }
  // Counts every call so a test can check it ran once per accepted file, and changes the stop only
  // when finishStop is 0 or more.
  bool Finish(TComfortDataStream&, TAnalyseResult& result) override {
    ++FTrace->finishes;
    if (FScript.finishStop >= 0) result.Stop = FScript.finishStop;
    return true;
  }
  // With an empty group nothing is added for this id.
  void RegisterSignatures(TSigMatcher& matcher, uint8_t id) override {
    if (!FScript.group.empty()) matcher.AddSignatures(id, FScript.group);
  }

private:
  TScript FScript;
  std::shared_ptr<TTrace> FTrace;
};

// Images are read-only disks; the wipe tests need one that writes through to its file.
class TWritableImage : public TImageDisk {
public:
  // The path is kept because each write opens the file again.
  explicit TWritableImage(const std::string& path) : TImageDisk(path, "TWritableImage"), FPath(path) {}
  // Writes count blocks at first * block size; first 10 and count 3 write 1536 bytes at 5120.
  // Without O_CREAT the image must already exist. A failed open or a short write returns false,
  // and the descriptor is closed in both outcomes.
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override {
    // Checked before the open, so a refused write never touches the file.
    if (RefuseWrites) return false;
    const int fd = ::open(FPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const size_t bytes = static_cast<size_t>(count) * GetBlockSize();
    const bool ok = pwrite(fd, buffer, bytes, first * GetBlockSize()) == static_cast<ssize_t>(bytes);
    ::close(fd);
    return ok;
  }

  // What a card with its write protection on does, whatever rights the test runs with.
  bool RefuseWrites = false;

private:
  std::string FPath;
};

// One row of the driver table; DriverTable.Carves runs each row as its own test.
struct TDriverCase {
  const char* name;
  std::vector<TScript> scripts;
  // Switches UseSigMatcherInRawAnalyser for the run.
  bool preMatch = false;
  // Copied into the engine's FMimeFilter.
  std::string filter;
  std::vector<std::pair<int64_t, std::string>> plants;  // bytes written to the image
  uint64_t options = 0;                                  // switched on besides the defaults
  int64_t minSize = 0;
  // Read only when options switches useMaxLostFileSize on, because Carves turns both size options
  // off first.
  int64_t maxSize = 0x7FFFFFFF;
  std::vector<std::string> expected;  // "folder/sub/name size", sorted
  std::vector<std::pair<std::string, TDoubtReason>> told;  // item name, the reason it is told for
  std::vector<std::string> logs;
  // Script indices match both scripts and TCarveRun::Traces.
  std::vector<std::pair<size_t, int64_t>> neverTried;  // (script, offset)
  std::vector<std::pair<size_t, int64_t>> tried;
};

// A failing row names itself, not its bytes.
void PrintTo(const TDriverCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// The row's name as a test name: its words run together, each begun in capitals.
std::string TestName(const std::string& name) {
  // gtest accepts only letters, digits and underscores in a test name. "a mime without a slash"
  // becomes "AMimeWithoutASlash", and "the pre-match" becomes "ThePreMatch", since the hyphen also
  // starts a new word.
  std::string out;
  bool upper = true;
  for (char ch : name) {
    // The cast keeps isalnum and toupper away from negative char values, which would be undefined
    // behaviour.
    if (std::isalnum(static_cast<unsigned char>(ch))) {
      out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
      upper = false;
    } else {
      upper = true;
    }
  }
  return out;
}

// One carving scan of a 4 MiB image through the engine; the driver is the only scanner unless the
// caller registered a file-system kind with a scanner.
class TCarveRun {
public:
  // One trace per script, so Traces[i] follows scripts[i]. The factory captures its script by
  // value and its trace by shared pointer, so every analyser it makes writes to the same trace.
  // The plants go into the sparse image before the disk opens it.
  TCarveRun(const std::vector<TScript>& scripts, const std::vector<std::pair<int64_t, std::string>>& plants = {}) {
    std::vector<TFormatSlot> slots;
    for (const TScript& s : scripts) {
      auto trace = std::make_shared<TTrace>();
      Traces.push_back(trace);
      slots.push_back({s.className, [s, trace](const TFormatContext&) { return new TScriptedAnalyser(s, trace); }});
    }
    RegisterCarvingAnalyser([slots](TRecovery* e) { return new TRawAnalyser(e, slots); });
    Image = MakeSparseImage(Dir, "carve.img", kDiskSize);
    for (const auto& [ofs, bytes] : plants) WriteAt(Image, ofs, bytes.data(), bytes.size());
    Disk = std::make_unique<TWritableImage>(Image);
    Engine = std::make_unique<TRecovery>();
    // The engine keeps a raw pointer to Disk, which lives as long as this run.
    EXPECT_TRUE(Engine->setDisk(Disk.get()));
    Engine->FScanType = TScanType::scanLostFiles;
  }
  // The engine holds a raw pointer to Disk, so it goes first; both are gone before Dir removes the
  // image's folder.
  ~TCarveRun() {
    Engine.reset();
    Disk.reset();
  }
  TRawAnalyser* Raw() { return dynamic_cast<TRawAnalyser*>(Engine->FRawAnalyser.get()); }

  // Every file under the result root as "path size", sorted.
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    std::vector<std::pair<TVolumeItem*, std::string>> stack{{Engine->FRootItem, ""}};
    while (!stack.empty()) {
      auto [item, prefix] = stack.back();
      stack.pop_back();
      for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
        TVolumeItem* c = item->getChild(i, true);
        const std::string path = prefix + c->getName();
        if (c->isContainer())
          stack.push_back({c, path + "/"});
        else
          out.push_back(path + " " + std::to_string(c->getSize()));
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Visits every item. The last item with that name wins, and an item that is not a TRawVolumeItem
  // gives nullptr, as does a name that no item has.
  TRawVolumeItem* FindItem(const std::string& name) {
    TRawVolumeItem* found = nullptr;
    bool changed = false;
    Engine->FRootItem->walkChildren(
        [&](TVolumeItem* i, bool&, bool&) {
          if (i->getName() == name) found = dynamic_cast<TRawVolumeItem*>(i);
        },
        false, true, 0, changed);
    return found;
  }

  TTempDir Dir;
  std::string Image;
  std::unique_ptr<TWritableImage> Disk;
  std::unique_ptr<TRecovery> Engine;
  std::vector<std::shared_ptr<TTrace>> Traces;
};

// Builds the same "path size" form that Items produces.
std::string Entry(const std::string& path, int64_t size) { return path + " " + std::to_string(size); }

// A type of no kind the carving checks: the driver's own behaviour, whatever bytes the image holds.
const TScript kPicture{"TPictureScript", {{"image/x-picture", "pic"}}, {}};

// Each block builds one row and names only the fields it needs.
std::vector<TDriverCase> DriverCases() {
  std::vector<TDriverCase> cases;
  {
    TDriverCase c{"two detections with unknown ends", {kPicture}};
    // Each file runs to the next find: 100.pic covers blocks 100 to 199, 100 * 512 = 51200 bytes,
    // and 200.pic runs to the disk's end.
    c.scripts[0].detections = {{100 * kBlock, "image/x-picture", 100 * kBlock, 0}, {200 * kBlock, "image/x-picture", 200 * kBlock, 0}};
    c.expected = {Entry("image/x-picture/100.pic", 100 * kBlock), Entry("image/x-picture/200.pic", kDiskSize - 200 * kBlock)};
    c.logs = {"average analyser call time (TPictureScript): "};
    cases.push_back(c);
  }
  {
    // The folder follows the mime: a mime with no slash gets one folder, and an empty extension
    // leaves the name as the bare block number.
    TDriverCase c{"a mime without a slash and one without an extension",
                  {{"TPlain", {{"plainmime", "pm"}, {"text/noext", ""}}, {}}}};
    c.scripts[0].detections = {{10 * kBlock, "plainmime", 10 * kBlock, 0}, {20 * kBlock, "text/noext", 20 * kBlock, 0}};
    c.expected = {Entry("plainmime/10.pm", 10 * kBlock), Entry("text/noext/20", kDiskSize - 20 * kBlock)};
    cases.push_back(c);
  }
  {
    // An end its header declares proves nothing of the bytes before it: a newer file may lie there.
    TDriverCase c{"a declared end is looked inside and a find there cuts the file", {kPicture}};
    // The declared end is block 2057's last byte. The find at block 11 cuts 10.pic to one block
    // and marks it told, and 11.pic runs from block 11 up to block 2058, 2047 blocks. The scan
    // must still try blocks 2057 and 2058.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + kMiB - 1},
                               {11 * kBlock, "image/x-picture", 11 * kBlock, 0},
                               {2058 * kBlock, "image/x-picture", 2058 * kBlock, 0}};
    c.expected = {Entry("image/x-picture/10.pic", kBlock), Entry("image/x-picture/11.pic", 2047 * kBlock),
                  Entry("image/x-picture/2058.pic", kDiskSize - 2058 * kBlock)};
    c.told = {{"10.pic", TDoubtReason::AnotherFileInside}};
    c.tried = {{0, 11 * kBlock}, {0, 2057 * kBlock}, {0, 2058 * kBlock}};
    cases.push_back(c);
  }
  {
    // An archive's later entry, a movie's last box: the same analyser finds the file's own tail.
    TDriverCase c{"a find of the same kind ending where the open file ends is its own tail", {kPicture}};
    // The find at block 500 gives the same end as the open file, so the scan tried it there but
    // made no item, and 10.pic keeps its full MiB.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + kMiB - 1},
                               {500 * kBlock, "image/x-picture", 500 * kBlock, 10 * kBlock + kMiB - 1},
                               {2058 * kBlock, "image/x-picture", 2058 * kBlock, 0}};
    c.expected = {Entry("image/x-picture/10.pic", kMiB), Entry("image/x-picture/2058.pic", kDiskSize - 2058 * kBlock)};
    c.tried = {{0, 500 * kBlock}};
    c.logs = {"ignoring (the open file's own tail)"};
    cases.push_back(c);
  }
  {
    TDriverCase c{"the units a walk met are stepped over and the scan resumes after them", {kPicture}};
    // walked = 5120 + 1048574 = 1053694, which lies in block 2057 at 1053184, the skip target in
    // the log. Blocks 11 through 2057 are never offered, and the next offer is block 2058.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + kMiB - 1, false,
                                10 * kBlock + kMiB - 2},
                               {11 * kBlock, "image/x-picture", 11 * kBlock, 0},
                               {2058 * kBlock, "image/x-picture", 2058 * kBlock, 0}};
    c.expected = {Entry("image/x-picture/10.pic", kMiB), Entry("image/x-picture/2058.pic", kDiskSize - 2058 * kBlock)};
    c.neverTried = {{0, 11 * kBlock}, {0, 2057 * kBlock}};
    c.tried = {{0, 2058 * kBlock}};
    c.logs = {"skipScanToOfs from=5120 to=1053184"};
    cases.push_back(c);
  }
  {
    // A video whose boxes give its end is whole, however large; the scan resumes after the units it walked.
    TDriverCase c{"a known end beyond the maximum is kept whole", {kPicture}};
    // A known end of 3 MiB from block 10 ends before block 6154. The walk hides block 2058 from
    // the carving, and the next find, at 6200, is a separate 1024-byte file.
    c.options = useMaxLostFileSize;
    c.maxSize = kMiB;
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 3 * kMiB - 1, false,
                                10 * kBlock + 3 * kMiB - 2},
                               {2058 * kBlock, "image/x-picture", 2058 * kBlock, 0},
                               {6200 * kBlock, "image/x-picture", 6200 * kBlock, 6200 * kBlock + 1023}};
    c.expected = {Entry("image/x-picture/10.pic", 3 * kMiB), Entry("image/x-picture/6200.pic", 1024)};
    c.neverTried = {{0, 2058 * kBlock}};
    c.logs = {"image/x-picture at 5120 exceeds MaxLostFileSize, size: 3145728 > 1048576; its end is known: kept whole"};
    cases.push_back(c);
  }
  {
    TDriverCase c{"an unknown end is cut to the maximum and told", {kPicture}};
    c.options = useMaxLostFileSize;
    c.maxSize = kMiB;
    // From block 10, the next find at 3000 would give 2990 blocks, 1530880 bytes, which is over
    // the 1048576 limit, so the file is cut and told. From 3000 to 6010 is 1541120 bytes and is
    // cut the same way. 6010 declares 100 bytes.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 0},
                               {3000 * kBlock, "image/x-picture", 3000 * kBlock, 0},
                               {6010 * kBlock, "image/x-picture", 6010 * kBlock, 6010 * kBlock + 99}};
    c.expected = {Entry("image/x-picture/10.pic", kMiB), Entry("image/x-picture/3000.pic", kMiB),
                  Entry("image/x-picture/6010.pic", 100)};
    c.told = {{"10.pic", TDoubtReason::CutAtSizeLimit}, {"3000.pic", TDoubtReason::CutAtSizeLimit}};
    c.logs = {"image/x-picture at 5120: its end is not known; cut at MaxLostFileSize, size: 1530880 > 1048576"};
    cases.push_back(c);
  }
  {
    TDriverCase c{"an unknown end within the maximum is neither cut nor told", {kPicture}};
    c.options = useMaxLostFileSize;
    c.maxSize = 4 * kMiB;
    // Block 10 to block 6010 is 6000 blocks, 3072000 bytes, which is under the 4194304 limit, so
    // the file is kept as found.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 0}, {6010 * kBlock, "image/x-picture", 6010 * kBlock, 6010 * kBlock + 99}};
    c.expected = {Entry("image/x-picture/10.pic", 6000 * kBlock), Entry("image/x-picture/6010.pic", 100)};
    cases.push_back(c);
  }
  {
    // The zip script also lists image/cdr, which the filter matches, so it still runs at block 10.
    // Its zip answer is inactive and dropped, and the picture script then gets the same offset.
    TDriverCase c{"a detection of an inactive type lets the next analyser try the same offset",
                  {{"TZipScript", {{"application/zip-compressed", "zip"}, {"image/cdr", "cdr"}}, {}}, kPicture}};
    c.filter = "image/*";
    c.scripts[0].detections = {{10 * kBlock, "application/zip-compressed", 10 * kBlock, 0}};
    c.scripts[1].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 99}};
    c.expected = {Entry("image/x-picture/10.pic", 100)};
    c.tried = {{0, 10 * kBlock}, {1, 10 * kBlock}};
    c.logs = {"ignoring (mime type not active)"};
    cases.push_back(c);
  }
  {
    // The later analyser owns the type in the registry; the earlier one still runs under its filter.
    TDriverCase c{"a mime of two analysers enables both",
                  {{"TOle2Script", {{"application/ole2", "ole2"}, {"application/msword", "doc"}}, {}},
                   {"TBulkScript", {{"application/msword", "doc2"}}, {}}}};
    // Both scripts list application/msword. The item takes the extension of the analyser that
    // found it, "doc", not the later script's "doc2".
    c.filter = "application/msword";
    c.scripts[0].detections = {{10 * kBlock, "application/msword", 10 * kBlock, 10 * kBlock + 4095}};
    c.expected = {Entry("application/msword/10.doc", 4096)};
    cases.push_back(c);
  }
  {
    TDriverCase c{"a known size below the minimum is not accepted and hides nothing", {kPicture}};
    c.options = useMinLostFileSize;
    c.minSize = 4096;
    // 1000 bytes is below the 4096 minimum. The detection is dropped without hiding its range, so
    // block 11 is still tried and the find at 12 is kept.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 999},
                               {12 * kBlock, "image/x-picture", 12 * kBlock, 12 * kBlock + 4999}};
    c.expected = {Entry("image/x-picture/12.pic", 5000)};
    c.tried = {{0, 11 * kBlock}};
    c.logs = {"image/x-picture at 5120 is below MinLostFileSize, size: 1000 < 4096"};
    cases.push_back(c);
  }
  {
    TDriverCase c{"a file closed below the minimum makes no item", {kPicture}};
    c.options = useMinLostFileSize;
    c.minSize = 4096;
    // 10.pic closes at block 12 with 1024 bytes, which is below 4096, so only 12.pic remains.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 0}, {12 * kBlock, "image/x-picture", 12 * kBlock, 0}};
    c.expected = {Entry("image/x-picture/12.pic", kDiskSize - 12 * kBlock)};
    cases.push_back(c);
  }
  {
    TDriverCase c{"an end at the disk size is invalid and the file runs to the next detection", {kPicture}};
    // The last valid byte is kDiskSize - 1, so an end of kDiskSize is rejected and the file ends
    // at the next find, one block later. 11.pic's end of kDiskSize - 1 is accepted: 4194304 - 5632
    // = 4188672 bytes.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, kDiskSize},
                               {11 * kBlock, "image/x-picture", 11 * kBlock, kDiskSize - 1}};
    c.expected = {Entry("image/x-picture/10.pic", kBlock), Entry("image/x-picture/11.pic", kDiskSize - 11 * kBlock)};
    c.logs = {"invalid size or end pos"};
    cases.push_back(c);
  }
  {
    TDriverCase c{"an end before the start is invalid", {kPicture}};
    // An end before the start is rejected like one past the disk, so the file runs to the disk's
    // end.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock - 5}};
    c.expected = {Entry("image/x-picture/10.pic", kDiskSize - 10 * kBlock)};
    c.logs = {"invalid size or end pos"};
    cases.push_back(c);
  }
  {
    TDriverCase c{"a start before the candidate is moved to it", {kPicture}};
    // The start is clamped to 5120 while the stop stays at 5219, giving 100 bytes, and the
    // analyser is logged as broken.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock - 100, 10 * kBlock + 99}};
    c.expected = {Entry("image/x-picture/10.pic", 100)};
    c.logs = {"Streamanalyser is BROKEN (TPictureScript): start < scandiskofs"};
    cases.push_back(c);
  }
  {
    // The least size a header gives proves nothing of its bytes either: a find inside it ends the file.
    TDriverCase c{"a file closed inside the least size its header gives is told", {kPicture}};
    // The least end is block 19's last byte. The find at 15 cuts 10.pic to 5 blocks and marks it
    // told, and 15.pic runs to the find at 30, 15 blocks.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 20 * kBlock - 1, true},
                               {15 * kBlock, "image/x-picture", 15 * kBlock, 0},
                               {30 * kBlock, "image/x-picture", 30 * kBlock, 0}};
    c.expected = {Entry("image/x-picture/10.pic", 5 * kBlock), Entry("image/x-picture/15.pic", 15 * kBlock),
                  Entry("image/x-picture/30.pic", kDiskSize - 30 * kBlock)};
    c.told = {{"10.pic", TDoubtReason::AnotherFileInside}};
    c.tried = {{0, 15 * kBlock}};
    cases.push_back(c);
  }
  {
    TDriverCase c{"a file closed past the least size its header gives is not told", {kPicture}};
    // The next find is at block 20, the first block past the least end, so 10.pic closes at
    // exactly its least size of 10 blocks and is not told.
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 20 * kBlock - 1, true},
                               {20 * kBlock, "image/x-picture", 20 * kBlock, 0}};
    c.expected = {Entry("image/x-picture/10.pic", 10 * kBlock), Entry("image/x-picture/20.pic", kDiskSize - 20 * kBlock)};
    cases.push_back(c);
  }
  {
    TDriverCase c{"finish may move the end", {kPicture}};
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 0}};
    // Finish sets the stop to 5419, so the unknown end becomes 300 bytes.
    c.scripts[0].finishStop = 10 * kBlock + 299;
    c.expected = {Entry("image/x-picture/10.pic", 300)};
    cases.push_back(c);
  }
  {
    // The group's offsets match where the planted strings hold "CARV" and "ED". Block 30 holds
    // both and is offered; block 40 lacks "ED" and is not. The full match in the last block is not
    // offered either, and the script without signatures is never tried.
    TDriverCase c{"the pre-match offers only blocks that hold a signature group",
                  {{"TSigScript", {{"image/x-sig", "sig"}}, {}, {{0, Sig("CARV")}, {6, Sig("ED")}}},
                   {"TNoSigScript", {{"image/x-nosig", "ns"}}, {}}}};
    c.preMatch = true;
    c.plants = {{30 * kBlock, "CARV..ED"}, {40 * kBlock, "CARV...."}, {kDiskSize - 512, "CARV..ED"}};
    c.scripts[0].detections = {{30 * kBlock, "image/x-sig", 30 * kBlock, 30 * kBlock + 7}};
    c.scripts[1].detections = {{50 * kBlock, "image/x-nosig", 50 * kBlock, 0}};
    c.expected = {Entry("image/x-sig/30.sig", 8)};
    c.tried = {{0, 30 * kBlock}};
    c.neverTried = {{0, 40 * kBlock}, {0, kDiskSize - 512}, {1, 50 * kBlock}};
    c.logs = {"SigMatchCount=1"};
    cases.push_back(c);
  }
  {
    // With the pre-match off, planted bytes are irrelevant: each script is tried at blocks with no
    // signature, including the last block.
    TDriverCase c{"without the pre-match every enabled analyser is tried at every block",
                  {{"TSigScript", {{"image/x-sig", "sig"}}, {}, {{0, Sig("CARV")}}}, {"TNoSigScript", {{"image/x-nosig", "ns"}}, {}}}};
    c.scripts[1].detections = {{50 * kBlock, "image/x-nosig", 50 * kBlock, 50 * kBlock + 9}};
    c.expected = {Entry("image/x-nosig/50.ns", 10)};
    c.tried = {{0, 40 * kBlock}, {0, kDiskSize - 512}, {1, 50 * kBlock}};
    cases.push_back(c);
  }
  {
    TDriverCase c{"an invalid filter carves nothing", {kPicture}};
    // The trailing "|" leaves an empty piece, the filter is rejected, and no analyser is called at
    // all.
    c.filter = "image/*|";
    c.scripts[0].detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 0}};
    c.neverTried = {{0, 10 * kBlock}};
    c.logs = {"Empty piece in expression : image/*|"};
    cases.push_back(c);
  }
  return cases;
}

// Capture, the captured log the checks search, comes from ScanTest.
class DriverTable : public ScanTest, public ::testing::WithParamInterface<TDriverCase> {};

TEST_P(DriverTable, Carves) {
  const TDriverCase& c = GetParam();
  SCOPED_TRACE(c.name);
  TCarveRun run(c.scripts, c.plants);
  TRecovery& e = *run.Engine;
  // Both size limits are switched off before the row's options are switched on, so a row enables
  // only what it names.
  e.setOption(UseSigMatcherInRawAnalyser, c.preMatch);
  e.setOption(useMinLostFileSize, false);
  e.setOption(useMaxLostFileSize, false);
  e.setOption(c.options, true);
  e.scanParams->MinLostFileSize = c.minSize;
  e.scanParams->MaxLostFileSize = c.maxSize;
  e.FMimeFilter = c.filter;
  e.doScan();
  EXPECT_EQ(run.Items(), c.expected);
  // Collects each item marked possibly damaged with its reason, sorted by name to match the row's
  // sorted told list.
  std::vector<std::pair<std::string, TDoubtReason>> told;
  bool changed = false;
  e.FRootItem->walkChildren(
      [&](TVolumeItem* i, bool&, bool&) {
        if (i->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) told.push_back({i->getName(), i->doubtReason()});
      },
      false, true, 0, changed);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, c.told);
  // Each expected log line only has to appear as a substring somewhere in the captured log.
  for (const std::string& line : c.logs) EXPECT_TRUE(Capture->Contains(line)) << line;
  for (auto [script, ofs] : c.tried) {
    const auto& t = run.Traces[script]->tried;
    EXPECT_NE(std::find(t.begin(), t.end(), ofs), t.end()) << "script " << script << " at " << ofs;
  }
  for (auto [script, ofs] : c.neverTried) {
    const auto& t = run.Traces[script]->tried;
    EXPECT_EQ(std::find(t.begin(), t.end(), ofs), t.end()) << "script " << script << " at " << ofs;
  }
  // This holds for every row: no case may log an exception.
  EXPECT_FALSE(Capture->Contains("Exception"));
}

// Rows are named by TestName, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Cases, DriverTable, ::testing::ValuesIn(DriverCases()),
                         [](const ::testing::TestParamInfo<TDriverCase>& info) { return TestName(info.param.name); });

// A file-system scanner that records the blocks it is offered.
class TBlockRecorder : public TAbstractAnalyser {
public:
  // Stands in for a file-system scanner; scan stores the engine's scanDiskOfs at each call, and
  // the test expects one call per 512-byte block.
  TBlockRecorder(TRecovery* e, std::shared_ptr<std::vector<int64_t>> seen)
      : TAbstractAnalyser(e, "TBlockRecorder"), Seen(std::move(seen)) {}
  void scanBegin() override {}
  void scan() override { Seen->push_back(FEngine->scanDiskOfs); }
  void scanEnd() override {}
  uint32_t getPreferredAnalyseSize() override { return 512; }
  // Never lets the engine skip a block on this scanner's behalf.
  bool canSkipBlock(int64_t, bool) override { return false; }
  std::shared_ptr<std::vector<int64_t>> Seen;
};

using DriverSkip = ScanTest;

// The units a walk met hide their blocks only from the carving; the engine steps over them only when the
// carving scans alone.
TEST_F(DriverSkip, OtherScannersStillSeeTheBlocksOfAKnownEnd) {
  // One known end of a MiB whose walk reaches block 2057, as in the table's walk case.
  TScript s = kPicture;
  s.detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + kMiB - 1, false, 10 * kBlock + kMiB - 2}};
  auto seen = std::make_shared<std::vector<int64_t>>();
  // Registers a FAT kind whose scanner is the recorder, so the first run scans with a second
  // scanner beside the carving.
  RegisterFileSystemKind(
      TFileSystemType::FAT, [](TDisk* d, TScanParams* p) -> TVolume* { return new TFakeFsVolume(d, p, TFakeMount::Refuse); },
      [seen](TRecovery* e) { return new TBlockRecorder(e, seen); });
  {
    TCarveRun run({s});
    run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
    run.Engine->doScan();
    // With the recorder present, all 8192 blocks are offered and all 4194304 bytes are counted,
    // yet the carving still never tries block 11.
    EXPECT_EQ(seen->size(), static_cast<size_t>(kDiskBlocks));
    EXPECT_EQ(run.Engine->FScannedBytes, kDiskSize);
    EXPECT_EQ(run.Items(), (std::vector<std::string>{Entry("image/x-picture/10.pic", kMiB)}));
    const auto& t = run.Traces[0]->tried;
    EXPECT_EQ(std::find(t.begin(), t.end(), 11 * kBlock), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), 2058 * kBlock), t.end());
  }
  // Removes the recorder's kind, so the second run has the carving alone.
  ClearFileSystemKinds();
  seen->clear();
  TCarveRun alone({s});
  alone.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  alone.Engine->doScan();
  // Alone, the engine steps over blocks 11 to 2057: 2047 blocks, 1048064 bytes fewer than the
  // disk.
  EXPECT_EQ(alone.Engine->FScannedBytes, kDiskSize - (kMiB - kBlock));
  EXPECT_EQ(alone.Items(), (std::vector<std::string>{Entry("image/x-picture/10.pic", kMiB)}));
}

using CarvedItem = ScanTest;

#ifndef NDEBUG
TEST_F(CarvedItem, AnAnalyserThatLeavesTheStreamBigEndianIsCaughtInDebugBuilds) {
  // The threadsafe style runs the dying statement in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TScript s = kPicture;
  s.leaveBigEndian = true;
  // The dying run cannot remove its image: it makes it inside a folder this test removes.
  TTempDir scratch;
  // TMPDIR points into scratch, so the image the dying child makes lies in a folder the parent
  // removes.
  const TEnvScope temp("TMPDIR", scratch.Path);
  EXPECT_DEATH(
      {
        TCarveRun run({s});
        run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
        run.Engine->doScan();
      },
      "big endian");
}
#endif

TEST_F(CarvedItem, CategoryFolderTakesTheTranslation) {
  TScript s = kPicture;
  s.detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 99}};
  // This script has no translation text, so its top folder stays "video".
  TScript t{"TOther", {{"video/x-odd", "odd"}}, {{20 * kBlock, "video/x-odd", 20 * kBlock, 20 * kBlock + 9}}};
  TCarveRun run({s, t});
  TOpsListener listener;
  listener.Texts["Category_image"] = "Pictures";
  // The listener's "Category_image" text replaces the image top folder; it is unset again before
  // the listener goes out of scope.
  run.Engine->FListener = &listener;
  run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  run.Engine->doScan();
  run.Engine->FListener = nullptr;
  EXPECT_EQ(run.Items(), (std::vector<std::string>{Entry("Pictures/x-picture/10.pic", 100), Entry("video/x-odd/20.odd", 10)}));
}

// The driver checks a file of a kind it knows when it closes it: a PNG the carving ran on past is cut at
// its end chunk and listed exact; one whose bytes are no PNG is told, at the end its analyser gave; an
// open JPEG over blank blocks is told and cut to its first block.
TEST_F(CarvedItem, AFileOfACheckedKindIsCheckedWhenItIsClosed) {
  const std::string png = SmallPng();
  std::string other;
  // At least 20 blocks of text follow the PNG, so the bytes after its end chunk are not blank and
  // the open file would run on to block 40.
  for (int i = 0; other.size() < 20 * kBlock; ++i) other += "another file's line " + std::to_string(i) + "\n";
  TScript s{"TPngScript", {{"image/png", "png"}, {"image/jpeg", "jpg"}}, {}};
  // The PNG at 10 has an unknown end; the PNG at 40 declares 1000 bytes over blank blocks; the
  // JPEG at 60 has an unknown end after four header bytes.
  s.detections = {{10 * kBlock, "image/png", 10 * kBlock, 0},
                  {40 * kBlock, "image/png", 40 * kBlock, 40 * kBlock + 999},
                  {60 * kBlock, "image/jpeg", 60 * kBlock, 0}};
  TCarveRun run({s}, {{10 * kBlock, png + other}, {60 * kBlock, "\xFF\xD8\xFF\xE0"}});
  run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  run.Engine->doScan();
  // Without the checks, 10.png would be 30 blocks and 60.jpg would run to the disk's end; the
  // checks give the PNG's own size and one block.
  EXPECT_EQ(run.Items(), (std::vector<std::string>{Entry("image/jpeg/60.jpg", kBlock),
                                                   Entry("image/png/10.png", int64_t(png.size())),
                                                   Entry("image/png/40.png", 1000)}));
  TRawVolumeItem* whole = run.FindItem("10.png");
  ASSERT_NE(whole, nullptr);
  EXPECT_FALSE(whole->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  std::string read(png.size(), '\0');
  // readData returns the byte count, and the bytes match the planted PNG exactly.
  EXPECT_EQ(whole->readData(0, read.data(), int32_t(read.size())), int32_t(png.size()));
  EXPECT_EQ(read, png);
  for (const char* told : {"40.png", "60.jpg"}) {
    TRawVolumeItem* item = run.FindItem(told);
    ASSERT_NE(item, nullptr) << told;
    EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << told;
    EXPECT_EQ(item->doubtReason(), TDoubtReason::StructureBroken) << told;
  }
  // The log gives the end found for the PNG at 5120.
  EXPECT_TRUE(Capture->Contains("image/png at 5120: its own end lies at " + std::to_string(png.size())));
}

TEST_F(CarvedItem, FinishRunsOncePerAcceptedDetection) {
  TScript s = kPicture;
  s.detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 0}, {20 * kBlock, "image/x-picture", 20 * kBlock, 20 * kBlock + 9}};
  TCarveRun run({s});
  run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  run.Engine->doScan();
  // Two detections are accepted, so Finish runs twice, once for the file closed by the next find
  // and once for the file declared at block 20.
  EXPECT_EQ(run.Traces[0]->finishes, 2);
  TRawVolumeItem* item = run.FindItem("20.pic");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->mimeType(), "image/x-picture");
  EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::DELETED));
  EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS));
  EXPECT_TRUE(item->getParent()->hasFlag(TVolumeItemFlag::DELETED));
  // Both the ID and the first data block are the block number, 20 for 10240.
  EXPECT_EQ(item->getID(), 20);
  EXPECT_EQ(item->getFirstDataBlock(), 20);
  EXPECT_EQ(run.Engine->FStatistic->TotalFilesFound, 2);
}

TEST_F(CarvedItem, ReadDataReadsTheScannedDiskNotTheVolumeOffset) {
  TTempDir dir;
  // The planted bytes lie at 3 MiB + 100; "wrong" lies one volume offset, a MiB, lower.
  const std::string image = MakeSparseImage(dir, "vol.img", 4 * kMiB);
  const std::string planted = "planted bytes of a carved file";
  WriteAt(image, 3 * kMiB + 100, planted.data(), planted.size());
  WriteAt(image, 2 * kMiB + 100, "wrong", 5);
  TImageDisk disk(image);
  ASSERT_TRUE(disk.open(false));
  TScanParams params(0);
  TFakeFsVolume volume(&disk, &params, TFakeMount::Refuse);
  volume.setDiskOffset(kMiB);  // an inner volume: its reads are shifted, carved offsets are not
  // The item is 30 bytes at disk byte 3145828, in block 3145828 / 512 = 6144.
  TRawVolumeItem item("x", &volume, static_cast<int64_t>(planted.size()), 3 * kMiB + 100, (3 * kMiB + 100) / kBlock);
  std::string got(planted.size() + 10, '\0');
  // Asking for 40 bytes returns only 30: reads stop at the item's size.
  EXPECT_EQ(item.readData(0, got.data(), static_cast<int32_t>(got.size())), static_cast<int32_t>(planted.size()));
  EXPECT_EQ(got.substr(0, planted.size()), planted);
  // Offset 8 skips "planted ", so the 6 bytes read are "bytes ".
  EXPECT_EQ(item.readData(8, got.data(), 6), 6);
  EXPECT_EQ(got.substr(0, 6), "bytes ");
  // A read that starts at the item's size returns 0.
  EXPECT_EQ(item.readData(static_cast<int64_t>(planted.size()), got.data(), 4), 0);
  disk.close();
}

TEST_F(CarvedItem, WipeOverwritesEveryBlockOfTheFile) {
  TScript s = kPicture;
  // The file is blocks 10 to 19, 5120 bytes.
  s.detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 5119}};
  TCarveRun run({s});
  run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  std::vector<uint8_t> marks(12 * kBlock);
  // The marks cover blocks 9 to 20, one block on each side of the file. With 251 not dividing 512,
  // each block's pattern differs, so a misplaced write shows.
  for (size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<uint8_t>(i % 251);
  WriteAt(run.Image, 9 * kBlock, marks.data(), marks.size());
  run.Engine->doScan();
  TRawVolumeItem* item = run.FindItem("10.pic");
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(item->getSize(), 5120);
  // A buffer of 3 blocks: the wipe goes in chunks.
  std::vector<uint8_t> buffer(3 * kBlock);
  TWipeParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  // Method 2 with FillWipeBuffer sets the buffer contents the check below compares against.
  params.FWipeMethod = 2;
  params.FillWipeBuffer();
  EXPECT_EQ(item->wipe(&params), TWipeResult::WipeOk);
  EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::WIPED));
  // Exactly the file's 10 blocks are counted, and only one item.
  EXPECT_EQ(params.TotalBytesProcessed, 5120);
  EXPECT_EQ(params.FItemsProcessed, 1);
  const std::vector<uint8_t> after = ReadAt(run.Image, 9 * kBlock, 12 * kBlock);
  for (int64_t b = 0; b < 12; ++b) {
    // Index 0 is block 9 and index 11 is block 20; only indices 1 to 10 lie in the file. Every
    // file block must equal the buffer's first block, and the two neighbours must keep their
    // marks.
    const bool inFile = b >= 1 && b <= 10;
    for (int64_t i = 0; i < kBlock; ++i) {
      const size_t at = static_cast<size_t>(b * kBlock + i);
      ASSERT_EQ(after[at], inFile ? buffer[static_cast<size_t>(i)] : marks[at]) << "block " << 9 + b << " byte " << i;
    }
  }
}

// A file found by its content inside a FAT volume: only the blocks in clusters the table marks free are
// written; a live file's clusters keep their data, and the bytes counted are those written.
TEST_F(CarvedItem, WipeWritesOnlyTheVolumesFreeClusters) {
  // Without the mtools and mkfs.fat programs this test is skipped, not failed.
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "mtype"}) {
    int rc = -1;
    RunCapture({"sh", "-c", std::string("command -v ") + tool}, &rc);
    if (rc != 0) GTEST_SKIP() << "tool missing: " << tool;
  }
  TTempDir dir;
  const std::string img = dir / "fat.img";
  { std::ofstream(img, std::ios::binary); }
  // FAT32 needs at least 65525 clusters, and at one 512-byte sector per cluster 40 MiB gives
  // enough.
  ASSERT_EQ(truncate(img.c_str(), 40 << 20), 0);
  int rc = -1;
  RunCapture({"mkfs.fat", "-F", "32", "-s", "1", img}, &rc);
  ASSERT_EQ(rc, 0);
  // Lowercase and uppercase patterns keep the two files apart when they are searched for in the
  // image.
  std::string live(2048, '\0'), gone(4096, '\0');
  for (size_t i = 0; i < live.size(); ++i) live[i] = static_cast<char>('a' + i % 26);
  for (size_t i = 0; i < gone.size(); ++i) gone[i] = static_cast<char>('A' + i % 26);
  RunCapture({"mcopy", "-i", img, dir.WriteFile("l", live), "::/LIVE.BIN"}, &rc);
  ASSERT_EQ(rc, 0);
  RunCapture({"mcopy", "-i", img, dir.WriteFile("g", gone), "::/GONE.BIN"}, &rc);
  ASSERT_EQ(rc, 0);
  RunCapture({"mdel", "-i", img, "::/GONE.BIN"}, &rc);
  ASSERT_EQ(rc, 0);
  const std::string before = TTempDir::ReadFile(img);
  const size_t liveAt = before.find(live), goneAt = before.find(gone);
  ASSERT_NE(liveAt, std::string::npos);
  // The deleted file's data must lie right after the live file's, so one carved range can cover
  // both.
  ASSERT_EQ(goneAt, liveAt + live.size());

  RegisterAllReaders();
  TWritableImage disk(img);
  TFATVolume volume(&disk, nullptr);
  ASSERT_TRUE(volume.mountFAT(false, false, false));
  // One carved file over both: the live file's four clusters, then the deleted one's eight.
  TRawVolumeItem item("carved.bin", &volume, int64_t(live.size() + gone.size()), int64_t(liveAt),
                      int64_t(liveAt) / kBlock);
  std::vector<uint8_t> buffer(3 * kBlock, 0xAA);
  TWipeParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  // Only the deleted file's free clusters are written, so the wipe is reported as partial and
  // counted once as partial.
  EXPECT_EQ(item.wipe(&params), TWipeResult::WipedInPart);
  // Only the 4096 bytes written are counted, not the item's 6144.
  EXPECT_EQ(params.TotalBytesProcessed, int64_t(gone.size()));
  ASSERT_EQ(params.FInPartCount, 1);
  const std::string after = TTempDir::ReadFile(img);
  EXPECT_EQ(after.substr(liveAt, live.size()), live);
  EXPECT_EQ(after.substr(goneAt, gone.size()), std::string(gone.size(), '\xAA'));
  // The file system still reads the live file whole after the wipe.
  EXPECT_EQ(RunCapture({"mtype", "-i", img, "::/LIVE.BIN"}), live);
}

TEST_F(CarvedItem, WipeOfAReadOnlyImageIsNotReportedAsWiped) {
  TScript s = kPicture;
  s.detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 5119}};
  TCarveRun run({s});
  run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  run.Engine->doScan();
  TRawVolumeItem* item = run.FindItem("10.pic");
  ASSERT_NE(item, nullptr);
  // With mode 0400, writeBlocksImpl's write-only open fails, so every write returns false.
  ASSERT_EQ(chmod(run.Image.c_str(), 0400), 0);
  // A process allowed to write despite the mode, such as root, would really write, so the test is
  // skipped.
  if (::access(run.Image.c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore file modes";
  std::vector<uint8_t> buffer(4096, 0xAA);
  TWipeParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  // No block could be written, so the result is not a partial wipe, and no bytes are counted.
  EXPECT_EQ(item->wipe(&params), TWipeResult::NotOverwrittenCompletely);
  EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::WIPED));
  EXPECT_EQ(params.TotalBytesProcessed, 0);
}

// A wipe whose writes the disk refuses is no file wiped: the finished message counts none.
TEST_F(CarvedItem, WipeThatCannotWriteCountsNoFile) {
  TScript s = kPicture;
  s.detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 5119}};
  TCarveRun run({s});
  run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  run.Engine->doScan();
  TRawVolumeItem* item = run.FindItem("10.pic");
  ASSERT_NE(item, nullptr);
  // Writes are refused at the disk, independent of file modes, so this runs with any rights.
  run.Disk->RefuseWrites = true;
  std::vector<uint8_t> buffer(4096, 0xAA);
  TWipeParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  EXPECT_EQ(item->wipe(&params), TWipeResult::NotOverwrittenCompletely);
  EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::WIPED));
  EXPECT_EQ(params.TotalBytesProcessed, 0);
  // Neither a whole item nor a partial one is counted.
  EXPECT_EQ(params.FItemsProcessed, 0);
  EXPECT_EQ(params.FInPartCount, 0);
}

TEST_F(CarvedItem, WipeRefusesFoldersAndMissingBuffers) {
  TScript s = kPicture;
  s.detections = {{10 * kBlock, "image/x-picture", 10 * kBlock, 10 * kBlock + 99}};
  TCarveRun run({s});
  run.Engine->setOption(UseSigMatcherInRawAnalyser, false);
  run.Engine->doScan();
  TRawVolumeItem* item = run.FindItem("10.pic");
  ASSERT_NE(item, nullptr);
  // A null buffer of size 0 is refused before anything is written.
  TWipeParams params(0, nullptr, 0);
  EXPECT_EQ(item->wipe(&params), TWipeResult::NotWiped);
  std::vector<uint8_t> buffer(4096);
  TWipeParams cancelled(0, buffer.data(), 4096);
  // A cancellation set before the call also returns NotWiped, and the item is not flagged.
  cancelled.cancelOperation = true;
  EXPECT_EQ(item->wipe(&cancelled), TWipeResult::NotWiped);
  EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::WIPED));
}

}  // namespace rawdriver_test

// ctest-labels: engine-model
#include <memory>

#include "../support/capture_sink.h"
#include "core/streams.h"
#include "engine/soundplayer.h"
#include "engine/substream.h"
#include "engine/volumeitemstream.h"
#include "engine_fakes.h"

namespace itemstreams_test {

// Fixture giving each test a fresh stream over a 20-byte fake item; members start in declaration
// order, so Volume exists before Item takes its address and Item before Stream does.
class ItemStreamTest : public LoggedTest {
protected:
  TTestVolume Volume;
  TFakeItem Item{"data", &Volume, false, "0123456789abcdefghij"};
  TVolumeItemStream Stream{&Item};
};

TEST_F(ItemStreamTest, ReadsStopAtTheItemsEnd) {
  char buffer[4096];
  // Seeking -10 from the end of 20 bytes lands at 20 - 10 = 10, so the 4096-byte read gets only
  // the 10 bytes left.
  EXPECT_EQ(Stream.Seek(-10, TSeekOrigin::soEnd), 10);
  EXPECT_EQ(Stream.Read(buffer, 4096), 10);
  EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
  EXPECT_EQ(Stream.Position(), 20);
  EXPECT_EQ(Stream.Read(buffer, 4096), 0);
  EXPECT_EQ(Stream.Seek(0, TSeekOrigin::soEnd), 20);
  EXPECT_EQ(Stream.Size(), 20);
  // A position before the start is kept as given, and reading there yields 0 bytes.
  EXPECT_EQ(Stream.Seek(-3, TSeekOrigin::soBeginning), -3);  // not clamped
  EXPECT_EQ(Stream.Read(buffer, 4), 0);
  EXPECT_EQ(Stream.Seek(5, TSeekOrigin::soBeginning), 5);
  // soCurrent adds to the position, 5 + 2 = 7, so the next three bytes are "789".
  EXPECT_EQ(Stream.Seek(2, TSeekOrigin::soCurrent), 7);
  EXPECT_EQ(Stream.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
}

TEST_F(ItemStreamTest, WritesAndSizeChangesDoNothing) {
  // The stream is read-only: Write reports 0 bytes, and SetSize changes neither Size nor the
  // item's data.
  EXPECT_EQ(Stream.Write("xyz", 3), 0);
  Stream.SetSize(3);
  EXPECT_EQ(Stream.Size(), 20);
  EXPECT_EQ(Item.Data, "0123456789abcdefghij");
}

// A negative answer of the item is "no data": the position stays and no byte count goes below 0.
TEST_F(ItemStreamTest, NegativeItemAnswersReadAsNothing) {
  struct Case {
    int32_t answer;
  } cases[] = {{-5}, {0}, {-1}};
  // Each case seeks back to 4 first, so every answer is judged from the same position.
  for (auto& c : cases) {
    Item.AnswerAt = 4;
    Item.Answer = c.answer;
    char buffer[8];
    Stream.Seek(4, TSeekOrigin::soBeginning);
    EXPECT_EQ(Stream.Read(buffer, 8), 0) << c.answer;
    EXPECT_EQ(Stream.Position(), 4) << c.answer;
  }
  // An item that claims more than asked never moves the position past what was asked.
  Item.AnswerAt = 4;
  // The item claims 1000 bytes at offset 4 for an 8-byte read; the count is held to 8 and the
  // position moves 4 + 8 = 12.
  Item.Answer = 1000;
  char buffer[8];
  EXPECT_EQ(Stream.Read(buffer, 8), 8);
  EXPECT_EQ(Stream.Position(), 12);
}

TEST_F(ItemStreamTest, SubStreamShiftsPositionZero) {
  TMemoryStream inner;
  std::string data(2000, '\0');
  // Values repeat every 251 bytes, so a byte's value shows which offset of inner it came from.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  inner.Write(data.data(), static_cast<int32_t>(data.size()));
  // Sub position 0 maps to inner offset 1000: after four bytes are read, 4 + 6 = 10, and -100 from
  // the end of the remaining 1000 bytes gives 900.
  TSubStream sub(&inner, 1000);
  EXPECT_EQ(sub.Seek(0, TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(inner.Position(), 1000);
  char buffer[4];
  EXPECT_EQ(sub.Read(buffer, 4), 4);
  EXPECT_EQ(buffer[0], static_cast<char>(1000 % 251));
  EXPECT_EQ(sub.Seek(6, TSeekOrigin::soCurrent), 10);
  EXPECT_EQ(sub.Seek(-100, TSeekOrigin::soEnd), 900);
  EXPECT_EQ(sub.Write("x", 1), 0);
}

TEST_F(ItemStreamTest, ItemStreamOverAnOSFile) {
  TTempDir temp;
  WriteFile(temp / "f", "hello world");
  // Offset 6 of the 11-byte file leaves five bytes, so the 16-byte read returns only "world".
  TOSVolumeItem file("f", temp.Path, &Volume, false, 11);
  TVolumeItemStream stream(&file);
  TSubStream sub(&stream, 6);
  sub.Seek(0, TSeekOrigin::soBeginning);
  char buffer[16] = {};
  EXPECT_EQ(sub.Read(buffer, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
}

// Each call is recorded with a prefix naming the player, so the test can check where each name
// went and in what order.
class TFakeSoundOutput : public ISoundOutput {
public:
  void PlayWave(const std::string& f) override { Calls.push_back("wave:" + f); }
  void PlayMp3(const std::string& f) override { Calls.push_back("mp3:" + f); }
  std::vector<std::string> Calls;
};

TEST(SoundPlayback, ExtensionChoosesThePlayer) {
  PlaySoundFile("nothing-installed.wav");  // no output: plays nothing, no crash
  TFakeSoundOutput out;
  // SetSoundOutput returns the output it replaces: nullptr at first, then the fake when it is
  // cleared.
  EXPECT_EQ(SetSoundOutput(&out), nullptr);
  // Only a final ".mp3" picks the mp3 player, in either case; "dir.mp3/noext" and "a.mp3.wav"
  // still go to the wave player.
  for (auto name : {"sounds/X.WAV", "x.MP3", "song.mp3", "dir.mp3/noext", "complete.wav", "a.mp3.wav"}) PlaySoundFile(name);
  EXPECT_EQ(out.Calls, (std::vector<std::string>{"wave:sounds/X.WAV", "mp3:x.MP3", "mp3:song.mp3",
                                                 "wave:dir.mp3/noext", "wave:complete.wav", "wave:a.mp3.wav"}));
  EXPECT_EQ(SetSoundOutput(nullptr), &out);
}

}  // namespace itemstreams_test

/*
 * Checks how TTextReaderWriter splits bytes into lines, reads numbers and characters, and writes,
 * using in-memory streams and temp files. ReadAll and ReadAllFrom turn a reader's output into
 * (text, ended-with-a-line-end) pairs, so each case table reads as input bytes against expected
 * lines. TRecordingStream shows which Write calls reach the stream and can force short writes.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/textreader.h"
#include "core/unicodestream.h"
#include "tests/support/tempdir.h"

namespace textrw_test {

using Lines = std::vector<std::pair<std::string, bool>>;

Lines ReadAll(TTextReaderWriter& r) {
  Lines out;
  // The guard stops a reader that never reports Eof. Eof is checked after the pair is pushed, so
  // empty input still yields one ("", false) pair.
  for (int guard = 0; guard < 1000; ++guard) {
    std::string line;
    bool ended = r.ReadLn(line);
    out.emplace_back(line, ended);
    if (r.Eof()) break;
  }
  return out;
}

Lines ReadAllFrom(const std::string& bytes) {
  TBufMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TTextReaderWriter r(&s, false);
  EXPECT_FALSE(r.FError);
  Lines lines = ReadAll(r);
  EXPECT_TRUE(r.Eof());
  return lines;
}

// Records every write it is given, and can be told to accept fewer bytes than asked.
class TRecordingStream : public TMemoryStream {
public:
  int32_t Write(const void* buffer, int32_t count) override {
    Writes.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(count));
    // Writes keeps the full request, while with Short set the base stream is handed one byte fewer
    // than the writer asked for.
    return TMemoryStream::Write(buffer, Short ? count - 1 : count);
  }
  std::vector<std::string> Writes;
  bool Short = false;
};

TEST(TextReader, LinesFollowTheByteRules) {
  const std::pair<std::string, Lines> cases[] = {
      {"a\r\nb\nc", {{"a", true}, {"b", true}, {"c", false}}},
      {"x\ry\n", {{"x\ry", true}}},
      {"\r\n\r\n", {{"", true}, {"", true}}},
      {"", {{"", false}}},
      {"a\r", {{"a\r", false}}},
      {"a\rb", {{"a\rb", false}}},
      {"a\n\nb\r\n", {{"a", true}, {"", true}, {"b", true}}},
      {"\r\r\n", {{"\r", true}}},
  };
  // Only LF ends a line, and a CR is dropped only when it sits right before that LF: "\r\r\n"
  // keeps the first CR, and a lone or trailing CR stays in the text. A last line end adds no empty
  // line after it.
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(ReadAllFrom(bytes), expected) << testing::PrintToString(bytes);
}

TEST(TextReader, LineEndsAcrossTheChunkBorder) {
  // The lengths put the line end around byte 1024. With 1023, CR and LF fall in different chunks;
  // 1022 keeps both in the first; 1024 puts the LF alone in the second; and 3000 makes each line
  // span several chunks.
  const std::string n1022(1022, 'a'), n1023(1023, 'b'), n1024(1024, 'c'), n3000(3000, 'd');
  const std::pair<std::string, Lines> cases[] = {
      {n1023 + "\r\nnext\n", {{n1023, true}, {"next", true}}},  // CR last of the chunk, LF first of the next
      {n1022 + "\r\nnext", {{n1022, true}, {"next", false}}},
      {n1024 + "\nnext", {{n1024, true}, {"next", false}}},
      {n1023 + "\rx\n", {{n1023 + "\rx", true}}},  // a CR at the border with no LF after it stays
      {n1023 + "\r", {{n1023 + "\r", false}}},
      {n3000 + "\r\n" + n3000, {{n3000, true}, {n3000, false}}},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(ReadAllFrom(bytes), expected) << bytes.size();
}

TEST(TextReader, ReadsFilesAndAppendsAtTheEnd) {
  TTempDir dir;
  std::string name = dir / "log.txt";
  {
    TTextReaderWriter w(name, fmCreate);
    ASSERT_FALSE(w.FError);
    w.WriteLine("first");
    w.Write("sec");
    w.WriteLine("ond");
    EXPECT_TRUE(w.Flush());
  }
  {
    TTextReaderWriter a(name, fmOpenReadWrite | fmShareDenyNone);
    ASSERT_FALSE(a.FError);
    a.SeekToEnd();
    // No Flush is called here, yet "third" reaches the file by the time the block ends.
    a.WriteLine("third");
  }
  EXPECT_EQ(TTempDir::ReadFile(name), "first\r\nsecond\r\nthird\r\n");
  TTextReaderWriter r(name, fmOpenRead);
  EXPECT_EQ(ReadAll(r), (Lines{{"first", true}, {"second", true}, {"third", true}}));
}

TEST(TextReader, FilesThatDoNotOpenSetTheErrorFlagWithoutRaising) {
  TTempDir dir;
  TTextReaderWriter missing(dir / "missing.txt", fmOpenRead);
  EXPECT_TRUE(missing.FError);
  EXPECT_EQ(missing.Stream(), nullptr);
  TTextReaderWriter badFolder(dir / "no/folder/new.txt", fmCreate);
  EXPECT_TRUE(badFolder.FError);
  EXPECT_EQ(badFolder.FMode, fmCreate);
  TTextReaderWriter folder(dir.Path, fmShareDenyNone);
  EXPECT_TRUE(folder.FError);
}

TEST(TextReader, NumbersCharactersAndTheBadBlockLineShape) {
  const std::string bytes = "  123;456;rest of line\r\n-7;40;\r\n";
  TBufMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  TTextReaderWriter r(&s, false);
  EXPECT_EQ(r.ReadInt64(), 123);
  // ReadInt64 skips the leading spaces and stops on the first byte after the digits without taking
  // it; ReadChar then returns that byte's value, 59.
  EXPECT_EQ(s.Position(), 5);  // on the first semicolon
  EXPECT_EQ(r.ReadChar(), 59);
  EXPECT_EQ(r.ReadInt64(), 456);
  EXPECT_EQ(r.ReadChar(), ';');
  std::string line;
  EXPECT_TRUE(r.ReadLn(line));
  EXPECT_EQ(line, "rest of line");
  EXPECT_EQ(r.ReadInt64(), -7);
  EXPECT_EQ(r.ReadChar(), ';');
  EXPECT_EQ(r.ReadInt64(), 40);
  EXPECT_EQ(r.ReadChar(), ';');
  EXPECT_TRUE(r.ReadLn(line));
  EXPECT_EQ(line, "");
  EXPECT_TRUE(r.Eof());
  // At the end ReadChar gives 0 and the position does not move.
  EXPECT_EQ(r.ReadChar(), 0);
  EXPECT_EQ(s.Position(), static_cast<int64_t>(bytes.size()));
}

TEST(TextReader, NumberTokensThatDoNotConvert) {
  // A token that does not convert gives 0, yet its bytes stay consumed: "-;" eats the minus,
  // "1,234;" reads up to the semicolon, and spaces are skipped only up to a CR.
  const std::pair<std::string, std::pair<int64_t, int64_t>> cases[] = {
      // bytes, {answer, position after}
      {"abc", {0, 0}},
      {"-;", {0, 1}},
      {"1,234;", {0, 5}},
      {"12345678901234567890123", {0, 22}},  // the token stops at 22 characters
      {"  \r\n5", {0, 2}},                      // line ends are not skipped
      {"9223372036854775807", {INT64_MAX, 19}},
  };
  for (const auto& [bytes, want] : cases) {
    TBufMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TTextReaderWriter r(&s, false);
    EXPECT_EQ(r.ReadInt64(), want.first) << bytes;
    EXPECT_EQ(s.Position(), want.second) << bytes;
  }
}

TEST(TextReader, WriteLineIsOneWriteAndShortWritesRaise) {
  auto* s = new TRecordingStream;
  TTextReaderWriter w(s, true);
  w.WriteLine("abc");
  EXPECT_EQ(s->Writes, std::vector<std::string>{"abc\r\n"});
  EXPECT_TRUE(w.Flush());
  s->Short = true;
  EXPECT_THROW(w.WriteLine("x"), EWriteError);
  EXPECT_THROW(w.Write("x"), EWriteError);
}

}  // namespace textrw_test

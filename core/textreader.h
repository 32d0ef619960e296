#pragma once
// Line-oriented reading and writing of 8-bit text (UTF-8 in practice) through a stream.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/streams.h"

class TTextReaderWriter : public TBaseObject {
public:
  // Opens the file when the mode creates or the file exists; FError tells whether that worked.
  TTextReaderWriter(const std::string& fileName, uint16_t mode, const char* className = "TTextReaderWriter");
  TTextReaderWriter(TStream* stream, bool ownsStream, const char* className = "TTextReaderWriter");
  ~TTextReaderWriter() override;

  // One line without its end; True when a line end (LF or CR LF) was consumed after it.
  bool ReadLn(std::string& line);
  // The next byte, or 0 at the end (the position then stays).
  uint8_t ReadChar();
  // A number token at the position, after blanks; 0 when none stands there or it does not convert.
  int64_t ReadInt64();
  // A short write raises EWriteError.
  void Write(const std::string& text);
  void WriteLine(const std::string& text);
  // The position is at or past the size (EOF is a C macro, hence the spelling).
  bool Eof();
  void SeekToEnd();
  // Forces written data to the disk for a file; True for any other stream.
  bool Flush();

  TStream* Stream() const { return FStream; }

  bool FError = true;
  uint16_t FMode = 0;

private:
  void AttachStream(TStream* stream, bool ownsStream);

  TStream* FStream = nullptr;
  bool FOwnsStream = false;
  std::vector<uint8_t> FBuffer;
};

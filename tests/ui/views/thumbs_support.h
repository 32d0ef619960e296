#pragma once
// Shared by the thumbnail tests, shots and benchmark: the fixtures of make_thumb_fixtures.py, made once per test program.

#include <cstdlib>
#include <string>

#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

class TThumbFixtures {
public:
  static const TThumbFixtures& Get() {
    static TThumbFixtures fixtures;
    return fixtures;
  }
  std::string Path(const std::string& file) const { return Dir / file; }
  std::string Bytes(const std::string& file) const { return TTempDir::ReadFile(Path(file)); }
  TTempDir Dir;
  // Empty when every fixture was written.
  std::string Error;

private:
  TThumbFixtures() {
    const char* source = std::getenv("KV_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tests/ui/views/make_thumb_fixtures.py";
    int rc = -1;
    const std::string out = RunCapture({Python3(), script, Dir.Path}, &rc);
    if (rc != 0) Error = "make_thumb_fixtures.py failed: " + out;
  }
};

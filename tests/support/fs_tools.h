#pragma once
// Helpers of the file-system reader tests: tools run with an argument vector, SHA-256 of item data, the
// walk of a mounted tree and the tree that The Sleuth Kit's fls lists for the same image.

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging.h"
#include "engine/volumes.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

inline bool HaveTool(const std::string& name) { return !FindTool(name).empty(); }

// The tool's full path for an argument vector (a tool outside PATH is found too); the bare name when
// it is nowhere, so that the run fails as it would have.
inline std::string ToolPath(const std::string& name) { return ToolProgram(name); }

// The first block map block (the indirect block) that debugfs lists for a file of an ext2 or ext3 image;
// -1 when it has none.
inline int64_t Ext2IndirectBlock(const std::string& image, const std::string& path) {
  const std::string text = RunCapture({"debugfs", "-R", "stat " + path, image});
  static const std::regex ind("\\(IND\\):(\\d+)");
  std::smatch m;
  return std::regex_search(text, m, ind) ? std::stoll(m[1]) : -1;
}

inline std::string Sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(b, sizeof b, "%02x", digest[i]);
    hex += b;
  }
  return hex;
}

// A whole file in one read (the character-wise reader is slow for large dumps under the sanitizers).
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::string data(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// All data of an item through readData, in pieces of an odd size so that reads cross blocks.
inline std::string ReadAll(TVolumeItem* item) {
  std::string data;
  const int64_t size = item->getSize();
  // Grown once: appending piece by piece copies a large file again at each doubling. A size past any
  // test's files (a damaged record's) is not taken at its word.
  data.reserve(static_cast<size_t>(std::clamp<int64_t>(size, 0, int64_t{256} << 20)));
  // One buffer per thread: a fresh one per file is zeroed and faulted in again, thousands of times in a
  // tree walk under the sanitizer's allocator.
  thread_local std::vector<char> buffer(70001);
  while (static_cast<int64_t>(data.size()) < size) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(buffer.size(), size - data.size()));
    const int32_t got = item->readData(static_cast<int64_t>(data.size()), buffer.data(), want);
    if (got <= 0) break;
    data.append(buffer.data(), static_cast<size_t>(got));
  }
  return data;
}

// Path below the item -> SHA-256 of the file ("dir" for folders), loading folders on demand.
inline void WalkTree(TVolumeItem* folder, const std::string& prefix, std::map<std::string, std::string>& out) {
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    const std::string path = prefix + "/" + child->getName();
    if (child->isContainer()) {
      out[path] = "dir";
      WalkTree(child, path, out);
    } else {
      out[path] = Sha256Hex(ReadAll(child));
    }
  }
}

// The items saved below folder (made when missing) as the save walk saves them; Params tells what the
// save noted (failures, marked files, folders not read whole).
struct TSaveInto {
  TSaveInto(const std::string& folder, const std::vector<TVolumeItem*>& items)
      : Params(0, Buffer.data(), static_cast<int32_t>(Buffer.size())) {
    std::filesystem::create_directories(folder);
    Params.FBaseTargetFolder = folder;
    TVolumeItemList list;
    for (TVolumeItem* item : items) list.PushBack(item);
    list.saveItems(&Params);
  }
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(1 << 16);
  TSaveParams Params;
};

// Paths of `fls -r` (the tool's own virtual entries left out), each with its inode and "dir" or "file".
struct TFlsTreeEntry {
  uint32_t inode;
  bool dir;
};
inline std::map<std::string, TFlsTreeEntry> FlsTree(const std::vector<std::string>& args) {
  std::map<std::string, TFlsTreeEntry> out;
  std::vector<std::string> stack;
  std::istringstream lines(RunCapture(args));
  std::string line;
  while (std::getline(lines, line)) {
    size_t depth = 0;
    while (depth < line.size() && line[depth] == '+') ++depth;
    line = line.substr(depth > 0 ? depth + 1 : 0);
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos || line.size() < 4) continue;
    const std::string name = line.substr(colon + 2);
    std::string number = line.substr(4, colon - 4);
    if (!number.empty() && number[0] == '*') continue;  // deleted names
    if (name.rfind("$Orphan", 0) == 0) continue;
    stack.resize(depth);
    std::string path;
    for (const auto& s : stack) path += "/" + s;
    path += "/" + name;
    stack.push_back(name);
    out[path] = TFlsTreeEntry{static_cast<uint32_t>(std::stoul(number.substr(0, number.find('-')))), line[0] == 'd'};
  }
  return out;
}

// The engine logs through the global logger and expects one; tests quiet it to errors. KV_TEST_LOG
// ("info" or "debug") shows the log on the console while a test is looked into.
inline void EnsureTestLogger() {
  static std::unique_ptr<TLogger> logger;
  if (Logger) return;
  logger = std::make_unique<TLogger>();
  logger->SetLogLevel(TLogLevel::ERROR);
  if (const char* shown = std::getenv("KV_TEST_LOG")) {
    const TLogLevel level = std::string(shown) == "debug" ? TLogLevel::DEBUG : TLogLevel::INFO;
    logger->SetLogLevel(level);
    logger->AddSink(std::make_unique<TConsoleLogSink>(level));
  }
  Logger = logger.get();
}

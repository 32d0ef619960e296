#pragma once
// A private folder under the system's temporary folder, removed with everything in it at the end.

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

class TTempDir {
public:
  TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvtest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    Path = tmpl;
  }
  ~TTempDir() {
    std::error_code ec;
    // Folders made read-only by a test must become writable again before they can be emptied.
    for (auto it = std::filesystem::recursive_directory_iterator(Path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(Path, ec);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  // Full path of a name inside the folder.
  std::string operator/(const std::string& name) const { return Path + "/" + name; }

  // Writes a file with the given bytes and answers its full path.
  std::string WriteFile(const std::string& name, const std::string& bytes) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  // The whole file in one read where its size is known (a walk with istreambuf_iterator took seconds
  // for an image under the sanitizers); files without a size (pipes, /proc files) are read as a stream.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::error_code ec;
    const auto size = static_cast<std::streamsize>(std::filesystem::file_size(path, ec));
    if (ec || size <= 0) {
      std::ostringstream all;
      all << in.rdbuf();
      return all.str();
    }
    std::string out(static_cast<size_t>(size), '\0');
    in.read(out.data(), size);
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
  }
  // n bytes of the file from offset, fewer where it ends (a boot sector without reading an image whole).
  static std::string ReadFileAt(const std::string& path, int64_t offset, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string out(n, '\0');
    in.seekg(offset);
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return out;
  }

  std::string Path;
};

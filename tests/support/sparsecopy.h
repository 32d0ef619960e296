#pragma once
// Copies of test images that keep their holes: a row's copy of a card made once per program is mostly
// the empty space mkfs left unwritten, and a copy that writes it costs a page of the page cache for
// every 4 KiB (a fresh page, expensive under a hypervisor) where the bytes read back are the same.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace sparsecopy {
// Copies the data extents of in (its first size bytes) into out at offset at, by the kernel where it can.
// Where punch, the holes between them are made holes of out (they read as zeros, as the copied bytes
// would); else out is taken to read zeros there already (a file just made of that size).
inline bool CopyExtents(int in, off_t size, int out, off_t at, bool punch) {
  std::vector<char> buffer;
  for (off_t pos = 0; pos < size;) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? size : pos;  // a hole to the end; or no hole lookup: all data
    if (punch && data > pos && fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at + pos, data - pos) != 0)
      return false;
    if (data >= size) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    for (off_t src = data, dst = at + data; src < hole;) {
      ssize_t n = copy_file_range(in, &src, out, &dst, static_cast<size_t>(hole - src), 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        if (buffer.empty()) buffer.resize(1 << 20);
        n = pread(in, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(hole - src)), src);
        if (n > 0 && pwrite(out, buffer.data(), static_cast<size_t>(n), dst) != n) n = -1;
        if (n > 0) src += n, dst += n;
      }
      if (n <= 0) return false;
    }
    pos = hole;
  }
  return true;
}
}  // namespace sparsecopy

// Copies `from` to `to` (made or replaced): every data extent of `from` copied by the kernel, its holes
// left holes of `to`. The bytes read back are those of `from`. False when either file fails.
inline bool CopySparse(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat st {};
  bool ok = out >= 0 && fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0 &&
            sparsecopy::CopyExtents(in, st.st_size, out, 0, false);
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

// Writes the whole of `from` into `to` at offset `at` (a volume into its place on a disk): its data extents
// copied by the kernel, its holes made holes of `to` (they read as zeros, as the copied bytes would).
inline bool CopySparseInto(const std::string& from, const std::string& to, int64_t at) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CLOEXEC);
  struct stat st {};
  bool ok = out >= 0 && fstat(in, &st) == 0 && sparsecopy::CopyExtents(in, st.st_size, out, at, true);
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

// CopySparse for a test's own copy of an image, failing as std::filesystem::copy_file fails: by a throw.
inline void CopyImage(const std::string& from, const std::string& to) {
  if (!CopySparse(from, to)) throw std::runtime_error("could not copy " + from + " to " + to);
}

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

// Copies `from` to `to` (made or replaced): every data extent of `from` copied by the kernel, its holes
// left holes of `to`. The bytes read back are those of `from`. False when either file fails.
inline bool CopySparse(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct stat st {};
  bool ok = out >= 0 && fstat(in, &st) == 0 && ftruncate(out, st.st_size) == 0;
  std::vector<char> buffer;
  for (off_t at = 0; ok && at < st.st_size;) {
    off_t data = lseek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole to the end
      data = at;                  // no hole lookup here: all of it is data
    }
    off_t hole = data < st.st_size ? lseek(in, data, SEEK_HOLE) : st.st_size;
    if (hole < 0) hole = st.st_size;
    for (off_t src = data, dst = data; ok && src < hole;) {
      ssize_t n = copy_file_range(in, &src, out, &dst, static_cast<size_t>(hole - src), 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
        if (buffer.empty()) buffer.resize(1 << 20);
        n = pread(in, buffer.data(), std::min<size_t>(buffer.size(), static_cast<size_t>(hole - src)), src);
        if (n > 0 && pwrite(out, buffer.data(), static_cast<size_t>(n), dst) != n) n = -1;
        if (n > 0) src += n, dst += n;
      }
      ok = n > 0;
    }
    at = hole;
  }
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
  bool ok = out >= 0 && fstat(in, &st) == 0;
  for (off_t pos = 0; ok && pos < st.st_size;) {
    off_t data = lseek(in, pos, SEEK_DATA);
    if (data < 0) data = errno == ENXIO ? st.st_size : pos;
    if (data > pos)  // the hole before it, or to the end
      ok = fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at + pos, data - pos) == 0;
    if (!ok || data >= st.st_size) break;
    off_t hole = lseek(in, data, SEEK_HOLE);
    if (hole < 0) hole = st.st_size;
    for (off_t src = data, dst = at + data; ok && src < hole;) {
      const ssize_t n = copy_file_range(in, &src, out, &dst, static_cast<size_t>(hole - src), 0);
      ok = n > 0;
    }
    pos = hole;
  }
  if (out >= 0 && close(out) != 0) ok = false;
  close(in);
  return ok;
}

// CopySparse for a test's own copy of an image, failing as std::filesystem::copy_file fails: by a throw.
inline void CopyImage(const std::string& from, const std::string& to) {
  if (!CopySparse(from, to)) throw std::runtime_error("could not copy " + from + " to " + to);
}

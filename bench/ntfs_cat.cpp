// ntfs_cat IMAGE MFTNO[:STREAM] [--out FILE]
// Mounts the NTFS volume of an image file and prints the SHA-256 and the size of one file's data
// (the unnamed stream, or the named one), to compare with icat.

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/imagedisk.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ntfs_cat IMAGE MFTNO[:STREAM] [--out FILE]\n");
    return 2;
  }
  std::string spec = argv[2];
  std::string stream;
  // Everything after the first colon names the stream. For example, "42:extra" gives record 42 and
  // stream "extra"; with no colon the stream stays empty.
  const auto colon = spec.find(':');
  if (colon != std::string::npos) {
    stream = spec.substr(colon + 1);
    spec = spec.substr(0, colon);
  }
  std::FILE* out = nullptr;
  // `--out` is recognised only as the third argument with a path after it; if fopen fails, `out`
  // stays null, and the hash is printed without writing a file.
  if (argc >= 5 && std::string(argv[3]) == "--out") out = std::fopen(argv[4], "wb");
  // strtoll with base 10 turns a non-numeric spec into record 0.
  const int64_t mftNo = std::strtoll(spec.c_str(), nullptr, 10);
  TImageDisk disk(argv[1]);
  if (!disk.open(false)) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  int rc = 0;
  {
    // The inner scope destroys the record and the volume before the disk is closed.
    TNTFSVolume volume(&disk, nullptr);
    if (!volume.mount(false)) {
      std::fprintf(stderr, "mount failed\n");
      disk.close();
      return 1;
    }
    std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMFTNo(mftNo, &volume, 11));
    if (!rec->isValid() || !rec->SelectStream(stream)) {
      std::fprintf(stderr, "record %lld has no such stream\n", static_cast<long long>(mftNo));
      rc = 1;
    } else {
      EVP_MD_CTX* ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
      // A 4 MiB buffer is the largest amount each ReadData call is asked for.
      std::vector<uint8_t> buf(4 << 20);
      int64_t pos = 0;
      const int64_t size = rec->dataObj->DataSize();
      double readSeconds = 0;
      while (pos < size) {
        uint32_t got = 0;
        const int64_t before = pos;
        const auto t0 = std::chrono::steady_clock::now();
        // The loop depends on ReadData moving `pos` forward; if `pos` stays put, the check below
        // stops the loop instead of letting it spin.
        rec->ReadData(pos, static_cast<uint32_t>(buf.size()), buf.data(), static_cast<uint32_t>(buf.size()), got, true);
        readSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (got == 0) break;
        EVP_DigestUpdate(ctx, buf.data(), got);
        if (out) std::fwrite(buf.data(), 1, got, out);
        if (pos == before) break;
      }
      unsigned char md[32];
      unsigned int mdLen = 0;
      EVP_DigestFinal_ex(ctx, md, &mdLen);
      EVP_MD_CTX_free(ctx);
      for (unsigned i = 0; i < mdLen; ++i) std::printf("%02x", md[i]);
      // The printed size is `pos`, the number of bytes actually reached, not the size recorded for
      // the stream.
      std::printf("  %lld\n", static_cast<long long>(pos));
      // The read alone, without the hashing, for comparing with icat > /dev/null.
      std::fprintf(stderr, "read %lld bytes in %.3f s (%.1f MB/s)\n", static_cast<long long>(pos), readSeconds,
                   readSeconds > 0 ? static_cast<double>(pos) / 1e6 / readSeconds : 0.0);
      // A short read still prints its hash, but the exit code becomes 1.
      if (pos != size) rc = 1;
    }
  }
  if (out) std::fclose(out);
  disk.close();
  return rc;
}

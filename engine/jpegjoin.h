#pragma once
// A photo in two pieces on a volume whose table is gone: a camera wrote it into a gap left by a deleted
// photo, and the rest went to the next free clusters. Read as one run, it holds another file's bytes
// after the gap. The name, the first cluster and the exact size are known from its entry; the rest is
// the run of clusters further on that, put after the sound first piece, makes a JPEG whose end marker
// lies exactly at that size, which decodes without a single complaint, and whose blocks across the seam
// step in brightness as the picture's blocks do elsewhere (another photo's bytes jump there).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Reads count bytes at offset of the volume's data area (cluster i starts at i x the cluster size).
using THeapReader = std::function<bool(int64_t offset, void* buffer, int32_t count)>;

struct TJpegToJoin {
  std::string Name;  // for the log
  int64_t FirstCluster = 0;
  int64_t Size = 0;
  // Set where exactly one join fits: the first piece's clusters from FirstCluster, and the cluster where
  // the second piece (the rest of the size) begins; SecondCluster is -1 otherwise.
  int64_t FirstRunClusters = 0;
  int64_t SecondCluster = -1;
};

struct TJpegJoinLimits {
  // How far past a file's own clusters its rest is looked for.
  int64_t MaxGapClusters = 1 << 20;
  // Files are joined in memory; larger ones stay as they are.
  int64_t MaxFileSize = 256 << 20;
  // Joins checked in full for one file; a file with more candidates is left alone as ambiguous.
  int MaxChecks = 32;
};

// Finds the second piece of each file (each a JPEG whose one-run read does not fit); answers how many were
// joined. taken holds the clusters (first, last) of files that read right: no piece lies in them. One
// pass over the data area serves all files.
int JoinJpegPieces(std::vector<TJpegToJoin>& files, int64_t clusterSize, int64_t clusterCount,
                   const std::vector<std::pair<int64_t, int64_t>>& taken, const THeapReader& read,
                   const std::function<bool()>& cancelled, const TJpegJoinLimits& limits = {});

// libjpeg decodes every coefficient of the picture without a warning, and its end marker is its last byte.
bool JpegDecodesCleanly(const uint8_t* data, size_t size);

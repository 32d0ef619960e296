#include "engine/jpegjoin.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/logging.h"
#include "engine/contentkind.h"
#include "engine/jpegdecoder.h"

using enum TLogLevel;

namespace {

// End markers at a file's place in its last cluster further than this many times are noise (a video of
// random bytes); the file is left alone rather than checked against each.
constexpr size_t kMaxEnds = 64;
// Joins walked for one file; each walk reads the file's size in memory.
constexpr int kMaxWalks = 4096;
constexpr int64_t kSweepChunk = 4 << 20;
// How far the brightness step across a join's seam may stand above the picture's usual step.
constexpr double kSeamFactor = 2.0;
constexpr double kSeamSlack = 16.0;

__attribute__((noinline)) bool DcStep(TJpegDecompressor& d, jvirt_barray_ptr coefs, int32_t* out, JDIMENSION width,
                                      JDIMENSION height) {
  jpeg_decompress_struct* cinfo = &d.Info;
  if (setjmp(d.Fault.Jump)) return false;
  const JQUANT_TBL* q = cinfo->comp_info[0].quant_table;
  const int32_t scale = q ? q->quantval[0] : 1;
  for (JDIMENSION row = 0; row < height; ++row) {
    JBLOCKARRAY rows = cinfo->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(cinfo), coefs, row, 1, FALSE);
    for (JDIMENSION col = 0; col < width; ++col) out[size_t(row) * width + col] = rows[0][col][0] * scale;
  }
  return true;
}

// The DC values of a picture's first component, block by block, and whether it decoded cleanly.
struct TDcGrid {
  bool Read = false;
  bool Clean = false;
  int64_t Width = 0, Height = 0;   // in blocks
  int64_t McuWidth = 1, McuHeight = 1;  // blocks of the component in one unit of the scan
  std::vector<int32_t> Dc;
  int64_t unitOf(int64_t row, int64_t col) const {
    return row / McuHeight * ((Width + McuWidth - 1) / McuWidth) + col / McuWidth;
  }
};

TDcGrid Decode(const uint8_t* data, size_t size) {
  TDcGrid grid;
  if (!data || size < 4) return grid;
  TJpegDecompressor d(data, size);
  jvirt_barray_ptr* coefs = ReadJpegHeader(d) ? ReadJpegCoefficients(d) : nullptr;
  if (!coefs) return grid;
  const jpeg_component_info& comp = d.Info.comp_info[0];
  grid.Width = comp.width_in_blocks;
  grid.Height = comp.height_in_blocks;
  if (d.Info.num_components > 1) {
    grid.McuWidth = std::max(1, comp.h_samp_factor);
    grid.McuHeight = std::max(1, comp.v_samp_factor);
  }
  grid.Dc.resize(size_t(grid.Width * grid.Height));
  grid.Read = DcStep(d, coefs[0], grid.Dc.data(), comp.width_in_blocks, comp.height_in_blocks);
  grid.Clean = grid.Read && FinishJpeg(d);
  return grid;
}

// The blocks that a join put after the seam meet the blocks before it as neighbouring blocks of one
// picture do: their mean brightness step across the seam is not far above the picture's usual step
// between blocks one above the other. Another picture's blocks, or blocks decoded out of step, jump.
bool SeamFits(const TDcGrid& joined, const TDcGrid& firstPieceOnly) {
  if (joined.Width != firstPieceOnly.Width || joined.Height != firstPieceOnly.Height ||
      joined.Dc.size() != firstPieceOnly.Dc.size())
    return false;
  // The first unit the first piece alone does not give the same way starts the blocks from the rest.
  int64_t seam = INT64_MAX;
  for (int64_t r = 0; r < joined.Height; ++r)
    for (int64_t c = 0; c < joined.Width; ++c)
      if (joined.Dc[size_t(r * joined.Width + c)] != firstPieceOnly.Dc[size_t(r * joined.Width + c)])
        seam = std::min(seam, joined.unitOf(r, c));
  // The rest changed no block's brightness (a progressive picture whose brightness scan lies whole in the
  // first piece): the seam cannot be told, and the join is not taken on trust.
  if (seam == INT64_MAX) return false;
  // The usual step is taken near the seam: a picture's detail changes from part to part.
  const int64_t seamRow = seam / ((joined.Width + joined.McuWidth - 1) / joined.McuWidth) * joined.McuHeight;
  const int64_t reach = 4 * joined.McuHeight;
  int64_t across = 0, acrossCount = 0, within = 0, withinCount = 0;
  for (int64_t r = std::max<int64_t>(1, seamRow - reach); r < std::min(joined.Height, seamRow + 2 * reach); ++r)
    for (int64_t c = 0; c < joined.Width; ++c) {
      const int64_t step = std::abs(int64_t(joined.Dc[size_t(r * joined.Width + c)]) -
                                    joined.Dc[size_t((r - 1) * joined.Width + c)]);
      if ((joined.unitOf(r, c) >= seam) != (joined.unitOf(r - 1, c) >= seam)) {
        across += step;
        ++acrossCount;
      } else {
        within += step;
        ++withinCount;
      }
    }
  if (acrossCount == 0 || withinCount == 0) return false;
  const double acrossMean = double(across) / double(acrossCount), withinMean = double(within) / double(withinCount);
  return acrossMean <= kSeamFactor * withinMean + kSeamSlack;
}

// The join decodes cleanly, and its seam fits.
bool JoinFits(const std::vector<uint8_t>& joined, const std::string& head, int64_t firstPiece) {
  const TDcGrid whole = Decode(joined.data(), joined.size());
  if (!whole.Read || !whole.Clean) return false;
  std::vector<uint8_t> cut(head.begin(), head.begin() + firstPiece);
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  const TDcGrid alone = Decode(cut.data(), cut.size());
  return alone.Read && SeamFits(whole, alone);
}

struct TWork {
  size_t Index = 0;
  int64_t First = 0;
  int64_t Size = 0;
  int64_t Clusters = 0;     // N: the clusters the size needs
  int64_t LastOffset = 0;   // where the file's last byte lies in its last cluster
  int64_t MinEnd = 0, MaxEnd = 0;  // the clusters its last cluster may be
  int64_t MaxFirstRun = 0;  // the first piece's clusters at most: the one-run read breaks inside the next
  int64_t ScanStart = -1;
  // A sequential picture has one scan: after its start no marker stands but restarts and the end.
  bool Sequential = false;
  std::string Head;         // the one-run read up to MaxFirstRun clusters
  std::vector<int64_t> Ends;
  bool TooManyEnds = false;
};

bool ReadAll(const THeapReader& read, int64_t offset, uint8_t* out, int64_t count) {
  while (count > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kSweepChunk));
    if (!read(offset, out, n)) return false;
    offset += n;
    out += n;
    count -= n;
  }
  return true;
}

// The frame of the picture, met before its first scan, is sequential (baseline or extended).
bool IsSequential(const std::string& head, int64_t scanStart) {
  const auto* p = reinterpret_cast<const uint8_t*>(head.data());
  int64_t pos = 2;
  const int64_t end = std::min<int64_t>(scanStart, int64_t(head.size()));
  while (pos + 4 <= end && p[pos] == 0xFF) {
    const uint8_t marker = p[pos + 1];
    if (marker == 0xC0 || marker == 0xC1) return true;
    if (marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return false;
    pos += 2 + (int64_t(p[pos + 2]) << 8 | p[pos + 3]);
  }
  return false;
}

// Cluster ranges (first, last) that files which read right hold, merged and in order.
class TTaken {
public:
  explicit TTaken(std::vector<std::pair<int64_t, int64_t>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (const auto& r : ranges) {
      if (r.second < r.first) continue;
      if (!FRanges.empty() && r.first <= FRanges.back().second + 1)
        FRanges.back().second = std::max(FRanges.back().second, r.second);
      else
        FRanges.push_back(r);
    }
  }
  // Some cluster of [first, last] is taken.
  bool overlaps(int64_t first, int64_t last) const {
    auto it = std::upper_bound(FRanges.begin(), FRanges.end(), std::pair{last, INT64_MAX});
    return it != FRanges.begin() && std::prev(it)->second >= first;
  }

private:
  std::vector<std::pair<int64_t, int64_t>> FRanges;
};

// The one-run read: how far it holds up as a JPEG, and so the first piece's longest length.
bool Prepare(TWork& w, const std::string& name, int64_t cs, int64_t clusterCount, const THeapReader& read,
             const TJpegJoinLimits& limits) {
  w.Clusters = (w.Size + cs - 1) / cs;
  w.LastOffset = (w.Size - 1) % cs;
  if (w.Clusters < 2 || w.First < 0 || w.First >= clusterCount || w.Size > limits.MaxFileSize) return false;
  const int64_t readable = std::min(w.Size, (clusterCount - w.First) * cs);
  w.Head.resize(static_cast<size_t>(readable));
  if (!ReadAll(read, w.First * cs, reinterpret_cast<uint8_t*>(w.Head.data()), readable)) return false;
  TJpegWalk walk;
  const TContentFit fit = WalkJpeg(w.Size, [&w](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs >= int64_t(w.Head.size())) return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, int64_t(w.Head.size()) - ofs));
    std::memcpy(buffer, w.Head.data() + ofs, static_cast<size_t>(n));
    return n;
  }, walk);
  if (fit == TContentFit::Fits || walk.SoundLength <= 0) return false;
  w.ScanStart = walk.ScanStart;
  w.Sequential = IsSequential(w.Head, w.ScanStart);
  // The break lies at a cluster boundary at or before the place the walk found wrong; a look ahead may
  // have carried it into the cluster after the boundary.
  w.MaxFirstRun = std::min(w.Clusters - 1, walk.SoundLength / cs + 1);
  w.MaxFirstRun = std::min(w.MaxFirstRun, int64_t(w.Head.size()) / cs);
  // Many files wait for the pass over the data area: each reads its first piece again when its turn comes.
  w.Head = std::string();
  // The rest lies after the first piece with at least one cluster between.
  w.MinEnd = w.First + w.Clusters;
  w.MaxEnd = std::min(clusterCount - 1, w.First + w.Clusters - 1 + limits.MaxGapClusters);
  if (w.First + w.Clusters - 1 + limits.MaxGapClusters < clusterCount - 1 && Logger)
    Logger->LogFmt(INFO, "the rest of %s is looked for up to %d clusters after it, not beyond", name,
                   limits.MaxGapClusters);
  return w.MaxFirstRun >= 1 && w.MinEnd <= w.MaxEnd;
}

// One pass over the clusters that may end a file: every end marker at the place a file's last byte takes
// in its last cluster is a candidate end of that file.
bool SweepForEnds(std::vector<TWork>& works, int64_t cs, const THeapReader& read,
                  const std::function<bool()>& cancelled) {
  std::multimap<int64_t, size_t> byOffset;
  int64_t from = INT64_MAX, to = -1;
  for (size_t i = 0; i < works.size(); ++i) {
    byOffset.emplace(works[i].LastOffset, i);
    from = std::min(from, works[i].MinEnd - 1);
    to = std::max(to, works[i].MaxEnd);
  }
  if (to < from) return true;
  const int64_t chunkClusters = std::max<int64_t>(1, kSweepChunk / cs);
  std::vector<uint8_t> buf(static_cast<size_t>(chunkClusters * cs) + 1);
  bool havePrev = false;
  for (int64_t c = from; c <= to; c += chunkClusters) {
    if (cancelled && cancelled()) return false;
    const int64_t n = std::min(chunkClusters, to - c + 1);
    // The byte before the chunk stays in front, so that a marker across two chunks is seen.
    if (!read(c * cs, buf.data() + 1, static_cast<int32_t>(n * cs))) {
      if (Logger) Logger->LogFmt(WARNING, "the search for the rest of pieced photos stopped at cluster %d: read failed", c);
      return true;
    }
    const uint8_t* base = buf.data() + 1;
    for (const uint8_t* p = base; p < base + n * cs;) {
      p = static_cast<const uint8_t*>(std::memchr(p, 0xD9, size_t(base + n * cs - p)));
      if (!p) break;
      if ((p > base || havePrev) && p[-1] == 0xFF) {
        const int64_t at = c * cs + (p - base);
        const int64_t cluster = at / cs;
        auto [lo, hi] = byOffset.equal_range(at % cs);
        for (auto it = lo; it != hi; ++it) {
          TWork& w = works[it->second];
          if (cluster < w.MinEnd || cluster > w.MaxEnd || w.TooManyEnds) continue;
          if (w.Ends.size() >= kMaxEnds) {
            w.TooManyEnds = true;
            w.Ends.clear();
          } else {
            w.Ends.push_back(cluster);
          }
        }
      }
      ++p;
    }
    buf[0] = base[n * cs - 1];
    havePrev = true;
  }
  return true;
}

// What one file's search has spent, and what it found.
struct TTally {
  int Walks = 0;
  int Checks = 0;
  int Found = 0;
  int64_t FirstRun = 0;
  int64_t Second = -1;
  bool spent(const TJpegJoinLimits& limits) const { return Walks > kMaxWalks || Checks > limits.MaxChecks; }
};

// The joins that end at cluster last and fit in full.
void CheckEnd(const TWork& w, int64_t last, int64_t cs, const TTaken& taken, const THeapReader& read,
              const TJpegJoinLimits& limits, TTally& tally) {
  // The second piece is the clusters from c to last, c from last - N + 2 on.
  const int64_t lowest = last - w.Clusters + 2;
  const int64_t tailLength = (last - lowest) * cs + w.LastOffset + 1;
  std::vector<uint8_t> tail(static_cast<size_t>(tailLength));
  if (!ReadAll(read, lowest * cs, tail.data(), tailLength)) return;
  // In the data of a scan no marker stands but restarts and the picture's own end (of a progressive
  // picture, no start or end): a second piece that begins in them holds none before its end.
  const auto foreign = [&w](uint8_t m) {
    if (w.Sequential) return m != 0x00 && m != 0xFF && (m < 0xD0 || m > 0xD7);
    return m == 0xD8 || m == 0xD9;
  };
  int64_t lastMarker = -1;
  for (int64_t q = tailLength - 3; q >= 0; --q)
    if (tail[size_t(q)] == 0xFF && foreign(tail[size_t(q) + 1])) {
      lastMarker = q;
      break;
    }
  std::vector<uint8_t> joined(static_cast<size_t>(w.Size));
  for (int64_t b = w.MaxFirstRun; b >= 1; --b) {
    const int64_t c = last - w.Clusters + 1 + b;
    const int64_t cut = (c - lowest) * cs;
    if (w.ScanStart >= 0 && b * cs >= w.ScanStart && lastMarker >= cut) continue;
    // Clusters of a file that reads right are that file's.
    if (taken.overlaps(w.First, w.First + b - 1) || taken.overlaps(c, last)) continue;
    if (++tally.Walks > kMaxWalks) return;
    std::memcpy(joined.data(), w.Head.data(), size_t(b * cs));
    std::memcpy(joined.data() + b * cs, tail.data() + cut, size_t(tailLength - cut));
    TJpegWalk walk;
    const TContentFit fit = WalkJpeg(w.Size, [&joined](int64_t ofs, void* buffer, int32_t count) -> int32_t {
      if (ofs < 0 || count <= 0 || ofs >= int64_t(joined.size())) return 0;
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, int64_t(joined.size()) - ofs));
      std::memcpy(buffer, joined.data() + ofs, static_cast<size_t>(n));
      return n;
    }, walk);
    if (fit != TContentFit::Fits) continue;
    if (++tally.Checks > limits.MaxChecks) return;
    if (!JoinFits(joined, w.Head, b * cs)) continue;
    if (++tally.Found == 1) {
      tally.FirstRun = b;
      tally.Second = c;
    }
  }
}

}  // namespace

bool JpegDecodesCleanly(const uint8_t* data, size_t size) {
  if (!data || size < 4) return false;
  TJpegDecompressor d(data, size);
  return DecodeJpegCleanly(d);
}

int JoinJpegPieces(std::vector<TJpegToJoin>& files, int64_t clusterSize, int64_t clusterCount,
                   const std::vector<std::pair<int64_t, int64_t>>& taken, const THeapReader& read,
                   const std::function<bool()>& cancelled, const TJpegJoinLimits& limits) {
  if (clusterSize <= 0 || clusterCount <= 0 || !read) return 0;
  const TTaken takenRanges(taken);
  std::vector<TWork> works;
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].FirstRunClusters = 0;
    files[i].SecondCluster = -1;
    if (cancelled && cancelled()) return 0;
    TWork w;
    w.Index = i;
    w.First = files[i].FirstCluster;
    w.Size = files[i].Size;
    if (w.Size <= 0) continue;
    if (Prepare(w, files[i].Name, clusterSize, clusterCount, read, limits)) works.push_back(std::move(w));
  }
  if (works.empty() || !SweepForEnds(works, clusterSize, read, cancelled)) return 0;
  int joined = 0;
  for (TWork& w : works) {
    if (cancelled && cancelled()) break;
    TJpegToJoin& file = files[w.Index];
    if (w.TooManyEnds) {
      if (Logger) Logger->LogFmt(INFO, "%s: too many places could end its rest; left as it is", file.Name);
      continue;
    }
    if (w.Ends.empty()) continue;
    w.Head.resize(static_cast<size_t>(w.MaxFirstRun * clusterSize));
    if (!ReadAll(read, w.First * clusterSize, reinterpret_cast<uint8_t*>(w.Head.data()), int64_t(w.Head.size())))
      continue;
    TTally tally;
    for (int64_t last : w.Ends) {
      CheckEnd(w, last, clusterSize, takenRanges, read, limits, tally);
      if (tally.spent(limits)) break;
    }
    w.Head = std::string();
    if (tally.spent(limits)) {
      if (Logger) Logger->LogFmt(INFO, "%s: too many ways to join its pieces; left as it is", file.Name);
      continue;
    }
    if (tally.Found != 1) {
      if (tally.Found > 1 && Logger)
        Logger->LogFmt(INFO, "%s: %d joins of its pieces fit; left as it is", file.Name, tally.Found);
      continue;
    }
    file.FirstRunClusters = tally.FirstRun;
    file.SecondCluster = tally.Second;
    ++joined;
  }
  return joined;
}

#include "ui/views/thumbgenerator.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QDir>
#include <QPainter>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/environment.h"
#include "core/gui/pictures.h"
#include "core/logging.h"
#include "core/unicodeprocess.h"
#include "engine/kindregistry.h"
#include "engine/substream.h"
#include "ui/pictures/readerbmp.h"
#include "ui/pictures/readergif.h"
#include "ui/pictures/readerjpeg.h"
#include "ui/pictures/readerpng.h"
#include "ui/pictures/readertiff.h"
#include "ui/views/rgba64qimage.h"

namespace {

constexpr int64_t SearchRange = 20ll * 1024 * 1024;
constexpr int32_t SearchChunk = 65536;
constexpr int32_t LongestSignature = 6;
constexpr int32_t MaxFailedAttempts = 3;
constexpr int64_t SmallestSearched = 512;
constexpr int32_t SmallestPicture = 10;
constexpr int32_t GrabberBlock = 2048;
const std::array<const char*, 6> VideoExtensions = {".avi", ".mp4", ".mpg", ".wmv", ".ogv", ".mov"};

std::mutex GrabberLock;
std::string GrabberProgram;
std::atomic<int32_t> GrabberTimeoutMs{10000};

template <typename... Args>
void LogThumb(TLogLevel level, std::string_view format, const Args&... args) {
  if (Logger) Logger->LogFmt(level, format, args...);
}

// The text after the last "." behind the last path delimiter, with the dot; "" when there is none.
std::string Extension(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return name.substr(dot);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsVideoExtension(const std::string& lowerExt) {
  return std::find(VideoExtensions.begin(), VideoExtensions.end(), lowerExt) != VideoExtensions.end();
}

// The reader the kind registry names for the name's kind. Carved and renamed JPEG files often carry the long
// spellings, which the registry gives the JPEG reader too.
int32_t KindForExtension(const std::string& name) {
  static const std::pair<const char*, int32_t> kReaders[] = {
      {"jpeg", pkJPEG}, {"tiff", pkTIFF}, {"gif", pkGIF}, {"bmp", pkBMP}, {"png", pkPNG}};
  const std::string ext = Extension(name);
  if (ext.size() < 2) return pkByExtension;
  const std::string reader = ThumbnailReaderOfName(ext);
  for (const auto& [readerName, kind] : kReaders)
    if (reader == readerName) return kind;
  return pkByExtension;
}

std::unique_ptr<ImageReader> ReaderFor(int32_t kind) {
  switch (kind) {
    case pkJPEG: return std::make_unique<TFPReaderJPEG>();
    case pkTIFF: return std::make_unique<TFPReaderTiff>();
    case pkGIF: return std::make_unique<TFPReaderGif>();
    case pkBMP: return std::make_unique<TFPReaderBMP>();
    case pkPNG: return std::make_unique<TFPReaderPNG>();
    default: return nullptr;
  }
}

// The signature at buffer position p (absolute stream offset at), or 0.
int32_t SignatureAt(const uint8_t* p, int64_t at) {
  if (at == 0 && p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') return pkPNG;
  if (at == 0 && p[0] == 'B' && p[1] == 'M') return pkBMP;
  if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return pkJPEG;
  if (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0) return pkGIF;
  if ((p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 0x2A) || (p[0] == 'I' && p[1] == 'I' && p[2] == 0x2A && p[3] == 0))
    return pkTIFF;
  return 0;
}

const char* SignatureLogLine(int32_t kind) {
  switch (kind) {
    case pkPNG: return "png at %d";
    case pkBMP: return "bmp at %d";
    case pkJPEG: return "embedded jpeg at %d";
    case pkGIF: return "embedded gif at %d";
    default: return "embedded tiff at %d";
  }
}

// Fills the buffer as far as the stream delivers; a read of 0 bytes ends it.
int32_t ReadFully(TStream& stream, uint8_t* buffer, int32_t count) {
  int32_t filled = 0;
  while (filled < count) {
    const int32_t got = stream.Read(buffer + filled, count - filled);
    if (got <= 0) break;
    filled += std::min(got, count - filled);
  }
  return filled;
}

std::string LocateGrabber() {
  {
    std::lock_guard<std::mutex> g(GrabberLock);
    if (!GrabberProgram.empty()) return GrabberProgram;
  }
  std::string path = LocateResource("ffmpeg", "", "tools");
  if (path.empty()) path = QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).toStdString();
  return path;
}

// Runs the grabber and collects what it writes to its standard output. False on a time-out, an
// oversized output or a start failure; the grabber is always reaped before this returns.
bool RunGrabber(const std::vector<std::string>& args, std::string& output, int input) {
  TProcessUNC process;
  process.Arguments = args;
  process.StandardInput = input;
  process.SetOptions(ProcessOption(TProcessOption::poUsePipes) | ProcessOption(TProcessOption::poNoConsole));
  try {
    process.Execute();
  } catch (const Exception& e) {
    LogThumb(TLogLevel::DEBUG, "frame grabber: %s", e.Message);
    return false;
  }
  process.CloseInput();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GrabberTimeoutMs.load());
  auto remainingMs = [&] {
    return static_cast<int>(std::max<int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  bool ok = true;
  bool outOpen = process.Output >= 0, errOpen = process.Stderr >= 0;
  char block[GrabberBlock];
  while (ok && (outOpen || errOpen)) {
    const int left = remainingMs();
    if (left <= 0) {
      ok = false;
      break;
    }
    pollfd fds[2];
    int n = 0;
    int outIndex = -1, errIndex = -1;
    if (outOpen) { fds[n] = {process.Output, POLLIN, 0}; outIndex = n++; }
    // The error output is drained and dropped, so that a full pipe never stalls the grabber.
    if (errOpen) { fds[n] = {process.Stderr, POLLIN, 0}; errIndex = n++; }
    const int r = poll(fds, static_cast<nfds_t>(n), std::min(left, 100));
    if (r < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if (r <= 0) continue;
    if (outIndex >= 0 && fds[outIndex].revents) {
      const ssize_t got = read(process.Output, block, sizeof block);
      if (got > 0) {
        if (static_cast<int64_t>(output.size()) + got > FrameGrabberMaxOutput) {
          LogThumb(TLogLevel::DEBUG, "frame grabber: output larger than %d bytes", FrameGrabberMaxOutput);
          ok = false;
        } else {
          output.append(block, static_cast<size_t>(got));
        }
      } else if (got == 0 || errno != EINTR) {
        outOpen = false;
      }
    }
    if (errIndex >= 0 && fds[errIndex].revents) {
      const ssize_t got = read(process.Stderr, block, sizeof block);
      if (got == 0 || (got < 0 && errno != EINTR)) errOpen = false;
    }
  }
  if (ok && !process.WaitOnExitFor(std::max(remainingMs(), 1))) ok = false;
  if (!ok) {
    LogThumb(TLogLevel::DEBUG, "frame grabber stopped after %d ms", GrabberTimeoutMs.load());
    process.Terminate(0);
    process.WaitOnExit();
  }
  return ok;
}

}  // namespace

void SetFrameGrabberProgram(const std::string& path) {
  std::lock_guard<std::mutex> g(GrabberLock);
  GrabberProgram = path;
}

void SetFrameGrabberTimeout(int32_t milliseconds) { GrabberTimeoutMs = std::max(milliseconds, 1); }

void ReadPictureAt(int32_t kind, const std::string& name, TStream& stream, QImage& picture, int32_t boxWidth,
                   int32_t boxHeight) {
  LogThumb(TLogLevel::DEBUG2, "-------read hint=%d", kind);
  if (kind == pkByExtension) kind = KindForExtension(name);
  std::unique_ptr<ImageReader> reader = ReaderFor(kind);
  if (reader) {
    reader->SetFitBox(boxWidth, boxHeight);
    TRGBA64Image image;
    try {
      loadWithReader(stream, image, *reader);
    } catch (const std::exception& e) {
      // Damaged data keep the rows decoded so far.
      LogThumb(TLogLevel::DEBUG, "EX2: %s", e.what());
    }
    picture = ToQImage(image);
  }
  LogThumb(TLogLevel::DEBUG2, "------read done");
  if (reader && (picture.isNull() || picture.width() < SmallestPicture || picture.height() < SmallestPicture))
    picture = QImage();
}

int32_t FindEmbeddedPicture(const std::string& name, TStream& stream, QImage& picture, int32_t boxWidth,
                            int32_t boxHeight) {
  picture = QImage();
  const int64_t range = std::min(stream.Size(), SearchRange);
  if (range <= 0) return 0;
  std::vector<uint8_t> buffer(SearchChunk);
  // The last bytes of a chunk, from which no signature fits yet, are kept in front of the next one, so
  // each byte of the range is read once and each position tested once, also across chunk borders.
  int64_t readPos = 0;   // next byte to read from the stream
  int64_t bufStart = 0;  // stream offset of buffer[0]
  int32_t kept = 0;
  int32_t failures = 0;
  bool jpegAtZero = false;
  int32_t answer = 0;
  bool early = false;
  while (readPos < range && !early) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(range - readPos, SearchChunk - kept));
    stream.SetPosition(readPos);
    // Only the bytes delivered are tested: a short read must not leave an earlier chunk's bytes in play.
    const int32_t got = ReadFully(stream, buffer.data() + kept, want);
    if (got <= 0) break;
    readPos += got;
    const int32_t filled = kept + got;
    for (int32_t i = 0; i + LongestSignature <= filled; ++i) {
      const int64_t at = bufStart + i;
      const int32_t kind = SignatureAt(buffer.data() + i, at);
      if (kind == 0) continue;
      if (kind == pkJPEG) {
        jpegAtZero = at == 0;
        if (at == 0) continue;
      }
      LogThumb(TLogLevel::DEBUG2, SignatureLogLine(kind), at);
      {
        TSubStream sub(&stream, at);
        sub.SetPosition(0);
        ReadPictureAt(kind, name, sub, picture, boxWidth, boxHeight);
      }
      if (!picture.isNull()) {
        LogThumb(TLogLevel::DEBUG2, "thumb ok");
        answer = kind;
        early = true;
        break;
      }
      if (++failures >= MaxFailedAttempts) {
        LogThumb(TLogLevel::DEBUG2, "thumgenerator: reached max. tries");
        answer = kind;
        early = true;
        break;
      }
    }
    if (got < want) break;  // the stream ended before the range did
    kept = std::min(filled, LongestSignature - 1);
    std::memmove(buffer.data(), buffer.data() + filled - kept, static_cast<size_t>(kept));
    bufStart = readPos - kept;
  }
  // A plain JPEG file holds no other picture: the search runs to its end, and the file itself is decoded.
  if (jpegAtZero) {
    LogThumb(TLogLevel::DEBUG2, "trying jpeg at ofs0");
    picture = QImage();
    stream.SetPosition(0);
    ReadPictureAt(pkJPEG, name, stream, picture, boxWidth, boxHeight);
    if (!picture.isNull()) LogThumb(TLogLevel::DEBUG2, "thumb ok");
  }
  return answer;
}

void GrabVideoFrame(const std::string& name, TStream& stream, const std::string& mime, QImage& picture,
                    int32_t boxWidth, int32_t boxHeight) {
  (void)name;
  (void)mime;
  picture = QImage();
  const std::string program = LocateGrabber();
  if (program.empty()) {
    LogThumb(TLogLevel::DEBUG, "no frame grabber");
    return;
  }
  // The grabber reads a copy of ours, kept in memory: the item's name comes from the scanned disk and is
  // never handed on, and no file is written while the disk is read (the temporary folder may lie on it).
  struct TMemoryCopy {
    int Fd = memfd_create("kvthumb", MFD_CLOEXEC);
    ~TMemoryCopy() {
      if (Fd >= 0) close(Fd);
    }
  } copy;
  if (copy.Fd < 0) {
    LogThumb(TLogLevel::DEBUG, "frame grabber: no memory for the copy");
    return;
  }
  std::vector<char> block(SearchChunk);
  int64_t copied = 0;
  stream.SetPosition(0);
  while (copied < FrameGrabberMaxInput) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(FrameGrabberMaxInput - copied, SearchChunk));
    const int32_t got = stream.Read(block.data(), want);
    if (got <= 0) break;
    if (pwrite(copy.Fd, block.data(), static_cast<size_t>(got), copied) != got) {
      LogThumb(TLogLevel::DEBUG, "frame grabber: copy not written");
      return;
    }
    copied += got;
  }
  if (copied == 0) return;
  std::string output;
  // The copy is the grabber's standard input, which it opens by name to seek in it.
  const bool ok = RunGrabber({program, "-nostdin", "-loglevel", "error", "-i", "/dev/stdin", "-vframes", "1", "-ss",
                              "0", "-f", "image2", "-"},
                             output, copy.Fd);
  if (!ok || output.empty()) return;
  TBufMemoryStream frame(output.data(), static_cast<int64_t>(output.size()));
  ReadPictureAt(pkJPEG, "", frame, picture, boxWidth, boxHeight);
}

void GenerateThumbnail(const std::string& name, TStream& stream, QImage& thumbnail, int32_t boxWidth,
                       int32_t boxHeight, bool searchFirst, const std::string& mime) {
  thumbnail = QImage();
  LogThumb(TLogLevel::DEBUG, "%s", name + ":" + mime + ":");
  try {
    const std::string ext = Lower(Extension(name));
    QImage source;
    if ((mime.empty() && IsVideoExtension(ext)) || mime.rfind("video", 0) == 0) GrabVideoFrame(name, stream, mime, source, boxWidth, boxHeight);
    if (source.isNull()) {
      for (int pass = 1; pass <= 3; ++pass) {
        const bool search = (searchFirst && pass == 1) || (!searchFirst && pass == 3);
        if (search) {
          stream.SetPosition(0);
          if (stream.Size() < SmallestSearched) return;
          stream.SetPosition(0);
          if (FindEmbeddedPicture(name, stream, source, boxWidth, boxHeight) != 0 || !source.isNull()) break;
        } else if (pass == 2) {
          LogThumb(TLogLevel::DEBUG2, "no thumb found");
          stream.SetPosition(0);
          ReadPictureAt(pkByExtension, name, stream, source, boxWidth, boxHeight);
          if (!source.isNull()) break;
        }
      }
    }
    if (!source.isNull() && source.width() >= SmallestPicture && source.height() >= SmallestPicture) {
      LogThumb(TLogLevel::DEBUG2, "draw: %d, %d", source.width(), source.height());
      int32_t width = boxWidth, height = boxHeight;
      FitThumbSize(source.width(), source.height(), width, height);
      // Very narrow or very wide pictures fit to nothing: an empty thumbnail would hide the placeholder.
      if (width >= 1 && height >= 1) {
        QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), source);
        painter.end();
        thumbnail = out;
      }
    }
  } catch (const Exception& e) {
    LogThumb(TLogLevel::DEBUG2, "EX A: %s", e.Message);
  }
  LogThumb(TLogLevel::DEBUG2, ".");
}

/*
 * Maps file names to icon pictures, cached per lowercase extension. TThemeIconSource looks the
 * extension up in QMimeDatabase to get icon names, then searches the icon theme's PNG folders;
 * when neither name yields a picture it falls back to a generic file picture. TSystemImageList
 * scales the picture to its size when Stretch is set and keeps pictures in FImages, indexed by the
 * ids that FIconCache stores, all under FLock. The theme's folder list is read once on the window
 * thread, when the first list is created without its own source, so later lookups on other threads
 * do not query QIcon. getImageIndex does the slow lookup outside the lock, checks again before
 * inserting, and replaces the least-hit entry once kMaxCachedExtensions entries are held.
 */
#include "ui/views/systemimagelist.h"

#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMimeType>
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/gui/windowhelpers.h"

namespace {
// sizeKind indexes this table; an index outside it keeps the default width and height.
constexpr int32_t kSizes[] = {16, 32, 48, 96, 128, 256};
constexpr const char* kGenericFilePicture = "genericfile";

// Where the icon theme lives, taken once on the window thread: QIcon itself is not for other threads.
struct TThemeLocation {
  std::vector<std::string> Roots;  // one folder per search path and theme, the chosen theme first
};

const TThemeLocation& ThemeLocation() {
  // The lambda runs on the first call only; C++ guarantees a local static is initialised once,
  // even with several threads.
  static const TThemeLocation location = [] {
    TThemeLocation l;
    std::string theme = QIcon::themeName().toStdString();
    // When no theme name is set, Adwaita is used.
    if (theme.empty()) theme = "Adwaita";
    std::vector<std::string> paths;
    for (const QString& p : QIcon::themeSearchPaths()) paths.push_back(p.toStdString());
    paths.push_back("/usr/share/icons");
    // All roots of the chosen theme come before those of hicolor. A folder reached twice, for
    // instance through a repeated search path, is kept once.
    for (const std::string& name : {theme, std::string("hicolor")})
      for (const std::string& path : paths) {
        // The error_code overload makes an unreadable folder count as absent instead of throwing.
        std::error_code ec;
        const std::string root = path + "/" + name;
        if (std::filesystem::is_directory(root, ec) &&
            std::find(l.Roots.begin(), l.Roots.end(), root) == l.Roots.end())
          l.Roots.push_back(root);
      }
    return l;
  }();
  return location;
}

QImage ReadImageFile(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  QImage image = reader.read();
  if (image.isNull()) return image;
  // Every picture that is read is converted to this one format.
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
}  // namespace

std::string TThemeIconSource::FindThemeIconFile(const std::string& iconName, int32_t size) {
  if (iconName.empty()) return "";
  // Size folders "<n>x<n>" nearest to the size: the exact one, then larger ones, then smaller ones.
  std::vector<int32_t> order;
  // For size 20 the order is 22, 24, 32 and so on up to 512, then 16 and 8. For size 32 it is 32
  // up to 512, then 24, 22, 16 and 8.
  for (int32_t s : {8, 16, 22, 24, 32, 48, 64, 96, 128, 256, 512})
    if (s >= size) order.push_back(s);
  std::sort(order.begin(), order.end());
  std::vector<int32_t> smaller;
  for (int32_t s : {8, 16, 22, 24, 32, 48, 64, 96, 128, 256, 512})
    if (s < size) smaller.push_back(s);
  std::sort(smaller.rbegin(), smaller.rend());
  order.insert(order.end(), smaller.begin(), smaller.end());
  // Only PNG files: without an SVG plug-in the scalable icons cannot be read.
  for (const std::string& root : ThemeLocation().Roots)
    for (int32_t s : order)
      for (const char* context : {"mimetypes", "places", "legacy"}) {
        // Roots form the outer loop, so the chosen theme at any size wins over hicolor at the
        // exact size.
        const std::string file =
            root + "/" + std::to_string(s) + "x" + std::to_string(s) + "/" + context + "/" + iconName + ".png";
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec)) return file;
      }
  return "";
}

QImage TThemeIconSource::IconFor(const std::string& extension, int32_t size) {
  // QMimeDatabase is documented thread-safe.
  static QMimeDatabase database;
  // The "x" prefix turns the extension into a file name matched by extension alone: ".pdf" becomes
  // "x.pdf".
  const QMimeType mime = database.mimeTypeForFile(QStringLiteral("x") + QString::fromStdString(extension),
                                                  QMimeDatabase::MatchExtension);
  // The specific icon name is tried before the generic one.
  for (const QString& name : {mime.iconName(), mime.genericIconName()}) {
    const std::string file = FindThemeIconFile(name.toStdString(), size);
    if (file.empty()) continue;
    QImage image = ReadImageFile(file);
    if (!image.isNull()) return image;
  }
  const std::string generic = ResolveImagePath(kGenericFilePicture);
  // An empty path gives a null picture.
  return generic.empty() ? QImage() : ReadImageFile(generic);
}

TSystemImageList::TSystemImageList(int32_t sizeKind, std::shared_ptr<TIconSource> source)
    : FSource(std::move(source)) {
  if (sizeKind >= 0 && sizeKind < static_cast<int32_t>(std::size(kSizes))) FWidth = FHeight = kSizes[sizeKind];
  if (!FSource) {
    // The call forces the theme's folders to be read now.
    ThemeLocation();  // read the theme's place now, on the window thread
    FSource = std::make_shared<TThemeIconSource>();
  }
}

TSystemImageList::~TSystemImageList() = default;

std::string TSystemImageList::ExtensionKey(const std::string& fileName) {
  // The last dot or slash is found. A slash means the dot belonged to a folder, so "a.b/c" gives
  // "", while "Photo.JPG" gives ".jpg". The key keeps its dot.
  const size_t dot = fileName.find_last_of("./");
  if (dot == std::string::npos || fileName[dot] != '.') return "";
  std::string key = fileName.substr(dot);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

QImage TSystemImageList::GetShellIconBitmap(const std::string& extension) {
  QImage icon = FSource ? FSource->IconFor(extension, FWidth) : QImage();
  if (icon.isNull()) return icon;
  // Without Stretch, the picture keeps its own size even when it differs from the list's.
  if ((icon.width() != FWidth || icon.height() != FHeight) && Stretch.load())
    icon = icon.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return icon;
}

int32_t TSystemImageList::getImageIndex(const std::string& fileName) {
  // With icons off, every name gets -1.
  if (!IconsEnabled.load()) return -1;
  const std::string key = ExtensionKey(fileName);
  // A cached entry with a valid picture answers; an entry with an invalid one is passed over.
  auto findCached = [this, &key]() -> int32_t {
    for (uint32_t i = 0; i < FIconCache.Count(); ++i) {
      TCacheEntry& entry = FIconCache.At(i);
      if (entry.Extension != key) continue;
      // Hits grow on each lookup of the key; an entry whose id falls outside FImages is passed
      // over.
      ++entry.Hits;
      const int64_t id = FIconCache.GetID(i);
      if (id >= 0 && id < static_cast<int64_t>(FImages.size())) return static_cast<int32_t>(id);
    }
    return -1;
  };
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (int32_t id = findCached(); id >= 0) return id;
  }
  // The icon is looked up outside the lock; another thread may add the same key meanwhile.
  QImage bitmap = GetShellIconBitmap(key);
  if (bitmap.isNull()) return -1;
  std::lock_guard<std::mutex> lock(FLock);
  // The second check catches a key that another thread added meanwhile; this thread's picture is
  // then dropped.
  for (uint32_t i = 0; i < FIconCache.Count(); ++i) {
    const int64_t id = FIconCache.GetID(i);
    if (FIconCache.At(i).Extension == key && id >= 0 && id < static_cast<int64_t>(FImages.size()))
      return static_cast<int32_t>(id);
  }
  // While there is room, the picture is appended and its index becomes the entry's id.
  if (FIconCache.Count() < kMaxCachedExtensions) {
    FImages.push_back(bitmap);
    const int64_t id = static_cast<int64_t>(FImages.size()) - 1;
    FIconCache.PushBack(TCacheEntry{key, 0}, id);
    return static_cast<int32_t>(id);
  }
  // Full: the least used entry (the first among equals) takes the new extension and picture.
  uint32_t least = 0;
  for (uint32_t i = 1; i < FIconCache.Count(); ++i)
    if (FIconCache.At(i).Hits < FIconCache.At(least).Hits) least = i;
  int64_t id = FIconCache.GetID(least);
  // The victim's slot in FImages is reused, so the vector does not grow, and the new entry starts
  // at 0 hits.
  if (id >= 0 && id < static_cast<int64_t>(FImages.size())) {
    FImages[static_cast<size_t>(id)] = bitmap;
  } else {
    FImages.push_back(bitmap);
    id = static_cast<int64_t>(FImages.size()) - 1;
  }
  FIconCache.Replace(least, TCacheEntry{key, 0}, id);
  return static_cast<int32_t>(id);
}

// Pictures added here have no extension key, and only getImageIndex's cache lookups return ids.
int32_t TSystemImageList::AddImage(const QImage& image) {
  std::lock_guard<std::mutex> lock(FLock);
  FImages.push_back(image);
  return static_cast<int32_t>(FImages.size()) - 1;
}

QImage TSystemImageList::Image(int32_t index) const {
  std::lock_guard<std::mutex> lock(FLock);
  // An index outside the list gives a null picture.
  if (index < 0 || index >= static_cast<int32_t>(FImages.size())) return QImage();
  return FImages[static_cast<size_t>(index)];
}

int32_t TSystemImageList::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FImages.size());
}

std::vector<std::pair<TCacheEntry, int64_t>> TSystemImageList::CacheSnapshot() const {
  // Entries and ids are copied under the lock, so the snapshot is taken at a single moment.
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<std::pair<TCacheEntry, int64_t>> out;
  for (uint32_t i = 0; i < FIconCache.Count(); ++i) out.emplace_back(FIconCache.Get(i), FIconCache.GetID(i));
  return out;
}

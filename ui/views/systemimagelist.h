#pragma once
// A picture list filled on demand with the desktop's icon for each file extension, drawn at the list's
// size. Safe on any thread: the cache, its hit counts and the pictures share one lock, pictures are
// QImage and the icon source never touches QIcon or QPixmap.

#include <QImage>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/kvtypes.h"
#include "ui/views/fileiconlist.h"

// One cached extension ("." and the extension, A-Z lowered; empty for a name without one).
struct TCacheEntry {
  std::string Extension;
  int32_t Hits = 0;
};

// Gives the icon of an extension at a size; must be callable from any thread.
class TIconSource {
public:
  virtual ~TIconSource() = default;
  // A null image when there is no icon.
  virtual QImage IconFor(const std::string& extension, int32_t size) = 0;
};

// The icon theme's picture of the extension's file type (by QMimeDatabase), else its generic type's,
// else the generic-file picture of the program's images.
class TThemeIconSource : public TIconSource {
public:
  QImage IconFor(const std::string& extension, int32_t size) override;
  // The theme's file for an icon name nearest to the size, "" when the theme has none.
  static std::string FindThemeIconFile(const std::string& iconName, int32_t size);
};

class TSystemImageList : public IFileIconList {
public:
  static constexpr uint32_t kMaxCachedExtensions = 250;

  // Size kinds 0..5 give 16, 32, 48, 96, 128, 256 pixels; another kind keeps 16. Without a source the
  // icon theme is used.
  explicit TSystemImageList(int32_t sizeKind = 0, std::shared_ptr<TIconSource> source = nullptr);
  ~TSystemImageList() override;

  int32_t getImageIndex(const std::string& fileName) override;
  bool IconsOn() const override { return IconsEnabled.load(); }
  // The icon of the extension at the list's size, a null image when the source has none.
  QImage GetShellIconBitmap(const std::string& extension);

  // Adds a picture of the owner's own; answers its number.
  int32_t AddImage(const QImage& image);
  // A copy of picture number index, a null image when out of range.
  QImage Image(int32_t index) const;
  int32_t Count() const;
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // A copy of the cache, for inspection.
  std::vector<std::pair<TCacheEntry, int64_t>> CacheSnapshot() const;

  std::atomic<bool> IconsEnabled{true};
  // Draw a scaled copy when the icon is not of the list's size.
  std::atomic<bool> Stretch{true};

  // The lower-cased extension of a file name, with its dot; "" when it has none.
  static std::string ExtensionKey(const std::string& fileName);

private:
  class TIconCache : public TIDVector<TCacheEntry> {
  public:
    using TIDVector<TCacheEntry>::TIDVector;
    TCacheEntry& At(uint32_t index) { return FItems.at(index); }
    void Replace(uint32_t index, const TCacheEntry& entry, int64_t id) {
      FItems.at(index) = entry;
      FIDs.at(index) = id;
    }
  };

  int32_t FWidth = 16;
  int32_t FHeight = 16;
  std::shared_ptr<TIconSource> FSource;
  mutable std::mutex FLock;
  TIconCache FIconCache{16};
  std::vector<QImage> FImages;
};

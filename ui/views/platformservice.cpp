#include "ui/views/platformservice.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <exception>

#include "core/gui/guiutils.h"
#include "core/logging.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "ui/views/ownplacerefusal.h"

void RunGuarded(const char* where, const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    if (Logger) Logger->LogFmt(TLogLevel::ERROR, "%s: exception %s", where, e.what());
  } catch (...) {
    if (Logger) Logger->LogFmt(TLogLevel::ERROR, "%s: unknown exception", where);
  }
}

namespace {
// The window library's print dialog tries the file it is to print to when Print is pressed (it opens the
// file to append and removes it again). A printed report is a file of ours: a place on a disk read in this
// run is refused before that, in the dialog, which stays open for another place.
void AskOwnPlaceBeforePrintToFile(QPrintDialog& dialog) {
  auto* buttons = dialog.findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
  auto* fileName = dialog.findChild<QLineEdit*>("filename");
  if (!buttons || !fileName) return;
  if (!QObject::disconnect(buttons, SIGNAL(accepted()), &dialog, nullptr)) return;
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, fileName] {
    // The field is open only while the file printer is chosen; a relative name is taken in the home folder.
    if (fileName->isEnabled()) {
      QString path = fileName->text();
      if (QDir::isRelativePath(path)) path = QDir::homePath() + QDir::separator() + path;
      if (OwnPlaceRefusedTold(path.toStdString(), &dialog)) return;
    }
    if (!QMetaObject::invokeMethod(&dialog, "_q_checkFields")) dialog.accept();
  });
}

class TQtTimer : public TGuiTimer {
public:
  TQtTimer(int32_t intervalMs, bool singleShot) {
    FTimer.setInterval(intervalMs);
    FTimer.setSingleShot(singleShot);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      if (OnTimer) RunGuarded("timer", OnTimer);
    });
  }
  void SetInterval(int32_t milliseconds) override { FTimer.setInterval(milliseconds); }
  int32_t Interval() const override { return FTimer.interval(); }
  void SetEnabled(bool enabled) override {
    if (enabled)
      FTimer.start();
    else
      FTimer.stop();
  }
  bool Enabled() const override { return FTimer.isActive(); }

private:
  QTimer FTimer;
};

class TQtPlatformService : public TPlatformService {
public:
  TQtPlatformService() { FClock.start(); }
  int64_t NowMs() override { return FClock.elapsed(); }
  std::unique_ptr<TGuiTimer> CreateTimer(int32_t intervalMs, bool singleShot) override {
    return std::make_unique<TQtTimer>(intervalMs, singleShot);
  }
  QRect AvailableScreenGeometry() override {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  }
  bool AltKeyDown() override { return IsModifierKeyDown(TModifierKey::Alt); }
  void MemoryStatus(uint64_t& totalPhysical, uint64_t& availablePhysical, uint64_t& totalPageFile,
                    uint64_t& availablePageFile) override {
    GetMemoryStatus(totalPhysical, availablePhysical, totalPageFile, availablePageFile);
    // Core answers the commit limit (memory plus swap); the window shows the page file as swap, and
    // here the swap alone is that: a machine without swap has none, not its memory a second time.
    totalPageFile = totalPageFile > totalPhysical ? totalPageFile - totalPhysical : 0;
    availablePageFile = availablePageFile > availablePhysical ? availablePageFile - availablePhysical : 0;
    availablePageFile = std::min(availablePageFile, totalPageFile);
  }
  void DiskFree(const std::string& path, int64_t& totalBytes, int64_t& freeBytes) override {
    DiskFreeUNC(path, totalBytes, freeBytes);
  }
  bool ChooseFont(QFont& font, QWidget* parent) override {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font, parent);
    if (ok) font = chosen;
    return ok;
  }
  bool ChoosePrinter(QPrinter& printer, QWidget* parent) override {
    QPrintDialog dialog(&printer, parent);
    AskOwnPlaceBeforePrintToFile(dialog);
    return dialog.exec() == QDialog::Accepted;
  }

private:
  QElapsedTimer FClock;
};

std::atomic<TPlatformService*> InstalledPlatform{nullptr};
}  // namespace

TPlatformService& Platform() {
  if (TPlatformService* s = InstalledPlatform.load()) return *s;
  static TQtPlatformService qtService;
  return qtService;
}

void SetPlatformService(TPlatformService* service) { InstalledPlatform.store(service); }

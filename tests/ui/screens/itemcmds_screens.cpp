// Screenshots of the item commands (results set): the Recover page of a browsed FAT image with the
// grid's in-place editor open on a name, as the rename command leaves it.
#include <QApplication>
#include <QLineEdit>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "readers/registerreaders.h"
#include "core/config.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "storage/diskmanager.h"
#include "tests/ui/screens/screens.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/volumemodel.h"

namespace itemcmds_screens {

namespace {
namespace fs = std::filesystem;

// A camera card's FAT image with a few pictures and a note, made once.
std::string CardImage() {
  // The path and the once flag are statics, so the image is built on the first call only and every
  // later call returns the same path, even after a failed build.
  static std::string img;
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterAllReaders();
    const char* home = std::getenv("HOME");
    const std::string dir = std::string(home ? home : "/tmp") + "/itemcmds-shots";
    fs::create_directories(dir + "/src");
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "holiday notes.txt"})
      std::ofstream(dir + "/src/" + name) << "example contents of " << name << std::string(4000, 'x');
    img = dir + "/card.img";
    // mkfs.vfat -C creates a new file and will not overwrite one that exists, so an image left by
    // an earlier run is removed first.
    fs::remove(img);
    // 2048 one-KiB blocks give a 2 MiB volume labelled CAMERA; the && skips the copy when
    // formatting fails.
    const std::string cmd = "mkfs.vfat -n CAMERA -C '" + img + "' 2048 >/dev/null && mcopy -i '" + img + "' '" + dir +
                            "/src/'* ::/";
    // A failed build is only reported, and the path is still returned.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "item command shots: image tools failed\n");
  });
  return img;
}
}  // namespace

KV_SCREENSHOT("results", "rename_in_place") {
  const std::string img = CardImage();
  auto form = std::make_unique<TForm1>();
  form->FormCreate();
  form->resize(1024, 768);
  form->show();
  form->FormActivate();
  TDisk* disk = DiskManager ? DiskManager->addImageDisk(img, true, false) : nullptr;
  // With no disk manager, or an image that cannot be added or chosen, the window is returned as it
  // stands.
  if (!disk || !form->selectSourceDisk(disk)) return form;
  form->fRecovery->openDiskAsVolume(true);
  form->setTreeModel(new TVolumeTreeModel(form->fRecovery.get()));
  form->setWizardContentPage(form->TabSheetWizardRecover);
  TVolumeItem* root = form->fRecovery->FRootItem;
  if (!root) return form;
  if (!root->hasChildren()) root->addChildren(0, 0);
  form->setTableModel(new TVolumeTableModel(form->fRecovery.get(), root, nullptr, form->fViewLock.get()));
  const QModelIndex top = form->firstTopLevelNode();
  form->fFolderTree->setCurrentIndex(top);
  form->expandFolderTree(top, 1);
  // The root's children are compared by name, and a match becomes the current item that the rename
  // acts on; with no match the current item stays as it was.
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (root->getChild(i, true)->getName() == "IMG_0002.JPG") form->fCurrItem = root->getChild(i, true);
  // The window is made active, the grid focused and pending events run before the rename opens the
  // grid's in-place editor.
  QApplication::setActiveWindow(form.get());
  form->NewFileListGrid->setFocus();
  QApplication::processEvents();
  form->ActionRenameItemExecute();
  return form;
}

}  // namespace itemcmds_screens

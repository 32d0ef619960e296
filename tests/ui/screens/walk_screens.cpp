// The deleted-files walk, one picture per step: the program started as it starts, a FAT32 image loaded
// through the File menu, picked, scanned, browsed, everything selected and saved.
#include <QLabel>
#include <cstdio>

#include "tests/ui/screens/screens.h"
#include "tests/ui/walk/walkdriver.h"

KV_SCREENSHOT("walk", "99_closing") {
  // The walk reads the program's folder from the build tree the shots were started in.
  setenv("KV_BINARY_DIR", std::filesystem::path(GetExePath()).parent_path().parent_path().c_str(), 1);
  TFakeDialogs dialogs;
  SetDialogService(&dialogs);
  walk::TWalkDriver walker(dialogs);
  walker.Begin();
  int step = 0;
  auto shot = [&](QWidget* window, const std::string& name) {
    walk::Settle(300);
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d_", ++step);
    window->grab().save(QString::fromStdString(ScreenShotFolder() + "/" + prefix + name + ".png"), "PNG");
  };
  QPixmap last;
  const walk::TMadeImage image = walk::MakeFat32Image(walker.Images);
  if (image) {
    walker.RunProgram([&] {
      TForm1& w = *Form1;
      shot(&w, "welcome");
      walker.Continue();
      shot(&w, "media");
      walker.Continue();
      shot(&w, "volume");
      walker.LoadImage(image.Path);
      shot(&w, "image_loaded");
      walker.PickDisk(image.Path);
      shot(&w, "image_picked");
      walker.Continue();
      walker.Choose(w.ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles));
      shot(&w, "scenario");
      walker.Continue();
      shot(&w, "check");
      walk::TWindowWatch progress([](QWidget* window) { return window == ProgressForm; },
                                  [&](QWidget* window) { shot(window, "progress"); });
      walker.Continue();
      shot(&w, "results");
      for (int depth = 0; depth < 6 && walker.GridRow("Pictures") < 0; ++depth) {
        int folder = -1;
        for (int r = 0; r < w.NewFileListGrid->model()->rowCount() && folder < 0; ++r)
          if (TVolumeItem* item = w.TableItem(r); item && item->isContainer()) folder = r;
        if (folder < 0) break;
        walker.DoubleClickRow(w.NewFileListGrid, walker.GridCell(folder));
      }
      shot(&w, "results_root");
      if (walker.GridRow("Pictures") >= 0) {
        walker.DoubleClickRow(w.NewFileListGrid, walker.GridCell(walker.GridRow("Pictures")));
        shot(&w, "results_pictures");
        w.fFolderTree->collapse(w.SelectedFolderNode().parent());
        walker.ClickRow(w.fFolderTree, w.SelectedFolderNode().parent());
        shot(&w, "results_parent");
      }
      walker.SaveAllShown(walker.Images / "saved");
      shot(&w, "saved");
      walker.Back();
      shot(&w, "back_check");
      walker.Back();
      walker.Back();
      shot(&w, "back_volume");
      last = w.grab();
    });
  }
  walker.End();
  SetDialogService(nullptr);
  if (!Config) Config = new TConfig();
  auto label = std::make_unique<QLabel>();
  label->setPixmap(last);
  return label;
}

// Walks, one picture per step: the deleted-files walk (a FAT32 image loaded through the File menu, picked,
// scanned, browsed, everything selected and saved) and the pages of a drive chosen under the RAID kind.
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <cstdio>
#include <unistd.h>
#include <functional>

#include "engine/recovery.h"
#include "storage/platform/devicelayer.h"
#include "tests/ui/screens/screens.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/raidform.h"

// Declared in screens.h for every set: outside this file's namespace.
std::unique_ptr<QWidget> EndShotWalk(walk::TWalkDriver& walker, const QPixmap& last) {
  walker.End();
  SetDialogService(nullptr);
  if (!Config) Config = new TConfig();
  auto label = std::make_unique<QLabel>();
  label->setPixmap(last);
  return label;
}

namespace walk_screens {

namespace {
using TShot = std::function<void(QWidget*, const std::string&)>;

// The program started as it starts (its folder from the build tree the shots were started in), driven by
// steps; shot saves a window's picture under the step's number and name. The set's own picture is the
// window as the steps leave it.
std::unique_ptr<QWidget> ShotWalk(const std::function<void(walk::TWalkDriver&, const TShot&)>& steps) {
  setenv("KV_BINARY_DIR", std::filesystem::path(GetExePath()).parent_path().parent_path().c_str(), 1);
  TFakeDialogs dialogs;
  SetDialogService(&dialogs);
  walk::TWalkDriver walker(dialogs);
  walker.Begin();
  int step = 0;
  const TShot shot = [&](QWidget* window, const std::string& name) {
    walk::Settle(300);
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d_", ++step);
    window->grab().save(QString::fromStdString(ScreenShotFolder() + "/" + prefix + name + ".png"), "PNG");
  };
  QPixmap last;
  steps(walker, [&](QWidget* window, const std::string& name) {
    shot(window, name);
    last = window->grab();
  });
  return EndShotWalk(walker, last);
}

// The message the walk's last question asked, drawn by the window library's own box as <name>.png.
void ShootLastMessage(walk::TWalkDriver& walker, const std::string& name) {
  if (walker.Fake.Asked.empty()) return;
  const TFakeDialogs::TAsked asked = walker.Fake.Asked.back();
  SetDialogService(nullptr);
  ShootMessageBoxOf(name, [&] { MessageDlg(asked.CaptionKey, asked.Text, asked.Kind, {mrOk}, Form1); });
  SetDialogService(&walker.Fake);
}

// Every device of the fake tree reports its read-only flag set: the copy's destination page tells it.
class TReadOnlyDevices : public kvplatform::TDeviceOps {
public:
  bool ReadOnly(int) override { return true; }
};
}  // namespace

KV_SCREENSHOT("walk", "99_closing") {
  return ShotWalk([](walk::TWalkDriver& walker, const TShot& shot) {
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
        ShootLastMessage(walker, "saved_message");
        walker.Back();
        shot(&w, "back_check");
        walker.Back();
        walker.Back();
        shot(&w, "back_volume");
      });
    }
  });
}

// The pages of a drive chosen under the RAID kind: the RAID window's member lists naming the drive with
// its device, the check page naming the drive's own kind, and the copy's destination page on a drive the
// system marks read-only.
KV_SCREENSHOT("walkdisks", "99_closing") {
  return ShotWalk([](walk::TWalkDriver& walker, const TShot& shot) {
    TFakeDevices devices;
    walk::AddDrive(devices, "sdk", 16384, 160, "Member Disk");
    walk::AddDrive(devices, "sdl", 16384, 176, "Locked Card");
    walker.RunProgram([&] {
      TForm1& w = *Form1;
      Config->SetValue("raid", "enable", "1");
      walker.ToVolumePage(4);
      walk::TWindowWatch raid([](QWidget* window) { return dynamic_cast<TRAIDForm*>(window) != nullptr; },
                              [&](QWidget* window) {
                                auto* form = static_cast<TRAIDForm*>(window);
                                shot(window, "raid_window");
                                form->FDiskCombos[0]->showPopup();
                                shot(form->FDiskCombos[0]->view()->window(), "raid_members");
                                form->FDiskCombos[0]->hidePopup();
                                form->close();
                              });
      walker.MenuClick("MenuItemExtras", "ActionReconstructRAID");
      walk::WaitFor([&] { return raid.Fired && !QApplication::activeModalWidget(); }, 20000);
      walker.ClickDiskRow("/dev/sdk");
      walker.Continue();
      walker.Choose(w.ChooserScenario, static_cast<int32_t>(TScanType::scanLostFiles));
      walker.Continue();
      shot(&w, "check_drive_under_raid");
      walker.Back();
      walker.Back();
      TReadOnlyDevices readOnly;
      kvplatform::SetDeviceOps(&readOnly);
      walker.ToToolsPage();
      walker.Choose(w.ChooserDiskTools, 2);
      walker.Continue();
      walker.ClickDiskRow("/dev/sdl");
      shot(&w, "copy_destination_readonly");
      kvplatform::SetDeviceOps(nullptr);
    });
  });
}

namespace {
// The engine's pacing clock cuts the image file to nothing when the scan first stands at or past offset.
class TCutImageAt {
public:
  TCutImageAt(TRecovery* engine, std::string path, int64_t offset) {
    TProgressPacer::SetClock([engine, path = std::move(path), offset, done = std::make_shared<bool>(false)] {
      if (!*done && engine->scanDiskOfs >= offset) *done = truncate(path.c_str(), 0) == 0;
      return int64_t{0};
    });
  }
  ~TCutImageAt() { TProgressPacer::SetClock({}); }
};
}  // namespace

// A card pulled out in the middle of the deleted-files scan (its image cut to nothing half way): the
// results of what was found before, with the message that says why the scan ended, and the save from
// the card gone, with its message. Then a card pulled out before anything was found: the results page
// says so.
KV_SCREENSHOT("cardpulled", "99_closing") {
  return ShotWalk([](walk::TWalkDriver& walker, const TShot& shot) {
    std::filesystem::create_directories(walker.Images / "images");
    setenv("KVTESTROOT", walker.Images.Path.c_str(), 1);
    const walk::TMadeImage card = walk::MakeFat32Image(walker.Images, "images/walk-card.img");
    const walk::TMadeImage empty = walk::MakeFat32Image(walker.Images, "images/walk-empty.img");
    // The shots' language: the program's language question is answered with it.
    const std::string locale = Language->Locale;
    if (card && empty) {
      walker.RunProgram([&] {
        TForm1& w = *Form1;
        walker.ToVolumePage();
        walker.PickDisk(card.Path);
        {
          TCutImageAt pull(w.fRecovery.get(), card.Path,
                           static_cast<int64_t>(std::filesystem::file_size(card.Path) / 2));
          walker.Scan(TScanType::scanDeletedFiles);
          walk::WaitFor([] { return !QApplication::activeModalWidget(); }, 120000);
        }
        w.expandFolderTree(walker.W().SelectedFolderNode(), 2);
        shot(&w, "results");
        ShootLastMessage(walker, "scan_message");
        walker.SaveAllShown(walker.Images / "saved");
        walk::WaitFor([] { return !QApplication::activeModalWidget(); }, 120000);
        ShootLastMessage(walker, "save_message");
        while (walker.ContentPage() != w.TabSheetWizardSelectVolume && walker.CanGoBack()) walker.Back();
        walker.PickDisk(empty.Path);
        shot(&w, "other_card");
        truncate(empty.Path.c_str(), 0);
        walker.Scan(TScanType::scanDeletedFiles);
        walk::WaitFor([] { return !QApplication::activeModalWidget(); }, 120000);
        shot(&w, "nothing_found");
      }, locale);
    }
    unsetenv("KVTESTROOT");
  });
}

// The pages that say why they show nothing, and the ends that say more: the Wipe page of a card's volume the
// system has not mounted, the results of a scan that found nothing, the tools page of a volume with its
// wipe, the wipe's end, and an image's end with where it is and its checksum.
KV_SCREENSHOT("quietpages", "99_closing") {
  return ShotWalk([](walk::TWalkDriver& walker, const TShot& shot) {
    TFakeDevices devices;
    walk::AddDrive(devices, "sdk", 16384, 160, "Card Reader");
    devices.Partition("sdk", "sdk1", 1, 2048, 8192, 8, 161);
    const std::string card = walker.Images / "card.img";
    const bool made = walk::Run({"mkfs.fat", "-F", "16", "-s", "1", "-n", "HOLIDAY", "-C", card, "4096"});
    if (made) devices.Fill("sdk1", TTempDir::ReadFile(card));
    const std::string empty = walk::MakeSparseImage(walker.Images, 64 << 20);
    // In the language the shots were asked for.
    const std::string locale = Language ? Language->Locale : "en";
    walker.RunProgram([&] {
      TForm1& w = *Form1;
      walker.ToVolumePage();
      walker.ClickDiskRow("sdk1");
      walker.Continue();
      walker.Choose(w.ChooserScenario, static_cast<int32_t>(TScanType::scanWipe));
      walker.Continue();
      if (walker.ContentPage() == w.TabSheetWizardCheck) walker.Continue();
      shot(&w, "wipe_notmounted");
      while (walker.ContentPage() != w.TabSheetWizardSelectVolume && walker.CanGoBack()) walker.Back();
      walker.ClickDiskRow("sdk1");
      walker.ToToolsPage();
      walker.Choose(w.ChooserDiskTools, 4);
      shot(&w, "tools_wipevolume");
      walker.Continue();
      walker.ContinueTool({mrYes, mrYes, mrOk}, "");
      ShootLastMessage(walker, "wipevolume_end");
      walker.ClickDiskRow("sdk1");
      walker.ToToolsPage();
      walker.Choose(w.ChooserDiskTools, 0);
      walker.Continue();
      walker.ContinueTool({mrOk}, walker.Images / "card-copy.img");
      ShootLastMessage(walker, "image_end");
      while (walker.ContentPage() != w.TabSheetWizardSelectVolume && walker.CanGoBack()) walker.Back();
      walker.LoadImage(empty);
      walker.PickDisk(empty);
      walker.Scan(TScanType::scanDeletedFiles);
      walk::WaitFor([] { return !QApplication::activeModalWidget(); }, 60000);
      shot(&w, "nothing_found");
    }, locale);
  });
}

// A card formatted again with larger clusters: the end of Deleted files, which says that the volume holds an
// earlier file system's folders and offers Formatted volume, drawn with its buttons; once accepted, the
// results of Formatted volume listing the earlier files, and its end.
KV_SCREENSHOT("formattedagain", "99_closing") {
  return ShotWalk([](walk::TWalkDriver& walker, const TShot& shot) {
    const walk::TMadeImage card = walk::MakeFormattedAgainImage(walker.Images);
    const std::string locale = Language->Locale;
    if (!card) return;
    walker.RunProgram([&] {
      TForm1& w = *Form1;
      walker.OpenImage(card.Path);
      walker.Fake.Answers.push_back(mrYes);
      walker.Scan(TScanType::scanDeletedFiles);
      walk::WaitFor([&] { return !QApplication::activeModalWidget() && !ProgressForm->isVisible() && walker.Fake.Asked.size() >= 2; },
                    120000);
      for (const TFakeDialogs::TAsked& asked : walker.Fake.Asked)
        if (asked.Kind == TMsgDlgType::Confirmation) {
          SetDialogService(nullptr);
          ShootMessageBoxOf("deleted_end_offer", [&] { MessageDlg(asked.CaptionKey, asked.Text, asked.Kind, asked.Buttons, Form1); });
          SetDialogService(&walker.Fake);
        }
      walker.ShowFolderListing("F000.BIN");
      shot(&w, "formatted_results");
      ShootLastMessage(walker, "formatted_end");
    }, locale);
  });
}

}  // namespace walk_screens

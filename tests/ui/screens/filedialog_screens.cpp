// Qt's own file dialogs as the program shows them, in the language the shots are drawn in: the File menu's
// open dialog, the save dialog of the scan report and the dialog of where several saved items go (a folder
// there typed), all in a folder with a disk image, a report and a folder.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <cstdio>

#include "tests/ui/screens/screens.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/reportform.h"

namespace filedialog_screens {

namespace {
// Runs the program in the shots' language; each file dialog that opens is drawn into the shot folder as
// <prefix><n>_<name>.png once it lists the folder, and cancelled.
std::unique_ptr<QWidget> ShootFileDialogs() {
  setenv("KV_BINARY_DIR", std::filesystem::path(GetExePath()).parent_path().parent_path().c_str(), 1);
  const std::string locale = Language ? Language->Locale : "en";
  TFakeDialogs dialogs;
  SetDialogService(&dialogs);
  walk::TWalkDriver walker(dialogs);
  walker.Begin();
  const std::filesystem::path folder = std::filesystem::path(walker.Images / "dialog");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "camera card.img", std::ios::binary).put('\0');
  std::filesystem::resize_file(folder / "camera card.img", 1234567890);
  std::ofstream(folder / "report.txt") << "report\n";
  std::filesystem::create_directories(folder / "Saved pictures");
  QPixmap last;
  auto shootNext = [&](const std::string& name) {
    return std::make_unique<walk::TWindowWatch>([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                                                [&, name](QWidget* w) {
                                                  auto* dialog = static_cast<QFileDialog*>(w);
                                                  dialog->setDirectory(QString::fromStdString(folder.string()));
                                                  walk::Settle(800);
                                                  last = dialog->grab();
                                                  last.save(QString::fromStdString(ScreenShotFolder() + "/" + name + ".png"), "PNG");
                                                  dialog->reject();
                                                });
  };
  walker.RunProgram(
      [&] {
        walker.ToVolumePage();
        SetDialogService(nullptr);
        {
          auto watch = shootNext("01_open_image");
          walker.MenuClick("MenuItemFile", "ActionLoadImageFile");
          walk::Settle(300);
        }
        {
          auto watch = shootNext("02_save_report");
          walker.MenuClick("MenuItemExtras", "ActionViewScanReport");
          walk::WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); }, 20000);
          walk::Settle(300);
          if (FormReport && FormReport->isVisible()) {
            walker.ButtonClick(FormReport->ButtonSave, "scan report: Save");
            walk::Settle(300);
            FormReport->close();
          }
        }
        // The dialog of where several items go, with a folder that is there typed into its name field.
        SetDialogService(&dialogs);
        const walk::TMadeImage image = walk::MakeFat32Image(walker.Images);
        if (image && walker.LoadImage(image.Path) && walker.PickDisk(image.Path) && walker.Scan(TScanType::scanDeletedFiles)) {
          walk::TWindowWatch watch([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, [&](QWidget* w) {
            auto* dialog = static_cast<QFileDialog*>(w);
            dialog->setDirectory(QString::fromStdString(folder.string()));
            walk::Settle(500);
            if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText("Saved pictures");
            walk::Settle(500);
            last = dialog->grab();
            last.save(QString::fromStdString(ScreenShotFolder() + "/03_save_items_existing_folder.png"), "PNG");
            dialog->reject();
          });
          walker.ClickRow(walker.W().NewFileListGrid, walker.GridCell(0));
          walker.MenuClick("MenuItemEdit", "ActionSelectAll");
          SetDialogService(nullptr);
          walker.ToolClick("ActionSave");
          walk::Settle(300);
        }
        SetDialogService(&dialogs);
      },
      locale);
  return EndShotWalk(walker, last);
}
}  // namespace

KV_SCREENSHOT("filedialog", "99_last") { return ShootFileDialogs(); }

}  // namespace filedialog_screens

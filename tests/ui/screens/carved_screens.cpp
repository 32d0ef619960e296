// Screenshots of the carved set: a lost-files scan of a disk whose one file, a MIDI song, is found by its
// signature alone: the table tells its size is not known, and so does its properties window.
#include <QLabel>
#include <cstdio>

#include "tests/ui/screens/screens.h"
#include "core/lang.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/propertiesform.h"

namespace carved_screens {

KV_SCREENSHOT("carved", "99_size_not_known") {
  setenv("KV_BINARY_DIR", std::filesystem::path(GetExePath()).parent_path().parent_path().c_str(), 1);
  TFakeDialogs dialogs;
  SetDialogService(&dialogs);
  walk::TWalkDriver walker(dialogs);
  walker.Begin();
  auto shot = [&](QWidget* window, const std::string& name) {
    walk::Settle(300);
    window->grab().save(QString::fromStdString(ScreenShotFolder() + "/" + name + ".png"), "PNG");
  };
  std::string disk(2 << 20, '\0');
  const std::string song = std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x04\0\xFF\x2F\0", 26);
  disk.replace(64 * 1024, song.size(), song);
  const std::string image = walker.Images.WriteFile("song.img", disk);
  const QString name = QString::number(64 * 1024 / 512) + ".mid";
  QPixmap last;
  // The program asks for the language at its first start: the one the shots were started in.
  const std::string locale = Language ? Language->Locale : "en";
  walker.RunProgram([&] {
    TForm1& w = *Form1;
    walker.OpenImage(image);
    walker.Scan(TScanType::scanLostFiles, [&] { walker.Tick(w.CheckBoxScenarioRAW); });
    walker.OpenFolderListing(name);
    const int row = walker.GridRow(name);
    if (row >= 0) walker.ClickRow(w.NewFileListGrid, walker.GridCell(row));
    shot(&w, "01_table");
    if (TVolumeItem* item = row >= 0 ? w.TableItem(row) : nullptr) {
      TFormProperties properties;
      properties.ShowItemProperties(item);
      properties.show();
      shot(&properties, "02_properties");
    }
    last = w.grab();
  }, locale);
  return EndShotWalk(walker, last);
}

}  // namespace carved_screens

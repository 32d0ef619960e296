// Shots of the view widgets: the chooser strip, the gradient header over a tree list, the progress
// window with its log, and the result grid with check boxes and file icons.
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/utils.h"
#include "ui/mainwindow/mainform.h"
#include "ui/views/dialogservice.h"
#include "tests/ui/screens/screens.h"
#include "ui/views/chooser.h"
#include "ui/views/gradientheader.h"
#include "ui/views/progressform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/spinedit64.h"
#include "ui/views/systemimagelist.h"

namespace views_screens {

namespace {

// A strip and the pictures it shows, kept together.
class TChooserShot : public QWidget {
public:
  // Builds eight items whose picture i is the system icon for file name i and whose caption i
  // matches it; Images is given the address of the pictures member, which lives as long as this
  // widget.
  TChooserShot() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    chooser = new TChooser(this);
    layout->addWidget(chooser);
    TSystemImageList icons(2);
    for (const char* name : {"disk.img", "photo.jpg", "song.mp3", "notes.txt", "movie.mkv", "archive.zip",
                             "page.html", "sheet.ods"})
      pictures.push_back(QPixmap::fromImage(icons.Image(icons.getImageIndex(name))));
    chooser->Images = &pictures;
    const char* captions[] = {"Hard disk", "Photos", "Music", "Documents", "Videos", "Archives", "Web", "Sheets"};
    for (int i = 0; i < 8; ++i) {
      TChooserItem* item = chooser->AddItem();
      item->Caption = captions[i];
      item->ImageIndex = i;
      item->ItemID = i;
    }
    // Item 3 is disabled, so the strip shows a disabled item beside the enabled ones.
    chooser->GetItem(3)->Enabled = false;
    resize(700, 100);
  }
  // Runs on each show, once the strip is on screen: item 1 is selected and a pointer move at (270,
  // 50) is sent to the chooser, so whichever item lies under that point is drawn hovered next to
  // the selected one.
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    chooser->SetSelected(chooser->GetItem(1));
    QMouseEvent move(QEvent::MouseMove, QPointF(270, 50), mapToGlobal(QPointF(270, 50)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(chooser, &move);
  }
  TChooser* chooser;
  std::vector<QPixmap> pictures;
};

}  // namespace

KV_SCREENSHOT("views", "chooser") { return std::make_unique<TChooserShot>(); }

// Row 0 becomes a disk with rows 1 and 2 as its children, and row 3 stays top-level beside it, so
// the tree shows one nested level and one plain row.
KV_SCREENSHOT("views", "gradient_header") {
  auto w = std::make_unique<QTreeView>();
  auto* model = new QStandardItemModel(w.get());
  model->setHorizontalHeaderLabels({"Name", "Size", "File system", "Status"});
  const char* rows[][4] = {{"Disk 0 - 500 GB", "465.76G", "", "ok"},
                           {"Partition 1", "100.00M", "FAT32", "mounted"},
                           {"Partition 2", "465.66G", "NTFS", "ok"},
                           {"Image backup.img", "4.00G", "exFAT", "ok"}};
  QStandardItem* disk = nullptr;
  for (int r = 0; r < 4; ++r) {
    QList<QStandardItem*> items;
    for (const char* t : rows[r]) items << new QStandardItem(t);
    if (r == 0) {
      disk = items.first();
      model->appendRow(items);
    } else if (r < 3) {
      disk->appendRow(items);
    } else {
      model->appendRow(items);
    }
  }
  // The custom header replaces the tree's own before the model is set; its sections are sized only
  // afterwards, once the model has given it columns.
  w->setHeader(new TGradientHeaderControl(Qt::Horizontal, w.get()));
  w->setModel(model);
  w->expandAll();
  w->header()->resizeSection(0, 200);
  w->header()->resizeSection(1, 90);
  w->header()->resizeSection(2, 100);
  w->resize(520, 180);
  return w;
}

KV_SCREENSHOT("views", "progress") {
  auto w = std::make_unique<TProgressForm>();
  w->setWindowTitle("Progress");
  w->PictureName = "genericfile";
  w->SetText1("Scanning disk 0 (500 GB) for lost files");
  w->SetText2("Files are collected by their signatures. This may take a while.");
  w->show();
  w->SetText3("Current block: 123456789");
  w->SetText4("Files found: 1234");
  w->SetProgress(42.5);
  // setChecked emits no click, so the click handler is called directly to open the log panel as a
  // user's click would; the five lines that follow use levels 4, 3 and 2.
  w->CheckBoxLog->setChecked(true);
  w->CheckBoxLogClick();
  w->AddLog(4, "scan started");
  w->AddLog(4, "FAT32 boot sector found at block 2048");
  w->AddLog(3, "read error at block 1000000, retrying");
  w->AddLog(2, "block 1000000 could not be read");
  w->AddLog(4, "NTFS volume found at block 206848");
  return w;
}

// A scan that stands in a long damaged area: the note says what it reads and names the option that passes
// such areas faster.
KV_SCREENSHOT("views", "progress_damagedarea") {
  auto w = std::make_unique<TProgressForm>();
  w->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
  w->PictureName = "op_formattedscan";
  w->SetText1(Tr("core_scantype_scanLostFiles"));
  w->SetText2(Tr("wiz_scanning_hint"));
  w->show();
  w->SetText3(TrFmt("progressfrm_foundfilesfolders", "1,234", "56"));
  w->SetText4(TrFmt("progressfrm_foundvolumesdisks", "1", "0"));
  w->SetProgress(2.34);
  // The menu path is built by nesting: the inner call joins the extras menu and the options
  // action, and the outer one adds the bad-block tab, giving a path of three steps.
  w->SetNote(TrFmt("progressfrm_damagedarea", SectorsShown(9624, 512)) + "\n" +
             TrFmt("progressfrm_fastskip", Tr("opt_tabSheetBadBlockMgr_cbfastbadblkskipping"),
                   TrFmt("other_menupath", TrFmt("other_menupath", Tr("menu_extras"), Tr("action_options")),
                         Tr("opt_tabSheetBadBlockMgr"))));
  return w;
}

// The ends of an image, a copy and a scan of a disk with unreadable sectors, and of a save of a file that
// lies over some of them.
KV_SCREENSHOT("views", "messages_unread") {
  // The returned widget is an empty placeholder saved under the shot's own name; each of the four
  // boxes is written by ShootMessageBoxOf as its own PNG, one after another, since each call
  // returns only once its box is rejected.
  auto w = std::make_unique<QWidget>();
  w->resize(200, 100);
  // 72 sectors of 512 bytes, shared by the image and the copy messages; the scan message names
  // 20000 sectors and the save 16.
  const std::string sectors = SectorsShown(72, 512);
  const std::string report = TrFmt("other_menupath", Tr("menu_extras"), Tr("action_scanreport"));
  ShootMessageBoxOf("message_image_unread", [&] {
    MessageDlg("gui_Warning",
               Tr("other_CreateImageThread_finishedmsg_success") + "\n" +
                   TrFmt("other_image_unread", sectors, "DISK01  /dev/sdc", "/home/anna/card_info.txt", report),
               TMsgDlgType::Warning, {mrOk}, nullptr);
  });
  ShootMessageBoxOf("message_copy_unread", [&] {
    MessageDlg("gui_Warning",
               Tr("other_CopyDiskThread_finishedmsg_success") + "\n" +
                   TrFmt("other_copy_unread", sectors, "DISK01  /dev/sdc", "DISK02  /dev/sdd", report),
               TMsgDlgType::Warning, {mrOk}, nullptr);
  });
  ShootMessageBoxOf("message_scan_unread", [&] {
    MessageDlg("gui_Warning",
               Tr("other_scanlostfiles_finishedmsg") + "\n" + TrFmt("other_scan_foundcounts", "1,234", "56") + "\n" +
                   TrFmt("other_scan_unread", SectorsShown(20000, 512), "DISK01  /dev/sdc", report),
               TMsgDlgType::Warning, {mrOk}, nullptr);
  });
  ShootMessageBoxOf("message_save_zerofilled", [&] {
    MessageDlg("gui_Error",
               TrFmt("other_savethread_finishedmsg", "11") + "\n" + Tr("other_savethread_failedmsg_one") + "\n" +
                   TrFmt("other_savefail_zerofilled", "Music/Recorded piano lesson.wav", SectorsShown(16, 512),
                         FormatSizeShown(60000)),
               TMsgDlgType::Error, {mrOk}, nullptr);
  });
  return w;
}

// The ends of an image and a copy of a failing disk cancelled halfway, and of a copy that wrote nothing.
KV_SCREENSHOT("views", "messages_toolends") {
  auto w = std::make_unique<QWidget>();
  w->resize(200, 100);
  const std::string report = TrFmt("other_menupath", Tr("menu_extras"), Tr("action_scanreport"));
  // half is 512 MiB and whole is 1 GiB, so the 50 passed with them matches 512 of 1024; the
  // cancelled copy reuses the same half.
  const std::string half = FormatSizeShown(uint64_t(512) << 20), whole = FormatSizeShown(uint64_t(1) << 30);
  ShootMessageBoxOf("message_image_cancelled", [&] {
    MessageDlg("gui_Error",
               Tr("other_CreateImageThread_finishedmsg_error") + "\n" + Tr("other_disktool_cancelled") + "\n" +
                   TrFmt("other_image_unread", SectorsShown(72, 512), "DISK01  /dev/sdc", "/home/anna/card_info.txt", report) +
                   "\n" + TrFmt("other_image_cutshort", "/home/anna/card.img", half, whole, "50") + " " +
                   TrFmt("other_image_cutshort_info", "/home/anna/card_info.txt"),
               TMsgDlgType::Error, {mrOk}, nullptr);
  });
  ShootMessageBoxOf("message_copy_cancelled", [&] {
    MessageDlg("gui_Error",
               Tr("other_CopyDiskThread_finishedmsg_error") + "\n" + Tr("other_disktool_cancelled") + "\n" +
                   TrFmt("other_copy_overwritten", "DISK02 (KVTEST Spare Card)  /dev/sdd", half, "50"),
               TMsgDlgType::Error, {mrOk}, nullptr);
  });
  ShootMessageBoxOf("message_copy_nothing", [&] {
    MessageDlg("gui_Error",
               Tr("other_CopyDiskThread_finishedmsg_error") + "\n" +
                   TrFmt("other_disktool_fail_openread", "DISK01  /dev/sdc", "Input/output error") + "\n" +
                   TrFmt("other_copy_nothingwritten", "DISK02 (KVTEST Spare Card)  /dev/sdd"),
               TMsgDlgType::Error, {mrOk}, nullptr);
  });
  return w;
}

// A grid of four file rows whose first column stays empty for the check boxes, with a 64-bit spin
// edit on a row below it.
KV_SCREENSHOT("views", "result_grid") {
  auto w = std::make_unique<QWidget>();
  auto* layout = new QVBoxLayout(w.get());
  auto* grid = new TRecoveryDrawGrid(w.get());
  grid->setHorizontalHeader(new TGradientHeaderControl(Qt::Horizontal, grid));
  auto* model = new QStandardItemModel(0, 4, w.get());
  model->setHorizontalHeaderLabels({"Marked", "Name", "Size", "Type"});
  // Static, so the image list is built once per process and reused by every call.
  static TSystemImageList icons(0);
  const char* files[][3] = {{"holiday.jpg", "2048 KB", "image/jpeg"},
                            {"report.pdf", "312 KB", "application/pdf"},
                            {"notes.txt", "1 KB", "text/plain"},
                            {"song.mp3", "4100 KB", "audio/mpeg"}};
  for (auto& f : files) {
    QList<QStandardItem*> row;
    // The empty first cell fills the marked column, which the grid draws with check boxes once
    // ShowCheckBoxes is set.
    row << new QStandardItem();
    auto* name = new QStandardItem(f[0]);
    name->setIcon(QIcon(QPixmap::fromImage(icons.Image(icons.getImageIndex(f[0])))));
    row << name << new QStandardItem(f[1]) << new QStandardItem(f[2]);
    model->appendRow(row);
  }
  grid->setModel(model);
  // The item count matches the four model rows; rows 0 and 2 are then selected.
  grid->setItemCount(4);
  grid->ShowCheckBoxes = true;
  grid->select(0, true);
  grid->select(2, true);
  grid->setColumnWidth(0, 60);
  grid->setColumnWidth(1, 160);
  layout->addWidget(grid);
  auto* spinRow = new QHBoxLayout();
  spinRow->addWidget(new QLabel("Start offset:", w.get()));
  auto* spin = new TSpinEdit64(w.get());
  // The maximum is 2 to the power 62 and the value 5,000,000,000,000, well past the 32-bit range,
  // so the field shows a thirteen-digit number.
  spin->SetMaxValue(int64_t{1} << 62);
  spin->SetValue(5000000000000LL);
  spinRow->addWidget(spin);
  spinRow->addStretch();
  layout->addLayout(spinRow);
  w->resize(520, 240);
  return w;
}


// The end of a save naming a hundred files (the text scrolls, OK stays on the screen), a wipe whose device
// the system holds, a full destination asked about with what the rest needs, a save that went on elsewhere.
KV_SCREENSHOT("views", "messages_longandheld") {
  auto w = std::make_unique<QWidget>();
  w->resize(200, 100);
  // Two summary lines and then one line for each of 100 files, far taller than a screen, so the
  // box must scroll its text.
  std::string many = TrFmt("other_savethread_finishedmsg", ShownCount(2596), "/media/anna/Stick") + "\n" +
                     TrFmt("other_savethread_movedto", ShownCount(1204), "/home/anna/rest");
  for (int i = 0; i < 100; ++i)
    many += "\n" + TrFmt("other_savefail_doubt_anotherinside", "Photos/holiday " + std::to_string(i) + ".jpg");
  ShootMessageBoxOf("message_save_long", [&] { MessageDlg("gui_Warning", many, TMsgDlgType::Warning, {mrOk}, nullptr); });
  ShootMessageBoxOf("message_wipe_busy", [&] {
    MessageDlg("gui_Warning",
               Tr("other_wipe_filesleft_one") + "\n" +
                   TrFmt("other_wipeleft_busymounted", "Old notes.txt", "/dev/sdk", "/media/anna/KVHELD"),
               TMsgDlgType::Warning, {mrOk}, nullptr);
  });
  ShootMessageBoxOf("message_diskfull_rest", [&] {
    // 1200 << 20 is 1200 MiB; the box offers Yes, Ignore and Cancel.
    MessageDlg("gui_Error", TrFmt("other_DiskFull", FormatSizeShown(uint64_t(1200) << 20), FormatSizeShown(895119), "/media/anna/Stick"),
               TMsgDlgType::Error, {mrYes, mrIgnore, mrCancel}, nullptr);
  });
  return w;
}

// A scan whose last step reports no percent: the time left is not known.
KV_SCREENSHOT("views", "progress_remainingunknown") {
  // A capture-free clock reads this static, so the code sets the time the form sees. It starts at
  // 84000 and moves on by 70000 to 154000 between two calls with the same 95.21, so time passes
  // with no progress; the clock is cleared with an empty callable before the widget is returned.
  static int64_t now = 0;
  TProgressForm::SetClock([] { return now; });
  auto w = std::make_unique<TProgressForm>();
  w->setWindowTitle(QString::fromStdString(Tr("gui_progress")));
  w->PictureName = "op_formattedscan";
  w->SetText1(Tr("core_scantype_scanLostFiles"));
  w->SetText2(Tr("wiz_scanning_hint"));
  w->show();
  now = 84000;
  w->SetProgress(95.21);
  now += 70000;
  w->SetProgress(95.21);
  TProgressForm::SetClock({});
  return w;
}

}  // namespace views_screens

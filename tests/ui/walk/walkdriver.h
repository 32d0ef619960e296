#pragma once
// The walk: the program body started the way the program starts it (the built default settings and
// language files next to the built program, a home folder of its own), then driven only through what a
// user touches: menu items, tool buttons, chooser entries, tree and table rows, keys and double clicks.
// Only the file dialogs and message boxes answer from the test's script. The disk images are made here
// with the platforms' tools.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QBuffer>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/languageform.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "core/unicodestream.h"
#include "engine/progresspacer.h"
#include "engine/recoverymounter.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "storage/platform/windevicedet.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedevices.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/programbody.h"
#include "ui/views/chooser.h"
#include "ui/views/progressform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/textlinesview.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"

namespace walk {

// ------------------------------------------------------------------------------------------------
// Images made with the platforms' tools

// Bytes that differ per file, so that a file saved from another file's clusters never matches.
std::string Pattern(size_t n, uint32_t seed);

// A drive of the machine whose node holds bytes of its own.
void AddDrive(TFakeDevices& devices, const std::string& name, int64_t sectors, int minor, const std::string& model);

// An image and what a save must give back: the path below the volume of every file -> its SHA-256.
struct TMadeImage {
  std::string Path;
  std::map<std::string, std::string> Files;
  std::vector<std::string> Deleted;  // paths of Files that were deleted before the scan
  std::string Why;                   // why the image could not be made; empty when it was
  explicit operator bool() const { return Why.empty(); }
};

bool Run(const std::vector<std::string>& args);

struct TTreeEntry {
  const char* Path;
  size_t Size;
  bool Deleted;
};

// Some twenty files in nested folders with long names (kept whole by the long-name entries).
const std::vector<TTreeEntry>& FamilyTree();

// Writes the family tree below root and fills the image's list of files.
void WriteTree(const std::string& root, TMadeImage& image);

// FAT32 made by mkfs.fat, the tree copied in by mcopy -s, then single files removed by mdel and a whole
// folder by mdeltree.
TMadeImage MakeFat32Image(const TTempDir& dir, const std::string& name = "walk-fat32.img");

// Two FAT32 images to be the members of a RAID set.
std::pair<TMadeImage, TMadeImage> MakeRaidMemberImages(const TTempDir& dir);

// NTFS made by mkntfs (with no volume label when label is empty); the tree written and then partly
// removed through an ntfs-3g mount.
TMadeImage MakeNtfsImage(const TTempDir& dir, const std::string& name = "walk-ntfs.img",
                         const std::string& label = "FAMILY");

// A picture of w x h in the format ("JPEG", "PNG"), made by Qt's writers.
std::string PictureBytes(const char* format, int w, int h, uint32_t seed);

// A raw image with no file system: a JPEG, a PNG and a ZIP planted at sector boundaries among zeros.
// Files maps "planted.jpg", "planted.png", "planted.zip" to their SHA-256.
TMadeImage MakeCarvingImage(const TTempDir& dir, std::map<std::string, std::string>* bytesOut = nullptr);

// A disk with an MBR whose one partition entry was deleted: a FAT16 volume at sector 2048 that only the
// lost-volume search finds.
TMadeImage MakeLostPartitionImage(const TTempDir& dir);

// A card formatted again with larger clusters after a folder of files was written to it: FAT32 of 40 MiB with
// clusters of one sector, twelve files copied into DATA by mtools (Files: "DATA/F000.BIN" ...), then mkfs.fat
// with clusters of eight sectors over it.
TMadeImage MakeFormattedAgainImage(const TTempDir& dir);

// A large image that holds nothing: a scan of it runs long enough to be cancelled.
std::string MakeSparseImage(const TTempDir& dir, int64_t bytes);

// Every regular file below root, by its path relative to root.
std::map<std::string, std::string> FilesBelow(const std::string& root);

// The saved file whose relative path ends in "/" + path (the volume's own folder comes first), "" for none.
// A saved item keeps its own name on a Linux folder.
std::string SavedAs(const std::map<std::string, std::string>& saved, const std::string& path);

// ------------------------------------------------------------------------------------------------
// What a user reads

// The keys of the English language file.
std::set<std::string> LanguageKeys();

// Every text a user sees in the shown windows: captions, labels, buttons, tabs, menus with the key names
// of their shortcuts, strip entries, the entries of drop-down lists, the lines of text boxes, column titles
// and the rows in view.
void CollectTextsOf(QWidget* top, std::set<std::string>& out);

void CollectShownTexts(std::set<std::string>& out);

// ------------------------------------------------------------------------------------------------
// Long operations in the test's hand: what a test sees of a running operation never depends on how
// fast the machine reads.

// The gate of a held disk, shared by the disk (which the disk list owns) and the test.
class TReadGate {
public:
  void Hold();
  void LetGo();
  // True while a read waits at the gate: the operation cannot end before the test lets go.
  bool Holding();
  // Waits while held; the bound only ends the wait of a test that failed before it let go.
  void Pass();

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FHeld = false;
  int FWaiting = 0;
};

// An image file whose worker reads wait at a gate while the test holds it. The window thread's reads
// pass: the window reads a disk when it is chosen and when it shows a volume.
class THeldImageDisk : public TImageDisk {
public:
  THeldImageDisk(const std::string& path, std::shared_ptr<TReadGate> gate) : TImageDisk(path), Gate(std::move(gate)) {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  std::shared_ptr<TReadGate> Gate;
};

// The engine's pacing clock while the object lives: every reading is 2 s after the one before, so every
// report that time would make due is made. With a held disk, the first report after the gate opens
// hears what the user did while the operation stood.
class TSteppingProgressClock {
public:
  TSteppingProgressClock();
  ~TSteppingProgressClock() { TProgressPacer::SetClock({}); }
  TSteppingProgressClock(const TSteppingProgressClock&) = delete;
  TSteppingProgressClock& operator=(const TSteppingProgressClock&) = delete;
};

// The progress window's clock of the elapsed time while the object lives: it stands still until the
// test moves it.
class THeldElapsedClock {
public:
  THeldElapsedClock();
  ~THeldElapsedClock() { TProgressForm::SetClock({}); }
  THeldElapsedClock(const THeldElapsedClock&) = delete;
  THeldElapsedClock& operator=(const THeldElapsedClock&) = delete;
  void Advance(int64_t seconds) { *FNowMs += seconds * 1000; }

private:
  std::shared_ptr<std::atomic<int64_t>> FNowMs = std::make_shared<std::atomic<int64_t>>(0);
};

// ------------------------------------------------------------------------------------------------
// The scripted questions, but the window library's own save dialog where the test asks for it (Real
// answers true): the test drives that dialog with keys.
class TRealSaveDialog : public TDialogService {
public:
  TRealSaveDialog(TFakeDialogs& fake, std::function<bool()> real) : Fake(fake), Real(std::move(real)) {}
  int MessageDlg(const std::string& c, const std::string& t, TMsgDlgType k, const std::vector<int>& b, QWidget* p) override;
  int MessageDlgDefault(const std::string& c, const std::string& t, TMsgDlgType k, const std::vector<int>& b, int d,
                        QWidget* p) override;
  std::string OpenFileName(const std::string& t, const std::string& i, const std::string& f, QWidget* p) override;
  std::string SaveFileName(const std::string& t, const std::string& i, const std::string& f, QWidget* p) override;
  std::string SaveTargetName(const std::string& t, const std::string& i, QWidget* p) override;
  std::string SaveTargetFolder(const std::string& t, const std::string& i, QWidget* p) override;
  void SetClipboardText(const std::string& text) override { Fake.SetClipboardText(text); }
  std::string ClipboardText() override { return Fake.ClipboardText(); }
  TFakeDialogs& Fake;
  std::function<bool()> Real;
  int RealShown = 0;

private:
  std::string Shown(const std::function<std::string()>& dialog);
};

// ------------------------------------------------------------------------------------------------
// The walk fixture

// Waits with the event loop running until the condition holds; the bound only catches a hang.
bool WaitFor(const std::function<bool()>& condition, int boundMs = 120000);

void Settle(int ms = 30);

// Calls its action once on the first window (top level, shown) that its test accepts, checking every
// few milliseconds; modal windows run their own loops, so the checks run inside them.
class TWindowWatch : public QObject {
public:
  TWindowWatch(std::function<bool(QWidget*)> accept, std::function<void(QWidget*)> act);
  bool Fired = false;

private:
  void Check();
  QTimer Timer;
  std::function<bool(QWidget*)> Accept;
  std::function<void(QWidget*)> Act;
};

// The program started and driven; the tests' fixture and the screenshots share it.
class TWalkDriver {
public:
  explicit TWalkDriver(TFakeDialogs& dialogs) : Fake(dialogs) {}

  // A home folder of the walk's own; the program folder is the build's (its signed korvesta.ini, lang/
  // and images/); every log line is kept.
  void Begin();
  void End();
  static void FollowHomeWithQtSettings();

  // Starts the program as the program starts: the language window of a first start is answered with
  // the locale, then walk runs on the shown main window, which the user finally closes (File, Exit).
  void RunProgram(const std::function<void()>& walkBody, const std::string& locale = "en");

  TForm1& W() { return *Form1; }

  // A widget of that object name in any shown window, nullptr when none.
  template <class T = QWidget>
  T* Named(const QString& name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == name)
        if (auto* t = qobject_cast<T*>(top)) return t;
      for (T* c : top->findChildren<T*>(name))
        if (c->isVisible() || !top->isVisible()) return c;
      if (auto* c = top->findChild<T*>(name)) return c;
    }
    return nullptr;
  }
  QAction* NamedAction(const char* name) { return W().findChild<QAction*>(name); }

  // ---- What the user touches ----

  // Opens a menu of the main menu and clicks its item; false (and a test failure) when the menu or
  // the item is not there, hidden or disabled.
  bool MenuClick(const char* menuName, const char* actionName, bool expectFailure = false);

  // The same on any window's menu bar: the menu of the bar, then its item.
  bool MenuBarClick(QMenuBar* bar, QMenu* menu, QAction* action, const std::string& what, bool expectFailure = false);

  static void RestoreFocusBehindPopup(QWidget* window);

  // The tool bar's button of that command (a button may be an action of its own that names its command),
  // nullptr when the bar has none.
  QWidget* ToolButtonOf(const char* actionName);
  // Clicks the tool bar's button of that command.
  bool ToolClick(const char* actionName);

  bool ButtonClick(QAbstractButton* button, const char* what);
  bool Continue();
  // On a tool's check page: Continue, its questions answered with answers and its file dialog with file,
  // until its windows are gone. What was told is in Fake.Asked.
  bool ContinueTool(std::deque<int> answers, const std::string& file);
  bool Back() { return ButtonClick(W().BitBtnWizardBack, "Back"); }
  bool CanContinue();
  bool CanGoBack();

  // Clicks the entry of the strip with that ItemID.
  bool Choose(TChooser* chooser, int32_t itemId);

  // The row of a tree whose first column holds the text, searched depth first; invalid when none.
  static QModelIndex RowWithText(QTreeView* tree, const QString& text, const QModelIndex& parent = QModelIndex());
  // What a window manager does for a click: the window clicked into becomes the active one (the
  // headless platform leaves a closed pop-up menu active).
  static void Activate(QWidget* window);
  void ClickRow(QAbstractItemView* view, const QModelIndex& index);
  void DoubleClickRow(QAbstractItemView* view, const QModelIndex& index);
  // Chooses the entry of a drop-down list that names the file, with the keyboard as a user does; false
  // when the list has none.
  static bool ChooseFileInList(QComboBox* combo, const std::string& path);
  // The name field of the window library's file dialog, the keys in it as after a click; nullptr (and a
  // test failure) when the dialog has none.
  static QLineEdit* FileNameField(QWidget* dialog);
  // Clicks the expand sign of a tree row (left of its text).
  void ClickExpander(QTreeView* tree, const QModelIndex& index);

  // The grid's row of an entry named so, -1 when none.
  int GridRow(const QString& name);
  QStringList GridNames();
  QModelIndex GridCell(int row) { return W().NewFileListGrid->model()->index(row, 1); }

  // Highlights the table's rows of these names, the first with a click, the others with Ctrl; false (and a
  // test failure) when one is not listed.
  bool HighlightRows(const std::vector<QString>& names);

  // The results of the folder chosen in the tree, in the table, opened down to the folder listing the
  // named row; false (and a test failure naming the rows shown) when none does.
  bool ShowFolderListing(const QString& name);
  // Double-clicks the first folder row until the table lists the named row; false when it never does.
  bool OpenFolderListing(const QString& name);

  // ---- Wizard walks ----

  QWidget* ContentPage() { return W().PageControlWizardContent->currentWidget(); }
  QWidget* NavPage();
  std::string ContentName();
  std::string NavName();
  std::string HeaderTitle();

  // Loads an image through the File menu (or the tool bar) on the volume page.
  bool LoadImage(const std::string& path, bool throughToolbar = false);
  // The image listed as the File menu's Load image lists it, read through a gate the test holds; the
  // gate opens by itself when the test's scope ends.
  struct THeldImage {
    std::shared_ptr<TReadGate> Gate;
    ~THeldImage() {
      if (Gate) Gate->LetGo();
    }
    TReadGate* operator->() const { return Gate.get(); }
  };
  THeldImage LoadHeldImage(const std::string& path);
  // Welcome -> media kind (hard drive) -> volume page.
  bool ToVolumePage(int32_t media = 0);
  // Clicks the source tree's row that shows the image file.
  bool PickDisk(const std::string& imagePath);
  // Welcome -> volume page, the image loaded (through the File menu or the tool bar) and picked.
  bool OpenImage(const std::string& path, bool throughToolbar = false);
  // The image opened and browsed as it is: the results page shows its volume.
  bool BrowseImage(const std::string& path);
  // The image opened, and the scan of that scenario run on it.
  bool ScanImage(const std::string& path, TScanType scenario) { return OpenImage(path) && Scan(scenario); }
  // Clicks the source tree's row whose name holds text; false (and a test failure) when there is none.
  bool ClickDiskRow(const std::string& text);
  // Welcome -> the RAID media kind (switched on in the settings) -> volume page, with the two member
  // images loaded.
  bool ToRaidVolumePageWith(const std::string& first, const std::string& second);
  // From the volume page with a disk picked, to the diagnostics page; false with offered false where the
  // settings do not offer the diagnostics scenario.
  bool ToDiagnosticsPage(bool& offered);
  // From the volume page with a disk picked to the tools page; false where the settings do not offer the
  // disk tools.
  bool ToToolsPage();
  // The tools page's entry of that tool; nullptr where the settings do not offer it.
  TChooserItem* DiskTool(int32_t tool);
  // Ticks a check box of the scenario page when it is not ticked yet.
  void Tick(QAbstractButton* box);
  // From the volume page with a disk picked: scenario, check page, and the scan (which runs in the
  // progress window until it ends).
  bool Scan(TScanType scenario, const std::function<void()>& onScenarioPage = nullptr);

  // Saves into a new folder: selects everything shown in the table (Edit, Select all) and clicks the
  // tool bar's Save; the file dialog is answered with the proposed name inside the folder.
  bool SaveAllShown(const std::string& folder);

  // ---- What the test looks at ----

  // The tree's selected node and the table show the same folder.
  void ExpectTreeAndTableAgree(const std::string& where);

  // The kernel's message for a block device: "add", "remove" or "change" of a whole disk or a partition
  // ("disk", "partition"), handed in as the machine's own would come (the walk hears none of those).
  void DeviceEvent(const std::string& action, const std::string& name, const std::string& devType = "disk");

  int LogCount(const std::string& part);

  // The answer of a save dialog that keeps the name the dialog proposed.
  static constexpr const char* kProposedName = "*";

  TFakeDialogs& Fake;
  std::unique_ptr<TFakeDevices> OwnDevices;
  TTempDir Images;
  std::unique_ptr<TTempDir> Home;
  std::string OldHome;
  TCaptureSink* Log = nullptr;
  TTextFileLogSink* LogFile = nullptr;
  // The entry the language window offered when it was shown, before the walk chose its language.
  std::string LanguageOffered;
  // Runs when the language window shows, before the walk answers it; false leaves it unanswered.
  std::function<bool(TLanguageForm&)> OnLanguageForm;
  bool Started = false;
  int Exit = -1;

private:
  // Per text counted: the lines of the log read so far and how many of them held it.
  std::map<std::string, std::pair<size_t, int>> FLogCounts;
};

class WalkTest : public UiTest, public TWalkDriver {
protected:
  WalkTest() : TWalkDriver(UiTest::Fake) {}
  using TWalkDriver::Fake;
  void SetUp() override;
  void TearDown() override;
};

// A walk whose disk list holds the images of the test images folder (KVTESTROOT): images made in
// Images / "images" are listed as the program lists them, without a Load image.
class TestImagesWalk : public WalkTest {
protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace walk

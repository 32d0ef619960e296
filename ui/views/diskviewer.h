#pragma once
// The raw disk viewer: a whole disk, partition, image or RAID set byte by byte in the hex grid, with
// the cursor as offset, hex offset, offset inside its block and block number, a selection that can be
// dumped as text or saved as a file, the disk's block offset, and the search and offset windows.

#include <QMainWindow>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"

class QAction;
class QLabel;
class QMenu;
class TDisk;
class TDiskStream;
class THexEditor;
class TProgressForm;
class TSpinEdit64;
class TStream;

class TFormDiskViewer : public QMainWindow {
  Q_OBJECT
public:
  // The search and offset windows are not owned; they live as long as the program.
  TFormDiskViewer(TFormSearch* searchForm, TFormOfs* ofsForm, QWidget* parent = nullptr);
  ~TFormDiskViewer() override;

  // Shows the disk (not owned); refused while the window is visible.
  void ShowDisk(TDisk* disk);
  // The progress window of the selection save (not owned); without one the viewer makes its own.
  void SetProgressForm(TProgressForm* form) { FProgress = form; }

  // The commands, as the menus run them.
  void SetSelStart();
  void SetSelEnd();
  void SelectAll();
  void DumpSelToLog();
  void DumpSelToClipboard();
  void SaveSelToFile();
  void AddOfs();
  void SetDiskOfs();
  void ResetDiskOfs();
  void SetSearchStart();
  void Search();
  void ShowSearchWindow();
  void ShowOffsetWindow();
  // A dump of the selection is being made: a large one is rendered a piece at a time between the
  // window's events, then logged or put on the clipboard whole. The commands wait meanwhile.
  bool Dumping() const { return FDump != nullptr; }
  // Copies the selected bytes of the disk to the stream; false when stopped, cancelled or failed.
  bool SaveSelToStream(TStream& stream);
  void SetCursor(int64_t position, bool scroll);
  bool Saving() const { return FSaving; }
  // Runs then once no save is on the stack: at once when none runs; otherwise the save is asked to stop
  // and then runs after it has returned (a disk list that frees the disk can come in while it serves
  // events).
  void WhenNoSave(std::function<void()> then);
  int32_t SaveState() const { return FSaveState; }
  // The file name the save proposes.
  std::string ProposedFileName() const;

  THexEditor* HexEditor() const { return FHexEditor; }
  TDisk* Disk() const { return FDisk; }
  TProgressForm* ProgressForm();

  std::function<void(TFormDiskViewer* sender, int64_t done, int64_t total)> FOnSaveProgress;
  // Called once the window has closed and let go of its disk.
  std::function<void()> OnClosed;

  QLabel* Panel3 = nullptr;
  QWidget* Panel2 = nullptr;
  QLabel* LabelByteOfs = nullptr;
  TSpinEdit64* SpinEditCursorOfs = nullptr;
  QLabel* LabelHexOfs = nullptr;
  QLabel* LabelBlockOfs = nullptr;
  QLabel* LabelBlkOfsVal = nullptr;
  QLabel* LabelDiskBlock = nullptr;
  TSpinEdit64* SpinEditCursorBlk = nullptr;
  QLabel* LabelSelInfo = nullptr;
  QMenu* MenuItemSearch = nullptr;
  QMenu* MenuItemEdit = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* MenuItemSettings = nullptr;
  QAction* MenuItemResults = nullptr;
  QAction* MenuItemSetSelStart = nullptr;
  QAction* MenuItemSetSelEnd = nullptr;
  QAction* MenuItemSelectAll = nullptr;
  QAction* MenuItemDumpSelToLog = nullptr;
  QAction* MenuItemDumpSelToClipbrd = nullptr;
  QAction* MenuItemCopySelToFile = nullptr;
  QAction* PMenuItemSetSearchStart = nullptr;
  QAction* PMenuItemSearch = nullptr;
  QAction* PMenuItemAddOfs = nullptr;
  QAction* PMenuItemSetDiskOfs = nullptr;
  QAction* PMenuItemResetDiskOfs = nullptr;

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void FormCreate();
  void CursorMoved(int64_t position);
  void SelectionChanged(int64_t start, int64_t end);
  void SpinEditCursorOfsChange();
  void SpinEditCursorBlkChange();
  void SaveProgress(int64_t done, int64_t total);
  // Keeps the commands from changing the selection or the disk while a save runs.
  void LockCommands(bool locked);
  QAction* MakeAction(const char* key, const QKeySequence& shortcut, void (TFormDiskViewer::*command)());
  // Reads the window again after the disk's offset changed.
  void ReloadGrid();
  void RunAfterSave();
  struct TDumpJob;
  // Starts the dump of the selection to the log or the clipboard; a selection above the dumps' limit is
  // refused with the limit, and an empty text goes there instead.
  void StartDump(bool toLog);
  void DumpStep();
  void EndDump(bool toLog, const std::string& text);

  THexEditor* FHexEditor = nullptr;
  std::unique_ptr<TDiskStream> FDiskStream;
  TDisk* FDisk = nullptr;
  bool FDiskOpen = false;
  std::string FSelectionText;
  bool FUpdating = false;
  int64_t FSelStartMark = 0;
  int32_t FSaveState = 0;
  bool FSaving = false;
  bool FStopAsked = false;
  std::vector<std::function<void()>> FAfterSave;
  // The offsets the disk and its inner disk had when shown: Reset gives them back.
  uint32_t FShownOffset = 0;
  uint32_t FShownInnerOffset = 0;
  QPointer<TFormSearch> FSearchForm;
  QPointer<TFormOfs> FOfsForm;
  bool FSearchConnected = false;
  bool FOfsConnected = false;
  TProgressForm* FProgress = nullptr;
  std::unique_ptr<TProgressForm> FOwnProgress;
  std::vector<QAction*> FActions;
  std::unique_ptr<TDumpJob> FDump;
};

#pragma once
// The one progress and log window of every long operation: picture, two title lines, percent bar with
// remaining and elapsed time, two status lines, a log list that folds in and out, Pause/Resume and Cancel.
// Shown modally with ShowModal(); only Close() ends that show.

#include <QDialog>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QCheckBox;
class QEventLoop;
class QLabel;
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QTimer;
class TStopWatch;

class TProgressForm : public QDialog {
  Q_OBJECT
public:
  explicit TProgressForm(QWidget* parent = nullptr);
  ~TProgressForm() override;

  void SetText1(const std::string& text);
  void SetText2(const std::string& text);
  void SetText3(const std::string& text);
  void SetText4(const std::string& text);
  // -1.0 means "no value known": the bar turns indeterminate.
  void SetProgress(double percent);
  // The percent shown now, -1 when none is known.
  double Percent() const { return FLastPercent; }
  // A note below the status lines (what the operation meets that takes long, such as a damaged area of
  // the disk); empty hides it. Cleared by Reset.
  void SetNote(const std::string& text);
  std::string Note() const { return FNote; }
  void AddLog(int32_t level, const std::string& text);
  // Lets the window close and ends a modal show.
  void Close();
  // Cancel, unless it was given already: what the window's close box and Esc do while an operation runs.
  void StopByUser();
  void Reset();
  // Shows the window and returns once Close() was called; returns at once when the window is already
  // showing modally. Meanwhile only this window and the modal windows of the operation take input.
  void ShowModal();

  // The time text of a number of seconds, in the unit that fits it.
  static std::string TimeText(double seconds);
  // Seconds still to go after elapsed seconds at percent done; 0 while unknown.
  static float RemainingSeconds(uint64_t elapsed, double percent);
  // Milliseconds on a monotonic scale: the clock of the elapsed time.
  using TClock = std::function<int64_t()>;
  // An empty clock restores the steady clock. Tests set it to show a known elapsed time.
  static void SetClock(TClock clock);

  // Commands of the log list's menu.
  void NextError();
  void CopyLogToClipboard();
  void ToggleScrolling();
  void OpenLogPath();
  // The tool tip the log list shows for its selected line.
  std::string LogHint() const;

  // The window that minimises with this one and that it is placed below; the parent when unset.
  void SetMainForm(QWidget* form) { FMainForm = form; }

  std::string PictureName;
  bool Cancelled = false;
  bool ShowTimes = true;
  std::unique_ptr<TStopWatch> StopWatch;
  std::function<void()> OnPaused, OnResumed, OnCancel, OnVisible;
  // Called every second while the window shows: the elapsed time goes on also where the operation
  // reports nothing for a long while, and the owner may look at how the operation stands.
  std::function<void()> OnTick;

  // Read access for the owner and tests.
  bool Paused() const { return FPaused; }
  bool Resumed() const { return FResumed; }
  bool ScrollingStopped() const { return FScrollingStopped; }
  int32_t KeptLogIndex() const { return FKeptLogIndex; }
  bool MayClose() const { return FMayClose; }
  bool InModalShow() const { return FModalLoop != nullptr; }
  int32_t FullHeight() const { return FFullHeight; }
  int32_t CompactHeight() const { return FCompactHeight; }
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* LabelProgress = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* LabelNote = nullptr;
  QCheckBox* CheckBoxLog = nullptr;
  QListWidget* ListBoxLog = nullptr;
  QPushButton* BitBtnPause = nullptr;
  QPushButton* BitBtnCancel = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* MenuItemNextError = nullptr;
  QAction* MenuItemCopyToClipboard = nullptr;
  QAction* MenuItemScrolling = nullptr;
  QAction* MenuItemOpenLogPath = nullptr;
  QAction* MenuItemMaillog = nullptr;

signals:
  // A modal show has returned: the operation it waited for has ended.
  void ModalShowEnded();

public slots:
  void BitBtnPauseClick();
  void BitBtnCancelClick();
  void CheckBoxLogClick();

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Esc would hide the window without asking; it obeys the close query like the title bar's button.
  void reject() override;

private:
  void FormCreate();
  void DoShow();
  void DoHide();
  void FormActivate();
  void ListBoxLogSelectionChange();
  void PlaceAnchored();
  QWidget* MainForm() const;

  bool FPaused = false;
  bool FResumed = false;
  // When the pause began: the elapsed time goes on from there after Resume.
  std::chrono::steady_clock::time_point FPausedAt{};
  QString FTextBeforePause;
  void ShowPaused(bool paused);
  bool FScrollingStopped = false;
  int32_t FKeptLogIndex = -1;
  bool FClosing = false;
  bool FMayClose = false;
  bool FModalDone = false;
  bool FInCloseEvent = false;
  bool FClosedByOwner = false;
  bool FSelectingByProgram = false;
  std::string FText1, FText2, FText3, FText4;
  int32_t FFullHeight = 0;
  int32_t FCompactHeight = 0;
  double FLastPercent = -1.0;
  // When the shown percent was first timed (elapsed seconds, -1: not yet), and the time it left then.
  int64_t FPercentSetAt = -1;
  double FRemainingWhenSet = 0.0;
  std::string FNote;
  QTimer* FTicker = nullptr;
  // The time line for the percent shown.
  void ShowTimesFor(double percent);
  void Tick();
  // The heights with and without the log list, the note's lines between the status lines and the buttons.
  void Relayout();
  QEventLoop* FModalLoop = nullptr;
  QPointer<QWidget> FMainForm;
};

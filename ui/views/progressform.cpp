#include "ui/views/progressform.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/environment.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/logfile.h"
#include "ui/views/logfileaccess.h"
#include "core/logging.h"
#include "core/timers.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "ui/views/dialogservice.h"
#include "ui/views/qtext.h"

namespace {
constexpr int kDesignWidth = 583;
constexpr int kDesignHeight = 374;
constexpr int kLogListHeight = 110;
constexpr int kMaxLogLines = 1000;

void LogProgressInfo(const char* text) {
  if (Logger) Logger->Log(TLogLevel::INFO, text);
}

// The log line's text: no "|" and every run of blanks cut to one.
std::string CleanLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '|') continue;
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

// While an operation runs only the progress window (with its menus) and the windows that the operation
// opens modally take the user's input. Qt's own application modality would do the same, but it drops
// the window system's close request of every window it blocks: closing the main window must reach it.
class TInputOnlyFor : public QObject {
public:
  explicit TInputOnlyFor(QWidget* window) : FWindow(window) { qApp->installEventFilter(this); }
  ~TInputOnlyFor() override { qApp->removeEventFilter(this); }
  TInputOnlyFor(const TInputOnlyFor&) = delete;
  TInputOnlyFor& operator=(const TInputOnlyFor&) = delete;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!IsUserInput(event->type())) return false;
    if (auto* w = qobject_cast<QWidget*>(watched)) return !Takes(w->window());
    // Short cuts go to actions, not widgets: they belong to the window that has the keyboard.
    if (event->type() == QEvent::Shortcut) return !Takes(QApplication::activeWindow());
    return false;
  }

private:
  static bool IsUserInput(QEvent::Type t) {
    switch (t) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::TabletMove:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        return true;
      default: return false;
    }
  }
  // The progress window, its pop-ups, and a modal window (a question the operation asks) with its
  // pop-ups. A completer's list is a pop-up of no parent: it belongs to the field it completes, which
  // it names as its focus proxy.
  bool Takes(const QWidget* window) const {
    for (const QWidget* w = window; w;) {
      if (w == FWindow) return true;
      if (w->isWindow() && w->isModal()) return true;
      if (!w->parentWidget() && w->windowType() == Qt::Popup && w->focusProxy())
        w = w->focusProxy();
      else
        w = w->parentWidget();
    }
    return false;
  }
  QPointer<QWidget> FWindow;
};
}  // namespace

namespace {
TProgressForm::TClock& ClockSlot() {
  static TProgressForm::TClock clock;
  return clock;
}
}  // namespace

void TProgressForm::SetClock(TClock clock) { ClockSlot() = std::move(clock); }

TProgressForm::TProgressForm(QWidget* parent) : QDialog(parent) {
  LogProgressInfo("TProgressForm.Create");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  StopWatch = std::make_unique<TStopWatch>("TStopWatch", [] {
    if (const TClock& clock = ClockSlot()) return TStopWatch::Clock::time_point(std::chrono::milliseconds(clock()));
    return TStopWatch::Clock::now();
  });
  FormCreate();
  Reset();
  FScrollingStopped = false;
  FKeptLogIndex = -1;
  FClosing = false;
  ShowTimes = true;
  LogProgressInfo("TProgressForm.Create done");
}

TProgressForm::~TProgressForm() {
  if (FModalLoop) FModalLoop->quit();
}

void TProgressForm::FormCreate() {
  Image1 = new QLabel(this);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setGeometry(8, 8, 96, 64);

  Label1 = new QLabel(this);
  Label1->setWordWrap(true);
  Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont f1 = Label1->font();
  f1.setPixelSize(15);
  f1.setBold(true);
  Label1->setFont(f1);
  Label1->setGeometry(120, 8, 448, 38);

  Label2 = new QLabel(this);
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont f2 = Label2->font();
  f2.setPixelSize(13);
  Label2->setFont(f2);
  Label2->setGeometry(120, 48, 448, 34);

  LabelProgress = new QLabel(this);
  LabelProgress->setAlignment(Qt::AlignCenter);
  LabelProgress->setGeometry(8, 88, kDesignWidth - 16, 18);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(8, 108, kDesignWidth - 16, 20);

  Label3 = new QLabel(this);
  Label3->setGeometry(120, 134, 448, 18);
  Label4 = new QLabel(this);
  Label4->setGeometry(120, 154, 448, 18);
  Label5 = new QLabel(this);
  Label5->setGeometry(120, 174, 448, 18);
  for (QLabel* l : {Label3, Label4, Label5}) l->setTextFormat(Qt::PlainText);
  LabelNote = new QLabel(this);
  LabelNote->setObjectName("LabelNote");
  LabelNote->setWordWrap(true);
  LabelNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelNote->setTextFormat(Qt::PlainText);
  LabelNote->hide();
  FTicker = new QTimer(this);
  FTicker->setInterval(1000);
  connect(FTicker, &QTimer::timeout, this, [this] { Tick(); });
  for (QLabel* l : {Label1, Label2}) l->setTextFormat(Qt::PlainText);

  CheckBoxLog = new QCheckBox(this);
  connect(CheckBoxLog, &QCheckBox::clicked, this, [this] { CheckBoxLogClick(); });

  ListBoxLog = new QListWidget(this);
  ListBoxLog->setSelectionMode(QAbstractItemView::SingleSelection);
  ListBoxLog->setUniformItemSizes(true);
  ListBoxLog->setContextMenuPolicy(Qt::CustomContextMenu);
  ListBoxLog->installEventFilter(this);
  ListBoxLog->viewport()->installEventFilter(this);
  connect(ListBoxLog, &QListWidget::currentRowChanged, this, [this](int) { ListBoxLogSelectionChange(); });

  BitBtnPause = new QPushButton(this);
  BitBtnCancel = new QPushButton(this);
  connect(BitBtnPause, &QPushButton::clicked, this, [this] { BitBtnPauseClick(); });
  connect(BitBtnCancel, &QPushButton::clicked, this, [this] { BitBtnCancelClick(); });
  BitBtnPause->setAutoDefault(false);
  BitBtnCancel->setAutoDefault(false);

  LoadPNG5(BitBtnCancel, "cancel");
  LoadPNG5(BitBtnPause, "pause");
  BitBtnCancel->setText(Q(Tr("progressfrm_btncancel")));
  BitBtnPause->setText(Q(Tr("progressfrm_btnpause")));
  CheckBoxLog->setText(Q(Tr("progressfrm_checkboxlog")));
  ListBoxLog->setToolTip(Q(Tr("progressfrm_listboxloghint")));

  PopupMenu1 = new QMenu(this);
  MenuItemNextError = PopupMenu1->addAction(Q(Tr("popupmenuprogress_nexterr")));
  MenuItemCopyToClipboard = PopupMenu1->addAction(Q(Tr("popupmenuprogress_copy")));
  MenuItemCopyToClipboard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  MenuItemScrolling = PopupMenu1->addAction(Q(Tr("popupmenuprogress_scrollstopstart")));
  MenuItemOpenLogPath = PopupMenu1->addAction(Q(Tr("popupmenuprogress_openlogpath")));
  MenuItemMaillog = PopupMenu1->addAction(Q(Tr("popupmenuprogress_maillog")));
  MenuItemMaillog->setVisible(false);
  connect(MenuItemNextError, &QAction::triggered, this, [this] { NextError(); });
  connect(MenuItemCopyToClipboard, &QAction::triggered, this, [this] { CopyLogToClipboard(); });
  connect(MenuItemScrolling, &QAction::triggered, this, [this] { ToggleScrolling(); });
  connect(MenuItemOpenLogPath, &QAction::triggered, this, [this] { OpenLogPath(); });
  connect(ListBoxLog, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenu1->popup(ListBoxLog->viewport()->mapToGlobal(p)); });

  ListBoxLog->hide();
  setFixedSize(kDesignWidth, kDesignHeight - kLogListHeight - 10);
  Relayout();
}

void TProgressForm::Relayout() {
  int note = 0;
  if (!FNote.empty()) {
    LabelNote->setGeometry(120, 196, 448, 18);
    note = LabelNote->heightForWidth(448) + 4;
    LabelNote->setGeometry(120, 196, 448, note - 4);
  }
  LabelNote->setVisible(!FNote.empty());
  FFullHeight = kDesignHeight + note;
  FCompactHeight = FFullHeight - kLogListHeight - 10;
  const int before = height();
  const int after = CheckBoxLog->isChecked() ? FFullHeight : FCompactHeight;
  setFixedSize(width() > 0 ? width() : kDesignWidth, after);
  // A note that comes or goes while the window is shown takes its room above the buttons: the window's
  // bottom, and Cancel with it, stays where the pointer may be, and the top moves.
  if (isVisible() && after != before) move(x(), std::max(0, y() - (after - before)));
  PlaceAnchored();
}

void TProgressForm::SetNote(const std::string& text) {
  if (text == FNote) return;
  FNote = text;
  LabelNote->setText(Q(text));
  Relayout();
}

void TProgressForm::Tick() {
  if (ShowTimes && !FPaused) {
    if (FLastPercent >= 0.0) {
      ShowTimesFor(FLastPercent);
    } else {
      // No percent known yet: the time that passed still shows that the operation goes on.
      StopWatch->Stop();
      const double elapsed = static_cast<double>(std::max<int64_t>(0, StopWatch->ElapsedSeconds()));
      Label3->setText(Q(TrFmt("progressfrm_elapsedtime", TimeText(elapsed))));
    }
  }
  if (OnTick) OnTick();
}

// The log list and the buttons keep their distance to the bottom edge, as the height changes.
void TProgressForm::PlaceAnchored() {
  const int h = height();
  const int buttonTop = h - 38;
  BitBtnCancel->setGeometry(width() - 8 - 130, buttonTop, 130, 30);
  BitBtnPause->setGeometry(width() - 8 - 130 - 8 - 130, buttonTop, 130, 30);
  CheckBoxLog->setGeometry(8, buttonTop + 4, BitBtnPause->x() - 16, 22);
  ListBoxLog->setGeometry(8, buttonTop - 10 - kLogListHeight, width() - 16, kLogListHeight);
}

void TProgressForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PlaceAnchored();
}

void TProgressForm::SetText1(const std::string& text) {
  FText1 = text;
  if (FPaused)
    FTextBeforePause = Q(text);
  else
    Label1->setText(Q(text));
}
void TProgressForm::SetText2(const std::string& text) {
  FText2 = text;
  Label2->setText(Q(text));
}
void TProgressForm::SetText3(const std::string& text) {
  FText3 = text;
  Label4->setText(Q(text));
}
void TProgressForm::SetText4(const std::string& text) {
  FText4 = text;
  Label5->setText(Q(text));
}

std::string TProgressForm::TimeText(double x) {
  // The decimal sign of the user's language, as the percent beside it has.
  if (x < 60) return ShownDecimals(TrFmt("progressfrm_seconds", x));
  if (x < 3600) return ShownDecimals(TrFmt("progressfrm_minutes", x / 60));
  if (x < 86400) return ShownDecimals(TrFmt("progressfrm_hours", x / 3600));
  return ShownDecimals(TrFmt("progressfrm_days", x / 86400));
}

float TProgressForm::RemainingSeconds(uint64_t elapsed, double percent) {
  if (!(percent > 0.0)) return 0.0f;
  const float remaining =
      static_cast<float>(static_cast<double>(elapsed) * 100.0 / percent - static_cast<double>(elapsed));
  return remaining > 0.0f ? remaining : 0.0f;
}

void TProgressForm::SetProgress(double percent) {
  if (percent != FLastPercent) FPercentSetAt = -1;
  FLastPercent = percent;
  if (percent == -1.0) {
    LabelProgress->clear();
    Label3->clear();
    ProgressBar1->setRange(0, 0);
    StopWatch->Start();
    return;
  }
  LabelProgress->setText(Q(ShownDecimals(Sprintf("%.2f %%", percent))));
  // The indeterminate range would swallow the value.
  if (ProgressBar1->maximum() != 100 || ProgressBar1->minimum() != 0) ProgressBar1->setRange(0, 100);
  double position = std::nearbyint(percent);
  if (!(position >= 0)) position = 0;  // NaN and below the range
  if (position > 100) position = 100;
  ProgressBar1->setValue(static_cast<int>(position));
  if (!ShowTimes || FPaused) return;
  ShowTimesFor(percent);
}

void TProgressForm::ShowTimesFor(double percent) {
  StopWatch->Stop();
  const uint64_t elapsed = static_cast<uint64_t>(std::max<int64_t>(0, StopWatch->ElapsedSeconds()));
  if (FPercentSetAt < 0 || static_cast<int64_t>(elapsed) < FPercentSetAt) {
    FPercentSetAt = static_cast<int64_t>(elapsed);
    FRemainingWhenSet = RemainingSeconds(elapsed, percent);
  }
  // The percent has stood longer than the time it left: a count of seconds would stand still too (the
  // work's last step reports no percent). The time that passes is shown, the remaining one is not known.
  if (static_cast<double>(elapsed - static_cast<uint64_t>(FPercentSetAt)) > std::max(2.0, 2.0 * FRemainingWhenSet)) {
    Label3->setText(Q(TrFmt("progressfrm_remainingunknown", TimeText(static_cast<double>(elapsed)))));
    return;
  }
  const float remaining = RemainingSeconds(elapsed, percent);
  // The translation is a text with two placeholders, never a format of ours.
  Label3->setText(Q(TrFmt("progressfrm_estimatedelapsedtime", TimeText(remaining),
                          TimeText(static_cast<double>(elapsed)))));
}

void TProgressForm::AddLog(int32_t level, const std::string& text) {
  if (text.empty() || !isVisible() || FClosing || !ListBoxLog) return;
  if (ListBoxLog->count() > kMaxLogLines) {
    FSelectingByProgram = true;
    delete ListBoxLog->takeItem(0);
    FSelectingByProgram = false;
    if (FKeptLogIndex >= 1) --FKeptLogIndex;
  }
  const char* levelName = (level >= 0 && level <= 6) ? LogLevelNames[level] : "";
  auto* line = new QListWidgetItem(Q(std::string(levelName) + ": " + CleanLogText(text)));
  line->setData(Qt::UserRole, level);
  ListBoxLog->addItem(line);
  FSelectingByProgram = true;
  if (FScrollingStopped && FKeptLogIndex >= 0 && FKeptLogIndex < ListBoxLog->count()) {
    ListBoxLog->setCurrentRow(FKeptLogIndex);
    ListBoxLog->scrollToItem(ListBoxLog->item(FKeptLogIndex));
  }
  if (ListBoxLog->count() > 0 && ListBoxLog->isVisible() && !FScrollingStopped) {
    ListBoxLog->setCurrentRow(ListBoxLog->count() - 1);
    ListBoxLog->scrollToBottom();
  }
  FSelectingByProgram = false;
}

void TProgressForm::Close() {
  FMayClose = true;
  FClosing = true;
  LogProgressInfo("TProgressForm.Close");
  FClosedByOwner = true;
  if (isVisible()) close();
  FClosedByOwner = false;
  FModalDone = true;
  if (FModalLoop) FModalLoop->quit();
}

void TProgressForm::StopByUser() {
  if (Cancelled) return;
  // A paused worker would never come to hear the stop: it is let go first, and the stop stands before
  // its next report reaches the window.
  if (FPaused) BitBtnPauseClick();
  BitBtnCancelClick();
}

void TProgressForm::Reset() {
  PictureName.clear();
  FText1.clear();
  FText2.clear();
  FText3.clear();
  FText4.clear();
  // A cancel given while the operation runs stands until it has ended, also when a question of the
  // operation hides the window and shows it again.
  const bool keepCancel = FModalLoop && Cancelled;
  Cancelled = keepCancel;
  FPaused = false;
  FResumed = false;
  FPercentSetAt = -1;
  SetProgress(0.0);
  SetNote("");
  FMayClose = keepCancel;
  BitBtnPause->setEnabled(!keepCancel);
  BitBtnCancel->setEnabled(!keepCancel);
  // A pause left over from the last operation would show "Resume" on a running one.
  LoadPNG5(BitBtnPause, "pause");
  BitBtnPause->setText(Q(Tr("progressfrm_btnpause")));
}

void TProgressForm::ShowModal() {
  if (FModalLoop) return;
  FModalDone = false;
  TInputOnlyFor onlyThisWindow(this);
  show();
  raise();
  activateWindow();
  if (!FModalDone) {
    QEventLoop loop;
    FModalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    FModalLoop = nullptr;
  }
  if (isVisible()) hide();
  // The operation has ended: its cancel is spent, and a worker of the next one may report before
  // that one's show.
  Reset();
  emit ModalShowEnded();
}

QWidget* TProgressForm::MainForm() const {
  if (FMainForm) return FMainForm.data();
  return parentWidget() ? parentWidget()->window() : nullptr;
}

void TProgressForm::DoShow() {
  LogProgressInfo("TProgressForm.DoShow");
  const std::string path = ResolveImagePath(PictureName);
  const bool hasPicture = !PictureName.empty() && FileExistsUNC(path);
  Image1->setVisible(hasPicture);
  Image1->clear();
  if (hasPicture) {
    try {
      LoadPNG4(Image1, PictureName);
      // A picture larger than the image's place is shrunk into it.
      const QPixmap picture = Image1->pixmap();
      if (picture.width() > Image1->width() || picture.height() > Image1->height())
        Image1->setPixmap(picture.scaled(Image1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    } catch (const std::exception& e) {
      if (Logger) Logger->LogFmt(TLogLevel::ERROR, "TProgressForm.DoShow: %s", e.what());
      Image1->hide();
    }
  }
  Label1->setText(Q(FText1));
  Label2->setText(Q(FText2));
  Label4->setText(Q(FText3));
  Label5->setText(Q(FText4));
  ListBoxLog->clear();
  StopWatch->Start();
  Reset();
  // Lines of this operation must show even where the window system never activates the window.
  FClosing = false;
}

void TProgressForm::DoHide() {
  LogProgressInfo("TProgressForm.DoHide");
  Reset();
}

void TProgressForm::showEvent(QShowEvent* event) {
  // Restoring a minimised window is spontaneous and must keep the log and Cancelled.
  if (!event->spontaneous()) {
    FTicker->start();
    DoShow();
    if (QWidget* main = MainForm()) {
      QRect m = main->frameGeometry();
      move(m.center().x() - width() / 2, m.center().y() - height() / 2);
    }
  }
  QDialog::showEvent(event);
  if (!event->spontaneous() && OnVisible) OnVisible();
}

void TProgressForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (!event->spontaneous()) {
    FTicker->stop();
    DoHide();
  }
}

bool TProgressForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QDialog::event(event);
}

void TProgressForm::FormActivate() {
  if (QWidget* main = MainForm(); main && main != this) move(x(), main->frameGeometry().top() + 30);
  FClosing = false;
}

void TProgressForm::closeEvent(QCloseEvent* event) {
  if (Logger) Logger->LogFmt(TLogLevel::INFO, "TProgressForm.FormCloseQuery - canclose=%d", FMayClose ? 1 : 0);
  if (FModalLoop && !FClosedByOwner) {
    // The user closes the window of a running operation: it is stopped, and the window goes with
    // the operation's end, so that the stop is never lost with a hidden window.
    StopByUser();
    event->ignore();
    return;
  }
  if (!FMayClose) {
    event->ignore();
    return;
  }
  // QDialog's close event goes through reject(), which must not ask again.
  FInCloseEvent = true;
  QDialog::closeEvent(event);
  FInCloseEvent = false;
}

void TProgressForm::reject() {
  if (!FInCloseEvent && Logger)
    Logger->LogFmt(TLogLevel::INFO, "TProgressForm.FormCloseQuery - canclose=%d", FMayClose ? 1 : 0);
  if (FModalLoop && !FClosedByOwner) {
    StopByUser();
    return;
  }
  if (FMayClose) QDialog::reject();
}

void TProgressForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  QWidget* main = MainForm();
  if (!main || main == this) return;
  if (windowState() & Qt::WindowMinimized)
    main->showMinimized();
  else if (main->windowState() & Qt::WindowMinimized)
    main->showNormal();
}

void TProgressForm::BitBtnPauseClick() {
  if (!FPaused) {
    FPaused = true;
    FResumed = false;
    FPausedAt = StopWatch->Now();
    LoadPNG5(BitBtnPause, "play");
    BitBtnPause->setText(Q(Tr("progressfrm_btnresume")));
    ShowPaused(true);
    if (OnPaused) OnPaused();
  } else {
    FPaused = false;
    FResumed = true;
    StopWatch->Delay(StopWatch->Now() - FPausedAt);
    LoadPNG5(BitBtnPause, "pause");
    BitBtnPause->setText(Q(Tr("progressfrm_btnpause")));
    ShowPaused(false);
    if (OnResumed) OnResumed();
  }
}

// While paused the window says so, and shows the time spent so far without a remaining time that no
// longer runs down.
void TProgressForm::ShowPaused(bool paused) {
  if (!paused) {
    Label1->setText(FTextBeforePause);
    Label3->clear();
    return;
  }
  FTextBeforePause = Label1->text();
  Label1->setText(Q(Tr("progressfrm_paused")));
  StopWatch->Stop();
  const int64_t elapsed = std::max<int64_t>(0, StopWatch->ElapsedSeconds());
  Label3->setText(Q(TrFmt("progressfrm_elapsedtime", TimeText(static_cast<double>(elapsed)))));
}

void TProgressForm::BitBtnCancelClick() {
  // Cancel stops a paused operation as Esc and the close box do: the worker is let go to hear it.
  if (FPaused) BitBtnPauseClick();
  Cancelled = true;
  FMayClose = true;
  BitBtnCancel->setEnabled(false);
  BitBtnPause->setEnabled(false);
  if (OnCancel) OnCancel();
}

void TProgressForm::CheckBoxLogClick() {
  if (CheckBoxLog->isChecked()) {
    setFixedSize(width(), FFullHeight);
    ListBoxLog->show();
  } else {
    ListBoxLog->hide();
    setFixedSize(width(), FCompactHeight);
  }
  PlaceAnchored();
}

bool TProgressForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListBoxLog && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    FScrollingStopped = true;
    if (key->matches(QKeySequence::Copy) ||
        (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier))) {
      CopyLogToClipboard();
      return true;
    }
  }
  if (watched == ListBoxLog->viewport() && event->type() == QEvent::ToolTip) {
    ListBoxLog->setToolTip(Q(LogHint()));
  }
  return QDialog::eventFilter(watched, event);
}

void TProgressForm::ListBoxLogSelectionChange() {
  if (FSelectingByProgram) return;
  if (FScrollingStopped) FKeptLogIndex = ListBoxLog->currentRow();
}

std::string TProgressForm::LogHint() const {
  const int index = ListBoxLog->currentRow();
  if (index >= 0 && index < ListBoxLog->count()) {
    std::string text = ListBoxLog->item(index)->text().toStdString();
    if (!text.empty()) return text;
  }
  return Tr("progressfrm_listboxloghint");
}

void TProgressForm::NextError() {
  if (!ListBoxLog || !isVisible() || ListBoxLog->count() == 0) return;
  const int selected = ListBoxLog->currentRow();
  if (selected < 0) return;
  const int errorLevel = static_cast<int>(TLogLevel::ERROR);
  int first = -1, next = -1;
  for (int i = 0; i < ListBoxLog->count(); ++i) {
    if (ListBoxLog->item(i)->data(Qt::UserRole).toInt() != errorLevel) continue;
    if (first < 0) first = i;
    if (i > selected) {
      next = i;
      break;
    }
  }
  const int target = next >= 0 ? next : first;
  if (target < 0) return;
  ListBoxLog->setCurrentRow(target);
  ListBoxLog->scrollToItem(ListBoxLog->item(target));
}

void TProgressForm::CopyLogToClipboard() {
  std::string all;
  for (int i = 0; i < ListBoxLog->count(); ++i) {
    all += ListBoxLog->item(i)->text().toStdString();
    all += "\r\n";
  }
  Dialogs().SetClipboardText(all);
}

void TProgressForm::ToggleScrolling() {
  FScrollingStopped = !FScrollingStopped;
  if (FScrollingStopped) FKeptLogIndex = ListBoxLog->currentRow();
}

void TProgressForm::OpenLogPath() {
  LogProgressInfo("TProgressForm.MenuItemOpenLogPathClick");
  const std::string fileName = FlushedLogFileName();
  if (LogFileHeld()) {
    MessageDlg("gui_Information", TrFmt("other_logheld", LogFileNameInUse()), TMsgDlgType::Information, {mrOk}, this);
    return;
  }
  if (!fileName.empty()) ExplorerSelectFile(fileName);
}

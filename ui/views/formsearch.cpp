/*
 * Implements the search window of the disk viewer. EditSearchChange turns the typed text into
 * FSearchBytes, either as parsed hex or as optionally case-folded text. ButtonSearchClick sets up
 * the hex editor's THexFinder (block offset, case, start) and calls Find, which runs to its end
 * inside the click. While Find runs, Progress pumps the event loop, so the button and Escape can
 * set StopSearch. Found adds the match to the offset window, selects it and stops the search.
 * FSearchState is 1 while Find runs, 2 after a run with SearchDone set, and 0 otherwise.
 * SetHexEditor installs the callbacks and the destructor removes them.
 */
#include "ui/views/formsearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/lang.h"
#include "core/logging.h"
#include "ui/views/dialogservice.h"
#include "ui/views/escapecloses.h"
#include "ui/views/formofs.h"
#include "ui/views/hexeditor.h"
#include "ui/views/hexfind.h"
#include "ui/views/qtext.h"
#include "ui/views/spinedit64.h"

namespace {
// Each byte as one Latin-1 character, control bytes as '?'.
QString Latin1Display(const std::string& bytes) {
  QString s;
  s.reserve(static_cast<int>(bytes.size()));
  for (char c : bytes) {
    const auto b = static_cast<uchar>(c);
    // Each byte of 32 or more becomes the character with that code. Example: 0x41 becomes 'A' and
    // 0xE9 becomes 'é', while 0x0A becomes '?'.
    s += b < 32 ? QChar('?') : QChar(b);
  }
  return s;
}
}  // namespace

TFormSearch::TFormSearch(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setWindowTitle(Q(Tr("diskviewer_searchfrm_caption")));
  auto* layout = new QVBoxLayout(this);
  LabelSearchFor = new QLabel(Q(Tr("diskviewer_labelsearchfor")), this);
  EditSearch = new QLineEdit(this);
  EditSearch->setToolTip(Q(Tr("diskviewer_editSearchHint")));
  layout->addWidget(LabelSearchFor);
  layout->addWidget(EditSearch);

  RadioGroupType = new QGroupBox(Q(Tr("diskviewer_rgType")), this);
  auto* typeRow = new QHBoxLayout(RadioGroupType);
  RadioButtonHex = new QRadioButton(Q(Tr("diskviewer_rbHex")), RadioGroupType);
  RadioButtonString = new QRadioButton(Q(Tr("diskviewer_rbString")), RadioGroupType);
  // Text search with case ignored is the starting setup.
  RadioButtonString->setChecked(true);
  CheckBoxIgnoreCase = new QCheckBox(Q(Tr("diskviewer_cbIgnoreCase")), RadioGroupType);
  CheckBoxIgnoreCase->setChecked(true);
  typeRow->addWidget(RadioButtonHex);
  typeRow->addWidget(RadioButtonString);
  typeRow->addWidget(CheckBoxIgnoreCase);
  layout->addWidget(RadioGroupType);

  LabelSearchStr = new QLabel(this);
  LabelSearchStr->setTextFormat(Qt::PlainText);
  layout->addWidget(LabelSearchStr);

  auto* form = new QFormLayout();
  LabelSearchPos = new QLabel(Q(Tr("diskviewer_searchpos")), this);
  SpinEditSearchPos = new TSpinEdit64(this);
  SpinEditSearchPos->SetMaxValue(INT64_MAX);
  form->addRow(LabelSearchPos, SpinEditSearchPos);
  CheckBoxSearchAtBlkOfs = new QCheckBox(Q(Tr("diskviewer_cbOnlyAtBlkOfs")), this);
  SpinEditBlkOfs = new QSpinBox(this);
  // The wide range is narrowed to 0..block size - 1 by SpinEditBlkOfsChange. The box stays
  // disabled until its check box is ticked.
  SpinEditBlkOfs->setRange(-1000000, 1000000);
  SpinEditBlkOfs->setValue(0);
  SpinEditBlkOfs->setEnabled(false);
  form->addRow(CheckBoxSearchAtBlkOfs, SpinEditBlkOfs);
  layout->addLayout(form);

  ButtonSearch = new QPushButton(Q(Tr("diskviewer_btnSearch")), this);
  ProgressBarSearch = new QProgressBar(this);
  ProgressBarSearch->setRange(0, 100);
  ProgressBarSearch->setValue(0);
  layout->addWidget(ButtonSearch);
  layout->addWidget(ProgressBarSearch);
  layout->addStretch(1);
  resize(330, 360);
  // While a search runs, the first Escape only stops it and keeps the window open; in any other
  // state Escape closes the window.
  CloseOnEscape(this, [this] {
    if (FSearchState != 1) return false;
    SetSearchState(0);
    return true;
  });

  connect(EditSearch, &QLineEdit::textChanged, this, [this] { EditSearchChange(); });
  connect(RadioButtonHex, &QRadioButton::toggled, this, [this] { RadioButtonHexChange(); });
  // Toggling case reruns the parse, because the folded bytes depend on it.
  connect(CheckBoxIgnoreCase, &QCheckBox::toggled, this, [this] { EditSearchChange(); });
  connect(CheckBoxSearchAtBlkOfs, &QCheckBox::toggled, this, [this] { CheckBoxSearchAtBlkOfsChange(); });
  connect(SpinEditBlkOfs, &QSpinBox::valueChanged, this, [this] { SpinEditBlkOfsChange(); });
  connect(SpinEditSearchPos, &TCustomSpinEdit64::valueChanged, this, [this] { SpinEditSearchPosChange(); });
  connect(ButtonSearch, &QPushButton::clicked, this, [this] { ButtonSearchClick(); });
}

// Setting the stop flag and clearing both callbacks keeps the finder from calling into this window
// once it is deleted.
TFormSearch::~TFormSearch() {
  if (FHexEditor) {
    FHexEditor->Search().StopSearch = true;
    FHexEditor->Search().OnFound = nullptr;
    FHexEditor->Search().OnSearchProgress = nullptr;
  }
}

void TFormSearch::SetHexEditor(THexEditor* grid) {
  FHexEditor = grid;
  if (!grid) return;
  grid->Search().OnFound = [this](int64_t q, int32_t len) { return Found(q, len); };
  // The callback's arguments are ignored; ShowSearchPos reads the position from the finder itself.
  grid->Search().OnSearchProgress = [this](int64_t, int32_t) { Progress(); };
}

std::string TFormSearch::SearchBytesDisplay() const {
  // Hex bytes go through Latin-1 so bytes above 127 show as characters. Text mode only replaces
  // control bytes and keeps every other byte as it is.
  if (FHexMode) return Latin1Display(FSearchBytes).toStdString();
  std::string s = FSearchBytes;
  for (char& c : s)
    if (static_cast<uint8_t>(c) < 32) c = '?';
  return s;
}

void TFormSearch::EditSearchChange() {
  // A call that arrives while a pass is still running is ignored.
  if (FInterpreting) return;
  FInterpreting = true;
  FSearchBytes.clear();
  const std::string text = EditSearch->text().toStdString();
  const std::string clean = hexgrid::RemoveControlChars(text);
  if (clean != text) {
    const QSignalBlocker block(EditSearch);
    // Signals are blocked so writing the cleaned text back does not start a second pass.
    EditSearch->setText(Q(clean));
  }
  // The mode is recorded so that SearchBytesDisplay matches the mode the bytes were made in.
  FHexMode = RadioButtonHex->isChecked();
  QString display;
  if (FHexMode) {
    const hexgrid::THexParse parsed = hexgrid::ParseHexSearch(clean);
    // One message per reading, and only for characters not told already: a message per character,
    // again at every key typed, buries the window.
    std::vector<std::string> wrong;
    // Repeats are removed: wrong characters "z", "z", "g" become "z", "g".
    for (const auto& ch : parsed.WrongChars)
      if (std::find(wrong.begin(), wrong.end(), ch) == wrong.end()) wrong.push_back(ch);
    const bool news = std::any_of(wrong.begin(), wrong.end(), [this](const std::string& ch) {
      return std::find(FToldWrongChars.begin(), FToldWrongChars.end(), ch) == FToldWrongChars.end();
    });
    // The list is replaced rather than extended, so a character that leaves the text and comes
    // back is told again.
    FToldWrongChars = wrong;
    if (news) {
      std::string list;
      // Builds a list such as "z", "g", each character in quotes.
      for (const auto& ch : wrong) list += (list.empty() ? "\"" : ", \"") + ch + "\"";
      MessageDlg("gui_Error", TrFmt("diskviewer_msgwrongchar", list), TMsgDlgType::Error, {mrOk}, this);
    }
    FSearchBytes = parsed.Bytes;
    display = Latin1Display(FSearchBytes);
  } else {
    // Clearing means a switch back to hex mode reports wrong characters again.
    FToldWrongChars.clear();
    // Folding here pairs with CaseSensitive being set false in ButtonSearchClick.
    FSearchBytes = CheckBoxIgnoreCase->isChecked() ? hexgrid::FoldCase(clean) : clean;
    display = Q(FSearchBytes);
  }
  // A display of 16 or more characters is cut to its first 15 plus "..."; a 15-character display
  // is shown whole.
  LabelSearchStr->setText(display.size() >= 16 ? display.left(15) + QStringLiteral("...") : display);
  FInterpreting = false;
}

void TFormSearch::RadioButtonHexChange() {
  const bool hex = RadioButtonHex->isChecked();
  if (hex) {
    // The check box is cleared with signals blocked, so the parse runs once, below, not twice.
    // Leaving hex mode re-enables the box but leaves it unchecked.
    const QSignalBlocker block(CheckBoxIgnoreCase);
    CheckBoxIgnoreCase->setChecked(false);
  }
  CheckBoxIgnoreCase->setEnabled(!hex);
  EditSearchChange();
}

void TFormSearch::CheckBoxSearchAtBlkOfsChange() {
  SpinEditBlkOfs->setEnabled(CheckBoxSearchAtBlkOfs->isChecked());
  // Re-clamps the offset and writes it to the finder; when the box is unchecked, ButtonSearchClick
  // later overrides this with -1.
  SpinEditBlkOfsChange();
}

void TFormSearch::SpinEditBlkOfsChange() {
  if (!FHexEditor) return;
  const int32_t bs = FHexEditor->BlockSize();
  // Example: with block size 512, 600 becomes 511 and -5 becomes 0; a block size of 0 gives 0.
  const int32_t v = std::clamp(SpinEditBlkOfs->value(), 0, std::max(0, bs - 1));
  if (v != SpinEditBlkOfs->value()) {
    const QSignalBlocker block(SpinEditBlkOfs);
    SpinEditBlkOfs->setValue(v);
  }
  FHexEditor->Search().SearchBlockOfs = v;
}

void TFormSearch::ShowSearchPos() {
  if (!FHexEditor) return;
  const int64_t size = FHexEditor->StreamSize();
  {
    // Blocked so that showing the position does not feed back into SpinEditSearchPosChange.
    const QSignalBlocker block(SpinEditSearchPos);
    SpinEditSearchPos->SetValue(FHexEditor->Search().SearchPos);
  }
  // Example: position 250 of 1000 with a maximum of 100 sets the bar to 25.
  if (size > 0)
    ProgressBarSearch->setValue(static_cast<int>(std::nearbyint(
        ProgressBarSearch->maximum() * static_cast<double>(FHexEditor->Search().SearchPos) / size)));
}

void TFormSearch::SpinEditSearchPosChange() {
  if (!FHexEditor || FHexEditor->StreamSize() == 0) return;
  const int64_t v = SpinEditSearchPos->GetValue();
  // Out-of-range values are not stored, and ShowSearchPos then puts the finder's position back
  // into the spin edit.
  if (v >= 0 && v < FHexEditor->StreamSize()) FHexEditor->Search().SearchPos = v;
  ShowSearchPos();
}

void TFormSearch::SetSearchOfs(int64_t position) {
  if (!FHexEditor) return;
  if (position >= 0 && position < FHexEditor->StreamSize()) FHexEditor->Search().SearchPos = position;
  ShowSearchPos();
}

int64_t TFormSearch::GetSearchOfs() const { return FHexEditor ? FHexEditor->Search().SearchPos : 0; }

void TFormSearch::SetSearchState(int32_t state) {
  // States 0 and 2 both raise the stop flag; state 1 leaves it alone, since ButtonSearchClick
  // clears it before starting.
  if (FHexEditor && state != 1) FHexEditor->Search().StopSearch = true;
  FSearchState = state;
  ButtonSearch->setText(Q(Tr(state == 1 ? "diskviewer_btnStopSearch" : "diskviewer_btnSearch")));
}

void TFormSearch::SetCommandsEnabled(bool on) {
  ButtonSearch->setEnabled(on);
  SpinEditSearchPos->setEnabled(on);
}

bool TFormSearch::Found(int64_t position, int32_t length) {
  if (FOfsForm) {
    FOfsForm->AddEntry(position, length);
    FOfsForm->UpdateCountLabel();
  }
  // A search ends at its match, which the grid selects and scrolls to; the next search starts right
  // after it, so that Search again goes on to the next match.
  ++FFoundThisRun;
  if (FHexEditor) {
    FHexEditor->SetSelStart(position);
    // The end is inclusive: a 4-byte match at 100 selects bytes 100 to 103.
    FHexEditor->SetSelEnd(position + length - 1);
    FHexEditor->GotoPos(position);
    FHexEditor->Search().StopSearch = true;
  }
  return true;
}

void TFormSearch::Progress() {
  ShowSearchPos();
  // Pumping events here is what lets a Stop click or Escape be handled while Find is still running
  // inside ButtonSearchClick.
  QApplication::processEvents();
}

void TFormSearch::ButtonSearchClick() {
  if (Logger) Logger->Log(TLogLevel::INFO, "TFormDiskViewer.ButtonSearchClick");
  if (!FHexEditor) return;
  // The same button stops a running search.
  if (FSearchState == 1) {
    SetSearchState(0);
    return;
  }
  if (FSearchBytes.empty()) return;
  hexgrid::THexFinder& search = FHexEditor->Search();
  // Unchecked means -1. Checked re-clamps the spin value and writes it to the finder.
  if (!CheckBoxSearchAtBlkOfs->isChecked()) {
    search.SearchBlockOfs = -1;
  } else {
    SpinEditBlkOfsChange();
  }
  // Hex searches are always case-sensitive.
  search.CaseSensitive = !CheckBoxIgnoreCase->isChecked() || RadioButtonHex->isChecked();
  const int64_t size = FHexEditor->StreamSize();
  if (Logger)
    Logger->LogFmt(TLogLevel::INFO,
                   "search text=\"%s\", bytes=\"%s\", blockofs=%d, start=%d (%d%%), casesensitive=%d",
                   EditSearch->text().toStdString(), SearchBytesDisplay(), search.SearchBlockOfs, search.SearchPos,
                   size > 0 ? static_cast<int64_t>(search.SearchPos * 100 / size) : 0,
                   search.CaseSensitive ? 1 : 0);
  // Clears the flag left by the last match or stop, which would otherwise end this run at once.
  search.StopSearch = false;
  FFoundThisRun = 0;
  SetSearchState(1);
  FHexEditor->Find(FSearchBytes);
  // SearchDone picks the final state: 2 when set, otherwise 0.
  const bool reachedEnd = search.SearchDone;
  SetSearchState(reachedEnd ? 2 : 0);
  ShowSearchPos();
  // A search that ran to the end without a match says so; a stopped one was ended by the user.
  if (reachedEnd && FFoundThisRun == 0) {
    if (Logger) Logger->LogFmt(TLogLevel::INFO, "search: \"%s\" not found", SearchBytesDisplay());
    MessageDlg("gui_Information", TrFmt("diskviewer_msgnotfound", SearchBytesDisplay()), TMsgDlgType::Information,
               {mrOk}, this);
  }
}

void TFormSearch::Place() {
  if (!FViewer) return;
  const QRect v = FViewer->frameGeometry();
  const QRect own = frameGeometry();
  // Leaves room for the offset window at the viewer's right edge, with a 15-pixel gap. Example: a
  // viewer at left 100 with width 800 and an own width of 330 gives right 240, so x is 225; the
  // window then ends at 555 and the offset window starts at 570.
  const int right = v.left() + v.width() - 2 * own.width();
  const int top = v.top() + v.height() - own.height();
  move(right < 16 ? 0 : right - 15, top < 1 ? 0 : top);
}

void TFormSearch::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Placed on every show, like the offset window.
  Place();
}

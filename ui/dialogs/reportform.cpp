/*
 * Shows a log file as a report: the file is read on the window's thread in turns of about 10 ms,
 * only the lines KeepReportLine accepts are kept, and the whole set goes to the view in one piece
 * at the end. ExtractReport builds a TReadJob and schedules ReadStep, which schedules itself again
 * until the stream ends or fails; ReadingDone then adds a footer or error line. FReadNumber turns
 * steps still queued for an earlier read into no-ops. While Reading() is true, save, print and
 * copy do nothing. Closing the window drops the job and the lines, and gives freed memory back to
 * the system.
 */
#include "ui/dialogs/reportform.h"

#include <QAction>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPushButton>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>

#include "core/environment.h"
#include "core/lang.h"
#include "core/ownfiles.h"
#include "ui/views/logfileaccess.h"
#include "core/logging.h"
#include "core/streams.h"
#include "core/textreader.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/views/dialogservice.h"
#include "ui/views/ownplacerefusal.h"
#include "ui/views/platformservice.h"
#include "ui/views/qtext.h"
#include "ui/views/systemreasons.h"

using enum TLogLevel;

namespace {

// The text of one line of a log file, read as UTF-8 with invalid bytes replaced.
QString LineText(const std::string& bytes) {
  // The size is passed explicitly, so a NUL byte inside the line does not cut it short.
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The text with each match of the expression replaced by what replacement makes of it.
QString ReplaceEach(const QString& text, const QRegularExpression& expression,
                    const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
  QString out;
  qsizetype at = 0;
  // Copies the text between matches unchanged and puts each match's replacement in its place. For
  // example, "a1b2" with the expression \d and the replacement "#" gives "a#b#".
  for (auto it = expression.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += text.mid(at, m.capturedStart() - at) + replacement(m);
    at = m.capturedEnd();
  }
  // Adds the tail after the last match. With no match at all, the result is the whole text.
  return out + text.mid(at);
}
}  // namespace

// A read under way: the file, the line it is in the middle of, and the lines kept so far after the header.
struct TFormReport::TReadJob {
  std::string FileName;
  std::unique_ptr<TTextReaderWriter> Reader;
  // Size comes from stat when that succeeds and stays 0 otherwise, which makes the progress 0%.
  // BytesRead counts bytes taken from the stream.
  int64_t Size = 0, BytesRead = 0;
  std::vector<std::string> Header;
  // The four header lines come first, then each kept line. The room is reserved up front in
  // ExtractReport.
  TTextLines Lines;
  // The part of a line not yet ended, carried from one 64 KiB chunk to the next and from one turn
  // to the next.
  std::string Line;
  // Set when the last byte was a CR, so that an LF right after it ends no second, empty line.
  bool AfterCR = false;
  // Set when opening or reading failed. The next ReadStep then ends the read, and ReadingDone
  // shows the error line instead of the footer.
  bool Error = false;
};

// Lines of 10 bytes or fewer are kept; the size test also makes indexes 2 and 5 safe. Lines
// without ':' at both positions 2 and 5 are kept. Lines with them are kept only if they hold
// "REPORT  :", so "12:34:56 REPORT  : x" stays and "12:34:56 DEBUG   : x" goes.
bool KeepReportLine(const std::string& line) {
  if (line.size() <= 10) return true;
  if (line[2] != ':' || line[5] != ':') return true;
  return line.find("REPORT  :") != std::string::npos;
}

std::string ShownReportLine(const std::string& line) {
  // Only the two forms the program writes are touched, so that version numbers and names stay as they are.
  static const QRegularExpression date("\\b(\\d\\d)/(\\d\\d)/(\\d{4}) (\\d\\d):(\\d\\d):(\\d\\d)\\b");
  // A number with exactly two decimals followed by a unit letter B, K, M, G or T, or by an
  // optional space and "%", such as "1.50G" or "12.34 %". The whole match goes to ShownDecimals.
  static const QRegularExpression number("\\b\\d+\\.\\d\\d(?:[BKMGT]\\b| ?%)");
  QString text = ReplaceEach(LineText(line), date, [](const QRegularExpressionMatch& m) {
    struct tm fields {};
    // The first group is taken as the month and the second as the day of the month. The year is
    // stored as years since 1900, as struct tm needs.
    fields.tm_mon = m.captured(1).toInt() - 1;
    fields.tm_mday = m.captured(2).toInt();
    fields.tm_year = m.captured(3).toInt() - 1900;
    fields.tm_hour = m.captured(4).toInt();
    fields.tm_min = m.captured(5).toInt();
    fields.tm_sec = m.captured(6).toInt();
    char shown[128];
    // strftime returns 0 when the result does not fit in 128 bytes or is empty; the matched text
    // then stays as it was.
    return strftime(shown, sizeof shown, DateTimeDisplayFormat().c_str(), &fields) ? QString::fromUtf8(shown)
                                                                                      : m.captured();
  });
  text = ReplaceEach(text, number, [](const QRegularExpressionMatch& m) {
    return Q(ShownDecimals(m.captured().toStdString()));
  });
  return text.toStdString();
}

// Returns an empty string when the file may be opened, else the translated reason. The checks run
// in order: stat, regular file, size limit, opening, then a sample of the first 64 KiB.
std::string ReportFileRefusal(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return TrFmt("frmreport_cannotopen", fileName, ReasonShown(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return TrFmt("frmreport_notafile", fileName);
  if (st.st_size > MaxOpenedReportBytes)
    return TrFmt("frmreport_toolarge", fileName, FormatSizeShown(static_cast<uint64_t>(st.st_size)),
                 FormatSizeShown(static_cast<uint64_t>(MaxOpenedReportBytes)));
  // The file is opened only to read the sample, and is closed before returning.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return TrFmt("frmreport_cannotopen", fileName, ReasonShown(std::strerror(errno)));
  std::string sample(65536, '\0');
  const ssize_t got = ::read(fd, sample.data(), sample.size());
  // errno is saved before close, which may change it.
  const int readError = errno;
  ::close(fd);
  if (got < 0) return TrFmt("frmreport_cannotopen", fileName, ReasonShown(std::strerror(readError)));
  sample.resize(static_cast<size_t>(got));
  size_t controls = 0;
  for (const char c : sample) {
    const auto b = static_cast<unsigned char>(c);
    // A single NUL byte anywhere in the sample refuses the file.
    if (b == 0) return TrFmt("frmreport_nottext", fileName);
    // Tab, line ends, form feed and escape (colour codes) are found in text.
    if (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1B) ++controls;
  }
  // The file is refused when more than 1% of the sample is other control bytes. In a 65536-byte
  // sample, 656 such bytes refuse it (65600 > 65536) and 655 do not. An empty file passes, since 0
  // > 0 is false.
  if (controls * 100 > sample.size()) return TrFmt("frmreport_nottext", fileName);
  return "";
}

TFormReport::TFormReport(QWidget* parent)
    : QDialog(parent), RichMemo(new TTextLinesView(this)), ButtonSave(new QPushButton(this)),
      ButtonOpen(new QPushButton(this)), ButtonPrint(new QPushButton(this)), PopupMenu1(new QMenu(this)),
      FProgressTimer(new QTimer(this)) {
  // The view keeps the raw lines and formats each one only when it shows it. Saving therefore
  // writes the log's own forms of dates and numbers.
  RichMemo->ShownLine = [](std::string_view line) { return Q(ShownReportLine(std::string(line))); };
  // While reading, the progress line is redrawn every 100 ms.
  FProgressTimer->setInterval(100);
  connect(FProgressTimer, &QTimer::timeout, this, [this] { ShowReadingProgress(); });
  // Keeps the selection painted while another control has the focus.
  QPalette palette = RichMemo->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  RichMemo->setPalette(palette);
  // PrintTo starts from this font, 3 points smaller.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(10);
  RichMemo->setFont(font);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(RichMemo, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(ButtonSave);
  buttons->addWidget(ButtonOpen);
  buttons->addWidget(ButtonPrint);
  layout->addLayout(buttons);
  resize(760, 560);

  // Each action is made with empty text; the translations are set below.
  MenuItemCopy = PopupMenu1->addAction(QString());
  MenuItemCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
  MenuItemSave = PopupMenu1->addAction(QString());
  MenuItemSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  MenuItemOpen = PopupMenu1->addAction(QString());
  MenuItemOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  PopupMenu1->addSeparator();
  MenuItemAutoUpdate = PopupMenu1->addAction(QString());
  MenuItemChangeFont = PopupMenu1->addAction(QString());
  MenuItemChangeFont->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  // The shortcuts work while the window has the focus, not only while the menu is open.
  for (QAction* a : {MenuItemCopy, MenuItemSave, MenuItemOpen, MenuItemChangeFont}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  RichMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(RichMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(RichMemo->viewport()->mapToGlobal(at)); });

  setWindowTitle(Q(Tr("frmreport_caption")));
  ButtonSave->setText(Q(Tr("frmreport_btnsave")));
  ButtonOpen->setText(Q(Tr("frmreport_btnopen")));
  ButtonPrint->setText(Q(Tr("frmreport_btnprint")));
  MenuItemCopy->setText(Q(Tr("frmreport_popup_copy")));
  MenuItemSave->setText(Q(Tr("frmreport_popup_save")));
  MenuItemOpen->setText(Q(Tr("frmreport_popup_open")));
  MenuItemChangeFont->setText(Q(Tr("frmreport_popup_changefont")));
  MenuItemAutoUpdate->setText(Q(Tr("frmreport_popup_autoupdate")));
  // No handler is connected to this item here.
  MenuItemAutoUpdate->setVisible(false);
  RichMemo->Clear();

  // Each button and its menu item run the same method through RunGuarded, under their own routine
  // names.
  connect(ButtonSave, &QPushButton::clicked, this, [this] {
    RunGuarded("TFormReport.ButtonSaveClick", true, [this] {
      Logger->Log(INFO, "TFormReport.ButtonSaveClick");
      SaveReport();
    });
  });
  connect(MenuItemSave, &QAction::triggered, this, [this] {
    RunGuarded("TFormReport.MenuItemSaveClick", true, [this] {
      Logger->Log(INFO, "TFormReport.MenuItemSaveClick:");
      SaveReport();
    });
  });
  connect(ButtonOpen, &QPushButton::clicked, this, [this] {
    RunGuarded("TFormReport.ButtonOpenClick", true, [this] {
      Logger->Log(INFO, "TFormReport.ButtonOpenClick");
      OpenReport();
    });
  });
  connect(MenuItemOpen, &QAction::triggered, this, [this] {
    RunGuarded("TFormReport.MenuItemOpenClick", true, [this] {
      Logger->Log(INFO, "TFormReport.MenuItemImportClick:");
      OpenReport();
    });
  });
  connect(ButtonPrint, &QPushButton::clicked, this, [this] {
    RunGuarded("TFormReport.ButtonPrintClick", true, [this] {
      Logger->Log(INFO, "TFormReport.ButtonPrintClick");
      PrintReport();
    });
  });
  connect(MenuItemCopy, &QAction::triggered, this, [this] {
    RunGuarded("TFormReport.MenuItemCopyClick", true, [this] {
      Logger->Log(INFO, "TFormReport.MenuItemCopyClick: copying to clipboard");
      CopyToClipboard();
    });
  });
  connect(MenuItemChangeFont, &QAction::triggered, this, [this] {
    RunGuarded("TFormReport.MenuItemChangeFontClick", true, [this] {
      Logger->Log(INFO, "TFormReport.MenuItemChangeFontClick");
      ChangeFont();
    });
  });
}

// Queued single-shot steps have this window as their context, so Qt drops them together with it.
TFormReport::~TFormReport() { StopReading(); }

int TFormReport::LineCount() const { return RichMemo->LineCount(); }

void TFormReport::done(int result) {
  // The base class closes the window first; the read and the lines are dropped after that.
  QDialog::done(result);
  // A closed window holds nothing: a report of 60 MB would stay in memory until the next one.
  StopReading();
  RichMemo->Clear();
  // The allocator keeps freed memory at the top of its heap for the next request: given back now.
  malloc_trim(0);
  EnableCommands();
}

void TFormReport::StopReading() {
  FJob.reset();
  FProgressTimer->stop();
}

void TFormReport::EnableCommands() {
  // Open and change font stay enabled while reading, so a new read can replace the one under way.
  for (QPushButton* b : {ButtonSave, ButtonPrint}) b->setEnabled(!Reading());
  for (QAction* a : {MenuItemSave, MenuItemCopy}) a->setEnabled(!Reading());
}

// Rebuilds the view from the header plus one progress line. Reading 30 MB of a 60 MB file shows
// 50. The value is capped at 100 because the file can grow after stat, and it is 0 when the size
// is unknown.
void TFormReport::ShowReadingProgress() {
  if (!FJob) return;
  TTextLines shown;
  for (const std::string& line : FJob->Header) shown.Append(line);
  const int64_t read = FJob->BytesRead;
  const int percent = FJob->Size > 0 ? static_cast<int>(std::min<int64_t>(100, read * 100 / FJob->Size)) : 0;
  shown.Append(TrFmt("frmreport_reading", SourceShown(), std::to_string(percent)));
  RichMemo->SetLines(std::move(shown));
}

// The log a person can find: a log kept in memory is read through a descriptor whose name says nothing.
std::string TFormReport::SourceShown() const {
  // A file name is shortened to 40 characters.
  return ShownName.empty() ? ShortenPathName(LogFileName, 40) : Tr("frmreport_memoryshort");
}

// A non-empty shownName marks a log kept in memory. If the file does not exist, the window is not
// shown at all.
void TFormReport::ShowReport(const std::string& fileName, const std::string& shownName) {
  LogFileName = fileName;
  ShownName = shownName;
  Logger->LogFmt(INFO, "TFormReport.ShowReport: showing %s", fileName);
  if (!FileExistsUNC(fileName)) {
    Logger->LogFmt(ERROR, "TFormReport.ShowReport: %s does not exist!", fileName);
    return;
  }
  show();
  raise();
  activateWindow();
  ExtractReport();
}

void TFormReport::ExtractReport() {
  // The log kept in memory may have gone to its file since: its lines are read where they are now.
  if (!ShownName.empty()) {
    LogFileName = FlushedLogFileName();
    // Once the log is no longer held in memory, ShownName is cleared and the flushed file is shown
    // under its own name.
    if (!LogFileHeld()) ShownName.clear();
  }
  Logger->LogFmt(INFO, "TFormReport.ExtractReport: LogFileName=%s", LogFileName);
  if (!FileExistsUNC(LogFileName)) {
    Logger->Log(ERROR, "file does not exist!");
    return;
  }
  StopReading();
  auto job = std::make_unique<TReadJob>();
  job->FileName = LogFileName;
  struct stat st {};
  if (::stat(LogFileName.c_str(), &st) == 0) job->Size = st.st_size;
  std::string header[4];
  try {
    header[0] = Tr("frmreport_header1");
    header[1] = TrFmt("frmreport_header2", FormatNow(DateTimeDisplayFormat().c_str()));
    // header[2]: an empty line between the date and the file name.
    header[3] = ShownName.empty() ? TrFmt("frmreport_header3", LogFileName) : ShownName;
  } catch (const std::exception& e) {
    Logger->LogFmt(DEBUG, "TFormReport.ExtractReport: header: %s", e.what());
  }
  job->Header.assign(std::begin(header), std::end(header));
  try {
    // The lines kept are at most the file: taken at once, they are never copied to grow.
    job->Lines.Reserve(static_cast<size_t>(std::min<int64_t>(job->Size, 256ll << 20)) + 65536);
  } catch (const std::bad_alloc&) {
  }
  for (const std::string& line : header) job->Lines.Append(line);
  try {
    job->Reader = std::make_unique<TTextReaderWriter>(LogFileName, fmOpenRead | fmShareDenyNone);
    // A failed open does not stop the scheduling: the first ReadStep sees Error and goes straight
    // to ReadingDone.
    if (job->Reader->FError || !job->Reader->Stream()) job->Error = true;
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TFormReport.ExtractReport: opening %s: %s", LogFileName, e.what());
    job->Error = true;
  }
  FJob = std::move(job);
  // Steps queued for an earlier read carry an older number and do nothing. StopReading above has
  // already dropped that read's job.
  ++FReadNumber;
  EnableCommands();
  ShowReadingProgress();
  FProgressTimer->start();
  // The window goes on answering between the pieces; the lines are shown in one piece at the end.
  QTimer::singleShot(0, this, [this, number = FReadNumber] {
    if (number == FReadNumber) ReadStep();
  });
}

// CR, LF and CR LF each end a line.
void TFormReport::ReadStep() {
  // Example: the bytes "a\r\nb\nc" give "a" at the CR, nothing at the LF that follows it, "b" at
  // the next LF, and "c" when the stream ends. "\n\n" gives two empty lines, which KeepReportLine
  // keeps.
  if (!FJob) return;
  TReadJob& job = *FJob;
  bool ended = job.Error;
  try {
    auto take = [&job] {
      if (KeepReportLine(job.Line)) job.Lines.Append(job.Line);
      job.Line.clear();
    };
    char buffer[65536];
    QElapsedTimer turn;
    turn.start();
    // A few milliseconds a turn: the window's events come in between.
    while (!ended && turn.elapsed() < 10) {
      const int32_t n = job.Reader->Stream()->Read(buffer, sizeof buffer);
      // A count of zero or less ends the read, and a last line with no line end is still kept.
      if (n <= 0) {
        if (!job.Line.empty()) take();
        ended = true;
        break;
      }
      job.BytesRead += n;
      for (int32_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\n') {
          if (!job.AfterCR) take();
          job.AfterCR = false;
        } else if (c == '\r') {
          take();
          job.AfterCR = true;
        } else {
          job.Line.push_back(c);
          job.AfterCR = false;
        }
      }
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TFormReport.ExtractReport: reading %s: %s", job.FileName, e.what());
    job.Error = true;
    ended = true;
  }
  // ReadingDone is called once, only when the read has ended. Otherwise the next turn is queued
  // under the same read number.
  if (ended) return ReadingDone();
  QTimer::singleShot(0, this, [this, number = FReadNumber] {
    if (number == FReadNumber) ReadStep();
  });
}

void TFormReport::ReadingDone() {
  // The job is moved out first, so that FJob is empty before EnableCommands runs.
  const std::unique_ptr<TReadJob> job = std::move(FJob);
  FProgressTimer->stop();
  try {
    if (!job->Error) {
      job->Lines.Append(Tr("frmreport_footer1"));
      setWindowTitle(Q(Tr("frmreport_caption") + " \u2014 " + SourceShown()));
    } else {
      job->Lines.Append(Tr("frmreport_error"));
      setWindowTitle(Q(Tr("frmreport_caption")));
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(DEBUG, "TFormReport.ExtractReport: footer: %s", e.what());
  }
  // The lines are moved into the view in one piece; the job is freed when this method returns.
  RichMemo->SetLines(std::move(job->Lines));
  EnableCommands();
  Logger->LogFmt(INFO, "TFormReport.ExtractReport: done. Error=%d", job->Error ? 1 : 0);
}

void TFormReport::SaveReport() {
  if (LineCount() < 1 || Reading()) return;
  Logger->Log(INFO, "TFormReport.Savereport");
  const std::string proposed =
      TrFmt("frmreport_savedlg_filename", MakeValidFileName(FormatNow(DateTimeDisplayFormat().c_str()))) + ".txt";
  std::string fileName, initial = GetHomeDir() + "/" + proposed;
  // Asks again until the user cancels or picks a place OwnPlaceRefusedTold allows; a refused name
  // becomes the starting point of the next dialog.
  for (;;) {
    fileName = Dialogs().SaveFileName(Tr("frmreport_savedlg_title"), initial, Tr("frmreport_filter"), this);
    if (fileName.empty()) return;
    // The dialog's default extension.
    if (fileName.find('.', fileName.rfind('/') + 1) == std::string::npos) fileName += ".txt";
    // A report is a file of ours: never onto a disk read in this run.
    if (!OwnPlaceRefusedTold(fileName, this)) break;
    initial = fileName;
  }
  Logger->LogFmt(INFO, "TFormReport.SaveReport: saving to %s", fileName);
  bool created = false;
  try {
    TOwnFileStream file(fileName);
    // Set only after the stream exists, so on failure only a file made by this call is deleted.
    created = true;
    // The lines as the file gave them: a saved report keeps the log's forms of dates and numbers.
    std::string text;
    const TTextLines& lines = RichMemo->Lines();
    for (size_t i = 0; i < lines.Count(); ++i) {
      text += lines.Line(i);
      text += "\r\n";
      // Each line ends in CR LF. The buffer is written each time it reaches 1 MiB, and once more
      // after the last line.
      if (text.size() >= (1 << 20) || i + 1 == lines.Count()) {
        file.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
        text.clear();
      }
    }
  } catch (const EOwnPlaceRefused& e) {
    // The opener's refusal is told with its path and disk; nothing is deleted.
    TellOwnPlaceRefused(e.Path, e.Disk, this);
  } catch (const std::exception& e) {
    // The user must not take a failed save for a saved report, nor find half a report later.
    Logger->LogFmt(ERROR, "TFormReport.SaveReport: cannot save %s: %s", fileName, e.what());
    if (created) DeleteFileUNC(fileName);
    MessageDlg("gui_Error", TrFmt("frmreport_savefailed", fileName, std::string(e.what())), TMsgDlgType::Error,
               {mrOk}, this);
  }
}

void TFormReport::OpenReport() {
  Logger->Log(INFO, "TFormReport.Openreport");
  const std::string fileName = Dialogs().OpenFileName(Tr("frmreport_opendlg_title"), "", Tr("frmreport_filter"), this);
  if (fileName.empty()) return;
  // A picture or a disk image would be read whole on the window's thread and shown as a report.
  if (const std::string why = ReportFileRefusal(fileName); !why.empty()) {
    Logger->LogFmt(ERROR, "TFormReport.OpenReport: %s not opened: %s", fileName, why);
    MessageDlg("gui_Error", why, TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  LogFileName = fileName;
  // Cleared so that ExtractReport reads this file as it is and the title shows its name, not the
  // memory log's.
  ShownName.clear();
  ExtractReport();
}

void TFormReport::PrintReport() {
  if (LineCount() < 1 || Reading()) return;
  Logger->LogFmt(INFO, "TFormReport.PrintReport: printing %d lines", LineCount());
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  if (Platform().ChoosePrinter(*printer, this)) {
    // A printer set to PDF with a file name is written through PrintToFile. Any other choice
    // prints on the printer itself.
    const std::string pdf = printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName().toStdString() : "";
    if (pdf.empty())
      PrintTo(*printer);
    else
      PrintToFile(*printer, pdf);
  }
  printer.reset();
  Logger->Log(INFO, "TFormReport.PrintReport: done");
}

void TFormReport::PrintToFile(const QPrinter& printer, const std::string& fileName) {
  // A printed report is a file of ours: made through the one opener, and laid out on the page the print
  // dialog chose.
  const TOwnFile made = OpenOwnFile(fileName, TOwnOpen::Create);
  // Refused means the opener would not write to that place; otherwise a failed open carries errno
  // in Error.
  if (made.Refused) {
    TellOwnPlaceRefused(fileName, made.Disk, this);
    return;
  }
  if (!made) {
    const std::string why = std::strerror(made.Error);
    Logger->LogFmt(ERROR, "TFormReport.PrintReport: cannot make %s: %s", fileName, why);
    MessageDlg("gui_Error", TrFmt("frmreport_savefailed", fileName, why), TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  QFile file;
  // With AutoCloseHandle, the QFile owns the handle once opened. If opening fails, the handle is
  // closed by hand.
  if (!file.open(made.Handle, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(made.Handle);
    Logger->LogFmt(ERROR, "TFormReport.PrintReport: cannot write %s", fileName);
    return;
  }
  {
    // The writer lives in its own block, so it is gone before the file is closed.
    QPdfWriter writer(&file);
    writer.setPageLayout(printer.pageLayout());
    writer.setResolution(printer.resolution());
    writer.setTitle(printer.docName());
    writer.setCreator(printer.creator());
    PrintTo(writer);
  }
  file.close();
}

void TFormReport::PrintTo(QPagedPaintDevice& printer) {
  QPainter canvas;
  if (!canvas.begin(&printer)) {
    Logger->Log(ERROR, "TFormReport.PrintReport: the printer did not start the job");
    MessageDlg("gui_Error", Tr("frmreport_printfailed"), TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  QFont font = RichMemo->font();
  // The font is 3 points smaller than on screen, unless that would fall below 1 point.
  if (font.pointSize() >= 4) font.setPointSize(font.pointSize() - 3);
  canvas.setFont(font);
  const int pageWidth = printer.width();
  const int pageHeight = printer.height();
  const int H = std::abs(QFontMetrics(font, &printer).height());
  // The margins are 14% of the width on the left, 10% on the right, 5% of the height at the top
  // and 8% at the bottom. Example: a page height of 7000 with H = 100 gives (7000 - 350 - 560) /
  // 100 = 60 lines a page, and 130 lines make (130 + 59) / 60 = 3 pages.
  const int L = pageWidth * 14 / 100;
  const int R = pageWidth * 10 / 100;
  const int T = pageHeight * 5 / 100;
  const int B = pageHeight * 8 / 100;
  const int lineCount = LineCount();
  const int linesPerPage = H > 0 ? (pageHeight - T - B) / H : 0;
  const int pageCount = linesPerPage > 0 ? (lineCount + linesPerPage - 1) / linesPerPage : 0;
  // Recorded before the check below, so a refused page still leaves its figures.
  FLastLinesPerPage = linesPerPage;
  FLastPageCount = pageCount;
  // A page that cannot hold ten lines prints nothing. The painter has already begun, so it is
  // ended here.
  if (H <= 0 || 10 * H + T + B >= pageHeight) {
    Logger->LogFmt(WARNING, "TFormReport.PrintReport: a page of height %d cannot hold ten lines", pageHeight);
    canvas.end();
    return;
  }
  auto textAt = [&](int x, int y, const QString& text) {
    // drawText places text on its baseline, so the ascent is added to make y the top of the line.
    canvas.drawText(x, y + QFontMetrics(canvas.font(), &printer).ascent(), text);
  };
  int page = 1;
  auto footer = [&] {
    const QString text = QString::asprintf("%d/%d", page, pageCount);
    const int width = QFontMetrics(canvas.font(), &printer).horizontalAdvance(text);
    // The page number, such as "2/3", is placed flush with the right margin, one line below the
    // start of the bottom margin.
    textAt(pageWidth - R - width, pageHeight - B + H, text);
  };
  footer();
  int y = 0;
  {
    QFont title = font;
    title.setPointSize(16);
    title.setBold(true);
    title.setUnderline(true);
    canvas.setFont(title);
    textAt(L, T + y, RichMemo->Shown(0));
    y += 2 * QFontMetrics(title, &printer).height();
    canvas.setFont(font);
  }
  // The second line (the date of the extraction) is not printed.
  for (int line = 2; line < lineCount; ++line) {
    // A new page only for a line that follows, so that the job never ends with an empty page.
    if (T + y + B >= pageHeight) {
      y = 0;
      printer.newPage();
      ++page;
      footer();
    }
    textAt(L, T + y, RichMemo->Shown(line));
    y += H;
  }
  canvas.end();
}

void TFormReport::CopyToClipboard() {
  if (Reading()) return;
  // Copies the selection, or the whole text when nothing is selected.
  const QString text = RichMemo->HasSelection() ? RichMemo->SelectedText() : RichMemo->toPlainText();
  Dialogs().SetClipboardText(text.toStdString());
}

void TFormReport::ChangeFont() {
  QFont font = RichMemo->font();
  // The chosen font also sets the size of the print, which is 3 points smaller.
  if (Platform().ChooseFont(font, this)) RichMemo->setFont(font);
}

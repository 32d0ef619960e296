#include "ui/views/dialogservice.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <vector>

#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "ui/views/keeponscreen.h"
#include "ui/views/qtext.h"

std::string ModalResultCaptionKey(int result) {
  switch (result) {
    case mrOk: return "gui_OK";
    case mrCancel: return "gui_Cancel";
    case mrIgnore: return "gui_Ignore";
    case mrYes: return "gui_Yes";
    case mrNo: return "gui_No";
    case mrNoToAll: return "gui_NoToAll";
    case mrYesToAll: return "gui_YesToAll";
    default: return "gui_OK";
  }
}

namespace {
// A short message under a long caption: the box sizes itself to its text, so an empty row as wide as
// the title bar needs keeps the caption whole.
void FitToTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  const QMargins m = grid->contentsMargins();
  grid->addItem(new QSpacerItem(TitleBarWidth(&box) - m.left() - m.right(), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// A long message (the end of a save that names many files) would make the box taller than its screen, its
// buttons past the bottom edge: its text scrolls inside the box instead, which keeps its buttons in view.
void FitToScreen(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  auto* label = box.findChild<QLabel*>("qt_msgbox_label");
  const QScreen* screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
  if (!grid || !label || !screen) return;
  const QRect area = screen->availableGeometry();
  // Room for the title bar, the box's margins and its buttons below the text.
  const int room = area.height() * 3 / 4;
  if (box.sizeHint().height() <= room) return;
  const int index = grid->indexOf(label);
  if (index < 0) return;
  // What the box needs besides its text: its icon's, its buttons' and its margins' room.
  const int rest = std::max(box.sizeHint().height() - label->sizeHint().height(), 0);
  int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
  grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
  grid->removeWidget(label);
  auto* scroll = new QScrollArea(&box);
  scroll->setObjectName("KvMessageScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  label->setParent(scroll);
  scroll->setWidget(label);
  const int width = std::min(label->sizeHint().width(), area.width() * 3 / 4);
  scroll->setFixedSize(width + scroll->verticalScrollBar()->sizeHint().width(),
                       std::max(room - rest, label->fontMetrics().height() * 4));
  grid->addWidget(scroll, row, column, rowSpan, columnSpan);
}

// The box sizes itself to its label again when it is shown: one whose text scrolls takes the height its
// layout asks for with the scrolling text, which keeps its buttons on the screen.
class TScreenFitMessageBox : public QMessageBox {
public:
  using QMessageBox::QMessageBox;

protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (!findChild<QScrollArea*>("KvMessageScroll")) return;
    layout()->activate();
    const QSize want = layout()->totalSizeHint();
    setFixedSize(std::max(width(), want.width()), want.height());
    // Placed for the height it had before: centred again on its screen.
    if (const QScreen* shown = screen()) {
      const QRect area = shown->availableGeometry();
      move(area.center().x() - frameGeometry().width() / 2, area.center().y() - frameGeometry().height() / 2);
      FitOnScreen(this, area);
    }
  }
};

// Qt's file list writes sizes and dates in the system's forms ("14 Dec 2026" under the C locale) whatever
// the window's language; here they take the language's forms, as every other list of the window does.
class TShownFileDetails : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override {
    enum { kSize = 1, kDate = 3 };  // the columns of Qt's file model
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (role == Qt::DisplayRole && files && (index.column() == kSize || index.column() == kDate)) {
      const QModelIndex source = mapToSource(index);
      if (index.column() == kDate) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
      if (!files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Qt's dialog sizes its detail columns for English texts; titles and values in other languages are
// longer ("Änderungsdatum"), so the columns after the name fit what they show once the folder is read,
// and the dialog grows, within its screen, until the last of them shows without scrolling.
void FitDetailColumns(QFileDialog& dialog) {
  auto* tree = dialog.findChild<QTreeView*>("treeView");
  auto* files = dialog.findChild<QFileSystemModel*>();
  if (!tree || !files) return;
  QFileDialog* window = &dialog;
  auto fit = [tree, window] {
    for (int c = 1; c < tree->header()->count(); ++c) tree->resizeColumnToContents(c);
    const int missing = tree->header()->length() - tree->viewport()->width();
    if (!window->isVisible() || missing <= 0) return;
    int width = window->width() + missing;
    const QScreen* screen = window->screen();
    if (screen) width = std::min(width, screen->availableGeometry().width());
    window->resize(std::max(width, window->width()), window->height());
    // Grown where it stands, it would reach past the screen's edge: it moves back onto the screen whole.
    if (screen) FitOnScreen(window, screen->availableGeometry());
  };
  fit();
  QObject::connect(files, &QFileSystemModel::directoryLoaded, tree, fit, Qt::QueuedConnection);
}

// The file dialog answering a folder: the path typed (or, with none typed, the folder shown) is the
// answer, there or not. The window library's save dialog would open a folder typed instead of taking it,
// and greys its Save button (or calls it Open) while the name field names a folder that is there.
class TFolderTargetDialog : public QFileDialog {
public:
  TFolderTargetDialog(QWidget* parent, const QString& title, const QString& initial)
      : QFileDialog(parent, title, initial) {}
  // Keeps the Save button what it is once the dialog has set itself up.
  void KeepSaveButton() {
    auto* box = findChild<QDialogButtonBox*>("buttonBox");
    FSave = box ? box->button(QDialogButtonBox::Save) : nullptr;
    if (!FSave) return;
    FLabel = FSave->text();
    FSave->installEventFilter(this);
    // After the library's own handlers of the same signals, which change the button.
    if (auto* edit = findChild<QLineEdit*>("fileNameEdit")) connect(edit, &QLineEdit::textChanged, this, [this] { Restore(); });
    connect(this, &QFileDialog::currentChanged, this, [this] { Restore(); });
    connect(this, &QFileDialog::directoryEntered, this, [this] { Restore(); });
    Restore();
  }
  void accept() override {
    const QStringList chosen = selectedFiles();
    if (chosen.value(0).isEmpty()) return;
    QDialog::accept();
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FSave && (event->type() == QEvent::EnabledChange || event->type() == QEvent::Paint)) Restore();
    return QFileDialog::eventFilter(watched, event);
  }

private:
  void Restore() {
    if (!FSave) return;
    if (!FSave->isEnabled()) FSave->setEnabled(true);
    if (FSave->text() != FLabel) FSave->setText(FLabel);
  }
  QPushButton* FSave = nullptr;
  QString FLabel;
};

std::string ChooseFile(QWidget* parent, const std::string& title, const std::string& initialPath,
                       const std::string& filter, QFileDialog::AcceptMode mode, bool confirmOverwrite = true) {
  QFileDialog dialog(parent, Q(title), Q(initialPath), Q(filter));
  dialog.setAcceptMode(mode);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !confirmOverwrite);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setProxyModel(new TShownFileDetails(&dialog));
  FitDetailColumns(dialog);
  if (dialog.exec() != QDialog::Accepted) return "";
  return dialog.selectedFiles().value(0).toStdString();
}

std::string ChooseFolderTarget(QWidget* parent, const std::string& title, const std::string& initialPath) {
  TFolderTargetDialog dialog(parent, Q(title), Q(initialPath));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setProxyModel(new TShownFileDetails(&dialog));
  FitDetailColumns(dialog);
  dialog.KeepSaveButton();
  if (dialog.exec() != QDialog::Accepted) return "";
  return dialog.selectedFiles().value(0).toStdString();
}

class TQtDialogService : public TDialogService {
public:
  int MessageDlg(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                 const std::vector<int>& buttons, QWidget* parent) override {
    return MessageDlgDefault(captionKey, text, kind, buttons, mrNone, parent);
  }
  int MessageDlgDefault(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                        const std::vector<int>& buttons, int defaultButton, QWidget* parent) override {
    TScreenFitMessageBox box(parent);
    box.setWindowTitle(Q(Tr(captionKey)));
    box.setText(Q(text));
    switch (kind) {
      case TMsgDlgType::Warning: box.setIcon(QMessageBox::Warning); break;
      case TMsgDlgType::Error: box.setIcon(QMessageBox::Critical); break;
      case TMsgDlgType::Information: box.setIcon(QMessageBox::Information); break;
      case TMsgDlgType::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    std::vector<std::pair<QAbstractButton*, int>> map;
    for (int result : buttons) {
      QMessageBox::ButtonRole role = QMessageBox::AcceptRole;
      if (result == mrCancel || result == mrNo || result == mrNoToAll) role = QMessageBox::RejectRole;
      map.emplace_back(box.addButton(Q(Tr(ModalResultCaptionKey(result))), role), result);
      if (result == defaultButton)
        if (auto* push = qobject_cast<QPushButton*>(map.back().first)) box.setDefaultButton(push);
    }
    if (map.empty()) map.emplace_back(box.addButton(Q(Tr("gui_OK")), QMessageBox::AcceptRole), mrOk);
    FitToTitle(box);
    FitToScreen(box);
    box.exec();
    for (auto& [button, result] : map)
      if (box.clickedButton() == button) return result;
    return mrCancel;
  }
  std::string OpenFileName(const std::string& title, const std::string& initialPath, const std::string& filter,
                           QWidget* parent) override {
    return ChooseFile(parent, title, initialPath, filter, QFileDialog::AcceptOpen);
  }
  std::string SaveFileName(const std::string& title, const std::string& initialPath, const std::string& filter,
                           QWidget* parent) override {
    return ChooseFile(parent, title, initialPath, filter, QFileDialog::AcceptSave);
  }
  std::string SaveTargetName(const std::string& title, const std::string& initialPath, QWidget* parent) override {
    return ChooseFile(parent, title, initialPath, "", QFileDialog::AcceptSave, false);
  }
  std::string SaveTargetFolder(const std::string& title, const std::string& initialPath, QWidget* parent) override {
    return ChooseFolderTarget(parent, title, initialPath);
  }
  void SetClipboardText(const std::string& text) override { QApplication::clipboard()->setText(Q(text)); }
  std::string ClipboardText() override { return QApplication::clipboard()->text().toStdString(); }
};

std::atomic<TDialogService*> Installed{nullptr};
std::atomic<int> OpenMessages{0};

TDialogService& InstalledService() {
  if (TDialogService* s = Installed.load()) return *s;
  static TQtDialogService qtService;
  return qtService;
}

// A window that stays on top of the others (the bad-block pop-up) would cover the buttons of a message
// or file dialog: it is taken down while one is open and comes back once it is closed.
class TOnTopWindowsAside {
public:
  TOnTopWindowsAside() {
    ++OpenMessages;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->isVisible() && (top->windowFlags() & Qt::WindowStaysOnTopHint)) {
        top->hide();
        FHidden.emplace_back(top);
      }
  }
  ~TOnTopWindowsAside() {
    --OpenMessages;
    for (const QPointer<QWidget>& top : FHidden)
      if (top) top->show();
  }
  TOnTopWindowsAside(const TOnTopWindowsAside&) = delete;
  TOnTopWindowsAside& operator=(const TOnTopWindowsAside&) = delete;

private:
  std::vector<QPointer<QWidget>> FHidden;
};

// Every window's questions pass here on their way to the service in use.
class TMessageWindowService : public TDialogService {
public:
  int MessageDlg(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                 const std::vector<int>& buttons, QWidget* parent) override {
    TOnTopWindowsAside aside;
    return InstalledService().MessageDlg(captionKey, text, kind, buttons, parent);
  }
  int MessageDlgDefault(const std::string& captionKey, const std::string& text, TMsgDlgType kind,
                        const std::vector<int>& buttons, int defaultButton, QWidget* parent) override {
    TOnTopWindowsAside aside;
    return InstalledService().MessageDlgDefault(captionKey, text, kind, buttons, defaultButton, parent);
  }
  std::string OpenFileName(const std::string& title, const std::string& initialPath, const std::string& filter,
                           QWidget* parent) override {
    TOnTopWindowsAside aside;
    return InstalledService().OpenFileName(title, initialPath, filter, parent);
  }
  std::string SaveFileName(const std::string& title, const std::string& initialPath, const std::string& filter,
                           QWidget* parent) override {
    TOnTopWindowsAside aside;
    return InstalledService().SaveFileName(title, initialPath, filter, parent);
  }
  std::string SaveTargetName(const std::string& title, const std::string& initialPath, QWidget* parent) override {
    TOnTopWindowsAside aside;
    return InstalledService().SaveTargetName(title, initialPath, parent);
  }
  std::string SaveTargetFolder(const std::string& title, const std::string& initialPath, QWidget* parent) override {
    TOnTopWindowsAside aside;
    return InstalledService().SaveTargetFolder(title, initialPath, parent);
  }
  void SetClipboardText(const std::string& text) override { InstalledService().SetClipboardText(text); }
  std::string ClipboardText() override { return InstalledService().ClipboardText(); }
};
}  // namespace

TDialogService& Dialogs() {
  static TMessageWindowService service;
  return service;
}

bool MessageWindowOpen() { return OpenMessages > 0; }

void SetDialogService(TDialogService* service) { Installed.store(service); }

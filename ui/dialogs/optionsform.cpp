/*
 * Runs the program's options dialog: a tree of page names selects one page of a stacked widget,
 * and the pages hold the recovery engine's file type, scan region, scan, wipe, bad-block, logging
 * and view settings. Each showing reloads the controls from this dialog's configuration section
 * and from the engine. OK writes them to the configuration, then into the engine, ends the dialog
 * and calls OnOptionsChanged, while Cancel only ends it. The combo boxes start with no selection;
 * for the skip, wipe and log level choices, saving and applying leave the setting untouched while
 * none is selected. Bad-block buttons change the disk's list at once, outside OK, and sliders,
 * offset spin edits and the lost-file size edits keep each other in step through flags that stop a
 * change from echoing back.
 */
#include "ui/dialogs/optionsform.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QEventLoop>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

#include "carving/mimematcher.h"
#include "carving/mimetypes.h"
#include "carving/streamanalyser.h"
#include "core/config.h"
#include "core/environment.h"
#include "core/gui/windowhelpers.h"
#include "core/kvtypes.h"
#include "core/lang.h"
#include "core/ownfiles.h"
#include "core/logfile.h"
#include "core/logging.h"
#include "core/printf.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "storage/badblocks.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/views/dialogservice.h"
#include "ui/views/ownplacerefusal.h"
#include "ui/views/qtext.h"
#include "ui/views/systemreasons.h"
#include "ui/views/spinedit64.h"

using enum TLogLevel;
namespace Opt = TRecoveryOption;

namespace {
// Returned by GetScanBurstSize when no burst size is selected. It equals 512 shifted left by 14,
// one of the sixteen entries FillScanBurstSizes makes, so SelectScanBurstSize finds it when the
// configuration holds no value.
constexpr int64_t kDefaultBurstSize = 8388608;
// Upper bound of both lost-file size spin boxes; a double holds it exactly, and Rounded turns it
// back into an int64 well below its limit.
constexpr double kMaxLostFileSize = 1152921504606846976.0;  // 2^60
// Index i of the skip-used-allocation-blocks combo box stands for kSkipNames[i]. The configuration
// stores the name, the engine gets the index cast to TTriState, and each caption is looked up as
// tscanSettingName_ plus the name.
const char* const kSkipNames[3] = {"yes", "no", "auto"};

// All configuration helpers work on the dialog's own section. With no Config object a read yields
// its default and a write is dropped, so the dialog still works without a configuration.
bool ReadBool(const char* key, bool def) { return Config ? Config->GetBool(TOptionsForm::kSection, key, def) : def; }
int64_t ReadInt(const char* key, int64_t def) { return Config ? Config->GetInt(TOptionsForm::kSection, key, def) : def; }
std::string ReadText(const char* key, const std::string& def) {
  return Config ? Config->GetValue(TOptionsForm::kSection, key, def) : def;
}
void WriteBool(const char* key, bool value) {
  if (Config) Config->SetValue(TOptionsForm::kSection, key, value);
}
void WriteInt(const char* key, int64_t value) {
  if (Config) Config->SetInt(TOptionsForm::kSection, key, value);
}
void WriteText(const char* key, const std::string& value) {
  if (Config) Config->SetValue(TOptionsForm::kSection, key, value);
}

// ASCII-only lowering, enough for the three skip names: bytes outside A to Z, including those of
// multi-byte characters, pass unchanged, so a stored YES or Auto still matches.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// position x size / maximum and back, exact for any disk size.
int64_t Scale(int64_t value, int64_t multiplier, int64_t divisor) {
  // Zero or negative input gives 0, which also keeps a disk of size 0 from being a divisor. The
  // product is taken in 128 bits: a slider at 50 of 100 on a 4,000,000,000,000-byte disk gives 50
  // x 4,000,000,000,000 / 100 = 2,000,000,000,000, and an offset of 1,000,000,000,000 gives
  // 1,000,000,000,000 x 100 / 4,000,000,000,000 = 25; the division rounds down.
  if (divisor <= 0 || value <= 0 || multiplier <= 0) return 0;
  const unsigned __int128 r = static_cast<unsigned __int128>(value) * static_cast<unsigned __int128>(multiplier) /
                              static_cast<unsigned __int128>(divisor);
  // A quotient beyond the int64 range is held at its maximum rather than wrapped into a negative
  // offset.
  return r > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                                 : static_cast<int64_t>(r);
}

int64_t Rounded(double v) {
  // NaN, zero and negatives all fail v > 0 and give 0.
  if (!(v > 0)) return 0;
  // From 9.2e18, just under the int64 maximum of about 9.22e18, the maximum is returned instead of
  // an out-of-range conversion; the rest round half away from zero, so 1023.5 becomes 1024.
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::llround(v));
}

// Word wrap gives the label a height that depends on its width, which FitTreeToTexts reads through
// the pages' height-for-width to size the window.
QLabel* WrapLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setWordWrap(true);
  return l;
}

// A page with a bold title line on top; the caller fills the layout.
QVBoxLayout* PageLayout(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(8, 4, 4, 4);
  return layout;
}

// A std::exception from LoadPNG5 is logged rather than ending the dialog's construction, and a
// button still without an icon gets the style's standard one.
void LoadButtonPicture(QPushButton* button, const char* name, QStyle::StandardPixmap fallback) {
  try {
    LoadPNG5(button, name);
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "picture %s: %s", name, e.what());
  }
  if (button->icon().isNull()) button->setIcon(button->style()->standardIcon(fallback));
}

}  // namespace

// Order matters: BuildControls makes every widget, BuildTree needs the pages it made, SetCaptions
// fills the texts that FitTreeToTexts then measures, and both percentage labels get a text before
// any disk is known.
TOptionsForm::TOptionsForm(QWidget* parent) : QDialog(parent) {
  Logger->Log(INFO, "TOptionsForm.FormCreate");
  setObjectName("TOptionsForm");
  StartPage = nullptr;
  FCustomMimeFilter.clear();
  FLastFromText.clear();
  FLastToText.clear();
  BuildControls();
  setWindowTitle(TrQ("opt_caption"));
  BuildTree();
  SetCaptions();
  FitTreeToTexts();
  UpdateScanRegionLabel(false);
  UpdateScanRegionLabel(true);
  // The engine, the mime types and both callbacks start empty; loading and applying log an error
  // and return while the engine is unset.
  FRecoveryEngine = nullptr;
  FMimeTypes = nullptr;
  OnHelpClick = nullptr;
  OnOptionsChanged = nullptr;
  BitBtnOk->setText(TrQ("opt_okbtn"));
  BitBtnCancel->setText(TrQ("opt_cancelbtn"));
  BitBtnHelp->setText(TrQ("opt_helpbtn"));
  // Each picture name is the button's caption key; the fallbacks are the style's OK, Cancel and
  // Help icons.
  LoadButtonPicture(BitBtnOk, "opt_okbtn", QStyle::SP_DialogOkButton);
  LoadButtonPicture(BitBtnCancel, "opt_cancelbtn", QStyle::SP_DialogCancelButton);
  LoadButtonPicture(BitBtnHelp, "opt_helpbtn", QStyle::SP_DialogHelpButton);
  Logger->Log(INFO, "TOptionsForm.FormCreate done");
}

TOptionsForm::~TOptionsForm() = default;

void TOptionsForm::BuildControls() {
  // Qt::MSWindowsFixedSizeDialogHint asks for a window the user cannot resize on Windows; its size
  // comes from resize and FitTreeToTexts.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* root = new QVBoxLayout(this);
  auto* body = new QHBoxLayout();
  TreeView1 = new QTreeWidget(this);
  TreeView1->setHeaderHidden(true);
  // The design width; FitTreeToTexts sets it again from the names once their texts are known.
  TreeView1->setFixedWidth(190);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tree nodes carry a page's index in this stack as Qt::UserRole, found by indexOf in BuildTree,
  // so the order pages are added in is what those indexes count.
  PageControlOptions = new QStackedWidget(this);
  body->addWidget(TreeView1);
  // Stretch 1 gives the pages all width the fixed-width tree does not take.
  body->addWidget(PageControlOptions, 1);
  root->addLayout(body, 1);
  auto* panel1 = new QHBoxLayout();
  BitBtnHelp = new QPushButton(this);
  BitBtnOk = new QPushButton(this);
  BitBtnOk->setDefault(true);
  BitBtnCancel = new QPushButton(this);
  panel1->addWidget(BitBtnHelp);
  panel1->addStretch(1);
  panel1->addWidget(BitBtnOk);
  panel1->addWidget(BitBtnCancel);
  root->addLayout(panel1);

  // The page has no parent until addWidget, which reparents it to the stack that then owns it.
  auto newPage = [this](const char* name) {
    auto* page = new QWidget();
    page->setObjectName(name);
    PageControlOptions->addWidget(page);
    return page;
  };

  // File types.
  TabSheetFileTypes = newPage("TabSheetFileTypes");
  {
    auto* l = PageLayout(TabSheetFileTypes);
    Label2 = WrapLabel(TabSheetFileTypes);
    l->addWidget(Label2);
    ListViewFileTypes = new QTreeWidget(TabSheetFileTypes);
    ListViewFileTypes->setColumnCount(2);
    ListViewFileTypes->setRootIsDecorated(false);
    ListViewFileTypes->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewFileTypes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewFileTypes->setColumnWidth(0, 160);
    ListViewFileTypes->setColumnWidth(1, 80);
    // Header clicks sort the file types by the clicked column through
    // ListViewFileTypesColumnClick.
    ListViewFileTypes->header()->setSectionsClickable(true);
    l->addWidget(ListViewFileTypes, 1);
    auto* row = new QGridLayout();
    Label3 = new QLabel(TabSheetFileTypes);
    Label4 = new QLabel(TabSheetFileTypes);
    ComboBoxMimeFilter = new QComboBox(TabSheetFileTypes);
    LabelEnabledFileTypesCount = new QLabel(TabSheetFileTypes);
    row->addWidget(Label3, 0, 0);
    row->addWidget(Label4, 0, 1);
    row->addWidget(ComboBoxMimeFilter, 1, 0);
    row->addWidget(LabelEnabledFileTypesCount, 1, 1);
    row->setColumnStretch(0, 1);
    l->addLayout(row);
  }

  // Scan region.
  TabSheetScanRegion = newPage("TabSheetScanRegion");
  {
    auto* l = PageLayout(TabSheetScanRegion);
    Label1 = WrapLabel(TabSheetScanRegion);
    l->addWidget(Label1);
    auto* g = new QGridLayout();
    // Builds one bound in two grid rows: caption, slider and value label on row r, the offset
    // label and 64-bit spin edit on row r + 1. The slider runs in whole percent from 0 to 100; the
    // spin edit is capped by kMaxOffset until a disk's size replaces the cap.
    auto bound = [&](int r, QLabel*& caption, QSlider*& slider, QLabel*& value, QLabel*& ofs, TSpinEdit64*& spin) {
      caption = new QLabel(TabSheetScanRegion);
      slider = new QSlider(Qt::Horizontal, TabSheetScanRegion);
      slider->setRange(0, 100);
      slider->setTickPosition(QSlider::NoTicks);
      value = new QLabel(TabSheetScanRegion);
      ofs = new QLabel(TabSheetScanRegion);
      spin = new TSpinEdit64(TabSheetScanRegion);
      spin->SetMaxValue(kMaxOffset);
      spin->SetIncrement(1);
      g->addWidget(caption, r, 0);
      g->addWidget(slider, r, 1);
      g->addWidget(value, r, 2);
      g->addWidget(ofs, r + 1, 0);
      g->addWidget(spin, r + 1, 1);
    };
    bound(0, LabelScanRegionStart, TrackBarScanRegionStart, LabelScanRegionStartValue, LabelOfsStart, SpinEditStart);
    // Row 2 is an empty gap of 12 pixels between the start rows 0 and 1 and the stop rows 3 and 4.
    g->setRowMinimumHeight(2, 12);
    bound(3, LabelScanRegionStop, TrackBarScanRegionStop, LabelScanRegionStopValue, LabelOfsStop, SpinEditStop);
    // The stop bound starts at 100 percent; its signal is not connected yet, so only the value
    // changes.
    TrackBarScanRegionStop->setValue(100);
    g->setColumnStretch(1, 1);
    // Room for the longest value text, a percentage followed by a shown size.
    g->setColumnMinimumWidth(2, 150);
    l->addLayout(g);
    l->addStretch(1);
  }

  // Scan options.
  TabSheetScanOptions = newPage("TabSheetScanOptions");
  {
    auto* l = PageLayout(TabSheetScanOptions);
    LabelScanOptionsTop = WrapLabel(TabSheetScanOptions);
    l->addWidget(LabelScanOptionsTop);
    CheckBoxAutoRename = new QCheckBox(TabSheetScanOptions);
    CheckBoxDetDel = new QCheckBox(TabSheetScanOptions);
    CheckBoxIgnoreAll = new QCheckBox(TabSheetScanOptions);
    CheckBoxOnlyRootItems = new QCheckBox(TabSheetScanOptions);
    for (QCheckBox* c : {CheckBoxAutoRename, CheckBoxDetDel, CheckBoxIgnoreAll, CheckBoxOnlyRootItems}) l->addWidget(c);
    LabelSkipUsedAllocBlks = new QLabel(TabSheetScanOptions);
    ComboBoxSkipUsedAllocBlks = new QComboBox(TabSheetScanOptions);
    auto* row = new QHBoxLayout();
    row->addWidget(LabelSkipUsedAllocBlks);
    row->addWidget(ComboBoxSkipUsedAllocBlks);
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(1);
  }

  // Advanced scan options.
  TabSheetAdvScanOptions = newPage("TabSheetAdvScanOptions");
  {
    auto* l = PageLayout(TabSheetAdvScanOptions);
    LabelAdvScanOptionsTop = WrapLabel(TabSheetAdvScanOptions);
    l->addWidget(LabelAdvScanOptionsTop);
    CheckBoxAutoOffset = new QCheckBox(TabSheetAdvScanOptions);
    l->addWidget(CheckBoxAutoOffset);
    auto* row = new QHBoxLayout();
    LabelScanBurstSize = new QLabel(TabSheetAdvScanOptions);
    ComboBoxScanBurstSize = new QComboBox(TabSheetAdvScanOptions);
    row->addWidget(LabelScanBurstSize);
    row->addWidget(ComboBoxScanBurstSize);
    row->addStretch(1);
    l->addLayout(row);
    GroupBoxRaw = new QGroupBox(TabSheetAdvScanOptions);
    auto* g = new QGridLayout(GroupBoxRaw);
    LabelLimitLostFileSize = WrapLabel(GroupBoxRaw);
    g->addWidget(LabelLimitLostFileSize, 0, 0, 1, 2);
    // Both lost-file size edits are doubles with no decimals, so sizes beyond the int range fit,
    // stepping by 1024. A right click opens the size popup instead of the standard menu, and the
    // event filter tracks which of the two the popup serves.
    auto sizeEdit = [&](int r, QDoubleSpinBox*& spin, QLabel*& label) {
      spin = new QDoubleSpinBox(GroupBoxRaw);
      spin->setDecimals(0);
      spin->setSingleStep(1024);
      spin->setRange(0, kMaxLostFileSize);
      spin->setContextMenuPolicy(Qt::CustomContextMenu);
      spin->installEventFilter(this);
      spin->setMinimumWidth(190);
      label = new QLabel(GroupBoxRaw);
      g->addWidget(spin, r, 0);
      g->addWidget(label, r, 1);
    };
    sizeEdit(1, SpinEditMaxLostFileSize, LabelRawMax);
    sizeEdit(2, SpinEditMinLostFileSize, LabelRawMin);
    CheckBoxConcatVideoPieces = new QCheckBox(GroupBoxRaw);
    g->addWidget(CheckBoxConcatVideoPieces, 3, 0, 1, 2);
    g->setColumnStretch(1, 1);
    l->addWidget(GroupBoxRaw);
    l->addStretch(1);

    PopupMenuRawSizes = new QMenu(this);
    MenuItemUserDef = PopupMenuRawSizes->addAction(QString());
    MenuItemUserDef->setObjectName("MenuItemUserDef");
    MenuItemUserDef->setCheckable(true);
    PopupMenuRawSizes->addSeparator();
    // An empty caption stands for a separator between the megabyte and gigabyte sizes. Each item's
    // object name is MenuItem plus its caption, which is the key MenuItemSizeClick turns into a
    // size: MenuItem1GB gives 1 shifted left by 30.
    const char* const captions[] = {"1MB", "2MB", "4MB", "8MB", "16MB", "32MB", "64MB", "128MB", "256MB",
                                    "512MB", "",    "1GB", "2GB", "4GB", "8GB", "16GB", "32GB", "64GB"};
    for (const char* c : captions) {
      if (!*c) {
        PopupMenuRawSizes->addSeparator();
        continue;
      }
      QAction* a = PopupMenuRawSizes->addAction(c);
      a->setObjectName(QString("MenuItem") + c);
      a->setCheckable(true);
      FSizeItems.push_back(a);
    }
    // One handler for every item, as QMenu::triggered passes the chosen action. The user-defined
    // item matches no size there, so choosing it only clears the marks.
    connect(PopupMenuRawSizes, &QMenu::triggered, this,
            [this](QAction* a) { RunGuarded("TOptionsForm.MenuItemSizeClick", true, [&] { MenuItemSizeClick(a); }); });
  }

  // Wipe options.
  TabSheetWipeOptions = newPage("TabSheetWipeOptions");
  {
    auto* l = PageLayout(TabSheetWipeOptions);
    LabelWipeOptionsTop = WrapLabel(TabSheetWipeOptions);
    l->addWidget(LabelWipeOptionsTop);
    auto* row = new QHBoxLayout();
    LabelWipeMethod = new QLabel(TabSheetWipeOptions);
    ComboBoxWipeMethod = new QComboBox(TabSheetWipeOptions);
    row->addWidget(LabelWipeMethod);
    row->addWidget(ComboBoxWipeMethod);
    row->addStretch(1);
    l->addLayout(row);
    CheckBoxCreateWipeReport = new QCheckBox(TabSheetWipeOptions);
    l->addWidget(CheckBoxCreateWipeReport);
    l->addStretch(1);
  }

  // Bad blocks.
  TabSheetBadBlockManager = newPage("TabSheetBadBlockManager");
  {
    auto* l = PageLayout(TabSheetBadBlockManager);
    Label10 = WrapLabel(TabSheetBadBlockManager);
    l->addWidget(Label10);
    auto* row = new QHBoxLayout();
    ListViewBadBlocks = new QTreeWidget(TabSheetBadBlockManager);
    ListViewBadBlocks->setColumnCount(2);
    ListViewBadBlocks->setRootIsDecorated(false);
    ListViewBadBlocks->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewBadBlocks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewBadBlocks->setColumnWidth(0, 140);
    ListViewBadBlocks->setColumnWidth(1, 140);
    ListViewBadBlocks->header()->setSectionsClickable(false);
    ListViewBadBlocks->setMinimumWidth(300);
    row->addWidget(ListViewBadBlocks, 1);
    auto* side = new QVBoxLayout();
    Label11 = new QLabel(TabSheetBadBlockManager);
    side->addWidget(Label11);
    auto* edits = new QFormLayout();
    Label12 = new QLabel(TabSheetBadBlockManager);
    Label13 = new QLabel(TabSheetBadBlockManager);
    EditFrom = new QLineEdit(TabSheetBadBlockManager);
    EditTo = new QLineEdit(TabSheetBadBlockManager);
    edits->addRow(Label12, EditFrom);
    edits->addRow(Label13, EditTo);
    side->addLayout(edits);
    ButtonAddBadBlk = new QPushButton(TabSheetBadBlockManager);
    ButtonDelBadBlk = new QPushButton(TabSheetBadBlockManager);
    ButtonApplyBadBlk = new QPushButton(TabSheetBadBlockManager);
    ButtonClearList = new QPushButton(TabSheetBadBlockManager);
    ButtonLoadList = new QPushButton(TabSheetBadBlockManager);
    ButtonSaveList = new QPushButton(TabSheetBadBlockManager);
    for (QPushButton* b : {ButtonAddBadBlk, ButtonDelBadBlk, ButtonApplyBadBlk, ButtonClearList}) side->addWidget(b);
    side->addSpacing(8);
    side->addWidget(ButtonLoadList);
    side->addWidget(ButtonSaveList);
    side->addStretch(1);
    row->addLayout(side);
    l->addLayout(row, 1);
    CheckBoxAutoAddBadBlks = new QCheckBox(TabSheetBadBlockManager);
    CheckBoxAutoSkipBadBlks = new QCheckBox(TabSheetBadBlockManager);
    CheckBoxFastSkipBadBlks = new QCheckBox(TabSheetBadBlockManager);
    for (QCheckBox* c : {CheckBoxAutoAddBadBlks, CheckBoxAutoSkipBadBlks, CheckBoxFastSkipBadBlks}) l->addWidget(c);
  }

  // Database (never shown).
  TabSheetDBOptions = newPage("TabSheetDBOptions");
  {
    // Built and captioned so that saving and applying can read its controls, though BuildTree
    // gives the page no node.
    auto* l = PageLayout(TabSheetDBOptions);
    LabelDBOpt = WrapLabel(TabSheetDBOptions);
    CheckBoxUseDB = new QCheckBox(TabSheetDBOptions);
    LabelDBFolder = new QLabel(TabSheetDBOptions);
    EditDBFolder = new QLineEdit(TabSheetDBOptions);
    ButtonSelectFolder = new QPushButton(TabSheetDBOptions);
    LabelDBAttn = WrapLabel(TabSheetDBOptions);
    for (QWidget* w : std::initializer_list<QWidget*>{LabelDBOpt, CheckBoxUseDB, LabelDBFolder, EditDBFolder,
                                                      ButtonSelectFolder, LabelDBAttn})
      l->addWidget(w);
    l->addStretch(1);
  }

  // Logging.
  TabSheetLogging = newPage("TabSheetLogging");
  {
    auto* l = PageLayout(TabSheetLogging);
    Label6 = WrapLabel(TabSheetLogging);
    l->addWidget(Label6);
    auto* g = new QGridLayout();
    Label8 = new QLabel(TabSheetLogging);
    ComboBoxLogLevel = new QComboBox(TabSheetLogging);
    Label9 = new QLabel(TabSheetLogging);
    LabelLogFilename = new QLabel(TabSheetLogging);
    // The log file's name can be selected with the mouse and wraps when long.
    LabelLogFilename->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabelLogFilename->setWordWrap(true);
    g->addWidget(Label8, 0, 0);
    g->addWidget(ComboBoxLogLevel, 0, 1, Qt::AlignLeft);
    g->addWidget(Label9, 1, 0);
    g->addWidget(LabelLogFilename, 1, 1);
    g->setColumnStretch(1, 1);
    l->addLayout(g);
    l->addStretch(1);
  }

  // View.
  TabSheetViewOpt = newPage("TabSheetViewOpt");
  {
    auto* l = PageLayout(TabSheetViewOpt);
    Label7 = WrapLabel(TabSheetViewOpt);
    CheckBoxExpert = new QCheckBox(TabSheetViewOpt);
    CheckBoxAutoRemFolders = new QCheckBox(TabSheetViewOpt);
    CheckBoxCompleteSound = new QCheckBox(TabSheetViewOpt);
    CheckBoxCompleteSound->setObjectName("CheckBoxCompleteSound");
    l->addWidget(Label7);
    l->addWidget(CheckBoxExpert);
    l->addWidget(CheckBoxAutoRemFolders);
    l->addWidget(CheckBoxCompleteSound);
    l->addStretch(1);
  }
  // The design size; FitTreeToTexts only grows it, where texts or the screen need more.
  resize(720, 470);

  // Wraps a member call for a signal: whatever arguments the signal carries are dropped, and the
  // call runs through RunGuarded as a user command, so an escaped exception is logged under the
  // given name and shown to the user.
  auto guard = [this](const char* where, auto fn) {
    return [this, where, fn](auto&&...) { RunGuarded(where, true, [&] { fn(this); }); };
  };
  connect(TreeView1, &QTreeWidget::currentItemChanged, this,
          guard("TOptionsForm.TreeView1Change", [](TOptionsForm* f) { f->TreeView1Change(); }));
  connect(ComboBoxMimeFilter, &QComboBox::activated, this,
          guard("TOptionsForm.ComboBoxMimeFilterSelect", [](TOptionsForm* f) { f->ComboBoxMimeFilterSelect(); }));
  // itemChanged fires for marks the user sets; UpdateTabSheetMimeTypes blocks the list's signals
  // while it builds rows, so its own marks do not arrive here.
  connect(ListViewFileTypes, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
    RunGuarded("TOptionsForm.ListViewFileTypesClick", true, [&] { FileTypeToggled(item); });
  });
  connect(ListViewFileTypes->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    RunGuarded("TOptionsForm.ListViewFileTypesColumnClick", true, [&] { ListViewFileTypesColumnClick(column); });
  });
  connect(TrackBarScanRegionStart, &QSlider::valueChanged, this,
          guard("TOptionsForm.TrackBarScanRegionStartChange", [](TOptionsForm* f) { f->TrackBarChange(false); }));
  connect(TrackBarScanRegionStop, &QSlider::valueChanged, this,
          guard("TOptionsForm.TrackBarScanRegionStopChange", [](TOptionsForm* f) { f->TrackBarChange(true); }));
  connect(SpinEditStart, &TSpinEdit64::valueChanged, this,
          guard("TOptionsForm.SpinEditStartChange", [](TOptionsForm* f) { f->SpinEditChange(false); }));
  connect(SpinEditStop, &TSpinEdit64::valueChanged, this,
          guard("TOptionsForm.SpinEditStopChange", [](TOptionsForm* f) { f->SpinEditChange(true); }));
  connect(SpinEditMaxLostFileSize, &QDoubleSpinBox::valueChanged, this,
          guard("TOptionsForm.SpinEditMaxLostFileSizeChange", [](TOptionsForm* f) { f->LostFileSizeChange(true); }));
  connect(SpinEditMinLostFileSize, &QDoubleSpinBox::valueChanged, this,
          guard("TOptionsForm.SpinEditMinLostFileSizeChange", [](TOptionsForm* f) { f->LostFileSizeChange(false); }));
  // The target spin box is stored before the popup opens, so MenuItemSizeClick knows which edit
  // the chosen size goes to.
  for (QDoubleSpinBox* spin : {SpinEditMaxLostFileSize, SpinEditMinLostFileSize})
    connect(spin, &QWidget::customContextMenuRequested, this, [this, spin](const QPoint& at) {
      RunGuarded("TOptionsForm.PopupMenuRawSizes", true, [&] {
        FSizeTarget = spin;
        PopupMenuRawSizes->popup(spin->mapToGlobal(at));
      });
    });
  connect(EditFrom, &QLineEdit::textChanged, this,
          guard("TOptionsForm.EditFromChange", [](TOptionsForm* f) { f->EditBoundChange(false); }));
  connect(EditTo, &QLineEdit::textChanged, this,
          guard("TOptionsForm.EditToChange", [](TOptionsForm* f) { f->EditBoundChange(true); }));
  connect(ListViewBadBlocks, &QTreeWidget::currentItemChanged, this,
          guard("TOptionsForm.ListViewBadBlocksSelectItem", [](TOptionsForm* f) { f->ListViewBadBlocksSelectItem(); }));
  connect(ButtonAddBadBlk, &QPushButton::clicked, this,
          guard("TOptionsForm.ButtonAddBadBlkClick", [](TOptionsForm* f) { f->ButtonAddBadBlkClick(); }));
  connect(ButtonDelBadBlk, &QPushButton::clicked, this,
          guard("TOptionsForm.ButtonDelBadBlkClick", [](TOptionsForm* f) { f->ButtonDelBadBlkClick(); }));
  connect(ButtonApplyBadBlk, &QPushButton::clicked, this,
          guard("TOptionsForm.ButtonApplyBadBlkClick", [](TOptionsForm* f) { f->ButtonApplyBadBlkClick(); }));
  connect(ButtonClearList, &QPushButton::clicked, this,
          guard("TOptionsForm.ButtonClearListClick", [](TOptionsForm* f) { f->ButtonClearListClick(); }));
  connect(ButtonLoadList, &QPushButton::clicked, this,
          guard("TOptionsForm.ButtonLoadListClick", [](TOptionsForm* f) { f->ButtonLoadListClick(); }));
  connect(ButtonSaveList, &QPushButton::clicked, this,
          guard("TOptionsForm.ButtonSaveListClick", [](TOptionsForm* f) { f->ButtonSaveListClick(); }));
  connect(ButtonSelectFolder, &QPushButton::clicked, this,
          guard("TOptionsForm.ButtonSelectFolderClick", [](TOptionsForm* f) { f->ButtonSelectFolderClick(); }));
  connect(BitBtnOk, &QPushButton::clicked, this,
          guard("TOptionsForm.BitBtnOkClick", [](TOptionsForm* f) { f->BitBtnOkClick(); }));
  connect(BitBtnCancel, &QPushButton::clicked, this,
          guard("TOptionsForm.BitBtnCancelClick", [](TOptionsForm* f) { f->BitBtnCancelClick(); }));
  connect(BitBtnHelp, &QPushButton::clicked, this,
          guard("TOptionsForm.BitBtnHelpClick", [](TOptionsForm* f) { f->BitBtnHelpClick(); }));
}

void TOptionsForm::BuildTree() {
  // visibleKey names the configuration entry that shows or hides the page's node; the database
  // page has none and so gets no node.
  struct TPage {
    QWidget* page;
    const char* nodeKey;
    const char* visibleKey;  // nullptr: never shown
  };
  const std::vector<TPage> recovery = {
      {TabSheetFileTypes, "opt_filetypes", "TabSheetFileTypesVisible"},
      {TabSheetScanRegion, "opt_scanregion", "TabSheetScanRegionVisible"},
      {TabSheetScanOptions, "opt_scanoptions", "TabSheetScanOptionsVisible"},
      {TabSheetAdvScanOptions, "opt_advscanoptions", "TabSheetAdvScanOptionsVisible"},
      {TabSheetWipeOptions, "opt_wipeoptions", "TabSheetWipeOptionsVisible"},
      {TabSheetBadBlockManager, "opt_badblockmanage", "TabSheetBadBlockManagerVisible"},
      {TabSheetDBOptions, "opt_dboptions", nullptr}};
  const std::vector<TPage> general = {{TabSheetLogging, "opt_logging", "TabSheetLoggingVisible"},
                                      {TabSheetViewOpt, "opt_view", "TabSheetViewOptVisible"}};
  // Visibility is read on each call, defaulting to shown; a page turned off in the configuration
  // keeps its widget in the stack but gets no node.
  FPageVisible.clear();
  for (const auto* list : {&recovery, &general})
    for (const TPage& p : *list) FPageVisible.emplace_back(p.page, p.visibleKey ? ReadBool(p.visibleKey, true) : false);
  auto visible = [this](QWidget* page) {
    for (auto& [p, v] : FPageVisible)
      if (p == page) return v;
    return false;
  };
  TreeView1->clear();
  FFirstChild = nullptr;
  // A group node carries the index of its first page, so choosing the group shows that page; only
  // visible pages get child nodes, in list order.
  auto group = [&](const char* key, QWidget* carried, const std::vector<TPage>& pages) {
    auto* node = new QTreeWidgetItem(TreeView1, {TrQ(key)});
    node->setData(0, Qt::UserRole, PageControlOptions->indexOf(carried));
    for (const TPage& p : pages) {
      if (!visible(p.page)) continue;
      auto* child = new QTreeWidgetItem(node, {TrQ(p.nodeKey)});
      child->setData(0, Qt::UserRole, PageControlOptions->indexOf(p.page));
    }
    node->setExpanded(true);
    return node;
  };
  QTreeWidgetItem* first = group("opt_recovery", TabSheetFileTypes, recovery);
  group("opt_general", TabSheetLogging, general);
  // The first visible recovery page, or null when every recovery page is hidden; then FormActivate
  // with no StartPage selects nothing.
  FFirstChild = first->childCount() > 0 ? first->child(0) : nullptr;
}

// For each column from 0, the widest of the design width, the header's title and the rows'
// contents. Example: with a design of 160, a title needing 120 and a longest row of 210 pixels,
// column 0 gets 210.
void TOptionsForm::FitListColumns(QTreeWidget* list, std::initializer_list<int> designWidths) {
  // The design's widths, wider where the titles or the rows need it; a wider list scrolls sideways.
  list->ensurePolished();
  // QTreeView declares sizeHintForColumn protected; called through the QAbstractItemView pointer,
  // where it is public, the virtual call still reaches the tree's own measure.
  const QAbstractItemView* rows = list;
  int column = 0;
  for (int design : designWidths) {
    list->setColumnWidth(column, std::max({design, list->header()->sectionSizeHint(column), rows->sizeHintForColumn(column)}));
    ++column;
  }
}

void TOptionsForm::FitTreeToTexts() {
  constexpr int kDesignTreeWidth = 190;
  ensurePolished();
  // The tree's own measure of its names with their indent, within its frame; room is kept for the
  // scroll bar a short screen brings.
  const QAbstractItemView* names = TreeView1;
  // The names' width with their indent, measured through the base pointer for the same reason as
  // in FitListColumns.
  const int nameWidth = names->sizeHintForColumn(0);
  const int needed = nameWidth + 2 * TreeView1->frameWidth() +
                     TreeView1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, TreeView1);
  // No wider than the screen leaves beside the pages: past that the tree scrolls sideways, its names whole.
  TreeView1->header()->setMinimumSectionSize(nameWidth);
  // The design width is set first, so the least size hints read below measure the window with a
  // 190-pixel tree and the spare room is counted from there.
  TreeView1->setFixedWidth(kDesignTreeWidth);
  FitListColumns(ListViewFileTypes, {160, 80});
  FitListColumns(ListViewBadBlocks, {140, 140});
  // Without a screen the width is taken as wide enough for the tree's full need.
  const int screenWidth = screen() ? screen()->availableGeometry().width() : minimumSizeHint().width() + needed;
  // The frame the window system puts around the window is not known before it shows: some room is kept.
  constexpr int kFrameAllowance = 16;
  // Example: a 1920-pixel screen and a least window width of 700 leave 1920 - 16 - 700 = 1204
  // spare, so a tree needing 260 gets 260; with only 40 spare it gets 190 + 40 = 230, and it never
  // drops below 190.
  const int spare = std::max(0, screenWidth - kFrameAllowance - minimumSizeHint().width());
  TreeView1->setFixedWidth(std::max(kDesignTreeWidth, std::min(needed, kDesignTreeWidth + spare)));
  const QSize least = minimumSizeHint();
  const int width = std::max(this->width(), least.width());
  // A page's wrapped texts take more lines than its least size counts: the window is as tall as the
  // tallest page needs at the width it gets.
  const int pageWidth = width - (least.width() - PageControlOptions->minimumSizeHint().width());
  int pageHeight = PageControlOptions->minimumSizeHint().height();
  // Only pages whose layout reports height-for-width, those holding wrapped labels, are measured
  // again; the stack's least height covers the rest.
  for (int i = 0; i < PageControlOptions->count(); ++i)
    if (QLayout* page = PageControlOptions->widget(i)->layout(); page && page->hasHeightForWidth())
      pageHeight = std::max(pageHeight, page->totalHeightForWidth(pageWidth));
  // The least height with the stack's least height replaced by the tallest page: a least height of
  // 400 with a stack of 300 and a tallest page of 360 gives 460.
  const int tall = least.height() - PageControlOptions->minimumSizeHint().height() + pageHeight;
  // Within the screen where the least size allows.
  const int room = screen() ? screen()->availableGeometry().height() : tall;
  // The height only grows: the largest of the current height, the least height and the needed
  // height capped by the screen, so on a short screen the least height can still exceed the
  // screen.
  resize(width, std::max({this->height(), least.height(), std::min(tall, room)}));
}

void TOptionsForm::SetCaptions() {
  LabelScanRegionStart->setText(TrQ("opt_tabSheetScanRegion_lblstart"));
  Label1->setText(TrQ("opt_tabSheetScanRegion_lbltop"));
  LabelScanRegionStop->setText(TrQ("opt_tabSheetScanRegion_lblStop"));
  LabelOfsStart->setText(TrQ("diskviewer_byteoffset"));
  LabelOfsStop->setText(TrQ("diskviewer_byteoffset"));
  // Both sync flags start open, so the first slider or spin change moves its partner.
  FSliderMovesSpin = FSpinMovesSlider = true;

  Label2->setText(TrQ("opt_tabSheetFileTypes_lbltop"));
  Label3->setText(TrQ("opt_tabSheetFileTypes_lblfilter"));
  Label4->setText(TrQ("opt_tabSheetFileTypes_lbltypes"));
  // The count of ticked types can be hidden through the configuration.
  LabelEnabledFileTypesCount->setVisible(ReadBool("LabelEnabledFileTypesCount_visible", true));
  ComboBoxMimeFilter->clear();
  for (const char* key : {"opt_filetypesfilter_all", "opt_filetypesfilter_images", "opt_filetypesfilter_videos",
                          "opt_filetypesfilter_audio", "opt_filetypesfilter_apps", "opt_filetypesfilter_office",
                          "opt_filetypesfilter_text", "opt_filetypesfilter_custom"})
    ComboBoxMimeFilter->addItem(TrQ(key));
  // No filter is selected until LoadOptionsFromConfig picks one, and none stays selected when the
  // stored index is out of range.
  ComboBoxMimeFilter->setCurrentIndex(-1);
  ListViewFileTypes->setHeaderLabels({TrQ("opt_tabSheetFileTypes_filetype"), TrQ("opt_tabSheetFileTypes_extension")});

  Label6->setText(TrQ("opt_tabSheetLogging_lbltop"));
  Label8->setText(TrQ("opt_tabSheetLogging_lbllvl"));
  Label9->setText(TrQ("opt_tabSheetLogging_filename"));
  ComboBoxLogLevel->clear();
  for (const char* name : LogLevelNames) ComboBoxLogLevel->addItem(name);
  // Never loaded at the unseen first apply: no selection means the logger's level stays.
  ComboBoxLogLevel->setCurrentIndex(-1);

  Label10->setText(TrQ("opt_tabSheetBadBlockMgr_lbltop"));
  Label11->setText(TrQ("opt_tabSheetBadBlockMgr_range"));
  ListViewBadBlocks->setHeaderLabels({TrQ("opt_tabSheetBadBlockMgr_from"), TrQ("opt_tabSheetBadBlockMgr_to")});
  Label12->setText(TrQ("opt_tabSheetBadBlockMgr_editfrom"));
  Label13->setText(TrQ("opt_tabSheetBadBlockMgr_editto"));
  ButtonSaveList->setText(TrQ("opt_tabSheetBadBlockMgr_btnsavelist"));
  ButtonLoadList->setText(TrQ("opt_tabSheetBadBlockMgr_btnLoadlist"));
  ButtonAddBadBlk->setText(TrQ("opt_tabSheetBadBlockMgr_btnaddentry"));
  ButtonDelBadBlk->setText(TrQ("opt_tabSheetBadBlockMgr_btndelentry"));
  ButtonApplyBadBlk->setText(TrQ("opt_tabSheetBadBlockMgr_btnApply"));
  CheckBoxAutoAddBadBlks->setText(TrQ("opt_tabSheetBadBlockMgr_cbautoadd"));
  CheckBoxAutoSkipBadBlks->setText(TrQ("opt_tabSheetBadBlockMgr_cbautoSkip"));
  ButtonClearList->setText(TrQ("opt_tabSheetBadBlockMgr_btnClearList"));
  CheckBoxFastSkipBadBlks->setText(TrQ("opt_tabSheetBadBlockMgr_cbfastbadblkskipping"));

  Label7->setText(TrQ("opt_tabSheetViewOpt_lbltop"));
  CheckBoxExpert->setText(TrQ("opt_tabSheetViewOpt_cbexpert"));
  CheckBoxAutoRemFolders->setText(TrQ("opt_tabSheetViewOpt_cbautorem"));
  CheckBoxCompleteSound->setText(TrQ("opt_tabSheetViewOpt_cbsound"));

  LabelScanOptionsTop->setText(TrQ("opt_tabSheetScanOptions_lbltop"));
  CheckBoxAutoRename->setText(TrQ("opt_tabSheetScanOptions_cbautorename"));
  CheckBoxDetDel->setText(TrQ("opt_tabSheetScanOptions_detectdeleted"));
  CheckBoxIgnoreAll->setText(TrQ("opt_tabSheetScanOptions_ignoreallerr"));
  CheckBoxOnlyRootItems->setText(TrQ("opt_tabSheetScanOptions_onlyrootItems"));
  ComboBoxSkipUsedAllocBlks->clear();
  // Captions follow kSkipNames order, so the combo's index equals the name's index.
  for (const char* name : kSkipNames) ComboBoxSkipUsedAllocBlks->addItem(Q(Tr(std::string("tscanSettingName_") + name)));
  ComboBoxSkipUsedAllocBlks->setCurrentIndex(-1);

  LabelAdvScanOptionsTop->setText(TrQ("opt_tabSheetAdvScanOptions_lbltop"));
  CheckBoxAutoOffset->setText(TrQ("opt_tabSheetScanOptions_autooffset"));
  LabelScanBurstSize->setText(TrQ("opt_tabSheetAdvScanOptions_lblscanburstsize"));
  // The burst sizes are refilled here as their captions are translated too.
  FillScanBurstSizes();
  GroupBoxRaw->setTitle(TrQ("opt_tabSheetScanOptions_grpraw"));
  LabelSkipUsedAllocBlks->setText(TrQ("opt_tabSheetScanOptions_skipusedallocblks"));
  LabelLimitLostFileSize->setText(TrQ("opt_tabSheetScanOptions_cbMaxLostFileSize"));
  CheckBoxConcatVideoPieces->setText(TrQ("opt_tabSheetScanOptions_cbAutoConcatVideos"));
  // Any size change counts as user-defined until a menu choice sets this flag.
  FSizeFromMenu = false;
  for (QDoubleSpinBox* spin : {SpinEditMaxLostFileSize, SpinEditMinLostFileSize}) spin->setRange(0, kMaxLostFileSize);
  MenuItemUserDef->setText(TrQ("opt_tabSheetScanOptions_popupsize_userdef"));
  // User-defined starts ticked; a menu choice moves the tick to its size.
  MenuItemUserDef->setChecked(true);

  LabelWipeOptionsTop->setText(TrQ("opt_tabSheetWipeOptions_lbltop"));
  LabelWipeMethod->setText(TrQ("opt_tabSheetWipeOptions_lblwipemethod"));
  CheckBoxCreateWipeReport->setText(TrQ("opt_tabSheetWipeOptions_cbCreateReport"));
  ComboBoxWipeMethod->clear();
  for (const char* key : {"core_wipe_methodzerowrite", "core_wipe_methodrandomNumbers", "core_wipe_methodtogglebits"})
    ComboBoxWipeMethod->addItem(TrQ(key));
  // Three wipe methods at indexes 0 to 2, the range loading, saving and applying accept.
  ComboBoxWipeMethod->setCurrentIndex(-1);

  LabelDBOpt->setText(TrQ("opt_tabSheetDBOptions_lblDBopt"));
  CheckBoxUseDB->setText(TrQ("opt_tabSheetDBOptions_cbUseDB"));
  LabelDBFolder->setText(TrQ("opt_tabSheetDBOptions_lblDBFolder"));
  ButtonSelectFolder->setText(TrQ("opt_tabSheetDBOptions_btnSelFolder"));
  LabelDBAttn->setText(TrQ("opt_tabSheetDBOptions_lblDBAttn"));
}

// ---- Showing ----------------------------------------------------------------------------------------

int TOptionsForm::ShowModal() {
  // Rejected is the result unless done(Accepted) runs, so closing the window by its title bar
  // counts as Cancel.
  setResult(QDialog::Rejected);
  setWindowModality(Qt::ApplicationModal);
  // Moves the dialog's centre onto its parent's centre.
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  // A local event loop runs until finished, which done emits from the OK and Cancel handlers; the
  // loop takes the place of exec.
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  show();
  // If show did not make the dialog visible, no loop is entered and the preset Rejected is
  // returned at once.
  if (isVisible()) loop.exec();
  return result();
}

// Only a showing reloads: reloading each time the dialog becomes active again (after a file dialog of
// the bad-block page, say) would throw away the settings the user has changed but not yet confirmed.
void TOptionsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // userCommand is false: a failure while loading is only logged, with no message box.
  RunGuarded("TOptionsForm.FormActivate", false, [&] { FormActivate(); });
}

void TOptionsForm::FormActivate() {
  Logger->Log(INFO, "TOptionsForm.FormActivate: loading config, updating tabsheets");
  // Loading comes first because the tab updates read what it sets, such as the filter index
  // UpdateTabSheetMimeTypes applies.
  LoadOptionsFromConfig();
  UpdateTabSheetMimeTypes();
  // Sets the level combo again from the logger's level in force, after any level
  // LoadOptionsFromConfig put there.
  UpdateTabSheetLogging();
  UpdateTabSheetBadBlocks();
  UpdateLostFileSizes();
  UpdateTabSheetScanRegion();
  // StartPage opens a given page when it is in the stack; otherwise the first visible recovery
  // page is shown.
  if (StartPage && PageControlOptions->indexOf(StartPage) >= 0) {
    PageControlOptions->setCurrentWidget(StartPage);
    // The tree shows where the dialog opened; only child nodes count, as a group node carries a page too.
    const int page = PageControlOptions->indexOf(StartPage);
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it)
      if ((*it)->data(0, Qt::UserRole).toInt() == page && (*it)->parent()) {
        // Signals blocked: the page is already current, so TreeView1Change need not run.
        const QSignalBlocker block(TreeView1);
        TreeView1->setCurrentItem(*it);
        break;
      }
  } else if (FFirstChild) {
    TreeView1->setCurrentItem(FFirstChild);
    // Called directly because setCurrentItem emits currentItemChanged only when the current item
    // changes, which it does not on a second showing.
    TreeView1Change();
  }
  Logger->Log(INFO, "TOptionsForm.FormActivate: done");
}

void TOptionsForm::TreeView1Change() {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node) return;
  // The page index stored by BuildTree; a value out of range leaves the page as it is.
  const int page = node->data(0, Qt::UserRole).toInt();
  if (page >= 0 && page < PageControlOptions->count()) PageControlOptions->setCurrentIndex(page);
}

// ---- Settings ---------------------------------------------------------------------------------------

void TOptionsForm::LoadOptionsFromConfig() {
  Logger->Log(INFO, "TOptionsForm.LoadOptionsFromConfig");
  if (!FRecoveryEngine) {
    Logger->Log(ERROR, "TOptionsForm.LoadOptionsFromConfig - recoveryEngine not set!");
    return;
  }
  TRecovery& e = *FRecoveryEngine;
  // Both offsets zero means no disk region has been set, so the stored percentages are used,
  // clamped to the slider's 0 to 100; once a disk gives offsets, the sliders follow those instead.
  if (SpinEditStart->GetValue() == 0 && SpinEditStop->GetValue() == 0) {
    TrackBarScanRegionStart->setValue(static_cast<int>(std::clamp<int64_t>(ReadInt("scanRegionStartPercent", 0), 0, 100)));
    TrackBarScanRegionStop->setValue(static_cast<int>(std::clamp<int64_t>(ReadInt("scanRegionStopPercent", 100), 0, 100)));
  }
  const int64_t filter = ReadInt("defaultMimeTypesFilter", 0);
  // An index outside 0 to kCustomFilter leaves no filter selected.
  ComboBoxMimeFilter->setCurrentIndex(filter >= 0 && filter <= kCustomFilter ? static_cast<int>(filter) : -1);
  FCustomMimeFilter = ReadText("customMimeTypesFilter", "");
  CheckBoxAutoAddBadBlks->setChecked(ReadBool("autoAddBadBlocks", e.hasOption(Opt::autoAddBadBlocks)));
  CheckBoxAutoSkipBadBlks->setChecked(ReadBool("autoSkipBadBlocks", e.hasOption(Opt::autoSkipBadBlocks)));
  CheckBoxFastSkipBadBlks->setChecked(ReadBool("fastSkipBadBlocks", e.hasOption(Opt::fastSkipBadBlocks)));
  CheckBoxExpert->setChecked(ReadBool("expertMode", false));
  CheckBoxAutoRemFolders->setChecked(ReadBool("autoRemoveEmptyFolders", true));
  // The sound's switch lives with the sounds' other settings.
  CheckBoxCompleteSound->setChecked(Config && Config->GetBool("sounds", "enableCompleteSound", false));
  // The engine's setting is the default, 1 when there are no scan parameters, clamped so an odd
  // value still yields one of the names. A stored name matching none of the three leaves the combo
  // as it was.
  const int current = e.scanParams ? static_cast<int>(e.scanParams->skipUsedAllocBlocks) : 1;
  const std::string skip = Lower(ReadText("skipUsedAllocBlocks", kSkipNames[std::clamp(current, 0, 2)]));
  for (int i = 0; i < 3; ++i)
    if (skip == kSkipNames[i]) {
      ComboBoxSkipUsedAllocBlks->setCurrentIndex(i);
      break;
    }
  CheckBoxAutoRename->setChecked(ReadBool("autoRename", e.hasOption(Opt::autoRename)));
  CheckBoxDetDel->setChecked(ReadBool("detDelInLostFileScan", e.hasOption(Opt::detDelInLostFileScan)));
  CheckBoxOnlyRootItems->setChecked(ReadBool("onlyRootItemsLostFileScan", e.hasOption(Opt::onlyRootItemsLostFileScan)));
  CheckBoxIgnoreAll->setChecked(ReadBool("ignoreAllErrors", e.hasOption(Opt::ignoreAllErrors)));
  CheckBoxAutoOffset->setChecked(ReadBool("autoblockoffsetDetection", e.hasOption(Opt::autoblockoffsetDetection)));
  // A stored size not among the combo's entries leaves the selection unchanged.
  SelectScanBurstSize(ReadInt("scanBurstSize", kDefaultBurstSize));
  if (e.scanParams) {
    // Only with scan parameters, whose values are the defaults. A changed value emits
    // valueChanged, which runs LostFileSizeChange and ticks user-defined in the popup.
    SpinEditMaxLostFileSize->setValue(static_cast<double>(ReadInt("MaxLostFileSize", e.scanParams->MaxLostFileSize)));
    SpinEditMinLostFileSize->setValue(static_cast<double>(ReadInt("MinLostFileSize", e.scanParams->MinLostFileSize)));
  }
  CheckBoxConcatVideoPieces->setChecked(
      ReadBool("autoConcatBrokenVideoStreams", e.hasOption(Opt::autoConcatBrokenVideoStreams)));
  // Wipe settings load only when the engine has wipe parameters; a method outside 0 to 2 leaves
  // none selected.
  if (e.FWipeParams) {
    const int64_t method = ReadInt("wipeMethod", e.FWipeParams->FWipeMethod);
    ComboBoxWipeMethod->setCurrentIndex(method >= 0 && method <= 2 ? static_cast<int>(method) : -1);
    CheckBoxCreateWipeReport->setChecked(ReadBool("createWipeReport", e.FWipeParams->FWriteReport));
  }
  // A level given on the command line holds for this run.
  if (!HasCmdLineParam("-log")) {
    // The logger's level is the default; a value outside 0 to 6 leaves none selected.
    const int64_t level = ReadInt("logLevel", static_cast<int64_t>(Logger->Level.load()));
    ComboBoxLogLevel->setCurrentIndex(level >= 0 && level <= 6 ? static_cast<int>(level) : -1);
  }
  Logger->Log(INFO, "TOptionsForm.LoadOptionsFromConfig: DONE");
}

void TOptionsForm::SaveOptionsToConfig() {
  Logger->Log(INFO, "TOptionsForm.SaveOptionsToConfig");
  // The filter is stored as its combo index, -1 when none was chosen.
  WriteInt("defaultMimeTypesFilter", ComboBoxMimeFilter->currentIndex());
  WriteText("customMimeTypesFilter", FCustomMimeFilter);
  WriteBool("autoAddBadBlocks", CheckBoxAutoAddBadBlks->isChecked());
  WriteBool("autoSkipBadBlocks", CheckBoxAutoSkipBadBlks->isChecked());
  WriteBool("fastSkipBadBlocks", CheckBoxFastSkipBadBlks->isChecked());
  WriteBool("expertMode", CheckBoxExpert->isChecked());
  WriteBool("autoRemoveEmptyFolders", CheckBoxAutoRemFolders->isChecked());
  // Written only when it differs, as 1 or 0 in the sounds section, so an unchanged switch leaves
  // that section untouched.
  if (Config && Config->GetBool("sounds", "enableCompleteSound", false) != CheckBoxCompleteSound->isChecked())
    Config->SetValue("sounds", "enableCompleteSound", CheckBoxCompleteSound->isChecked() ? "1" : "0");
  const int skip = ComboBoxSkipUsedAllocBlks->currentIndex();
  // No selection, index -1, leaves the stored value as it was; the same holds for the wipe method
  // and the log level below.
  if (skip >= 0 && skip <= 2) WriteText("skipUsedAllocBlocks", kSkipNames[skip]);
  WriteBool("autoRename", CheckBoxAutoRename->isChecked());
  WriteBool("detDelInLostFileScan", CheckBoxDetDel->isChecked());
  WriteBool("onlyRootItemsLostFileScan", CheckBoxOnlyRootItems->isChecked());
  WriteBool("ignoreAllErrors", CheckBoxIgnoreAll->isChecked());
  WriteBool("autoblockOffsetDetection", CheckBoxAutoOffset->isChecked());
  // The default size when none is selected.
  WriteInt("scanBurstSize", GetScanBurstSize());
  // Spin values are doubles, rounded here to whole bytes.
  WriteInt("MaxLostFileSize", Rounded(SpinEditMaxLostFileSize->value()));
  WriteInt("MinLostFileSize", Rounded(SpinEditMinLostFileSize->value()));
  WriteBool("autoConcatBrokenVideoStreams", CheckBoxConcatVideoPieces->isChecked());
  const int method = ComboBoxWipeMethod->currentIndex();
  if (method >= 0 && method <= 2) WriteInt("wipeMethod", method);
  WriteBool("createWipeReport", CheckBoxCreateWipeReport->isChecked());
  const int level = ComboBoxLogLevel->currentIndex();
  if (level >= 0 && level <= 6) WriteInt("logLevel", level);
  // Written from the database page's controls as they stand.
  WriteBool("DBenabled", CheckBoxUseDB->isChecked());
  WriteText("DBfolder", EditDBFolder->text().toStdString());
  Logger->Log(INFO, "TOptionsForm.SaveOptionsToConfig: DONE");
}

void TOptionsForm::ApplyOptionsToEngine() {
  Logger->Log(INFO, "TOptionsForm.ApplyOptionsToEngine");
  if (!FRecoveryEngine) {
    Logger->Log(ERROR, "TOptionsForm.ApplyOptionsToEngine - recoveryEngine not set!");
    return;
  }
  TRecovery& e = *FRecoveryEngine;
  // The expression is built from the preset index and, for the custom preset, the stored custom
  // list.
  e.FMimeFilter = GetMimeFilterExpression(ComboBoxMimeFilter->currentIndex(), FCustomMimeFilter);
  const int64_t start = SpinEditStart->GetValue(), stop = SpinEditStop->GetValue();
  // The scan range changes only with a disk of non-zero size and a start not past the stop;
  // otherwise the engine keeps its range. Example: start 0 and stop 4096 are applied, start 5000
  // with stop 4096 is not.
  if (TDisk* disk = SelectedDisk(); disk && e.scanParams && start >= 0 && start <= stop)
    e.scanParams->setScanRangeOfs(disk, start, stop);
  e.setOption(Opt::autoAddBadBlocks, CheckBoxAutoAddBadBlks->isChecked());
  e.setOption(Opt::autoSkipBadBlocks, CheckBoxAutoSkipBadBlks->isChecked());
  e.setOption(Opt::fastSkipBadBlocks, CheckBoxFastSkipBadBlks->isChecked());
  const int skip = ComboBoxSkipUsedAllocBlks->currentIndex();
  // The combo index is the TTriState value, in kSkipNames order.
  if (e.scanParams && skip >= 0 && skip <= 2) e.scanParams->skipUsedAllocBlocks = static_cast<TTriState>(skip);
  e.setOption(Opt::autoRename, CheckBoxAutoRename->isChecked());
  e.setOption(Opt::detDelInLostFileScan, CheckBoxDetDel->isChecked());
  e.setOption(Opt::onlyRootItemsLostFileScan, CheckBoxOnlyRootItems->isChecked());
  e.setOption(Opt::ignoreAllErrors, CheckBoxIgnoreAll->isChecked());
  const int level = ComboBoxLogLevel->currentIndex();
  // With no level selected the logger's level stays as it is.
  if (level >= 0 && level <= 6) Logger->SetLogLevel(static_cast<TLogLevel>(level));
  e.setOption(Opt::autoblockoffsetDetection, CheckBoxAutoOffset->isChecked());
  if (e.scanParams) {
    e.scanParams->MaxLostFileSize = Rounded(SpinEditMaxLostFileSize->value());
    e.scanParams->MinLostFileSize = Rounded(SpinEditMinLostFileSize->value());
  }
  e.setOption(Opt::autoConcatBrokenVideoStreams, CheckBoxConcatVideoPieces->isChecked());
  // One burst size feeds both the scan's burst and the wipe's block size; the largest entry,
  // 16,777,216, fits both casts.
  const int64_t burst = GetScanBurstSize();
  if (e.scanParams) e.scanParams->ScanBurstSize = static_cast<uint32_t>(burst);
  if (e.FWipeParams) e.FWipeParams->FBlockSize = static_cast<int32_t>(burst);
  e.setOption(Opt::autoRemoveEmptyFolders, CheckBoxAutoRemFolders->isChecked());
  if (e.FWipeParams) {
    const int method = ComboBoxWipeMethod->currentIndex();
    if (method >= 0 && method <= 2) e.FWipeParams->FWipeMethod = method;
    e.FWipeParams->FWriteReport = CheckBoxCreateWipeReport->isChecked();
  }
  // The database session, when there is one, gets its folder and flag from the database page.
  if (FDBSession) {
    FDBSession->setDBPath(EditDBFolder->text().toStdString());
    FDBSession->SetFlag(CheckBoxUseDB->isChecked());
  }
  // Four options have no control on any page: each is read from the configuration, with the
  // engine's current state as the default, and applied, so they are set only through the
  // configuration.
  for (const auto& [key, bit] : {std::pair{"CheckDiskFreeImageRestore", Opt::CheckDiskFreeImageRestore},
                                 std::pair{"CheckDiskFreeImageCreation", Opt::CheckDiskFreeImageCreation},
                                 std::pair{"DisableFATReverseLookupTable", Opt::DisableFATReverseLookupTable},
                                 std::pair{"UseSigMatcherInRawAnalyser", Opt::UseSigMatcherInRawAnalyser}})
    e.setOption(bit, ReadBool(key, e.hasOption(bit)));
  Logger->Log(INFO, "TOptionsForm.ApplyOptionsToEngine: done");
}

// ---- File types -------------------------------------------------------------------------------------

std::string TOptionsForm::GetMimeFilterExpression(int index, const std::string& custom) {
  return MimeFilterPreset(index, custom);
}

void TOptionsForm::UpdateTabSheetMimeTypes() {
  Logger->Log(INFO, "TOptionsForm.UpdateTabSheetMimeTypes");
  // Without mime types nothing is rebuilt and the count label keeps its text.
  if (!FMimeTypes) return;
  {
    // Blocked so that marks set while building do not reach FileTypeToggled, which would switch
    // the filter to custom.
    const QSignalBlocker block(ListViewFileTypes);
    // Sorting is off while rows go in and is applied once at the end by FMimeSortColumn.
    ListViewFileTypes->setSortingEnabled(false);
    ListViewFileTypes->setUpdatesEnabled(false);
    ListViewFileTypes->clear();
    const std::string expression = GetMimeFilterExpression(ComboBoxMimeFilter->currentIndex(), FCustomMimeFilter);
    // SetFilter fills ids with the ids the expression matches, and a row is ticked when its id is
    // among them. A malformed wildcard is logged and clears ids, so every row shows unticked.
    TVector<uint16_t> ids(16);
    try {
      FMimeTypes->SetFilter(expression, &ids);
    } catch (const WildcardException& ex) {
      Logger->LogFmt(ERROR, "TOptionsForm.UpdateTabSheetMimeTypes: filter '%s': %s", expression, ex.what());
      ids.Clear();
    }
    QList<QTreeWidgetItem*> rows;
    // Ids run from 0 to GetCount minus 1; an id with no type is skipped.
    for (uint32_t id = 0; id < FMimeTypes->GetCount(); ++id) {
      const TMimeType* type = FMimeTypes->GetById(static_cast<uint16_t>(id));
      if (!type) continue;
      auto* row = new QTreeWidgetItem({Q(type->Mime), Q(type->Extension)});
      uint32_t at = 0;
      if (type->Analyser && !type->Analyser->CanFind(type->Mime)) {
        // Listed by the carver but with no signature to find it by: offering it ticked would promise a
        // search that never happens.
        row->setFlags(Qt::ItemIsSelectable);
        // Without ItemIsEnabled the row is greyed and its mark cannot be changed.
        row->setCheckState(0, Qt::Unchecked);
        for (int column = 0; column < 2; ++column) row->setToolTip(column, TrQ("opt_filetype_notsearchable"));
      } else {
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        row->setCheckState(0, ids.IndexOf(static_cast<uint16_t>(id), at) ? Qt::Checked : Qt::Unchecked);
      }
      rows.append(row);
    }
    ListViewFileTypes->addTopLevelItems(rows);
    ListViewFileTypes->setUpdatesEnabled(true);
    ListViewFileTypes->sortItems(FMimeSortColumn, Qt::AscendingOrder);
    // Columns are fitted after the rows are in, since the rows' texts count toward their widths.
    FitListColumns(ListViewFileTypes, {160, 80});
  }
  // Outside the blocker, the count and the custom list are worked out from the finished rows.
  EvalTabSheetMimeTypes();
}

void TOptionsForm::EvalTabSheetMimeTypes() {
  Logger->Log(INFO, "TOptionsForm.EvalTabSheetMimeTypes");
  // With the custom preset, the custom list is rebuilt from the ticked rows' types in list order,
  // joined by a bar: ticked types a and b give a|b. With other presets the rows are only counted.
  const bool custom = ComboBoxMimeFilter->currentIndex() == kCustomFilter;
  if (custom) FCustomMimeFilter.clear();
  int count = 0;
  for (int i = 0; i < ListViewFileTypes->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = ListViewFileTypes->topLevelItem(i);
    if (row->checkState(0) != Qt::Checked) continue;
    ++count;
    if (custom) FCustomMimeFilter += (FCustomMimeFilter.empty() ? "" : "|") + row->text(0).toStdString();
  }
  LabelEnabledFileTypesCount->setText(QString::number(count));
}

void TOptionsForm::ComboBoxMimeFilterSelect() { UpdateTabSheetMimeTypes(); }

// The check box has already changed the mark: the click only turns the choice into a custom filter.
void TOptionsForm::FileTypeToggled(QTreeWidgetItem* item) {
  if (!item) return;
  // setCurrentIndex does not emit activated, which only user choices do, so the list is not
  // rebuilt and the mark just set survives.
  if (ComboBoxMimeFilter->currentIndex() != kCustomFilter) ComboBoxMimeFilter->setCurrentIndex(kCustomFilter);
  ListViewFileTypes->setCurrentItem(item);
  // Recounts, and rebuilds the custom list with this row's new mark.
  EvalTabSheetMimeTypes();
}

void TOptionsForm::ListViewFileTypesColumnClick(int column) {
  // Remembered so the next rebuild sorts by the same column; sorting here is ascending.
  FMimeSortColumn = column;
  ListViewFileTypes->sortItems(column, Qt::AscendingOrder);
}

// ---- Scan region ------------------------------------------------------------------------------------

TDisk* TOptionsForm::SelectedDisk() const {
  if (!FRecoveryEngine || !FRecoveryEngine->FDisk) return nullptr;
  // Null without an engine or a disk, and also for a disk reporting size 0, so the offset
  // conversions below get a non-zero size.
  return FRecoveryEngine->FDisk->GetSize() > 0 ? FRecoveryEngine->FDisk : nullptr;
}

void TOptionsForm::UpdateTabSheetScanRegion() {
  // Flags reset first, so the spin edits' valueChanged, emitted by SetValue, moves the sliders to
  // match.
  FSliderMovesSpin = FSpinMovesSlider = true;
  // Labels are refreshed first, so without a disk they still show the plain percentage.
  UpdateScanRegionLabel(false);
  UpdateScanRegionLabel(true);
  TDisk* disk = SelectedDisk();
  if (!disk || !FRecoveryEngine->scanParams) return;
  const int64_t size = disk->GetSize();
  // The maximum is set before the value, so a range end beyond the old cap is not cut down.
  SpinEditStart->SetMaxValue(size);
  SpinEditStart->SetValue(FRecoveryEngine->scanParams->FScanRangeStart);
  SpinEditStop->SetMaxValue(size);
  SpinEditStop->SetValue(FRecoveryEngine->scanParams->FScanRangeEnd);
  UpdateScanRegionLabel(false);
  UpdateScanRegionLabel(true);
}

void TOptionsForm::TrackBarChange(bool stop) {
  QSlider* slider = stop ? TrackBarScanRegionStop : TrackBarScanRegionStart;
  TSpinEdit64* spin = stop ? SpinEditStop : SpinEditStart;
  // Without a disk the slider changes only its label.
  if (TDisk* disk = SelectedDisk()) {
    const int64_t size = disk->GetSize();
    spin->SetMaxValue(size);
    if (FSliderMovesSpin) {
      // The spin edit must not move the slider back: its whole-percent reading of the rounded-down
      // offset would snap the slider one step below where the user put it.
      FSpinMovesSlider = false;
      struct TRestore {
        bool& flag;
        ~TRestore() { flag = true; }
      } restore{FSpinMovesSlider};
      // Example: a slider at 33 of 100 on a 1000-byte disk sets the offset to 330.
      spin->SetValue(Scale(slider->value(), size, slider->maximum()));
    }
  }
  UpdateScanRegionLabel(stop);
}

// The percentage, and with a disk the offset it stands for, also when the offset was typed.
void TOptionsForm::UpdateScanRegionLabel(bool stop) {
  const QSlider* slider = stop ? TrackBarScanRegionStop : TrackBarScanRegionStart;
  const TSpinEdit64* spin = stop ? SpinEditStop : SpinEditStart;
  std::string suffix;
  // Example texts: 25% followed by a slash and the shown size of the offset, or just 25% without a
  // disk.
  if (SelectedDisk()) suffix = " / " + FormatSizeShown(static_cast<uint64_t>(spin->GetValue()));
  (stop ? LabelScanRegionStopValue : LabelScanRegionStartValue)
      ->setText(Q(Sprintf("%d%%%s", slider->value(), suffix)));
}

void TOptionsForm::SpinEditChange(bool stop) {
  TDisk* disk = SelectedDisk();
  // Returns while a slider change is setting this spin edit, so the new offset does not move the
  // slider back.
  if (!disk || !FSpinMovesSlider) return;
  QSlider* slider = stop ? TrackBarScanRegionStop : TrackBarScanRegionStart;
  TSpinEdit64* spin = stop ? SpinEditStop : SpinEditStart;
  const int64_t size = disk->GetSize();
  spin->SetMaxValue(size);
  // Closed while the slider moves, so TrackBarChange does not write a rounded offset over the
  // typed one. Example: 333 typed on a 1000-byte disk puts the slider at 33, which would otherwise
  // turn the offset into 330.
  FSliderMovesSpin = false;
  struct TRestore {
    bool& flag;
    ~TRestore() { flag = true; }
  } restore{FSliderMovesSpin};
  slider->setValue(static_cast<int>(Scale(spin->GetValue(), slider->maximum(), size)));
  UpdateScanRegionLabel(stop);
}

// ---- Lost-file sizes --------------------------------------------------------------------------------

void TOptionsForm::UpdateLostFileSizes() {
  if (!FRecoveryEngine || !FRecoveryEngine->scanParams) return;
  const TScanParams& p = *FRecoveryEngine->scanParams;
  // Signals are blocked while each value is set; LostFileSizeChange is then called directly, so
  // the label updates and user-defined is ticked.
  for (auto [spin, value, max] : {std::tuple{SpinEditMaxLostFileSize, p.MaxLostFileSize, true},
                                  std::tuple{SpinEditMinLostFileSize, p.MinLostFileSize, false}}) {
    {
      const QSignalBlocker block(spin);
      spin->setValue(static_cast<double>(static_cast<uint64_t>(value)));
    }
    LostFileSizeChange(max);
  }
}

void TOptionsForm::LostFileSizeChange(bool max) {
  // A change not made by the popup means a typed size: every size item loses its tick and
  // user-defined gets it.
  if (!FSizeFromMenu) {
    UncheckRawSizeMenuItems();
    MenuItemUserDef->setChecked(true);
  }
  QDoubleSpinBox* spin = max ? SpinEditMaxLostFileSize : SpinEditMinLostFileSize;
  QLabel* label = max ? LabelRawMax : LabelRawMin;
  // The label shows the value as a formatted size through the max or the min caption.
  label->setText(Q(TrFmt(max ? "opt_tabSheetScanOptions_lblRawMax" : "opt_tabSheetScanOptions_lblRawMin",
                         FormatSizeShown(static_cast<uint64_t>(Rounded(spin->value()))))));
  // Cleared after one use, so only the change the menu itself made keeps the menu's tick.
  FSizeFromMenu = false;
}

void TOptionsForm::UncheckRawSizeMenuItems() {
  MenuItemUserDef->setChecked(false);
  for (QAction* a : FSizeItems) a->setChecked(false);
}

void TOptionsForm::MenuItemSizeClick(QAction* sender) {
  static const std::pair<const char*, int> kSizes[] = {
      {"MenuItem1MB", 20},   {"MenuItem2MB", 21},   {"MenuItem4MB", 22},   {"MenuItem8MB", 23},
      {"MenuItem16MB", 24},  {"MenuItem32MB", 25},  {"MenuItem64MB", 26},  {"MenuItem128MB", 27},
      {"MenuItem256MB", 28}, {"MenuItem512MB", 29}, {"MenuItem1GB", 30},   {"MenuItem2GB", 31},
      {"MenuItem4GB", 32},   {"MenuItem8GB", 33},   {"MenuItem16GB", 34},  {"MenuItem32GB", 35},
      {"MenuItem64GB", 36},  {"MenuItem128GB", 37}, {"MenuItem256GB", 38}, {"MenuItem512GB", 39}};
  // Each item name maps to a power of two: MenuItem4MB to 1 shifted by 22, 4,194,304 bytes. A name
  // matching none, such as the user-defined item, leaves size 0, so the marks are cleared and
  // nothing else changes.
  int64_t size = 0;
  const std::string name = sender ? sender->objectName().toStdString() : "";
  for (const auto& [n, shift] : kSizes)
    if (name == n) size = int64_t{1} << shift;
  UncheckRawSizeMenuItems();
  if (size == 0) return;
  QDoubleSpinBox* target = FSizeTarget;
  // With no target edit stored, only the marks are cleared.
  if (!target) return;
  // Set before the value changes, so LostFileSizeChange keeps the chosen item ticked.
  FSizeFromMenu = true;
  MenuItemUserDef->setChecked(false);
  sender->setChecked(true);
  {
    // Blocked so no valueChanged reaches LostFileSizeChange on its own; the one direct call below
    // updates the label.
    const QSignalBlocker block(target);
    target->setValue(static_cast<double>(size));
  }
  LostFileSizeChange(target == SpinEditMaxLostFileSize);
}

bool TOptionsForm::eventFilter(QObject* watched, QEvent* event) {
  auto* spin = qobject_cast<QDoubleSpinBox*>(watched);
  if (spin && (spin == SpinEditMaxLostFileSize || spin == SpinEditMinLostFileSize)) {
    // Focus from the user makes this edit the target and clears the ticks, as its value may now be
    // typed. Focus coming back as the popup closes is skipped, so the item just chosen stays
    // ticked.
    if (event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      FSizeTarget = spin;
      UncheckRawSizeMenuItems();
    } else if (event->type() == QEvent::Enter) {
      FSizeTarget = spin;
      spin->setFocus(Qt::MouseFocusReason);
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- Burst size -------------------------------------------------------------------------------------

void TOptionsForm::FillScanBurstSizes() {
  ComboBoxScanBurstSize->clear();
  // Sixteen sizes, 512 shifted by 0 to 15, from 512 bytes up to 16,777,216. Only 512 is shown in
  // bytes; the rest are shown in KB, from 1 to 16384.
  for (int i = 0; i < 16; ++i) {
    const int64_t size = int64_t{512} << i;
    const std::string text =
        size < 1024 ? TrFmt("opt_burstsize_bytes", size) : TrFmt("opt_burstsize_kb", size / 1024);
    // The byte count is the item's data, which GetScanBurstSize returns and SelectScanBurstSize
    // searches for.
    ComboBoxScanBurstSize->addItem(Q(text), QVariant::fromValue<qlonglong>(size));
  }
  ComboBoxScanBurstSize->setCurrentIndex(-1);
}

int64_t TOptionsForm::GetScanBurstSize() const {
  const int i = ComboBoxScanBurstSize->currentIndex();
  // No selection gives the default size.
  if (i < 0 || i >= ComboBoxScanBurstSize->count()) return kDefaultBurstSize;
  return ComboBoxScanBurstSize->itemData(i).toLongLong();
}

void TOptionsForm::SelectScanBurstSize(int64_t size) {
  const int i = ComboBoxScanBurstSize->findData(QVariant::fromValue<qlonglong>(size));
  if (i >= 0) ComboBoxScanBurstSize->setCurrentIndex(i);
}

// ---- Logging ----------------------------------------------------------------------------------------

void TOptionsForm::UpdateTabSheetLogging() {
  // The combo index is the logger's level as an integer, so the combo shows the level in force.
  ComboBoxLogLevel->setCurrentIndex(static_cast<int>(Logger->Level.load()));
  // A log file that cannot be written says so beside its name.
  if (auto* sink = dynamic_cast<TTextFileLogSink*>(Logger->FindSinkByClassName("TTextFileLogSink")))
    LabelLogFilename->setText(Q(sink->OpenError().empty()
                                    ? sink->FileName
                                    : TrFmt("opt_logfile_notwritten", sink->FileName, ReasonShown(sink->OpenError()))));
}

// ---- Bad blocks -------------------------------------------------------------------------------------

TBadBlockMan* TOptionsForm::BadBlockList() const {
  if (!FRecoveryEngine || !FRecoveryEngine->FDisk) return nullptr;
  // The list belongs to the disk GetBaseDisk returns; null when there is none.
  TDisk* base = FRecoveryEngine->FDisk->GetBaseDisk();
  return base ? &base->badBlockTable : nullptr;
}

bool TOptionsForm::ReadBound(const QString& text, int64_t& value) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  // Digits only after trimming: signs, inner spaces and letters fail, so -5 and 1e3 are refused,
  // and toLongLong then fails on values past the int64 range. Example: text of 42 with spaces
  // around it reads as 42.
  for (QChar c : t)
    if (c.unicode() < '0' || c.unicode() > '9') return false;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (!ok || v < 0) return false;
  value = v;
  return true;
}

void TOptionsForm::UpdateTabSheetBadBlocks() {
  // The list, the edits and the buttons are reset on each call; the buttons come back only with a
  // disk.
  ListViewBadBlocks->clear();
  EditFrom->clear();
  EditTo->clear();
  const std::initializer_list<QPushButton*> buttons = {ButtonAddBadBlk, ButtonDelBadBlk, ButtonApplyBadBlk,
                                                       ButtonLoadList,  ButtonSaveList,  ButtonClearList};
  for (QPushButton* b : buttons) b->setEnabled(false);
  if (!FRecoveryEngine || !FRecoveryEngine->FDisk) return;
  for (QPushButton* b : buttons) b->setEnabled(true);
  TBadBlockMan* list = BadBlockList();
  if (!list) return;
  // Sorted in the table itself, so row i shows entry i in the table's order.
  list->Sort();
  for (int32_t i = 0; i < list->Count(); ++i) {
    const TBadBlockEntry* e = list->GetEntry(i);
    new QTreeWidgetItem(ListViewBadBlocks, {QString::number(e->fromBlock), QString::number(e->toBlock)});
  }
  FitListColumns(ListViewBadBlocks, {140, 140});
}

void TOptionsForm::EditBoundChange(bool to) {
  QLineEdit* edit = to ? EditTo : EditFrom;
  std::string& last = to ? FLastToText : FLastFromText;
  const QString text = edit->text();
  int64_t value = 0;
  // Empty text or a valid non-negative number is accepted and remembered; anything else puts back
  // the last accepted text, so typing 12a into an edit holding 12 leaves 12.
  if (text.isEmpty() || ReadBound(text, value)) {
    last = text.toStdString();
    return;
  }
  // Blocked so restoring the text does not call this handler again.
  const QSignalBlocker block(edit);
  edit->setText(Q(last));
}

void TOptionsForm::ListViewBadBlocksSelectItem() {
  QTreeWidgetItem* row = ListViewBadBlocks->currentItem();
  if (!row) return;
  // Selecting a row copies its bounds into the edits, for Apply or for a new range.
  EditFrom->setText(row->text(0));
  EditTo->setText(row->text(1));
}

void TOptionsForm::ButtonAddBadBlkClick() {
  TBadBlockMan* list = BadBlockList();
  if (!list) return;
  int64_t from = -1, to = -1;
  if (!ReadBound(EditFrom->text(), from)) from = -1;
  if (!ReadBound(EditTo->text(), to)) to = -1;
  // Both bounds must read; an empty or malformed edit adds nothing.
  if (from == -1 || to == -1) return;
  // The row added here is replaced by the rebuild after AddRange, which lists the whole sorted
  // table.
  new QTreeWidgetItem(ListViewBadBlocks, {EditFrom->text(), EditTo->text()});
  list->AddRange(from, to);
  UpdateTabSheetBadBlocks();
}

void TOptionsForm::ButtonDelBadBlkClick() {
  TBadBlockMan* list = BadBlockList();
  QTreeWidgetItem* row = ListViewBadBlocks->currentItem();
  if (!list || !row) return;
  const int index = ListViewBadBlocks->indexOfTopLevelItem(row);
  if (index < 0 || index >= ListViewBadBlocks->topLevelItemCount()) return;
  int64_t from = -1, to = -1;
  // The range removed is the one the row shows, not what the edits hold.
  if (!ReadBound(row->text(0), from) || !ReadBound(row->text(1), to)) return;
  // takeTopLevelItem detaches the row and delete frees it; the list is not rebuilt.
  delete ListViewBadBlocks->takeTopLevelItem(index);
  list->RemoveRange(from, to);
}

void TOptionsForm::ButtonApplyBadBlkClick() {
  TBadBlockMan* list = BadBlockList();
  QTreeWidgetItem* row = ListViewBadBlocks->currentItem();
  if (!list || !row) return;
  int64_t rowFrom = -1, rowTo = -1, from = -1, to = -1;
  if (!ReadBound(row->text(0), rowFrom) || !ReadBound(row->text(1), rowTo) || !ReadBound(EditFrom->text(), from) ||
      !ReadBound(EditTo->text(), to))
    return;
  // Apply replaces the selected row's range with the edits' range: the old one is removed, the new
  // one added, and the list rebuilt in the table's order.
  list->RemoveRange(rowFrom, rowTo);
  list->AddRange(from, to);
  UpdateTabSheetBadBlocks();
}

void TOptionsForm::ButtonClearListClick() {
  TBadBlockMan* list = BadBlockList();
  if (!list) return;
  list->Clear();
  UpdateTabSheetBadBlocks();
}

void TOptionsForm::ButtonLoadListClick() {
  TBadBlockMan* list = BadBlockList();
  if (!list) return;
  const std::string file =
      Dialogs().OpenFileName(Tr("other_openbadblocklist"), GetHomeDir(), "*.txt;;*", this);
  if (file.empty()) return;
  list->LoadFromFile(file);
  UpdateTabSheetBadBlocks();
}

void TOptionsForm::ButtonSaveListClick() {
  TBadBlockMan* list = BadBlockList();
  if (!list) return;
  const std::string proposed =
      GetHomeDir() + MakeValidFileName(TrFmt("other_badblocklist", FRecoveryEngine->FDisk->GetName()) + ".txt");
  std::string file, initial = proposed;
  // Asks again while the chosen place is refused, starting from the refused path;
  // OwnPlaceRefusedTold has already told the user why. An empty name ends without saving.
  for (;;) {
    file = Dialogs().SaveFileName(Tr("other_savebadblocklist"), initial, "*.txt;;*", this);
    if (file.empty()) return;
    // A list of ours like a report: never onto a disk read in this run.
    if (!OwnPlaceRefusedTold(file, this)) break;
    initial = file;
  }
  bool refused = false;
  std::string disk;
  // SaveToFile can still refuse at write time and reports the disk concerned, which the user is
  // then told of.
  if (!list->SaveToFile(file, &refused, &disk) && refused) TellOwnPlaceRefused(file, disk, this);
}

void TOptionsForm::ButtonSelectFolderClick() {
  const std::string folder =
      Dialogs().OpenFileName(Tr("opt_tabSheetDBOptions_selDirDlgTitle"), GetHomeDir(), "", this);
  // Only an existing folder replaces the edit's text.
  if (!folder.empty() && DirectoryExistsUNC(folder)) EditDBFolder->setText(Q(folder));
}

// ---- Buttons ----------------------------------------------------------------------------------------

void TOptionsForm::BitBtnOkClick() {
  Logger->Log(INFO, "TOptionsForm.BitBtnOkClick");
  // Configuration first, then the engine, then the dialog ends, and only then does
  // OnOptionsChanged run, so its listener sees the engine already changed.
  SaveOptionsToConfig();
  ApplyOptionsToEngine();
  done(QDialog::Accepted);
  if (OnOptionsChanged) OnOptionsChanged();
  Logger->Log(INFO, "TOptionsForm.BitBtnOkClick: Done");
}

void TOptionsForm::BitBtnCancelClick() {
  Logger->Log(INFO, "TOptionsForm.BitBtnCancelClick");
  // Nothing is written, and the controls' changes are dropped at the next showing, which reloads
  // them; bad-block edits are already in the disk's list and stay.
  done(QDialog::Rejected);
}

void TOptionsForm::BitBtnHelpClick() {
  Logger->Log(INFO, "TOptionsForm.BitBtnHelpClick");
  // The dialog stays open; help comes from the OnHelpClick callback and is skipped when it is
  // unset.
  if (OnHelpClick) OnHelpClick();
  Logger->Log(INFO, "TOptionsForm.BitBtnHelpClick: Done");
}

#include "ui/dialogs/raidform.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeView>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/logging.h"
#include "core/printf.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/recoverymounter.h"
#include "engine/soundplayer.h"
#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "ui/dialogs/guardedslot.h"
#include "ui/dialogs/proberesultmodel.h"
#include "ui/dialogs/raidwords.h"
#include "ui/views/dialogservice.h"
#include "ui/views/disklistname.h"
#include "ui/views/qtext.h"

using enum TLogLevel;

namespace {
// The design's widths are the least the window takes; its texts in the user's font and language may need more.
constexpr int kDesignWidth = 983;
constexpr int kDesignMinWidth = 800;
constexpr int kDesignHeight = 690;
// The least widths of the result list's columns and of the number fields, as designed.
constexpr int kDesignColumnWidths[TProbeResultModel::kColumns] = {30, 48, 72, 66, 88, 90, 100};
constexpr int kDesignFieldWidth = 80;
// The result list is rebuilt at most this often while the probe reports, and once when it ends: a
// rebuild per scored layout makes a long probe quadratic in its candidates.
constexpr int64_t kRebuildIntervalMs = 100;
// Layouts that fit as well as the one taken, named in the question; the rest are counted.
constexpr size_t kOtherLayoutsNamed = 8;

// The same layout in every value a read uses.
bool SameLayout(const TRAIDParameters& a, const TRAIDParameters& b) {
  if (a.diskCount != b.diskCount || a.stripeSectors != b.stripeSectors || a.parityRotation != b.parityRotation)
    return false;
  for (int i = 0; i < a.diskCount; ++i)
    if (a.diskOrder[static_cast<size_t>(i)] != b.diskOrder[static_cast<size_t>(i)] || a.GetFirstSector(i) != b.GetFirstSector(i))
      return false;
  return true;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A start sector or stripe size: a non-negative 32-bit number, blanks around it allowed.
bool ReadField(const QString& text, int32_t& value) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  for (QChar c : t)
    if (!c.isDigit() || c.unicode() > '9') return false;
  bool ok = false;
  const qlonglong v = t.toLongLong(&ok);
  if (!ok || v > 2147483647LL) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// A member list's entry: the disk named as the disk list names it (a drive with its device) and its size,
// a partition indented below its disk.
QString DiskItemText(TDisk* disk, const char* indent) {
  return Q(Sprintf("%s%s, %s", indent, DiskListName(disk), FormatSizeShown(static_cast<uint64_t>(disk->GetSize()))));
}

TDisk* ItemDisk(const QComboBox* combo, int index) {
  return reinterpret_cast<TDisk*>(combo->itemData(index).value<quintptr>());
}

// Whether one disk lies on the other (the same disk, or a volume of it): as two members they would be
// the same bytes twice.
bool SameBytes(TDisk* a, TDisk* b) {
  if (!a || !b) return false;
  auto below = [](TDisk* inner, TDisk* outer) {
    // A partition names its disk; the bound keeps a damaged chain from looping.
    for (int depth = 0; inner && depth < 8; ++depth, inner = inner->ParentDisk()) {
      if (inner == outer) return true;
      if (inner->ParentDisk() == inner) break;
    }
    return false;
  };
  return below(a, b) || below(b, a);
}

// The strip past the narrow width: its content keeps its own width (the strip's maximum width) and is cut
// off by the window's edge, so widening the window uncovers it instead of squeezing it.
class TClipStrip : public QWidget {
public:
  explicit TClipStrip(QWidget* content) : FContent(content) {
    content->setParent(this);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
  }
  QSize sizeHint() const override { return QSize(0, FContent->sizeHint().height()); }
  // The window is as tall as the strip needs, so uncovering it keeps every line whole.
  QSize minimumSizeHint() const override { return QSize(0, FContent->minimumSizeHint().height()); }

protected:
  void resizeEvent(QResizeEvent*) override { FContent->setGeometry(0, 0, maximumWidth(), height()); }

private:
  QWidget* FContent;
};

// The definition of the set and the probe area. The hint of its texts (wrapped labels at their widest)
// would take the options strip's width: it asks for no more than its least width, and the window sets its
// width through its minimum width.
class TNarrowPart : public QWidget {
public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return minimumSizeHint(); }
};

// The characters of a number in decimal, its sign included.
int DecimalLength(int64_t value) {
  int length = value < 0 ? 2 : 1;
  for (uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value); v >= 10; v /= 10)
    ++length;
  return length;
}

// A field wide enough for the largest number it takes (2147483647), in its own font and frame.
int NumberFieldWidth(const QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QMargins text = edit->textMargins(), contents = edit->contentsMargins();
  // The edit keeps two pixels on either side of its text, and one more for the cursor after it.
  const int inner = edit->fontMetrics().horizontalAdvance(QStringLiteral("2147483647")) + 2 * 2 + 1 + text.left() +
                    text.right() + contents.left() + contents.right();
  const QSize size = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                     QSize(inner, edit->fontMetrics().height()), edit);
  return std::max(kDesignFieldWidth, size.width());
}

void LoadPicture(QLabel* label, const char* name, QStyle::StandardPixmap fallback, int size) {
  try {
    LoadPNG4(label, name);
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "picture %s: %s", name, e.what());
  }
  if (label->pixmap().isNull()) label->setPixmap(label->style()->standardIcon(fallback).pixmap(size, size));
}

}  // namespace

TRAIDForm::TRAIDForm(QWidget* parent, const TRAIDProductsFile* products) : QDialog(parent) {
  if (!products) {
    FOwnProducts = std::make_unique<TRAIDProductsFile>();
    products = FOwnProducts.get();
  }
  FProducts = products;
  Logger->Log(INFO, "TRaidForm.FormCreate");
  setObjectName("TRAIDForm");
  BuildControls();
  FInitialised = true;
  FLastTypeIndex = FLastCombination = FSortColumn = -1;
  FSortDescending = false;
  SetCaptions();
  FProbing = FResultsShown = false;
  FRaidDisk = nullptr;
  FDiskManager = nullptr;
  LoadPicture(ImageRaid, "raid", QStyle::SP_DriveHDIcon, 48);
  LoadPicture(ImageArrowRight, "arrowright", QStyle::SP_ArrowRight, 16);
  LoadPicture(ImageArrowDown, "arrowdown", QStyle::SP_ArrowDown, 16);
  LoadPicture(ImageError, "warn", QStyle::SP_MessageBoxWarning, 24);

  for (int r = 0; r < 7; ++r) ComboBoxParity->addItem(Q(ShownRotationName(static_cast<TParityRotation>(r))));
  ComboBoxParity->setCurrentIndex(static_cast<int>(TParityRotation::backwarddyn));
  for (int i = 0; i < FProducts->Count(); ++i) ComboBoxType->addItem(Q(ShownProductName(*FProducts->GetProduct(i))));
  FLastTypeIndex = -1;
  if (ComboBoxType->count() > 0) {
    ComboBoxType->setCurrentIndex(0);
    ComboBoxTypeChange();
  } else {
    ComboBoxType->setCurrentIndex(-1);
  }
  updateGUIControls();
  // The size follows the texts, so it is taken once every caption and list item is in.
  resize(FWideWidth, FitSizeToTexts());
  SetProbeOptionsShown(false, false);
  Logger->Log(INFO, "TRaidForm.FormCreate done");
}

TRAIDForm::~TRAIDForm() = default;

void TRAIDForm::BuildControls() {
  auto* root = new QVBoxLayout(this);

  auto* header = new QHBoxLayout();
  ImageRaid = new QLabel(this);
  LabelIntro = new QLabel(this);
  LabelIntro->setWordWrap(true);
  header->addWidget(ImageRaid, 0, Qt::AlignTop);
  header->addWidget(LabelIntro, 1);
  root->addLayout(header);

  // The definition of the set and the probe area fill the narrow width.
  FNarrowPart = new TNarrowPart(this);
  auto* narrowLayout = new QHBoxLayout(FNarrowPart);
  narrowLayout->setContentsMargins(0, 0, 0, 0);

  auto* def = new QGridLayout();
  def->setVerticalSpacing(3);
  LabelType = new QLabel(this);
  ComboBoxType = new QComboBox(this);
  def->addWidget(LabelType, 0, 0, 1, 2);
  def->addWidget(ComboBoxType, 0, 2, 1, 2);
  LabelNumberDisks = new QLabel(this);
  SpinEditComponentCount = new QSpinBox(this);
  SpinEditComponentCount->setRange(2, kMembers);
  SpinEditComponentCount->setValue(3);
  def->addWidget(LabelNumberDisks, 1, 0, 1, 2);
  def->addWidget(SpinEditComponentCount, 1, 2, Qt::AlignLeft);
  ImageArrowDown = new QLabel(this);
  LabelChooseDisks = new QLabel(this);
  LabelStartSectors = new QLabel(this);
  def->addWidget(ImageArrowDown, 2, 0);
  def->addWidget(LabelChooseDisks, 2, 1, 1, 2);
  def->addWidget(LabelStartSectors, 2, 3);
  for (int i = 0; i < kMembers; ++i) {
    FRowNumbers[i] = new QLabel(QString("%1.").arg(i + 1), this);
    FDiskCombos[i] = new QComboBox(this);
    FDiskCombos[i]->setObjectName(QString("ComboBoxDisk%1").arg(i + 1));
    FDiskCombos[i]->setMaxVisibleItems(30);
    FDiskCombos[i]->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    FDiskCombos[i]->setMinimumContentsLength(20);
    FStartSectorEdits[i] = new QLineEdit("0", this);
    FStartSectorEdits[i]->setObjectName(QString("EditStartSec%1").arg(i + 1));
    FStartSectorEdits[i]->setFixedWidth(NumberFieldWidth(FStartSectorEdits[i]));
    def->addWidget(FRowNumbers[i], 3 + i, 0, Qt::AlignRight);
    def->addWidget(FDiskCombos[i], 3 + i, 1, 1, 2);
    def->addWidget(FStartSectorEdits[i], 3 + i, 3);
    connect(FDiskCombos[i], &QComboBox::activated, this,
            [this] { RunGuarded("TRAIDForm.ComboBoxDisk1Change", true, [&] { ComboBoxDisk1Change(); }); });
    connect(FStartSectorEdits[i], &QLineEdit::textEdited, this, [this, i] {
      RunGuarded("TRAIDForm.FieldEdited", true, [&] { FieldEdited(FStartSectorEdits[i]); });
    });
  }
  int row = 3 + kMembers;
  LabelStripeSize = new QLabel(this);
  EditStripeSize = new QLineEdit(this);
  EditStripeSize->setFixedWidth(NumberFieldWidth(EditStripeSize));
  def->addWidget(LabelStripeSize, row, 0, 1, 3);
  def->addWidget(EditStripeSize, row++, 3);
  LabelParityRotation = new QLabel(this);
  ComboBoxParity = new QComboBox(this);
  def->addWidget(LabelParityRotation, row, 0, 1, 2);
  def->addWidget(ComboBoxParity, row++, 2, 1, 2, Qt::AlignRight);
  LabelDiskOrder = new QLabel(this);
  EditDiskOrder = new QLineEdit(this);
  def->addWidget(LabelDiskOrder, row, 0, 1, 2);
  def->addWidget(EditDiskOrder, row++, 2, 1, 2);
  auto* errorRow = new QHBoxLayout();
  ImageError = new QLabel(this);
  LabelError = new QLabel(this);
  QFont bold = LabelError->font();
  bold.setBold(true);
  LabelError->setFont(bold);
  LabelErrorText = new QLabel(this);
  LabelErrorText->setWordWrap(true);
  errorRow->addWidget(ImageError, 0, Qt::AlignTop);
  errorRow->addWidget(LabelError, 0, Qt::AlignTop);
  errorRow->addWidget(LabelErrorText, 1);
  def->addLayout(errorRow, row++, 0, 1, 4);
  def->setRowStretch(row, 1);
  def->setColumnStretch(2, 1);
  narrowLayout->addLayout(def, 0);

  Panel1 = new QFrame(this);
  Panel1->setFrameShape(QFrame::VLine);
  Panel1->setFrameShadow(QFrame::Sunken);
  narrowLayout->addWidget(Panel1);

  FProbeArea = new QWidget(FNarrowPart);
  auto* probe = new QVBoxLayout(FProbeArea);
  probe->setContentsMargins(0, 0, 0, 0);
  auto* findRow = new QHBoxLayout();
  ImageArrowRight = new QLabel(this);
  LabelFindParams = new QLabel(this);
  LabelFindParams->setFont(bold);
  findRow->addWidget(ImageArrowRight);
  findRow->addWidget(LabelFindParams, 1);
  probe->addLayout(findRow);
  LabelScanIntro = new QLabel(this);
  LabelScanIntro->setWordWrap(true);
  probe->addWidget(LabelScanIntro);
  auto* scanButtons = new QHBoxLayout();
  ButtonStartScan = new QPushButton(this);
  ButtonCancelScan = new QPushButton(this);
  ButtonProbeOptions = new QPushButton(this);
  scanButtons->addWidget(ButtonStartScan);
  scanButtons->addWidget(ButtonCancelScan);
  scanButtons->addStretch(1);
  scanButtons->addWidget(ButtonProbeOptions);
  probe->addLayout(scanButtons);
  LabelProgressStatus = new QLabel(this);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setRange(0, 100);
  probe->addWidget(LabelProgressStatus);
  probe->addWidget(ProgressBar1);
  LabelChooseCombination = new QLabel(this);
  LabelChooseCombination->setWordWrap(true);
  LabelProbedCombinations = new QLabel(this);
  probe->addWidget(LabelChooseCombination);
  probe->addWidget(LabelProbedCombinations);
  FResults = new TProbeResultModel(this);
  ListViewCombinations = new QTreeView(this);
  ListViewCombinations->setObjectName("ListViewCombinations");
  ListViewCombinations->setModel(FResults);
  ListViewCombinations->setRootIsDecorated(false);
  ListViewCombinations->setItemsExpandable(false);
  ListViewCombinations->setUniformRowHeights(true);
  ListViewCombinations->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListViewCombinations->setSelectionMode(QAbstractItemView::SingleSelection);
  ListViewCombinations->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListViewCombinations->setSortingEnabled(false);  // sorted by our comparer, only after a header click
  ListViewCombinations->header()->setSectionsClickable(true);
  // What the file system says of a layout stands before the score, which matters less: the disk orders of a
  // set of many members differ only at their ends, and the order, verdict and score columns grow with
  // their texts; the list scrolls sideways where the window is too narrow for them.
  ListViewCombinations->header()->setStretchLastSection(false);
  ListViewCombinations->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  ListViewCombinations->header()->setSectionResizeMode(5, QHeaderView::ResizeToContents);
  ListViewCombinations->header()->setSectionResizeMode(TProbeResultModel::kColumns - 1, QHeaderView::ResizeToContents);
  probe->addWidget(ListViewCombinations, 20);
  LabelProbeVerdict = new QLabel(this);
  LabelProbeVerdict->setObjectName("LabelProbeVerdict");
  LabelProbeVerdict->setWordWrap(true);
  probe->addWidget(LabelProbeVerdict);
  ButtonProbeOrder = new QPushButton(this);
  ButtonProbeOrder->setObjectName("ButtonProbeOrder");
  auto* orderRow = new QHBoxLayout();
  orderRow->addWidget(ButtonProbeOrder);
  orderRow->addStretch(1);
  probe->addLayout(orderRow);
  probe->addStretch(1);  // keeps the probe area at the top while the list is hidden
  narrowLayout->addWidget(FProbeArea, 1);

  // The probe options strip, uncovered when the window is wide.
  FStripContent = new QWidget();
  QWidget* strip = FStripContent;
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(4, 0, 0, 0);
  Panel4 = new QFrame(strip);
  Panel4->setFrameShape(QFrame::VLine);
  Panel4->setFrameShadow(QFrame::Sunken);
  stripLayout->addWidget(Panel4);
  auto* options = new QVBoxLayout();
  LabelParametersToProbe = new QLabel(strip);
  LabelParametersToProbe->setFont(bold);
  LabelParametersToProbe->setWordWrap(true);
  options->addWidget(LabelParametersToProbe);
  CheckBoxProbeDiskOrder = new QCheckBox(strip);
  options->addWidget(CheckBoxProbeDiskOrder);
  GroupBoxProbeStartSectos = new QGroupBox(strip);
  EditProbeStartSectors = new QLineEdit("0 10 63 1024 1088", GroupBoxProbeStartSectos);
  (new QVBoxLayout(GroupBoxProbeStartSectos))->addWidget(EditProbeStartSectors);
  options->addWidget(GroupBoxProbeStartSectos);
  GroupBoxProbeStripeSizes = new QGroupBox(strip);
  EditProbeStripeSizes = new QLineEdit("16 32 64 128 256 512", GroupBoxProbeStripeSizes);
  (new QVBoxLayout(GroupBoxProbeStripeSizes))->addWidget(EditProbeStripeSizes);
  options->addWidget(GroupBoxProbeStripeSizes);
  GroupBoxParityRotations = new QGroupBox(strip);
  auto* rotations = new QVBoxLayout(GroupBoxParityRotations);
  rotations->setSpacing(2);
  // The strip is narrow: the rotation names of longer languages need the group's width.
  const QMargins frame = rotations->contentsMargins();
  rotations->setContentsMargins(4, frame.top(), 2, frame.bottom());
  for (int r = 1; r <= 7; ++r) {
    const int rot = r % 7;  // "none" last, as the group lists it
    FRotationBoxes[rot] = new QCheckBox(Q(ShownRotationName(static_cast<TParityRotation>(rot))), GroupBoxParityRotations);
    FRotationBoxes[rot]->setChecked(rot != 0);
    rotations->addWidget(FRotationBoxes[rot]);
  }
  CheckBoxProbeParityNone = FRotationBoxes[0];
  CheckBoxProbeParityForward = FRotationBoxes[1];
  CheckBoxProbeParityBackward = FRotationBoxes[2];
  CheckBoxProbeParityForwardDyn = FRotationBoxes[3];
  CheckBoxProbeParityBackwardDyn = FRotationBoxes[4];
  CheckBoxProbeParityForwardDelay = FRotationBoxes[5];
  CheckBoxProbeParityBackwardDelay = FRotationBoxes[6];
  options->addWidget(GroupBoxParityRotations);
  LabelBestResults = new QLabel(strip);
  LabelBestResults->setWordWrap(true);
  options->addWidget(LabelBestResults);
  options->addStretch(1);
  stripLayout->addLayout(options, 1);

  auto* body = new QHBoxLayout();
  body->setSpacing(0);
  // The narrow part is as wide as its minimum width says (SetProbeOptionsShown); the strip takes the
  // width past it first, up to its own width (FitSizeToTexts), and the rest goes back to the narrow
  // part and its result list, so a maximised window shows whole rows.
  FNarrowPart->setSizePolicy(QSizePolicy::Expanding, FNarrowPart->sizePolicy().verticalPolicy());
  body->addWidget(FNarrowPart, 0);
  FStripClip = new TClipStrip(strip);
  body->addWidget(FStripClip, 1);
  root->addLayout(body, 1);

  Panel2 = new QFrame(this);
  Panel2->setFrameShape(QFrame::HLine);
  Panel2->setFrameShadow(QFrame::Sunken);
  root->addWidget(Panel2);
  auto* bottom = new QHBoxLayout();
  ButtonHelp = new QPushButton(this);
  LabelEndInfo = new QLabel(this);
  LabelEndInfo->setWordWrap(true);
  ButtonCancel = new QPushButton(this);
  ButtonOK = new QPushButton(this);
  ButtonOK->setDefault(true);
  bottom->addWidget(ButtonHelp);
  bottom->addWidget(LabelEndInfo, 1);
  bottom->addWidget(ButtonCancel);
  bottom->addWidget(ButtonOK);
  root->addLayout(bottom);

  connect(EditStripeSize, &QLineEdit::textEdited, this, [this] {
    RunGuarded("TRAIDForm.FieldEdited", true, [&] { FieldEdited(EditStripeSize); });
  });
  connect(EditDiskOrder, &QLineEdit::textEdited, this, [this] {
    RunGuarded("TRAIDForm.FieldEdited", true, [&] { FieldEdited(EditDiskOrder); });
  });
  connect(ComboBoxType, &QComboBox::activated, this,
          [this] { RunGuarded("TRAIDForm.ComboBoxTypeChange", true, [&] { ComboBoxTypeChange(); }); });
  connect(SpinEditComponentCount, &QSpinBox::valueChanged, this, [this] {
    RunGuarded("TRAIDForm.SpinEditComponentCountChange", true, [&] { SpinEditComponentCountChange(); });
  });
  connect(ButtonStartScan, &QPushButton::clicked, this,
          [this] { RunGuarded("TRAIDForm.ButtonStartScanClick", true, [&] { ButtonStartScanClick(); }); });
  connect(ButtonCancelScan, &QPushButton::clicked, this,
          [this] { RunGuarded("TRAIDForm.ButtonCancelScanClick", true, [&] { ButtonCancelScanClick(); }); });
  connect(ButtonProbeOrder, &QPushButton::clicked, this,
          [this] { RunGuarded("TRAIDForm.ButtonProbeOrderClick", true, [&] { ButtonProbeOrderClick(); }); });
  connect(ButtonProbeOptions, &QPushButton::clicked, this,
          [this] { RunGuarded("TRAIDForm.ButtonProbeOptionsClick", true, [&] { ButtonProbeOptionsClick(); }); });
  connect(ButtonOK, &QPushButton::clicked, this,
          [this] { RunGuarded("TRAIDForm.ButtonOKClick", true, [&] { ButtonOKClick(); }); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { RunGuarded("TRAIDForm.ButtonCancel", true, [&] { reject(); }); });
  connect(ButtonHelp, &QPushButton::clicked, this, [this] {
    RunGuarded("TRAIDForm.ButtonHelpClick", true, [&] {
      if (OnHelpClick) OnHelpClick();
    });
  });
  connect(ListViewCombinations->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    RunGuarded("TRAIDForm.ListViewCombinationsSelectItem", true, [&] { ListViewCombinationsSelectItem(); });
  });
  connect(ListViewCombinations->header(), &QHeaderView::sectionClicked, this, [this](int column) {
    RunGuarded("TRAIDForm.ListViewCombinationsColumnClick", true, [&] { ListViewCombinationsColumnClick(column); });
  });
}

void TRAIDForm::SetCaptions() {
  setWindowTitle(TrQ("raid_caption"));
  LabelIntro->setText(TrQ("raid_about"));
  LabelType->setText("RAID:");
  LabelNumberDisks->setText(TrQ("raid_disks"));
  LabelChooseDisks->setText(TrQ("raid_choosedisks"));
  LabelStartSectors->setText(TrQ("raid_startsectors"));
  LabelStripeSize->setText(TrQ("raid_stripesize"));
  LabelParityRotation->setText(TrQ("raid_parityrotation"));
  LabelFindParams->setText(TrQ("raid_findparams"));
  LabelScanIntro->setText(TrQ("raid_findabout"));
  ButtonStartScan->setText(TrQ("raid_startscan"));
  ButtonCancelScan->setText(TrQ("raid_cancelscan"));
  LabelProgressStatus->setText(TrQ("raid_scanning"));
  LabelChooseCombination->setText(TrQ("raid_choosecombination"));
  LabelProbedCombinations->setText(TrQ("raid_probedcombinations"));
  LabelError->setText(TrQ("gui_Error"));
  LabelEndInfo->setText(TrQ("raid_okinfo"));
  ButtonOK->setText(TrQ("gui_OK"));
  ButtonCancel->setText(TrQ("gui_Cancel"));
  ButtonHelp->setText(TrQ("gui_Help"));
  FResults->SetHeaders({"#", TrQ("raid_order"), TrQ("raid_startsector"), TrQ("raid_stripesize2"),
                        TrQ("raid_parityrotation2"), TrQ("raid_fscheck"), TrQ("raid_score")});
  ButtonProbeOrder->setText(TrQ("raid_probeorder"));
  LabelDiskOrder->setText(TrQ("raid_diskorder1"));
  ButtonProbeOptions->setText(TrQ("raid_options") + " >>");
  LabelBestResults->setText(TrQ("raid_bestresults"));
  LabelParametersToProbe->setText(TrQ("raid_paramsprobe"));
  GroupBoxParityRotations->setTitle(TrQ("raid_parityrotations"));
  GroupBoxProbeStartSectos->setTitle(TrQ("raid_startsectors"));
  GroupBoxProbeStripeSizes->setTitle(TrQ("raid_stripesizes"));
  CheckBoxProbeDiskOrder->setText(TrQ("raid_diskorder"));
}

void TRAIDForm::SetDiskManager(TDiskManager* diskManager) { FDiskManager = diskManager; }

const TRAIDProduct* TRAIDForm::SelectedProduct() const { return FProducts->GetProduct(ComboBoxType->currentIndex()); }

int TRAIDForm::MemberCount() const { return SpinEditComponentCount->value(); }

void TRAIDForm::SelectParity(TParityRotation rotation) {
  ComboBoxParity->setCurrentIndex(ComboBoxParity->findText(Q(ShownRotationName(rotation)), Qt::MatchExactly));
}

std::string TRAIDForm::DefaultDiskOrderText(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) text += '-';
    text += std::to_string(i);
  }
  return text;
}

int TRAIDForm::IndexOfDiskObject(const QComboBox* combo, const TDisk* disk) {
  for (int i = 0; i < combo->count(); ++i)
    if (ItemDisk(combo, i) == disk) return i;
  return -1;
}

void TRAIDForm::SetRaidDisk(TRAIDDisk* raidDisk, bool applyProductDefaults) {
  Logger->Log(INFO, "TRAIDForm.SetRaidDisk");
  if (raidDisk != FRaidDisk) {
    FResults->Clear();
    FLastCombination = -1;
  }
  FRaidDisk = raidDisk;
  if (!raidDisk) return;
  raidDisk->OnProbeProgress = [this](bool& cancel, double percent) { ProbeProgress(cancel, percent); };
  raidDisk->OnProbeCheck = [](TRAIDDisk& disk, bool stop) { return TRecoveryMounter::CheckLayout(&disk, stop); };
  raidDisk->CheckOtherOrders = true;
  const int product = FProducts->IndexOfId(raidDisk->productId);
  if (product >= 0) ComboBoxType->setCurrentIndex(product);
  FLastTypeIndex = -1;
  if (applyProductDefaults) ComboBoxTypeChange();
  const TRAIDParameters& p = raidDisk->params;
  EditStripeSize->setText(QString::number(p.stripeSectors));
  {
    const QSignalBlocker block(SpinEditComponentCount);
    SpinEditComponentCount->setValue(p.diskCount);
  }
  SpinEditComponentCountChange();
  for (int i = 0; i < p.diskCount && i < kMembers; ++i) {
    FStartSectorEdits[i]->setText(QString::number(p.GetFirstSector(i)));
    TDisk* member = raidDisk->getDisk(static_cast<uint8_t>(i), false);
    int index = IndexOfDiskObject(FDiskCombos[i], member);
    // A member the lists do not offer (a hidden fixed disk, no disk list) is shown as it is: falling
    // back to "<missing>" would drop it from the set at the next write.
    if (index < 0 && member) {
      FDiskCombos[i]->addItem(DiskItemText(member, ""), QVariant::fromValue(reinterpret_cast<quintptr>(member)));
      index = FDiskCombos[i]->count() - 1;
    }
    FDiskCombos[i]->setCurrentIndex(index);
    Logger->LogFmt(INFO, "cp1_obj=%s", AddressHex(member));
    Logger->LogFmt(INFO, "cp2_idx=%d", index);
  }
  SelectParity(p.parityRotation);
  EditDiskOrder->setText(Q(p.DiskOrderToStr()));
}

bool TRAIDForm::execute(bool canCancel) {
  Logger->LogFmt(INFO, "TRAIDForm.execute canCancel=%d", canCancel ? 1 : 0);
  FCanCancel = canCancel;
  FInitialised = false;
  setResult(QDialog::Rejected);
  setWindowModality(Qt::ApplicationModal);
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  QEventLoop loop;
  connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
  show();
  if (isVisible()) loop.exec();
  return result() == QDialog::Accepted;
}

void TRAIDForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunGuarded("TRAIDForm.FormShow", false, [&] {
    if (!FInitialised) FormShow();
  });
}

void TRAIDForm::FormShow() {
  ButtonCancel->setVisible(FCanCancel);
  LabelEndInfo->setVisible(FCanCancel);
  updateAvailableComponents();
  SetRaidDisk(FRaidDisk, false);
  ListViewCombinations->clearSelection();
  ListViewCombinations->setCurrentIndex(QModelIndex());
  updateGUIControls();
  FInitialised = true;
}

void TRAIDForm::updateAvailableComponents() {
  Logger->Log(INFO, "TRAIDForm.updateAvailableComponents");
  const bool showFixed = Config ? Config->GetBool("media", "showFixed", true) : true;
  for (int m = 0; m < kMembers; ++m) {
    QComboBox* combo = FDiskCombos[m];
    combo->clear();
    combo->addItem(TrQ("raid_missing"), QVariant::fromValue<quintptr>(0));
    const int count = FDiskManager ? FDiskManager->getDiskCount() : 0;
    for (int d = 0; d < count; ++d) {
      TDisk* disk = FDiskManager->GetDisk(d);
      // The set itself is no member of itself: reading it would recurse without end.
      if (!disk || disk == FRaidDisk) continue;
      if (disk->GetMediaType() == 3) {
        Logger->LogFmt(INFO, "showFixed=%d", showFixed ? 1 : 0);
        if (!showFixed) continue;
      }
      combo->addItem(DiskItemText(disk, ""), QVariant::fromValue(reinterpret_cast<quintptr>(disk)));
      for (int p = 0; p < disk->GetPartitionCount(); ++p) {
        TDisk* part = disk->GetPartition(p);
        combo->addItem(DiskItemText(part, "   "), QVariant::fromValue(reinterpret_cast<quintptr>(part)));
      }
    }
    combo->setCurrentIndex(-1);
    FStartSectorEdits[m]->setText("0");
  }
}

void TRAIDForm::ComboBoxTypeChange() {
  const int index = ComboBoxType->currentIndex();
  if (index < 0 || index == FLastTypeIndex) return;
  FLastTypeIndex = index;
  const TRAIDProduct* product = FProducts->GetProduct(index);
  if (!product) return;
  Logger->LogFmt(INFO, "TRAIDForm.ComboBoxTypeChange idx=%s", product->id);
  for (QLineEdit* edit : FStartSectorEdits) edit->setText(QString::number(product->defaultFirstSector));
  EditStripeSize->setText(QString::number(product->defaultStripeSize));
  ComboBoxParity->setCurrentIndex(static_cast<int>(product->defaultParityRotation));
  EditProbeStartSectors->setText(Q(product->probeFirstSectors));
  EditProbeStripeSizes->setText(Q(product->probeStripeSizes));
  EditProbeStartSectors->setCursorPosition(0);
  EditProbeStripeSizes->setCursorPosition(0);
  for (int r = 0; r < 7; ++r) FRotationBoxes[r]->setChecked((product->probeParityRotations >> r) & 1u);
  CheckBoxProbeDiskOrder->setChecked(product->probeDiskOrder);
  // A set with parity has three members at least.
  if (product->type == TRAIDType::RAID5 && SpinEditComponentCount->value() < 3) SpinEditComponentCount->setValue(3);
  updateGUIControls();
}

void TRAIDForm::SpinEditComponentCountChange() {
  Logger->Log(INFO, "TRAIDForm.SpinEditComponentCountChange");
  EditDiskOrder->setText(Q(DefaultDiskOrderText(MemberCount())));
  updateGUIControls();
}

void TRAIDForm::ComboBoxDisk1Change() {
  Logger->Log(INFO, "TRAIDForm.ComboBoxDisk1Change");
  UpdateRAIDParams();
  updateGUIControls();
}

bool TRAIDForm::UpdateRAIDParams() {
  Logger->Log(INFO, "UpdateRAIDParams");
  if (!FRaidDisk) return false;
  const int n = MemberCount();
  struct TMember {
    bool chosen = false;
    TDisk* disk = nullptr;
    int32_t firstSector = 0;
  };
  std::array<TMember, kMembers> members{};
  // Every field is read before anything is written, so a bad one leaves the set as it was.
  for (int i = 0; i < n && i < kMembers; ++i) {
    const int item = FDiskCombos[i]->currentIndex();
    if (item < 0) continue;
    members[i].chosen = true;
    members[i].disk = ItemDisk(FDiskCombos[i], item);
    if (!ReadField(FStartSectorEdits[i]->text(), members[i].firstSector)) {
      FFieldError = TrFmt("raid_error_startsector", i + 1);
      FErrorField = FStartSectorEdits[i];
      Logger->LogFmt(ERROR, "UpdateRAIDParams: start sector of member %d does not read: '%s'", i + 1,
                     FStartSectorEdits[i]->text().toStdString());
      FStartSectorEdits[i]->setFocus();
      updateGUIControls();
      return false;
    }
  }
  auto refuse = [this](std::string why, QWidget* field, const std::string& logged) {
    FFieldError = std::move(why);
    FErrorField = field;
    Logger->LogFmt(ERROR, "UpdateRAIDParams: %s", logged);
    field->setFocus();
    updateGUIControls();
    return false;
  };
  for (int i = 0; i < n && i < kMembers; ++i)
    for (int j = i + 1; j < n && j < kMembers; ++j)
      if (SameBytes(members[i].disk, members[j].disk))
        return refuse(TrFmt("raid_error_samemember", i + 1, j + 1, DiskListName(members[j].disk)), FDiskCombos[j],
                      Sprintf("members %d and %d are the same disk", i + 1, j + 1));
  const TRAIDProduct* product = SelectedProduct();
  const TRAIDType kind = product ? product->type : TRAIDType::RAID0;
  int32_t stripe = 0;
  // A stripe of 0 sectors would make a set of 0 bytes; a JBOD set has no stripes (the field is hidden).
  if (!ReadField(EditStripeSize->text(), stripe) || (stripe == 0 && kind != TRAIDType::JBOD))
    return refuse(Tr("raid_error_stripesize"), EditStripeSize,
                  "stripe size does not read: '" + EditStripeSize->text().toStdString() + "'");

  TRAIDParameters p = FRaidDisk->params;
  if (p.diskCount == 0) p = TRAIDParameters(kind, static_cast<uint8_t>(n), 63, 128, TParityRotation::backwarddyn);
  p.SetDiskCount(static_cast<uint8_t>(n));
  // Each member once, every one of them: "1-1" would read one member twice and leave another out.
  if (!p.SetDiskOrderFromStr(EditDiskOrder->text().toStdString()))
    return refuse(TrFmt("raid_error_diskorder", EditDiskOrder->text().toStdString(), DefaultDiskOrderText(n)),
                  EditDiskOrder, "disk order does not read: '" + EditDiskOrder->text().toStdString() + "'");
  FFieldError.clear();
  FErrorField = nullptr;

  for (int i = 0; i < n && i < kMembers; ++i)
    if (members[i].chosen) p.SetFirstSector(i, members[i].firstSector);
  const int parity = ComboBoxParity->currentIndex();
  if (parity >= 0 && parity < 7) p.parityRotation = static_cast<TParityRotation>(parity);
  p.stripeSectors = stripe;
  p.raidType = kind;
  if (product) FRaidDisk->productId = product->id;
  FRaidDisk->setParameters(p);
  for (int i = 0; i < n && i < kMembers; ++i)
    if (members[i].chosen) FRaidDisk->setDisk(static_cast<uint8_t>(i), members[i].disk);
  return true;
}

void TRAIDForm::FieldEdited(QWidget* field) {
  if (FFieldError.empty() || field != FErrorField) return;
  FFieldError.clear();
  FErrorField = nullptr;
  updateGUIControls();
}

void TRAIDForm::UpdateMemberOffers() {
  const int n = MemberCount();
  for (int m = 0; m < kMembers; ++m) {
    auto* model = qobject_cast<QStandardItemModel*>(FDiskCombos[m]->model());
    if (!model) continue;
    for (int item = 1; item < FDiskCombos[m]->count(); ++item) {
      TDisk* disk = ItemDisk(FDiskCombos[m], item);
      bool chosenElsewhere = false;
      for (int other = 0; other < n && other < kMembers && !chosenElsewhere; ++other) {
        const int at = FDiskCombos[other]->currentIndex();
        chosenElsewhere = other != m && at >= 0 && SameBytes(disk, ItemDisk(FDiskCombos[other], at));
      }
      if (QStandardItem* entry = model->item(item)) entry->setEnabled(!chosenElsewhere);
    }
  }
}

void TRAIDForm::updateGUIControls() {
  Logger->Log(INFO, "TRAIDForm.updateGUIControls");
  const int n = MemberCount();
  // A stopped probe still runs until its next report: the set stays locked until it has returned.
  const bool busy = FProbing || FProbeRunning;
  LabelProgressStatus->setVisible(FProbing);
  ProgressBar1->setVisible(FProbing);
  LabelChooseCombination->setVisible(FResultsShown);
  const std::string verdict = FResultsShown && !busy ? ProbeVerdict() : std::string();
  LabelProbeVerdict->setText(Q(verdict));
  LabelProbeVerdict->setVisible(!verdict.empty());
  // Where no layout tried agrees, the disk order is what is left to probe.
  ButtonProbeOrder->setVisible(!verdict.empty() && verdict == Tr("raid_noneagrees_order"));
  LabelProbedCombinations->setVisible(FProbing || FResultsShown);
  ListViewCombinations->setVisible(FProbing || FResultsShown);
  SpinEditComponentCount->setEnabled(!busy);
  ComboBoxParity->setEnabled(!busy);
  EditStripeSize->setEnabled(!busy);
  ComboBoxType->setEnabled(!busy);
  for (int i = 0; i < kMembers; ++i) {
    FDiskCombos[i]->setEnabled(!busy && i < n);
    FStartSectorEdits[i]->setEnabled(!busy && i < n);
  }
  const uint32_t flags = FRaidDisk ? FRaidDisk->validationFlags : 0;
  const bool error = flags != 0 || !FFieldError.empty();
  LabelError->setVisible(error);
  LabelErrorText->setVisible(error);
  ImageError->setVisible(error);
  if (!FFieldError.empty())
    LabelErrorText->setText(Q(FFieldError));
  else if (flags & 1)
    LabelErrorText->setText(TrQ("raid_error_sameblocksize"));

  int withDisk = 0;
  for (int i = 0; i < n && i < kMembers; ++i) {
    if (FDiskCombos[i]->currentIndex() < 0 && FDiskCombos[i]->count() > 0) FDiskCombos[i]->setCurrentIndex(0);
    if (FDiskCombos[i]->currentIndex() >= 0 && ItemDisk(FDiskCombos[i], FDiskCombos[i]->currentIndex())) ++withDisk;
  }
  UpdateMemberOffers();
  const TRAIDProduct* product = SelectedProduct();
  if (!product) return;
  const int k = static_cast<int>(product->type);
  // A set reads only with all its members; one with parity also with one missing, rebuilt from the others.
  const int needed = k == 1 ? std::max(n - 1, 2) : n;
  const bool complete = withDisk >= needed;
  ButtonOK->setEnabled(!busy && complete);
  ButtonOK->setToolTip(complete ? QString() : TrQ(k == 1 ? "raid_hint_membersparity" : "raid_hint_members"));
  if (ButtonCancel->isVisible()) ButtonCancel->setEnabled(!busy);
  ButtonStartScan->setEnabled(!busy && complete && product->allowProbe && k != 2);
  ButtonCancelScan->setEnabled(FProbing);
  LabelStripeSize->setVisible(k != 2);
  LabelParityRotation->setVisible(k != 2);
  EditStripeSize->setVisible(k != 2);
  ComboBoxParity->setVisible(k != 2);
  EditDiskOrder->setEnabled(!busy);
  EditProbeStripeSizes->setEnabled(k != 2 && !busy);
  EditProbeStartSectors->setEnabled(k != 2 && !busy);
  CheckBoxProbeDiskOrder->setEnabled(k != 2);
  CheckBoxProbeParityNone->setEnabled(k == 0 && !busy);
  for (int r = 1; r < 7; ++r) FRotationBoxes[r]->setEnabled(k == 1 && !busy);
}

void TRAIDForm::ButtonStartScanClick() {
  Logger->Log(INFO, "TRAIDForm.ButtonStartScanClick");
  if (!FRaidDisk || FProbing || FProbeRunning) return;
  if (!UpdateRAIDParams()) return;
  const TRAIDProduct* product = SelectedProduct();
  FCancelProbe = false;
  FCloseAfterProbe = false;
  FProbing = true;
  FResultsShown = false;
  FLastCombination = -1;
  updateGUIControls();
  FResults->Clear();
  FLastRebuildMs = -1;
  TParityRotationSet rotations = 0;
  for (int r = 0; r < 7; ++r)
    if (FRotationBoxes[r]->isChecked()) rotations |= 1u << r;
  bool probed = true;
  std::string message;
  if (product) {
    // The probe tries each layout on the set itself; the layout the fields describe is put back after.
    const TRAIDParameters before = FRaidDisk->params;
    struct TEnd {
      TRAIDForm* form;
      const TRAIDParameters& before;
      ~TEnd() {
        form->FRaidDisk->setParameters(before);
        form->FProbeRunning = false;
        form->FProbing = false;
        form->FResultsShown = true;
        try {
          form->updateGUIControls();
        } catch (...) {
        }
      }
    } end{this, before};
    FProbeRunning = true;
    probed = FRaidDisk->probeParameters(product->type, EditProbeStartSectors->text().toStdString(),
                                        EditProbeStripeSizes->text().toStdString(), rotations,
                                        CheckBoxProbeDiskOrder->isChecked());
    message = FRaidDisk->FProbeMessage;
    RebuildResultList();
    if (Config && Config->GetBool("sounds", "enable", false))
      PlaySoundFile(GetExeDir() + "sounds" + PathDelim + "complete.wav");
  }
  FProbing = false;
  FResultsShown = true;
  updateGUIControls();
  if (!probed) MessageDlg("gui_Error", message, TMsgDlgType::Error, {mrOk}, this);
  if (FCloseAfterProbe) {
    FCloseAfterProbe = false;
    QDialog::reject();
  }
}

void TRAIDForm::ProbeProgress(bool& cancel, double percent) {
  Logger->LogFmt(INFO, "progress %.2f", percent);
  ProgressBar1->setValue(percent < 0 ? ProgressBar1->minimum() : static_cast<int>(std::lround(percent)));
  if (FCancelProbe) cancel = true;
  const int64_t now = NowMs();
  if (FLastRebuildMs < 0 || now - FLastRebuildMs >= kRebuildIntervalMs) {
    RebuildResultList();
    FLastRebuildMs = NowMs();
  }
  QCoreApplication::processEvents();
}

void TRAIDForm::RebuildResultList() {
  ++FRebuilds;
  std::vector<TProbeRow> rows;
  if (FRaidDisk) {
    rows.reserve(FRaidDisk->combinations.size());
    const bool tie = FRaidDisk->SoundCombinations() > 1;
    for (const auto& c : FRaidDisk->combinations) {
      // A layout the file system agrees with everywhere is shown whatever its score.
      if (!c || !c->params || !(c->score > 0.0 || c->check.Sound())) continue;
      TProbeRow row{c->index, c->params->DiskOrderToStr(), c->params->GetFirstSector(0), c->params->stripeSectors,
                    c->params->parityRotation, c->score, tie && c->check.Sound()};
      // The disk keeps its list in the order it recommends: the place in it is the row's number.
      row.Rank = static_cast<int32_t>(rows.size()) + 1;
      if (c->check.Judged()) {
        row.Agree = c->check.Agree;
        row.Disagree = c->check.Disagree;
      }
      rows.push_back(std::move(row));
    }
  }
  ListViewCombinations->setUpdatesEnabled(false);
  WidenNumberColumns(rows);
  FResults->SetRows(std::move(rows));
  if (FSortColumn >= 0) FResults->Sort(FSortColumn, FSortDescending);
  ListViewCombinations->setUpdatesEnabled(true);
}

void TRAIDForm::WidenNumberColumns(const std::vector<TProbeRow>& rows) {
  constexpr int kNumberColumns[] = {0, 2, 3};
  int longest[std::size(kNumberColumns)] = {};
  // Counted, not formatted: the list is rebuilt many times during a long probe.
  for (const TProbeRow& row : rows) {
    longest[0] = std::max(longest[0], DecimalLength(row.Index));
    longest[1] = std::max(longest[1], DecimalLength(row.FirstSector));
    longest[2] = std::max(longest[2], DecimalLength(row.StripeSectors));
  }
  // Counted in the widest digit, so measuring takes no time however many rows there are.
  const QFontMetricsF metrics(ListViewCombinations->font());
  qreal digit = 0;
  for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QChar(c)));
  const int margins = 2 * (ListViewCombinations->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                                                        ListViewCombinations) + 1);
  for (size_t i = 0; i < std::size(kNumberColumns); ++i) {
    const int needed = static_cast<int>(std::ceil(longest[i] * digit)) + margins;
    // Compared with the width it was given: asking the list would work out its sized-to-content
    // columns again at every rebuild.
    int& width = FColumnWidths[static_cast<size_t>(kNumberColumns[i])];
    if (needed > width) ListViewCombinations->setColumnWidth(kNumberColumns[i], width = needed);
  }
}

std::string TRAIDForm::ProbeVerdict() const {
  if (!FRaidDisk || FRaidDisk->combinations.empty()) return "";
  bool looked = false, sound = false, otherOrder = false;
  for (const auto& c : FRaidDisk->combinations) {
    if (!c) continue;
    looked = looked || c->check.Looked;
    const bool other = c->fromOtherOrder;
    sound = sound || (c->check.Sound() && !other);
    otherOrder = otherOrder || (c->check.Sound() && other);
  }
  // A probe stopped before the file system was asked says nothing of it.
  if (!looked) return "";
  // Other orders are tried only where no layout of the order given agrees.
  if (otherOrder) return Tr("raid_otherorderonly");
  if (sound) return "";
  return Tr(CheckBoxProbeDiskOrder->isChecked() ? "raid_noneagrees" : "raid_noneagrees_order");
}

void TRAIDForm::ButtonProbeOrderClick() {
  Logger->Log(INFO, "TRAIDForm.ButtonProbeOrderClick");
  CheckBoxProbeDiskOrder->setChecked(true);
  ButtonStartScanClick();
}

void TRAIDForm::ButtonCancelScanClick() {
  Logger->Log(INFO, "TRAIDForm.ButtonCancelScanClick");
  FCancelProbe = true;
  FResultsShown = true;
  FProbing = false;
  updateGUIControls();
}

void TRAIDForm::ListViewCombinationsSelectItem() {
  Logger->Log(INFO, "TRAIDForm.ListViewCombinationsSelectItem");
  const QModelIndex current = ListViewCombinations->currentIndex();
  if (!current.isValid() || current.row() == FLastCombination) return;
  const TProbeRow* row = FResults->Row(current.row());
  if (!row) return;
  FLastCombination = current.row();
  Logger->Log(INFO, "TRAIDForm.ListViewCombinationsSelectItem");
  for (QLineEdit* edit : FStartSectorEdits) edit->setText(QString::number(row->FirstSector));
  EditStripeSize->setText(QString::number(row->StripeSectors));
  SelectParity(row->Rotation);
  EditDiskOrder->setText(Q(row->Order));
}

void TRAIDForm::ListViewCombinationsColumnClick(int column) {
  Logger->Log(INFO, "TRAIDForm.ListViewCombinationsColumnClick");
  if (column == FSortColumn) {
    FSortDescending = !FSortDescending;
  } else {
    FSortColumn = column;
    FSortDescending = false;
  }
  FResults->Sort(FSortColumn, FSortDescending);
  FLastCombination = -1;
}

void TRAIDForm::SetProbeOptionsShown(bool show, bool animate) {
  const int width = show ? FWideWidth : FNarrowWidth;
  // On a screen too narrow for both, the probe area gives way so the options strip is seen whole.
  const QMargins m = layout()->contentsMargins();
  const int narrow = show ? std::min(FNarrowWidth, FWideWidth - FStripClip->maximumWidth()) : FNarrowWidth;
  FNarrowPart->setMinimumWidth(narrow - m.left() - m.right());
  AnimateFormBounds(this, width, height(), animate ? 3 : 1, true);
  setMinimumWidth(width);
}

void TRAIDForm::SizeResultColumns() {
  static_assert(TProbeResultModel::kColumns == std::tuple_size_v<decltype(FColumnWidths)>);
  QTreeView* list = ListViewCombinations;
  const QFontMetrics metrics = list->fontMetrics();
  // A cell's text is drawn between margins of the style's focus frame plus one pixel.
  const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
  // Typical values of a probe; a longer one widens its column when the rows come (RebuildResultList).
  const TProbeRow sample{999, "1-2-3-4", 99999, 9999, TParityRotation::none, 0.9999999999};
  for (int c = 0; c < TProbeResultModel::kColumns; ++c) {
    int width = std::max(kDesignColumnWidths[c], list->header()->sectionSizeHint(c));
    width = std::max(width, metrics.horizontalAdvance(Q(sample.Cell(c))) + margins);
    // The rotation names are told apart only at their ends ("backwarddyn", "backwarddelay"): none is cut,
    // and a gap keeps each apart from the score beside it.
    if (c == 4)
      for (int r = 0; r < 7; ++r)
        width = std::max(width, metrics.horizontalAdvance(Q(ShownRotationName(static_cast<TParityRotation>(r)))) + 16);
    // What the file system says of a layout is why it stands where it does: the window shows it whole.
    if (c == 5)
      for (const std::string& said : {Tr("raid_fitsequally"), Tr("raid_fs_agrees"),
                                      TrFmt("raid_fs_disagrees", ShownCount(999), ShownCount(999))})
        width = std::max(width, metrics.horizontalAdvance(Q(said)) + margins);
    FColumnWidths[static_cast<size_t>(c)] = width;
    list->setColumnWidth(c, width);
  }
}

int TRAIDForm::FitSizeToTexts() {
  ensurePolished();
  SizeResultColumns();
  // The lines that come and go (the probe's progress and results, an error) are measured as shown.
  QWidget* const comeAndGo[] = {LabelProgressStatus,  ProgressBar1, LabelChooseCombination, LabelProbedCombinations,
                                ListViewCombinations, ImageError,   LabelError,             LabelErrorText};
  for (QWidget* w : comeAndGo) w->setVisible(true);
  const QString errorText = LabelErrorText->text();
  LabelErrorText->setText(Q(TrFmt("raid_error_startsector", kMembers)));

  QTreeView* list = ListViewCombinations;
  // The result list shows a row of typical values whole, with its frame and scroll bar.
  int row = 2 * list->frameWidth() + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
  for (int width : FColumnWidths) row += width;
  const int probeMin = FProbeArea->minimumSizeHint().width();
  FNarrowPart->setMinimumWidth(0);
  const QMargins m = layout()->contentsMargins();
  const int narrowMin = m.left() + m.right() + FNarrowPart->minimumSizeHint().width();
  const int narrowNeeded = narrowMin + std::max(0, row - probeMin);
  // Narrower than this the window cuts words, whatever the screen.
  const int least = std::max(layout()->totalMinimumSize().width(), narrowMin);
  const int strip = std::max(kDesignWidth - kDesignMinWidth, FStripContent->minimumSizeHint().width());
  FStripClip->setMaximumWidth(strip);
  const QRect screenArea = screen() ? screen()->availableGeometry() : QRect(0, 0, kDesignWidth, kDesignHeight);
  FNarrowWidth = std::max(least, std::min(std::max(kDesignMinWidth, narrowNeeded), screenArea.width()));
  FWideWidth = std::max(least + strip, std::min(FNarrowWidth + strip, screenArea.width()));

  // As tall as the lines need at the narrow width (wrapped texts included), within the screen where they
  // allow; the window keeps its height when it widens.
  FNarrowPart->setMinimumWidth(FNarrowWidth - m.left() - m.right());
  const bool wraps = layout()->hasHeightForWidth();
  const int leastHeight = wraps ? layout()->minimumHeightForWidth(FNarrowWidth) : layout()->totalMinimumSize().height();
  const int needed = wraps ? layout()->totalHeightForWidth(FNarrowWidth) : leastHeight;
  const int height = std::max(leastHeight, std::min(std::max(kDesignHeight, needed), screenArea.height()));

  LabelErrorText->setText(errorText);
  updateGUIControls();
  Logger->LogFmt(INFO, "TRAIDForm size: narrow %d (least %d), strip %d, wide %d, height %d, screen %dx%d", FNarrowWidth,
                 least, strip, FWideWidth, height, screenArea.width(), screenArea.height());
  return height;
}

void TRAIDForm::ButtonProbeOptionsClick() { SetProbeOptionsShown(width() < FWideWidth - 10, true); }

void TRAIDForm::ButtonOKClick() {
  Logger->Log(INFO, "TRAIDForm.ButtonOKClick");
  if (FProbeRunning || !FRaidDisk) return;
  const TRAIDParameters before = FRaidDisk->params;
  if (!UpdateRAIDParams()) return;
  if (!LayoutTakenAfterCheck()) {
    FRaidDisk->setParameters(before);
    return;
  }
  accept();
}

bool TRAIDForm::LayoutTakenAfterCheck() {
  // A wrong layout can still place the boot sector right: the volume mounts, and the files saved from it
  // would hold other files' bytes. Where the file system's structures say so, the user is asked first.
  const TLayoutCheck check = TRecoveryMounter::CheckLayout(FRaidDisk);
  Logger->LogFmt(INFO, "TRAIDForm.LayoutTakenAfterCheck: mounts=%d, agree=%d, disagree=%d", check.Mounts ? 1 : 0,
                 check.Agree, check.Disagree);
  if (check.Contradicted())
    return Dialogs().MessageDlgDefault("gui_Warning",
                                       TrFmt("raid_ask_layoutdisagrees", check.Disagree, check.Agree + check.Disagree),
                                       TMsgDlgType::Warning, {mrYes, mrNo}, mrNo, this) == mrYes;
  // Where other layouts of the probe fit as well, only the files can tell: the user views a few first.
  const std::vector<std::string> others = check.Sound() ? OtherSoundLayouts() : std::vector<std::string>{};
  if (others.empty()) return true;
  std::string named;
  for (size_t i = 0; i < others.size() && i < kOtherLayoutsNamed; ++i) named += "\n" + others[i];
  if (others.size() > kOtherLayoutsNamed) named += "\n" + TrFmt("raid_morelayouts", others.size() - kOtherLayoutsNamed);
  return Dialogs().MessageDlgDefault("gui_Warning", TrFmt("raid_ask_layoutsfitequally", others.size(), named),
                                     TMsgDlgType::Warning, {mrYes, mrNo}, mrNo, this) == mrYes;
}

std::vector<std::string> TRAIDForm::OtherSoundLayouts() const {
  std::vector<std::string> names;
  if (!FRaidDisk) return names;
  const TRAIDParameters& now = FRaidDisk->params;
  for (const auto& c : FRaidDisk->combinations) {
    if (!c || !c->params || !c->check.Sound() || SameLayout(*c->params, now)) continue;
    names.push_back(TrFmt("raid_layoutname", c->params->DiskOrderToStr(), c->params->GetFirstSector(0),
                          c->params->stripeSectors, ShownRotationName(c->params->parityRotation)));
  }
  return names;
}

void TRAIDForm::reject() {
  if (FProbeRunning) {
    // The probe runs inside the start button's handler: stop it and close once it has returned.
    FCancelProbe = true;
    FCloseAfterProbe = true;
    return;
  }
  QDialog::reject();
}

void TRAIDForm::closeEvent(QCloseEvent* event) {
  if (FProbeRunning) {
    event->ignore();
    FCancelProbe = true;
    FCloseAfterProbe = true;
    return;
  }
  QDialog::closeEvent(event);
}

#include "ui/mainwindow/mainform.h"
#include "ui/views/filekind.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/mainwindow/ownfilesnotice.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <utility>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/pictures.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/mainthreadqueue.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "engine/recoverymounter.h"
#include "engine/recoverythreads.h"
#include "storage/cacheddisk.h"
#include "storage/diskmanager.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/windevicedet.h"
#include "storage/platform/windisk.h"
#include "ui/dialogs/aboutbox.h"
#include "ui/dialogs/badblksfrm.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/remoterecform.h"
#include "ui/mainwindow/diskquestions.h"
#include "ui/mainwindow/forms.h"
#include "ui/views/disklistname.h"
#include "ui/views/chooser.h"
#include "ui/views/dialogservice.h"
#include "ui/views/diskmap.h"
#include "ui/views/platformservice.h"
#include "ui/views/progressform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/systemimagelist.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"
#include "ui/views/systemreasons.h"

using enum TLogLevel;

const char* const MediaKeys[5] = {"media_harddrive", "media_memorycard", "media_optical", "media_multimedia",
                                  "media_raid"};

namespace {
// Design colours of the wizard, as 0x00BBGGRR.
constexpr TColor kHeaderColour = 0x00F4E9E0;
constexpr TColor kWelcomeColour = 0x00FFFFFF;

// A panel of the status bar. A screen too narrow for every panel's longest text (large fonts) leaves a
// panel less room than its text: the text then ends in an ellipsis, and its tip holds it whole.
class TStatusPanel : public QLabel {
public:
  using QLabel::QLabel;

protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect room = contentsRect();
    const QString whole = text();
    const bool cut = fontMetrics().horizontalAdvance(whole) > room.width();
    if (toolTip() != (cut ? whole : QString())) setToolTip(cut ? whole : QString());
    if (!cut) {
      QLabel::paintEvent(event);
      return;
    }
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(room, static_cast<int>(alignment()), fontMetrics().elidedText(whole, Qt::ElideRight, room.width()));
  }
};
}  // namespace

TForm1::TForm1() : QMainWindow(nullptr), FAlive(std::make_shared<TForm1*>(this)) {
  setObjectName("Form1");
  resize(912, 600);
  setMinimumSize(800, 600);
  BuildFrame();
  BuildCommands();
  BuildItemCommands();
}

TForm1::~TForm1() { FormDestroy(); }

// ---------------------------------------------------------------------------------------------------
// The frame: header, content pages, navigation pages, status bar. The wizard fills the pages.

QWidget* TForm1::AddContentPage(const char* name) {
  auto* page = new QWidget(PageControlWizardContent);
  page->setObjectName(name);
  PageControlWizardContent->addWidget(page);
  return page;
}

void TForm1::BuildFrame() {
  auto* toolbar = addToolBar("toolbar");
  toolbar->setObjectName("ToolBar1");
  toolbar->setMovable(false);
  ActionGoBack = new QAction(this);
  ActionGoBack->setObjectName("ActionGoBack");
  ActionContinue = new QAction(this);
  ActionContinue->setObjectName("ActionContinue");
  MenuItemExpert = new QAction(this);
  MenuItemExpert->setCheckable(true);
  MenuItemSimCorruptDisk = new QAction(this);
  MenuItemSimCorruptDisk->setCheckable(true);
  MenuItemSimReadErrors = new QAction(this);
  MenuItemSimReadErrors->setCheckable(true);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  PanelWizardHeader = new QWidget(central);
  PanelWizardHeader->setObjectName("PanelWizardHeader");
  auto* headerLayout = new QHBoxLayout(PanelWizardHeader);
  auto* headerTexts = new QVBoxLayout();
  LabelWizardHeaderTitle = new QLabel(PanelWizardHeader);
  QFont titleFont = LabelWizardHeaderTitle->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
  LabelWizardHeaderTitle->setFont(titleFont);
  LabelWizardHeaderText = new QLabel(PanelWizardHeader);
  LabelWizardHeaderText->setWordWrap(true);
  headerTexts->addWidget(LabelWizardHeaderTitle);
  headerTexts->addWidget(LabelWizardHeaderText);
  headerLayout->addLayout(headerTexts, 1);
  ImageSpinner = new QLabel(PanelWizardHeader);
  ImageSpinner->setFixedSize(32, 32);
  ImageSpinner->hide();
  headerLayout->addWidget(ImageSpinner);
  layout->addWidget(PanelWizardHeader);

  PageControlWizardContent = new QStackedWidget(central);
  PageControlWizardContent->setObjectName("PageControlWizardContent");
  TabSheetWizardWelcome = AddContentPage("TabSheetWizardWelcome");
  TabSheetWizardChooseMediaType = AddContentPage("TabSheetWizardChooseMediaType");
  TabSheetWizardSelectVolume = AddContentPage("TabSheetWizardSelectVolume");
  TabSheetWizardScenario = AddContentPage("TabSheetWizardScenario");
  TabSheetWizardCheck = AddContentPage("TabSheetWizardCheck");
  TabSheetWizardSelectSaveVol = AddContentPage("TabSheetWizardSelectSaveVol");
  TabSheetWizardDiskDiags = AddContentPage("TabSheetWizardDiskDiags");
  TabSheetWizardDiskTools = AddContentPage("TabSheetWizardDiskTools");
  TabSheetWizardRecover = AddContentPage("TabSheetWizardRecover");
  layout->addWidget(PageControlWizardContent, 1);

  // Welcome page: a picture panel on the left, the greeting on the right.
  auto* welcomeLayout = new QHBoxLayout(TabSheetWizardWelcome);
  welcomeLayout->setContentsMargins(0, 0, 0, 0);
  PanelWizardWelcome = new QWidget(TabSheetWizardWelcome);
  PanelWizardWelcome->setObjectName("PanelWizardWelcome");
  welcomeLayout->addWidget(PanelWizardWelcome);
  auto* welcomeInner = new QHBoxLayout(PanelWizardWelcome);
  PanelWizardWelcomeImagePanel = new QWidget(PanelWizardWelcome);
  PanelWizardWelcomeImagePanel->setObjectName("PanelWizardWelcomeImagePanel");
  auto* imageLayout = new QVBoxLayout(PanelWizardWelcomeImagePanel);
  auto* welcomeImage = new QLabel(PanelWizardWelcomeImagePanel);
  welcomeImage->setObjectName("ImageWelcome");
  welcomeImage->setAlignment(Qt::AlignCenter);
  LoadPNG4(welcomeImage, "splashscreen");
  imageLayout->addWidget(welcomeImage, 1);
  welcomeInner->addWidget(PanelWizardWelcomeImagePanel);
  auto* welcomeTexts = new QVBoxLayout();
  LabelWelcomeTitle = new QLabel(PanelWizardWelcome);
  LabelWelcomeTitle->setFont(titleFont);
  LabelWizardWelcome2 = new QLabel(PanelWizardWelcome);
  LabelWizardWelcome2->setObjectName("LabelWizardWelcome2");
  LabelWelcomeText = new QLabel(PanelWizardWelcome);
  LabelWelcomeText->setWordWrap(true);
  welcomeTexts->addStretch(1);
  welcomeTexts->addWidget(LabelWelcomeTitle);
  welcomeTexts->addWidget(LabelWizardWelcome2);
  welcomeTexts->addWidget(LabelWelcomeText);
  welcomeTexts->addStretch(2);
  welcomeInner->addLayout(welcomeTexts, 1);
  // The optional picture right of the greeting (a branding's own); hidden unless the settings ask for it.
  ImageWizardWelcomeRight = new QLabel(PanelWizardWelcome);
  ImageWizardWelcomeRight->setObjectName("ImageWizardWelcomeRight");
  ImageWizardWelcomeRight->setAlignment(Qt::AlignCenter);
  ImageWizardWelcomeRight->hide();
  welcomeInner->addWidget(ImageWizardWelcomeRight);

  // Media type and scenario choosers; the wizard fills their entries.
  auto* mediaLayout = new QVBoxLayout(TabSheetWizardChooseMediaType);
  ChooseMediaType = new TChooser(TabSheetWizardChooseMediaType);
  ChooseMediaType->setObjectName("ChooseMediaType");
  mediaLayout->addWidget(ChooseMediaType);
  mediaLayout->addStretch(1);
  BuildScenarioPage();
  auto* toolsLayout = new QVBoxLayout(TabSheetWizardDiskTools);
  ChooserDiskTools = new TChooser(TabSheetWizardDiskTools);
  ChooserDiskTools->setObjectName("ChooserDiskTools");
  toolsLayout->addWidget(ChooserDiskTools);
  toolsLayout->addStretch(1);
  auto* volumeLayout = new QVBoxLayout(TabSheetWizardSelectVolume);
  ImageSelectVolumeHintBack = new QLabel(TabSheetWizardSelectVolume);
  ImageSelectVolumeHint = new QLabel(TabSheetWizardSelectVolume);
  ImageSelectVolumeHint->hide();
  volumeLayout->addWidget(ImageSelectVolumeHintBack);
  volumeLayout->addStretch(1);
  BuildDiagsPage();
  BuildNavigationPage();

  // Navigation: the wizard's buttons, and the progress page with its cancel button.
  PageControlWizardNavigation = new QStackedWidget(central);
  PageControlWizardNavigation->setObjectName("PageControlWizardNavigation");
  TabSheetWizardNavigation = new QWidget(PageControlWizardNavigation);
  TabSheetWizardNavigation->setObjectName("TabSheetWizardNavigation");
  auto* navLayout = new QHBoxLayout(TabSheetWizardNavigation);
  navLayout->addStretch(1);
  PageControlWizardNavigation->addWidget(TabSheetWizardNavigation);
  TabSheetWizardProgress = new QWidget(PageControlWizardNavigation);
  TabSheetWizardProgress->setObjectName("TabSheetWizardProgress");
  auto* progressLayout = new QHBoxLayout(TabSheetWizardProgress);
  progressLayout->addStretch(1);
  BitBtnWizardProgressCancel = new QPushButton(TabSheetWizardProgress);
  BitBtnWizardProgressCancel->setText(Q(Tr("gui_Cancel")));
  progressLayout->addWidget(BitBtnWizardProgressCancel);
  PageControlWizardNavigation->addWidget(TabSheetWizardProgress);
  PageControlWizardNavigation->setMaximumHeight(48);
  layout->addWidget(PageControlWizardNavigation);
  connect(BitBtnWizardProgressCancel, &QPushButton::clicked, this,
          [this] { RunGuarded("TForm1.BitBtnWizardProgressCancelClick", [this] { BitBtnWizardProgressCancelClick(); }); });

  setCentralWidget(central);

  static constexpr int kPanelWidths[5] = {130, 268, 310, 120, 120};
  for (int w : kPanelWidths) {
    auto* panel = new TStatusPanel(statusBar());
    panel->setMinimumWidth(w);
    panel->setFrameShape(QFrame::StyledPanel);
    statusBar()->addWidget(panel);
    StatusPanels.push_back(panel);
  }
}

void TForm1::BuildScenarioPage() {
  auto* layout = new QVBoxLayout(TabSheetWizardScenario);
  ChooserScenario = new TChooser(TabSheetWizardScenario);
  ChooserScenario->setObjectName("ChooserScenario");
  layout->addWidget(ChooserScenario);
  PanelScenarioDetails = new QWidget(TabSheetWizardScenario);
  PanelScenarioDetails->setObjectName("PanelScenarioDetails");
  auto* details = new QHBoxLayout(PanelScenarioDetails);
  auto box = [&](QCheckBox*& field, const char* name, const char* text) {
    field = new QCheckBox(Q(text), PanelScenarioDetails);
    field->setObjectName(name);
    details->addWidget(field);
  };
  box(CheckBoxScenarioFAT, "CheckBoxScenarioFAT", "FAT");
  box(CheckBoxScenarioEXFAT, "CheckBoxScenarioEXFAT", "exFAT");
  box(CheckBoxScenarioNTFS, "CheckBoxScenarioNTFS", "NTFS");
  box(CheckBoxScenarioHFS, "CheckBoxScenarioHFS", "HFS");
  box(CheckBoxScenarioISO, "CheckBoxScenarioISO", "ISO");
  box(CheckBoxScenarioUDF, "CheckBoxScenarioUDF", "UDF");
  box(CheckBoxScenarioEXT2, "CheckBoxScenarioEXT2", "EXT2/3");
  box(CheckBoxScenarioRAW, "CheckBoxScenarioRAW", "RAW");
  box(CheckBoxScenarioQuickScan, "CheckBoxScenarioQuickScan", "Quick scan");
  details->addStretch(1);
  layout->addWidget(PanelScenarioDetails);
  layout->addStretch(1);
  for (QCheckBox* b : {CheckBoxScenarioEXT2, CheckBoxScenarioUDF})
    connect(b, &QCheckBox::toggled, this,
            [this] { RunGuarded("TForm1.CheckBoxScenarioEXT2Change", [this] { CheckBoxScenarioEXT2Change(); }); });
}

void TForm1::BuildDiagsPage() {
  auto* layout = new QVBoxLayout(TabSheetWizardDiskDiags);
  LabelDiskDiagsTop = new QLabel(TabSheetWizardDiskDiags);
  layout->addWidget(LabelDiskDiagsTop);
  // The map across the page with its legend below: a wide, low legend lays its entries out in rows.
  PanelDiskMap = new QWidget(TabSheetWizardDiskDiags);
  PanelDiskMap->setObjectName("PanelDiskMap");
  PanelDiskMap->setMinimumHeight(140);
  PanelDiskMapLegend = new QWidget(TabSheetWizardDiskDiags);
  PanelDiskMapLegend->setObjectName("PanelDiskMapLegend");
  PanelDiskMapLegend->setFixedHeight(64);
  layout->addWidget(PanelDiskMap, 2);
  layout->addWidget(PanelDiskMapLegend);
  auto* controls = new QHBoxLayout();
  LabelBurstSize = new QLabel(TabSheetWizardDiskDiags);
  ComboBoxScanBurst = new QComboBox(TabSheetWizardDiskDiags);
  ButtonStartStopScan = new QPushButton(TabSheetWizardDiskDiags);
  ButtonPauseResumeScan = new QPushButton(TabSheetWizardDiskDiags);
  ButtonBadBlocksList = new QPushButton(TabSheetWizardDiskDiags);
  ButtonBadBlocksList->setObjectName("ButtonBadBlocksList");
  ButtonSMART = new QPushButton(TabSheetWizardDiskDiags);
  ButtonSMART->setObjectName("ButtonSMART");
  ProgressBar1 = new QProgressBar(TabSheetWizardDiskDiags);
  LabelStatus = new QLabel(TabSheetWizardDiskDiags);
  controls->addWidget(LabelBurstSize);
  controls->addWidget(ComboBoxScanBurst);
  controls->addWidget(ButtonStartStopScan);
  controls->addWidget(ButtonPauseResumeScan);
  controls->addWidget(ProgressBar1, 1);
  controls->addWidget(ButtonBadBlocksList);
  controls->addWidget(ButtonSMART);
  layout->addLayout(controls);
  layout->addWidget(LabelStatus);
  MemoLog = new QPlainTextEdit(TabSheetWizardDiskDiags);
  MemoLog->setObjectName("MemoLog");
  MemoLog->setReadOnly(true);
  layout->addWidget(MemoLog, 1);
}

void TForm1::SetPanelColour(QWidget* panel, const QColor& colour) {
  if (!panel) return;
  QPalette p = panel->palette();
  p.setColor(QPalette::Window, colour);
  panel->setPalette(p);
  panel->setAutoFillBackground(true);
}

void TForm1::ApplyColours() {
  SetPanelColour(PanelWizardHeader,
                 ToQColor(static_cast<TColor>(CfgInt("main", "wizardHeaderBGColor", kHeaderColour))));
  const TColor welcome = static_cast<TColor>(CfgInt("main", "wizardBGColor", kWelcomeColour));
  fWizardBGColor = ToQColor(welcome);
  SetPanelColour(PanelWizardWelcome, fWizardBGColor);
  SetPanelColour(PanelWizardWelcomeImagePanel,
                 ToQColor(static_cast<TColor>(CfgInt("main", "wizardWelcomeImageBGColor", welcome))));
  for (QWidget* page : {TabSheetWizardChooseMediaType, TabSheetWizardSelectSaveVol, TabSheetWizardSelectVolume,
                        TabSheetWizardScenario, PanelScenarioDetails})
    SetPanelColour(page, fWizardBGColor);
  PanelScenarioDetails->setVisible(CfgBool("main", "PanelScenarioDetailsVisible", true));
  for (QWidget* page : {TabSheetWizardCheck, TabSheetWizardDiskDiags, TabSheetWizardDiskTools})
    SetPanelColour(page, fWizardBGColor);
}

// ---------------------------------------------------------------------------------------------------
// Life cycle

void TForm1::FormCreate() {
  Logger->Log(INFO, "TForm1.FormCreate");
  if (Config && Config->ChecksumFailed) {
    Logger->Log(ERROR, "CRC error in CFG => exiting");
    // quit() before exec() would be lost: queue it, and let the program body see the flag.
    fTerminateRequested = true;
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }

  const bool iconsEnabled = CfgBool("main", "SystemIconsEnabled", true);
  ImageListRecoveryItem = std::make_unique<TSystemImageList>(0);
  ImageListRecoveryItem->IconsEnabled = iconsEnabled;
  ImageListRecoveryItemLarge = std::make_unique<TSystemImageList>(4);
  ImageListRecoveryItemLarge->IconsEnabled = iconsEnabled;
  ImageListRecoveryItemJumbo = std::make_unique<TSystemImageList>(5);

  ApplyColours();

  PanelWizardHeader->hide();
  PageControlWizardContent->setCurrentWidget(TabSheetWizardWelcome);
  CheckBoxScenarioUDF->hide();
  fFirstActivation = true;
  fSearchEditPristine = true;

  // 1024 x 768 fitted into the screen less 150 pixels, never below 800 x 600, nor narrower than the
  // status texts side by side where the screen has room for them; on a smaller screen (a small laptop's
  // 1024 x 600) never larger than the screen, the window system's title bar and frame included.
  const QRect screen = Platform().AvailableScreenGeometry();
  constexpr int32_t kFrame = 40;
  const int32_t roomWidth = std::max(screen.width(), 320), roomHeight = std::max(screen.height() - kFrame, 240);
  const int32_t minWidth = std::min(std::max(800, FitStatusPanels(screen.width())), roomWidth);
  const int32_t minHeight = std::min(600, roomHeight);
  setMinimumSize(minWidth, minHeight);
  int32_t w = screen.width() - 150, h = screen.height() - 150;
  int32_t fw = std::max(w, 0), fh = std::max(h, 0);
  FitThumbSize(1024, 768, fw, fh);
  resize(std::min(std::max(fw, minWidth), roomWidth), std::min(std::max(fh, minHeight), roomHeight));
  move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);

  fTreeModel.reset();
  fTableModel.reset();
  fViewLock = std::make_unique<std::mutex>();
  fSelectedDisk = nullptr;
  fDestDisk = nullptr;

  fDiskManager = CreateDiskManager();
  fDiskManager->fAllowScanFloppy = CfgBool("main", "allowScanFloppy", true);
  fDiskManager->fAllowOSVolume = CfgBool("main", "allowOSVolume", true);
  fDiskManager->fAllowOSDisk = CfgBool("main", "allowOSDisk", true);
  fDiskManager->fAssignLogVolToPhysDisk = CfgBool("main", "assignLogVolToPhysDisk", true);
  fDiskManager->FVolumeAtStartProbe = [](TDisk* disk) { return VolumeListName(disk); };
  DiskManager = fDiskManager.get();

  fRecovery = std::make_unique<TRecovery>();
  fRecovery->FListener = this;
  // The folder report names a file's kind as the desktop does, in the window's language.
  fRecovery->FItemKindText = [](TVolumeItem* item) { return FileKindText(item->mimeType(), item->getName()); };

  static const char* const kKinds[4] = {"Unknown", "Removable", "CD_DVD", "Fixed"};
  for (int kind = 0; kind < 4; ++kind) {
    const std::string k = kKinds[kind];
    const int64_t c = CfgInt("cache", (k + "_cachesize").c_str(), 0);
    const int64_t r = CfgInt("cache", (k + "_readaheadsize").c_str(), 0);
    if (c > 0 && r > 0 && c <= INT32_MAX && r <= INT32_MAX)
      fRecovery->FCacheSizes[static_cast<size_t>(kind)] = {static_cast<int32_t>(c), static_cast<int32_t>(r)};
  }

  // The logger stops calling it before the window goes (FormDestroy removes it first).
  auto sink = std::make_unique<TCallbackLogSink>(Logger->Level.load(),
                                                 [this](TLogLevel level, const std::string& text) { OnLogMessage(level, text); });
  fLogSink = sink.get();
  Logger->AddSink(std::move(sink));

  setCurrItem(nullptr);
  UpdateActionStatus();

  fDeviceChange = std::make_unique<TDeviceChange>(kvplatform::KernelDeviceEvents());
  fDeviceChange->OnArrival = [this](TDeviceChange*) { DevicePlugInOutEvent(); };
  fDeviceChange->OnRemove = [this](TDeviceChange*) { DevicePlugInOutEvent(); };
  // A device whose content changed (a loop device attached or detached, a disc put in): listed anew too.
  fDeviceChange->OnDevNodesChanged = [this](TDeviceChange*) { DevicePlugInOutEvent(); };
  if (fDeviceChange->SocketHandle() >= 0) {
    fDeviceNotifier = new QSocketNotifier(fDeviceChange->SocketHandle(), QSocketNotifier::Read, this);
    connect(fDeviceNotifier, &QSocketNotifier::activated, this, [this] {
      RunGuarded("TForm1.DeviceNotifier", [this] {
        if (fDeviceChange && fDeviceChange->ReadSocket())
          QTimer::singleShot(0, this, [this] {
            RunGuarded("TDeviceChange.FirePending", [this] {
              if (fDeviceChange) fDeviceChange->FirePending();
            });
          });
      });
    });
  }
  fUSBUpdateTicks = 0;

  // The disk map and its legend fill their panels.
  for (auto [panel, control] : {std::pair<QWidget*, QWidget*>{PanelDiskMap, fGraphMap = new Tgraphmap(PanelDiskMap)},
                                std::pair<QWidget*, QWidget*>{PanelDiskMapLegend,
                                                              fGraphMapLegend = new TgraphmapLegend(PanelDiskMapLegend)}}) {
    auto* fill = new QVBoxLayout(panel);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(control);
  }
  fGraphMap->setObjectName("fGraphMap");
  fGraphMapLegend->setObjectName("fGraphMapLegend");
  LabelStatus->clear();

  fDiags = std::make_unique<TRecoveryDiags>();
  fDiags->SetScanBurstSize(static_cast<int32_t>(
      std::clamp<int64_t>(CfgInt("diskdiags", "defaultScanBurstSize", fDiags->FScanBurstSize), 512, INT32_MAX)));
  BindDiagsEvents();
  BindDiskToolActions();

  TimerStatus = Platform().CreateTimer(5000);
  TimerStatus->OnTimer = [this] { TimerStatusTimer(); };
  TimerSpinner = Platform().CreateTimer(100);
  TimerSpinner->OnTimer = [this] { TimerSpinnerTimer(); };
  TimerVolumeHint = Platform().CreateTimer(20);
  TimerVolumeHint->OnTimer = [this] { TimerVolumeHintTimer(); };
  TimerUSBUpdate = Platform().CreateTimer(1000);
  TimerUSBUpdate->OnTimer = [this] { TimerUSBUpdateTimer(); };
  TimerSearchKeyword = Platform().CreateTimer(1000);
  TimerDeviceRefresh = Platform().CreateTimer(2000, true);
  TimerDeviceRefresh->OnTimer = [this] {
    fDeviceRefreshPending = false;
    // The user may have gone on in the two seconds: a new disk list would free the disk a scan or a
    // disk tool now works on. It is made when the disk list is shown again.
    if (!OnDiskChoicePage() || (fRecovery && fRecovery->getActiveThread())) {
      Logger->Log(INFO, "TForm1.DevicePlugInOutEvent: left the disk pages, disk list not refreshed");
      fDeviceChangeMissed = true;
    } else {
      fDevicesUnchanged = false;
      ActionrefreshdiskTreeExecute(TDiskRefreshCause::DeviceChange);
    }
    // A hold whose time ran out while the list was being made ends with it, and so does one whose new
    // look found the disks the list shows: there is nothing to wait for.
    if (TimerUSBUpdate->Enabled() && (fUSBUpdateTicks == 0 || std::exchange(fDevicesUnchanged, false))) {
      TimerUSBUpdate->SetEnabled(false);
      TimerUSBUpdateStopTimer();
    }
  };
  TimerStatus->SetEnabled(true);

  setWizardHeader(Tr("wiz_welcome"), Tr("wiz_welcome_hint"));
  LabelWelcomeTitle->setText(Q(Tr("wiz_welcome")));
  LabelWelcomeText->setText(Q(Tr("wiz_welcome_hint")));
  updateCaption();
  Logger->Log(INFO, "Form1.FormCreate done");
}

void TForm1::FormActivate() {
  Logger->Log(INFO, "TForm1.FormActivate");
  if (!fFirstActivation) return;
  {
    // The stored options are the engine's before anything uses it; the dialog is not shown for it.
    TOptionsForm options(this);
    options.SetRecoveryEngine(fRecovery.get());
    options.LoadOptionsFromConfig();
    options.ApplyOptionsToEngine();
  }
  readMainSettings();
  initWizardPageContents();
  updateToolbar();
  updateWizardNavControls();
  updateWizardPageContents();
  if (ProgressForm) {
    ProgressForm->OnCancel = [this] { OnProgressFormCancel(); };
    ProgressForm->OnPaused = [this] { OnProgressFormPaused(); };
    ProgressForm->OnResumed = [this] { OnProgressFormResumed(); };
    ProgressForm->OnVisible = [this] { OnProgressFormVisible(); };
    ProgressForm->OnTick = [this] { OnProgressFormTick(); };
    ProgressForm->SetMainForm(this);
  }
  TimerStatusTimer();
  fFirstActivation = false;
  if (std::exchange(fDeviceEventBeforeShown, false)) DevicePlugInOutEvent();
}

bool TForm1::FormCloseQuery() {
  Logger->Log(INFO, "FormCloseQuery");
  return true;
}

void TForm1::FormClose() {
  Logger->Log(INFO, "TForm1.FormClose");
  if (fDiags && fDiags->FRunning) {
    Logger->Log(INFO, "Stopping diagnostic scan due to formclose event");
    fDiags->Stop();
  }
  // A desktop shared for remote recovery is not left shared once the program has ended.
  if (fRemoteRecFrm) fRemoteRecFrm->EndStartedPrograms();
  // A program ended by a signal asks nothing: the settings stay off the disk.
  if (!fEndingOnSignal) AskToSaveHeldSettings(fSettingsDiskText, this);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (ProgressForm && ProgressForm->InModalShow()) {
    // An operation runs: asked first (a close box hit by mistake must not end a long scan or save), it
    // is stopped, and the program ends once it has (its worker must not outlive the window, nor the
    // window's lock the process).
    event->ignore();
    if (fCloseWhenIdle || fAskingCloseWhileRunning) return;
    fAskingCloseWhileRunning = true;
    const int answer = Dialogs().MessageDlgDefault("other_question", Tr("other_closewhilerunning"),
                                                   TMsgDlgType::Confirmation, {mrYes, mrNo}, mrNo, this);
    fAskingCloseWhileRunning = false;
    if (answer != mrYes) {
      Logger->Log(INFO, "TForm1.FormCloseQuery: an operation runs; the user keeps it running");
      return;
    }
    Logger->Log(INFO, "TForm1.FormCloseQuery: an operation runs; it is cancelled and the window closes at its end");
    fCloseWhenIdle = true;
    auto alive = FAlive;
    auto closeOnceTold = [alive] {
      if (TForm1* form = *alive) form->CloseOnceTold();
    };
    // It may have ended while the question was open.
    if (!ProgressForm->InModalShow()) {
      QTimer::singleShot(0, this, closeOnceTold);
      return;
    }
    connect(ProgressForm, &TProgressForm::ModalShowEnded, this, closeOnceTold,
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    ProgressForm->StopByUser();
    return;
  }
  bool allow = true;
  RunGuarded("TForm1.FormCloseQuery", [&] { allow = FormCloseQuery(); });
  if (!allow) {
    event->ignore();
    return;
  }
  RunGuarded("TForm1.FormClose", [this] { FormClose(); });
  event->accept();
  // Closing the main window ends the program.
  QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void TForm1::EndOnSignal() {
  Logger->Log(INFO, "TForm1.EndOnSignal");
  fEndingOnSignal = true;
  // A window waiting for an answer in its own loop would hold the program: it is answered as its close
  // box would answer, and so is the next one its caller opens, until the main window is reached.
  if (CloseWaitingWindow()) return;
  if (ProgressForm && ProgressForm->InModalShow()) {
    if (fCloseWhenIdle) return;
    fCloseWhenIdle = true;
    auto alive = FAlive;
    connect(
        ProgressForm, &TProgressForm::ModalShowEnded, this,
        [alive] {
          if (TForm1* form = *alive) form->close();
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    ProgressForm->StopByUser();
    return;
  }
  close();
}

bool TForm1::CloseWaitingWindow() {
  QWidget* waiting = QApplication::activePopupWidget();
  if (!waiting) waiting = QApplication::activeModalWidget();
  if (!waiting || waiting == this || (ProgressForm && waiting == ProgressForm && ProgressForm->InModalShow()))
    return false;
  if (++fSignalClosedWindows > kMaxSignalClosedWindows) {
    // One that will not close: every loop is left, the body's end cleans up.
    Logger->Log(WARNING, "TForm1.EndOnSignal: a window does not close; the program ends without it");
    QCoreApplication::exit(0);
    return true;
  }
  Logger->LogFmt(INFO, "TForm1.EndOnSignal: closing %s", waiting->metaObject()->className());
  waiting->close();
  auto alive = FAlive;
  QTimer::singleShot(20, this, [alive] {
    if (TForm1* form = *alive) form->EndOnSignal();
  });
  return true;
}

void TForm1::CloseOnceTold() {
  // A finished message still to come or on screen is read before the window goes.
  if (fFinishedNotice || fShowingFinishedNotice) {
    fCloseAfterNotice = true;
    return;
  }
  close();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  RunGuarded("TForm1.FormResize", [this] { FormResize(); });
}

void TForm1::FormResize() {
  Logger->Log(INFO, "TForm1.FormResize");
  // A wider window gives the status panels their room back; a shared desktop's panel keeps its own.
  if (!StatusPanels.empty() && fWizardInitialized) FitStatusPanels(width());
}

void TForm1::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  Logger->Log(INFO, "TForm1.FormDestroy");
  // First the sink: what it reaches (the engine, the scanner, this window) goes below. Lines still
  // queued find the window gone.
  if (fLogSink) Logger->RemoveSink(fLogSink);
  fLogSink = nullptr;
  *FAlive = nullptr;
  for (auto* timer : {&TimerStatus, &TimerSpinner, &TimerVolumeHint, &TimerUSBUpdate, &TimerSearchKeyword,
                      &TimerDeviceRefresh})
    timer->reset();
  fDiags.reset();
  delete fDeviceNotifier;
  fDeviceNotifier = nullptr;
  fDeviceChange.reset();
  DetachResultViews();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DeleteTempPath();
  fFolderTreeAdapter->SetModel(nullptr);
  fTableAdapter->SetModel(nullptr);
  {
    std::lock_guard<std::mutex> g(*fViewLock);
    fTableModel.reset();
  }
  fTreeModel.reset();
  if (fRecovery) {
    // The engine waits for its worker; the worker's window calls go nowhere from now on.
    fRecovery->FListener = nullptr;
    fRecovery.reset();
  }
  fSelectedDisk = fSaveDisk = fDestDisk = nullptr;
  if (DiskManager == fDiskManager.get()) DiskManager = nullptr;
  fDiskManager.reset();
  ImageListRecoveryItem.reset();
  ImageListRecoveryItemLarge.reset();
  ImageListRecoveryItemJumbo.reset();
  QApplication::restoreOverrideCursor();
}

void TForm1::DeleteTempPath() {
  if (!fRecovery) return;
  const std::string folder = fRecovery->FTempPath;
  Logger->LogFmt(INFO, "DeleteTempPath: %s ; active=%d", folder, fDeleteTempPathSetting ? 1 : 0);
  if (folder.empty() || !DirectoryExistsUNC(folder)) return;
  // The copies opened from the results go with the folder this run made for itself: no later run
  // finds that folder again. A folder of a fixed name follows the switch.
  if (fDeleteTempPathSetting || IsRunOwnTempFolder(folder)) {
    if (!DeleteDirectoryUNC(folder)) Logger->LogFmt(WARNING, "DeleteTempPath: %s not removed", folder);
  } else {
    RemoveDirUNC(folder);  // left as it is when it holds files
  }
}

void TForm1::showSpinner(bool show) {
  Logger->LogFmt(DEBUG, "TForm1.showSpinner flag=%d", show ? 1 : 0);
  ImageSpinner->setVisible(show);
  if (TimerSpinner) TimerSpinner->SetEnabled(show);
}

void TForm1::readMainSettings() {
  fExpertMode = CfgBool("optionsform", "expertMode", false);
  MenuItemExpert->setChecked(fExpertMode);
  fOpenFileInTempNoQuestion = CfgBool("openfile", "OpenFileInTempNoQuestion", false);
  if (CheckBoxThumbnailsAutoEnlarge)
    CheckBoxThumbnailsAutoEnlarge->setChecked(CfgBool("thumbnailbrowser", "autoenlarge", true));
  fThumbnailGeneratorEnabled = CfgBool("main", "ThumbnailGeneratorEnabled", true);
  fSystemThumbsEnabled = CfgBool("main", "SystemThumbsEnabled", true);
  fBadBlksPopupEnabled = CfgBool("main", "badBlksPopupEnabled", false);
  fDeleteTempPathSetting = CfgBool("main", "deleteTempPath", false);
}

namespace {
// Each figure of the status bar says what it counts.
std::string StatusVersionText() { return TrFmt("other_statusversion", Sprintf("r%s-%s", ProgramVersionText(), "Linux-x86_64")); }
std::string StatusCountsText(int64_t messages, int64_t errors) {
  return TrFmt("other_statuscounts", ShownCount(messages), ShownCount(errors));
}
}  // namespace

int32_t TForm1::FitStatusPanels(int32_t room) {
  // The longest text each panel shows: ten million read errors, four-digit sizes and a full share, a
  // hundred million log messages.
  const int64_t big = (1024ll << 30) - (1ll << 24);
  const std::string widest[] = {TrFmt("other_diskerrors", ShownCount(9999999)),
                                TrFmt("other_freemem", FormatXOfY(big, big)),
                                TrFmt("other_freeswap", FormatXOfY(big, big)), StatusVersionText(), StatusCountsText(99999999, 9999)};
  for (size_t i = 0; i < StatusPanels.size() && i < std::size(widest); ++i) {
    QLabel probe;
    probe.setFont(StatusPanels[i]->font());
    probe.setFrameShape(StatusPanels[i]->frameShape());
    probe.setText(Q(widest[i]));
    StatusPanels[i]->setMinimumWidth(probe.sizeHint().width());
  }
  // The bar's nested layouts keep the old widths until they are worked out again.
  auto need = [this] {
    if (QLayout* bar = statusBar()->layout()) {
      bar->invalidate();
      bar->activate();
    }
    int32_t width = statusBar()->minimumSizeHint().width();
    // The size grip takes its room only once the window is shown.
    if (statusBar()->isSizeGripEnabled() && !statusBar()->isVisible()) {
      QStyle* style = statusBar()->style();
      width += style->sizeFromContents(QStyle::CT_SizeGrip, nullptr, QSize(13, 13), statusBar()).width() +
               std::max(style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing), 6);
    }
    return width;
  };
  const int32_t wanted = need();
  if (room <= 0 || wanted <= room) return wanted;
  // The screen has no room for them side by side: each panel gives up its share of what is missing,
  // so that none lies over another; a text cut short ends in an ellipsis.
  int32_t panels = 0;
  for (QLabel* panel : StatusPanels) panels += panel->minimumWidth();
  const int32_t missing = wanted - room;
  for (QLabel* panel : StatusPanels)
    panel->setMinimumWidth(std::max(16, panel->minimumWidth() - static_cast<int32_t>(
                                                                    (int64_t(missing) * panel->minimumWidth() + panels - 1) / panels)));
  return std::min(need(), room);
}

void TForm1::updateCaption() {
  const std::string version = ProgramVersionText();
  StatusPanels[3]->setText(Q(StatusVersionText()));
  std::string caption =
      Sprintf("%s (%s)", Config ? Config->GetValue("appname", "long", "") : std::string(), version);
  // The window system joins the program's name with a long dash: the disk is set off the same way.
  if (fRecovery && fRecovery->FDisk && fSelectedDisk) caption += Sprintf(" \u2014 %s", DiskPlaceName(fSelectedDisk));
  setWindowTitle(Q(caption));
}

void TForm1::enableControls(bool enable) {
  (void)enable;
  Logger->Log(INFO, "TForm1.enableControls");
}

void TForm1::expandFolderTree(const QModelIndex& node, int32_t depth) {
  if (!node.isValid() || depth <= 0) return;
  fFolderTreeAdapter->LoadNode(node);
  fFolderTree->expand(node);
  const int rows = fFolderTreeAdapter->rowCount(node);
  for (int r = 0; r < rows; ++r) expandFolderTree(fFolderTreeAdapter->index(r, 0, node), depth - 1);
}

void TForm1::setWizardContentPage(QWidget* page) {
  if (!page || PageControlWizardContent->currentWidget() == page) return;
  fPrevWizardPage = PageControlWizardContent->currentWidget();
  PageControlWizardContent->setCurrentWidget(page);
}

void TForm1::setWizardHeader(const std::string& title, const std::string& text) {
  LabelWizardHeaderTitle->setText(Q(title));
  LabelWizardHeaderText->setText(Q(text));
}

void TForm1::setResultsHeader(const std::string& title, const std::string& text) {
  fResultsHeader = {title, text};
  setWizardHeader(title, text);
}

// ---------------------------------------------------------------------------------------------------
// Timers

namespace {
// Gives the keys back once when a window it watches is activated; a hide forgets it.
class TGiveBackActivation : public QObject {
public:
  using QObject::QObject;
  std::function<void()> GiveBack;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) GiveBack = nullptr;
    if (event->type() == QEvent::WindowActivate && GiveBack) std::exchange(GiveBack, nullptr)();
    return QObject::eventFilter(watched, event);
  }
};
}  // namespace

// The pop-up only tells: it comes up beside the window the user works in, whose keys stay where they are.
void TForm1::ShowBadBlocksPopup() {
  QPointer<QWidget> focused = QApplication::focusWidget();
  TGiveBackActivation* watch = nullptr;
  for (QObject* child : BadBlksFrm->children())
    if (auto* w = dynamic_cast<TGiveBackActivation*>(child)) watch = w;
  if (!watch) {
    watch = new TGiveBackActivation(BadBlksFrm);
    BadBlksFrm->installEventFilter(watch);
  }
  watch->GiveBack = nullptr;
  if (isActiveWindow())
    watch->GiveBack = [this, focused] {
      activateWindow();
      if (focused) focused->setFocus(Qt::ActiveWindowFocusReason);
    };
  BadBlksFrm->setAttribute(Qt::WA_ShowWithoutActivating);
  BadBlksFrm->show();
}

void TForm1::ShowDiskErrors() {
  if (StatusPanels.empty()) return;
  // An earlier disk's errors are not this one's: a disk no longer in use takes its count with it.
  if (!fRecovery || !fRecovery->FDisk) {
    StatusPanels[0]->setText(QString());
    return;
  }
  // The sectors the operation could not read, as its end tells them: a copy or an image cancelled while the
  // read-ahead was in a bad area does not count the sectors read ahead but never written.
  int64_t errors = fRecovery->FDisk->GetReadErrorCount();
  if (fUnreadToldDisk == fRecovery->FDisk)
    errors = fUnreadTold;
  else if (dynamic_cast<TDiskToolRecoveryThread*>(fRecovery->getActiveThread()))
    errors = std::max<int64_t>(fRecovery->LiveUnreadBlocks(), 0);
  StatusPanels[0]->setText(Q(TrFmt("other_diskerrors", ShownCount(errors))));
}

void TForm1::TimerStatusTimer() {
  if (fRecovery && fRecovery->FDisk) {
    const int64_t errors = fRecovery->FDisk->GetReadErrorCount();
    if (BadBlksFrm) {
      if (errors == 0)
        BadBlksFrm->FCanShow = true;
      else if (fBadBlksPopupEnabled && !BadBlksFrm->isVisible() && BadBlksFrm->FCanShow && !MessageWindowOpen())
        ShowBadBlocksPopup();
    }
  }
  ShowDiskErrors();
  uint64_t totalPhys = 0, availPhys = 0, totalPage = 0, availPage = 0;
  Platform().MemoryStatus(totalPhys, availPhys, totalPage, availPage);
  StatusPanels[1]->setText(Q(TrFmt("other_freemem", FormatXOfYShown(static_cast<int64_t>(availPhys),
                                                                static_cast<int64_t>(totalPhys)))));
  // Without swap the share would be of a made-up total: the panel says none of none.
  const std::string swap = totalPage > 0 ? FormatXOfYShown(static_cast<int64_t>(availPage), static_cast<int64_t>(totalPage))
                                         : TrFmt("other_x_of_y", FormatSizeShown(0), FormatSizeShown(0));
  StatusPanels[2]->setText(Q(TrFmt("other_freeswap", swap)));
  StatusPanels[4]->setText(
      Q(StatusCountsText(Logger->MessageCount.load(), fRecovery ? fRecovery->FFatalErrorCounter : 0)));
}

void TForm1::TimerSpinnerTimer() {
  if (ImageListSpinner.empty()) return;
  if (fSpinnerFrame < 0 || fSpinnerFrame >= static_cast<int32_t>(ImageListSpinner.size())) fSpinnerFrame = 0;
  ImageSpinner->setPixmap(ImageListSpinner[static_cast<size_t>(fSpinnerFrame)]);
  if (++fSpinnerFrame >= static_cast<int32_t>(ImageListSpinner.size())) fSpinnerFrame = 0;
}

void TForm1::TimerVolumeHintTimer() {
  int32_t& t = fVolumeHintTicks;
  int32_t& a = fVolumeHintIndex;
  if (t <= 0) {
    a = 10;
    ++t;
  } else if (a > 5) {
    const int32_t p = std::max(1, 20 - t);
    const double swing = std::nearbyint(a * std::sin(2.0 * M_PI * t / p));
    ImageSelectVolumeHint->move(ImageSelectVolumeHintBack->x() + 5 + a + static_cast<int>(swing),
                                ImageSelectVolumeHint->y());
    if (t % 5 == 0 && a > 0) --a;
    ++t;
  } else {
    t = 0;
    TimerVolumeHint->SetEnabled(false);
  }
}

void TForm1::HoldNavigationForDevices() {
  const bool starting = !TimerUSBUpdate->Enabled();
  // Counted from this event, not added to what is left: a burst holds no longer than its last event.
  fUSBUpdateTicks = kDeviceHoldTicks;
  // A full period from now: the count does not run down while events keep coming.
  TimerUSBUpdate->SetEnabled(true);
  if (starting) TimerUSBUpdateStartTimer();
}

void TForm1::TimerUSBUpdateStartTimer() {
  ActionContinue->setEnabled(false);
  ActionGoBack->setEnabled(false);
  const QString why = Q(Tr("wiz_devicehold"));
  BitBtnWizardContinue->setToolTip(why);
  BitBtnWizardBack->setToolTip(why);
  statusBar()->showMessage(why);
}

void TForm1::TimerUSBUpdateTimer() {
  if (fUSBUpdateTicks > 0) --fUSBUpdateTicks;
  // The list the event asked for is made first; that is at most two seconds after the burst began.
  if (fUSBUpdateTicks > 0 || fDeviceRefreshPending) return;
  TimerUSBUpdate->SetEnabled(false);
  TimerUSBUpdateStopTimer();
}

void TForm1::TimerUSBUpdateStopTimer() {
  fUSBUpdateTicks = 0;
  BitBtnWizardContinue->setToolTip(QString());
  BitBtnWizardBack->setToolTip(QString());
  statusBar()->clearMessage();
  // What the page allows now, whatever it allowed when the hold began: a disk chosen or an image loaded
  // meanwhile counts, a disk gone meanwhile does not.
  updateWizardNavControls();
  updateContinueForPage();
}

std::string TForm1::ChosenDiskGoneName() {
  if (!fSelectedDisk || fDiskListHolds > 0 || (fRecovery && fRecovery->getActiveThread())) return "";
  TWinDisk* device = nullptr;
  TDisk* disk = fSelectedDisk;
  for (int depth = 0; disk && !device && depth < 64; ++depth) {
    device = dynamic_cast<TWinDisk*>(disk);
    TDisk* below = disk->InnerDisk() ? disk->InnerDisk() : disk->ParentDisk();
    if (below == disk) break;
    disk = below;
  }
  return device && !device->StillTheListedDisk() ? DiskListName(fSelectedDisk) : std::string();
}

bool TForm1::OnDiskChoicePage() const {
  const QWidget* page = PageControlWizardContent->currentWidget();
  return page == TabSheetWizardWelcome || page == TabSheetWizardChooseMediaType || page == TabSheetWizardSelectVolume;
}

void TForm1::DevicePlugInOutEvent() {
  const bool autoRefresh = CfgBool("main", "autoRefreshDevices", true);
  Logger->LogFmt(INFO, "TForm1.DevicePlugInOutEvent: plugin/out event occured. AutoRefreshDevices=%d",
                 autoRefresh ? 1 : 0);
  if (!autoRefresh) return;
  // The window is made but not yet set up (the language question may still be open): its pages and
  // actions are not there to be refreshed.
  if (fFirstActivation) {
    Logger->Log(INFO, "TForm1.DevicePlugInOutEvent: the window is not set up yet; the event is taken once it is");
    fDeviceEventBeforeShown = true;
    return;
  }
  if (!OnDiskChoicePage()) {
    fDeviceChangeMissed = true;
    // The pages that work on the chosen disk offer nothing once its device no longer holds it.
    if (const std::string gone = ChosenDiskGoneName(); !gone.empty()) LeavePagesOfGoneDisk(gone);
    return;
  }
  // The Welcome page shows no disk: nothing there waits for the new list.
  if (PageControlWizardContent->currentWidget() != TabSheetWizardWelcome) HoldNavigationForDevices();
  // One refresh for a burst of events: a second event inside the delay only extends the block.
  if (!fDeviceRefreshPending) {
    fDeviceRefreshPending = true;
    TimerDeviceRefresh->SetEnabled(true);
  }
}


// ---------------------------------------------------------------------------------------------------
// Log sink and progress window events

void TForm1::OnLogMessage(TLogLevel level, const std::string& text) {
  auto alive = FAlive;
  // Told here, on the thread that logs: the line reaches the window later, from a queue that also holds
  // what other threads logged.
  const bool fromWorker = OnRecoveryWorkerThread();
  MainThreadQueue().Post([alive, level, text, fromWorker] {
    if (TForm1* form = *alive) form->LogMessageOnWindowThread(level, text, fromWorker);
  });
}

namespace {
// A log line without the name of the class that wrote it ("TFATVolumeItem > ..."): the user reads the
// reason, not the program's insides.
std::string WithoutClassName(const std::string& text) {
  const size_t mark = text.find(" > ");
  if (mark == std::string::npos || mark < 2 || text[0] != 'T') return text;
  for (size_t i = 0; i < mark; ++i)
    if (!std::isalnum(static_cast<unsigned char>(text[i])) && text[i] != '_') return text;
  return text.substr(mark + 3);
}
}  // namespace

void TForm1::LogMessageOnWindowThread(TLogLevel level, const std::string& text, bool fromWorker) {
  // A few distinct lines say why; a worker failing on every item must not grow the list without end.
  // Only the worker's own lines: a disk the window could not open while listing disks is no reason of
  // the operation's.
  if (fCollectWorkerErrors && fromWorker && level == ERROR && fWorkerErrors.size() < 5) {
    const std::string why = WithoutClassName(text);
    if (std::find(fWorkerErrors.begin(), fWorkerErrors.end(), why) == fWorkerErrors.end()) fWorkerErrors.push_back(why);
  }
  if (fDiags && fDiags->FRunning && MemoLog) {
    if (MemoLog->blockCount() > 1000) MemoLog->clear();
    const std::string time = QLocale().toString(QTime::currentTime(), QLocale::LongFormat).toStdString();
    MemoLog->appendPlainText(Q(time + Sprintf(" %-8s:  ", LogLevelName(level)) + text));
  }
  if (fRecovery) fRecovery->fireLogMessage(static_cast<int32_t>(level), text);
}

void TForm1::OnProgressFormVisible() {
  Logger->Log(INFO, "TForm1.OnProgressFormVisible");
  fLivePercentShown = -1.0;
  fLiveUnreadSeen = 0;
}

void TForm1::OnProgressFormTick() {
  if (!ProgressForm || !ProgressForm->isVisible() || !fRecovery || !fRecovery->getActiveThread()) return;
  // One read over a damaged area takes minutes, and the operation reports nothing meanwhile: the
  // window shows how far the reading has come.
  const double live = fRecovery->LivePercent();
  if (live >= 0.0 && !ProgressForm->Paused() && live > ProgressForm->Percent()) {
    fLivePercentShown = live;
    ProgressForm->SetProgress(live);
  }
  const int64_t unread = fRecovery->LiveUnreadBlocks();
  std::string note;
  if (unread > 0) {
    const std::string sectors = SectorsShown(unread, fRecovery->FDisk ? fRecovery->FDisk->GetBlockSize() : 512);
    // Failing sectors met since the last tick: the reading is in a damaged area now.
    note = TrFmt(unread > fLiveUnreadSeen ? "progressfrm_damagedarea" : "progressfrm_unreadsofar", sectors);
    // A long bad area costs a failing read per sector: the option that skips ahead is named.
    if (unread >= kLongBadArea && !fRecovery->hasOption(TRecoveryOption::fastSkipBadBlocks))
      note += "\n" + TrFmt("progressfrm_fastskip", Tr("opt_tabSheetBadBlockMgr_cbfastbadblkskipping"),
                           TrFmt("other_menupath", TrFmt("other_menupath", Tr("menu_extras"), Tr("action_options")),
                                 Tr("opt_tabSheetBadBlockMgr")));
  }
  fLiveUnreadSeen = unread;
  ProgressForm->SetNote(note);
}

void TForm1::OnProgressFormPaused() {
  // The progress window keeps the elapsed time across the pause itself.
  Logger->Log(INFO, "TForm1.OnProgressFormPaused");
  if (fRecovery)
    if (TRecoveryThread* worker = fRecovery->getActiveThread()) worker->requestPause();
}

void TForm1::OnProgressFormResumed() {
  Logger->Log(INFO, "TForm1.OnProgressFormResumed");
  if (fRecovery)
    if (TRecoveryThread* worker = fRecovery->getActiveThread()) worker->resume();
}

void TForm1::OnProgressFormCancel() {
  Logger->Log(INFO, "TForm1.OnProgressFormCancel");
  if (fRecovery)
    if (TRecoveryThread* worker = fRecovery->getActiveThread()) worker->requestCancel();
}

void TForm1::BitBtnWizardProgressCancelClick() {
  Logger->Log(INFO, "TForm1.BitBtnWizardProgressCancelClick");
  BitBtnWizardProgressCancel->setEnabled(false);
  updateWizardNavControls();
}

void TForm1::OptionsChanged() { readMainSettings(); }

// ---------------------------------------------------------------------------------------------------
// Results

bool TForm1::selectSourceDisk(TDisk* disk) {
  fSelectedDisk = disk;
  fScanDone = false;
  fUnreadToldDisk = nullptr;
  const bool opened = fRecovery->setDisk(disk);
  ShowDiskErrors();
  if (!opened) {
    Logger->LogFmt(ERROR, "TForm1.selectSourceDisk: cannot open %s", disk ? disk->GetName() : std::string());
    // The reader's own reason where it gave one.
    const std::string name = disk ? disk->GetName() : std::string();
    const std::string why = disk ? disk->OpenFailure() : std::string();
    // Not chosen, before the message: a device event while it is open would list the disks anew, choose
    // this one again and say it all over, and free the disk the caller still holds. The new list is made
    // once the message has closed, with nothing chosen.
    fSelectedDisk = nullptr;
    updateCaption();
    const TDiskListHold hold(*this);
    MessageDlg("gui_Error", why.empty() ? TrFmt("other_cannotopendisk", name) : TrFmt("other_cannotopendisk_why", name, ReasonShown(why)),
               TMsgDlgType::Error, {mrOk}, this);
    return false;
  }
  updateCaption();
  if (fSettingsDiskText.empty() && Config && Config->UserLayer && LiesOnRecoverySource(Config->UserLayer->FileName))
    fSettingsDiskText = DiskAsKnown(disk);
  // Once per run: the chosen disk holds folders of ours, which are kept off it while it is read.
  TellOwnFilesOnSource(this);
  return true;
}


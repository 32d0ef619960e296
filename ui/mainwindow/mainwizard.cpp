// The wizard: its pages' contents, Continue and Back, the header's step, the three picture strips,
// the commands' captions and switches, and the source disk tree with its image and RAID sources.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPersistentModelIndex>
#include <QRegularExpression>
#include <QScrollBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "core/config.h"
#include "core/environment.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "core/unicodeprocess.h"
#include "core/unicodestream.h"
#include "storage/cacheddisk.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "engine/recoverydiags.h"
#include "engine/recoverymounter.h"
#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "storage/platform/sourceguard.h"
#include "storage/platform/windisk.h"
#include "storage/raiddisk.h"
#include "storage/raidtypes.h"
#include "storage/vmdkdisk.h"
#include "ui/dialogs/badblksfrm.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/mainwindow/diskquestions.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/raidform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/mainwindow/windowpictures.h"
#include "ui/views/chooser.h"
#include "ui/views/dialogservice.h"
#include "ui/views/diskviewer.h"
#include "ui/views/gradientheader.h"
#include "ui/views/platformservice.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/systemimagelist.h"
#include "ui/views/systemreasons.h"

using enum TLogLevel;

namespace {
constexpr int kDiskRole = Qt::UserRole + 1;
// What the row's disk is (DiskIdentity): a new disk list finds the row of the same disk again.
constexpr int kIdentityRole = Qt::UserRole + 3;
// The group of a top-level row: the machine's devices first, then what the person added (images, RAID
// sets), each group in the order its rows came.
constexpr int kGroupRole = Qt::UserRole + 4;

const char* const kMediaHints[5] = {"media_harddrive_hint", "media_memorycard_hint", "media_optical_hint",
                                    "media_multimedia_hint", "media_raid_hint"};
struct TScenarioRow {
  const char *Caption, *Hint, *Visible;
  bool VisibleDef;
  const char* Enabled;
};
const TScenarioRow kScenarios[7] = {
    {"op_explore", "op_explore_hint", "visibleScanBrowse", true, "enableScanBrowse"},
    {"op_deleted", "op_deleted_hint", "visibleScanDeletedFiles", true, "enableScanDeletedFiles"},
    {"op_formatted", "op_formatted_hint", "visibleScanLostFiles", true, "enableScanLostFiles"},
    {"op_volumes", "op_volumes_hint", "visibleScanLostVolumes", true, "enableScanLostVolumes"},
    {"op_wipe", "op_wipe_hint", "visibleScanWipe", true, "enableScanWipe"},
    {"op_diskdiags", "op_diskdiags_hint", "visibleScanDiskDiags", false, "enableScanDiskDiags"},
    {"op_disktools", "op_disktools_hint", "visibleScanDiskTools", false, "enableScanDiskTools"}};
const char* const kToolHints[7] = {"op_disktools_createimage_hint", "op_disktools_restoreimage_hint",
                                   "op_disktools_copydisk_hint",    "op_disktools_cleanupdisk_hint",
                                   "op_disktools_wipedisk_hint",    "op_disktools_viewdisk_hint",
                                   "op_disktools_refreshdisk_hint"};

// Commands: caption key, hint key, visibility switch and its default ("" where another rule decides).
struct TActionRow {
  const char *Name, *Caption, *Hint, *Visible;
  bool VisibleDef;
};
const TActionRow kActions[] = {
    {"ActionAbout", "action_about", "hint_about", "actionAboutVisible", true},
    {"ActionCreateImageFile", "action_createimage", "hint_createimagefile", "actionCreateImageFileVisible", true},
    {"ActionExit", "action_exit", "hint_exit", "actionExitVisible", true},
    {"ActionHelp", "action_help", "hint_help", "actionHelpVisible", true},
    {"ActionLoadImageFile", "action_loadimage", "hint_loadimagefile", "ActionLoadImageFileVisible", true},
    {"ActionOptions", "action_options", "hint_options", "actionOptionsVisible", true},
    {"ActionReconstructRAID", "action_raid", "hint_reconstructraid", "", true},
    {"ActionrefreshdiskTree", "action_refreshdiskTree", "hint_refreshdiskTree", "ActionrefreshdiskTreeVisible", true},
    {"ActionSave", "action_save", "hint_save", "", true},
    {"ActionOpenSavePath", "action_opensavepath", "hint_opensavepath", "", true},
    {"ActionWipeItem", "action_wipeitem", "hint_wipe", "", true},
    {"ActionProperties", "action_properties", "", "ActionPropertiesVisible", true},
    {"ActionSaveFolderReport", "action_saveFolderReport", "hint_CreateFolderReport", "ActionSaveFolderReportVisible", true},
    {"ActionSearch", "action_search", "hint_search", "ActionSearchVisible", true},
    {"ActionSelectAll", "action_selectall", "hint_selectall", "ActionSelectAllVisible", true},
    {"ActionOpenLogFile", "action_openlogfile", "hint_openlogfile", "ActionOpenLogFileVisible", true},
    {"ActionRestoreImageFile", "action_restoreimage", "", "ActionRestoreImageFileVisible", true},
    {"ActionDiskInfo", "action_diskinfo", "", "actionDiskInfoVisible", true},
    {"ActionRemoteRecovery", "action_remoterecovery", "hint_remoterecovery", "ActionRemoteRecoveryVisible", true},
    {"ActionCertMgr", "action_certmgr", "hint_certmgr", "ActionCertMgrVisible", true},
    {"ActionOSDiskAdmin", "action_osdiskadmin", "hint_osdiskadmin", "ActionOSDiskAdminVisible", true},
    {"ActionResizeItem", "action_resize", "hint_resizeitem", "", true},
    {"ActionRenameItem", "action_rename", "hint_renameitem", "", true},
    {"ActionView", "action_view", "hint_view", "", true},
    {"ActionViewDisk", "action_viewdisk", "", "actionViewDiskVisible", true},
    {"ActionViewScanReport", "action_scanreport", "", "actionViewScanReportVisible", true},
    {"ActionWipeDisk", "action_wipedisk", "", "actionWipeDiskVisible", true},
    {"ActionRefreshDisk", "action_Refreshdisk", "", "actionRefreshDiskVisible", true},
    {"ActionContinue", "action_continue", "", "", true},
    {"ActionGoBack", "action_goback", "", "", true},
    {"ActionEmailRec", "action_emailrecovery", "hint_emailrecovery", "actionEmailRecVisible", false},
    {"ActionFuzzySearch", "action_fuzzysearch", "hint_fuzzysearch", "", true},
    {"ActionAddToScanReport", "action_addtoscanreport", "hint_addtoscanreport", "actionAddToScanReportVisible", true},
    {"ActionSkipItem", "action_skipitem", "hint_skipitem", "actionSkipItemVisible", true},
    {"ActionCopyDisk", "action_copydisk", "", "actionCopyDiskVisible", true},
    {"ActionCleanupDisk", "action_CleanupDisk", "", "actionCleanUpDiskVisible", true},
    // These five show in the main menu too, under the captions of their pop-up entries.
    {"ActionSaveOpenFP", "popupmenumain_saveopenfp", "hint_saveopen", "", true},
    {"ActionOpenItem", "popupmenumain_open", "hint_openitem", "", true},
    {"ActionExportEFS", "popupmenumain_exportefs", "hint_exportefs", "", true},
    {"ActionImportEFS", "popupmenumain_importefs", "hint_importefs", "", true},
    {"ActionParentFolder", "popupmenumain_parentfolder", "hint_parentfolder", "", true},
};

void ActionRule(QAction* a, bool visible, bool enabled) {
  a->setVisible(visible);
  a->setEnabled(enabled);
}

// A command's tip, where the pointer rests on it in a menu or the tool bar and in the status bar: what it
// does, or while it is greyed why.
void CommandTip(QAction* a, bool enabled, const char* key, const char* whyGreyedKey) {
  const QString tip = Q(Tr(enabled ? key : whyGreyedKey));
  a->setToolTip(tip);
  a->setStatusTip(tip);
}

// A push button that mirrors an action's text, enabled and visible state and triggers it.
void BindButton(QPushButton* button, QAction* action) {
  auto sync = [button, action] {
    button->setText(action->text());
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
  };
  QObject::connect(action, &QAction::changed, button, sync);
  QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
  sync();
}

QLabel* WrapLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setWordWrap(true);
  return l;
}
}  // namespace

QTreeView* NewVolumeTreeView(QWidget* parent, const char* name, QStandardItemModel* model) {
  auto* view = new QTreeView(parent);
  view->setObjectName(name);
  // The disk lists' column titles stand on the program's own gradient header.
  auto* header = new TGradientHeaderControl(Qt::Horizontal, view);
  header->setObjectName(QString(name) + "Header");
  header->setStretchLastSection(true);
  view->setHeader(header);
  view->setIconSize(QSize(32, 32));
  view->setUniformRowHeights(true);
  view->setStyleSheet("QTreeView::item { min-height: 32px; }");
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  model->setHorizontalHeaderLabels({Q(Tr("vol_volumes")), Q(Tr("vol_type")), Q(Tr("vol_size"))});
  view->setModel(model);
  FitVolumeColumns(view);
  return view;
}

void FitVolumeColumns(QTreeView* view) {
  // The design's widths, wider where the titles or the shown rows need it in the user's font and
  // language; a list wider than its place scrolls sideways rather than cutting a name.
  static constexpr int kDesignWidths[] = {300, 120, 100};
  view->ensurePolished();
  // The tree's own measure of its shown rows, with the indent of the volumes under their disk.
  const QAbstractItemView* rows = view;
  for (int c = 0; c < 3; ++c)
    view->setColumnWidth(c, std::max({kDesignWidths[c], view->header()->sectionSizeHint(c), rows->sizeHintForColumn(c)}));
}

QAction* TForm1::Action(const char* name) {
  if (QString(name) == "ActionContinue") return ActionContinue;
  if (QString(name) == "ActionGoBack") return ActionGoBack;
  if (auto* a = findChild<QAction*>(name, Qt::FindDirectChildrenOnly)) return a;
  auto* a = new QAction(this);
  a->setObjectName(name);
  return a;
}

// ---------------------------------------------------------------------------------------------------
// Pages

TWizPage TForm1::WizPageOf(QWidget* page) const {
  for (int i = 0; i <= static_cast<int>(TWizPage::DiskTools); ++i)
    if (ContentPageOf(static_cast<TWizPage>(i)) == page) return static_cast<TWizPage>(i);
  return TWizPage::Welcome;
}

QWidget* TForm1::ContentPageOf(TWizPage page) const {
  switch (page) {
    case TWizPage::Welcome: return TabSheetWizardWelcome;
    case TWizPage::ChooseMediaType: return TabSheetWizardChooseMediaType;
    case TWizPage::SelectVolume: return TabSheetWizardSelectVolume;
    case TWizPage::SelectSaveVol: return TabSheetWizardSelectSaveVol;
    case TWizPage::Scenario: return TabSheetWizardScenario;
    case TWizPage::Check: return TabSheetWizardCheck;
    case TWizPage::Recover: return TabSheetWizardRecover;
    case TWizPage::DiskDiags: return TabSheetWizardDiskDiags;
    case TWizPage::DiskTools: return TabSheetWizardDiskTools;
  }
  return TabSheetWizardWelcome;
}

TWizState TForm1::WizardState() const {
  TWizState s;
  s.Page = WizPageOf(PageControlWizardContent->currentWidget());
  s.S = ChooserScenario && ChooserScenario->Selected() ? ChooserScenario->Selected()->ItemID : -1;
  s.T = ChooserDiskTools && ChooserDiskTools->Selected() ? ChooserDiskTools->Selected()->ItemID : -1;
  s.CopyMode = fCopyDiskSelected;
  s.DisableSaveDialog = CfgBool("save", "disableSaveDialog", false);
  s.SaveEditEmpty = !EditSaveVolPath || EditSaveVolPath->text().isEmpty();
  return s;
}

void TForm1::initWizardPageContents() {
  Logger->Log(INFO, "TForm1.initWizardPageContents");
  updateCaption();
  PanelWizardHeader->hide();
  setWizardContentPage(TabSheetWizardWelcome);

  // Header step, navigation buttons and the blank navigation page.
  LabelWizardHeaderStep = new QLabel(PanelWizardHeader);
  LabelWizardHeaderStep->setObjectName("LabelWizardHeaderStep");
  if (auto* hl = qobject_cast<QHBoxLayout*>(PanelWizardHeader->layout())) hl->insertWidget(1, LabelWizardHeaderStep);
  auto* navLayout = qobject_cast<QHBoxLayout*>(TabSheetWizardNavigation->layout());
  GroupBoxLegend = new QWidget(TabSheetWizardNavigation);
  GroupBoxLegend->setObjectName("GroupBoxLegend");
  auto* legend = new QHBoxLayout(GroupBoxLegend);
  // Each word beside the folder picture it explains.
  for (auto [image, picture, label, key] : {std::tuple{"ImageLegendLost", "wiz_legend_lost", "LabelLostFolder", "wiz_legend_lost"},
                                            std::tuple{"ImageLegendNormal", "wiz_legend_normal", "LabelNormalFolder", "wiz_legend_Normal"}}) {
    auto* icon = new QLabel(GroupBoxLegend);
    icon->setObjectName(image);
    LoadPNG4(icon, picture);
    auto* text = new QLabel(Q(Tr(key)), GroupBoxLegend);
    text->setObjectName(label);
    legend->addWidget(icon);
    legend->addWidget(text);
    legend->addSpacing(8);
  }
  GroupBoxLegend->hide();
  navLayout->insertWidget(0, GroupBoxLegend);
  BitBtnWizardBack = new QPushButton(TabSheetWizardNavigation);
  BitBtnWizardBack->setObjectName("BitBtnWizardBack");
  BitBtnWizardContinue = new QPushButton(TabSheetWizardNavigation);
  BitBtnWizardContinue->setObjectName("BitBtnWizardContinue");
  BitBtnWizardContinue->setLayoutDirection(Qt::RightToLeft);  // glyph on the right
  LoadPNG5(BitBtnWizardBack, "btn_back");
  LoadPNG5(BitBtnWizardContinue, "btn_forward");
  navLayout->addWidget(BitBtnWizardBack);
  navLayout->addWidget(BitBtnWizardContinue);
  // Where Continue is hidden (the results page) it keeps its place: Back must not move under a pointer
  // that has just clicked Continue, or the second click of a double click goes back.
  QSizePolicy keepPlace = BitBtnWizardContinue->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);
  BitBtnWizardContinue->setSizePolicy(keepPlace);
  TabSheetWizardBlank = new QWidget(PageControlWizardNavigation);
  TabSheetWizardBlank->setObjectName("TabSheetWizardBlank");
  PageControlWizardNavigation->addWidget(TabSheetWizardBlank);
  PageControlWizardNavigation->setCurrentWidget(TabSheetWizardNavigation);

  // Commands: captions, then switches, then hints.
  for (const TActionRow& row : kActions) {
    QAction* a = Action(row.Name);
    if (*row.Caption) a->setText(Q(Tr(row.Caption)));
    if (*row.Visible) a->setVisible(CfgBool("main", row.Visible, row.VisibleDef));
    if (*row.Hint) a->setToolTip(Q(Tr(row.Hint)));
  }
  ActionContinue->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
  ActionGoBack->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
  // Their keys are looked at before any control of the window gets them (WizardKey).
  qApp->installEventFilter(this);
  addAction(ActionContinue);
  addAction(ActionGoBack);
  Action("ActionFuzzySearch")->setCheckable(true);
  Action("ActionFuzzySearch")->setChecked(CfgBool("fuzzysearch", "actionFuzzySearchChecked", false));
  BindButton(BitBtnWizardBack, ActionGoBack);
  BindButton(BitBtnWizardContinue, ActionContinue);
  // Return on a focused Back goes back; anywhere else on a wizard page it presses Continue.
  BitBtnWizardBack->setAutoDefault(true);
  BitBtnWizardContinue->setAutoDefault(true);
  Action("ActionLoadImageFile")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  Action("ActionSave")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(ActionContinue, &QAction::triggered, this, [this] { RunGuarded("TForm1.ActionContinueExecute", [this] { WizardContinue(); }); });
  connect(ActionGoBack, &QAction::triggered, this, [this] { RunGuarded("TForm1.ActionGoBackExecute", [this] { WizardGoBack(); }); });
  // Escape goes Back wherever the page offers Back, once per press (a held key moves one page).
  auto* escapeBack = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escapeBack->setObjectName("ShortcutEscapeBack");
  escapeBack->setAutoRepeat(false);
  connect(escapeBack, &QShortcut::activated, this, [this] {
    if (!BitBtnWizardBack->isVisible() || !BitBtnWizardBack->isEnabled()) return;
    RunGuarded("TForm1.ActionGoBackExecute", [this] { WizardGoBack(); });
  });
  if (auto* toolbar = findChild<QToolBar*>("ToolBar1")) {
    // A tool button is an action of its own that mirrors and triggers its command, so that it can be
    // hidden while the command stays in the menu: the two image buttons show only on the volume page,
    // the others follow their command and their own switch.
    struct TToolButton {
      const char *Button, *Command, *Switch;
    };
    static const TToolButton kButtons[] = {
        {"ToolButtonLoadImageFile", "ActionLoadImageFile", nullptr},
        {"ToolButtonCreateImageFile", "ActionCreateImageFile", nullptr},
        {"ToolButtonRAID", "ActionReconstructRAID", "ToolButtonRaidVisible"},
        {"ToolButtonRefreshDiskList", "ActionrefreshdiskTree", "ToolButtonRefreshDiskListVisible"},
        {"ToolButtonSave", "ActionSave", "ToolButtonSaveVisible"},
        {nullptr, "ActionOpenSavePath", nullptr},
        {nullptr, "ActionWipeItem", nullptr},
        {"ToolButtonOptions", "ActionOptions", "ToolButtonOptionsVisible"},
        {"ToolButtonAbout", "ActionAbout", "ToolButtonAboutVisible"},
    };
    for (const TToolButton& t : kButtons) {
      if (!t.Button) {
        toolbar->addAction(Action(t.Command));
        continue;
      }
      QAction* b = Action(t.Button);
      QAction* c = Action(t.Command);
      b->setProperty("command", QString(t.Command));
      const bool shown = !t.Switch || CfgBool("main", t.Switch, true);
      const bool followsCommand = t.Switch != nullptr;
      auto sync = [b, c, shown, followsCommand] {
        b->setText(c->text());
        b->setToolTip(c->toolTip());
        b->setIcon(c->icon());
        b->setEnabled(c->isEnabled());
        if (followsCommand) b->setVisible(shown && c->isVisible());
      };
      connect(c, &QAction::changed, b, sync);
      connect(b, &QAction::triggered, c, &QAction::trigger);
      sync();
      toolbar->addAction(b);
    }
  }
  connect(Action("ActionLoadImageFile"), &QAction::triggered, this,
          [this] { RunGuarded("TForm1.ActionLoadImageFileExecute", [this] { ActionLoadImageFileExecute(); }); });
  connect(Action("ActionReconstructRAID"), &QAction::triggered, this,
          [this] { RunGuarded("TForm1.ActionReconstructRAIDExecute", [this] { ActionReconstructRAIDExecute(); }); });
  connect(Action("ActionrefreshdiskTree"), &QAction::triggered, this,
          [this] { RunGuarded("TForm1.ActionrefreshdiskTreeExecute", [this] { ActionrefreshdiskTreeExecute(); }); });

  // Menu captions. The menus were built with the window, before the user chose the language.
  static const std::pair<const char*, const char*> kMenuCaptions[] = {
      {"MenuItemFile", "menu_file"},     {"MenuItemEdit", "menu_edit"},         {"MenuItemSearch", "menu_search"},
      {"MenuItemExtras", "menu_extras"}, {"MenuItemExpert", "menu_expert"},     {"MenuItemDebugMenu", "menu_debug"},
      {"MenuItemHelp", "menu_help"}};
  // Each menu gets an Alt key of its own: the first free letter of a word's start, else of any place.
  QSet<QChar> menuKeys;
  for (const auto& [name, key] : kMenuCaptions)
    if (auto* m = findChild<QMenu*>(name); m && name != std::string("MenuItemDebugMenu"))
      m->setTitle(WithMnemonic(Q(Tr(key)), menuKeys));
  if (auto* m = findChild<QMenu*>("MenuItemDebugMenu")) m->setTitle(WithMnemonic(Q(Tr("menu_debug")), menuKeys));
  // Back and Continue are on every page: their Alt keys are neither a menu's nor each other's.
  QSet<QChar> pageKeys = menuKeys;
  ActionGoBack->setText(WithMnemonic(Q(Tr("wiz_goback")), pageKeys));
  ActionContinue->setText(WithMnemonic(Q(Tr("wiz_continue")), pageKeys));
  MenuItemExpert->setText(Q(Tr("menuitem_expertmode")));
  for (const auto& [name, key] : {std::pair{"ActionDebugFull", "menu_debugfull"},
                                  std::pair{"ActionDebugSimCrash", "menu_simcrash"},
                                  std::pair{"ActionTestDeletedScan", "menu_testdeletedscan"}})
    Action(name)->setText(Q(Tr(key)));
  MenuItemSimCorruptDisk->setText(Q(Tr("menu_simcorruptdisk")));
  MenuItemSimReadErrors->setText(Q(Tr("menu_simreaderrors")));

  // The Debug menu follows the -DEBUG switch in any letter case.
  MenuItemDebug = Action("MenuItemDebug");
  MenuItemDebug->setText(findChild<QMenu*>("MenuItemDebugMenu") ? findChild<QMenu*>("MenuItemDebugMenu")->title()
                                                                   : Q(Tr("menu_debug")));
  MenuItemDebug->setVisible(false);
  for (const std::string& arg : CmdLineArgs())
    if (QString::fromStdString(arg).toUpper() == "-DEBUG") {
      Logger->SetLogLevel(TLogLevel::DEBUG);
      MenuItemDebug->setVisible(true);
    }

  // Picture lists. The strips and trees refer to pictures by number, so a picture that is missing or
  // unreadable keeps its place as an empty one instead of moving every later picture up.
  const QSize big(64, 64), small(32, 32);
  auto load = [](std::vector<QPixmap>& list, QSize size, const auto& names) {
    for (const char* n : names) {
      const size_t before = list.size();
      try {
        LoadPNG3(&list, size, n);
      } catch (const std::exception& e) {
        Logger->LogFmt(WARNING, "picture %s: %s", n, e.what());
      }
      if (list.size() == before) list.emplace_back();
    }
  };
  load(ImageListVolumeTypes, small, kVolumeTypePictures);
  load(ImageListMediaTypes, big, kMediaPictures);
  load(ImageListScenarioTypes, big, kScenarioPictures);
  load(ImageListDiskTools, big, kDiskToolPictures);
  LoadActionPictures();
  LoadRecoveryItemPictures();

  // Welcome page.
  const std::string longName = CfgStr("appname", "long", "");
  LabelWelcomeTitle->setText(Q(TrFmt("wiz_welcome_top1", longName)));
  LabelWizardWelcome2->setText(Q(TrFmt("wiz_welcome_top2", CfgStr("about", "company", ""))));
  // The picture's switches are named after the picture.
  const std::string rightPicture = "wiz_welcome_right";
  if (CfgBool("main", rightPicture + "_enabled", false)) {
    LabelWelcomeTitle->hide();
    LabelWizardWelcome2->hide();
    // Auto-size: the control takes the picture's size; stretch: the picture fills the control.
    const bool autoSize = CfgBool("main", rightPicture + "_autosize", false);
    ImageWizardWelcomeRight->setScaledContents(CfgBool("main", rightPicture + "_stretch", false));
    LoadPNG4(ImageWizardWelcomeRight, rightPicture);
    const QPixmap picture = ImageWizardWelcomeRight->pixmap();
    if (autoSize && !picture.isNull())
      ImageWizardWelcomeRight->setFixedSize(picture.size());
    else
      ImageWizardWelcomeRight->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ImageWizardWelcomeRight->show();
  }
  LabelWelcomeText->setText(Q(TrFmt("wiz_welcome_descr1", longName) + "\n\n" + Tr("wiz_welcome_bottom") + "\n\n" +
                              Tr("wiz_welcome_clickcontinue")));
  LabelWizardWelcomeURL = new QLabel(PanelWizardWelcome);
  LabelWizardWelcomeURL->setObjectName("LabelWizardWelcomeURL");
  LabelWizardWelcomeURL->setText(Q(CfgStr("web", "producturl", "")));
  LabelWizardWelcomeURL->setCursor(Qt::PointingHandCursor);
  LabelWizardWelcomeURL->installEventFilter(this);
  if (auto* wl = PanelWizardWelcome->layout())
    if (auto* texts = qobject_cast<QBoxLayout*>(wl->itemAt(1) ? wl->itemAt(1)->layout() : nullptr))
      texts->insertWidget(3, LabelWizardWelcomeURL);

  // Media strip.
  auto* mediaLayout = qobject_cast<QVBoxLayout*>(TabSheetWizardChooseMediaType->layout());
  LabelWizardChooseMediaInfo = WrapLabel(TabSheetWizardChooseMediaType, "LabelWizardChooseMediaInfo");
  mediaLayout->insertWidget(1, LabelWizardChooseMediaInfo);
  ChooseMediaType->Images = &ImageListMediaTypes;
  ChooseMediaType->setMinimumHeight(130);
  for (int32_t i = 0; i < 5; ++i) {
    TChooserItem* item = ChooseMediaType->AddItem();
    item->Caption = Tr(MediaKeys[i]);
    item->ImageIndex = item->ItemID = i;
  }
  connect(ChooseMediaType, &TChooser::OnSelect, this, [this] { RunGuarded("TForm1.ChooseMediaTypeChange", [this] { ChooseMediaTypeChange(); }); });
  connect(ChooseMediaType, &TChooser::OnHover, this, [this] { RunGuarded("TForm1.ChooseMediaTypeChange", [this] { ChooseMediaTypeChange(); }); });
  connect(ChooseMediaType, &TChooser::OnDblClick, this, [this] { RunGuarded("TForm1.WizardContinue", [this] { WizardContinue(); }); });
  {
    QSignalBlocker block(ChooseMediaType);
    ChooseMediaType->SetSelected(ChooseMediaType->GetItem(0));
  }
  ChooseMediaTypeChange();

  // Select Volume page: the source disk tree with its hint.
  auto* volLayout = qobject_cast<QVBoxLayout*>(TabSheetWizardSelectVolume->layout());
  auto* header = WrapLabel(TabSheetWizardSelectVolume, "LabelWizardSelectVolumeAvailableDisks");
  header->setText(Q(Tr("wiz_volume_header")));
  fSourceTreeModel = new QStandardItemModel(0, 3, this);
  SelectVolumeTreeListView =
      NewVolumeTreeView(TabSheetWizardSelectVolume, "SelectVolumeTreeListView", fSourceTreeModel);
  // A click makes the row current before it selects it: the choice is the selection, once it is made.
  connect(SelectVolumeTreeListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList rows = SelectVolumeTreeListView->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    RunGuarded("TForm1.SelectVolumeTreeListViewClick", [&] { SelectVolumeTreeListViewClick(rows.front()); });
  });
  // The list takes letters for its type-to-find, so the page's "h" (show or hide the fixed disks) is a
  // shortcut of the page; the window's key handler keeps it for a focus outside the page.
  for (const QString& key : {QString("h"), QString("H")}) {
    auto* shortcut = new QShortcut(key == "h" ? QKeySequence(Qt::Key_H) : QKeySequence(Qt::SHIFT | Qt::Key_H),
                                   TabSheetWizardSelectVolume);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this,
            [this, key] { RunGuarded("TForm1.FormKeyPress", [&] { FormKeyPress(key); }); });
  }
  SelectVolumeTreeListView->setContextMenuPolicy(Qt::ActionsContextMenu);
  SelectVolumeTreeListView->addAction(ActionContinue);
  SelectVolumeTreeListView->addAction(ActionGoBack);
  ImageSelectVolume = new QLabel(TabSheetWizardSelectVolume);
  ImageSelectVolume->setObjectName("ImageSelectVolume");
  LabelWizardSelectVolumeImportant = WrapLabel(TabSheetWizardSelectVolume, "LabelWizardSelectVolumeImportant");
  LabelWizardSelectVolumeImportant->setText(Q(Tr("wiz_volume_important")));
  WizardSelectVolumeDetails = new QPushButton(Q(Tr("wiz_details")), TabSheetWizardSelectVolume);
  WizardSelectVolumeDetails->setObjectName("WizardSelectVolumeDetails");
  WizardSelectVolumeDetails->hide();
  connect(WizardSelectVolumeDetails, &QPushButton::clicked, this,
          [this] { RunGuarded("TForm1.WizardSelectVolumeDetailsClick", [this] { WizardSelectVolumeDetailsClick(); }); });
  // The frame's hint picture row stays below the tree.
  while (volLayout->count() > 0) delete volLayout->takeAt(0);
  volLayout->addWidget(header);
  volLayout->addWidget(SelectVolumeTreeListView, 1);
  auto* hintRow = new QHBoxLayout();
  hintRow->addWidget(ImageSelectVolume);
  hintRow->addWidget(LabelWizardSelectVolumeImportant, 1);
  hintRow->addWidget(WizardSelectVolumeDetails);
  volLayout->addLayout(hintRow);
  volLayout->addWidget(ImageSelectVolumeHintBack);

  // Save volume page: the volume tree and the path the engine saves to.
  initSavePage();
  if (EditSaveVolPath) {
    EditSaveVolPath->setText(Q(fRecovery->FSavePath));
    connect(EditSaveVolPath, &QLineEdit::textChanged, this, [this] {
      RunGuarded("TForm1.EditSaveVolPathChange", [this] {
        if (WizPageOf(PageControlWizardContent->currentWidget()) == TWizPage::SelectSaveVol) updateWizardNavControls();
      });
    });
  }

  // Scenario page.
  auto* scenLayout = qobject_cast<QVBoxLayout*>(TabSheetWizardScenario->layout());
  LabelWizardScenarioInfo = WrapLabel(TabSheetWizardScenario, "LabelWizardScenarioInfo");
  scenLayout->insertWidget(1, LabelWizardScenarioInfo);
  LabelWizardScenarioDetails = new QLabel(Q(Tr("wiz_details")), TabSheetWizardScenario);
  LabelWizardScenarioDetails->setObjectName("LabelWizardScenarioDetails");
  LabelWizardScenarioDetails->setCursor(Qt::PointingHandCursor);
  LabelWizardScenarioDetails->installEventFilter(this);
  scenLayout->insertWidget(2, LabelWizardScenarioDetails);
  auto* detailsText = new QLabel(PanelScenarioDetails);
  detailsText->setObjectName("LabelWizardScenarioDetailsText");
  detailsText->setText(Q(Tr("wiz_scenario_details")));
  if (auto* dl = qobject_cast<QBoxLayout*>(PanelScenarioDetails->layout())) dl->insertWidget(0, detailsText);
  CheckBoxScenarioRAW->setText(Q(Tr("wiz_scenario_enableraw")));
  CheckBoxScenarioQuickScan->setText(Q(Tr("wiz_scenario_enablequickscan")));
  CheckBoxScenarioQuickScan->setChecked(CfgBool("quickscan", "default", false));
  ChooserScenario->Images = &ImageListScenarioTypes;
  ChooserScenario->setMinimumHeight(130);
  connect(ChooserScenario, &TChooser::OnHover, this, [this] { RunGuarded("TForm1.ChooserScenarioChange", [this] { ChooserScenarioChange(); }); });
  connect(ChooserScenario, &TChooser::OnSelect, this, [this] { RunGuarded("TForm1.ChooserScenarioSelChange", [this] { ChooserScenarioSelChange(); }); });
  connect(ChooserScenario, &TChooser::OnDblClick, this, [this] { RunGuarded("TForm1.WizardContinue", [this] { WizardContinue(); }); });

  // Disk-tool strip.
  auto* toolsLayout = qobject_cast<QVBoxLayout*>(TabSheetWizardDiskTools->layout());
  LabelWizardDiskTools = WrapLabel(TabSheetWizardDiskTools, "LabelWizardDiskTools");
  toolsLayout->insertWidget(1, LabelWizardDiskTools);
  ChooserDiskTools->Images = &ImageListDiskTools;
  ChooserDiskTools->setMinimumHeight(130);
  struct TTool {
    const char *Caption, *Switch;
  };
  const TTool tools[7] = {{"op_diskTools_CreateImg", nullptr},           {"op_diskTools_RestoreImg", nullptr},
                          {"op_diskTools_CopyDisk", "actionCopyDiskVisible"}, {"op_diskTools_CleanUpDisk", "actionCleanUpDiskVisible"},
                          {"op_diskTools_WipeDisk", "actionWipeDiskVisible"}, {"op_diskTools_ViewDisk", "actionViewDiskVisible"},
                          {"op_diskTools_RefreshDisk", "actionRefreshDiskVisible"}};
  for (int32_t i = 0; i < 7; ++i) {
    if (tools[i].Switch && !CfgBool("main", tools[i].Switch, true)) continue;
    TChooserItem* item = ChooserDiskTools->AddItem();
    item->Caption = Tr(tools[i].Caption);
    item->ImageIndex = item->ItemID = i;
  }
  connect(ChooserDiskTools, &TChooser::OnSelect, this, [this] { RunGuarded("TForm1.ChooserDiskToolsChange", [this] { ChooserDiskToolsChange(); }); });
  connect(ChooserDiskTools, &TChooser::OnHover, this, [this] { RunGuarded("TForm1.ChooserDiskToolsChange", [this] { ChooserDiskToolsChange(); }); });
  connect(ChooserDiskTools, &TChooser::OnDblClick, this, [this] { RunGuarded("TForm1.WizardContinue", [this] { WizardContinue(); }); });

  // Check page: one row per choice, then the searched file systems and the save path.
  auto* check = new QVBoxLayout(TabSheetWizardCheck);
  // Every title of the page is bold, the searched file systems' and the save path's too.
  auto bold = [](QLabel* title) {
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
  };
  auto row = [&](const char* titleKey, QLabel*& value, const char* name) {
    auto* title = new QLabel(Q(Tr(titleKey)), TabSheetWizardCheck);
    bold(title);
    value = WrapLabel(TabSheetWizardCheck, name);
    value->setContentsMargins(24, 0, 0, 8);
    check->addWidget(title);
    check->addWidget(value);
    return title;
  };
  row("wiz_check_mediatype", LabelWizardCheckMediaType, "LabelWizardCheckMediaType");
  row("wiz_check_volume", LabelWizardCheckVolume, "LabelWizardCheckVolume");
  row("wiz_check_scenario", LabelWizardCheckScenario, "LabelWizardCheckScenario");
  LabelWizardCheckScenarioFileSystems = new QLabel(Q(Tr("wiz_check_filesystems")), TabSheetWizardCheck);
  LabelWizardCheckScenarioFileSystems->setObjectName("LabelWizardCheckScenarioFileSystems");
  LabelSearchedFileSystems = WrapLabel(TabSheetWizardCheck, "LabelSearchedFileSystems");
  LabelSearchedFileSystems->setContentsMargins(24, 0, 0, 8);
  LabelWizardCheckScenarioSavePath = new QLabel(Q(Tr("wiz_check_savepath")), TabSheetWizardCheck);
  LabelWizardCheckScenarioSavePath->setObjectName("LabelWizardCheckScenarioSavePath");
  bold(LabelWizardCheckScenarioFileSystems);
  bold(LabelWizardCheckScenarioSavePath);
  LabelSavePath = WrapLabel(TabSheetWizardCheck, "LabelSavePath");
  LabelSavePath->setContentsMargins(24, 0, 0, 8);
  for (QWidget* w : {static_cast<QWidget*>(LabelWizardCheckScenarioFileSystems), static_cast<QWidget*>(LabelSearchedFileSystems),
                     static_cast<QWidget*>(LabelWizardCheckScenarioSavePath), static_cast<QWidget*>(LabelSavePath)})
    check->addWidget(w);
  check->addStretch(1);

  // The result views: folder tree, grid, thumbnails and the search panel.
  initResultViews();

  LabelDiskDiagsTop->setText(Q(Tr("diskdiag_disksurface")));
  ButtonStartStopScan->setText(Q(Tr("diskdiag_startscan")));
  ButtonPauseResumeScan->setText(Q(Tr("diskdiag_pausescan")));
  ButtonSMART->setText(Q(Tr("diskdiag_runsmart")));
  ButtonBadBlocksList->setText(Q(Tr("diskdiag_badblocks")));
  LabelBurstSize->setText(Q(Tr("diskdiag_scanburstsize")));
  BitBtnWizardProgressCancel->setText(Q(Tr("gui_Cancel")));
  GiveMenuItemsAccessKeys();

  fWizardInitialized = true;
}

QString WithMnemonic(const QString& text, QSet<QChar>& used) {
  QString escaped = text;
  escaped.replace("&", "&&");
  auto freeLetter = [&](qsizetype i) { return escaped[i].isLetter() && !used.contains(escaped[i].toLower()); };
  qsizetype at = -1;
  for (qsizetype i = 0; i < escaped.size() && at < 0; ++i)
    if ((i == 0 || escaped[i - 1] == ' ') && freeLetter(i)) at = i;
  for (qsizetype i = 0; i < escaped.size() && at < 0; ++i)
    if (escaped[i] != '&' && (i == 0 || escaped[i - 1] != '&') && freeLetter(i)) at = i;
  if (at < 0) return escaped;
  used.insert(escaped[at].toLower());
  return escaped.left(at) + "&" + escaped.mid(at);
}

void TForm1::GiveMenuItemsAccessKeys() {
  for (QAction* entry : menuBar()->actions()) {
    QMenu* menu = entry->menu();
    if (!menu) continue;
    // An Alt key of its own within its menu, for each item; one that has its key already keeps it.
    QSet<QChar> used;
    for (QAction* a : menu->actions()) {
      const qsizetype at = a->text().indexOf(QRegularExpression("&[^&]"));
      if (at >= 0) used.insert(a->text()[at + 1].toLower());
    }
    for (QAction* a : menu->actions())
      if (!a->isSeparator() && !a->menu() && !a->text().isEmpty() && a->text().indexOf(QRegularExpression("&[^&]")) < 0)
        a->setText(WithMnemonic(a->text(), used));
  }
}

bool TForm1::WizardKey(QObject* watched, QKeyEvent* key) {
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  if (mods != Qt::ControlModifier || (key->key() != Qt::Key_Right && key->key() != Qt::Key_Left)) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != this) return false;
  QAction* command = key->key() == Qt::Key_Right ? ActionContinue : ActionGoBack;
  // A page without the command leaves the key to the control that has it.
  if (!command->isVisible()) return false;
  if (key->type() == QEvent::ShortcutOverride) {
    // Not claimed by the field (a word to the left or right): the command's shortcut runs.
    key->ignore();
    return true;
  }
  // The key arrives only where the command did not run: it is greyed, and nothing else moves.
  if (fUSBUpdateTicks != 0) statusBar()->showMessage(Q(Tr("wiz_devicehold")));
  return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
      WizardKey(watched, static_cast<QKeyEvent*>(event)))
    return true;
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == LabelWizardScenarioDetails) {
      RunGuarded("TForm1.ImageScenarioDetailsClick", [this] { ImageScenarioDetailsClick(); });
      return true;
    }
    if (watched == LabelWizardWelcomeURL) {
      RunGuarded("TForm1.LabelWelcomeURLClick", [this] { LabelWizardWelcomeURLClick(); });
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------------
// Navigation

namespace {
// A worker that a wizard move runs tells its end once the move's page and tool bar are final: the user
// sees behind the message what stays, and clicks after it land where they aim.
class THeldFinishedNotice {
public:
  explicit THeldFinishedNotice(TForm1* form) : FForm(form) { ++FForm->fHoldFinishedNotice; }
  ~THeldFinishedNotice() {
    if (FForm) --FForm->fHoldFinishedNotice;
  }
  THeldFinishedNotice(const THeldFinishedNotice&) = delete;
  THeldFinishedNotice& operator=(const THeldFinishedNotice&) = delete;
  void Release() {
    TForm1* form = std::exchange(FForm, nullptr);
    if (--form->fHoldFinishedNotice == 0) form->ShowFinishedNotice();
  }

private:
  TForm1* FForm;
};

// The disk is of the kind, or lies on one (a partition, a volume found on it, a cache over it).
template <class... TKinds>
bool LiesIn(TDisk* disk) {
  for (int depth = 0; disk && depth < 64; ++depth) {
    if ((dynamic_cast<TKinds*>(disk) || ...)) return true;
    TDisk* below = disk->InnerDisk() ? disk->InnerDisk() : disk->ParentDisk();
    if (below == disk) break;
    disk = below;
  }
  return false;
}

// The media kind of what was chosen, whichever kind listed it: a RAID set is one, an image file is no
// drive, and a drive chosen under the RAID kind (a member scanned on its own) is of the kind it is.
std::string ChosenMediaKind(TDisk* disk, int32_t listedUnder) {
  if (disk && LiesIn<TRAIDDisk>(disk)) return Tr(MediaKeys[4]);
  if (disk && LiesIn<TImageDisk, TVmdkDisk>(disk)) return Tr("media_imagefile");
  int32_t kind = listedUnder;
  if (disk && kind == 4) kind = TForm1::MediaKindListing(disk->GetMediaType());
  return kind >= 0 && kind < 5 ? Tr(MediaKeys[kind]) : std::string();
}
}  // namespace

void TForm1::WizardContinue() {
  // Double clicks on a strip come here directly: the button's state is the gate.
  const TWizState s = WizardState();
  if (!ActionContinue->isEnabled() || !ActionContinue->isVisible() || !WizardSelectionAllowsContinue(s)) return;
  Logger->Log(INFO, "TForm1.WizardContinue");
  THeldFinishedNotice held(this);
  const TWizContinue m = WizardContinueMove(s);
  switch (m.Kind) {
    case TWizContinueKind::Stay: break;
    case TWizContinueKind::Go:
      if (m.ApplyPathsWithoutSavePage) ForcePathesAndApplyToEngine(false);
      setWizardContentPage(ContentPageOf(m.To));
      if (m.DisableContinue) ActionContinue->setEnabled(false);
      break;
    case TWizContinueKind::GoAfterSaveCheck:
      CheckFreeSpaceForSavingPath();
      if (!EditSaveVolPath->text().isEmpty()) ForcePathesAndApplyToEngine(true);
      if (!EditSaveVolPath->text().isEmpty()) setWizardContentPage(ContentPageOf(m.To));
      break;
    case TWizContinueKind::RunTool: RunSelectedDiskTool(); break;
  }
  updateWizardNavControls();
  updateWizardPageContents();
  updateToolbar();  held.Release();
}

void TForm1::WizardGoBack() {
  if (!ActionGoBack->isEnabled() || !ActionGoBack->isVisible()) return;
  Logger->Log(INFO, "TForm1.WizardGoBack");
  THeldFinishedNotice held(this);
  const TWizBack b = WizardBackMove(WizardState());
  if (b.Move) {
    if (b.ClearTool) {
      // The tools page's own handler would take Continue away from the volume page.
      const QSignalBlocker block(ChooserDiskTools);
      ChooserDiskTools->SetSelected(nullptr);
    }
    if (b.PauseSurfaceScan && fDiags && fDiags->FRunning) fDiags->Pause();
    setWizardContentPage(ContentPageOf(b.To));
    if (b.EnableContinue) ActionContinue->setEnabled(true);
  }
  updateWizardNavControls();
  updateWizardPageContents();
  updateToolbar();  held.Release();
}

void TForm1::updateWizardNavControls() {
  Logger->Log(INFO, "TForm1.updateWizardNavControls");
  const TWizState s = WizardState();
  const bool welcome = s.Page == TWizPage::Welcome;
  ActionGoBack->setVisible(!welcome);
  ActionGoBack->setEnabled(!welcome && fUSBUpdateTicks == 0);
  PanelWizardHeader->setVisible(!welcome);
  ActionContinue->setVisible(s.Page != TWizPage::Recover && s.Page != TWizPage::DiskDiags);
  if (s.Page == TWizPage::SelectSaveVol) ActionContinue->setEnabled(!s.SaveEditEmpty);
  // A page the user comes back to keeps the choice made on it: the media kind, the disk.
  if (s.Page == TWizPage::ChooseMediaType && ChooseMediaType->Selected())
    ActionContinue->setEnabled(ChooseMediaType->Selected()->Enabled && fUSBUpdateTicks == 0);
  const bool choosingCopyTarget = s.S == 6 && s.T == 2 && fSelectedDisk;
  if (s.Page == TWizPage::SelectVolume && !choosingCopyTarget)
    ActionContinue->setEnabled(fSelectedDisk && fUSBUpdateTicks == 0);
  if (!WizardSelectionAllowsContinue(s)) ActionContinue->setEnabled(false);
  PanelWizardWelcome->setVisible(welcome);
  PageControlWizardNavigation->setCurrentWidget(s.Page == TWizPage::Recover ? TabSheetWizardProgress
                                                                             : TabSheetWizardNavigation);
}

void TForm1::updateContinueForPage() {
  const TWizState s = WizardState();
  const bool held = fUSBUpdateTicks != 0;
  switch (s.Page) {
    case TWizPage::Welcome: ActionContinue->setEnabled(!held); break;
    case TWizPage::SelectVolume:
      // The copy's destination chosen meanwhile is checked and handed on now.
      if (fCopyDiskSelected)
        if (const QModelIndex node = SourceTreeNodeOf(fDestDisk); node.isValid()) SelectVolumeTreeListViewClick(node);
      break;
    case TWizPage::Scenario:
      ActionContinue->setEnabled(ChooserScenario->Selected() && ChooserScenario->Selected()->Enabled && !held);
      break;
    case TWizPage::DiskTools:
      ActionContinue->setEnabled(ChooserDiskTools->Selected() && ChooserDiskTools->Selected()->Enabled && !held);
      break;
    case TWizPage::Check: ActionContinue->setEnabled(WizardSelectionAllowsContinue(s) && !held); break;
    default: break;  // the navigation controls decide
  }
}

void TForm1::updateWizardStepLabel() {
  fWizardStep = WizardStepNumber(WizardState(), fWizardStep);
  if (LabelWizardHeaderStep) LabelWizardHeaderStep->setText(Q(TrFmt("wiz_stepx", fWizardStep)));
}

void TForm1::updateWizardPageContents() {
  Logger->Log(INFO, "TForm1.updateWizardPageContents");
  PanelWizardWelcomeImagePanel->setVisible(WizPageOf(PageControlWizardContent->currentWidget()) == TWizPage::Welcome);
  if (GroupBoxLegend) GroupBoxLegend->hide();
  const TChooserItem* tool = ChooserDiskTools->Selected();
  const TChooserItem* scen = ChooserScenario->Selected();
  fCopyDiskSelected = scen && scen->ItemID == 6 && tool && tool->ItemID == 2 && fSelectedDisk;
  updateWizardStepLabel();
  const TWizState s = WizardState();
  auto header = [this](const char* title, const char* text) { setWizardHeader(Tr(title), Tr(text)); };
  switch (s.Page) {
    case TWizPage::ChooseMediaType: header("wiz_media", "wiz_media_hint"); break;
    case TWizPage::SelectVolume:
      if (fCopyDiskSelected && fSelectedDisk) {
        LoadPNG4(ImageSelectVolume, "wiz_destdisk");
        header("wiz_disktools_choosedestVol_title", "wiz_disktools_choosedestVol_subtext");
        LabelWizardSelectVolumeImportant->setText(
            Q(TrFmt("wiz_selDestDisk_Note", FormatSizeShown(static_cast<uint64_t>(fSelectedDisk->GetSize())))));
      } else {
        LoadPNG4(ImageSelectVolume, "wiz_SelectVolume");
        setWizardHeader(Tr("wiz_volume"), volumePageHint());
        LabelWizardSelectVolumeImportant->setText(Q(Tr("wiz_volume_important")));
      }
      if (fPrevWizardPage == TabSheetWizardCheck && s.S == 3) {
        Logger->Log(INFO, "TForm1.updateWizardPageContents volume scan");
        PageControlWizardNavigation->setCurrentWidget(TabSheetWizardBlank);
        header("wiz_scanning", "wiz_scanning_hint");
        processScenario();
      } else if (fSourceTreeModel->rowCount() > 0 && std::exchange(fDeviceChangeMissed, false)) {
        // A disk came or went while the person was on the other pages: the list shows it now.
        Logger->Log(INFO, "TForm1.updateWizardPageContents: a disk came or went meanwhile");
        ActionrefreshdiskTreeExecute(TDiskRefreshCause::DeviceChange);
      } else if (fSourceTreeModel->rowCount() > 0) {
        updateDiskTreeSelVol();
      } else {
        // The first look at the devices keeps an image loaded on the pages before.
        refreshdiskTreeSelVol(true);
      }
      break;
    case TWizPage::SelectSaveVol:
      header("wiz_savevol", "wiz_savevol_hint");
      updateDiskTreeSaveVol();
      break;
    case TWizPage::Scenario:
      updateScenarioChooserItem();
      // The question names what was chosen: a whole disk or one volume.
      header("wiz_scenario", fSelectedDisk && !fSelectedDisk->GetIsPhysical() ? "wiz_scenario_hint_volume"
                                                                              : "wiz_scenario_hint");
      break;
    case TWizPage::Check: {
      ApplyScenarioOptionsToRecovery();
      std::string list;
      if (s.S == 4) {
        header("wiz_check", "wiz_checkwipe_hint");
      } else {
        header("wiz_check", "wiz_check_hint");
        if (s.S != 5 && s.S != 6) {
          list = FileSystemListText(fRecovery->FEnabledFileSystems);
          if (CheckBoxScenarioQuickScan->isChecked()) list += " (" + Tr("wiz_check_quickscan") + ")";
        }
      }
      LabelWizardCheckScenarioFileSystems->setVisible(!list.empty());
      LabelSearchedFileSystems->setVisible(!list.empty());
      LabelSearchedFileSystems->setText(Q(list));
      const bool showSave = s.DisableSaveDialog;
      LabelWizardCheckScenarioSavePath->setVisible(showSave);
      LabelSavePath->setVisible(showSave);
      if (showSave) LabelSavePath->setText(Q(ShortenPathName(fRecovery->FSavePath, 40)));
      const TChooserItem* media = ChooseMediaType->Selected();
      LabelWizardCheckMediaType->setText(Q(ChosenMediaKind(fSelectedDisk, media ? media->ItemID : -1)));
      // Never the name of a disk chosen before the list was made again.
      if (!fSelectedDisk)
        LabelWizardCheckVolume->clear();
      else if (fCopyDiskSelected)
        LabelWizardCheckVolume->setText(Q("   " + DiskPlaceName(fSelectedDisk) + "\r\n=> " + DiskPlaceName(fDestDisk)));
      else
        LabelWizardCheckVolume->setText(Q(DiskPlaceName(fSelectedDisk)));
      std::string scenario = scen ? scen->Caption : std::string();
      if (s.S == 6 && tool) scenario += ": \r\n" + tool->Caption;
      LabelWizardCheckScenario->setText(Q(scenario));
      break;
    }
    case TWizPage::Recover:
      if (GroupBoxLegend) GroupBoxLegend->setVisible(CfgBool("main", "wizardNavTabShowLegend", true));
      PageControlWizardNavigation->setCurrentWidget(TabSheetWizardBlank);
      header("wiz_scanning", "wiz_scanning_hint");
      processScenario();
      break;
    case TWizPage::DiskDiags:
      PageControlWizardNavigation->setCurrentWidget(TabSheetWizardBlank);
      processScenario();
      break;
    case TWizPage::DiskTools:
      header("wiz_disktools_title", "wiz_disktools_subtext");
      OfferDiskToolsForChosenDisk();
      ChooserDiskToolsChange();
      break;
    case TWizPage::Welcome: break;
  }
}

void TForm1::ChooseMediaTypeChange() {
  TChooserItem* selected = ChooseMediaType->Selected();
  if (!selected) return;
  ActionContinue->setEnabled(selected->Enabled && fUSBUpdateTicks == 0);
  const TChooserItem* shown = ChooseMediaType->Hovered() ? ChooseMediaType->Hovered() : selected;
  Logger->LogFmt(INFO, "TForm1.ChooseMediaTypeChange tag=%d", shown->ItemID);
  if (shown->ItemID >= 0 && shown->ItemID < 5) LabelWizardChooseMediaInfo->setText(Q(Tr(kMediaHints[shown->ItemID])));
  if (selected->ItemID == 4 && !CfgBool("raid", "enable", false)) {
    {
      QSignalBlocker block(ChooseMediaType);
      ChooseMediaType->SetSelected(fMediaTypeItem);
    }
    MessageDlg("gui_Information", Tr("other_featurenotavailable"), TMsgDlgType::Information, {mrOk}, this);
  } else {
    fMediaTypeItem = selected;
  }
}

void TForm1::updateScenarioChooserItem() {
  Logger->Log(INFO, "TForm1.updateScenarioChooserItem");
  int32_t remembered = ChooserScenario->Selected() ? ChooserScenario->Selected()->ItemID : 1;
  {
    QSignalBlocker block(ChooserScenario);
    ChooserScenario->SetSelected(nullptr);
    ChooserScenario->Clear();
  }
  const TScanTypeSet available = fRecovery->FAvailableScanTypes;
  if (remembered < 0 || remembered > 6 || !(available & (1u << remembered))) remembered = 1;
  for (int32_t v = 0; v < 7; ++v) {
    const TScenarioRow& r = kScenarios[v];
    if (!CfgBool("main", r.Visible, r.VisibleDef) || !(available & (1u << v))) continue;
    TChooserItem* item = ChooserScenario->AddItem();
    item->Caption = Tr(r.Caption);
    item->Enabled = CfgBool("main", r.Enabled, true);
    item->ImageIndex = item->ItemID = v;
    if (v == remembered) ChooserScenario->SetSelected(item);
  }
  ChooserScenario->update();
  ChooserScenarioChange();
  // Without a selected scenario Continue has nowhere to go.
  if (!ChooserScenario->Selected()) ActionContinue->setEnabled(false);
}

void TForm1::ChooserScenarioChange() {
  const TChooserItem* shown = ChooserScenario->Hovered() ? ChooserScenario->Hovered() : ChooserScenario->Selected();
  if (!shown) return;
  Logger->LogFmt(INFO, "TForm1.ChooserScenarioChange tag=%d", shown->ItemID);
  std::string hint = shown->ItemID >= 0 && shown->ItemID < 7 ? Tr(kScenarios[shown->ItemID].Hint) : std::string();
  if (!shown->Enabled) hint += "\r\n" + Tr("op_not_avail_hint");
  LabelWizardScenarioInfo->setText(Q(hint));
}

void TForm1::ChooserScenarioSelChange() {
  const TChooserItem* item = ChooserScenario->Selected();
  if (!item) return;
  ActionContinue->setEnabled(item->Enabled && fUSBUpdateTicks == 0);
  Logger->LogFmt(INFO, "TForm1.ChooserScenarioSelChange tag=%d", item->ItemID);
  // Chosen with the keys, the description follows the choice.
  ChooserScenarioChange();
  if (ChooseMediaType->Selected() && item->ItemID >= 0 && item->ItemID < 7) {
    bool quick = false;
    const TFileSystemSet set =
        getScenarioFSTypes(ChooseMediaType->GetSelectedIndex(), static_cast<TScanType>(item->ItemID), quick);
    fRecovery->setOption(TRecoveryOption::quickScan, quick);
    if (set != 0) SetCheckBoxesToFSSet(set, quick);
  }
}

void TForm1::ChooserDiskToolsChange() {
  ActionContinue->setEnabled(false);
  const TChooserItem* selected = ChooserDiskTools->Selected();
  const TChooserItem* shown = ChooserDiskTools->Hovered() ? ChooserDiskTools->Hovered() : selected;
  if (selected) ActionContinue->setEnabled(selected->Enabled && fUSBUpdateTicks == 0);
  std::string hint = shown && shown->ItemID >= 0 && shown->ItemID < 7 ? Tr(kToolHints[shown->ItemID]) : std::string();
  if (shown && shown->ItemID == 4 && fSelectedDisk && !fSelectedDisk->GetIsPhysical()) hint = Tr("op_disktools_wipevolume_hint");
  if (shown && !shown->Enabled) hint += "\r\n" + Tr("op_not_avail_hint");
  // A disabled entry takes no hover: the reason why the disk cannot be written stays on the page.
  if (fSelectedDisk && fSelectedDisk->IsReadOnlyKind())
    hint += (hint.empty() ? "" : "\r\n\r\n") + TrFmt("other_diskreadonlykind", fSelectedDisk->GetName());
  bool cleanupOffered = false;
  for (int i = 0; i < ChooserDiskTools->Count(); ++i) cleanupOffered |= ChooserDiskTools->GetItem(i)->ItemID == 3;
  if (fSelectedDisk && cleanupOffered && !CleanupPossible(fSelectedDisk))
    hint += (hint.empty() ? "" : "\r\n\r\n") + (fSelectedDisk->GetIsPhysical() ? Tr("other_cleanupErrorDiskphys")
                                                                          : TrFmt("other_cleanup_notmounted", DiskListName(fSelectedDisk)));
  LabelWizardDiskTools->setText(Q(hint));
}

// The free-space clean-up works through a mounted volume's files: a whole disk or a volume without a
// mount point is refused by the tool, so it is not offered. A volume of the machine that the system has
// not mounted names its device where a mount point would be.
bool TForm1::CleanupPossible(TDisk* disk) {
  if (!disk || disk->GetIsPhysical() || disk->GetPath().empty()) return false;
  auto* device = dynamic_cast<TWinDisk*>(disk);
  return !device || device->IsMountedOSVolume();
}

void TForm1::OfferDiskToolsForChosenDisk() {
  const bool readOnly = fSelectedDisk && fSelectedDisk->IsReadOnlyKind();
  for (int i = 0; i < ChooserDiskTools->Count(); ++i) {
    TChooserItem* item = ChooserDiskTools->GetItem(i);
    item->Enabled = !(readOnly && ToolWritesChosenDisk(item->ItemID)) && (item->ItemID != 3 || CleanupPossible(fSelectedDisk));
    // The wipe overwrites what was chosen: a volume is named as one.
    if (item->ItemID == 4)
      item->Caption = Tr(fSelectedDisk && !fSelectedDisk->GetIsPhysical() ? "op_diskTools_WipeVolume" : "op_diskTools_WipeDisk");
    if (!item->Enabled && ChooserDiskTools->Selected() == item) {
      const QSignalBlocker block(ChooserDiskTools);
      ChooserDiskTools->SetSelected(nullptr);
    }
  }
  ChooserDiskTools->update();
}

void TForm1::ImageScenarioDetailsClick() {
  Logger->Log(INFO, "TForm1.ImageScenarioDetailsClick");
  PanelScenarioDetails->setVisible(!PanelScenarioDetails->isVisibleTo(TabSheetWizardScenario));
}

void TForm1::LabelWizardWelcomeURLClick() {
  Logger->Log(INFO, "TForm1.LabelWelcomeURLClick");
  const std::string url = LabelWizardWelcomeURL->text().toStdString();
  // Only web addresses leave the program: the text comes from the settings.
  if (IsWebAddress(url))
    Launchwebbrowser(url, true);
  else
    Logger->LogFmt(WARNING, "TForm1.LabelWelcomeURLClick: not a web address: %s", url);
}

namespace {
// The RAID window offers the listed disks as members; its Help is the main window's.
void PrepareRaidForm(TRAIDForm& form, TForm1* window) {
  form.SetDiskManager(DiskManager);
  form.OnHelpClick = [window] { window->ActionHelpExecute(); };
}
}  // namespace

void TForm1::WizardSelectVolumeDetailsClick() {
  Logger->Log(INFO, "TForm1.WizardSelectVolumeDetailsClick");
  auto* raid = dynamic_cast<TRAIDDisk*>(fSelectedDisk);
  if (!raid) return;
  TDiskListHold hold(*this);
  TRAIDForm form(this);
  PrepareRaidForm(form, this);
  form.SetRaidDisk(raid, false);
  form.execute(false);
  raid->clearPartitionList();
  raid->scanPartitionTable();
  raid->dump();
  updateDiskTreeSelVol();
  if (fRecovery->FDisk) fRecovery->FDisk->invalidate();
}

// ---------------------------------------------------------------------------------------------------
// Tool bar and item commands

void TForm1::updateToolbar() {
  if (!fWizardInitialized) return;
  Logger->Log(INFO, "TForm1.updateToolbar");
  TToolbarInput in;
  in.Page = WizPageOf(PageControlWizardContent->currentWidget());
  in.MediaIndex = ChooseMediaType->GetSelectedIndex();
  in.S = ChooserScenario->Selected() ? ChooserScenario->Selected()->ItemID : -1;
  in.SelectedDisk = fSelectedDisk != nullptr;
  in.DestDisk = fDestDisk != nullptr;
  in.DisableSaveDialog = CfgBool("save", "disableSaveDialog", false);
  in.RaidVisibleSetting = CfgBool("main", "ActionReconstructRAIDVisible", true);
  in.SaveVisibleSetting = CfgBool("main", "ActionSaveVisible", true);
  in.OpenSavePathSetting = CfgBool("main", "actionOpenSavePath", true);
  in.WipeItemVisibleSetting = CfgBool("main", "actionWipeItemVisible", true);
  in.LoadImageVisible = CfgBool("main", "ActionLoadImageFileVisible", true);
  in.CreateImageVisible = CfgBool("main", "actionCreateImageFileVisible", true);
  const TToolbarState t = ToolbarRules(in);
  Action("ActionrefreshdiskTree")->setEnabled(t.RefreshTreeEnabled);
  Action("ActionReconstructRAID")->setVisible(t.RaidVisible);
  Action("ActionSave")->setVisible(t.SaveVisible);
  Action("ActionOpenSavePath")->setVisible(t.OpenSavePathVisible);
  Action("ActionWipeItem")->setVisible(t.WipeItemVisible);
  Action("ToolButtonLoadImageFile")->setVisible(t.LoadImageButtonVisible && Action("ActionLoadImageFile")->isVisible());
  Action("ToolButtonCreateImageFile")->setVisible(t.CreateImageButtonVisible && Action("ActionCreateImageFile")->isVisible());
  Action("ActionLoadImageFile")->setEnabled(t.LoadImageEnabled);
  CommandTip(Action("ActionLoadImageFile"), t.LoadImageEnabled, "hint_loadimagefile", "hint_loadimagefile_notnow");
  for (const char* name : {"ActionCreateImageFile", "ActionViewDisk", "ActionDiskInfo"})
    Action(name)->setEnabled(t.DiskCommandsEnabled);
  // The commands that write the chosen disk are greyed where the tools page greys them, with its reason.
  const bool readOnly = fSelectedDisk && fSelectedDisk->IsReadOnlyKind();
  const QString readOnlyWhy = readOnly ? Q(TrFmt("other_diskreadonlykind", fSelectedDisk->GetName())) : QString();
  auto writes = [](QAction* a, bool enabled, const QString& why) {
    a->setEnabled(enabled);
    a->setToolTip(enabled ? QString() : why);
    a->setStatusTip(enabled ? QString() : why);
  };
  for (const char* name : {"ActionRestoreImageFile", "ActionWipeDisk", "ActionRefreshDisk"})
    writes(Action(name), t.DiskCommandsEnabled && !readOnly, readOnlyWhy);
  // The wipe is named by what it overwrites; a new name gets an Alt key of its own again.
  const QString wipeText = Q(Tr(fSelectedDisk && !fSelectedDisk->GetIsPhysical() ? "action_wipevolume" : "action_wipedisk"));
  if (QString(Action("ActionWipeDisk")->text()).remove(QRegularExpression("&(?!&)")) != wipeText) {
    Action("ActionWipeDisk")->setText(wipeText);
    GiveMenuItemsAccessKeys();
  }
  const bool cleanup = t.DiskCommandsEnabled && CleanupPossible(fSelectedDisk);
  QString cleanupWhy;
  if (fSelectedDisk && !cleanup)
    cleanupWhy = Q(fSelectedDisk->GetIsPhysical() ? Tr("other_cleanupErrorDiskphys")
                                                  : TrFmt("other_cleanup_notmounted", DiskListName(fSelectedDisk)));
  writes(Action("ActionCleanupDisk"), cleanup, cleanupWhy);
  Action("ActionCopyDisk")->setEnabled(t.CopyDiskEnabled);
  Action("ActionSelectAll")->setEnabled(t.SelectAllEnabled);
  if (PanelSearch) PanelSearch->setVisible(t.SearchPanelVisible);
}

void TForm1::UpdateActionStatus() {
  Logger->Log(DEBUG, "TForm1.UpdateActionStatus");
  TActionInput in;
  if (fFolderTree && fFolderTree->hasFocus())
    in.Focus = TFocusedView::FolderTree;
  else if (NewFileListGrid && NewFileListGrid->hasFocus())
    in.Focus = TFocusedView::Grid;
  DescribeCurrentItem(in);
  in.EFSVisibleSetting = CfgBool("main", "ActionExportImportEFSVisible", true);
  in.ResizeVisibleSetting = CfgBool("main", "ActionResizeItemVisible", true);
  in.RenameVisibleSetting = CfgBool("main", "ActionRenameItemVisible", true);
  in.ViewVisibleSetting = CfgBool("main", "ActionViewVisible", true);
  in.Expert = fExpertMode;
  in.NothingFound = ResultsHoldNothing();
  in.ReadOnlyResults = ResultsOfReadOnlySet();
  const TActionState a = ActionStatusRules(in);
  auto apply = [this](const char* name, const TCommandState& c) { ActionRule(Action(name), c.Visible, c.Enabled); };
  apply("ActionExportEFS", a.ExportEFS);
  apply("ActionImportEFS", a.ImportEFS);
  apply("ActionResizeItem", a.Resize);
  apply("ActionRenameItem", a.Rename);
  apply("ActionView", a.View);
  Action("ActionParentFolder")->setEnabled(a.ParentFolder);
  Action("ActionAddToScanReport")->setEnabled(a.AddToScanReport);
  Action("ActionOpenItem")->setEnabled(a.OpenItem);
  Action("ActionProperties")->setEnabled(a.Properties);
  Action("ActionSave")->setEnabled(a.Save);
  Action("ActionOpenSavePath")->setEnabled(a.OpenSavePath);
  Action("ActionSaveFolderReport")->setEnabled(a.SaveFolderReport);
  Action("ActionSaveOpenFP")->setEnabled(a.SaveOpenFP);
  CommandTip(Action("ActionSaveOpenFP"), a.SaveOpenFP, "hint_saveopen", "hint_saveopen_one");
  Action("ActionWipeItem")->setEnabled(a.WipeItem);
  CommandTip(Action("ActionWipeItem"), !in.ReadOnlyResults, "hint_wipe", "other_wipe_readonlysource");
  CommandTip(Action("ActionSave"), !in.NothingFound, "hint_save", "hint_save_nothingfound");
}

bool TForm1::ResultsHoldNothing() const {
  // Only the results page's scans can have found nothing; a browse lists what the volume holds.
  if (PageControlWizardContent->currentWidget() != TabSheetWizardRecover || !fRecovery || !fScanDone) return false;
  return !fRecovery->FRootItem || fRecovery->FRootItem->getChildCount(true) == 0;
}

bool TForm1::ResultsOfReadOnlySet() const {
  // The manual calls RAID sets and VMDK disks read-only: their files are not offered for a wipe.
  TDisk* disk = fSelectedDisk;
  for (int depth = 0; disk && depth < 64; ++depth) {
    if (dynamic_cast<TRAIDDisk*>(disk) || dynamic_cast<TVmdkDisk*>(disk)) return true;
    TDisk* below = disk->InnerDisk() ? disk->InnerDisk() : disk->ParentDisk();
    if (below == disk) break;
    disk = below;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Source disk tree

namespace {
// Sets a cell's text or tip only where it changed: a row that stays the same is not drawn anew.
void SetText(QStandardItem* item, const QString& text) {
  if (item->text() != text) item->setText(text);
}
void SetTip(QStandardItem* item, const QString& tip) {
  if (item->toolTip() != tip) item->setToolTip(tip);
}

// Fills a row's three cells for the disk; the cells of a new row, or of the row that showed the same
// disk in the list before.
void FillDiskRow(const QList<QStandardItem*>& row, TDisk* disk, const std::string& typeKey, int32_t image,
                 const std::vector<QPixmap>& images) {
  QStandardItem* name = row[0];
  // The tip tells all that the questions before a write tell.
  SetText(name, Q(DiskListName(disk)));
  SetTip(name, Q(DiskAsKnown(disk)));
  name->setData(QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(disk)), kDiskRole);
  name->setData(Q(DiskIdentity(disk)), kIdentityRole);
  if (name->data(Qt::UserRole + 2) != QVariant(image)) {
    if (image >= 0 && image < static_cast<int32_t>(images.size()) && !images[static_cast<size_t>(image)].isNull())
      name->setIcon(QIcon(images[static_cast<size_t>(image)]));
    name->setData(image, Qt::UserRole + 2);
  }
  SetText(row[1], Q(Tr(typeKey)));
  QString size = Q(FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(disk->GetSize(), 0))));
  QString sizeTip;
  // A device the system did not let us open is no empty disk: say that it cannot be read, and why.
  if (auto* device = dynamic_cast<TWinDisk*>(disk); device && disk->GetSize() <= 0 && !device->FOpenError.empty())
    sizeTip = size = Q(TrFmt("vol_unreadable", ReasonShown(device->FOpenError)));
  SetText(row[2], size);
  SetTip(row[2], sizeTip);
}

// The nth row under parent (the top level for an invalid one) that showed the disk of that identity; -1
// for none.
int RowOfIdentity(QStandardItemModel* model, const QModelIndex& parent, const QString& identity, int nth) {
  for (int r = 0; r < model->rowCount(parent); ++r)
    if (model->index(r, 0, parent).data(kIdentityRole).toString() == identity && nth-- == 0) return r;
  return -1;
}

// One row of the disk list as it should be, with the rows under it.
struct TWantedRow {
  TDisk* Disk;
  std::string TypeKey;
  int32_t Image;
  std::vector<TWantedRow> Children;
};

// The group a disk's row belongs to: 0 for a device of the machine, 1 for a disk the person added.
int DiskGroup(TDisk* disk) { return dynamic_cast<TWinDisk*>(disk) ? 0 : 1; }

// Makes the rows under parent the wanted ones: the row of a disk that is still listed stays where it is
// (only what changed in it is drawn anew), the rows of disks gone leave without moving the others, and a
// new disk comes at the end of its group (a device below the devices, above the images loaded); a disk
// that comes back (a card put in again, a loop device attached to the same file again) takes the place it
// left, before the row that followed it then. A list that finds the same disks changes nothing under the
// pointer. gonePlaces keeps, by identity, the row each disk that left stood before ("" for the last).
void MatchRows(QStandardItemModel* model, QStandardItem* parent, const std::vector<TWantedRow>& wanted,
               const std::vector<QPixmap>& images, std::map<QString, QString>& gonePlaces) {
  const QModelIndex at = parent ? model->indexFromItem(parent) : QModelIndex();
  QStandardItem* holder = parent ? parent : model->invisibleRootItem();
  // Two entries that are the same disk get a row each.
  std::map<QString, int> wantedRows, keptRows;
  for (const TWantedRow& w : wanted) ++wantedRows[Q(DiskIdentity(w.Disk))];
  std::vector<int> gone;
  std::vector<bool> leaves(static_cast<size_t>(model->rowCount(at)), false);
  for (int r = 0; r < model->rowCount(at); ++r) {
    const QString identity = model->index(r, 0, at).data(kIdentityRole).toString();
    if (++keptRows[identity] > wantedRows[identity]) {
      gone.push_back(r);
      leaves[static_cast<size_t>(r)] = true;
    }
  }
  for (const int r : gone) {
    QString next;
    for (int n = r + 1; n < model->rowCount(at) && next.isEmpty(); ++n)
      if (!leaves[static_cast<size_t>(n)]) next = model->index(n, 0, at).data(kIdentityRole).toString();
    gonePlaces[model->index(r, 0, at).data(kIdentityRole).toString()] = next;
  }
  for (auto r = gone.rbegin(); r != gone.rend(); ++r) model->removeRow(*r, at);
  std::map<QString, int> placed;
  for (const TWantedRow& w : wanted) {
    const QString identity = Q(DiskIdentity(w.Disk));
    const int r = RowOfIdentity(model, at, identity, placed[identity]++);
    QList<QStandardItem*> row;
    if (r < 0) {
      row = {new QStandardItem(), new QStandardItem(), new QStandardItem()};
      const int group = parent ? 0 : DiskGroup(w.Disk);
      row[0]->setData(group, kGroupRole);
      // Below the last row of its group or of a group before it, or where it stood before it left.
      int at = holder->rowCount();
      while (at > 0 && holder->child(at - 1, 0)->data(kGroupRole).toInt() > group) --at;
      if (const auto left = gonePlaces.find(identity); left != gonePlaces.end()) {
        const int before = left->second.isEmpty() ? -1 : RowOfIdentity(model, model->indexFromItem(holder), left->second, 0);
        if (before >= 0 && holder->child(before, 0)->data(kGroupRole).toInt() == group) at = before;
        gonePlaces.erase(left);
      }
      holder->insertRow(at, row);
    } else {
      for (int c = 0; c < 3; ++c) row.push_back(holder->child(r, c));
    }
    FillDiskRow(row, w.Disk, w.TypeKey, w.Image, images);
    MatchRows(model, row[0], w.Children, images, gonePlaces);
  }
}

// Keeps where a list is scrolled to while it is made again and a row chosen in it again: the rows that
// stay stay under the pointer.
class TKeepScroll {
public:
  explicit TKeepScroll(QAbstractItemView* view)
      : FView(view), FAuto(view->hasAutoScroll()), FH(view->horizontalScrollBar()->value()),
        FV(view->verticalScrollBar()->value()) {
    FView->setAutoScroll(false);
  }
  ~TKeepScroll() {
    FView->doItemsLayout();
    FView->horizontalScrollBar()->setValue(FH);
    FView->verticalScrollBar()->setValue(FV);
    FView->setAutoScroll(FAuto);
  }
  TKeepScroll(const TKeepScroll&) = delete;
  TKeepScroll& operator=(const TKeepScroll&) = delete;

private:
  QAbstractItemView* FView;
  bool FAuto;
  int FH, FV;
};

int32_t MediaImage(int32_t mediaType, int32_t otherwise) {
  if (mediaType == 1) return 4;
  if (mediaType == 2) return 3;
  return otherwise;
}
}  // namespace

TDisk* TForm1::SourceTreeDiskOf(const QModelIndex& index) const {
  if (!index.isValid()) return nullptr;
  const QModelIndex first = index.sibling(index.row(), 0);
  return reinterpret_cast<TDisk*>(first.data(kDiskRole).value<quintptr>());
}

void TForm1::ForgetSourceTreeDisks(const QModelIndex& parent) {
  for (int r = 0; r < fSourceTreeModel->rowCount(parent); ++r) {
    const QModelIndex row = fSourceTreeModel->index(r, 0, parent);
    fSourceTreeModel->setData(row, QVariant::fromValue<quintptr>(0), kDiskRole);
    ForgetSourceTreeDisks(row);
  }
}

QModelIndex TForm1::SourceTreeNodeOf(TDisk* disk) const {
  if (!disk) return {};
  for (int r = 0; r < fSourceTreeModel->rowCount(); ++r) {
    const QModelIndex top = fSourceTreeModel->index(r, 0);
    if (SourceTreeDiskOf(top) == disk) return top;
    for (int c = 0; c < fSourceTreeModel->rowCount(top); ++c) {
      const QModelIndex child = fSourceTreeModel->index(c, 0, top);
      if (SourceTreeDiskOf(child) == disk) return child;
    }
  }
  return {};
}

void TForm1::updateDiskTreeSelVol() {
  Logger->Log(INFO, "TForm1.updateDiskTreeSelVol");
  fScanDone = false;
  // The selected node, not the keyboard's current one: the view makes its first row current when it
  // takes the focus, and that row is nobody's choice.
  const QModelIndexList selected = SelectVolumeTreeListView->selectionModel()->selectedRows();
  TDisk* remembered = selected.isEmpty() ? nullptr : SourceTreeDiskOf(selected.front());
  const std::string rememberedID = remembered ? remembered->GetID() : std::string();
  const TKeepScroll keepScroll(SelectVolumeTreeListView);
  {
    // The rebuild is no user's choice: the selection handler sees only the final node.
    QSignalBlocker block(SelectVolumeTreeListView->selectionModel());
    std::vector<TWantedRow> wanted;
    fHiddenFixedDisks = 0;
    const bool showFixed = CfgBool("media", "showFixed", true);
    Logger->LogFmt(INFO, "showFixed=%d", showFixed ? 1 : 0);
    TDiskManager* manager = DiskManager;
    const int32_t count = manager ? manager->getDiskCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
      TDisk* d = manager->GetDisk(i);
      if (!d) continue;
      const int32_t media = d->GetMediaType();
      if (!isDiskKindAllowedForMedia(media)) continue;
      if (media == 3 && !showFixed) {
        ++fHiddenFixedDisks;
        continue;
      }
      std::string typeKey = "vol_volume";
      int32_t image = MediaImage(media, 1);
      if (d->GetIsPhysical()) {
        typeKey = "vol_disk";
        image = MediaImage(media, d->GetIsLostVolume() ? 5 : 1);
      } else if (d->GetIsLostVolume()) {
        typeKey = "vol_lostvolume";
        image = 2;
      }
      TWantedRow row{d, typeKey, image, {}};
      for (int32_t p = 0; p < d->GetPartitionCount(); ++p)
        if (TDisk* part = d->GetPartition(p)) row.Children.push_back({part, "vol_volume", part->GetIsLostVolume() ? 2 : 0, {}});
      wanted.push_back(std::move(row));
    }
    MatchRows(fSourceTreeModel, nullptr, wanted, ImageListVolumeTypes, fGoneDiskPlaces);
    // The node of the remembered disk is chosen again (the last such node wins).
    QModelIndex reselect;
    for (int r = 0; !rememberedID.empty() && r < fSourceTreeModel->rowCount(); ++r) {
      const QModelIndex top = fSourceTreeModel->index(r, 0);
      if (TDisk* d = SourceTreeDiskOf(top); d && d->GetID() == rememberedID) reselect = top;
      for (int c = 0; c < fSourceTreeModel->rowCount(top); ++c)
        if (TDisk* d = SourceTreeDiskOf(fSourceTreeModel->index(c, 0, top)); d && d->GetID() == rememberedID)
          reselect = fSourceTreeModel->index(c, 0, top);
    }
    SelectVolumeTreeListView->expandAll();
    FitVolumeColumns(SelectVolumeTreeListView);
    if (WizPageOf(PageControlWizardContent->currentWidget()) == TWizPage::SelectVolume && !fCopyDiskSelected)
      setWizardHeader(Tr("wiz_volume"), volumePageHint());
    if (reselect.isValid())
      SelectVolumeTreeListView->selectionModel()->setCurrentIndex(
          reselect, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
}

std::string TForm1::volumePageHint() const {
  std::string text = Tr("wiz_volume_hint");
  if (ChooseMediaType->GetSelectedIndex() == 4) text += " " + Tr("wiz_volume_raid_hint");
  if (fHiddenFixedDisks == 1) text += " " + Tr("wiz_volume_fixedhidden_one");
  if (fHiddenFixedDisks > 1) text += " " + TrFmt("wiz_volume_fixedhidden", fHiddenFixedDisks);
  if (fDeviceChangeNotListed) text += " " + Tr("wiz_volume_devicechanged");
  if (!fViewerGoneNote.empty()) text += " " + fViewerGoneNote;
  // A list of cards or discs without such a device says where else one may be found, also where it
  // lists the image files loaded.
  const int32_t media = ChooseMediaType->GetSelectedIndex();
  if (media == 1 || media == 2) {
    int32_t devices = 0;
    for (int r = 0; r < fSourceTreeModel->rowCount(); ++r)
      if (dynamic_cast<TWinDisk*>(SourceTreeDiskOf(fSourceTreeModel->index(r, 0)))) ++devices;
    if (fSourceTreeModel->rowCount() == 0)
      text += " " + TrFmt(media == 1 ? "wiz_volume_nocard" : "wiz_volume_nodisc", Tr("media_harddrive"), Tr("action_loadimage"));
    else if (devices == 0)
      text += " " + TrFmt(media == 1 ? "wiz_volume_nocard_images" : "wiz_volume_nodisc_images", Tr("media_harddrive"));
  }
  return text;
}

void TForm1::SelectVolumeTreeListViewClick(const QModelIndex& index) {
  Logger->LogFmt(INFO, "TForm1.SelectVolumeTreeListViewClick, fCopyDiskSelected=%d", fCopyDiskSelected ? 1 : 0);
  TDisk* disk = SourceTreeDiskOf(index);
  if (!disk || !SelectVolumeTreeListView->selectionModel()->isRowSelected(index.row(), index.parent())) return;
  fScanDone = false;
  if (fCopyDiskSelected) {
    ActionContinue->setEnabled(false);
    fDestDisk = disk;
    if (fDestDisk && fSelectedDisk) {
      // Same object, another partition of the same disk, the parent disk, a RAID set over it, the disk
      // under a source image file or an image file on the source disk: all would overwrite what the
      // copy reads.
      const bool shares = kvplatform::TargetHoldsSource(fDestDisk, fSelectedDisk);
      const bool readOnlyKind = fDestDisk->IsReadOnlyKind();
      const bool deviceReadOnly = !shares && !readOnlyKind && DeviceMarkedReadOnly(fDestDisk);
      switch (DestDiskVerdict(shares, readOnlyKind, deviceReadOnly, fDestDisk->GetSize(), fSelectedDisk->GetSize())) {
        case TDestVerdict::SameDisk:
          LabelWizardSelectVolumeImportant->setText(Q(Tr("wiz_destdisk_sameDiskError")));
          break;
        case TDestVerdict::ReadOnly:
          LabelWizardSelectVolumeImportant->setText(Q(TrFmt("other_diskreadonlykind", fDestDisk->GetName())));
          break;
        case TDestVerdict::DeviceReadOnly:
          LabelWizardSelectVolumeImportant->setText(Q(TrFmt("wiz_destdisk_devicereadonly", DiskListName(fDestDisk))));
          break;
        case TDestVerdict::TooSmall:
          LabelWizardSelectVolumeImportant->setText(Q(Tr("wiz_destdisk_tosmall")));
          break;
        case TDestVerdict::Suitable:
          LabelWizardSelectVolumeImportant->setText(Q(Tr("wiz_destdisk_suitable")));
          // Chosen while a device change holds Continue back: the hold's end chooses it again.
          if (fUSBUpdateTicks == 0) {
            ActionContinue->setEnabled(true);
            fDestDisk->dump();
            Logger->Log(INFO, "TForm1.SelectVolumeTreeListViewClick: destination disk selected:" + fDestDisk->GetName());
            fRecovery->setDestDisk(fDestDisk);
          }
          break;
      }
    }
  } else {
    if (disk == fSelectedDisk) {
      // The disk in use, clicked again: it stays, and the page says what it allows with it.
      updateWizardNavControls();
      return;
    }
    if (TFormProperties::CountRunning()) {
      // Another disk frees the results that a properties count further down the stack still walks:
      // the choice is made once that count has returned.
      const QPersistentModelIndex again(index);
      auto alive = FAlive;
      TFormProperties::FreeResultsWhenSafe([alive, again] {
        if (*alive && again.isValid()) (*alive)->SelectVolumeTreeListViewClick(again);
      });
      return;
    }
    // The new disk frees the results: every window that reads them lets go first.
    clearResults();
    disk->dump();
    Logger->Log(INFO, "TForm1.SelectVolumeTreeListViewClick: selected disk:" + disk->GetName());
    const bool opened = selectSourceDisk(disk);
    // Chosen while a device change holds Continue back: the hold's end gives it.
    ActionContinue->setEnabled(opened && fUSBUpdateTicks == 0);
    const bool raid = opened && dynamic_cast<TRAIDDisk*>(disk) != nullptr;
    WizardSelectVolumeDetails->setVisible(raid);
    WizardSelectVolumeDetails->setEnabled(raid);
    // Deleted files are searched in the one volume that mounts; the other scans take the whole disk.
    LabelWizardSelectVolumeImportant->setText(
        Q(disk->GetIsPhysical() ? TrFmt("wiz_volume_hintdisk", Tr("op_formatted"), Tr("op_volumes"), Tr("op_deleted"))
                                : Tr("wiz_volume_important")));
    if (TimerVolumeHint) TimerVolumeHint->SetEnabled(true);
  }
  updateWizardNavControls();
  updateToolbar();
  if (FormDiskInfo && FormDiskInfo->isVisible()) FormDiskInfo->SetDisk(fSelectedDisk);
}

TForm1::TDiskListHold::TDiskListHold(TForm1& form) : FForm(form) { ++FForm.fDiskListHolds; }

TForm1::TDiskListHold::~TDiskListHold() {
  --FForm.fDiskListHolds;
  FForm.MakeWaitingDiskList();
}

bool TForm1::ViewerHoldsDiskList() const {
  return FormDiskViewer && FormDiskViewer->isVisible() && FormDiskViewer->Disk();
}

void TForm1::MakeWaitingDiskList() {
  // A disk viewer still open keeps a device's list waiting again when it is made (it closes before it hides).
  if (fDiskListHolds > 0 || !fDiskRefreshWaiting) return;
  fDiskRefreshWaiting = false;
  const TDiskRefreshCause cause = fDiskRefreshWaitingAsks ? TDiskRefreshCause::Person : TDiskRefreshCause::DeviceChange;
  fDiskRefreshWaitingAsks = false;
  // After the command that held the disks has returned, and only where a refresh still makes sense.
  auto alive = FAlive;
  QTimer::singleShot(0, this, [alive, cause] {
    TForm1* form = *alive;
    if (!form) return;
    RunGuarded("TForm1.refreshdiskTreeSelVol", [form, cause] {
      if (!form->OnDiskChoicePage() || (form->fRecovery && form->fRecovery->getActiveThread())) {
        Logger->Log(INFO, "TForm1.refreshdiskTreeSelVol: left the disk pages, disk list not refreshed");
        // Made once the disk list is shown again.
        form->fDeviceChangeMissed = true;
        return;
      }
      // The images and RAID sets added meanwhile (in the window that held the list) are named first
      // where the person asked for the list; a device's list keeps them.
      form->ActionrefreshdiskTreeExecute(cause);
    });
  });
}

bool TForm1::refreshdiskTreeSelVol(bool keepAdded) {
  Logger->Log(INFO, "TForm1.refreshdiskTreeSelVol");
  if (fDiskListHolds > 0) {
    // Remade now, the list would free the disks that an open window still points at.
    Logger->Log(INFO, "TForm1.refreshdiskTreeSelVol: a window holds listed disks; the list is made once it has closed");
    fDiskRefreshWaiting = true;
    fDiskRefreshWaitingAsks |= !keepAdded;
    return false;
  }
  if (TFormProperties::CountRunning()) {
    // A new disk list frees the results that a properties count further down the stack still walks
    // (a device change can come in while it runs): the list is made once that count has returned.
    auto alive = FAlive;
    TFormProperties::FreeResultsWhenSafe([alive, keepAdded] {
      if (*alive) (*alive)->refreshdiskTreeSelVol(keepAdded);
    });
    return false;
  }
  if (keepAdded && ViewerHoldsDiskList()) {
    // Other disks came or went while the person looks at a disk in the viewer: the viewer keeps its disk,
    // and the list is made once it has closed. Where its own device is gone, it closes and the page says so.
    TDisk* shown = FormDiskViewer->Disk();
    if (!DiskManager || DiskManager->DeviceStillThere(shown)) {
      Logger->Log(INFO, "TForm1.refreshdiskTreeSelVol: the disk viewer shows a listed disk; the list is made once it has closed");
      fDiskRefreshWaiting = true;
      return false;
    }
    const std::string gone = DiskListName(shown);
    Logger->LogFmt(INFO, "TForm1.refreshdiskTreeSelVol: the disk viewer's disk %s is gone; the viewer closes", gone);
    // A running save is stopped first (below); the list made after it comes here again.
    if (!FormDiskViewer->Saving()) {
      FormDiskViewer->close();
      fViewerGoneNote = TrFmt("wiz_volume_viewergone", gone);
    }
  }
  if (FormDiskViewer && FormDiskViewer->Saving()) {
    // The disk viewer's save reads a disk of the list further down the stack: it is stopped, and the
    // list is made once it has returned.
    auto alive = FAlive;
    FormDiskViewer->WhenNoSave([alive, keepAdded] {
      if (*alive) (*alive)->refreshdiskTreeSelVol(keepAdded);
    });
    return false;
  }
  fSelectedDisk = nullptr;
  fDestDisk = nullptr;
  // The disk list is made again below and its disks freed: the windows that show one let it go first.
  ReleaseShownDisks();
  // The engine's disk goes with its results: the views and the windows that read them let go first.
  clearResults();
  fRecovery->setDisk(nullptr);
  fUnreadToldDisk = nullptr;
  ShowDiskErrors();
  updateCaption();
  updateWizardNavControls();
  // The disk commands follow: greyed until a row is chosen again (by the person, or by the device event
  // that finds the chosen disk again).
  updateToolbar();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    {
      // The rows stay where they are until the new list is shown (the rows of disks found again keep
      // their places); their disks go now, and nothing is chosen.
      QSignalBlocker block(SelectVolumeTreeListView->selectionModel());
      SelectVolumeTreeListView->selectionModel()->clear();
      ForgetSourceTreeDisks(QModelIndex());
    }
    if (DiskManager) {
      ReleaseDiagsDisk();
      std::vector<std::unique_ptr<TDisk>> kept;
      if (keepAdded) kept = DiskManager->TakeDisksARescanKeeps();
      DiskManager->scanForDisks();
      DiskManager->scanForPartitions();
      DiskManager->RemoveSystemDisks();
      DiskManager->PutBackKeptDisks(std::move(kept));
      DiskManager->dumpTree();
    }
    fDeviceChangeNotListed = false;
    fDeviceChangeMissed = false;
    updateDiskTreeSelVol();
    // Said once, with the list that no longer holds the viewer's disk.
    fViewerGoneNote.clear();
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  return true;
}

bool TForm1::ActionrefreshdiskTreeExecute(TDiskRefreshCause cause) {
  Logger->Log(INFO, "TForm1.ActionRefreshDiskTree");
  const bool device = cause == TDiskRefreshCause::DeviceChange;
  if (fDiskListHolds > 0) {
    // Asked once the window that holds the list has closed: it may add disks the new list would drop.
    Logger->Log(INFO, "TForm1.ActionRefreshDiskTree: a window holds listed disks; asked once it has closed");
    fDiskRefreshWaiting = true;
    fDiskRefreshWaitingAsks |= !device;
    return true;
  }
  if (device) {
    // A look at the devices that finds what the list holds changes nothing: the rows, the choice and the
    // disk in use stay as they are, and nothing is drawn anew under the pointer.
    if (DiskManager && DiskManager->SameDevicesAsListed()) {
      Logger->Log(INFO, "TForm1.ActionRefreshDiskTree: the devices are the ones listed; the list stays as it is");
      fDevicesUnchanged = true;
      return true;
    }
    // Nobody asked for this list: it keeps the loaded images and asks nothing. Where it would still drop
    // what a scan found, the list stays as it is, and the volume page says that a disk came or went.
    const std::vector<TDisk*> dropped = DiskManager ? DiskManager->DisksAKeepingRescanDrops() : std::vector<TDisk*>{};
    if (!dropped.empty()) {
      Logger->LogFmt(INFO, "TForm1.ActionRefreshDiskTree: a disk came or went; the list is kept, a new one would drop %s",
                     dropped.front()->GetName());
      fDeviceChangeNotListed = true;
      if (WizPageOf(PageControlWizardContent->currentWidget()) == TWizPage::SelectVolume && !fCopyDiskSelected)
        setWizardHeader(Tr("wiz_volume"), volumePageHint());
      // No list is read: the hold that says one is being read ends with the page's word that none was.
      fDevicesUnchanged = true;
      return false;
    }
    // What the person chose stays chosen where the new list still has it: the same disk where the list
    // keeps it (a loaded image), else the disk of the new list that is the same disk (the same device,
    // size, model, serial, backing file); never another disk that took its name or place.
    auto keptOrSame = [](TDisk* disk) {
      return std::pair<TDisk*, std::string>(DiskManager && DiskManager->KeptOverRescan(disk) ? disk : nullptr,
                                            DiskIdentity(disk));
    };
    const bool copyMode = fCopyDiskSelected;
    const std::string chosenName = fSelectedDisk ? DiskListName(fSelectedDisk) : std::string();
    const auto [keptSource, sourceIdentity] = keptOrSame(fSelectedDisk);
    const auto [keptDest, destIdentity] = keptOrSame(fDestDisk);
    // Nobody scrolled: the list stays where the person left it, also while the chosen row is chosen again.
    const TKeepScroll keepScroll(SelectVolumeTreeListView);
    if (!refreshdiskTreeSelVol(true)) return true;
    updateDiskTreeSaveVol();
    TDisk* source = keptSource ? keptSource : DiskManager ? FindDiskByIdentity(*DiskManager, sourceIdentity) : nullptr;
    TDisk* dest = keptDest ? keptDest : DiskManager ? FindDiskByIdentity(*DiskManager, destIdentity) : nullptr;
    if (!copyMode) {
      if (const QModelIndex node = SourceTreeNodeOf(source); node.isValid())
        SelectVolumeTreeListView->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      else if (!chosenName.empty()) LeavePagesOfGoneDisk(chosenName);
    } else if (source && selectSourceDisk(source)) {
      // The copy's destination is chosen again and checked again against its source.
      if (const QModelIndex node = SourceTreeNodeOf(dest); node.isValid())
        SelectVolumeTreeListView->selectionModel()->setCurrentIndex(node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
      // The disk to copy is gone: the page asks again for a disk to work on.
      Logger->Log(INFO, "TForm1.ActionRefreshDiskTree: the disk to copy is gone");
      {
        const QSignalBlocker block(ChooserDiskTools);
        ChooserDiskTools->SetSelected(nullptr);
      }
      fDestDisk = nullptr;
      updateWizardPageContents();
      updateToolbar();
    }
    return true;
  }
  // A new list finds the devices again, not the images and RAID sets added to it nor the lost volumes a
  // scan found: the user hears which go and decides, Return keeping them.
  const std::vector<TDisk*> dropped = DiskManager ? DiskManager->DisksARescanDrops() : std::vector<TDisk*>{};
  if (!dropped.empty() &&
      Dialogs().MessageDlgDefault("other_question", TrFmt("other_confirmrefreshdisklist", DroppedDiskLines(dropped)),
                                  TMsgDlgType::Confirmation, {mrYes, mrNo}, mrNo, this) != mrYes) {
    Logger->Log(INFO, "TForm1.ActionRefreshDiskTree: kept the list");
    return false;
  }
  refreshdiskTreeSelVol();
  updateDiskTreeSaveVol();
  return true;
}

void TForm1::LeavePagesOfGoneDisk(const std::string& name) {
  // The pages between the disk list and a scan or tool work on the chosen disk: with it gone they offer
  // nothing, and the disk list is where the person chooses again.
  const TWizPage page = WizPageOf(PageControlWizardContent->currentWidget());
  if (page != TWizPage::Scenario && page != TWizPage::Check && page != TWizPage::DiskTools) return;
  Logger->LogFmt(INFO, "TForm1.ActionRefreshDiskTree: the chosen disk %s is gone; back to the disk list", name);
  setWizardContentPage(TabSheetWizardSelectVolume);
  // No Continue from the check page: the volume page starts no scan.
  fPrevWizardPage = nullptr;
  updateWizardNavControls();
  updateWizardPageContents();
  updateToolbar();
  setWizardHeader(Tr("wiz_volume"), TrFmt("wiz_volume_diskgone", name));
}

void TForm1::FormKeyPress(const QString& key) {
  Logger->LogFmt(INFO, "keypress: %s", key.toStdString());
  if (key != "h" && key != "H") return;
  const bool showFixed = CfgBool("media", "showFixed", true);
  if (Config) Config->SetValue("media", "showFixed", showFixed ? "false" : "true");
  // A list kept at the question keeps what it shows.
  if (!ActionrefreshdiskTreeExecute() && Config) Config->SetValue("media", "showFixed", showFixed ? "true" : "false");
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Return that no control took presses Continue, as a dialog's default button; the results page keeps
  // Return for opening its rows.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
      PageControlWizardContent->currentWidget() != TabSheetWizardRecover && BitBtnWizardContinue->isVisible() &&
      BitBtnWizardContinue->isEnabled()) {
    BitBtnWizardContinue->click();
    return;
  }
  if (enter) {
    QMainWindow::keyPressEvent(event);
    return;
  }
  // A key no child took reaches the window from every page; the disk list belongs to one page only.
  if (!event->text().isEmpty() && PageControlWizardContent->currentWidget() == TabSheetWizardSelectVolume) {
    RunGuarded("TForm1.FormKeyPress", [&] { FormKeyPress(event->text()); });
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TForm1::SelectAddedDisk(TDisk* disk) {
  const QModelIndex node = SourceTreeNodeOf(disk);
  if (!node.isValid()) {
    Logger->LogFmt(WARNING, "TForm1: the new disk %s is not listed for the chosen media; selection kept",
                   disk ? disk->GetName() : std::string("(none)"));
    // Added but out of sight: the user learns which media kind lists it.
    if (disk) {
      const int32_t media = MediaKindListing(disk->GetMediaType());
      if (media >= 0 && ChooseMediaType && media < ChooseMediaType->Count())
        MessageDlg("gui_Information",
                   TrFmt("other_diskinothermedia", disk->GetName(), ChooseMediaType->GetItem(media)->Caption),
                   TMsgDlgType::Information, {mrOk}, this);
    }
    return;
  }
  SelectVolumeTreeListView->selectionModel()->setCurrentIndex(
      node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TForm1::ActionLoadImageFileExecute() {
  Logger->Log(INFO, "TForm1.ActionLoadImageFileExecute");
  // The kinds the disk list reads; any other file is read as a raw image.
  const std::string filter =
      Tr("other_imagefiles") + " (*.img *.dd *.raw *.iso *.vmdk);;" + Tr("other_allfiles") + " (*)";
  const std::string file = Dialogs().OpenFileName(Tr("other_loadimagetitle"), "", filter, this);
  if (file.empty()) return;
  Logger->Log(INFO, "selected: " + file);
  LoadImageFile(file);
}

void TForm1::LoadImageFile(const std::string& file) {
  const bool vmdk = CfgBool("main", "enableVMDKsupport", false);
  std::string ext = std::filesystem::path(file).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".vmdk") {
    if (vmdk)
      Logger->Log(INFO, "VMDK found, trying to open as VMWare image");
    else
      Logger->Log(ERROR, "VMDK found, but VMWare support is disabled in cfg!");
  }
  if (!DiskManager) return;
  const bool asVmdk = vmdk && ext == ".vmdk";
  // An empty file holds no disk: listed, it would be a disk of 0 bytes; nor does one shorter than a
  // block, which no disk reads. A VMDK descriptor is a short text whose disk lies in the files it names.
  std::error_code error;
  if (std::filesystem::is_regular_file(file, error) && !error) {
    const uintmax_t size = std::filesystem::file_size(file, error);
    if (!error && (size == 0 || (size < 512 && !asVmdk))) {
      Logger->LogFmt(ERROR, "TForm1.ActionLoadImageFileExecute: %s holds %d bytes, less than a block", file, static_cast<int64_t>(size));
      MessageDlg("gui_Error", size == 0   ? TrFmt("other_imageempty", file)
                 : size == 1 ? TrFmt("other_imagetooshort_one", file)
                             : TrFmt("other_imagetooshort", file, std::to_string(size)),
                 TMsgDlgType::Error, {mrOk}, this);
      return;
    }
  }
  if (asVmdk) {
    // A VMDK the reader refuses is told once, here, and not listed as a disk of 0 bytes.
    TVmdkDisk probe(file);
    if (!probe.open(false)) {
      const std::string why = probe.OpenFailure();
      Logger->LogFmt(ERROR, "TForm1.ActionLoadImageFileExecute: %s refused: %s", file, why);
      MessageDlg("gui_Error", why.empty() ? TrFmt("other_cannotopendisk", file) : TrFmt("other_cannotopendisk_why", file, why),
                 TMsgDlgType::Error, {mrOk}, this);
      return;
    }
    probe.close();
  }
  TDisk* disk = DiskManager->addImageDisk(file, true, vmdk);
  if (!disk) {
    Logger->Log(ERROR, "TForm1.ActionLoadImageFileExecute: cannot add " + file);
    MessageDlg("gui_Error", TrFmt("other_cannotopendisk", file), TMsgDlgType::Error, {mrOk}, this);
    return;
  }
  TRecoveryMounter::AutomountDisk(disk);
  const TWizPage page = WizPageOf(PageControlWizardContent->currentWidget());
  if (page == TWizPage::Welcome || page == TWizPage::ChooseMediaType) {
    // Loaded instead of a drive: on to the disk list, under a media kind that lists it, with it chosen.
    if (!isDiskKindAllowedForMedia(disk->GetMediaType()))
      if (const int32_t media = MediaKindListing(disk->GetMediaType()); media >= 0 && media < ChooseMediaType->Count())
        ChooseMediaType->SetSelected(ChooseMediaType->GetItem(media));
    setWizardContentPage(TabSheetWizardSelectVolume);
    updateWizardNavControls();
    updateWizardPageContents();
    updateToolbar();
  } else {
    updateDiskTreeSelVol();
  }
  SelectAddedDisk(disk);
}

void TForm1::ActionReconstructRAIDExecute() {
  Logger->Log(INFO, "TForm1.ActionReconstructRAIDExecute");
  auto raid = std::make_unique<TRAIDDisk>("hwraid0");
  raid->setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 63, 128, TParityRotation::none));
  if (DiskManager)
    for (uint8_t slot = 0; slot < 2; ++slot)
      if (TDisk* member = DiskManager->FindDiskByID(Sprintf("RAIDSIM%.2d_%.2d", 0, slot))) raid->setDisk(slot, member);
  TDiskListHold hold(*this);
  TRAIDForm form(this);
  PrepareRaidForm(form, this);
  form.SetRaidDisk(raid.get(), true);
  // Cancel: the set goes, its members stay in the disk list.
  if (!form.execute(true)) return;
  Logger->LogFmt(INFO, "adding raiddisk \"%s\" (%d partitions, rotationCount=%d) to treeListView", raid->GetName(),
                 raid->GetPartitionCount(), static_cast<int32_t>(raid->params.diskCount));
  if (!DiskManager) return;
  // A set that is listed already is refused and freed; the listed one is the one to select.
  const std::string id = raid->GetID();
  TDisk* added = DiskManager->addRAIDDisk(std::move(raid), true);
  if (!added) added = DiskManager->FindDiskByID(id);
  updateDiskTreeSelVol();
  SelectAddedDisk(added);
}

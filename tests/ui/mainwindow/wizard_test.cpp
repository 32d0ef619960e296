// ctest-labels: ui-wizard
// The wizard: Continue and Back graphs, step numbers, tool-bar and item-command rules as tables; the
// scenario strip's rebuild; and walks through the window with images made by the tools (a partitioned
// FAT image, a bare FAT image, an ISO, a VMDK copy), including the copy-destination guard.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QToolBar>
#include <QTreeView>
#include <QKeyEvent>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include "core/lang.h"
#include "core/unicodeprocess.h"
#include "engine/recovery.h"
#include "core/utils.h"
#include "storage/cacheddisk.h"
#include "storage/diskmanager.h"
#include "storage/platform/devicelayer.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/mainwindow/wizardrules.h"
#include "ui/views/chooser.h"
#include "ui/views/disklistname.h"
#include "ui/views/gradientheader.h"

namespace wizard_test {
using P = TWizPage;
using K = TWizContinueKind;

// ---------------------------------------------------------------------------------------------------
// Continue

struct TContinueRow {
  // The first six fields feed WizardContinueMove's input in this order (page, S, T, copy,
  // noSaveDlg, editEmpty). The rows use -1 for S or T when no scenario or tool is chosen.
  P page;
  int S, T;
  bool copy, noSaveDlg, editEmpty;
  // kind and to are the expected move. to is compared only when kind is Go or GoAfterSaveCheck, so
  // a Stay or RunTool row's to is never checked.
  K kind;
  P to;
  // In the table only one row expects this flag: SelectVolume with the save dialog not disabled.
  // That row goes straight to Scenario, so the paths are applied there instead of on
  // SelectSaveVol.
  bool applyPaths;
};

// Value-parameterised: each TContinueRow listed in INSTANTIATE_TEST_SUITE_P below becomes its own
// test case.
class ContinueTable : public ::testing::TestWithParam<TContinueRow> {};

TEST_P(ContinueTable, LeadsWhereTheGraphSays) {
  const TContinueRow r = GetParam();
  // Aggregate initialisation follows the input type's member order. Reordering that type's members
  // would silently shift which row field lands where.
  const TWizContinue m = WizardContinueMove({r.page, r.S, r.T, r.copy, r.noSaveDlg, r.editEmpty});
  EXPECT_EQ(m.Kind, r.kind) << WizPageName(r.page) << " S=" << r.S << " T=" << r.T;
  // The streamed page name and indices appear only when an expectation fails, so a failing row can
  // be found in the table.
  if (r.kind == K::Go || r.kind == K::GoAfterSaveCheck) EXPECT_EQ(m.To, r.to) << WizPageName(r.page);
  EXPECT_EQ(m.ApplyPathsWithoutSavePage, r.applyPaths) << WizPageName(r.page);
  // Entering copy mode: Continue waits for a suitable destination.
  EXPECT_EQ(m.DisableContinue, r.page == P::ChooseMediaType || (r.page == P::DiskTools && r.kind == K::Go && r.T == 2));
}

// Worked cases. SelectSaveVol with an empty edit stays put, while a filled edit gives
// GoAfterSaveCheck to Scenario. On Check, S 6 stays with T -1 but gives RunTool with T 0.
// DiskTools with S 6 and T 2 goes to SelectVolume, the only Go row besides ChooseMediaType that
// expects DisableContinue.
INSTANTIATE_TEST_SUITE_P(
    Rows, ContinueTable,
    ::testing::Values(
        TContinueRow{P::Welcome, -1, -1, false, false, true, K::Go, P::ChooseMediaType, false},
        TContinueRow{P::ChooseMediaType, -1, -1, false, false, true, K::Go, P::SelectVolume, false},
        TContinueRow{P::SelectVolume, 6, 2, true, false, true, K::Go, P::Check, false},
        TContinueRow{P::SelectVolume, 1, -1, false, true, true, K::Go, P::SelectSaveVol, false},
        TContinueRow{P::SelectVolume, 1, -1, false, false, true, K::Go, P::Scenario, true},
        TContinueRow{P::SelectSaveVol, 1, -1, false, true, true, K::Stay, P::Welcome, false},
        TContinueRow{P::SelectSaveVol, 1, -1, false, true, false, K::GoAfterSaveCheck, P::Scenario, false},
        TContinueRow{P::Scenario, 0, -1, false, false, true, K::Go, P::Recover, false},
        TContinueRow{P::Scenario, 4, -1, false, false, true, K::Go, P::Recover, false},
        TContinueRow{P::Scenario, 6, -1, false, false, true, K::Go, P::DiskTools, false},
        TContinueRow{P::Scenario, 1, -1, false, false, true, K::Go, P::Check, false},
        TContinueRow{P::Scenario, 5, -1, false, false, true, K::Go, P::Check, false},
        // No scenario selected: Continue goes nowhere on Scenario, Check and DiskTools.
        TContinueRow{P::Scenario, -1, -1, false, false, true, K::Stay, P::Welcome, false},
        TContinueRow{P::Check, -1, -1, false, false, true, K::Stay, P::Welcome, false},
        TContinueRow{P::DiskTools, -1, 2, false, false, true, K::Stay, P::Welcome, false},
        TContinueRow{P::DiskTools, 6, -1, false, false, true, K::Stay, P::Welcome, false},
        TContinueRow{P::Check, 6, -1, false, false, true, K::Stay, P::Welcome, false},
        TContinueRow{P::Check, 6, 0, false, false, true, K::RunTool, P::Welcome, false},
        TContinueRow{P::Check, 3, -1, false, false, true, K::Go, P::SelectVolume, false},
        TContinueRow{P::Check, 5, -1, false, false, true, K::Go, P::DiskDiags, false},
        TContinueRow{P::Check, 1, -1, false, false, true, K::Go, P::Recover, false},
        TContinueRow{P::DiskTools, 6, 2, false, false, true, K::Go, P::SelectVolume, false},
        TContinueRow{P::DiskTools, 6, 0, false, false, true, K::Go, P::Check, false},
        TContinueRow{P::Recover, 1, -1, false, false, true, K::Stay, P::Welcome, false},
        TContinueRow{P::DiskDiags, 5, -1, false, false, true, K::Stay, P::Welcome, false}));

// ---------------------------------------------------------------------------------------------------
// Back

struct TBackRow {
  // page, S, copy and noSaveDlg feed WizardBackMove. The remaining fields are the expected result,
  // and to is checked only where move is true.
  P page;
  int S;
  bool copy, noSaveDlg;
  bool move;
  P to;
  bool clearTool, enableContinue, pause;
};
// One test per TBackRow listed below.
class BackTable : public ::testing::TestWithParam<TBackRow> {};

TEST_P(BackTable, LeadsWhereTheGraphSays) {
  const TBackRow r = GetParam();
  // T is fixed at 2 and editEmpty at true for every row, so the table varies only page, S, copy
  // and noSaveDlg.
  const TWizBack b = WizardBackMove({r.page, r.S, 2, r.copy, r.noSaveDlg, true});
  EXPECT_EQ(b.Move, r.move) << WizPageName(r.page);
  // Welcome is the only row with move false, so its to is not compared.
  if (r.move) EXPECT_EQ(b.To, r.to) << WizPageName(r.page) << " S=" << r.S;
  EXPECT_EQ(b.ClearTool, r.clearTool) << WizPageName(r.page);
  EXPECT_EQ(b.EnableContinue, r.enableContinue) << WizPageName(r.page);
  EXPECT_EQ(b.PauseSurfaceScan, r.pause) << WizPageName(r.page);
}

// Worked cases. Scenario goes back to SelectSaveVol when the save dialog is disabled, otherwise to
// SelectVolume with the tool cleared. Check with S 6 returns to SelectVolume in copy mode but to
// DiskTools without it. Among these rows only ChooseMediaType re-enables Continue, and only
// DiskDiags pauses the surface scan.
INSTANTIATE_TEST_SUITE_P(
    Rows, BackTable,
    ::testing::Values(TBackRow{P::Welcome, 1, false, false, false, P::Welcome, false, false, false},
                      TBackRow{P::ChooseMediaType, 1, false, false, true, P::Welcome, false, true, false},
                      TBackRow{P::SelectVolume, 6, true, false, true, P::DiskTools, false, false, false},
                      TBackRow{P::SelectVolume, 1, false, false, true, P::ChooseMediaType, false, false, false},
                      TBackRow{P::SelectSaveVol, 1, false, true, true, P::SelectVolume, true, false, false},
                      TBackRow{P::Scenario, 1, false, true, true, P::SelectSaveVol, false, false, false},
                      TBackRow{P::Scenario, 1, false, false, true, P::SelectVolume, true, false, false},
                      TBackRow{P::Check, 6, true, false, true, P::SelectVolume, false, false, false},
                      TBackRow{P::Check, 6, false, false, true, P::DiskTools, false, false, false},
                      TBackRow{P::Check, 1, false, false, true, P::Scenario, false, false, false},
                      TBackRow{P::Recover, 0, false, false, true, P::Check, false, false, false},
                      TBackRow{P::DiskDiags, 5, false, false, true, P::Check, false, false, true},
                      TBackRow{P::DiskTools, 6, false, false, true, P::Scenario, false, false, false}));

// ---------------------------------------------------------------------------------------------------
// Step numbers: (page, S, copy) with the save dialog off and on.

struct TStepRow {
  // withoutSave and withSave are the expected numbers with noSaveDlg false and true respectively.
  // The SelectSaveVol page exists only in the second case.
  P page;
  int S;
  bool copy;
  int withoutSave, withSave;
};
class StepTable : public ::testing::TestWithParam<TStepRow> {};

TEST_P(StepTable, NumbersEveryPage) {
  const TStepRow r = GetParam();
  // 42 is handed in as the current step. The Welcome row expects 42 back on both calls, so Welcome
  // keeps the number it is given while the other pages compute their own.
  EXPECT_EQ(WizardStepNumber({r.page, r.S, 2, r.copy, false, true}, 42), r.withoutSave) << WizPageName(r.page);
  EXPECT_EQ(WizardStepNumber({r.page, r.S, 2, r.copy, true, true}, 42), r.withSave) << WizPageName(r.page);
}

// Worked case: Scenario is step 3 without the save page and 4 with it, because SelectSaveVol takes
// step 3. Copy mode adds one more step, so Check with S 6 is 5/6 normally and 6/7 in copy mode.
INSTANTIATE_TEST_SUITE_P(Rows, StepTable,
                         ::testing::Values(TStepRow{P::Welcome, 1, false, 42, 42}, TStepRow{P::ChooseMediaType, 1, false, 1, 1},
                                           TStepRow{P::SelectVolume, 1, false, 2, 2}, TStepRow{P::SelectVolume, 6, true, 5, 6},
                                           TStepRow{P::SelectSaveVol, 1, false, 3, 3}, TStepRow{P::Scenario, 1, false, 3, 4},
                                           TStepRow{P::Check, 1, false, 4, 5}, TStepRow{P::Check, 6, false, 5, 6},
                                           TStepRow{P::Check, 6, true, 6, 7}, TStepRow{P::Recover, 0, false, 4, 5},
                                           TStepRow{P::Recover, 4, false, 4, 5}, TStepRow{P::Recover, 1, false, 5, 6},
                                           TStepRow{P::DiskDiags, 5, false, 5, 6}, TStepRow{P::DiskTools, 6, false, 4, 5}));

// ---------------------------------------------------------------------------------------------------
// Tool bar

struct TToolbarRow {
  // name labels failure messages and, through the name generator below, the test case name.
  const char* name;
  TToolbarInput in;
  TToolbarState out;
};
class ToolbarTable : public ::testing::TestWithParam<TToolbarRow> {};

TEST_P(ToolbarTable, ShowsThePagesCommands) {
  const TToolbarRow& r = GetParam();
  // Every one of the twelve output flags is compared separately, so a failure names the exact
  // flag.
  const TToolbarState t = ToolbarRules(r.in);
  EXPECT_EQ(t.RefreshTreeEnabled, r.out.RefreshTreeEnabled) << r.name;
  EXPECT_EQ(t.RaidVisible, r.out.RaidVisible) << r.name;
  EXPECT_EQ(t.SaveVisible, r.out.SaveVisible) << r.name;
  EXPECT_EQ(t.OpenSavePathVisible, r.out.OpenSavePathVisible) << r.name;
  EXPECT_EQ(t.WipeItemVisible, r.out.WipeItemVisible) << r.name;
  EXPECT_EQ(t.LoadImageButtonVisible, r.out.LoadImageButtonVisible) << r.name;
  EXPECT_EQ(t.CreateImageButtonVisible, r.out.CreateImageButtonVisible) << r.name;
  EXPECT_EQ(t.LoadImageEnabled, r.out.LoadImageEnabled) << r.name;
  EXPECT_EQ(t.DiskCommandsEnabled, r.out.DiskCommandsEnabled) << r.name;
  EXPECT_EQ(t.CopyDiskEnabled, r.out.CopyDiskEnabled) << r.name;
  EXPECT_EQ(t.SelectAllEnabled, r.out.SelectAllEnabled) << r.name;
  EXPECT_EQ(t.SearchPanelVisible, r.out.SearchPanelVisible) << r.name;
}

// The four *Setting switches and the two image-visible switches stay at TToolbarInput's defaults.
// The "welcome" row expects the load button shown with those defaults.
TToolbarInput In(P page, int media, int S, bool sel, bool dest, bool noSaveDlg = false) {
  TToolbarInput in;
  in.Page = page;
  in.MediaIndex = media;
  in.S = S;
  in.SelectedDisk = sel;
  in.DestDisk = dest;
  in.DisableSaveDialog = noSaveDlg;
  return in;
}
// Clears only the visibility switches and leaves the enabling inputs alone. In the rows, the
// visible flags drop (raid 1 to 0, load button 1 to 0) while loadEnabled, disk commands and copy
// keep their values.
TToolbarInput Off(TToolbarInput in) {
  in.RaidVisibleSetting = in.SaveVisibleSetting = in.OpenSavePathSetting = in.WipeItemVisibleSetting = false;
  in.LoadImageVisible = in.CreateImageVisible = false;
  return in;
}
// refresh, raid, save, opensave, wipe, loadBtn, createBtn, loadEnabled, disk cmds, copy, selectall, search
TToolbarState Out(bool a, bool b, bool c, bool d, bool e, bool f, bool g, bool h, bool i, bool j, bool k, bool l) {
  // Aggregate initialisation means a reorder of TToolbarState's members would move each
  // expectation onto another flag without a compile error.
  return {a, b, c, d, e, f, g, h, i, j, k, l};
}

// Worked cases. Copy is enabled only in rows with a destination disk ("volume raid switched off",
// "check copy"). The open-save-path command shows only on Recover with the save dialog disabled.
// On Recover, S 4 hides Save but keeps wipe.
INSTANTIATE_TEST_SUITE_P(
    Rows, ToolbarTable,
    ::testing::Values(
        TToolbarRow{"welcome", In(P::Welcome, 0, -1, false, false), Out(0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0)},
        TToolbarRow{"welcome switched off", Off(In(P::Welcome, 0, -1, false, false)), Out(0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0)},
        TToolbarRow{"media", In(P::ChooseMediaType, 1, -1, false, false), Out(0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0)},
        TToolbarRow{"scenario", In(P::Scenario, 0, 1, true, false), Out(0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)},
        TToolbarRow{"volume hd", In(P::SelectVolume, 0, -1, false, false), Out(1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0)},
        TToolbarRow{"volume raid", In(P::SelectVolume, 4, -1, true, false), Out(1, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0)},
        TToolbarRow{"volume raid switched off", Off(In(P::SelectVolume, 4, -1, true, true)),
                    Out(1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0)},
        TToolbarRow{"save volume", In(P::SelectSaveVol, 0, 1, true, false), Out(1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0)},
        TToolbarRow{"recover", In(P::Recover, 0, 1, true, false), Out(0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 1)},
        TToolbarRow{"recover no save dialog", In(P::Recover, 0, 1, true, false, true),
                    Out(0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1)},
        TToolbarRow{"recover wipe", In(P::Recover, 0, 4, true, false, true), Out(0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1)},
        TToolbarRow{"recover switched off", Off(In(P::Recover, 0, 1, true, false, true)),
                    Out(0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1)},
        TToolbarRow{"check copy", In(P::Check, 0, 6, true, true), Out(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0)}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_'. For example, "volume raid switched off" becomes volume_raid_switched_off. Two names
      // differing only in punctuation would map to the same test name.
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// ---------------------------------------------------------------------------------------------------
// Item commands

struct TActionRow {
  // The nine booleans after in are positional expectations in the order of the comment below.
  const char* name;
  TActionInput in;
  // export, import, resize, rename, view enabled; wipe, save, saveopenfp, parent
  bool exportEFS, importEFS, resize, rename, view, wipe, save, saveOpenFP, parent;
};
class ActionTable : public ::testing::TestWithParam<TActionRow> {};

TEST_P(ActionTable, EnablesWhatTheFocusAndItemAllow) {
  const TActionRow& r = GetParam();
  // Each command's Enabled and Visible are compared separately from the flat booleans.
  const TActionState a = ActionStatusRules(r.in);
  EXPECT_EQ(a.ExportEFS.Enabled, r.exportEFS) << r.name;
  EXPECT_EQ(a.ImportEFS.Enabled, r.importEFS) << r.name;
  EXPECT_EQ(a.Resize.Enabled, r.resize) << r.name;
  EXPECT_EQ(a.Rename.Enabled, r.rename) << r.name;
  EXPECT_EQ(a.View.Enabled, r.view) << r.name;
  EXPECT_EQ(a.WipeItem, r.wipe) << r.name;
  EXPECT_EQ(a.Save, r.save) << r.name;
  EXPECT_EQ(a.SaveOpenFP, r.saveOpenFP) << r.name;
  EXPECT_EQ(a.ParentFolder, r.parent) << r.name;
  // Hidden unless enabled (the switches are on in every row).
  EXPECT_EQ(a.ExportEFS.Visible, r.exportEFS) << r.name;
  // Visible is expected to mirror Enabled because Item leaves the visibility switches at their
  // defaults.
  EXPECT_EQ(a.View.Visible, r.view) << r.name;
  EXPECT_EQ(a.Resize.Visible, r.resize) << r.name;
}

// Builds one TActionInput. Fields not set here, such as TreeFolderChosen and the *VisibleSetting
// switches, keep their defaults. With has false, HasItem is off and the "no item" row expects
// every command off.
TActionInput Item(TFocusedView focus, int grid, int thumbs, bool folder, bool expert, bool ntfs = false,
                  const char* name = "a.txt", uint32_t attrs = 0, bool has = true) {
  TActionInput in;
  in.HasItem = has;
  in.Focus = focus;
  in.GridSelected = grid;
  in.ThumbsSelected = thumbs;
  in.IsFolder = folder;
  in.Expert = expert;
  in.IsNTFS = ntfs;
  in.Name = name;
  in.Attributes = attrs;
  return in;
}
using F = TFocusedView;

// Worked cases. Two grid rows lose resize, rename, view and saveOpenFP but keep wipe, save and
// parent. Resize and rename need expert mode. A grid folder in expert mode gets rename but not
// resize or view. The 0x4000 attribute on NTFS enables ExportEFS, and a ".$EFS" name swaps it to
// ImportEFS; neither appears without expert mode.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActionTable,
    ::testing::Values(
        TActionRow{"no item", Item(F::Grid, 1, 0, false, true, false, "a", 0, false), 0, 0, 0, 0, 0, 0, 0, 0, 0},
        TActionRow{"tree file", Item(F::FolderTree, 0, 0, false, true), 0, 0, 0, 0, 0, 0, 1, 0, 1},
        TActionRow{"tree folder", Item(F::FolderTree, 0, 0, true, true), 0, 0, 0, 0, 0, 1, 1, 0, 1},
        TActionRow{"no focus", Item(F::None, 3, 3, false, true), 0, 0, 0, 0, 0, 0, 0, 0, 0},
        TActionRow{"grid one file", Item(F::Grid, 1, 0, false, false), 0, 0, 0, 0, 1, 1, 1, 1, 1},
        TActionRow{"grid one file expert", Item(F::Grid, 1, 0, false, true), 0, 0, 1, 1, 1, 1, 1, 1, 1},
        TActionRow{"grid one folder expert", Item(F::Grid, 1, 0, true, true), 0, 0, 0, 1, 0, 1, 1, 1, 1},
        TActionRow{"thumbs one file expert", Item(F::Thumbnails, 0, 1, false, true), 0, 0, 0, 0, 1, 1, 1, 1, 1},
        TActionRow{"grid many", Item(F::Grid, 2, 0, false, true), 0, 0, 0, 0, 0, 1, 1, 0, 1},
        TActionRow{"ntfs encrypted", Item(F::Grid, 1, 0, false, true, true, "x.doc", 0x4000), 1, 0, 1, 1, 1, 1, 1, 1, 1},
        TActionRow{"ntfs plain", Item(F::Grid, 1, 0, false, true, true, "x.doc", 0), 0, 0, 1, 1, 1, 1, 1, 1, 1},
        TActionRow{"ntfs efs export", Item(F::Grid, 1, 0, false, true, true, "X.$EFS", 0x4000), 0, 1, 1, 1, 1, 1, 1, 1, 1},
        TActionRow{"ntfs not expert", Item(F::Grid, 1, 0, false, false, true, "x.doc", 0x4000), 0, 0, 0, 0, 1, 1, 1, 1, 1}),
    [](const auto& info) {
      // Same sanitising as the tool-bar table, for the same reason.
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// With no row or thumbnail chosen, the folder chosen in the tree is what a save and a report take; the
// properties follow the item commands.
TEST(WizardRules, TheTreesFolderStandsInForAnEmptySelection) {
  // TreeFolder is applied on top of the Item input. Save stands for both Save and
  // SaveFolderReport, which are expected to agree.
  struct TCase {
    const char* Name;
    TActionInput In;
    bool TreeFolder, Save, Properties;
  };
  // Worked cases. With no grid row, Save follows whether a tree folder is chosen. Three rows with
  // no focus disable Save even with a tree folder. Properties comes on only with one grid row or
  // with tree focus and an item.
  const TCase cases[] = {
      {"grid, no row, no item", Item(F::Grid, 0, 0, false, false, false, "a", 0, false), true, true, false},
      {"grid, no row, folder item", Item(F::Grid, 0, 0, true, false), true, true, false},
      {"thumbnails, none chosen", Item(F::Thumbnails, 0, 0, true, false), true, true, false},
      {"no focus, nothing chosen", Item(F::None, 0, 0, true, false), true, true, false},
      {"no focus, rows chosen", Item(F::None, 3, 0, false, false), true, false, false},
      {"grid, no row, no tree folder", Item(F::Grid, 0, 0, false, false, false, "a", 0, false), false, false, false},
      {"grid, one row", Item(F::Grid, 1, 0, false, false), true, true, true},
      {"tree focused", Item(F::FolderTree, 0, 0, true, false), true, true, true},
      {"no item at all", Item(F::FolderTree, 0, 0, false, false, false, "a", 0, false), false, false, false},
  };
  for (const TCase& c : cases) {
    // Copied because the cases array is const, while TreeFolderChosen must be set per case.
    TActionInput in = c.In;
    in.TreeFolderChosen = c.TreeFolder;
    const TActionState a = ActionStatusRules(in);
    EXPECT_EQ(a.Save, c.Save) << c.Name;
    EXPECT_EQ(a.SaveFolderReport, c.Save) << c.Name;
    EXPECT_EQ(a.Properties, c.Properties) << c.Name;
    // OpenItem is required to track Properties in every case, not a fixed value.
    EXPECT_EQ(a.Properties, a.OpenItem) << c.Name;
  }
}

TEST(WizardRules, SwitchedOffCommandsStayHiddenWhenEnabled) {
  // The same input that enables ExportEFS in the "ntfs encrypted" row.
  TActionInput in = Item(F::Grid, 1, 0, false, true, true, "x.doc", 0x4000);
  // All four visibility switches off at once; the enabling inputs are untouched.
  in.EFSVisibleSetting = in.ResizeVisibleSetting = in.RenameVisibleSetting = in.ViewVisibleSetting = false;
  const TActionState a = ActionStatusRules(in);
  EXPECT_TRUE(a.ExportEFS.Enabled);
  // Enabled and Visible are independent: ExportEFS stays enabled yet hidden, and every listed
  // command is hidden.
  for (const TCommandState& c : {a.ExportEFS, a.ImportEFS, a.Resize, a.Rename, a.View}) EXPECT_FALSE(c.Visible);
}

// Restore, wipe and refresh write onto the chosen disk; creating an image, copying from it, cleaning up
// through its mounted files and viewing it do not.
TEST(WizardRules, ToolsThatWriteTheChosenDisk) {
  // Starting at -1 and running to 7 also checks "no tool" and IDs past the strip's entries. Those
  // must report false like the non-writing tools.
  for (int32_t tool = -1; tool <= 7; ++tool)
    EXPECT_EQ(ToolWritesChosenDisk(tool), tool == 1 || tool == 4 || tool == 6) << tool;
}

TEST(WizardRules, CopyDestinationVerdictAndFileSystemList) {
  // Precedence by argument position: a true first argument gives SameDisk even when the other
  // flags are set. A true third argument gives DeviceReadOnly even when the size is short (999
  // against 1000). Equal sizes are enough for Suitable.
  EXPECT_EQ(DestDiskVerdict(true, false, false, 1000, 10), TDestVerdict::SameDisk);
  EXPECT_EQ(DestDiskVerdict(true, true, true, 1000, 10), TDestVerdict::SameDisk);
  EXPECT_EQ(DestDiskVerdict(false, true, false, 1000, 10), TDestVerdict::ReadOnly) << "an image file large enough";
  EXPECT_EQ(DestDiskVerdict(false, false, true, 1000, 10), TDestVerdict::DeviceReadOnly) << "a write-protected card";
  EXPECT_EQ(DestDiskVerdict(false, false, true, 999, 1000), TDestVerdict::DeviceReadOnly) << "read-only tells first";
  EXPECT_EQ(DestDiskVerdict(false, false, false, 999, 1000), TDestVerdict::TooSmall);
  EXPECT_EQ(DestDiskVerdict(false, false, false, 1000, 1000), TDestVerdict::Suitable);
  // The output follows the function's own order, not the OR order: exFAT is given first but listed
  // last. EXT2 is shown as "EXT2/3", and an empty set yields an empty string.
  EXPECT_EQ(FileSystemListText(FsBit(TFileSystemType::ExFAT) | FsBit(TFileSystemType::FAT) | FsBit(TFileSystemType::EXT2)),
            "FAT, EXT2/3, exFAT");
  EXPECT_EQ(FileSystemListText(0), "");
}

// ---------------------------------------------------------------------------------------------------
// The window

bool HaveTool(const char* tool) {
  // Starts at -1 rather than 0, so a run that reports no code reads as "tool missing".
  int code = -1;
  RunCapture({"sh", "-c", std::string("command -v ") + tool}, &code);
  return code == 0;
}

// Adds a fake sys/dev/proc tree, scratch images and navigation helpers to the main-form fixture.
class WizardTest : public MainFormTest {
protected:
  void SetUp() override {
    // The base setup runs first; the platform roots are redirected after it.
    MainFormTest::SetUp();
    // No host disks: the disk list holds only what a test loads.
    SavedRoots = kvplatform::PlatformRoots();
    FakeRoot = std::make_unique<TTempDir>();
    // Empty block directories mean no host drive is listed. A test adds fake drives by creating
    // entries under sys/block and dev, as the copy-destination test does.
    for (const char* d : {"sys/block", "sys/dev/block", "dev", "proc/self"})
      std::filesystem::create_directories(FakeRoot->Path + "/" + d);
    // The files are written before the roots are switched, so no lookup through the new roots
    // finds a missing mountinfo or swaps file.
    std::ofstream(FakeRoot->Path + "/proc/self/mountinfo") << "";
    std::ofstream(FakeRoot->Path + "/proc/swaps") << "Filename Type Size Used Priority\n";
    kvplatform::PlatformRoots() = {FakeRoot->Path + "/sys", FakeRoot->Path + "/dev", FakeRoot->Path + "/proc"};
  }
  void TearDown() override {
    // The form is torn down while the fake roots are still in place; the real roots are restored
    // only afterwards.
    MainFormTest::TearDown();
    kvplatform::PlatformRoots() = SavedRoots;
  }
  // FormActivate is what builds the wizard (the first test checks fWizardInitialized), so a form
  // that is only started shows no strips.
  void Open(const TChanges& changes = {}) {
    Start(changes);
    Form->FormActivate();
  }
  // Maps the stack's current widget back to its TWizPage value.
  P Page() const { return Form->WizPageOf(Form->PageControlWizardContent->currentWidget()); }
  // Walks Welcome -> ChooseMediaType -> SelectVolume with the media entry given.
  void ToSelectVolume(int media = 0) {
    // Two Continues with the media entry set in between: Welcome to ChooseMediaType, then on to
    // SelectVolume.
    Form->WizardContinue();
    Form->ChooseMediaType->SetSelected(Form->ChooseMediaType->GetItem(media));
    Form->WizardContinue();
    // An ASSERT failing inside a void helper returns from the helper only. The calling test goes
    // on, and its own later checks report the broken state.
    ASSERT_EQ(Page(), P::SelectVolume);
  }
  // Queues the path for the fake file dialog before running the load command, which takes it from
  // the queue. The path is returned unchanged.
  std::string Load(const std::string& file) {
    Fake_.FileNames.push_back(file);
    Form->ActionLoadImageFileExecute();
    return file;
  }
  QStandardItemModel* Tree() const { return Form->fSourceTreeModel; }
  // ClearAndSelect with Rows replaces the whole selection. Setting the current index fires the
  // same handlers a click would, which update fSelectedDisk and the Continue state.
  void Select(const QModelIndex& node) {
    Form->SelectVolumeTreeListView->selectionModel()->setCurrentIndex(
        node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // Reads the display text of the given column on the same row as node.
  std::string Cell(const QModelIndex& node, int column) const {
    return node.sibling(node.row(), column).data().toString().toStdString();
  }
  // A 8 MiB image with two FAT partitions at the sectors given.
  std::string PartitionedImage(const std::string& name) {
    const std::string img = Work.Path + "/" + name;
    // Creating then resizing gives a zero-filled file of exact size for sfdisk to write into.
    std::ofstream(img).close();
    std::filesystem::resize_file(img, 8 << 20);
    int code = -1;
    RunCapture({"sh", "-c", "printf 'label: dos\\n2048,4096,c\\n6144,8192,b\\n' | sfdisk -q " + img}, &code);
    if (code != 0) return "";
    RunCapture({"mkfs.vfat", "--offset", "2048", img, "2048"}, &code);
    if (code != 0) return "";
    RunCapture({"mkfs.vfat", "--offset", "6144", img, "4096"}, &code);
    return code == 0 ? img : "";
  }
  // (start, length) of the partitions mmls lists, in sectors.
  static std::set<std::pair<int64_t, int64_t>> MmlsPartitions(const std::string& img) {
    std::set<std::pair<int64_t, int64_t>> out;
    std::istringstream lines(RunCapture({"mmls", img}));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string index, slot;
      int64_t start = 0, end = 0, length = 0;
      // Header and column-title lines fail the numeric reads and are dropped here.
      if (!(f >> index >> slot >> start >> end >> length)) continue;
      if (slot.find(':') == std::string::npos || slot.find("000:") != 0) continue;
      out.insert({start, length});
    }
    return out;
  }
  // A reference to the shared fake dialogs, which record file titles and messages and supply
  // queued file names.
  TFakeDialogs& Fake_ = UiTest::Fake;
  kvplatform::TPlatformRoots SavedRoots;
  std::unique_ptr<TTempDir> FakeRoot;
  TTempDir Work;  // the test's images, made before the program folder exists
  // mkfs.vfat -C creates the file itself with a FAT file system at offset 0 and no partition
  // table. The image is kib KiB; an empty string is returned on failure.
  std::string Bare(const std::string& name, int kib) {
    const std::string img = Work.Path + "/" + name;
    int code = -1;
    RunCapture({"mkfs.vfat", "-C", img, std::to_string(kib)}, &code);
    return code == 0 ? img : "";
  }
};

// Activation fills both strips: five media entries with the first selected, the fifth captioned as
// RAID, and seven disk tools.
TEST_F(WizardTest, FirstActivationShowsWelcomeAndFillsTheStrips) {
  Open();
  EXPECT_EQ(Page(), P::Welcome);
  EXPECT_FALSE(Form->ActionGoBack->isVisible());
  EXPECT_EQ(Form->ChooseMediaType->Count(), 5);
  EXPECT_EQ(Form->ChooseMediaType->GetSelectedIndex(), 0);
  EXPECT_EQ(Form->ChooseMediaType->GetItem(4)->Caption, Tr("media_raid"));
  EXPECT_EQ(Form->LabelWizardChooseMediaInfo->text().toStdString(), Tr("media_harddrive_hint"));
  EXPECT_EQ(Form->ChooserDiskTools->Count(), 7);
  EXPECT_FALSE(Form->Action("ActionEmailRec")->isVisible());
  EXPECT_TRUE(Form->Action("ActionAbout")->isVisible());
  EXPECT_TRUE(Form->fWizardInitialized);
}

// The welcome page names the company of the about box; a branding's picture right of the greeting
// takes the place of the title and the company line, at its own size or stretched as the settings say.
TEST_F(WizardTest, WelcomePageShowsTheCompanyAndTheOptionalRightPicture) {
  // The company setting is formatted into the second welcome line; the right picture stays hidden
  // by default.
  Open({{"about", "company", "Fenwick Tools"}});
  EXPECT_EQ(Form->LabelWizardWelcome2->text().toStdString(), TrFmt("wiz_welcome_top2", "Fenwick Tools"));
  EXPECT_NE(Form->LabelWizardWelcome2->text().toStdString().find("Fenwick Tools"), std::string::npos);
  EXPECT_FALSE(Form->LabelWizardWelcome2->isHidden());
  EXPECT_TRUE(Form->ImageWizardWelcomeRight->isHidden());

  struct {
    const char *autoSize, *stretch;
  } cases[] = {{"1", "0"}, {"0", "1"}};
  for (const auto& c : cases) {
    // Tears the form down in full (form, global pointer, progress form, settings, program folder)
    // so Start can build a new one with the next case's settings.
    Form.reset();
    Form1 = nullptr;
    delete ProgressForm;
    ProgressForm = nullptr;
    if (Config) FreeConfig();
    Folder.reset();
    // Start runs before the picture is written because it creates Folder; the picture must exist
    // before FormActivate loads it.
    Start({{"about", "company", "Fenwick Tools"},
           {"main", "wiz_welcome_right_enabled", "1"},
           {"main", "wiz_welcome_right_autosize", c.autoSize},
           {"main", "wiz_welcome_right_stretch", c.stretch}});
    // A 37 by 53 picture: the pixmap keeps that size in both cases. The label takes that size only
    // with autosize on, and scaled contents follow the stretch switch.
    QImage picture(37, 53, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(Folder->Bin + "/images/wiz_welcome_right.png")));
    Form->FormActivate();
    EXPECT_TRUE(Form->LabelWelcomeTitle->isHidden());
    EXPECT_TRUE(Form->LabelWizardWelcome2->isHidden());
    EXPECT_FALSE(Form->ImageWizardWelcomeRight->isHidden());
    ASSERT_FALSE(Form->ImageWizardWelcomeRight->pixmap().isNull()) << "the picture was not loaded";
    EXPECT_EQ(Form->ImageWizardWelcomeRight->pixmap().size(), QSize(37, 53));
    EXPECT_EQ(Form->ImageWizardWelcomeRight->hasScaledContents(), std::string(c.stretch) == "1");
    if (std::string(c.autoSize) == "1") EXPECT_EQ(Form->ImageWizardWelcomeRight->size(), QSize(37, 53));
  }
}

TEST_F(WizardTest, SwitchesAreMatchedWithoutLetterCaseAndHideToolEntries) {
  // Mixed letter case in the keys shows settings names are matched case-insensitively. With the
  // copy-disk switch off, the tool entry with ID 2 drops out of the strip.
  Open({{"main", "ACTIONABOUTVISIBLE", "0"}, {"main", "actioncopydiskvisible", "0"}});
  EXPECT_FALSE(Form->Action("ActionAbout")->isVisible());
  EXPECT_FALSE(Form->Action("ActionCopyDisk")->isVisible());
  std::vector<int> ids;
  for (int i = 0; i < Form->ChooserDiskTools->Count(); ++i) ids.push_back(Form->ChooserDiskTools->GetItem(i)->ItemID);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 3, 4, 5, 6}));
}

TEST_F(WizardTest, RaidMediaWithoutTheFeatureKeepsThePreviousChoice) {
  // With RAID disabled, picking the fifth media entry is refused. The earlier choice (entry 1)
  // stays selected and exactly one information message is shown.
  Open({{"raid", "enable", "0"}});
  Form->WizardContinue();
  Form->ChooseMediaType->SetSelected(Form->ChooseMediaType->GetItem(1));
  Form->ChooseMediaType->SetSelected(Form->ChooseMediaType->GetItem(4));
  EXPECT_EQ(Form->ChooseMediaType->GetSelectedIndex(), 1);
  ASSERT_EQ(Fake_.Asked.size(), 1u);
  EXPECT_EQ(Fake_.Asked[0].CaptionKey, "gui_Information");
  EXPECT_EQ(Fake_.Asked[0].Text, Tr("other_featurenotavailable"));
}

TEST_F(WizardTest, ScenarioStripFallsBackToDeletedFilesAndHonoursSwitches) {
  // Three switches off: lost-files visibility, wipe enabling and disk-tools visibility.
  Open({{"main", "visibleScanLostFiles", "0"}, {"main", "enableScanWipe", "0"}, {"main", "visibleScanDiskTools", "0"}});
  // Offers five scan types, so whatever is missing from the strip below is due to the switches or
  // to being unavailable.
  Form->fRecovery->FAvailableScanTypes = ScanBit(TScanType::scanBrowse) | ScanBit(TScanType::scanDeletedFiles) |
                                        ScanBit(TScanType::scanLostFiles) | ScanBit(TScanType::scanWipe) |
                                        ScanBit(TScanType::scanDiskTools);
  Form->updateScenarioChooserItem();
  std::vector<int> ids;
  for (int i = 0; i < Form->ChooserScenario->Count(); ++i) ids.push_back(Form->ChooserScenario->GetItem(i)->ItemID);
  // Lost files and disk tools switched off, lost volumes not available.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 4}));
  ASSERT_NE(Form->ChooserScenario->Selected(), nullptr);
  // With nothing remembered, the selection falls back to ID 1.
  EXPECT_EQ(Form->ChooserScenario->Selected()->ItemID, 1);

  // A remembered disabled entry stays selected: Continue off, the hint says why.
  Form->ChooserScenario->SetSelected(Form->ChooserScenario->GetItem(2));
  Form->updateScenarioChooserItem();
  EXPECT_EQ(Form->ChooserScenario->Selected()->ItemID, 4);
  EXPECT_FALSE(Form->ActionContinue->isEnabled());
  EXPECT_NE(Form->LabelWizardScenarioInfo->text().toStdString().find(Tr("op_not_avail_hint")), std::string::npos);

  // The remembered scenario is gone from the disk's set: deleted files again.
  Form->fRecovery->FAvailableScanTypes = ScanBit(TScanType::scanBrowse) | ScanBit(TScanType::scanDeletedFiles);
  Form->updateScenarioChooserItem();
  EXPECT_EQ(Form->ChooserScenario->Selected()->ItemID, 1);

  // Nothing available: no selection, Continue off and a direct call does nothing.
  Form->fRecovery->FAvailableScanTypes = 0;
  // Switching to the scenario page first makes the rebuild also refresh that page's navigation
  // state.
  Form->setWizardContentPage(Form->TabSheetWizardScenario);
  Form->updateScenarioChooserItem();
  EXPECT_EQ(Form->ChooserScenario->Selected(), nullptr);
  // Forced on so the next step shows WizardContinue's own guard refusing, not merely a disabled
  // action.
  Form->ActionContinue->setEnabled(true);
  Form->WizardContinue();
  EXPECT_EQ(Page(), P::Scenario);
}

TEST_F(WizardTest, PartitionedImageWalkShowsMmlsPartitionsAndTheEnginesFileSystems) {
  // These tests need external tools and are skipped rather than failed on hosts without them.
  if (!HaveTool("sfdisk") || !HaveTool("mkfs.vfat") || !HaveTool("mmls")) GTEST_SKIP() << "sfdisk, mkfs.vfat, mmls needed";
  const std::string img = PartitionedImage("parts.img");
  ASSERT_FALSE(img.empty());
  Open();
  ToSelectVolume();
  // An empty volume list leaves Continue off.
  EXPECT_FALSE(Form->ActionContinue->isEnabled());
  EXPECT_EQ(Tree()->rowCount(), 0);
  Load(img);
  // Exactly one file dialog is opened, with its English title.
  ASSERT_EQ(Fake_.FileTitles.size(), 1u);
  EXPECT_EQ(Fake_.FileTitles[0], "Choose image file");
  ASSERT_EQ(Tree()->rowCount(), 1);
  const QModelIndex top = Tree()->index(0, 0);
  EXPECT_EQ(Cell(top, 1), Tr("vol_disk"));
  // Loading an image selects its disk and opens it in the engine.
  EXPECT_EQ(Form->fSelectedDisk, Form->SourceTreeDiskOf(top));
  EXPECT_EQ(Form->fRecovery->FDisk != nullptr, true);
  std::set<std::pair<int64_t, int64_t>> listed;
  for (int r = 0; r < Tree()->rowCount(top); ++r) {
    TDisk* part = Form->SourceTreeDiskOf(Tree()->index(r, 0, top));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(Cell(Tree()->index(r, 0, top), 1), Tr("vol_volume"));
    // Sizes are divided by 512 to get sectors, matching mmls. The expected set is {(2048, 4096),
    // (6144, 8192)}.
    listed.insert({part->ParentBaseBlock, part->GetSize() / 512});
  }
  EXPECT_EQ(listed, MmlsPartitions(img));
  EXPECT_EQ(listed.size(), 2u);

  // Pick the first partition, then deleted files, then Check.
  Select(Tree()->index(0, 0, top));
  TDisk* part = Form->SourceTreeDiskOf(Tree()->index(0, 0, top));
  EXPECT_EQ(Form->fSelectedDisk, part);
  EXPECT_TRUE(Form->ActionContinue->isEnabled());
  EXPECT_EQ(Form->LabelWizardSelectVolumeImportant->text().toStdString(), Tr("wiz_volume_important"));
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::Scenario);
  // Step 3 here, as the step table gives Scenario without the save page.
  EXPECT_EQ(Form->fWizardStep, 3);
  Form->selectScenario(TScanType::scanDeletedFiles);
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::Check);
  // Step 4 on Check for the deleted-files scenario, matching the step table's Check row for S 1.
  EXPECT_EQ(Form->fWizardStep, 4);
  const std::string fs = Form->LabelSearchedFileSystems->text().toStdString();
  EXPECT_FALSE(fs.empty());
  // rfind with position 0 tests that the label begins with the engine's file-system list.
  EXPECT_EQ(fs.rfind(FileSystemListText(Form->fRecovery->FEnabledFileSystems), 0), 0u) << fs;
  EXPECT_NE(fs.find("FAT"), std::string::npos);
  // The volume is named with the disk it lies on: two volumes of one name on two disks are told apart.
  EXPECT_EQ(Form->LabelWizardCheckVolume->text().toStdString(),
            TrFmt("vol_on", DiskListName(part), DiskListName(Form->SourceTreeDiskOf(top))));

  // Back twice returns to the volume page with the selection kept.
  Form->WizardGoBack();
  EXPECT_EQ(Page(), P::Scenario);
  Form->WizardGoBack();
  EXPECT_EQ(Page(), P::SelectVolume);
  EXPECT_EQ(Form->fSelectedDisk, part);
  // The tree's current index is restored on return, not just the stored disk pointer.
  EXPECT_EQ(Form->SourceTreeDiskOf(Form->SelectVolumeTreeListView->currentIndex()), part);
}

// Whatever the desktop's font and in either language, the volume list shows its titles and every
// row whole: a partitioned image with a long file name and its volumes, with their icons and indent.
TEST_F(WizardTest, VolumeListShowsEveryWordWholeWithAnyFont) {
  // The long file name forces the first column to be widened by its text.
  if (!HaveTool("sfdisk") || !HaveTool("mkfs.vfat")) GTEST_SKIP() << "sfdisk and mkfs.vfat are needed";
  const std::string img = PartitionedImage("Speicherkarte-der-Kamera-vom-Urlaub-im-Sommer.img");
  ASSERT_FALSE(img.empty());
  // Each case sets the desktop font size and language for its own scope, and builds its own form.
  for (const TWindowFontCase& c : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(c));
    TFontScope font(c.Pixels);
    TLanguageScope language(c.Language);
    Open();
    ToSelectVolume();
    Load(img);
    // Shown and processed so the header and columns get real geometry before it is measured.
    Form->show();
    QApplication::processEvents();
    QTreeView* view = Form->SelectVolumeTreeListView;
    ASSERT_EQ(Tree()->rowCount(), 1);
    ASSERT_EQ(Tree()->rowCount(Tree()->index(0, 0)), 2);
    auto* header = qobject_cast<TGradientHeaderControl*>(view->header());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(Tree()->headerData(1, Qt::Horizontal).toString().toStdString(), Tr("vol_type"));
    const QFontMetrics headerFont = header->fontMetrics();
    const std::vector<QRect> sections = header->SectionPaintRects();
    // Three header sections, one per column.
    ASSERT_EQ(sections.size(), 3u);
    for (int col = 0; col < 3; ++col) {
      const QString title = Tree()->headerData(col, Qt::Horizontal).toString();
      // TitleRect is where the header paints the title inside its section, using the header's own
      // font.
      const QRect r = TGradientHeaderControl::TitleRect(sections[static_cast<size_t>(col)], headerFont);
      SCOPED_TRACE(title.toStdString());
      EXPECT_GE(r.top(), 0) << "the title's top is cut";
      EXPECT_LE(r.bottom(), header->height() - 1) << "the title's bottom is cut";
      EXPECT_GE(r.height(), headerFont.height());
      // Only the part of the title inside its own section counts: the title's right edge is
      // clipped to the section's right edge before the width is compared.
      EXPECT_GE(std::min(r.right(), header->sectionViewportPosition(col) + header->sectionSize(col) - 1) - r.left() + 1,
                headerFont.horizontalAdvance(title));
    }
    // Each cell is as wide as its text, icon and margins need in the list's own font.
    std::vector<QModelIndex> rows = {Tree()->index(0, 0)};
    // The disk row plus its two volume rows, three cells each, give the nine cells counted below.
    for (int r = 0; r < 2; ++r) rows.push_back(Tree()->index(r, 0, rows.front()));
    QStyleOptionViewItem option;
    // The option takes the view's font and state, and the icon size, so the delegate's size hint
    // includes the icon.
    option.initFrom(view);
    option.decorationSize = view->iconSize();
    int checked = 0;
    for (const QModelIndex& row : rows)
      for (int col = 0; col < 3; ++col) {
        const QModelIndex cell = row.siblingAtColumn(col);
        const QString text = cell.data().toString();
        ASSERT_FALSE(text.isEmpty());
        // Each cell must fit both the delegate's full size hint and the bare text width in the
        // view's font.
        EXPECT_GE(view->visualRect(cell).width(), view->itemDelegateForIndex(cell)->sizeHint(option, cell).width())
            << text.toStdString();
        EXPECT_GE(view->visualRect(cell).width(), view->fontMetrics().horizontalAdvance(text)) << text.toStdString();
        ++checked;
      }
    EXPECT_EQ(checked, 9);
    // Rebuilds the fixture by hand so the next font case starts from a fresh form and fake roots.
    // The framework's own TearDown still runs after the last case.
    TearDown();
    SetUp();
  }
}

TEST_F(WizardTest, BareFatImageListsAsAVolume) {
  if (!HaveTool("mkfs.vfat")) GTEST_SKIP();
  // 2048 KiB of FAT with no partition table.
  const std::string img = Bare("bare.img", 2048);
  ASSERT_FALSE(img.empty());
  Open();
  ToSelectVolume();
  Load(img);
  ASSERT_EQ(Tree()->rowCount(), 1);
  EXPECT_EQ(Cell(Tree()->index(0, 0), 1), Tr("vol_volume"));
  // A bare file system is listed as a volume with no child rows, and its disk is not physical.
  EXPECT_EQ(Tree()->rowCount(Tree()->index(0, 0)), 0);
  EXPECT_FALSE(Form->fSelectedDisk->GetIsPhysical());
  EXPECT_EQ(Form->LabelWizardSelectVolumeImportant->text().toStdString(), Tr("wiz_volume_important"));
}

TEST_F(WizardTest, VmdkCopyListsTheSamePartitionsWhenSupportIsOn) {
  // The VMDK is converted from the same partitioned raw image.
  if (!HaveTool("sfdisk") || !HaveTool("mkfs.vfat") || !HaveTool("qemu-img")) GTEST_SKIP();
  const std::string img = PartitionedImage("parts.img");
  ASSERT_FALSE(img.empty());
  const std::string vmdk = Work.Path + "/parts.vmdk";
  int code = -1;
  // qemu-img writes a VMDK copy of the raw image; a failed conversion fails the test rather than
  // skipping it.
  RunCapture({"qemu-img", "convert", "-O", "vmdk", img, vmdk}, &code);
  ASSERT_EQ(code, 0);
  // VMDK support is switched on for this start only.
  Open({{"main", "enableVMDKsupport", "1"}});
  ToSelectVolume();
  Load(vmdk);
  ASSERT_EQ(Tree()->rowCount(), 1);
  const QModelIndex top = Tree()->index(0, 0);
  EXPECT_EQ(Cell(top, 1), Tr("vol_disk"));
  std::set<std::pair<int64_t, int64_t>> listed;
  for (int r = 0; r < Tree()->rowCount(top); ++r) {
    TDisk* part = Form->SourceTreeDiskOf(Tree()->index(r, 0, top));
    listed.insert({part->ParentBaseBlock, part->GetSize() / 512});
  }
  // Compared with what mmls reports for the raw image the VMDK was converted from, so both formats
  // must list the same partitions.
  EXPECT_EQ(listed, MmlsPartitions(img));
}

// Under the first media entry an ISO does not replace a loaded FAT image.
TEST_F(WizardTest, IsoUnderHardDriveMediaKeepsTheSelection) {
  if (!HaveTool("xorriso") || !HaveTool("mkfs.vfat")) GTEST_SKIP();
  const std::string fat = Bare("first.img", 2048);
  const std::string src = Work.Path + "/isosrc";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/hello.txt") << "hello";
  const std::string iso = Work.Path + "/disc.iso";
  int code = -1;
  RunCapture({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso, src}, &code);
  ASSERT_EQ(code, 0);
  Open();
  ToSelectVolume();
  Load(fat);
  TDisk* first = Form->fSelectedDisk;
  ASSERT_NE(first, nullptr);
  // The engine may have no disk open, so the inner disk is read only when FDisk is set.
  TDisk* engineDisk = Form->fRecovery->FDisk ? Form->fRecovery->FDisk->InnerDisk() : nullptr;
  Load(iso);
  // After loading the ISO, the selection, the engine's disk and the one-row list are all
  // unchanged.
  EXPECT_EQ(Form->fSelectedDisk, first);
  EXPECT_EQ(Form->fRecovery->FDisk ? Form->fRecovery->FDisk->InnerDisk() : nullptr, engineDisk);
  EXPECT_EQ(Tree()->rowCount(), 1);
}

TEST_F(WizardTest, IsoLoadedAsImgGetsTheIsoScanner) {
  if (!HaveTool("xorriso")) GTEST_SKIP();
  const std::string src = Work.Path + "/isosrc";
  std::filesystem::create_directories(src);
  std::ofstream(src + "/hello.txt") << "hello";
  const std::string iso = Work.Path + "/disc.img";
  int code = -1;
  RunCapture({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso, src}, &code);
  ASSERT_EQ(code, 0);
  Open();
  // Under "hard drive" the image is no listed choice, yet the scenario settings of that media kind
  // offer ISO for it.
  ToSelectVolume(0);
  // Adds the image to the disk manager directly, bypassing the wizard's list, to test the scenario
  // settings alone.
  TDisk* disk = DiskManager->addImageDisk(iso, true, false);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(Form->selectSourceDisk(disk));
  bool quick = false;
  // Media 0 and media 2 both include ISO in their deleted-files file-system set.
  EXPECT_TRUE(Form->getScenarioFSTypes(0, TScanType::scanDeletedFiles, quick) & FsBit(TFileSystemType::ISO));
  EXPECT_TRUE(Form->getScenarioFSTypes(2, TScanType::scanDeletedFiles, quick) & FsBit(TFileSystemType::ISO));

  // Through the wizard with the optical media kind: the check boxes hand ISO to the engine.
  Form->WizardGoBack();
  Form->ChooseMediaType->SetSelected(Form->ChooseMediaType->GetItem(2));
  Form->WizardContinue();
  Load(iso);
  // The fresh disk list on the way made a new disk of the file.
  ASSERT_NE(Form->fSelectedDisk, nullptr);
  // The disk made from the file during the refresh carries media type 2.
  EXPECT_EQ(Form->fSelectedDisk->GetMediaType(), 2);
  // Continue to Scenario, choose deleted files, Continue to Check.
  Form->WizardContinue();
  Form->selectScenario(TScanType::scanDeletedFiles);
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::Check);
  EXPECT_TRUE(HasFs(Form->fRecovery->FEnabledFileSystems, TFileSystemType::ISO));
  EXPECT_TRUE(Form->CheckBoxScenarioISO->isChecked());
}

TEST_F(WizardTest, ShippedSettingsOfferExt2) {
  Open();
  bool quick = false;
  // quick is an out-parameter; here it starts false.
  const TFileSystemSet set = Form->getScenarioFSTypes(0, TScanType::scanDeletedFiles, quick);
  EXPECT_TRUE(HasFs(set, TFileSystemType::EXT2));
  EXPECT_TRUE(HasFs(set, TFileSystemType::ISO));
  Form->SetCheckBoxesToFSSet(set, quick);
  EXPECT_TRUE(Form->CheckBoxScenarioEXT2->isChecked());
}

// What a person who lost photos meets: the lost-files scan searches by content on every medium that holds
// photos, the disk tools and the surface scan are offered, and results show as thumbnails.
TEST_F(WizardTest, ShippedSettingsSearchLostFilesByContentAndOfferTheDiskTools) {
  Open();
  // The four media entries before RAID. quick starts true, so a false result shows the call sets
  // it.
  for (int media : {0, 1, 2, 3}) {
    bool quick = true;
    const TFileSystemSet set = Form->getScenarioFSTypes(media, TScanType::scanLostFiles, quick);
    EXPECT_TRUE(HasFs(set, TFileSystemType::Raw)) << "media " << media;
    EXPECT_FALSE(quick) << "media " << media;
    Form->SetCheckBoxesToFSSet(set, quick);
    EXPECT_TRUE(Form->CheckBoxScenarioRAW->isChecked()) << "media " << media;
  }
  // The deleted-files scan keeps to the file systems.
  bool quick = false;
  EXPECT_FALSE(HasFs(Form->getScenarioFSTypes(1, TScanType::scanDeletedFiles, quick), TFileSystemType::Raw));

  // Every bit set, so the strip lists each scenario the shipped switches show.
  Form->fRecovery->FAvailableScanTypes = ~0u;
  Form->updateScenarioChooserItem();
  std::vector<int> ids;
  for (int i = 0; i < Form->ChooserScenario->Count(); ++i) ids.push_back(Form->ChooserScenario->GetItem(i)->ItemID);
  // Seven scenarios listed. The thumbnail browser exists and its tab is part of the recover page.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_NE(Form->fThumbBrowser, nullptr);
  EXPECT_NE(Form->PageControlRecover->indexOf(Form->TabSheetThumbnails), -1);
}

// Copy mode: the destination may not share the source's device, must be large enough, and must be a
// disk the program writes (not an image file).
TEST_F(WizardTest, CopyDestinationOnTheSourceDeviceIsRefused) {
  // Only sfdisk and mkfs.vfat are needed; the destination drives are plain files.
  if (!HaveTool("sfdisk") || !HaveTool("mkfs.vfat")) GTEST_SKIP();
  const std::string img = PartitionedImage("parts.img");
  ASSERT_FALSE(img.empty());
  // Two drives of the machine: one of the first partition's size, one a sector smaller.
  const int64_t sectors = 4096;
  for (const auto& [name, size] : {std::pair<std::string, int64_t>{"sdb", sectors}, {"sdc", sectors - 1}}) {
    std::filesystem::create_directories(FakeRoot->Path + "/sys/block/" + name);
    // The size file holds the sector count. The dev file is sized in bytes: 2097152 for sdb,
    // 2096640 for sdc.
    std::ofstream(FakeRoot->Path + "/sys/block/" + name + "/size") << size << "\n";
    std::ofstream(FakeRoot->Path + "/dev/" + name).close();
    std::filesystem::resize_file(FakeRoot->Path + "/dev/" + name, static_cast<uintmax_t>(size * 512));
  }
  // The path only; the file is created once the source size is known.
  const std::string big = Work.Path + "/big.img";
  // Disk tools made visible so the scenario can be chosen.
  Open({{"main", "visibleScanDiskTools", "1"}});
  ToSelectVolume();
  // The two fake drives are listed before any image is loaded.
  ASSERT_EQ(Tree()->rowCount(), 2) << "the two drives";
  Load(img);
  // The image is listed after sdb and sdc, hence row 2.
  const QModelIndex top = Tree()->index(2, 0);
  TDisk* source = Form->SourceTreeDiskOf(Tree()->index(0, 0, top));  // first partition
  // 4096 × 512 = 2097152 bytes.
  ASSERT_EQ(source->GetSize(), sectors * 512);
  std::ofstream(big).close();
  // big.img is exactly as large as the source: large enough, but an image file.
  std::filesystem::resize_file(big, static_cast<uintmax_t>(source->GetSize()));
  Load(big);
  // Two drives and two images.
  ASSERT_EQ(Tree()->rowCount(), 4);
  Select(Tree()->index(0, 0, top));
  ASSERT_EQ(Form->fSelectedDisk, source);

  // Scenario disk tools, tool copy disk: back on the volume page in copy mode.
  Form->WizardContinue();
  // The bit is added so the strip offers disk tools whatever scan types the image itself reports.
  Form->fRecovery->FAvailableScanTypes |= ScanBit(TScanType::scanDiskTools);
  Form->updateScenarioChooserItem();
  Form->selectScenario(TScanType::scanDiskTools);
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::DiskTools);
  // Tool entry 2 enters copy mode, as the Continue table's DiskTools T 2 row leads to
  // SelectVolume.
  Form->ChooserDiskTools->SetSelected(Form->ChooserDiskTools->GetItem(2));
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::SelectVolume);
  EXPECT_TRUE(Form->fCopyDiskSelected);
  // Step 5: copy mode's SelectVolume, as in the step table.
  EXPECT_EQ(Form->fWizardStep, 5);
  EXPECT_EQ(Form->LabelWizardSelectVolumeImportant->text().toStdString(),
            TrFmt("wiz_selDestDisk_Note", FormatSize(static_cast<uint64_t>(source->GetSize()))));

  struct TRow {
    QModelIndex node;
    std::string text;
    bool continues;
  };
  const QModelIndex image = Tree()->index(3, 0);
  // Rows 1 to 3 share the source's device. The image is large enough but read-only. sdb equals the
  // source in size and is suitable. sdc is one sector short, as in the verdict check with 999
  // against 1000.
  const TRow rows[] = {{top, Tr("wiz_destdisk_sameDiskError"), false},                      // the parent disk
                       {Tree()->index(1, 0, top), Tr("wiz_destdisk_sameDiskError"), false},  // a sibling partition
                       {Tree()->index(0, 0, top), Tr("wiz_destdisk_sameDiskError"), false},  // itself
                       {image, TrFmt("other_diskreadonlykind", Cell(image, 0)), false},       // large enough, only read
                       {Tree()->index(0, 0), Tr("wiz_destdisk_suitable"), true},
                       {Tree()->index(1, 0), Tr("wiz_destdisk_tosmall"), false}};
  for (const TRow& r : rows) {
    // In copy mode a selection updates the note and Continue for the destination, while the source
    // selection stays.
    Select(r.node);
    EXPECT_EQ(Form->LabelWizardSelectVolumeImportant->text().toStdString(), r.text) << Cell(r.node, 0);
    EXPECT_EQ(Form->ActionContinue->isEnabled(), r.continues) << Cell(r.node, 0);
  }
  // The engine's destination is only ever the suitable disk.
  EXPECT_EQ(Form->fRecovery->FDestDisk, Form->SourceTreeDiskOf(Tree()->index(0, 0)));
  EXPECT_EQ(Form->fSelectedDisk, source);

  // sdb is reselected so Continue is on again before moving to Check.
  Select(Tree()->index(0, 0));
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::Check);
  // Both named as the list names them: the drive with its device.
  // The source, a volume, with the disk it lies on.
  EXPECT_EQ(Form->LabelWizardCheckVolume->text().toStdString(),
            "   " + DiskPlaceName(source) + "\r\n=> " + Form->fDestDisk->GetName() + "  " + Form->fDestDisk->GetDisplayPath());
  // The display path starts with /dev/, not with the fake root's directory.
  EXPECT_EQ(Form->fDestDisk->GetDisplayPath().rfind("/dev/", 0), 0u);
  // The part after the arrow equals the list's first-column text for that drive.
  EXPECT_EQ(Form->LabelWizardCheckVolume->text().toStdString().substr(("   " + DiskPlaceName(source) + "\r\n=> ").size()),
            Cell(Tree()->index(0, 0), 0));
  // Step 6, then back twice: SelectVolume in copy mode, then DiskTools.
  EXPECT_EQ(Form->fWizardStep, 6);
  Form->WizardGoBack();
  EXPECT_EQ(Page(), P::SelectVolume);
  Form->WizardGoBack();
  EXPECT_EQ(Page(), P::DiskTools);
}

TEST_F(WizardTest, KeyHTogglesShowFixedOnlyOnTheVolumePage) {
  // On Welcome the key does nothing: no refresh, and the setting still reads as its default.
  Open();
  QKeyEvent h(QEvent::KeyPress, Qt::Key_H, Qt::NoModifier, "h");
  QApplication::sendEvent(Form.get(), &h);
  // Refreshes is the fixture's counter of disk-list refreshes.
  EXPECT_EQ(Form->Refreshes, 0);
  EXPECT_TRUE(Config->GetBool("media", "showFixed", true));
  ToSelectVolume();
  QApplication::sendEvent(Form.get(), &h);
  // On the volume page each press refreshes once. The first press turns showFixed off and the
  // shifted press turns it back on.
  EXPECT_EQ(Form->Refreshes, 1);
  EXPECT_FALSE(Config->GetBool("media", "showFixed", true));
  QKeyEvent H(QEvent::KeyPress, Qt::Key_H, Qt::ShiftModifier, "H");
  QApplication::sendEvent(Form.get(), &H);
  EXPECT_EQ(Form->Refreshes, 2);
  EXPECT_TRUE(Config->GetBool("media", "showFixed", false));
}

// Two images so the list has a row to select.
TEST_F(WizardTest, PendingDeviceRefreshKeepsContinueOffOnSelection) {
  if (!HaveTool("mkfs.vfat")) GTEST_SKIP();
  const std::string a = Bare("a.img", 1024), b = Bare("b.img", 1024);
  Open();
  ToSelectVolume();
  Load(a);
  Load(b);
  // A non-zero tick count marks a pending device refresh. The selection still updates
  // fSelectedDisk, but both navigation commands stay off.
  Form->fUSBUpdateTicks = 3;
  Select(Tree()->index(0, 0));
  EXPECT_EQ(Form->fSelectedDisk, Form->SourceTreeDiskOf(Tree()->index(0, 0)));
  EXPECT_FALSE(Form->ActionContinue->isEnabled());
  EXPECT_FALSE(Form->ActionGoBack->isEnabled());
}

// No file exists here, so the disk is listed but cannot be opened.
TEST_F(WizardTest, DiskThatCannotOpenIsReportedAndTheWizardStays) {
  Open();
  ToSelectVolume();
  Load(Work.Path + "/gone.img");  // no such file: the listed disk cannot open
  // On failure nothing is selected, the engine has no disk, and an error message is shown.
  EXPECT_EQ(Form->fSelectedDisk, nullptr);
  EXPECT_EQ(Form->fRecovery->FDisk, nullptr);
  EXPECT_FALSE(Form->ActionContinue->isEnabled());
  ASSERT_FALSE(Fake_.Asked.empty());
  EXPECT_EQ(Fake_.Asked.back().CaptionKey, "gui_Error");
  // With no disk, Continue stays on the volume page.
  Form->WizardContinue();
  EXPECT_EQ(Page(), P::SelectVolume);
}

// Disabling the save dialog puts SelectSaveVol right after the volume page, as in the Continue
// table.
TEST_F(WizardTest, SaveDialogPageGatesContinueOnTheEdit) {
  if (!HaveTool("mkfs.vfat")) GTEST_SKIP();
  const std::string a = Bare("a.img", 1024);
  Open({{"save", "disableSaveDialog", "1"}});
  ToSelectVolume();
  Load(a);
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::SelectSaveVol);
  EXPECT_EQ(Form->fWizardStep, 3);
  Form->EditSaveVolPath->clear();
  // Clearing the edit programmatically is followed by an explicit refresh of the navigation
  // controls before Continue is checked.
  Form->updateWizardNavControls();
  EXPECT_FALSE(Form->ActionContinue->isEnabled());
  Form->WizardContinue();
  EXPECT_EQ(Page(), P::SelectSaveVol);
  // Setting text enables Continue with no explicit refresh, so a text change updates the controls
  // itself.
  Form->EditSaveVolPath->setText(QString::fromStdString(Work.Path + "/out"));
  EXPECT_TRUE(Form->ActionContinue->isEnabled());
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::Scenario);
  // Scenario becomes step 4, and Back returns to the save page.
  EXPECT_EQ(Form->fWizardStep, 4);
  Form->WizardGoBack();
  EXPECT_EQ(Page(), P::SelectSaveVol);
}

// Load image stands for a drive: its button and command are there from the first page to the volume
// page, and gone after it; Create image only on the volume page.
TEST_F(WizardTest, ImageButtonsShowOnTheDiskChoicePages) {
  // Actions are looked up by object name.
  Open();
  QAction* load = Form->Action("ToolButtonLoadImageFile");
  QAction* create = Form->Action("ToolButtonCreateImageFile");
  QAction* command = Form->Action("ActionLoadImageFile");
  EXPECT_TRUE(load->isVisible() && load->isEnabled()) << "first page";
  EXPECT_TRUE(command->isVisible() && command->isEnabled()) << "first page";
  EXPECT_FALSE(create->isVisible());
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::ChooseMediaType);
  EXPECT_TRUE(load->isVisible() && load->isEnabled()) << "media page";
  EXPECT_TRUE(command->isEnabled()) << "media page";
  EXPECT_FALSE(create->isVisible());
  // Back to Welcome; ToSelectVolume starts with a Continue from there.
  Form->WizardGoBack();
  ToSelectVolume();
  EXPECT_TRUE(load->isVisible());
  EXPECT_TRUE(load->isEnabled());
  EXPECT_TRUE(create->isVisible());
  EXPECT_TRUE(Form->Action("ActionrefreshdiskTree")->isEnabled());
  const std::string plain = Work.Path + "/plain.img";
  // 1 MiB of zeros with no file system still loads and lets the wizard go on to Scenario.
  std::ofstream(plain, std::ios::binary) << std::string(1 << 20, '\0');
  Load(plain);
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::Scenario);
  // After the volume page the load button is hidden; the command stays in the menu but disabled.
  EXPECT_FALSE(load->isVisible());
  EXPECT_TRUE(command->isVisible());
  EXPECT_FALSE(command->isEnabled());
}

// The product address comes from the settings: only web addresses reach the desktop opener.
struct TUrlCase {
  // opened says whether the click should reach the desktop opener.
  const char* url;
  bool opened;
};
// The WizardTest fixture combined with one URL case per test.
class WelcomeLinkTest : public WizardTest, public ::testing::WithParamInterface<TUrlCase> {};

TEST_P(WelcomeLinkTest, OpensOnlyWebAddresses) {
  Open({{"web", "producturl", GetParam().url}});
  std::vector<std::string> opened;
  // A recording opener stands in for the desktop's. It is removed after the click so later tests
  // do not record into a dead vector.
  SetDesktopOpener([&](const std::string& target, bool) {
    opened.push_back(target);
    return true;
  });
  Form->LabelWizardWelcomeURLClick();
  SetDesktopOpener(nullptr);
  EXPECT_EQ(opened.size(), GetParam().opened ? 1u : 0u) << GetParam().url;
  // The empty check keeps a failed count from leading to an out-of-range read.
  if (GetParam().opened && !opened.empty()) EXPECT_EQ(opened[0], GetParam().url);
}
// Only http and https addresses are opened. File URLs, bare paths, the empty string and script
// schemes are refused.
INSTANTIATE_TEST_SUITE_P(Urls, WelcomeLinkTest,
                         ::testing::Values(TUrlCase{"https://korvesta.example/recover", true},
                                           TUrlCase{"http://korvesta.example", true}, TUrlCase{"file:///etc/passwd", false},
                                           TUrlCase{"/usr/bin/xterm", false}, TUrlCase{"", false},
                                           TUrlCase{"javascript:alert(1)", false}));

// A hint names only controls its page shows ("then choose Save" where no Save command is shown sends the
// user looking). The controls a hint names are the capitalised words after the verbs that name one.
std::vector<QString> NamedControls(const QString& text) {
  // Static so it is compiled once. It matches English verbs and the German "auf"/"mit", an
  // optional quote, then a run starting with an uppercase letter up to punctuation, a quote or a
  // line end. For example, "then choose Save, and" captures "Save".
  static const QRegularExpression named(
      QStringLiteral("\\b(?:[Cc]hoose|[Cc]lick|[Pp]ress|[Uu]se|auf|mit)\\s+\"?(\\p{Lu}[^,.;:!?\"\\r\\n]*)"));
  std::vector<QString> out;
  // globalMatch yields every match, so a hint naming two controls is checked twice.
  for (auto it = named.globalMatch(text); it.hasNext();) out.push_back(it.next().captured(1).trimmed());
  return out;
}

// What the page shows that a user can press: buttons, tool-bar and menu commands, strip entries.
std::vector<QString> ShownControlTexts(TForm1& form) {
  std::vector<QString> texts;
  // Strips mnemonic ampersands and a trailing "...", then skips blank text. For example,
  // "&Save..." becomes "Save".
  auto add = [&](QString t) {
    t.remove('&');
    if (t.endsWith("...")) t.chop(3);
    if (!t.trimmed().isEmpty()) texts.push_back(t.trimmed());
  };
  // isVisibleTo compares against the form, so it works when the form is not shown on screen.
  for (auto* b : form.findChildren<QAbstractButton*>())
    if (b->isVisibleTo(&form)) add(b->text());
  // A tool bar makes its buttons only when it is laid out.
  for (auto* bar : form.findChildren<QToolBar*>())
    if (bar->isVisibleTo(&form))
      for (QAction* a : bar->actions())
        if (a->isVisible()) add(a->text());
  // A std::function so the lambda can call itself for submenus.
  std::function<void(QMenu*)> menu = [&](QMenu* m) {
    for (QAction* a : m->actions())
      if (a->isVisible()) {
        add(a->text());
        if (a->menu()) menu(a->menu());
      }
  };
  for (QAction* a : form.menuBar()->actions())
    if (a->isVisible() && a->menu()) menu(a->menu());
  // Strip entries count as controls when their strip is visible.
  for (auto* strip : form.findChildren<TChooser*>())
    if (strip->isVisibleTo(&form))
      for (int i = 0; i < strip->Count(); ++i) add(QString::fromStdString(strip->GetItem(i)->Caption));
  return texts;
}

// Parameterised over (locale, scenario).
class PageHints : public WizardTest, public ::testing::WithParamInterface<std::tuple<const char*, TScanType>> {
protected:
  // The locale is reset before the base TearDown so later tests start in English.
  void TearDown() override {
    Language->setLocale("en");
    WizardTest::TearDown();
  }
  // Every text of the header and of the shown page that names a control names one the window shows.
  void ExpectHintsNameShownControls() {
    QWidget* page = Form->PageControlWizardContent->currentWidget();
    QList<QLabel*> labels = page->findChildren<QLabel*>();
    labels.push_back(Form->LabelWizardHeaderText);
    const std::vector<QString> shown = ShownControlTexts(*Form);
    for (QLabel* label : labels) {
      // Hidden labels are skipped; only text the user sees must name shown controls.
      if (!label->isVisibleTo(Form.get())) continue;
      for (const QString& name : NamedControls(label->text())) {
        const bool found = std::any_of(shown.begin(), shown.end(), [&](const QString& control) {
          // A name matches a control exactly or as the control's text followed by a space. For
          // example, "Continue to start" matches the control "Continue".
          return name == control || name.startsWith(control + ' ');
        });
        EXPECT_TRUE(found) << WizPageName(Page()) << ": \"" << label->text().toStdString() << "\" names \""
                           << name.toStdString() << "\", which the page does not show";
      }
    }
  }
};

TEST_P(PageHints, NameOnlyControlsThePageShows) {
  if (!HaveTool("mkfs.vfat")) GTEST_SKIP();
  const auto [locale, scenario] = GetParam();
  const std::string img = Bare("hints.img", 2048);
  ASSERT_FALSE(img.empty());
  // Set before Open so the form is built in that language.
  ASSERT_TRUE(Language->setLocale(locale));
  Open();
  ExpectHintsNameShownControls();
  ToSelectVolume();
  Load(img);
  ASSERT_NE(Form->fSelectedDisk, nullptr);
  ExpectHintsNameShownControls();
  Form->WizardContinue();
  ASSERT_EQ(Page(), P::Scenario);
  bool offered = false;
  // Skips scenarios the strip does not offer for a bare image instead of failing.
  for (int i = 0; i < Form->ChooserScenario->Count(); ++i)
    offered |= Form->ChooserScenario->GetItem(i)->ItemID == static_cast<int>(scenario);
  if (!offered) GTEST_SKIP() << ScanTypeName(scenario) << " is not offered for an image";
  Form->selectScenario(scenario);
  ExpectHintsNameShownControls();
  Form->WizardContinue();
  ExpectHintsNameShownControls();
  // On DiskTools the first tool is picked and the page is checked before and after Continue.
  if (Page() == P::DiskTools) {
    Form->ChooserDiskTools->SetSelected(Form->ChooserDiskTools->GetItem(0));
    ExpectHintsNameShownControls();
    Form->WizardContinue();
    ExpectHintsNameShownControls();
  } else if (Page() == P::Check && scenario == TScanType::scanDiskDiags) {
    Form->WizardContinue();
    ASSERT_EQ(Page(), P::DiskDiags);
    ExpectHintsNameShownControls();
  }
}

// Two locales times five scenarios gives ten test cases.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, PageHints,
    ::testing::Combine(::testing::Values("en", "de"),
                       ::testing::Values(TScanType::scanBrowse, TScanType::scanDeletedFiles, TScanType::scanWipe,
                                         TScanType::scanDiskDiags, TScanType::scanDiskTools)));

}  // namespace wizard_test

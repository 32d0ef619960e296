/*
 * Decides the wizard's moves and command states as pure functions of a state snapshot the window
 * fills in. WizardContinueMove first asks WizardSelectionAllowsContinue and returns a Stay move
 * when the strips lack a needed selection; otherwise it, WizardBackMove and WizardStepNumber each
 * switch on the current page. ToolbarRules and ActionStatusRules turn view and settings flags into
 * enabled and visible flags. DestDiskVerdict ranks the copy-destination checks, and
 * FileSystemListText names the kinds in a bit set.
 */
#include "ui/mainwindow/wizardrules.h"

#include <algorithm>

#include "engine/recoveryutils.h"

using P = TWizPage;

const char* WizPageName(TWizPage page) {
  static const char* const names[] = {"TabSheetWizardWelcome",  "TabSheetWizardChooseMediaType",
                                      "TabSheetWizardSelectVolume", "TabSheetWizardSelectSaveVol",
                                      "TabSheetWizardScenario", "TabSheetWizardCheck",
                                      "TabSheetWizardRecover",  "TabSheetWizardDiskDiags",
                                      "TabSheetWizardDiskTools"};
  // The array is indexed by the enumerator's value, so its nine names must stay in the same order
  // as TWizPage's enumerators.
  return names[static_cast<int>(page)];
}

bool WizardSelectionAllowsContinue(const TWizState& s) {
  switch (s.Page) {
    case P::Scenario: return s.S >= 0;
    // A tool is needed on Check only for scenario 6, the one that leads through DiskTools and runs
    // the tool from Check.
    case P::Check: return s.S >= 0 && (s.S != 6 || s.T >= 0);
    case P::DiskTools: return s.S >= 0 && s.T >= 0;
    default: return true;
  }
}

TWizContinue WizardContinueMove(const TWizState& s) {
  TWizContinue m;
  auto go = [&](TWizPage to) {
    m.Kind = TWizContinueKind::Go;
    m.To = to;
  };
  // A blocked selection returns the default move: Stay, with no flags set.
  if (!WizardSelectionAllowsContinue(s)) return m;
  switch (s.Page) {
    case P::Welcome: go(P::ChooseMediaType); break;
    case P::ChooseMediaType:
      go(P::SelectVolume);
      m.DisableContinue = true;
      break;
    case P::SelectVolume:
      // Copy mode is tested first, so it wins over DisableSaveDialog.
      if (s.CopyMode)
        go(P::Check);
      else if (s.DisableSaveDialog)
        go(P::SelectSaveVol);
      else {
        go(P::Scenario);
        m.ApplyPathsWithoutSavePage = true;
      }
      break;
    case P::SelectSaveVol:
      // An empty save edit leaves the move at Stay.
      if (!s.SaveEditEmpty) {
        m.Kind = TWizContinueKind::GoAfterSaveCheck;
        m.To = P::Scenario;
      }
      break;
    case P::Scenario:
      // Scenarios 0 and 4 skip Check and go straight to Recover.
      if (s.S == 0 || s.S == 4)
        go(P::Recover);
      else if (s.S == 6)
        go(P::DiskTools);
      else
        go(P::Check);
      break;
    case P::Check:
      // Scenario 3 returns to SelectVolume rather than starting a recovery.
      if (s.S == 6)
        m.Kind = TWizContinueKind::RunTool;
      else if (s.S == 3)
        go(P::SelectVolume);
      else if (s.S == 5)
        go(P::DiskDiags);
      else
        go(P::Recover);
      break;
    case P::DiskTools:
      go(s.T == 2 ? P::SelectVolume : P::Check);
      // Copy mode picks the destination next: no way on until a suitable one is chosen.
      m.DisableContinue = s.T == 2;
      break;
    case P::Recover:
    case P::DiskDiags: break;
  }
  return m;
}

TWizBack WizardBackMove(const TWizState& s) {
  TWizBack b;
  auto go = [&](TWizPage to) {
    b.Move = true;
    b.To = to;
  };
  switch (s.Page) {
    case P::Welcome: break;
    case P::ChooseMediaType:
      go(P::Welcome);
      b.EnableContinue = true;
      break;
    // In copy mode, SelectVolume was reached from DiskTools, so Back returns there.
    case P::SelectVolume: go(s.CopyMode ? P::DiskTools : P::ChooseMediaType); break;
    case P::SelectSaveVol:
      go(P::SelectVolume);
      b.ClearTool = true;
      break;
    case P::Scenario:
      if (s.DisableSaveDialog)
        go(P::SelectSaveVol);
      else {
        go(P::SelectVolume);
        b.ClearTool = true;
      }
      break;
    case P::Check:
      // In copy mode, Check was reached from SelectVolume, the destination choice; otherwise it
      // was reached from DiskTools.
      if (s.S == 6)
        go(s.CopyMode ? P::SelectVolume : P::DiskTools);
      else
        go(P::Scenario);
      break;
    case P::Recover: go(P::Check); break;
    case P::DiskDiags:
      go(P::Check);
      b.PauseSurfaceScan = true;
      break;
    case P::DiskTools: go(P::Scenario); break;
  }
  return b;
}

int32_t WizardStepNumber(const TWizState& s, int32_t keep) {
  // k adds one step when the path goes through SelectSaveVol. For example, Scenario shows 3
  // normally and 4 when DisableSaveDialog is set.
  const int32_t k = s.DisableSaveDialog ? 1 : 0;
  switch (s.Page) {
    case P::Welcome: return keep;
    case P::ChooseMediaType: return 1;
    case P::SelectVolume: return s.CopyMode ? k + 5 : 2;
    case P::SelectSaveVol: return 3;
    case P::Scenario: return k + 3;
    // In copy mode, Check comes after DiskTools and the destination SelectVolume, so it shows k+6,
    // which is 7 with the save page.
    case P::Check: return s.CopyMode ? k + 6 : (s.S == 6 ? k + 5 : k + 4);
    case P::Recover: return (s.S == 0 || s.S == 4) ? k + 4 : k + 5;
    case P::DiskDiags: return k + 5;
    case P::DiskTools: return k + 4;
  }
  // This is reached only by a value outside the enumerators, which keeps the old number.
  return keep;
}

TToolbarState ToolbarRules(const TToolbarInput& in) {
  TToolbarState t;
  const bool selVol = in.Page == P::SelectVolume;
  const bool recover = in.Page == P::Recover;
  t.RefreshTreeEnabled = selVol || in.Page == P::SelectSaveVol;
  // The RAID command needs media entry 4 and the setting on the SelectVolume page.
  t.RaidVisible = selVol && in.MediaIndex == 4 && in.RaidVisibleSetting;
  t.SaveVisible = recover && in.S != 4 && in.SaveVisibleSetting;
  t.OpenSavePathVisible = t.SaveVisible && in.DisableSaveDialog && in.OpenSavePathSetting;
  t.WipeItemVisible = recover && in.WipeItemVisibleSetting;
  // An image file is loaded instead of a drive: from the first page on, up to the page the disk is
  // chosen on.
  const bool diskChoice = selVol || in.Page == P::Welcome || in.Page == P::ChooseMediaType;
  t.LoadImageButtonVisible = diskChoice && in.LoadImageVisible;
  t.CreateImageButtonVisible = selVol && in.CreateImageVisible;
  t.LoadImageEnabled = diskChoice;
  t.DiskCommandsEnabled = in.SelectedDisk;
  t.CopyDiskEnabled = in.SelectedDisk && in.DestDisk;
  t.SelectAllEnabled = recover;
  t.SearchPanelVisible = recover;
  return t;
}

namespace {
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  return std::equal(tail.rbegin(), tail.rend(), s.rbegin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b)); });
}
}  // namespace

TActionState ActionStatusRules(const TActionInput& in) {
  TActionState a;
  // These five start disabled and hidden; their visibility is computed at the end from Enabled and
  // the settings.
  for (TCommandState* c : {&a.ExportEFS, &a.ImportEFS, &a.Resize, &a.Rename, &a.View}) *c = {false, false};
  if (in.HasItem) {
    if (in.Focus == TFocusedView::FolderTree) {
      a.SaveFolderReport = a.Save = a.OpenSavePath = a.OpenItem = a.ParentFolder = a.AddToScanReport = true;
      a.WipeItem = in.IsFolder;
    } else {
      // With no focused view n stays 0, so the grid and thumbnail branches grant nothing.
      int32_t n = 0;
      if (in.Focus == TFocusedView::Thumbnails) n = in.ThumbsSelected;
      if (in.Focus == TFocusedView::Grid) n = in.GridSelected;
      if (n == 1) {
        a.WipeItem = a.OpenItem = a.ParentFolder = a.AddToScanReport = true;
        a.View.Enabled = !in.IsFolder;
        if (in.Focus == TFocusedView::Grid && in.Expert) {
          a.Rename.Enabled = true;
          a.Resize.Enabled = !in.IsFolder;
        }
        a.Save = a.OpenSavePath = a.SaveFolderReport = a.SaveOpenFP = true;
        if (!in.IsFolder && in.IsNTFS && in.Expert) {
          // Names ending in ".$efs" offer import; any other file offers export only when attribute
          // bit 0x4000 is set.
          if (!EndsWithNoCase(in.Name, ".$efs"))
            a.ExportEFS.Enabled = (in.Attributes & 0x4000u) != 0;
          else
            a.ImportEFS.Enabled = true;
        }
      } else if (n >= 2) {
        a.WipeItem = a.Save = a.OpenSavePath = a.SaveFolderReport = a.OpenItem = a.ParentFolder =
            a.AddToScanReport = true;
      }
    }
  }
  // The properties show the current item: they apply wherever the item commands do.
  a.Properties = a.OpenItem;
  // This runs after the grants, so read-only results hide wipe whatever the focus.
  if (in.ReadOnlyResults) a.WipeItem = false;
  // No row or thumbnail chosen: the selection is the tree's folder, which a save and a report take whole.
  if (in.Focus != TFocusedView::FolderTree && in.TreeFolderChosen) {
    // With no focused view, both counts are summed, so any chosen row or thumbnail keeps the tree
    // folder from being the selection.
    const int32_t chosen = in.Focus == TFocusedView::Thumbnails ? in.ThumbsSelected
                           : in.Focus == TFocusedView::Grid     ? in.GridSelected
                                                                : in.GridSelected + in.ThumbsSelected;
    if (chosen == 0) a.Save = a.OpenSavePath = a.SaveFolderReport = true;
  }
  // This comes after the tree-folder grant, so empty results disable saving even then.
  if (in.NothingFound) a.Save = a.OpenSavePath = a.SaveFolderReport = a.SaveOpenFP = false;
  a.ExportEFS.Visible = a.ExportEFS.Enabled && in.EFSVisibleSetting;
  a.ImportEFS.Visible = a.ImportEFS.Enabled && in.EFSVisibleSetting;
  a.Resize.Visible = a.Resize.Enabled && in.ResizeVisibleSetting;
  a.Rename.Visible = a.Rename.Enabled && in.RenameVisibleSetting;
  a.View.Visible = a.View.Enabled && in.ViewVisibleSetting;
  return a;
}

// These are tools 1, 4 and 6; the others only read the chosen disk.
bool ToolWritesChosenDisk(int32_t tool) { return tool == 1 || tool == 4 || tool == 6; }

TDestVerdict DestDiskVerdict(bool sharesDevice, bool readOnlyKind, bool deviceReadOnly, int64_t destSize,
                             int64_t sourceSize) {
  // The checks run in priority order: a shared device outranks read-only, and both outrank size.
  // Equal sizes count as Suitable, since the test is >=.
  if (sharesDevice) return TDestVerdict::SameDisk;
  if (readOnlyKind) return TDestVerdict::ReadOnly;
  if (deviceReadOnly) return TDestVerdict::DeviceReadOnly;
  return destSize >= sourceSize ? TDestVerdict::Suitable : TDestVerdict::TooSmall;
}

std::string FileSystemListText(uint32_t set) {
  std::string out;
  // Only bits 0 to 12 are read; higher bits are ignored. For example, a set of 0b101 gives the
  // names of kinds 0 and 2.
  for (uint32_t i = 0; i < 13; ++i)
    if (set & (1u << i)) {
      if (!out.empty()) out += ", ";
      out += FileSystemName(static_cast<TFileSystemType>(i));
    }
  return out;
}

#pragma once
// The wizard's decisions as plain functions of its state, so that the window only applies them and the
// tables can be checked without a window: where Continue and Back lead, the step number, which
// commands the tool bar offers, which item commands apply, and whether a copy destination is usable.

#include <cstdint>
#include <string>

enum class TWizPage { Welcome, ChooseMediaType, SelectVolume, SelectSaveVol, Scenario, Check, Recover, DiskDiags, DiskTools };

const char* WizPageName(TWizPage page);

// S and T: ItemID of the selected scenario and disk tool, -1 when the strip has no selection.
struct TWizState {
  TWizPage Page = TWizPage::Welcome;
  int32_t S = -1;
  int32_t T = -1;
  bool CopyMode = false;
  bool DisableSaveDialog = false;
  bool SaveEditEmpty = true;
};

enum class TWizContinueKind {
  Stay,          // nothing happens
  Go,            // go to To
  GoAfterSaveCheck,  // SelectSaveVol: check the free space and make the folder, then go to To if the edit survives
  RunTool,       // Check with the disk tools: run the selected tool, the page stays
};

struct TWizContinue {
  TWizContinueKind Kind = TWizContinueKind::Stay;
  TWizPage To = TWizPage::Welcome;
  // ChooseMediaType -> SelectVolume and DiskTools -> SelectVolume (copy): the disk tree enables it again
  bool DisableContinue = false;
  bool ApplyPathsWithoutSavePage = false;  // SelectVolume -> Scenario: the engine keeps its folder
};

struct TWizBack {
  bool Move = false;
  TWizPage To = TWizPage::Welcome;
  bool ClearTool = false;       // ends copy-disk mode on the way back to SelectVolume
  bool EnableContinue = false;  // back on Welcome
  bool PauseSurfaceScan = false;
};

// Whether the strips' selections allow Continue on the page: Scenario, Check and DiskTools need a
// selected scenario, DiskTools and the tool run from Check a selected tool.
bool WizardSelectionAllowsContinue(const TWizState& s);
TWizContinue WizardContinueMove(const TWizState& s);
TWizBack WizardBackMove(const TWizState& s);
// The header's step number; keep is the number shown before (Welcome keeps it).
int32_t WizardStepNumber(const TWizState& s, int32_t keep);

// ---- Tool bar ----
struct TToolbarInput {
  TWizPage Page = TWizPage::Welcome;
  int32_t MediaIndex = -1;  // position of the selected media entry; 4 is RAID
  int32_t S = -1;
  bool SelectedDisk = false;
  bool DestDisk = false;
  bool DisableSaveDialog = false;
  bool RaidVisibleSetting = true;
  bool SaveVisibleSetting = true;
  bool OpenSavePathSetting = true;
  bool WipeItemVisibleSetting = true;
  bool LoadImageVisible = true;
  bool CreateImageVisible = true;
};

struct TToolbarState {
  bool RefreshTreeEnabled = false;
  bool RaidVisible = false;
  bool SaveVisible = false;
  bool OpenSavePathVisible = false;
  bool WipeItemVisible = false;
  bool LoadImageButtonVisible = false;
  bool CreateImageButtonVisible = false;
  bool LoadImageEnabled = false;
  bool DiskCommandsEnabled = false;  // create/restore image, wipe/view disk, disk info, refresh disk
  bool CopyDiskEnabled = false;
  bool SelectAllEnabled = false;
  bool SearchPanelVisible = false;
};

TToolbarState ToolbarRules(const TToolbarInput& in);

// ---- Item commands ----
enum class TFocusedView { None, FolderTree, Grid, Thumbnails };

struct TActionInput {
  bool HasItem = false;
  TFocusedView Focus = TFocusedView::None;
  int32_t GridSelected = 0;
  int32_t ThumbsSelected = 0;
  bool IsFolder = false;
  // The folder tree has a chosen folder: with no rows or thumbnails chosen it is what a save takes.
  bool TreeFolderChosen = false;
  bool Expert = false;
  bool IsNTFS = false;
  std::string Name;
  uint32_t Attributes = 0;
  bool EFSVisibleSetting = true;
  bool ResizeVisibleSetting = true;
  bool RenameVisibleSetting = true;
  bool ViewVisibleSetting = true;
  // The results hold nothing: there is nothing to save or report.
  bool NothingFound = false;
  // The results come from a disk only read (a RAID set or a VMDK disk put together here): nothing is wiped.
  bool ReadOnlyResults = false;
};

struct TCommandState {
  bool Enabled = false;
  bool Visible = true;
};

struct TActionState {
  TCommandState ExportEFS, ImportEFS, Resize, Rename, View;  // hidden unless enabled
  bool ParentFolder = false, AddToScanReport = false, OpenItem = false, Save = false, OpenSavePath = false,
       SaveFolderReport = false, SaveOpenFP = false, WipeItem = false, Properties = false;
};

TActionState ActionStatusRules(const TActionInput& in);

// ---- Disk tools ----
// Whether the tool (an ItemID of the tools strip) writes onto the chosen disk itself: restore, wipe and
// refresh. A disk the program only reads (an image file, a RAID set) offers them disabled.
bool ToolWritesChosenDisk(int32_t tool);

// ---- Copy destination ----
enum class TDestVerdict { SameDisk, ReadOnly, DeviceReadOnly, TooSmall, Suitable };
// sharesDevice: the two disks stand on a common physical disk (the same disk object does too);
// readOnlyKind: the destination is read from files the program opens for reading only;
// deviceReadOnly: the system marks the destination's device read-only.
TDestVerdict DestDiskVerdict(bool sharesDevice, bool readOnlyKind, bool deviceReadOnly, int64_t destSize,
                             int64_t sourceSize);

// Display names of the file-system kinds in a set, in value order, joined by ", ".
std::string FileSystemListText(uint32_t set);

#pragma once
// The pictures of the main window by name, in the order of their lists: a picture's number in its list
// is its index here (a picture that cannot be read keeps its place as an empty one).

// Source tree rows: volume, whole disk, lost volume, optical disc, removable disk, lost disk.
inline constexpr const char* kVolumeTypePictures[6] = {"disk_volume", "disk_harddisk",  "disk_volume_lost",
                                                       "disk_cd",     "disk_removable", "disk_harddisk_lost"};
// Media strip entries 0..4.
inline constexpr const char* kMediaPictures[5] = {"media_harddisk", "media_card", "media_cd", "media_player",
                                                  "media_raid"};
// Scenario strip, by scan type; the scans also show them in the progress window.
inline constexpr const char* kScenarioPictures[7] = {"op_explore",        "op_deletedscan", "op_formattedscan",
                                                     "op_lostvolumescan", "op_wipe",        "op_diskdiags",
                                                     "op_disktools"};
// Disk-tool strip, by tool number.
inline constexpr const char* kDiskToolPictures[7] = {"op_diskstore",   "op_diskrestore", "op_diskcopy",
                                                     "op_diskcleanup", "op_diskwipe",    "op_diskview",
                                                     "op_diskrefresh"};

// The picture each command shows on its menu entry and tool button.
struct TActionPicture {
  const char* Action;
  const char* Picture;
};
inline constexpr TActionPicture kActionPictures[16] = {
    {"ActionAbout", "tb_about"},
    {"ActionCreateImageFile", "tb_createimage"},
    {"ActionExit", "tb_exit"},
    {"ActionHelp", "tb_help"},
    {"ActionLoadImageFile", "tb_loadimage"},
    {"ActionOptions", "tb_options"},
    {"ActionReconstructRAID", "tb_raid"},
    {"ActionrefreshdiskTree", "tb_refresh"},
    {"ActionRemoteRecovery", "tb_remote"},
    {"ActionSave", "tb_save"},
    {"ActionSaveFolderReport", "tb_saveFolderReport"},
    {"ActionSearch", "tb_search"},
    {"ActionWipeItem", "tb_wipe"},
    {"ActionRestoreImageFile", "tb_restoreimage"},
    {"ActionOpenSavePath", "tb_opensavepath"},
    {"ActionEmailRec", "tb_emailrecovery"},
};

// The result views' own pictures, ahead of the file icons in their lists: 0 closed folder, 1 open
// folder, 2 closed folder of the other platform, 3-5 the same for lost folders, 6 file, 7 lost file,
// 8 searched folder.
inline constexpr const char* kRecoveryItemPictures[9] = {
    "folderclosed", "folderopen", "folderclosed_mac", "folderlostclosed", "folderlostopen", "folderlostclosed_mac",
    "file",         "filelost",   "foldersearch"};
// The large list's folder pictures: 0 a folder, 1 a lost or deleted folder.
inline constexpr const char* kRecoveryItemLargePictures[2] = {"folderclosedbig_mac", "folderlostclosedbig_mac"};

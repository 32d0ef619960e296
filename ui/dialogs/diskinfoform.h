#pragma once
// The disk and volume information window: every property the program knows of one disk, of the file
// system on it and of each of its partitions, as a table of property and value. The table follows the
// main window's selection while shown; rows can be copied or written to the log.

#include <QWidget>
#include <memory>
#include <string>

#include "engine/recoveryutils.h"

class QAction;
class QLabel;
class QTableWidget;
class TDisk;
class TRecoveryMounter;
class TVolume;

class TFormDiskInfo : public QWidget {
  Q_OBJECT
public:
  explicit TFormDiskInfo(QWidget* parent = nullptr);
  ~TFormDiskInfo() override;

  // Entry point: rebuilds the table for the disk. What escapes a volume is logged, the rows so far stay.
  void SetDisk(TDisk* disk);
  void ShowDiskInfo();
  void ShowVolumeInfo(TDisk* disk, int& row);
  // The volume is the caller's to free; nullptr when nothing mounts.
  void MountVolume(TDisk* disk, std::unique_ptr<TVolume>& volume, TFileSystemType& fsType);
  void AddEmptyRow(int& row);
  std::string GetInfoText();

  void MenuItemCopyRowClick();
  void MenuItemCopyClick();
  void MenuItemDumpToLogClick();

  // Finds the value of the first row made from the key at or after the given row; -1 when none.
  int FindRow(const std::string& key, int from = 1) const;
  std::string ValueOf(int row) const;

  QLabel* LabelDiskInfo = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QAction* MenuItemCopyRow = nullptr;
  QAction* MenuItemCopy = nullptr;
  QAction* MenuItemDumpToLog = nullptr;

  TDisk* FDisk = nullptr;
  std::unique_ptr<TRecoveryMounter> FMounter;

private:
  void AddRow(int& row, const std::string& key, const std::string& value);
};

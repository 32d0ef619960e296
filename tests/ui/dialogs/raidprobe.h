#pragma once
// The RAID window opened on a set to probe it, each member chosen in its row as a user picks it; shared by
// the window's tests and its benchmark.

#include <QComboBox>

#include <vector>

#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "ui/dialogs/raidform.h"

// False when the disk is not offered in that row.
inline bool ChooseRaidMember(TRAIDForm& form, int row, const TDisk* disk) {
  const int index = TRAIDForm::IndexOfDiskObject(form.FDiskCombos[row], disk);
  if (index < 0) return false;
  form.FDiskCombos[row]->setCurrentIndex(index);
  emit form.FDiskCombos[row]->activated(index);
  return true;
}

inline bool OpenRaidFormForProbe(TRAIDForm& form, TDiskManager& manager, TRAIDDisk& raid,
                                 const std::vector<TDisk*>& members) {
  form.SetDiskManager(&manager);
  form.updateAvailableComponents();
  form.SetRaidDisk(&raid, true);
  for (int i = 0; i < static_cast<int>(members.size()); ++i)
    if (!ChooseRaidMember(form, i, members[i])) return false;
  return true;
}

#pragma once
// The questions before a disk is written: a disk named the way a person finds it again (DISK numbers
// follow the order in which devices were found and change when one comes or goes), Return taking No.

#include <string>

class QWidget;
class TDisk;

// The disk's name as listed, then its device path (or the device it is a part of), the model of the drive
// it lies on where the name does not already hold it, and its size, one per line.
std::string DiskAsKnown(TDisk* disk);
// Asks text with Yes and No, Return taking No; true only on Yes.
bool ConfirmedDiskWrite(const std::string& text, QWidget* parent);

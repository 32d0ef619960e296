#include "ui/views/offsetlistmodel.h"

int TOffsetListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(FEntries.size());
}

QVariant TOffsetListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const TOffsetEntry& e = FEntries[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) return QString::number(e.Offset);
  if (role == LengthRole) return e.Length;
  return {};
}

void TOffsetListModel::Append(int64_t offset, int32_t length) {
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  FEntries.push_back({offset, length});
  endInsertRows();
}

void TOffsetListModel::RemoveAt(int row) {
  // Out-of-range rows are ignored without notifying views.
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows(QModelIndex(), row, row);
  FEntries.erase(FEntries.begin() + row);
  endRemoveRows();
}

void TOffsetListModel::Clear() {
  // A reset, rather than one removal per row, keeps clearing a long list to a single notification.
  beginResetModel();
  FEntries.clear();
  endResetModel();
}

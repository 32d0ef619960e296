#pragma once
// The offset list of the disk viewer: (offset, length) entries in the order they were added, shown as
// decimal offsets. A model, so that a search with many matches never builds a widget item per entry.

#include <QAbstractListModel>
#include <cstdint>
#include <vector>

struct TOffsetEntry {
  int64_t Offset = 0;
  int32_t Length = 0;
};

class TOffsetListModel : public QAbstractListModel {
  Q_OBJECT
public:
  using QAbstractListModel::QAbstractListModel;

  // The length of an entry, under Qt::UserRole.
  static constexpr int LengthRole = Qt::UserRole;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  void Append(int64_t offset, int32_t length);
  void RemoveAt(int row);
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  const TOffsetEntry& At(int row) const { return FEntries[static_cast<size_t>(row)]; }

private:
  std::vector<TOffsetEntry> FEntries;
};

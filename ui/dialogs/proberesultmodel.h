#pragma once
// The rows of the RAID window's result list: one per scored layout, as texts plus a copy of the
// layout's values. A row holds values, not the probe's combination object, so a row outlives the
// probe list it was built from (a new probe or another RAID set frees that list).

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/raidtypes.h"

struct TProbeRow {
  int32_t Index = 0;  // the combination's number in the probe, for the log
  std::string Order;  // disk order, 1-based numbers joined by "-"
  int64_t FirstSector = 0;
  int32_t StripeSectors = 0;
  TParityRotation Rotation = TParityRotation::none;
  double Score = 0.0;
  // Every place the probe checked agrees under this layout, and so it does under another: the probe
  // cannot tell them apart, and the score column says so.
  bool FitsEqually = false;
  // The row's place in the probe's recommendation, 1 for the first: what the "#" column shows.
  int32_t Rank = 0;
  // What the file system on the set said under this layout, when it was judged: a row above a better
  // score stands there for it.
  uint32_t Agree = 0;
  uint32_t Disagree = 0;

  // The text of column 0 to 6 as the list shows it.
  std::string Cell(int column) const;
  // What the file-system column says: the layouts that fit equally, or the file system's verdict.
  std::string Note() const;
};

class TProbeResultModel : public QAbstractTableModel {
  Q_OBJECT
public:
  static constexpr int kColumns = 7;

  explicit TProbeResultModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void SetHeaders(const QStringList& titles);
  // Replaces every row at once (one model reset, however many rows).
  void SetRows(std::vector<TProbeRow> rows);
  void Clear() { SetRows({}); }
  const std::vector<TProbeRow>& Rows() const { return FRows; }
  const TProbeRow* Row(int i) const;

  // The list's comparer: columns 0 and 5 (the place in the recommendation, which follows the file
  // system's word) ascending, columns 1 (order) and 4 (rotation) as text ascending, the others as numbers
  // with the larger first; descending inverts.
  // Answers -1, 0 or 1.
  static int Compare(const TProbeRow& a, const TProbeRow& b, int column, bool descending);
  // Stable, so rows that compare equal keep their order.
  void Sort(int column, bool descending);

private:
  std::vector<TProbeRow> FRows;
  QStringList FHeaders;
};

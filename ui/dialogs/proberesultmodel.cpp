/*
 * A Qt table model for the RAID window's probe results, with seven columns. Each TProbeRow formats
 * its own cells. data() serves those texts and aligns the numeric columns to the right. SetRows
 * and Sort replace or reorder the whole vector inside one model reset, so views never see a
 * half-changed list. Sorting goes through the static Compare. It reads numbers straight from the
 * row instead of reparsing shown text, except for the order and rotation columns, which compare as
 * text.
 */
#include "ui/dialogs/proberesultmodel.h"

#include "core/lang.h"
#include "core/printf.h"
#include "ui/dialogs/raidwords.h"

#include <QString>
#include <algorithm>
#include <cctype>

std::string TProbeRow::Cell(int column) const {
  switch (column) {
    case 0: return std::to_string(Rank);
    case 1: return Order;
    case 2: return std::to_string(FirstSector);
    case 3: return std::to_string(StripeSectors);
    case 4: return ShownRotationName(Rotation);
    case 5: return Note();
    // The score is printed with ten decimals and then passed through ShownDecimals, so the column
    // reads in the user's number style rather than the C locale.
    case 6: return ShownDecimals(Sprintf("%.10f", Score));
    default: return "";
  }
}

std::string TProbeRow::Note() const {
  // A tie with other layouts takes precedence over any file-system verdict; only an untied row
  // reports agreement or disagreement.
  if (FitsEqually) return Tr("raid_fitsequally");
  // The count of disagreeing places is shown out of all places judged, e.g. Agree 7 and Disagree 3
  // gives 3 of 10.
  if (Disagree > 0) return TrFmt("raid_fs_disagrees", ShownCount(Disagree), ShownCount(Agree + Disagree));
  if (Agree > 0) return Tr("raid_fs_agrees");
  return "";
}

TProbeResultModel::TProbeResultModel(QObject* parent) : QAbstractTableModel(parent) {}

int TProbeResultModel::rowCount(const QModelIndex& parent) const {
  // A flat table: any valid parent index has no children, as Qt expects of a table model.
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TProbeResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant TProbeResultModel::data(const QModelIndex& index, int role) const {
  const TProbeRow* row = index.isValid() ? Row(index.row()) : nullptr;
  if (!row) return {};
  if (role == Qt::DisplayRole) return QString::fromStdString(row->Cell(index.column()));
  // Only the texts in the order, rotation and note columns stay left-aligned; rank, sector, stripe
  // and score columns are numbers and align right.
  if (role == Qt::TextAlignmentRole && index.column() != 1 && index.column() != 4 && index.column() != 5)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant TProbeResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Sections without a title fall through to Qt's default header text.
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < FHeaders.size())
    return FHeaders[section];
  return QAbstractTableModel::headerData(section, orientation, role);
}

void TProbeResultModel::SetHeaders(const QStringList& titles) {
  FHeaders = titles;
  // Every column is announced as changed, whatever number of titles was given.
  emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

void TProbeResultModel::SetRows(std::vector<TProbeRow> rows) {
  beginResetModel();
  FRows = std::move(rows);
  endResetModel();
}

const TProbeRow* TProbeResultModel::Row(int i) const {
  return i >= 0 && i < static_cast<int>(FRows.size()) ? &FRows[static_cast<size_t>(i)] : nullptr;
}

namespace {
// Case-insensitive comparison of ASCII texts, -1, 0 or 1.
int CompareTextNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter one sorts first, e.g. "ab" before "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The number a numeric column shows, without formatting the text for every comparison.
double CellNumber(const TProbeRow& row, int column) {
  switch (column) {
    case 0: return row.Rank;
    case 2: return static_cast<double>(row.FirstSector);
    case 3: return row.StripeSectors;
    case 6: return row.Score;
    default: return 0.0;
  }
}
}  // namespace

int TProbeResultModel::Compare(const TProbeRow& a, const TProbeRow& b, int column, bool descending) {
  int result;
  // Order and rotation are formatted with Cell on every comparison, so these two columns cost a
  // string build per pair.
  if (column == 1 || column == 4) {
    result = CompareTextNoCase(a.Cell(column), b.Cell(column));
  } else if (column == 0 || column == 5) {
    // The recommendation reads from its first place down: it puts what the file system agrees with first.
    result = a.Rank < b.Rank ? -1 : (a.Rank > b.Rank ? 1 : 0);
  } else {
    const double u = CellNumber(a, column), v = CellNumber(b, column);
    // The remaining numeric columns put the larger value first even when ascending, e.g. a score
    // of 0.9 before 0.5.
    result = u > v ? -1 : (u < v ? 1 : 0);
  }
  return descending ? -result : result;
}

void TProbeResultModel::Sort(int column, bool descending) {
  // An out-of-range column leaves the rows and the views untouched, with no model reset.
  if (column < 0 || column >= kColumns) return;
  beginResetModel();
  // With a stable sort, equal rows keep the order they had before, so a sort on one column keeps
  // the earlier order within ties.
  std::stable_sort(FRows.begin(), FRows.end(), [&](const TProbeRow& a, const TProbeRow& b) {
    return Compare(a, b, column, descending) < 0;
  });
  endResetModel();
}

/*
 * Rows stay empty vectors until written. Row lends one shared blank row for those, and WrittenRows
 * finds the written band by scanning inward from both ends.
 */
#include "ui/pictures/rgba64image.h"

void TRGBA64Image::SetSize(int32_t width, int32_t height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  FWidth = width;
  FHeight = height;
  FRows.assign(static_cast<size_t>(height), {});
  FBlankRow.clear();
}

const TRGBA64* TRGBA64Image::Row(int32_t y) const {
  const auto& row = FRows[static_cast<size_t>(y)];
  if (!row.empty()) return row.data();
  // SetSize empties the blank row, so it is rebuilt at the new width the first time it is asked
  // for.
  if (FBlankRow.size() != static_cast<size_t>(FWidth)) FBlankRow.assign(static_cast<size_t>(FWidth), TRGBA64{});
  return FBlankRow.data();
}

bool TRGBA64Image::WrittenRows(int32_t& first, int32_t& last) const {
  first = 0;
  while (first < FHeight && FRows[static_cast<size_t>(first)].empty()) ++first;
  if (first >= FHeight) return false;
  last = FHeight - 1;
  while (last > first && FRows[static_cast<size_t>(last)].empty()) --last;
  return true;
}

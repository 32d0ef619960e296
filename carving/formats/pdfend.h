#pragma once
// Where a PDF ends: its revisions after the first. An incremental update appends a body of objects, a
// cross-reference section whose trailer names the section before it (/Prev), "startxref" and "%%EOF"; a
// linearized file's first-page section names the main section that follows it. Each such revision is the
// file's own, wherever its objects (a picture among them) begin.

#include <cstdint>

#include "carving/datastream.h"

// Just after the "%%EOF" marker at `at` and its line's end.
int64_t PdfEofLineEnd(TComfortDataStream& stream, int64_t at);

struct TPdfRevisions {
  // Just after the last revision chained to the first.
  int64_t End = 0;
  // After End a later revision begins (its first object or its cross-reference table) whose end does not
  // chain to the file's: its bytes are lost or lie elsewhere.
  bool LaterBroken = false;
};

// The revisions chained to the one that ends at end (just after its "%%EOF" line), at most reach bytes from
// start.
TPdfRevisions PdfRevisions(TComfortDataStream& stream, int64_t start, int64_t end, int64_t reach);

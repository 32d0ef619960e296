/*
 * Writes a tree model to the log node by node, and gives the session-store hooks, which keep and
 * return nothing.
 */
#include "core/models.h"

void TTreeModelInterface::dumpTree(int32_t maxDepth, TLogLevel level) {
  TTreeNode root = getRoot();
  // With no root, nothing is written, not even the frame lines.
  if (!root) return;
  LogFmt(level, "%s", "-----------tree model dump-----------");
  dumpNode(root, "0", 0, maxDepth, level);
  LogFmt(level, "%s", "-------------------------------------");
}

// Each line is indented two spaces per depth and labelled with its path: the root is "0", its
// third child "0.2". A maxDepth of 0 writes only the root; null children are skipped but keep
// their index.
void TTreeModelInterface::dumpNode(TTreeNode node, const std::string& prefix, int32_t depth, int32_t maxDepth,
                                   TLogLevel level) {
  // Node texts are names from disks: they are arguments, never part of the format.
  LogFmt(level, "%s+-[%s]- %s", std::string(static_cast<size_t>(2 * depth), ' '), prefix, getText(node));
  if (depth >= maxDepth) return;
  int32_t count = getChildCount(node);
  for (int32_t i = 0; i < count; ++i) {
    TTreeNode child = getChild(node, i);
    if (child) dumpNode(child, prefix + "." + std::to_string(i), depth + 1, maxDepth, level);
  }
}

void AppendSchema(const TSchemaType& source, TSchemaType& destination) {
  destination.insert(destination.end(), source.begin(), source.end());
}

// Always the empty value; the hooks below likewise store nothing, give 0 or find nothing.
TDBValue DBLoadField(void*, const std::string&) { return {}; }

void DBStoreField(void*, const std::string&, const TDBValue&) {}

int64_t DBAppendRecord(void*) { return 0; }

void DBEditRecord(void*, int64_t) {}

bool DBLocateRecord(void*, int64_t) { return false; }

#pragma once
// The abstract models through which tree and grid views read the program's data, the routine that
// writes a tree model to the log, and the schema records and storage hooks of the session store.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/common.h"

// A node is an untyped reference that only its model interprets; nullptr is no node.
using TTreeNode = void*;

class TTreeModelInterface : public TBaseObject {
public:
  explicit TTreeModelInterface(const char* className = "TTreeModelInterface") : TBaseObject(className) {}

  virtual TTreeNode getRoot() = 0;
  virtual bool isLeaf(TTreeNode node) = 0;
  virtual std::string getText(TTreeNode node) = 0;
  virtual int32_t getChildCount(TTreeNode node) = 0;
  virtual TTreeNode getChild(TTreeNode node, int32_t index) = 0;
  // An index into the view's image list.
  virtual int32_t getImageIndex(TTreeNode node, bool expanded) = 0;

  // Writes the tree down to maxDepth levels below the root to the log.
  void dumpTree(int32_t maxDepth, TLogLevel level);

private:
  void dumpNode(TTreeNode node, const std::string& prefix, int32_t depth, int32_t maxDepth, TLogLevel level);
};

class TTableModelInterface : public TBaseObject {
public:
  explicit TTableModelInterface(const char* className = "TTableModelInterface") : TBaseObject(className) {}

  virtual int32_t getRowCount() = 0;
  virtual int32_t getColumnCount() = 0;
  virtual std::string getCellText(int32_t row, int32_t column) = 0;
  virtual std::string getColumnTitle(int32_t column) = 0;
  virtual int32_t getImageIndex(int32_t row) = 0;
  // The object that the row shows.
  virtual TBaseObject* getItem(int32_t row) = 0;
};

// A stored field: its name and a field-type code that nothing interprets.
struct TSchemaEntry {
  std::string Name;
  int32_t FieldType = 0;
  bool operator==(const TSchemaEntry&) const = default;
};
using TSchemaType = std::vector<TSchemaEntry>;

void AppendSchema(const TSchemaType& source, TSchemaType& destination);

// Storage hooks of a session store that this program does not keep: they store nothing and find nothing.
using TDBValue = std::variant<std::monostate, int64_t, double, std::string>;
TDBValue DBLoadField(void* row, const std::string& name);
void DBStoreField(void* row, const std::string& name, const TDBValue& value);
int64_t DBAppendRecord(void* row);
void DBEditRecord(void* row, int64_t id);
bool DBLocateRecord(void* row, int64_t id);

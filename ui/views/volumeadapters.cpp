/*
 * Adapts the volume tree and table result models to Qt's item-model interfaces, using caches that
 * are filled only when the item tree may be read. The tree adapter keeps one TNode per listed item
 * under an invisible root. Nodes are listed lazily: fetchMore only marks WantLoad and queues
 * LoadWanted, while LoadNode and Refresh read directly. MayReadTree gates every read, and a
 * request refused while a worker runs is remembered in WantLoad (tree) or Asked (table) and served
 * by the next Refresh. The table adapter keeps one TRow per row, filled when the row is first
 * shown and marked stale at each Refresh.
 */
#include "ui/views/volumeadapters.h"

#include "engine/recovery.h"
#include "engine/recoverythreads.h"
#include "engine/volumes.h"
#include "ui/views/qtext.h"

namespace {
// A null item reads as unchecked; CHECKEDMIXED is tested first, so an item carrying both flags
// shows as partially checked.
Qt::CheckState CheckOfItem(const TVolumeItem* item) {
  if (!item) return Qt::Unchecked;
  if (item->hasFlag(TVolumeItemFlag::CHECKEDMIXED)) return Qt::PartiallyChecked;
  return item->hasFlag(TVolumeItemFlag::CHECKED) ? Qt::Checked : Qt::Unchecked;
}

// A null engine, no active thread or a finished thread all count as no worker running.
bool EngineWorkerRunning(TRecovery* engine) {
  if (!engine) return false;
  TRecoveryThread* thread = engine->getActiveThread();
  return thread && !thread->isDone();
}
}  // namespace

// ---- TVolumeTreeAdapter ----

struct TVolumeTreeAdapter::TNode {
  TVolumeItem* Item = nullptr;
  TNode* Parent = nullptr;
  // Position among the parent's Children; createIndex and IndexOfNode rely on it matching the
  // vector index.
  int Row = 0;
  std::string Text;
  // Before loading this is the model's description and decides the expander; after loading it is
  // true only when no children were listed.
  bool Leaf = true;
  int32_t Image = 0;
  int32_t ImageExpanded = 0;
  // The check state last read from the item's flags.
  Qt::CheckState Check = Qt::Unchecked;
  // Children holds the item's folder children.
  bool Loaded = false;
  // Asked for while the item tree could not be read; loaded at the next refresh.
  bool WantLoad = false;
  // Owned here; every QModelIndex carries a raw pointer to one of these nodes.
  std::vector<std::unique_ptr<TNode>> Children;
};

// The invisible root starts loaded, so rowCount of the invalid index answers its child count (0 or
// 1) without a fetch.
TVolumeTreeAdapter::TVolumeTreeAdapter(QObject* parent) : QAbstractItemModel(parent), FRoot(std::make_unique<TNode>()) {
  FRoot->Loaded = true;
}

TVolumeTreeAdapter::~TVolumeTreeAdapter() = default;

// FRefreshing is tested first so that reads made inside Refresh pass even while a worker runs; an
// owner-set WorkerRunning replaces the engine's own check.
bool TVolumeTreeAdapter::MayReadTree() const {
  if (FRefreshing) return true;
  if (WorkerRunning) return !WorkerRunning();
  return !EngineWorkerRunning(FModel ? FModel->engine : nullptr);
}

// When the tree cannot be read, the root's WantLoad makes the next Refresh rebuild it, because
// Refresh tests FRoot->WantLoad.
void TVolumeTreeAdapter::SetModel(TVolumeTreeModel* model) {
  beginResetModel();
  FModel = model;
  FRoot = std::make_unique<TNode>();
  FRoot->Loaded = true;
  if (FModel && MayReadTree()) {
    if (TVolumeItem* rootItem = TVolumeTreeModel::AsItem(FModel->getRoot())) {
      auto node = std::make_unique<TNode>();
      node->Item = rootItem;
      node->Parent = FRoot.get();
      Describe(node.get());
      FRoot->Children.push_back(std::move(node));
    }
  } else if (FModel) {
    FRoot->WantLoad = true;
  }
  endResetModel();
}

void TVolumeTreeAdapter::Describe(TNode* node) {
  // Text, leaf state, both image numbers and the check state are all taken in one read;
  // OnNodeFilled runs on every call, including refreshes.
  const TVolumeTreeModel::TNodeView view = FModel->describe(static_cast<TBaseObject*>(node->Item));
  node->Text = view.Text;
  node->Leaf = view.Leaf;
  node->Image = view.ImageIndex;
  node->ImageExpanded = view.ImageIndexExpanded;
  node->Check = CheckOfItem(node->Item);
  if (OnNodeFilled) OnNodeFilled();
}

Qt::CheckState TVolumeTreeAdapter::CheckState(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::Unchecked;
  TNode* node = NodeOf(index);
  // While a worker runs the flags are not read: the last state read is shown.
  if (MayReadTree()) node->Check = CheckOfItem(node->Item);
  return node->Check;
}

// The second signal covers rows 0 to size-1 of the loaded children in one range; unloaded nodes
// have no rows to repaint.
void TVolumeTreeAdapter::CheckStatesChanged(const QModelIndex& index) {
  if (!index.isValid()) return;
  TNode* node = NodeOf(index);
  const QVector<int> roles{Qt::CheckStateRole};
  emit dataChanged(index, index, roles);
  if (node->Loaded && !node->Children.empty())
    emit dataChanged(this->index(0, 0, index), this->index(static_cast<int>(node->Children.size()) - 1, 0, index), roles);
}

Qt::ItemFlags TVolumeTreeAdapter::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractItemModel::flags(index);
  if (index.isValid() && ShowCheckBoxes) f |= Qt::ItemIsUserCheckable;
  return f;
}

bool TVolumeTreeAdapter::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || !ShowCheckBoxes) return false;
  const auto state = static_cast<Qt::CheckState>(value.toInt());
  // An unchanged state returns true without calling OnCheckStateChanged.
  if (CheckState(index) == state) return true;
  // The cached state is set before the callback so the box shows the new state even while the
  // flags cannot be read; for example, a click on an unchecked box stores Checked, reports it,
  // then repaints the node and its children.
  NodeOf(index)->Check = state;
  if (OnCheckStateChanged) OnCheckStateChanged(index, state);
  CheckStatesChanged(index);
  return true;
}

TVolumeTreeAdapter::TNode* TVolumeTreeAdapter::NodeOf(const QModelIndex& index) const {
  // The invalid index stands for the invisible root, so top-level calls work on the root's
  // children.
  if (!index.isValid()) return FRoot.get();
  return static_cast<TNode*>(index.internalPointer());
}

QModelIndex TVolumeTreeAdapter::IndexOfNode(TNode* node) const {
  // The invisible root has no index, so a top-level node's parent() answers an invalid index.
  if (!node || node == FRoot.get()) return QModelIndex();
  return createIndex(node->Row, 0, node);
}

void TVolumeTreeAdapter::LoadChildren(TNode* node) {
  if (!FModel || !node || node == FRoot.get()) return;
  if (!MayReadTree()) {
    node->WantLoad = true;
    return;
  }
  node->WantLoad = false;
  const std::vector<TTreeNode> children = FModel->getChildren(static_cast<TBaseObject*>(node->Item));
  const QModelIndex parentIndex = IndexOfNode(node);
  // The nodes of items still listed in their place stay: the views' current node and the indexes a
  // caller holds point into them. Only the rows from the first difference on are read again.
  size_t kept = 0;
  // Example: cached A, B, C against listed A, B, D, E gives kept = 2, so row 2 (C) is removed, A
  // and B are described again, and D and E are inserted as rows 2 and 3.
  while (kept < node->Children.size() && kept < children.size() &&
         node->Children[kept]->Item == TVolumeTreeModel::AsItem(children[kept]))
    ++kept;
  if (kept < node->Children.size()) {
    beginRemoveRows(parentIndex, static_cast<int>(kept), static_cast<int>(node->Children.size()) - 1);
    node->Children.resize(kept);
    endRemoveRows();
  }
  // The kept rows are read again and repainted: the paint also ends the window's wait message.
  for (size_t i = 0; i < kept; ++i) Describe(node->Children[i].get());
  if (kept > 0)
    emit dataChanged(IndexOfNode(node->Children.front().get()), IndexOfNode(node->Children[kept - 1].get()));
  std::vector<std::unique_ptr<TNode>> fresh;
  // kept never exceeds children.size(), so the subtraction cannot wrap.
  fresh.reserve(children.size() - kept);
  for (size_t i = kept; i < children.size(); ++i) {
    auto child = std::make_unique<TNode>();
    child->Item = TVolumeTreeModel::AsItem(children[i]);
    child->Parent = node;
    // Fresh rows continue after the kept ones, so Row matches the position each node takes after
    // the push_back below.
    child->Row = static_cast<int>(i);
    Describe(child.get());
    fresh.push_back(std::move(child));
  }
  const bool wasLeaf = node->Leaf;
  node->Leaf = children.empty();
  node->Loaded = true;
  if (!fresh.empty()) {
    beginInsertRows(parentIndex, static_cast<int>(kept), static_cast<int>(children.size()) - 1);
    for (auto& child : fresh) node->Children.push_back(std::move(child));
    endInsertRows();
  }
  // The parent row is repainted only when its expander state changed.
  if (wasLeaf != node->Leaf) emit dataChanged(parentIndex, parentIndex);
}

void TVolumeTreeAdapter::LoadNode(const QModelIndex& index) {
  TNode* node = NodeOf(index);
  // The invisible root is never described or listed by index.
  if (node == FRoot.get()) return;
  if (!MayReadTree()) {
    node->WantLoad = true;
    return;
  }
  // A selected node shows what its item holds now: listed first, so that its text counts that listing and
  // does not count one of its own.
  LoadChildren(node);
  Describe(node);
}

void TVolumeTreeAdapter::RefreshNode(TNode* node) {
  const QModelIndex index = IndexOfNode(node);
  // Only items still listed by their parent are read: a dropped one may be gone.
  const std::string oldText = node->Text;
  const bool oldLeaf = node->Leaf;
  const int32_t oldImage = node->Image;
  Describe(node);
  if (oldText != node->Text || oldLeaf != node->Leaf || oldImage != node->Image) emit dataChanged(index, index);
  // A node asked for while the tree could not be read is listed now.
  if (node->WantLoad) {
    LoadChildren(node);
    return;
  }
  // Unloaded branches are not read; their children come when the branch is expanded.
  if (!node->Loaded) return;
  const std::vector<TTreeNode> children = FModel->getChildren(static_cast<TBaseObject*>(node->Item));
  // same holds when the cached children are a prefix of the new list: cached A, B against A, B, C
  // keeps both, refreshes them and appends C as row 2; A, C instead relists the branch.
  bool same = children.size() >= node->Children.size();
  for (size_t i = 0; same && i < node->Children.size(); ++i)
    same = TVolumeTreeModel::AsItem(children[i]) == node->Children[i]->Item;
  if (!same) {
    // Reordered or shrunk: the branch is read again.
    LoadChildren(node);
    return;
  }
  // The recursion runs before the append, so only nodes cached before this refresh are refreshed;
  // new ones are only described.
  for (auto& child : node->Children) RefreshNode(child.get());
  if (children.size() > node->Children.size()) {
    const int first = static_cast<int>(node->Children.size());
    beginInsertRows(index, first, static_cast<int>(children.size()) - 1);
    for (size_t i = node->Children.size(); i < children.size(); ++i) {
      auto child = std::make_unique<TNode>();
      child->Item = TVolumeTreeModel::AsItem(children[i]);
      child->Parent = node;
      child->Row = static_cast<int>(i);
      Describe(child.get());
      node->Children.push_back(std::move(child));
    }
    endInsertRows();
  }
}

void TVolumeTreeAdapter::Refresh() {
  if (!FModel) return;
  // Kept set for the whole call so that every nested MayReadTree call answers true.
  FRefreshing = true;
  TVolumeItem* rootItem = TVolumeTreeModel::AsItem(FModel->getRoot());
  TVolumeItem* cachedRoot = FRoot->Children.empty() ? nullptr : FRoot->Children.front()->Item;
  // The tree is rebuilt when a rebuild was asked for or the root item changed; otherwise the
  // cached nodes are kept and refreshed in place.
  if (FRoot->WantLoad || rootItem != cachedRoot) {
    beginResetModel();
    FRoot = std::make_unique<TNode>();
    FRoot->Loaded = true;
    if (rootItem) {
      auto node = std::make_unique<TNode>();
      node->Item = rootItem;
      node->Parent = FRoot.get();
      Describe(node.get());
      FRoot->Children.push_back(std::move(node));
    }
    endResetModel();
  } else if (cachedRoot) {
    RefreshNode(FRoot->Children.front().get());
  }
  FRefreshing = false;
}

TVolumeItem* TVolumeTreeAdapter::ItemAt(const QModelIndex& index) const {
  TNode* node = NodeOf(index);
  return node == FRoot.get() ? nullptr : node->Item;
}

QModelIndex TVolumeTreeAdapter::IndexOf(const TVolumeItem* item) const {
  if (!item) return QModelIndex();
  // Depth-first over cached nodes only: nothing is loaded, and the first node holding the item
  // wins.
  std::vector<TNode*> stack{FRoot.get()};
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    if (n != FRoot.get() && n->Item == item) return IndexOfNode(n);
    for (auto& c : n->Children) stack.push_back(c.get());
  }
  return QModelIndex();
}

QModelIndex TVolumeTreeAdapter::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return QModelIndex();
  if (parent.isValid() && parent.column() != 0) return QModelIndex();
  TNode* p = NodeOf(parent);
  // An unloaded parent answers no index even for rows the model has.
  if (!p->Loaded || row >= static_cast<int>(p->Children.size())) return QModelIndex();
  return createIndex(row, 0, p->Children[static_cast<size_t>(row)].get());
}

QModelIndex TVolumeTreeAdapter::parent(const QModelIndex& child) const {
  if (!child.isValid()) return QModelIndex();
  TNode* node = NodeOf(child);
  return IndexOfNode(node->Parent);
}

int TVolumeTreeAdapter::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  TNode* node = NodeOf(parent);
  return node->Loaded ? static_cast<int>(node->Children.size()) : 0;
}

int TVolumeTreeAdapter::columnCount(const QModelIndex&) const { return 1; }

bool TVolumeTreeAdapter::hasChildren(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return false;
  TNode* node = NodeOf(parent);
  if (node->Loaded) return !node->Children.empty();
  // Before loading, the model's leaf flag decides whether an expander is drawn.
  return !node->Leaf;
}

bool TVolumeTreeAdapter::canFetchMore(const QModelIndex& parent) const {
  // The invisible root is created loaded, so there is nothing to fetch for it.
  if (!parent.isValid()) return false;
  TNode* node = NodeOf(parent);
  return !node->Loaded && !node->Leaf;
}

void TVolumeTreeAdapter::fetchMore(const QModelIndex& parent) {
  if (!parent.isValid()) return;
  TNode* node = NodeOf(parent);
  if (node->Loaded) return;
  node->WantLoad = true;
  // Views ask from inside other models' signals; the rows arrive from the event loop instead.
  if (FLoadScheduled) return;
  FLoadScheduled = true;
  // One queued call serves every node marked before it runs; LoadWanted clears the flag first, so
  // later fetches queue a new call.
  QMetaObject::invokeMethod(this, [this] { LoadWanted(); }, Qt::QueuedConnection);
}

void TVolumeTreeAdapter::LoadWanted() {
  FLoadScheduled = false;
  // Nodes left with WantLoad are listed by RefreshNode during the next Refresh.
  if (!FModel || !MayReadTree()) return;  // the next refresh loads them
  // Nodes are collected before any is loaded so that the walk does not run over Children vectors
  // that LoadChildren resizes.
  std::vector<TNode*> wanted;
  std::vector<TNode*> stack{FRoot.get()};
  while (!stack.empty()) {
    TNode* n = stack.back();
    stack.pop_back();
    if (n != FRoot.get() && n->WantLoad && !n->Loaded) wanted.push_back(n);
    for (auto& c : n->Children) stack.push_back(c.get());
  }
  for (TNode* n : wanted) LoadChildren(n);
}

QVariant TVolumeTreeAdapter::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return QVariant();
  const TNode* node = NodeOf(index);
  switch (role) {
    case Qt::DisplayRole:
      return Q(node->Text);
    // A narrow tree cuts the text: what follows the count (a listing not read whole) is read on hover.
    case Qt::ToolTipRole:
      return Q(node->Text);
    case Qt::DecorationRole:
      // Without a provider no icon is shown; the number stays readable through ImageIndexRole.
      return Images ? QVariant(Images(node->Image)) : QVariant();
    case ImageIndexRole:
      return node->Image;
    case ExpandedImageIndexRole:
      return node->ImageExpanded;
    case Qt::CheckStateRole:
      // Without check boxes the role answers nothing, so views draw no box.
      return ShowCheckBoxes ? QVariant(static_cast<int>(CheckState(index))) : QVariant();
    default:
      return QVariant();
  }
}

// ---- TVolumeTableAdapter ----

TVolumeTableAdapter::TVolumeTableAdapter(QObject* parent) : QAbstractTableModel(parent) {}

TVolumeTableAdapter::~TVolumeTableAdapter() = default;

bool TVolumeTableAdapter::MayReadTree() const {
  if (FRefreshing) return true;
  if (WorkerRunning) return !WorkerRunning();
  return !EngineWorkerRunning(FModel ? FModel->engine : nullptr);
}

void TVolumeTableAdapter::SetModel(TVolumeTableModel* model) {
  beginResetModel();
  FModel = model;
  FTitles.clear();
  FRows.clear();
  FRowCount = 0;
  if (FModel) {
    for (int c = 0; c < FModel->getColumnCount(); ++c) FTitles.push_back(FModel->getColumnTitle(c));
    // Column titles are read even while the tree cannot be read; the row count stays 0, so the
    // table is empty until a Refresh.
    if (MayReadTree()) FRowCount = std::max(0, FModel->getRowCount());
  }
  FRows.assign(static_cast<size_t>(FRowCount), TRow{});
  endResetModel();
}

void TVolumeTableAdapter::Refresh() {
  if (!FModel) return;
  FRefreshing = true;
  const int count = std::max(0, FModel->getRowCount());
  // Example: 5 cached rows and a count of 8 insert rows 5 to 7; a count of 3 removes rows 3 and 4.
  if (count > FRowCount) {
    beginInsertRows(QModelIndex(), FRowCount, count - 1);
    FRowCount = count;
    FRows.resize(static_cast<size_t>(count));
    endInsertRows();
  } else if (count < FRowCount) {
    beginRemoveRows(QModelIndex(), count, FRowCount - 1);
    FRowCount = count;
    FRows.resize(static_cast<size_t>(count));
    endRemoveRows();
  }
  // Rows shown since the last refresh are read again now; the others when they are next shown.
  for (int row = 0; row < FRowCount; ++row) {
    TRow& r = FRows[static_cast<size_t>(row)];
    r.Loaded = false;
    if (r.Asked) {
      r.Asked = false;
      LoadRow(row);
    }
  }
  FRefreshing = false;
  // One signal covers the whole table because every row may have new texts.
  if (FRowCount > 0) emit dataChanged(index(0, 0), index(FRowCount - 1, columnCount() - 1));
}

// Writes through the mutable row cache from const callers. Column 2's hint is the type tooltip; an
// item that is not a TVolumeItem leaves Item null.
void TVolumeTableAdapter::LoadRow(int row) const {
  TRow& r = FRows[static_cast<size_t>(row)];
  for (int c = 0; c < TVolumeTableModel::kColumnCount; ++c) r.Texts[c] = FModel->getCellText(row, c);
  r.TypeHint = FModel->getCellHint(row, 2);
  r.ImageIndex = FModel->getImageIndex(row);
  r.Item = dynamic_cast<TVolumeItem*>(FModel->getItem(row));
  r.Loaded = true;
}

const TVolumeTableAdapter::TRow& TVolumeTableAdapter::RowAt(int row) const {
  TRow& r = FRows[static_cast<size_t>(row)];
  // Marked even when the row cannot be read now, so the next Refresh reads it.
  r.Asked = true;
  // While a worker runs the row keeps its last texts until the next refresh.
  if (!r.Loaded && FModel && MayReadTree()) LoadRow(row);
  return r;
}

TVolumeItem* TVolumeTableAdapter::ItemAt(int row) const {
  // Out-of-range rows answer nullptr; an in-range row may be read from the model here.
  if (row < 0 || row >= FRowCount) return nullptr;
  return RowAt(row).Item;
}

int TVolumeTableAdapter::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FRowCount; }

int TVolumeTableAdapter::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TVolumeTableModel::kColumnCount;
}

QVariant TVolumeTableAdapter::data(const QModelIndex& index, int role) const {
  // Rows and columns outside the cache answer nothing instead of indexing past FRows.
  if (!index.isValid() || index.row() >= FRowCount || index.column() >= TVolumeTableModel::kColumnCount)
    return QVariant();
  const TRow& r = RowAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return Q(r.Texts[index.column()]);
    // Names and types whose marks a narrow column cuts are read whole on hover, a told file's type with why.
    case Qt::ToolTipRole:
      // A non-empty hint replaces the type text in column 2's tooltip; column 1 shows its own
      // text.
      if (index.column() == 2 && !r.TypeHint.empty()) return Q(r.TypeHint);
      return index.column() == 1 || index.column() == 2 ? QVariant(Q(r.Texts[index.column()])) : QVariant();
    case Qt::DecorationRole:
      if (index.column() == 1 && Images) return Images(r.ImageIndex);
      return QVariant();
    case ImageIndexRole:
      return r.ImageIndex;
    default:
      return QVariant();
  }
}

QVariant TVolumeTableAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
  // Other roles and vertical headers are left to the base class; sections beyond the stored titles
  // answer nothing.
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QAbstractTableModel::headerData(section, orientation, role);
  if (section < 0 || section >= static_cast<int>(FTitles.size())) return QVariant();
  return Q(FTitles[static_cast<size_t>(section)]);
}

#pragma once
// Qt item models over the result models. Qt asks its model at every layout and paint, so both adapters
// answer from caches: a node's folder children and texts are read from the item tree when it is
// expanded or selected (LoadNode) and when the window refreshes them (Refresh). While an engine worker
// runs, the item tree may only be read inside the listener calls the worker waits for; the window calls
// Refresh there. Everything here runs on the window thread.

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <QIcon>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/views/volumemodel.h"

// The picture of an image number of the models (numbers of 50 and above come from the file icon list).
using TImageProvider = std::function<QIcon(int32_t imageIndex)>;

class TVolumeTreeAdapter : public QAbstractItemModel {
  Q_OBJECT
public:
  explicit TVolumeTreeAdapter(QObject* parent = nullptr);
  ~TVolumeTreeAdapter() override;

  // Replaces the model (not owned; nullptr for none) and reads its root.
  void SetModel(TVolumeTreeModel* model);
  TVolumeTreeModel* Model() const { return FModel; }
  // Reads the node's folder children into the cache (when the tree may be read now; else later).
  void LoadNode(const QModelIndex& index);
  // Rereads every cached node from the item tree: call it only where the tree may be read.
  void Refresh();
  // True while no worker runs or inside Refresh: the item tree may be read.
  bool MayReadTree() const;
  // The item of an index, nullptr for none.
  TVolumeItem* ItemAt(const QModelIndex& index) const;
  // The index of an item among the cached nodes; invalid when it is not cached.
  QModelIndex IndexOf(const TVolumeItem* item) const;

  // Image numbers of a node, closed and expanded.
  static constexpr int ImageIndexRole = Qt::UserRole;
  static constexpr int ExpandedImageIndexRole = Qt::UserRole + 1;

  TImageProvider Images;
  // Whether an engine worker runs; the model's engine is asked unless the owner sets this.
  std::function<bool()> WorkerRunning;
  // Runs each time a node's text and child count are read from the item tree.
  std::function<void()> OnNodeFilled;

  // Check boxes: a node shows its item's CHECKED and CHECKEDMIXED flags (mixed wins); a change, by the
  // user or through setData, goes to OnCheckStateChanged, which owns the flags. Not tri-state on its own.
  bool ShowCheckBoxes = false;
  std::function<void(const QModelIndex& index, Qt::CheckState state)> OnCheckStateChanged;
  Qt::CheckState CheckState(const QModelIndex& index) const;
  // The flags of the node and of its loaded children may have changed: views repaint their boxes.
  void CheckStatesChanged(const QModelIndex& index);

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

private:
  struct TNode;
  TNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOfNode(TNode* node) const;
  void Describe(TNode* node);
  void LoadChildren(TNode* node);
  void RefreshNode(TNode* node);
  void LoadWanted();

  TVolumeTreeModel* FModel = nullptr;
  std::unique_ptr<TNode> FRoot;  // an invisible node whose one child is the model's root
  bool FRefreshing = false;
  bool FLoadScheduled = false;
};

class TVolumeTableAdapter : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TVolumeTableAdapter(QObject* parent = nullptr);
  ~TVolumeTableAdapter() override;

  // Replaces the model (not owned; nullptr for none); rows are read lazily while the tree may be read.
  void SetModel(TVolumeTableModel* model);
  TVolumeTableModel* Model() const { return FModel; }
  // Drops the cached rows and rereads the row count: call it only where the tree may be read.
  void Refresh();
  bool MayReadTree() const;
  TVolumeItem* ItemAt(int row) const;

  TImageProvider Images;
  std::function<bool()> WorkerRunning;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Image number of a row (Qt::UserRole on column 1).
  static constexpr int ImageIndexRole = Qt::UserRole;

private:
  struct TRow {
    bool Loaded = false;
    // Shown since the last refresh.
    bool Asked = false;
    std::string Texts[TVolumeTableModel::kColumnCount];
    // The type cell's whole say on hover, where it has more to say than it shows.
    std::string TypeHint;
    int32_t ImageIndex = 0;
    TVolumeItem* Item = nullptr;
  };
  const TRow& RowAt(int row) const;
  void LoadRow(int row) const;

  TVolumeTableModel* FModel = nullptr;
  int FRowCount = 0;
  std::vector<std::string> FTitles;
  mutable std::vector<TRow> FRows;
  bool FRefreshing = false;
};

// The Recover page: the folder tree, the result grid and the thumbnail view over the result models,
// the current item, selection and check marks, sorting, the first-letter jump, the selection list of
// the item commands, and the keyword search with its timer.
#include <QStackedWidget>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "core/config.h"
#include "core/gui/pictures.h"
#include "core/gui/windowhelpers.h"
#include "core/lang.h"
#include "engine/itemoperations.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"
#include "engine/treewalk.h"
#include "engine/volumeitemstream.h"
#include "engine/volumes.h"
#include "fs/ntfs/ntfsitems.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/mainsettings.h"
#include "ui/mainwindow/resultviews.h"
#include "ui/views/platformservice.h"
#include "ui/views/progressform.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/systemimagelist.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/thumbgenerator.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"

using enum TLogLevel;

namespace {
// Pop-up menu of the result views: entry, its command, caption key.
struct TBrowseMenuRow {
  // Name is the object name of the pop-up entry. Command is the command looked up with Action(),
  // which the entry mirrors and triggers. Caption is the key that Tr() translates into the entry's
  // text.
  const char *Name, *Command, *Caption;
};
// initResultViews adds the rows in this order, so this is the order of the pop-up menu. Only the
// Open and Parent Folder rows are given keys, and they are picked by their Name.
const TBrowseMenuRow kBrowseMenu[] = {
    {"MenuItemOpen", "ActionOpenItem", "popupmenumain_open"},
    {"MenuItemSaveAs", "ActionSave", "popupmenumain_saveas"},
    {"MenuItemSaveOpenFP", "ActionSaveOpenFP", "popupmenumain_saveopenfp"},
    {"MenuItemView", "ActionView", "popupmenumain_view"},
    {"MenuItemRename", "ActionRenameItem", "popupmenumain_rename"},
    {"MenuItemResize", "ActionResizeItem", "popupmenumain_resize"},
    {"MenuItemWipe", "ActionWipeItem", "popupmenumain_wipe"},
    {"MenuItemExportEFS", "ActionExportEFS", "popupmenumain_exportefs"},
    {"MenuItemImportEFS", "ActionImportEFS", "popupmenumain_importefs"},
    {"MenuItemParentFolder", "ActionParentFolder", "popupmenumain_parentfolder"},
};

// The grid edits a cell while an editor of its own is shown.
QLineEdit* GridEditor(QWidget* grid) {
  // Searches every line-edit child of the grid and returns the first one that is visible, or null
  // when none is shown. The key handlers use it to tell whether a cell edit is under way.
  for (QLineEdit* editor : grid->findChildren<QLineEdit*>())
    if (editor->isVisible()) return editor;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Building the page (from the frame) and filling it (at the first activation)

void TForm1::BuildNavigationPage() {
  // Only the widgets are built here: a splitter with the folder tree on the left, and on the right
  // the search bar above the tabs for the table and thumbnails. Texts, icons, commands and the
  // thumbnail browser come later, in initResultViews.
  auto* layout = new QHBoxLayout(TabSheetWizardRecover);
  layout->setContentsMargins(4, 4, 4, 4);
  auto* splitter = new QSplitter(Qt::Horizontal, TabSheetWizardRecover);
  splitter->setObjectName("SplitterRecover");
  layout->addWidget(splitter);

  PanelTreeViewRecover = new QWidget(splitter);
  PanelTreeViewRecover->setObjectName("PanelTreeViewRecover");
  auto* treeLayout = new QVBoxLayout(PanelTreeViewRecover);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  // The local pointer keeps the derived type for the paint, focus and InFocusIn hooks used below,
  // while fFolderTree is what the rest of the form works with.
  auto* tree = new TFolderTreeView(PanelTreeViewRecover);
  fFolderTree = tree;
  fFolderTree->setObjectName("fFolderTree");
  fFolderTree->setHeaderHidden(true);
  fFolderTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The adapter belongs to the form and starts without a model. setTreeModel hands it the model
  // later.
  fFolderTreeAdapter = new TVolumeTreeAdapter(this);
  fFolderTree->setModel(fFolderTreeAdapter);
  treeLayout->addWidget(fFolderTree);
  // Icon codes are turned into icons through RecoveryItemIcon, which gives an empty icon when the
  // list or its picture is missing.
  fFolderTreeAdapter->Images = [this](int32_t code) { return RecoveryItemIcon(code); };
  fFolderTreeAdapter->OnNodeFilled = [this] { FolderTreeNodeFilled(); };
  // A node's check change runs FolderTreeChecked. As with every handler on this page, it is
  // wrapped in RunGuarded under the handler's name.
  fFolderTreeAdapter->OnCheckStateChanged = [this](const QModelIndex& node, Qt::CheckState state) {
    RunGuarded("TForm1.FolderTreeChecked", [&] { FolderTreeChecked(node, state); });
  };
  tree->OnAfterPaint = [this] { FolderTreeAfterPaint(); };
  tree->OnFocusChanged = [this](bool) { FolderTreeFocusChanged(); };
  connect(fFolderTree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    // Children are read lazily: expanding a node loads them through the adapter.
    RunGuarded("TForm1.FolderTreeExpanded", [&] { fFolderTreeAdapter->LoadNode(index); });
  });
  // A node made current by the focus's entry is no choice of the user's: the views stay.
  connect(fFolderTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, tree](const QModelIndex& current) {
    // fIgnoreTreeChange is raised by ReInitAndUpdateSelectedItems while it moves the current node
    // off removed items. Those moves must not build a table over items that are being freed.
    if (fIgnoreTreeChange || tree->InFocusIn()) return;
    RunGuarded("TForm1.FolderTreeChange", [&] {
      FolderTreeChange(current);
      // Once the folder is shown, a tree that has the focus clears the grid's row choice.
      FolderTreeFocusChanged();
    });
  });
  // Every press, also one on a check box (which the view keeps to itself): the check box's change
  // comes with the release and relies on knowing where the click went.
  auto* treeMouse = new TViewEventFilter(fFolderTree->viewport());
  // The flag set here is what makes FolderTreeChecked pass a mark down to the folder's children. A
  // press on the grid clears it again.
  treeMouse->OnMousePress = [this] { FolderTreeClick(); };
  fFolderTree->viewport()->installEventFilter(treeMouse);
  fFolderTree->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(fFolderTree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The menu is only created at the end of this method, so the check guards a request that comes
    // before it exists.
    if (PopupMenuBrowse) PopupMenuBrowse->popup(fFolderTree->viewport()->mapToGlobal(at));
  });

  auto* right = new QWidget(splitter);
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(2);
  PanelSearch = new QWidget(right);
  PanelSearch->setObjectName("PanelSearch");
  auto* searchLayout = new QHBoxLayout(PanelSearch);
  searchLayout->setContentsMargins(0, 0, 0, 0);
  searchLayout->addStretch(1);
  EditSearch = new QLineEdit(PanelSearch);
  EditSearch->setObjectName("EditSearch");
  EditSearch->setMaxLength(1024);
  EditSearch->setMinimumWidth(220);
  ImageSearch = new QToolButton(PanelSearch);
  ImageSearch->setObjectName("ImageSearch");
  ImageSearch->setAutoRaise(true);
  ImageSearchPopup = new QToolButton(PanelSearch);
  ImageSearchPopup->setObjectName("ImageSearchPopup");
  ImageSearchPopup->setAutoRaise(true);
  searchLayout->addWidget(EditSearch);
  searchLayout->addWidget(ImageSearch);
  searchLayout->addWidget(ImageSearchPopup);
  PanelSearch->hide();
  rightLayout->addWidget(PanelSearch);
  // On the first focus, EditSearchEnter removes the prompt text. After that it does nothing.
  auto* searchFilter = new TViewEventFilter(EditSearch);
  searchFilter->OnFocusIn = [this] { EditSearchEnter(); };
  EditSearch->installEventFilter(searchFilter);
  // A typed change only marks the keyword as changed and starts the timer. The search itself runs
  // from TimerSearchKeywordTimer once the typing has paused.
  connect(EditSearch, &QLineEdit::textChanged, this,
          [this] { RunGuarded("TForm1.EditSearchChange", [this] { EditSearchChange(); }); });
  // Return in the box searches at once, as the search button does.
  connect(EditSearch, &QLineEdit::returnPressed, this,
          [this] { RunGuarded("TForm1.ActionSearchExecute", [this] { ActionSearchExecute(); }); });
  connect(ImageSearch, &QToolButton::clicked, this,
          [this] { RunGuarded("TForm1.ImageSearchClick", [this] { ImageSearchClick(); }); });
  connect(ImageSearchPopup, &QToolButton::clicked, this,
          [this] { RunGuarded("TForm1.ImageSearchPopupClick", [this] { ImageSearchPopupClick(); }); });

  // The two tabs get empty titles here. initResultViews sets their translated titles, and it hides
  // the thumbnail tab when the browser is off.
  PageControlRecover = new QTabWidget(right);
  PageControlRecover->setObjectName("PageControlRecover");
  rightLayout->addWidget(PageControlRecover, 1);
  TabSheetTable = new QWidget(PageControlRecover);
  TabSheetTable->setObjectName("TabSheetTable");
  auto* tableLayout = new QVBoxLayout(TabSheetTable);
  tableLayout->setContentsMargins(0, 0, 0, 0);
  PanelTableItems = new QWidget(TabSheetTable);
  PanelTableItems->setObjectName("PanelTableItems");
  tableLayout->addWidget(PanelTableItems);
  auto* itemsLayout = new QVBoxLayout(PanelTableItems);
  itemsLayout->setContentsMargins(0, 0, 0, 0);
  NewFileListGrid = new TRecoveryDrawGrid(PanelTableItems);
  NewFileListGrid->setObjectName("NewFileListGrid");
  fTableAdapter = new TVolumeTableAdapter(this);
  NewFileListGrid->setModel(fTableAdapter);
  itemsLayout->addWidget(NewFileListGrid);

  TabSheetThumbnails = new QWidget(PageControlRecover);
  TabSheetThumbnails->setObjectName("TabSheetThumbnails");
  auto* thumbLayout = new QVBoxLayout(TabSheetThumbnails);
  thumbLayout->setContentsMargins(0, 0, 0, 0);
  PanelThumbnails = new QWidget(TabSheetThumbnails);
  PanelThumbnails->setObjectName("PanelThumbnails");
  auto* panelLayout = new QVBoxLayout(PanelThumbnails);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  thumbLayout->addWidget(PanelThumbnails, 1);
  auto* thumbBar = new QHBoxLayout();
  thumbBar->setContentsMargins(4, 2, 4, 2);
  TrackBarThumbnails = new QSlider(Qt::Horizontal, TabSheetThumbnails);
  TrackBarThumbnails->setObjectName("TrackBarThumbnails");
  // The slider value is the thumbnail size passed to setThumbSize. Its top, 260, is the same size
  // that OnThumbRequestBitmap asks GenerateThumbnail for.
  TrackBarThumbnails->setRange(80, 260);
  TrackBarThumbnails->setMaximumWidth(220);
  CheckBoxThumbnailsAutoEnlarge = new QCheckBox(TabSheetThumbnails);
  CheckBoxThumbnailsAutoEnlarge->setObjectName("CheckBoxThumbnailsAutoEnlarge");
  thumbBar->addWidget(TrackBarThumbnails);
  thumbBar->addWidget(CheckBoxThumbnailsAutoEnlarge);
  thumbBar->addStretch(1);
  thumbLayout->addLayout(thumbBar);
  PageControlRecover->addTab(TabSheetTable, QString());
  PageControlRecover->addTab(TabSheetThumbnails, QString());
  // The slider and check box are connected even without a thumbnail browser. Their handlers then
  // do nothing, because fThumbBrowser stays null.
  connect(TrackBarThumbnails, &QSlider::valueChanged, this,
          [this] { RunGuarded("TForm1.TrackBarThumbnailsChange", [this] { TrackBarThumbnailsChange(); }); });
  connect(CheckBoxThumbnailsAutoEnlarge, &QCheckBox::toggled, this, [this] {
    RunGuarded("TForm1.CheckBoxThumbnailsAutoEnlargeChange", [this] { CheckBoxThumbnailsAutoEnlargeChange(); });
  });

  splitter->addWidget(PanelTreeViewRecover);
  splitter->addWidget(right);
  // Extra width is split 1 to 3 between the tree and the results. The starting sizes of 240 and
  // 720 keep the same ratio.
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 3);
  splitter->setSizes({240, 720});

  // Both menus are parented to the form and start empty. initResultViews fills them with entries.
  PopupMenuBrowse = new QMenu(this);
  PopupMenuBrowse->setObjectName("PopupMenuBrowse");
  PopupMenuBrowse->setToolTipsVisible(true);
  PopupMenuSearch = new QMenu(this);
  PopupMenuSearch->setObjectName("PopupMenuSearch");
}

void TForm1::initResultViews() {
  // The flag has to be read before setupFileListGrid, because the grid's first column title, its
  // check callbacks and the column widths all depend on it.
  fUseCheckBoxes = CfgBool("main", "useCheckBoxes", false);

  setupFileListGrid();
  PageControlRecover->setTabText(PageControlRecover->indexOf(TabSheetThumbnails), Q(Tr("other_thumbs")));
  PageControlRecover->setTabText(PageControlRecover->indexOf(TabSheetTable), Q(Tr("other_table")));
  CheckBoxThumbnailsAutoEnlarge->setText(Q(Tr("other_enableautoenlarge")));
  {
    // With signals blocked, the prompt text does not count as a typed keyword. Otherwise
    // EditSearchChange would start the timer. fSearchEditPristine records that the box holds the
    // prompt.
    const QSignalBlocker block(EditSearch);
    EditSearch->setText(Q(Tr("other_searchkeyword")));
  }
  EditSearch->setEnabled(true);
  fSearchEditPristine = true;
  fFolderTreeClicked = false;
  fFolderTreeAdapter->ShowCheckBoxes = fUseCheckBoxes;
  PageControlRecover->setCurrentWidget(TabSheetTable);

  QImage search, details;
  // When a picture cannot be loaded, the search button falls back to a caption and the popup
  // button to a down arrow.
  LoadPNG2(&search, "search");
  LoadPNG2(&details, "details3");
  if (!search.isNull()) ImageSearch->setIcon(QIcon(QPixmap::fromImage(search)));
  else ImageSearch->setText(Q(Tr("action_search")));
  if (!details.isNull()) ImageSearchPopup->setIcon(QIcon(QPixmap::fromImage(details)));
  else ImageSearchPopup->setArrowType(Qt::DownArrow);
  ImageSearch->setToolTip(Action("ActionSearch")->toolTip());

  // The timer's ticks drive the debounced search in TimerSearchKeywordTimer.
  TimerSearchKeyword->OnTimer = [this] {
    RunGuarded("TForm1.TimerSearchKeywordTimer", [this] { TimerSearchKeywordTimer(); });
  };
  // The fuzzy switch is a checkable command: a trigger flips it.
  QAction* fuzzy = Action("ActionFuzzySearch");
  // ActionSearchExecute reads the check state at each search. The trigger handler only logs it.
  fuzzy->setCheckable(true);
  PopupMenuSearch->addAction(fuzzy);
  connect(fuzzy, &QAction::triggered, this,
          [this] { RunGuarded("TForm1.ActionFuzzySearchExecute", [this] { ActionFuzzySearchExecute(); }); });
  connect(Action("ActionSearch"), &QAction::triggered, this,
          [this] { RunGuarded("TForm1.ActionSearchExecute", [this] { ActionSearchExecute(); }); });
  QAction* selectAll = Action("ActionSelectAll");
  // The shortcut is added to the Recover page with a widget-with-children context, so Ctrl+A
  // selects rows only while the focus is somewhere on that page.
  selectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  selectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  TabSheetWizardRecover->addAction(selectAll);
  connect(selectAll, &QAction::triggered, this,
          [this] { RunGuarded("TForm1.ActionSelectAllExecute", [this] { ActionSelectAllExecute(); }); });
  connect(Action("ActionParentFolder"), &QAction::triggered, this,
          [this] { RunGuarded("TForm1.ActionParentFolderExecute", [this] { ActionParentFolderExecute(); }); });

  // Pop-up menu entries mirror their commands and trigger them.
  for (const TBrowseMenuRow& row : kBrowseMenu) {
    QAction* command = Action(row.Command);
    auto* entry = new QAction(Q(Tr(row.Caption)), PopupMenuBrowse);
    entry->setObjectName(row.Name);
    // Copies the command's enabled and visible state onto the entry. It runs once now and again on
    // every change of the command.
    auto sync = [entry, command] {
      entry->setEnabled(command->isEnabled());
      entry->setVisible(command->isVisible());
    };
    // The entry is the connection's context, so the link ends when the entry is destroyed.
    connect(command, &QAction::changed, entry, sync);
    // The entry passes its trigger on to the command, so the command's own handlers do the work.
    connect(entry, &QAction::triggered, command, [command] { command->trigger(); });
    sync();
    PopupMenuBrowse->addAction(entry);
    // Open is the menu's default entry and answers Return and Enter. Parent Folder answers
    // Backspace.
    if (QString(row.Name) == "MenuItemOpen") {
      PopupMenuBrowse->setDefaultAction(entry);
      entry->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    } else if (QString(row.Name) == "MenuItemParentFolder") {
      entry->setShortcut(QKeySequence(Qt::Key_Backspace));
    }
    // Keyed entries are added to the tree, table and thumbnail panels with a widget-with-children
    // context. Their keys then act only when the focus is in one of those panels. Return in the
    // search box, which sits in another panel, runs the search instead.
    if (!entry->shortcut().isEmpty()) {
      entry->setShortcutContext(Qt::WidgetWithChildrenShortcut);
      PanelTreeViewRecover->addAction(entry);
      PanelTableItems->addAction(entry);
      PanelThumbnails->addAction(entry);
    }
  }

  // The thumbnail browser exists only when the configuration enables it. Otherwise fThumbBrowser
  // stays null and the handlers that use it skip their work.
  if (CfgBool("thumbnailbrowser", "enable", false)) {
    fThumbBrowser = new TThumbBrowser(PanelThumbnails);
    fThumbBrowser->setObjectName("fThumbBrowser");
    PanelThumbnails->layout()->addWidget(fThumbBrowser);
    // The collector thread argument is not used. OnThumbRequestBitmap handles its own locking.
    fThumbBrowser->OnRequestBitmap = [this](TThumbCollectorThread*, int32_t index, QImage& bitmap) {
      OnThumbRequestBitmap(index, bitmap);
    };
    fThumbBrowser->OnGetCaption = [this](int32_t index, QString& text) { OnThumbRequestText(index, text); };
    // A deleted or lost file's thumbnail carries the icon that marks it in the table.
    fThumbBrowser->OnGetMark = [this](int32_t index) {
      // Column 1 is the Name column, which carries the image index. Without a table adapter, an
      // invalid cell gives -1.
      const QModelIndex cell = fTableAdapter ? fTableAdapter->index(index, 1) : QModelIndex();
      const int image = cell.isValid() ? cell.data(TVolumeTableAdapter::ImageIndexRole).toInt() : -1;
      // Items that are neither deleted nor lost, or a missing picture list, get an empty pixmap,
      // which means no mark.
      if (!TVolumeTableModel::MarksDeletedOrLost(image) || !ImageListRecoveryItem) return QPixmap();
      return QPixmap::fromImage(ImageListRecoveryItem->Image(RecoveryItemPicture(image)));
    };
    fThumbBrowser->OnGetCheckboxState = [this](int32_t index, int32_t& state) { OnThumbGetCheckboxState(index, state); };
    fThumbBrowser->OnSetCheckboxState = [this](int32_t index, int32_t state) {
      RunGuarded("TForm1.OnThumbSetCheckboxState", [&] { OnThumbSetCheckboxState(index, state); });
    };
    connect(fThumbBrowser, &TThumbBrowser::thumbSelected, this, [this](int index, bool selected) {
      RunGuarded("TForm1.OnThumbSelectedEvent", [&] { OnThumbSelectedEvent(index, selected); });
    });
    connect(fThumbBrowser, &TThumbBrowser::thumbDoubleClicked, this, [this](int index) {
      RunGuarded("TForm1.OnThumbDoubleClickedEvent", [&] { OnThumbDoubleClickedEvent(index); });
    });
    connect(fThumbBrowser, &TThumbBrowser::busyChanged, this,
            [this](bool busy) { RunGuarded("TForm1.showSpinner", [&] { showSpinner(busy); }); });
    auto* keys = new TViewEventFilter(fThumbBrowser);
    // Escape while a grid cell is being edited is taken. A printable key without Ctrl or Alt jumps
    // to the next item with that first letter but returns false, so the browser still gets the
    // key.
    keys->OnKey = [this](QKeyEvent* e) {
      if (NewfileListGridKeyDown(e->key(), e->modifiers())) return true;
      const QString text = e->text();
      if (!text.isEmpty() && text.at(0).isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        SelectNextItemBeginningWithChar(text.at(0));
      return false;
    };
    fThumbBrowser->installEventFilter(keys);
    fThumbBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fThumbBrowser, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
      PopupMenuBrowse->popup(fThumbBrowser->mapToGlobal(at));
    });
    QImage placeholder;
    // The "unknown" picture becomes the browser's default bitmap.
    LoadPNG2(&placeholder, "unknown");
    fThumbBrowser->setDefaultBitmap(placeholder);
    fThumbBrowser->ShowCheckBoxes = fUseCheckBoxes;
    {
      // The stored size is set with signals blocked. The size and auto-enlarge handlers are then
      // each called once by hand to apply the starting state.
      const QSignalBlocker block(TrackBarThumbnails);
      TrackBarThumbnails->setValue(static_cast<int>(CfgInt("main", "trackbarThumbnailSizeDefaultPos", 120)));
    }
    TrackBarThumbnailsChange();
    CheckBoxThumbnailsAutoEnlargeChange();
  } else {
    // With no browser there is no thumbnail tab, so ThumbnailPageActive is never true.
    PageControlRecover->setTabVisible(PageControlRecover->indexOf(TabSheetThumbnails), false);
  }
}

void TForm1::DetachResultViews() {
  // The collector thread is stopped before its callbacks are cleared, so no bitmap request is
  // still running when they are reset.
  if (fThumbBrowser) {
    fThumbBrowser->terminateCollectorThread();
    fThumbBrowser->OnRequestBitmap = nullptr;
    fThumbBrowser->OnGetCaption = nullptr;
    fThumbBrowser->OnGetMark = nullptr;
    fThumbBrowser->OnGetCheckboxState = nullptr;
    fThumbBrowser->OnSetCheckboxState = nullptr;
    disconnect(fThumbBrowser, nullptr, this, nullptr);
  }
  // findChildren searches recursively, so this also reaches the filters that are parented to the
  // views.
  for (TViewEventFilter* filter : findChildren<TViewEventFilter*>()) {
    filter->OnKey = nullptr;
    filter->OnFocusIn = nullptr;
    filter->OnResize = nullptr;
    filter->OnMousePress = nullptr;
  }
  // The cast is null when the tree is not a TFolderTreeView, and then its hooks are left alone.
  if (auto* tree = dynamic_cast<TFolderTreeView*>(fFolderTree)) {
    tree->OnAfterPaint = nullptr;
    tree->OnFocusChanged = nullptr;
    disconnect(tree, nullptr, this, nullptr);
    disconnect(tree->selectionModel(), nullptr, this, nullptr);
  }
  // The adapters and the grid have their callbacks cleared, and their signals to the form are
  // disconnected, so that none of them calls back into the form after this.
  fFolderTreeAdapter->OnNodeFilled = nullptr;
  fFolderTreeAdapter->OnCheckStateChanged = nullptr;
  NewFileListGrid->OnGetCheckState = nullptr;
  NewFileListGrid->OnSetCheckState = nullptr;
  disconnect(NewFileListGrid, nullptr, this, nullptr);
  disconnect(NewFileListGrid->selectionModel(), nullptr, this, nullptr);
  if (EditSearch) disconnect(EditSearch, nullptr, this, nullptr);
  // The grid's cells are painted by the window.
  NewFileListGrid->setItemDelegate(new QStyledItemDelegate(NewFileListGrid));
}

void TForm1::setupFileListGrid() {
  TRecoveryDrawGrid* grid = NewFileListGrid;
  // Seven titles: check, Name, Type, Size, Date modified, ID and Filesystem. Without check boxes
  // the first title is empty. setFileListColumnWidths sizes the same seven columns.
  auto* header = new TResultGridHeader(grid);
  header->Titles = {fUseCheckBoxes ? Q(Tr("core_checked")) : QString(), Q(Tr("core_Name")), Q(Tr("core_Type")),
                    Q(Tr("core_Size")),  Q(Tr("core_Datemodified")), Q(Tr("core_ID")), Q(Tr("core_Filesystem"))};
  grid->setHorizontalHeader(header);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(0);
  grid->setItemDelegate(new TResultGridDelegate(this, grid));
  // The grid keeps its own selection flags (Ctrl and Shift follow the window's rules).
  grid->setSelectionMode(QAbstractItemView::NoSelection);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setShowGrid(false);
  // Sorting is done by the engine. A header click sets the volume's sort type and builds a new
  // table model.
  grid->setSortingEnabled(false);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setWordWrap(false);
  grid->setTextElideMode(Qt::ElideRight);
  grid->ShowCheckBoxes = fUseCheckBoxes;
  if (fUseCheckBoxes) {
    // The grid's callbacks count entries from 0, while the form's handlers count rows from 1, so
    // entry 0 is row 1. The states map as 1 to Checked, 2 to PartiallyChecked and anything else to
    // Unchecked.
    grid->OnGetCheckState = [this](int32_t entry) {
      switch (NewfileListGridGetCheckboxState(entry + 1)) {
        case 1: return Qt::Checked;
        case 2: return Qt::PartiallyChecked;
        default: return Qt::Unchecked;
      }
    };
    grid->OnSetCheckState = [this](int32_t entry, Qt::CheckState state) {
      RunGuarded("TForm1.NewfileListGridSetCheckboxState", [&] {
        NewfileListGridSetCheckboxState(entry + 1, state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0);
      });
    };
  }
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    PopupMenuBrowse->popup(NewFileListGrid->viewport()->mapToGlobal(at));
  });
  connect(grid, &QAbstractItemView::pressed, this, [this](const QModelIndex& index) {
    RunGuarded("TForm1.NewfileListGridClick", [&] {
      NewfileListGridClick();
      // The pop-up menu that a right click opens acts on the rows chosen: a click on one of them keeps
      // them all, as the file managers do.
      if (NewFileListGrid->PressedButton() == Qt::RightButton && NewFileListGrid->isSelected(index.row())) {
        UpdateActionStatus();
        return;
      }
      // The modifier keys are read when the press arrives, so Ctrl toggles the row and Shift
      // extends the range in NewfileListGridSelectCell.
      NewfileListGridSelectCell(index.column(), index.row() + 1, QGuiApplication::keyboardModifiers());
    });
  });
  // A key that moves the current row selects as a click does; rows made current otherwise (the focus's
  // first row, a command's edit) select nothing.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    // fGridKeyMove is set by the key filter just before the grid moves the current row. It is
    // cleared here so that one key gives only one selection.
    if (!fGridKeyMove || !current.isValid()) return;
    fGridKeyMove = false;
    RunGuarded("TForm1.NewfileListGridSelectCell", [&] {
      NewfileListGridSelectCell(current.column(), current.row() + 1, QGuiApplication::keyboardModifiers());
    });
  });
  // This emits the Open command's triggered signal, the same path a thumbnail double-click takes.
  connect(grid, &QAbstractItemView::doubleClicked, this, [this] {
    RunGuarded("TForm1.ActionOpenItemExecute", [this] { emit Action("ActionOpenItem")->triggered(); });
  });
  connect(header, &QHeaderView::sectionClicked, this,
          [this](int column) { RunGuarded("TForm1.NewfileListGridHeaderClick", [&] { NewfileListGridHeaderClick(column); }); });
  auto* keys = new TViewEventFilter(grid);
  keys->OnKey = [this](QKeyEvent* e) {
    // For these keys the filter returns false, so the grid moves the current row itself and
    // currentRowChanged then selects it.
    static const int kMoves[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    fGridKeyMove = std::find(std::begin(kMoves), std::end(kMoves), e->key()) != std::end(kMoves);
    if (fGridKeyMove) return false;
    if (NewfileListGridKeyDown(e->key(), e->modifiers())) return true;
    const QString text = e->text();
    // Only printable text without Ctrl or Alt reaches the first-letter jump. Any other key falls
    // through to the grid.
    if (text.isEmpty() || !text.at(0).isPrint() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return false;
    NewfileListGridKeyPress(text);
    // The table's own type-ahead search would move the row a second time.
    return true;
  };
  // When focus arrives, a pending move flag is dropped, so the row made current by the focus
  // selects nothing.
  keys->OnFocusIn = [this] { fGridKeyMove = false; };
  grid->installEventFilter(keys);
  // A second filter, used for resizes, works out the column widths again. It watches both the grid
  // and its viewport.
  auto* resize = new TViewEventFilter(grid);
  resize->OnResize = [this] { NewfileListGridResize(); };
  grid->installEventFilter(resize);
  // A scroll bar that comes or goes changes the room of the rows, not the grid's size.
  grid->viewport()->installEventFilter(resize);
  // Sets the first widths for the current viewport.
  setFileListColumnWidths();
}

void TForm1::setFileListColumnWidths() {
  // Without the custom header, no titles are measured.
  auto* header = dynamic_cast<TResultGridHeader*>(NewFileListGrid->horizontalHeader());
  // FileListColumnNeeds measures the cells with the grid's font and the titles with the header's
  // font. FileListColumnWidths then fits those needs into the viewport width.
  const auto needs = FileListColumnNeeds(NewFileListGrid->fontMetrics(), NewFileListGrid->horizontalHeader()->fontMetrics(),
                                         header ? header->Titles : std::vector<QString>{});
  const auto widths = FileListColumnWidths(NewFileListGrid->viewport()->width(), fUseCheckBoxes, needs);
  for (int c = 0; c < 7; ++c) {
    NewFileListGrid->setColumnWidth(c, widths[static_cast<size_t>(c)]);
    // A column given a width of 0 is hidden, not shown as a zero-width column.
    NewFileListGrid->setColumnHidden(c, widths[static_cast<size_t>(c)] == 0);
  }
}

void TForm1::NewfileListGridResize() { setFileListColumnWidths(); }

QIcon TForm1::RecoveryItemIcon(int32_t iconCode) const {
  // Returns an empty icon when the list is missing, or when the picture at the code's place is
  // null, as it is for a picture that could not be read.
  if (!ImageListRecoveryItem) return QIcon();
  const QImage image = ImageListRecoveryItem->Image(RecoveryItemPicture(iconCode));
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// Both checks return false before the page's tabs are built.
bool TForm1::TablePageActive() const { return PageControlRecover && PageControlRecover->currentWidget() == TabSheetTable; }

bool TForm1::ThumbnailPageActive() const {
  return PageControlRecover && PageControlRecover->currentWidget() == TabSheetThumbnails;
}

// entry counts from 0. The result is null while there is no table model.
TVolumeItem* TForm1::TableItem(int32_t entry) const { return fTableModel ? fTableAdapter->ItemAt(entry) : nullptr; }

// ---------------------------------------------------------------------------------------------------
// Models and the current item

void TForm1::setTreeModel(TVolumeTreeModel* model) {
  Logger->Log(INFO, "TForm1.setTreeModel");
  // The adapter switches first. The owned pointer is then swapped under fViewLock, and the old
  // model is destroyed at the end of the method, after the lock has been released. The form takes
  // ownership of model, and null clears the tree.
  fFolderTreeAdapter->SetModel(model);
  std::unique_ptr<TVolumeTreeModel> old;
  {
    // The thumbnail handlers look at both models under the view lock.
    std::lock_guard<std::mutex> g(*fViewLock);
    old = std::move(fTreeModel);
    fTreeModel.reset(model);
  }
}

void TForm1::setTableModel(TVolumeTableModel* model) {
  Logger->Log(INFO, "TForm1.setTableModel");
  // Counts and the current item are cleared before the model goes, so that no view or command
  // still refers to its rows.
  NewFileListGrid->setItemCount(0);
  if (fThumbBrowser) fThumbBrowser->setThumbCount(0);
  setCurrItem(nullptr);
  std::unique_ptr<TVolumeTableModel> old;
  fTableAdapter->SetModel(model);
  {
    // The thumbnail handler reads the table model under this lock; the old one goes after the swap.
    std::lock_guard<std::mutex> g(*fViewLock);
    old = std::move(fTableModel);
    fTableModel.reset(model);
  }
  // The old model is freed before the new row count is read and the views are sized to it.
  old.reset();
  if (model) {
    const int32_t rows = fTableAdapter->rowCount();
    Logger->LogFmt(INFO, "TForm1.setTableModel table model row count: %d", rows);
    NewFileListGrid->setItemCount(rows);
    if (fThumbBrowser) fThumbBrowser->setThumbCount(rows);
    // Rows of the new model start with no choice made.
    NewFileListGrid->selectAll(false, false);
  }
  NewFileListGrid->viewport()->update();
  // A deleted folder whose entries are gone lists nothing, though its files' contents may still be on
  // the disk: the header says where they may be found while it is shown.
  if (PageControlWizardContent->currentWidget() == TabSheetWizardRecover && !fResultsHeader.first.empty()) {
    TVolumeItem* folder = model ? model->Folder() : nullptr;
    if (folder && folder->isContainer() && folder->isDeleted() && fTableAdapter->rowCount() == 0)
      setWizardHeader(fResultsHeader.first, TrFmt("wiz_emptydeletedfolder", folder->getName(), Tr("op_formatted"),
                                                  Tr("wiz_scenario_enableraw")));
    else
      setWizardHeader(fResultsHeader.first, fResultsHeader.second);
  }
}

void TForm1::setCurrItem(TVolumeItem* item) {
  // Giving the same item again does nothing, so the properties window and the command states are
  // refreshed only on a real change.
  if (item == fCurrItem) return;
  fCurrItem = item;
  if (item)
    Logger->LogFmt(INFO, "TForm1.setCurrItem=%s", item->getName());
  else
    Logger->Log(INFO, "TForm1.setCurrItem=nil");
  // An open properties window follows the current item, and null shows no item.
  if (FormProperties && FormProperties->isVisible()) FormProperties->ShowItemProperties(item);
  UpdateActionStatus();
}

void TForm1::clearResults() {
  // The keyword searched the results that go: the box shows its prompt again.
  if (EditSearch) {
    const QSignalBlocker block(EditSearch);
    EditSearch->setText(Q(Tr("other_searchkeyword")));
    fSearchEditPristine = true;
    fSearchKeywordChanged = false;
    if (TimerSearchKeyword) TimerSearchKeyword->SetEnabled(false);
  }
  // A properties count may be walking these items further down the stack (it serves window events):
  // the free then waits until the count has returned.
  auto alive = FAlive;
  // FAlive holds the form pointer and is checked when the deferred free runs, so the free does
  // nothing if the form is already gone.
  TFormProperties::FreeResultsWhenSafe([alive] {
    TForm1* form = *alive;
    if (!form) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The views' models go first, then the thumbnail count is cleared, and the engine's root item
    // is deleted last, because the models refer to its items.
    form->setTreeModel(nullptr);
    form->setTableModel(nullptr);
    if (form->fThumbBrowser) form->fThumbBrowser->setThumbCount(0);
    if (form->fRecovery) form->fRecovery->deleteRootItem();
    QApplication::restoreOverrideCursor();
  });
}

QModelIndex TForm1::firstTopLevelNode() const {
  // Returns an invalid index when the tree has no top node.
  if (fFolderTreeAdapter->rowCount(QModelIndex()) == 0) return QModelIndex();
  return fFolderTreeAdapter->index(0, 0, QModelIndex());
}

void TForm1::DescribeCurrentItem(TActionInput& in) {
  // The focus is set to Thumbnails only when the caller left it as None and the browser has the
  // focus.
  if (in.Focus == TFocusedView::None && fThumbBrowser && fThumbBrowser->hasFocus()) in.Focus = TFocusedView::Thumbnails;
  in.GridSelected = NewFileListGrid ? NewFileListGrid->selectedCount() : 0;
  in.ThumbsSelected = fThumbBrowser ? fThumbBrowser->selectedCount() : 0;
  in.TreeFolderChosen = fFolderTreeAdapter && fTreeModel && GetNodeItem(SelectedFolderNode()) != nullptr;
  in.HasItem = fCurrItem != nullptr;
  // Without a current item, only the counts and HasItem are filled in.
  if (!fCurrItem) return;
  in.IsFolder = fCurrItem->isContainer();
  in.Name = fCurrItem->getName();
  // Only NTFS items report attributes, and IsNTFS stays as the caller set it for any other item.
  if (auto* ntfs = dynamic_cast<TNTFSVolumeItem*>(fCurrItem)) {
    in.IsNTFS = true;
    in.Attributes = ntfs->GetFileAttributes();
  }
}

// ---------------------------------------------------------------------------------------------------
// Folder tree

QModelIndex TForm1::SelectedFolderNode() const { return fFolderTree ? fFolderTree->currentIndex() : QModelIndex(); }

TVolumeItem* TForm1::GetNodeItem(const QModelIndex& node) const {
  // An invalid node, such as the tree's root, gives null.
  return node.isValid() ? fFolderTreeAdapter->ItemAt(node) : nullptr;
}

bool TForm1::InitNodeData(const QModelIndex& node, TVolumeItem*& item) {
  item = GetNodeItem(node);
  return item != nullptr;
}

// Matches the child by pointer identity, so a namesake or an equal copy does not match. Returns an
// invalid index when the node is invalid, the item is null, or no child matches.
QModelIndex TForm1::FindChildNodeForItem(const QModelIndex& node, TVolumeItem* item) {
  if (!node.isValid() || !item) return QModelIndex();
  // Child nodes exist once the node's children were read.
  if (fFolderTreeAdapter->rowCount(node) == 0 && fFolderTreeAdapter->hasChildren(node)) fFolderTreeAdapter->LoadNode(node);
  for (int r = 0; r < fFolderTreeAdapter->rowCount(node); ++r) {
    const QModelIndex child = fFolderTreeAdapter->index(r, 0, node);
    if (fFolderTreeAdapter->ItemAt(child) == item) return child;
  }
  return QModelIndex();
}

// Matches the first child whose FIndex equals index. A negative index returns an invalid index
// without reading the node.
QModelIndex TForm1::FindChildNodeById(const QModelIndex& node, int32_t index) {
  if (!node.isValid() || index < 0) return QModelIndex();
  if (fFolderTreeAdapter->rowCount(node) == 0 && fFolderTreeAdapter->hasChildren(node)) fFolderTreeAdapter->LoadNode(node);
  for (int r = 0; r < fFolderTreeAdapter->rowCount(node); ++r) {
    const QModelIndex child = fFolderTreeAdapter->index(r, 0, node);
    TVolumeItem* item = fFolderTreeAdapter->ItemAt(child);
    if (item && item->FIndex == index) return child;
  }
  return QModelIndex();
}

void TForm1::FolderTreeNodeFilled() {
  // Only a tree that is shown gets the paint that ends the wait message.
  if (fStatusTextPending || !fFolderTree || !fFolderTree->isVisible() || StatusPanels.size() < 2) return;
  fStatusText = StatusPanels[1]->text().toStdString();
  fStatusTextPending = true;
  setCursor(Qt::WaitCursor);
  StatusPanels[1]->setText(Q(Tr("other_waitForTreeExpanding")));
  // A fill that changes nothing the tree shows brings no paint: the reading has ended all the same once
  // the window's pending events (the tree's paint among them) are done.
  QTimer::singleShot(0, this, [this] { FolderTreeAfterPaint(); });
}

void TForm1::FolderTreeAfterPaint() {
  // Ordinary paints return here. Only a paint after a fill restores the saved status text and the
  // cursor.
  if (!fStatusTextPending) return;
  unsetCursor();
  StatusPanels[1]->setText(Q(fStatusText));
  fStatusText.clear();
  fStatusTextPending = false;
}

void TForm1::SelectFolderNode(const QModelIndex& node) {
  if (!node.isValid()) return;
  fFolderTree->scrollTo(node);
  // Making the current node current again emits no change, so the folder is shown directly.
  if (fFolderTree->currentIndex() == node)
    FolderTreeChange(node);
  else
    fFolderTree->setCurrentIndex(node);  // its change event shows the folder
}

void TForm1::FolderTreeChange(const QModelIndex& node) {
  if (!fTreeModel || !node.isValid()) return;
  TVolumeItem* item = GetNodeItem(node);
  if (!item) return;
  // A new table model is built over the folder on every change. The folder itself becomes the
  // current item until a row is chosen.
  setTableModel(new TVolumeTableModel(fRecovery.get(), item, ImageListRecoveryItem.get(), fViewLock.get()));
  setCurrItem(item);
}

void TForm1::FolderTreeFocusChanged() {
  // The tree's focus takes the choice away from the grid's rows.
  if (fFolderTree->isVisible() && fFolderTree->hasFocus()) NewFileListGrid->selectAll(false, true);
}

void TForm1::FolderTreeClick() { fFolderTreeClicked = true; }

void TForm1::NewfileListGridClick() { fFolderTreeClicked = false; }

void TForm1::FolderTreeChecked(const QModelIndex& node, Qt::CheckState state) {
  TVolumeItem* item = GetNodeItem(node);
  if (!item) return;
  // The mixed flag is cleared first, so that Checked or Unchecked leaves no stale mixed state.
  item->setCheckedMixed(false);
  switch (state) {
    case Qt::Checked: item->setChecked(true); break;
    case Qt::PartiallyChecked: item->setCheckedMixed(true); break;
    case Qt::Unchecked: item->setChecked(false); break;
  }
  // A click in the tree passes the mark down one level; a mark set from the table does not.
  if (state != Qt::PartiallyChecked && fFolderTreeClicked) {
    const bool checked = item->getChecked();
    // The tree may only have counted the folder: the mark goes to its children, which are listed for it.
    if (!item->hasChildren() && fFolderTreeAdapter->MayReadTree()) {
      // Listing the folder fills its children, which the thumbnail handlers read under this lock.
      std::lock_guard<std::mutex> g(*fViewLock);
      ListFolderSorted(item);
    }
    // Only the direct children get the mark, including the ones counted by getChildCount(true).
    for (uint32_t i = 0; i < item->getChildCount(true); ++i)
      if (TVolumeItem* child = item->getChild(i, true)) child->setChecked(checked);
  }
  // The adapter is told about the change, and only the active results view is repainted.
  fFolderTreeAdapter->CheckStatesChanged(node);
  if (ThumbnailPageActive() && fThumbBrowser) fThumbBrowser->RequestRepaint();
  if (TablePageActive()) NewFileListGrid->viewport()->update();
}

void TForm1::SetNodeCheckState(const QModelIndex& node, Qt::CheckState state) {
  // The state goes through the adapter's setData with CheckStateRole. An invalid node is ignored.
  if (node.isValid()) fFolderTreeAdapter->setData(node, static_cast<int>(state), Qt::CheckStateRole);
}

// ---------------------------------------------------------------------------------------------------
// Grid

void TForm1::NewfileListGridDrawCell(QPainter* painter, int32_t column, int32_t row, const QRect& rect) {
  // Row 0 and rows past the model's rows draw nothing, and row r shows entry r - 1. save and
  // restore keep the pen and brush changes inside this cell.
  if (!fTableModel || row < 1 || row - 1 >= fTableAdapter->rowCount()) return;
  const int32_t entry = row - 1;
  const bool selected = NewFileListGrid->isSelected(entry);
  const QPalette& pal = NewFileListGrid->palette();
  painter->save();
  painter->fillRect(rect, selected ? pal.color(QPalette::Highlight) : QColor(Qt::white));
  painter->setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
  int x = rect.left() + 5;
  // When check boxes are used, column 0 holds only the check box.
  if (column == 0 && fUseCheckBoxes) {
    NewFileListGrid->drawCheckBox(painter, column, row, rect, NewFileListGrid->CheckStateOf(entry));
    painter->restore();
    return;
  }
  const QModelIndex index = fTableAdapter->index(entry, column);
  if (column == 1) {
    const int32_t code = fTableAdapter->data(index, TVolumeTableAdapter::ImageIndexRole).toInt();
    const QImage icon = ImageListRecoveryItem ? ImageListRecoveryItem->Image(RecoveryItemPicture(code)) : QImage();
    if (!icon.isNull()) {
      // The icon is drawn at most 16 by 16 and centred vertically. The text then moves 21 pixels
      // to the right, with or without an icon, so that names line up.
      const int w = std::min(icon.width(), 16), h = std::min(icon.height(), 16);
      painter->drawImage(QRect(x, rect.top() + (rect.height() - h) / 2, w, h), icon);
      x += w + 5;
    } else {
      x += 16 + 5;
    }
  }
  const QString text = fTableAdapter->data(index, Qt::DisplayRole).toString();
  const QFontMetrics fm = painter->fontMetrics();
  const int y = rect.top() + (rect.height() - fm.height()) / 2;
  // Size and ID are right-aligned but never start left of x. For a cell from 0 to 99 and text 40
  // wide, x becomes max(5, 100 - 5 - 40) = 55.
  if (column == 3 || column == 5) {
    const int width = fm.horizontalAdvance(text);
    x = std::max(x, rect.right() + 1 - 5 - width);
  }
  DrawTextEllipsis(*painter, rect, x, y, text, 0);
  painter->restore();
}

void TForm1::NewfileListGridSelectCell(int32_t column, int32_t row, Qt::KeyboardModifiers modifiers) {
  (void)column;
  if (!fTableModel || row < 1) return;
  TRecoveryDrawGrid* grid = NewFileListGrid;
  const int32_t r = row - 1;
  if (r >= grid->ItemCount()) return;
  const bool ctrl = modifiers & Qt::ControlModifier;
  const bool shift = modifiers & Qt::ShiftModifier;
  // With check boxes, modifiers are ignored and a click picks a single row, as does a plain click.
  // Ctrl alone toggles the clicked row.
  if (fUseCheckBoxes || (!ctrl && !shift)) {
    grid->selectAll(false, false);
    grid->selectEx(r, true, false);
  } else if (!shift) {
    grid->selectEx(r, !grid->isSelected(r), false);
  } else {
    // Shift selects from the first selected row up to the clicked one in either direction, without
    // clearing the others. With first = 2 and r = 5 it adds 2, 3, 4 and 5. With nothing selected
    // it adds nothing.
    const int32_t first = grid->firstSelected();
    if (first >= 0) {
      const int32_t step = r >= first ? 1 : -1;
      for (int32_t i = first; i != r; i += step) grid->selectEx(i, true, false);
      grid->selectEx(r, true, false);
    }
  }
  grid->viewport()->update();
  const int32_t first = grid->firstSelected();
  // The current item is the first selected row, not the clicked one, or null when no row is
  // selected.
  setCurrItem(first >= 0 ? TableItem(first) : nullptr);
  UpdateActionStatus();
}

bool TForm1::NewfileListGridKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  QLineEdit* editor = GridEditor(NewFileListGrid);
  // Only Escape without modifiers, while a cell editor is shown, is taken. Everything else returns
  // false so the key goes on.
  if (!editor || key != Qt::Key_Escape || modifiers != Qt::NoModifier) return false;
  // An empty text changes nothing when the edit ends.
  editor->clear();
  NewFileListGrid->setFocus();
  return true;
}

void TForm1::NewfileListGridKeyPress(const QString& text) {
  // While a cell is edited, typed letters belong to the editor and do not trigger a jump.
  if (GridEditor(NewFileListGrid) || text.isEmpty()) return;
  SelectNextItemBeginningWithChar(text.at(0));
}

void TForm1::NewfileListGridEditingDone(int32_t column, const std::string& text) {
  Logger->Log(INFO, "TForm1.NewfileListGridEditingDone");
  // The edit applies to the current item, which the click that started the edit made current.
  ApplyItemEdit(fCurrItem, column, text);
}

void TForm1::NewfileListGridEditButtonClick() { Logger->Log(INFO, "TForm1.NewfileListGridEditButtonClick"); }

void TForm1::NewfileListGridHeaderClick(int32_t column) {
  Logger->LogFmt(DEBUG, "TForm1.NewfileListGridHeaderClick Header column %d for sorting clicked", column);
  // Columns that SortKeyOfColumn maps to 0 do not sort.
  const int32_t key = SortKeyOfColumn(column);
  if (key == 0 || !fRecovery || !fRecovery->FAnalyseVolume) return;
  TVolume* volume = fRecovery->FAnalyseVolume;
  // Clicking the same column again toggles the direction between 0 and 1. A new column keeps the
  // current direction.
  if (static_cast<int32_t>(volume->FSortType) == key) volume->FSortDir = volume->FSortDir == 0 ? 1 : 0;
  volume->FSortType = static_cast<uint32_t>(key);
  // The table is rebuilt over the tree's selected folder so that its rows follow the new order.
  if (TVolumeItem* item = GetNodeItem(SelectedFolderNode()))
    setTableModel(new TVolumeTableModel(fRecovery.get(), item, ImageListRecoveryItem.get(), fViewLock.get()));
}

int32_t TForm1::NewfileListGridGetCheckboxState(int32_t row) {
  if (row < 1 || !fTableModel) return 0;
  TVolumeItem* item = TableItem(row - 1);
  if (!item) return 0;
  // The mixed state wins over checked. Rows out of range, or without a model, report 0.
  if (item->getCheckedMixed()) return 2;
  return item->getChecked() ? 1 : 0;
}

void TForm1::NewfileListGridSetCheckboxState(int32_t row, int32_t state) {
  const QModelIndex node = SelectedFolderNode();
  if (row < 1 || !node.isValid() || !fTableModel) return;
  TVolumeItem* item = TableItem(row - 1);
  if (!item) return;
  // Only state 1 marks the item, so both 2 and 0 leave it unchecked.
  item->setChecked(state == 1);
  if (item->isContainer()) {
    // A folder with FIndex -1 returns here, before the folder's own mark is worked out again.
    if (item->FIndex == -1) return;
    // Expanding makes sure the child nodes exist, so that FindChildNodeForItem can find the
    // folder's node and mark it.
    fFolderTree->expand(node);
    const QModelIndex child = FindChildNodeForItem(node, item);
    if (child.isValid())
      SetNodeCheckState(child, state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
  }
  // The folder's own mark follows its rows.
  const int32_t rows = fTableAdapter->rowCount();
  int32_t checked = 0;
  for (int32_t i = 0; i < rows; ++i)
    if (TVolumeItem* rowItem = TableItem(i); rowItem && rowItem->getChecked()) ++checked;
  // With 3 of 5 rows checked the folder is PartiallyChecked. With all 5 it is Checked, and with
  // none it is Unchecked.
  SetNodeCheckState(node, checked == rows ? Qt::Checked : checked > 0 ? Qt::PartiallyChecked : Qt::Unchecked);
  NewFileListGrid->viewport()->update();
  if (fThumbBrowser) fThumbBrowser->RequestRepaint();
}

// ---------------------------------------------------------------------------------------------------
// Thumbnails

void TForm1::OnThumbRequestBitmap(int32_t index, QImage& bitmap) {
  TRecovery* engine = fRecovery.get();
  if (!engine) return;
  // Counted as a reader for the whole request: the item is used outside the view lock.
  engine->changeExternalReaders(true);
  // The guard lowers the reader count on every way out, including an early return or an exception.
  struct TReaderGuard {
    TRecovery* Engine;
    ~TReaderGuard() { Engine->changeExternalReaders(false); }
  } guard{engine};
  TVolumeItem* item = nullptr;
  {
    std::lock_guard<std::mutex> g(*fViewLock);
    // The item is looked up under the view lock, where both models are swapped. It is then used
    // outside the lock, which the reader count covers.
    if (fTreeModel && fTableModel) item = TVolumeTreeModel::AsItem(fTableModel->getItem(index));
  }
  if (!item) return;
  if (item->isContainer()) {
    // Folders take the large list's picture 1 when deleted or lost, and picture 0 otherwise.
    if (ImageListRecoveryItemLarge) bitmap = ImageListRecoveryItemLarge->Image(item->isDeleted() || item->isLost() ? 1 : 0);
  } else if (fThumbnailGeneratorEnabled) {
    try {
      // A ThumbnailMaker hook, when one is set, replaces the built-in generation, which reads the
      // item through a stream at up to 260 by 260.
      if (ThumbnailMaker) {
        ThumbnailMaker(item, bitmap);
      } else {
        TVolumeItemStream stream(item);
        GenerateThumbnail(item->getName(), stream, bitmap, 260, 260, true, item->mimeType());
      }
    } catch (const std::exception& e) {
      Logger->LogFmt(ERROR, "TForm1.OnThumbRequestBitmap: e1 %s", e.what());
    }
  }
  // When no thumbnail came out, the system's jumbo picture for the file name is used if it is
  // enabled and a picture is found.
  if (bitmap.isNull() && fSystemThumbsEnabled && ImageListRecoveryItemJumbo) {
    try {
      const int32_t n = ImageListRecoveryItemJumbo->getImageIndex(item->getName());
      if (n >= 0) bitmap = ImageListRecoveryItemJumbo->Image(n);
    } catch (const std::exception& e) {
      Logger->LogFmt(ERROR, "TForm1.OnThumbRequestBitmap: e2 %s", e.what());
    }
  }
}

void TForm1::OnThumbRequestText(int32_t index, QString& text) {
  TRecovery* engine = fRecovery.get();
  if (!engine) return;
  // The reader count rises before the lock and falls after it. Only the name is read inside.
  engine->changeExternalReaders(true);
  {
    std::lock_guard<std::mutex> g(*fViewLock);
    if (fTreeModel && fTableModel)
      if (TVolumeItem* item = TVolumeTreeModel::AsItem(fTableModel->getItem(index))) text = Q(item->getName());
  }
  engine->changeExternalReaders(false);
}

void TForm1::OnThumbSelectedEvent(int32_t index, bool selected) {
  if (!ThumbnailPageActive() || !fThumbBrowser) return;
  Logger->LogFmt(INFO, "TForm1.OnThumbSelectedEvent: idx=%d, selected=%d", index, selected ? 1 : 0);
  // With several thumbnails chosen, the current item stays as it is. At most one sets it to the
  // first chosen item, or to null.
  if (fThumbBrowser->selectedCount() <= 1) {
    const int32_t first = fThumbBrowser->firstSelected();
    setCurrItem(first >= 0 ? TableItem(first) : nullptr);
  }
  UpdateActionStatus();
}

void TForm1::OnThumbDoubleClickedEvent(int32_t index) {
  if (!ThumbnailPageActive()) return;
  Logger->LogFmt(INFO, "TForm1.OnThumbDoubleClickedEvent: idx=%d", index);
  // The double-click opens only when there is a current item.
  if (fCurrItem) emit Action("ActionOpenItem")->triggered();
}

// Thumbnail indices count from 0 and grid rows from 1. Both views share the items' marks.
void TForm1::OnThumbGetCheckboxState(int32_t index, int32_t& state) { state = NewfileListGridGetCheckboxState(index + 1); }

void TForm1::OnThumbSetCheckboxState(int32_t index, int32_t state) { NewfileListGridSetCheckboxState(index + 1, state); }

void TForm1::TrackBarThumbnailsChange() {
  if (fThumbBrowser) fThumbBrowser->setThumbSize(TrackBarThumbnails->value());
}

void TForm1::CheckBoxThumbnailsAutoEnlargeChange() {
  if (!fThumbBrowser) return;
  // The flag is read by the browser at its next paint, which is requested here.
  fThumbBrowser->FAutoEnlarge = CheckBoxThumbnailsAutoEnlarge->isChecked();
  fThumbBrowser->RequestRepaint();
}

// ---------------------------------------------------------------------------------------------------
// Selection and navigation

void TForm1::GetSelectionItemList(TVolumeItemList& list) {
  Logger->Log(INFO, "TForm1.GetSelectionItemList");
  // Items are appended, so the log counts only the ones added by this call.
  const uint32_t before = list.Count();
  auto addSelected = [&](auto* view) {
    for (int32_t i = view->firstSelected(); i >= 0; i = view->nextSelected(i))
      if (TVolumeItem* item = TableItem(i)) list.PushBack(item);
  };
  // Chosen thumbnails win while their page is shown, then chosen table rows. With neither, the
  // tree's selected folder is the selection.
  if (ThumbnailPageActive() && fThumbBrowser && fThumbBrowser->selectedCount() > 0) {
    addSelected(fThumbBrowser);
  } else if (TablePageActive() && NewFileListGrid->selectedCount() > 0) {
    addSelected(NewFileListGrid);
  } else if (TVolumeItem* item = GetNodeItem(SelectedFolderNode())) {
    list.PushBack(item);
  }
  Logger->LogFmt(INFO, "items selected: %d", list.Count() - before);
}

void TForm1::ActionSelectAllExecute() {
  Logger->Log(INFO, "TForm1.ActionSelectAllExecute");
  // The rows chosen are a choice in that view, wherever the keys were (the search box, a button): the
  // keys go to it and its first row becomes the current item, as after a click and a shift-click.
  QWidget* view = nullptr;
  int32_t first = -1;
  if (ThumbnailPageActive() && fThumbBrowser) {
    fThumbBrowser->selectAll(true);
    view = fThumbBrowser;
    first = fThumbBrowser->firstSelected();
  } else if (TablePageActive()) {
    NewFileListGrid->selectAll(true, true);
    view = NewFileListGrid;
    first = NewFileListGrid->firstSelected();
  }
  if (view && first >= 0) {
    // Focus is moved only if the view lacks it. The current item is set only when something was
    // selected.
    if (!view->hasFocus()) view->setFocus(Qt::ShortcutFocusReason);
    setCurrItem(TableItem(first));
  }
  UpdateActionStatus();
}

void TForm1::ActionParentFolderExecute() {
  Logger->Log(INFO, "TForm1.ActionParentFolderExecute");
  const QModelIndex node = SelectedFolderNode();
  if (!node.isValid()) return;
  // A top node's parent is the tree's invisible root: nothing to show.
  const QModelIndex parent = node.parent();
  if (!parent.isValid()) return;
  SelectFolderNode(parent);
}

void TForm1::FolderDblClick(TVolumeItem* item) {
  Logger->Log(INFO, "TForm1.FolderDblClick");
  if (!item || !item->isContainer() || item->getName().empty() || !fTreeModel || !fTableModel) return;
  // The row belongs to the folder the table shows, which is the tree's selected node unless the tree
  // moved on since.
  QPersistentModelIndex node(fFolderTreeAdapter->IndexOf(fTableModel->Folder()));
  // If the table's folder has no node, the selected node is used instead.
  if (!node.isValid()) node = SelectedFolderNode();
  // The item's own node: its index in its parent's list would also match a namesake of another folder
  // listed in the search results.
  if (item->FIndex < 0 || !FindChildNodeForItem(node, item).isValid()) return;
  // Expanding reads the node's children again: the child is looked up after it.
  fFolderTree->expand(node);
  SelectFolderNode(FindChildNodeForItem(node, item));
}

void TForm1::SelectNextItemBeginningWithChar(QChar key) {
  Logger->Log(INFO, "TForm1.SelectNextItemBeginningWithChar");
  // A current item with a parent is needed, so a top item in focus does not start a jump.
  if (!fTreeModel || !fTableModel || !fCurrItem || !fCurrItem->getParent()) return;
  TVolumeItem* folder = GetNodeItem(SelectedFolderNode());
  if (!folder) return;
  const int32_t n = static_cast<int32_t>(folder->getChildCount(true));
  int32_t pos = -1;
  // The search starts after the first chosen entry of the focused view, and at -1 when neither
  // view has the focus.
  if (fThumbBrowser && fThumbBrowser->hasFocus()) pos = fThumbBrowser->firstSelected();
  if (NewFileListGrid->hasFocus()) pos = NewFileListGrid->firstSelected();
  // NextEntryBeginningWith looks through the folder's n children by name and returns -1 when none
  // begins with the key.
  const int32_t found = NextEntryBeginningWith(n, pos, key.unicode(), [folder](int32_t i) {
    TVolumeItem* child = folder->getChild(static_cast<uint32_t>(i), true);
    return child ? child->getName() : std::string();
  });
  if (found < 0) return;
  if (fThumbBrowser) {
    fThumbBrowser->selectAll(false);
    fThumbBrowser->select(found, true);
  }
  NewFileListGrid->selectAll(false, false);
  // found is used as the row in both views, and the choice is replaced in both.
  NewFileListGrid->selectEx(found, true, false);
  {
    // Moving the current row is not a key of the user's: no second selection from its change.
    const QSignalBlocker block(NewFileListGrid->selectionModel());
    NewFileListGrid->setCurrentIndex(fTableAdapter->index(found, 1));
  }
  NewFileListGrid->scrollTo(fTableAdapter->index(found, 1));
  NewFileListGrid->viewport()->update();
  setCurrItem(folder->getChild(static_cast<uint32_t>(found), true));
}

void TForm1::ReInitAndUpdateSelectedItems() {
  Logger->Log(INFO, "TForm1.ReInitAndUpdateSelectedItems");
  // While a properties count is running, this whole call is deferred. FAlive skips it if the form
  // has gone by then.
  if (TFormProperties::CountRunning()) {
    // A properties count further down the stack walks the items: the removal runs once it has returned.
    auto alive = FAlive;
    TFormProperties::FreeResultsWhenSafe([alive] {
      if (*alive) (*alive)->ReInitAndUpdateSelectedItems();
    });
    return;
  }
  QPersistentModelIndex node = SelectedFolderNode();
  TVolumeItem* folder = GetNodeItem(node);
  TVolumeItemList selection;
  GetSelectionItemList(selection);
  std::vector<TVolumeItem*> wiped;
  // Only wiped items that still have a parent are removed.
  for (TVolumeItem* item : selection)
    if (item && item->hasFlag(TVolumeItemFlag::WIPED) && item->getParent()) wiped.push_back(item);

  // No view may hold a row of an item that goes, and the thumbnail collector may still work on one
  // outside the view lock: drop the table and wait for every outside reader before freeing.
  setTableModel(nullptr);
  // The wait comes only after the table is dropped, so no new reader can start on the items being
  // removed.
  if (!wiped.empty() && fRecovery) {
    fRecovery->waitForNoExternalReaders();
    auto* found = dynamic_cast<TSearchResultsFolder*>(fRecovery->SearchResultsItem());
    if (found) {
      TVolumeItemList gone;
      for (TVolumeItem* item : wiped) gone.PushBack(item);
      // The results folder forgets the items, and everything below them, before they are freed.
      // removeChild is repeated while it reports a removal, which takes away every listing of the
      // item.
      found->forgetItemsBelow(gone);
      for (TVolumeItem* item : wiped)
        while (found->removeChild(item)) {
        }
    }
    const bool ignoring = fIgnoreTreeChange;
    // Raising the flag keeps the current-node moves below from building a table over items that
    // are about to go. The earlier value is restored afterwards.
    fIgnoreTreeChange = true;
    // No count runs (see above): this only makes the properties window let go of its item.
    TFormProperties::FreeResultsWhenSafe(nullptr);
    for (TVolumeItem* item : wiped) {
      // When the selected folder itself is removed, the selection moves up to its parent.
      if (item == folder) {
        node = node.parent();
        folder = GetNodeItem(node);
        if (node.isValid()) fFolderTree->setCurrentIndex(node);
      }
      TVolumeItem* parent = item->getParent();
      // The parent's node is looked up before the removal, while the item is still listed.
      const QModelIndex parentNode = fFolderTreeAdapter->IndexOf(parent);
      if (item == fCurrItem) setCurrItem(nullptr);
      parent->removeChild(item);  // freed by the parent's list
      // The cached node of a freed folder goes with its parent's rows.
      if (parentNode.isValid()) fFolderTreeAdapter->LoadNode(parentNode);
    }
    // A found folder may have had a node below the results folder too.
    if (found)
      if (const QModelIndex foundNode = fFolderTreeAdapter->IndexOf(found); foundNode.isValid())
        fFolderTreeAdapter->LoadNode(foundNode);
    fIgnoreTreeChange = ignoring;
  }
  // With a folder still selected, its table is built again, it becomes the current item, and its
  // node is reloaded to drop removed children.
  if (folder) {
    setTableModel(new TVolumeTableModel(fRecovery.get(), folder, ImageListRecoveryItem.get(), fViewLock.get()));
    setCurrItem(folder);
    fFolderTreeAdapter->LoadNode(node);
    fFolderTree->viewport()->update();
  }
}

// ---------------------------------------------------------------------------------------------------
// Keyword search

void TForm1::EditSearchEnter() {
  // Runs only while the prompt is shown. Clearing it with signals blocked does not start a search.
  if (!fSearchEditPristine) return;
  const QSignalBlocker block(EditSearch);
  EditSearch->clear();
  fSearchEditPristine = false;
}

void TForm1::EditSearchChange() {
  // A disabled box does not count as a keyword change.
  if (!EditSearch->isEnabled()) return;
  Logger->LogFmt(INFO, "TForm1.EditSearchChange keyword changed: %s", EditSearch->text().toStdString());
  fSearchKeywordChanged = true;
  if (TimerSearchKeyword && !TimerSearchKeyword->Enabled()) TimerSearchKeyword->SetEnabled(true);
}

void TForm1::TimerSearchKeywordTimer() {
  // A debounce: a tick after new typing only clears the flag and waits for the next tick. The
  // first tick with no change runs the search, so it starts one to two intervals after the last
  // key.
  if (fSearchKeywordChanged) {
    fSearchKeywordChanged = false;
    return;
  }
  ActionSearchExecute();
}

void TForm1::ImageSearchClick() { ActionSearchExecute(); }

void TForm1::ImageSearchPopupClick() {
  // The menu opens just below the button's left edge.
  PopupMenuSearch->popup(ImageSearchPopup->mapToGlobal(QPoint(0, ImageSearchPopup->height())));
}

void TForm1::ActionFuzzySearchExecute() {
  // Only logs. The check state takes effect at the next search.
  Logger->LogFmt(INFO, "TForm1.ActionFuzzySearchExecute checked=%d", Action("ActionFuzzySearch")->isChecked() ? 1 : 0);
}

void TForm1::ActionSearchExecute() {
  // The placeholder text is no keyword.
  const QString keyword = fSearchEditPristine ? QString() : EditSearch->text();
  Logger->LogFmt(INFO, "TForm1.ActionSearchExecute (%s)", keyword.toStdString());
  // The timer stops first, so a typed, clicked or timed search runs once.
  if (TimerSearchKeyword) TimerSearchKeyword->SetEnabled(false);
  // Keywords shorter than 3 characters, such as "ab", are logged and nothing else happens.
  if (keyword.size() < 3) {
    Logger->Log(WARNING, "keyword too short");
    return;
  }
  if (!fRecovery) return;
  if (ProgressForm) {
    ProgressForm->Reset();
    ProgressForm->setWindowTitle(Q(Tr("gui_progress")));
    ProgressForm->PictureName = "tb_search";
    ProgressForm->SetText1(Tr("other_searchingitems"));
    ProgressForm->SetText2(Tr("gui_pleasewait"));
  }
  fRecovery->setOption(TRecoveryOption::fuzzySearch, Action("ActionFuzzySearch")->isChecked());
  // The worker refills the results folder, which the table and the thumbnail collector may list.
  setTableModel(nullptr);
  fRecovery->waitForNoExternalReaders();
  const std::string text = keyword.toStdString();
  // RunWorkerModal returns after the worker is done, so text can be captured by reference.
  RunWorkerModal([this, &text] { fRecovery->startSearchItems(text); });
  // The results folder was chosen while the worker still counted as running, when the table could
  // not read its rows yet: it is read again now that the worker has gone.
  if (fTableModel && fTableModel->Folder() && fTableModel->Folder() == fRecovery->SearchResultsItem())
    FolderTreeChange(SelectedFolderNode());
}

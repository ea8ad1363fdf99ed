/*
 * Builds the window that shows one stored address list at a time and turns its buttons, sheet and
 * drops into changes of those lists. Choosing a list with either control ends in
 * setListTypeWithTag, which starts a load; the load's callback fills m_model, and the table sees
 * those rows through the search filter of m_proxy. The + and − buttons change m_model first and
 * have AddressLists store the change afterwards; a reported failure goes to writeFailed, which
 * loads the shown list again. Dragged rows leave as ids in dragData and come back through
 * AddressListsView to dropOnLists.
 */
#include "views/addresses/RecipientsEditor.h"

#include "core/MessageRecipient.h"
#include "models/AddressLists.h"
#include "platform/Localized.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/ToolbarIcons.h"
#include "shell/WindowController.h"
#include "views/addresses/AddressListModel.h"
#include "views/addresses/AddressScanner.h"
#include "views/addresses/AddressTableView.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragMoveEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// Becomes null by itself when WA_DeleteOnClose destroys the window, so the next open() builds a
// new one and instance() returns null until then.
QPointer<RecipientsEditor> s_editor;

const char *const kFrameKey = "TBVAddressBook Frame";
const char *const kInfoHeightKey = "savedInfoViewHeight";

struct ListInfo {
    int tag;
    QString name;
    QString info;
};

// Both list controls are filled from here in this order, and the information text is looked up
// here. Entries are found by their tag, not their position, so reordering them does not disturb
// setListTypeWithTag.
QList<ListInfo> lists()
{
    return {
        {kWhitelistTag, L("whiteList", "Whitelist"),
         L("whitelistAddressesInfoString", "Add addresses to your whitelist. Incoming mail from these addresses will never be marked as Junk Mail.")},
        {kBlacklistTag, L("blacklist", "Blacklist"),
         L("blacklistAddressesInfoString", "Add addresses to your blacklist. Incoming mail from these addresses will always be marked as Junk Mail.")},
        {kPreviousRecipientsTag, L("autocomplete", "Previous Recipients"),
         L("autocompletedAddressesInfoString", "All addresses that you have sent mail to. Add addresses that you wish to be autocompleted.")},
        {kCollectedAddressesTag, L("collectedAddresses", "Collected Addresses"),
         L("collectedAddressesInfoString", "All addresses collected and stored internally by Tamblevor Mail. They can be dragged onto the other lists.")},
    };
}

// Returns an empty list for null data, a missing format or text that is no JSON array; the callers
// take empty as "not our drag". Entries that are no number or are below 1 are skipped: [5, "7", 0,
// 12] gives 5 and 12.
QList<qint64> idsFromMime(const QMimeData *data)
{
    QList<qint64> ids;
    if (!data || !data->hasFormat(QString::fromLatin1(RecipientsEditor::kRowIDsType)))
        return ids;
    const QJsonDocument doc = QJsonDocument::fromJson(data->data(QString::fromLatin1(RecipientsEditor::kRowIDsType)));
    for (const QJsonValue &value : doc.array())
        if (value.isDouble() && value.toDouble() >= 1)
            ids << qint64(value.toDouble());
    return ids;
}

// The addresses' cell editor: a line with the completions of what is typed.
class CompletingDelegate : public QStyledItemDelegate {
public:
    CompletingDelegate(RecipientsEditor::Completions completions, QObject *parent)
        : QStyledItemDelegate(parent), m_completions(std::move(completions))
    {
    }
    // Starts from the standard editor and adds a completer only if that is a line edit, the cell
    // is in the address column and a completion function was given. Other cells keep the plain
    // editor.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        auto *line = qobject_cast<QLineEdit *>(editor);
        if (!line || !m_completions || index.column() != AddressListModel::AddressColumn)
            return editor;
        // The model and the completer are children of the line edit, so they are destroyed with it
        // when editing ends.
        auto *model = new QStringListModel(line);
        auto *completer = new QCompleter(model, line);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        // The completer filters the supplied strings once more, so a completion that does not
        // contain the typed text is not offered.
        completer->setFilterMode(Qt::MatchContains);
        line->setCompleter(completer);
        const auto completions = m_completions;
        // textEdited fires for the user's typing but not for setText, so loading the cell's value
        // into the editor asks for no completions. The lambda holds its own copy of the function
        // and does not reach back into the delegate.
        QObject::connect(line, &QLineEdit::textEdited, line, [model, completions](const QString &text) {
            model->setStringList(completions(text));
        });
        return editor;
    }

private:
    // May be empty, since open() can be called without completions.
    RecipientsEditor::Completions m_completions;
};

} // namespace

// The list of lists: a drop is taken onto a list's row only, and only from the window's own table.
class AddressListsView : public QListWidget {
public:
    using QListWidget::QListWidget;
    // The one widget whose drags are taken; the editor sets it to its own table. While it is null,
    // drops are refused.
    QPointer<QWidget> acceptedSource;

    // The list under a drop point, or 0 when the point is between rows or off them.
    int listTagAt(const QPoint &pos) const
    {
        QListWidgetItem *item = itemAt(pos);
        if (!item)
            return 0;
        // The top and bottom 3 pixels of a row count as "between rows". For a row 20 pixels high
        // at y 0, bottom() is 19, so y from 3 to 16 hits the list and 0 to 2 or 17 to 19 does not.
        const QRect rect = visualItemRect(item);
        constexpr int kEdge = 3;
        if (pos.y() < rect.top() + kEdge || pos.y() > rect.bottom() - kEdge)
            return 0;
        return item->data(Qt::UserRole).toInt();
    }

    // Whether data dragged from source may be dropped at pos: the window's own rows onto a list.
    bool acceptable(const QMimeData *data, const QObject *source, const QPoint &pos) const
    {
        // A drag from another program has a null source. Testing acceptedSource first keeps that
        // null from matching an unset acceptedSource.
        return acceptedSource && source == acceptedSource && !idsFromMime(data).isEmpty() && listTagAt(pos) != 0;
    }

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // The position is left out here on purpose of the protocol: a widget that ignores the
        // enter event gets no move events, so a drag entering at a row's edge could never become
        // acceptable further in. dragMoveEvent judges the position.
        if (acceptedSource && event->source() == acceptedSource && !idsFromMime(event->mimeData()).isEmpty())
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (acceptable(event->mimeData(), event->source(), event->position().toPoint()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent *event) override
    {
        // The editor repeats the full check in dropOnLists, so a direct call to that method
        // follows the same rules as a real drop. If the view is not inside a RecipientsEditor, the
        // drop is ignored.
        auto *editor = qobject_cast<RecipientsEditor *>(window());
        if (editor && editor->dropOnLists(event->mimeData(), event->source(), event->position().toPoint()))
            event->acceptProposedAction();
        else
            event->ignore();
    }
};

// The completions count only when a window is created; one that is already open keeps those it was
// built with and is just brought to the front.
RecipientsEditor *RecipientsEditor::open(Completions completions)
{
    if (!s_editor) {
        s_editor = new RecipientsEditor(std::move(completions));
        // The geometry is binary, so closeEvent stores it as Base64 text and it is decoded here. A
        // missing value, or one restoreGeometry rejects, leads to the default size of 640 by 420.
        const QByteArray frame = QByteArray::fromBase64(UserDefaults::standard().string(QString::fromLatin1(kFrameKey)).toLatin1());
        const bool restored = !frame.isEmpty() && s_editor->restoreGeometry(frame);
        if (!restored)
            s_editor->resize(640, 420);
        shell::keepWindowOnScreen(s_editor, !restored);
    }
    s_editor->show();
    s_editor->raise();
    s_editor->activateWindow();
    return s_editor;
}

RecipientsEditor *RecipientsEditor::instance()
{
    return s_editor;
}

// The order matters: the widgets are created and filled first, the signals connected next, and the
// first list is chosen last. Filling the controls before connecting them keeps the automatic
// selection of a first entry from starting a load.
RecipientsEditor::RecipientsEditor(Completions completions)
    : QWidget(nullptr, Qt::Window), m_completions(std::move(completions)), m_model(new AddressListModel(this)),
      m_proxy(new QSortFilterProxyModel(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("RecipientsEditor"));
    setWindowTitle(L("addressListsTitle", "Address Lists"));

    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("TBVRecipientsEditorToolbar"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QAction *add = toolbar->addAction(shell::toolbarIcon(QStringLiteral("list-add"), palette()), L("addAddressLabel", "Add"),
                                      this, [this] { addRecipient(); });
    add->setToolTip(L("addAddressToolTip", "Add stored addresses to the list"));
    QAction *remove = toolbar->addAction(shell::toolbarIcon(QStringLiteral("list-remove"), palette()),
                                         L("deleteAddresssLabel", "Delete"), this, [this] { removeRecipient(); });
    remove->setToolTip(L("removeAddressToolTip", "Remove the selected addresses from the list"));
    m_listTypeButton = new QComboBox(toolbar);
    for (const ListInfo &list : lists())
        m_listTypeButton->addItem(list.name, list.tag);
    toolbar->addWidget(m_listTypeButton);
    addFlexibleSpace(toolbar);
    m_searchMode = new QComboBox(toolbar);
    m_searchMode->addItem(L("searchByName", "Name"), int(AddressListModel::NameColumn));
    m_searchMode->addItem(L("searchByAddress", "Address"), int(AddressListModel::AddressColumn));
    toolbar->addWidget(m_searchMode);
    m_searchField = addSearchField(toolbar);

    m_listsTableView = new AddressListsView(this);
    m_listsTableView->setObjectName(QStringLiteral("listsTableView"));
    m_listsTableView->setAcceptDrops(true);
    m_listsTableView->viewport()->setAcceptDrops(true);
    m_listsTableView->setDragDropMode(QAbstractItemView::DropOnly);
    const QIcon folder = shell::toolbarIcon(QStringLiteral("folder"), palette());
    for (const ListInfo &list : lists()) {
        auto *item = new QListWidgetItem(folder, list.name, m_listsTableView);
        item->setData(Qt::UserRole, list.tag);
    }

    auto *table = new AddressTableView(this);
    m_recipientsTableView = table;
    m_recipientsTableView->setObjectName(QStringLiteral("recipientsTableView"));
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Has to agree with the first entry of m_searchMode, because the filter column is changed only
    // when that box's index changes.
    m_proxy->setFilterKeyColumn(AddressListModel::NameColumn);
    // setModel gives the table a new selection model, so the selectionChanged connection further
    // down must be made after this. Setting another model later would leave that connection on the
    // old selection model.
    m_recipientsTableView->setModel(m_proxy);
    m_recipientsTableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_recipientsTableView->setItemDelegate(new CompletingDelegate(m_completions, m_recipientsTableView));
    m_recipientsTableView->horizontalHeader()->setSectionResizeMode(AddressListModel::LockedColumn, QHeaderView::Fixed);
    m_recipientsTableView->horizontalHeader()->resizeSection(AddressListModel::LockedColumn, 24);
    m_recipientsTableView->horizontalHeader()->resizeSection(AddressListModel::AddressColumn, 240);
    table->dragData = [this] { return dragData(); };
    m_listsTableView->acceptedSource = m_recipientsTableView;

    m_addButton = new QToolButton(this);
    m_addButton->setText(QStringLiteral("+"));
    m_addButton->setToolTip(L("newAddressToolTip", "New address"));
    m_removeButton = new QToolButton(this);
    m_removeButton->setText(QStringLiteral("\u2212"));
    m_removeButton->setToolTip(L("removeAddressToolTip", "Remove the selected addresses from the list"));
    // Nothing is selected yet; from here on selectionDidChange decides.
    m_removeButton->setEnabled(false);
    connect(m_addButton, &QToolButton::clicked, this, &RecipientsEditor::addRecipient2);
    connect(m_removeButton, &QToolButton::clicked, this, &RecipientsEditor::removeRecipient);
    auto *infoButton = new QToolButton(this);
    infoButton->setIcon(shell::toolbarIcon(QStringLiteral("dialog-information"), palette()));
    infoButton->setToolTip(L("infoButtonToolTip", "Show or hide what the list is for"));
    connect(infoButton, &QToolButton::clicked, this, &RecipientsEditor::openCloseInfoView);
    m_addressCountField = new QLabel(this);

    m_infoBox = new QFrame(this);
    m_infoBox->setFrameShape(QFrame::StyledPanel);
    m_infoView = new QLabel(m_infoBox);
    m_infoView->setWordWrap(true);
    auto *infoLayout = new QVBoxLayout(m_infoBox);
    infoLayout->addWidget(m_infoView);

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_recipientsTableView, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_addButton);
    buttons->addWidget(m_removeButton);
    buttons->addWidget(m_addressCountField, 1);
    buttons->addWidget(infoButton);
    rightLayout->addLayout(buttons);
    rightLayout->addWidget(m_infoBox);
    auto *split = new QSplitter(this);
    split->addWidget(m_listsTableView);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    // 170 and 470 add up to the default window width of 640. The stretch factor gives extra width
    // to the address side.
    split->setSizes({170, 470});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->addWidget(toolbar);
    layout->addWidget(split, 1);

    connect(m_listsTableView, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when there is no current item; item() then returns null and the shown list
        // stays.
        if (QListWidgetItem *item = m_listsTableView->item(row))
            setListTypeWithTag(item->data(Qt::UserRole).toInt());
    });
    connect(m_listTypeButton, &QComboBox::currentIndexChanged, this, [this](int index) {
        setListTypeWithTag(m_listTypeButton->itemData(index).toInt());
    });
    connect(m_searchField, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterFixedString);
    connect(m_searchMode, &QComboBox::currentIndexChanged, this,
            [this] { m_proxy->setFilterKeyColumn(m_searchMode->currentData().toInt()); });
    connect(m_recipientsTableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RecipientsEditor::selectionDidChange);
    // Queued, so that editingEnded removes rows after the view has finished its own handling of
    // closeEditor and not in the middle of it.
    connect(m_recipientsTableView->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, &RecipientsEditor::editingEnded,
            Qt::QueuedConnection);
    // Counts the proxy's rows, so the label follows the search: if 3 of 40 rows match, it shows 3.
    // A changed filter arrives here as inserted and removed rows, a newly loaded list as a model
    // reset.
    auto updateCount = [this] {
        m_addressCountField->setText(addressCountText(m_proxy->rowCount()));
    };
    connect(m_model, &AddressListModel::writeFailed, this, &RecipientsEditor::writeFailed);
    connect(m_proxy, &QAbstractItemModel::modelReset, this, updateCount);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, updateCount);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, updateCount);

    // Must stay last, as it uses both list controls and the information label. It starts the first
    // load, with generation 1.
    setListTypeWithTag(kWhitelistTag);
}

RecipientsEditor::~RecipientsEditor() = default;

QListWidget *RecipientsEditor::listsView() const
{
    return m_listsTableView;
}

QList<AddressRow> RecipientsEditor::recipients() const
{
    return m_model->rows();
}

// Brings both controls and the information text to the new tag at once; the rows follow when the
// load ends. Choosing the shown list again while nothing is loading reads it afresh.
void RecipientsEditor::setListTypeWithTag(int tag)
{
    // The same list is already on its way. writeFailed clears m_loading beforehand to get past
    // this test.
    if (tag == m_listTag && m_loading)
        return;
    m_listTag = tag;
    // The list of lists and the chooser show the same list.
    for (int row = 0; row < m_listsTableView->count(); ++row)
        if (m_listsTableView->item(row)->data(Qt::UserRole).toInt() == tag && m_listsTableView->currentRow() != row) {
            // Without the blocker, the row change would call this method again before m_loading is
            // set, and a second load of the same list would start. The chooser below is blocked
            // for the same reason.
            const QSignalBlocker block(m_listsTableView);
            m_listsTableView->setCurrentRow(row);
        }
    if (const int index = m_listTypeButton->findData(tag); index >= 0 && index != m_listTypeButton->currentIndex()) {
        const QSignalBlocker block(m_listTypeButton);
        m_listTypeButton->setCurrentIndex(index);
    }
    m_infoView->clear();
    for (const ListInfo &list : lists())
        if (list.tag == tag)
            m_infoView->setText(list.info);
    m_loading = true;
    // Each load remembers its number. If Whitelist is load 1 and Blacklist is chosen before it
    // ends, Blacklist is load 2; the first callback then finds 1 against 2 and returns, leaving
    // m_loading true until the second arrives.
    const int generation = ++m_loadGeneration;
    // Only the last list asked for is shown, whatever order the loads end in.
    AddressLists::load(tag, this, [this, generation, tag](const QList<AddressRow> &rows) {
        if (generation != m_loadGeneration)
            return;
        m_loading = false;
        m_model->setRows(rows);
        // A selection model cleared by a model reset emits no selectionChanged, so the − button is
        // updated by hand.
        selectionDidChange();
        emit listLoaded(tag);
    });
}

QString RecipientsEditor::infoText() const
{
    return m_infoView->text();
}

// False for an empty selection. In the collected list one selected row without the user flag, or
// one no longer in the model, is enough to refuse the whole selection; the other lists allow
// removing what is selected.
bool RecipientsEditor::canRemove() const
{
    const QModelIndexList selected = m_recipientsTableView->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return false;
    if (m_listTag != kCollectedAddressesTag)
        return true;
    // The collected addresses are every row: only the user's own leave it.
    for (const QModelIndex &index : selected)
        if (const AddressRow *row = m_model->rowWithID(index.data(AddressListModel::kRowIDRole).toLongLong());
            !row || !(row->flags & kAddressUser))
            return false;
    return true;
}

void RecipientsEditor::selectionDidChange()
{
    m_removeButton->setEnabled(canRemove());
}

void RecipientsEditor::addRecipient2()
{
    // A load that ends later replaces the model's rows and would take the new entry away during
    // editing.
    if (m_loading)
        return;
    // Shown and edited at once; its row is inserted meanwhile.
    const AddressRow entry = AddressLists::newEntry(m_listTag);
    // Clearing the search comes first: the placeholder might not match the filter, and
    // mapFromSource would then return an invalid index with nothing to select or edit.
    m_searchField->clear();
    m_model->appendRows({entry});
    const QModelIndex index = m_proxy->mapFromSource(m_model->index(m_model->rowCount() - 1, AddressListModel::AddressColumn));
    m_recipientsTableView->selectRow(index.row());
    m_recipientsTableView->setCurrentIndex(index);
    m_recipientsTableView->edit(index);
    // The row carries a provisional id until the insert reports back, then takes the stored one,
    // under which later removals and drags find it. An empty result means that the insert failed.
    AddressLists::insertEntry(entry, this, [this, provisional = entry.id](std::optional<AddressRow> row) {
        if (row)
            m_model->replaceID(provisional, row->id);
        else
            writeFailed();
    });
}

// Any failed change ends here, whichever method asked for it. The view is not rolled back step by
// step: a new load replaces the rows, and its higher generation discards a load still under way.
void RecipientsEditor::writeFailed()
{
    shell::Alerts::show({L("addressListNotSavedTitle", "The address list could not be changed"),
                         L("addressListNotSavedText", "Your last change was not saved. The list shows what is stored."),
                         QString(), QString()});
    // Read again behind every change still queued.
    m_loading = false;
    setListTypeWithTag(m_listTag);
}

// An entry whose address is still the placeholder when editing ends is no entry: it goes again.
void RecipientsEditor::editingEnded()
{

    // Looks through the whole model, not just the cell that was edited, and needs both the user
    // flag and the placeholder text. The ids are gathered first so that no row is removed during
    // the walk.
    QList<qint64> placeholders;
    for (const AddressRow &row : m_model->rows())
        if ((row.flags & kAddressUser) && row.address == AddressLists::placeholderAddress())
            placeholders << row.id;
    for (const qint64 id : placeholders) {
        m_model->removeRowWithID(id);
        AddressLists::remove(id, this, [this](bool ok) {
            if (!ok)
                writeFailed();
        });
    }
}

void RecipientsEditor::removeRecipient()
{
    if (!canRemove())
        return;
    // The ids are read before the first removal, since removing rows changes the selection and
    // shifts the rows below.
    QList<qint64> ids;
    for (const QModelIndex &index : m_recipientsTableView->selectionModel()->selectedRows())
        ids << index.data(AddressListModel::kRowIDRole).toLongLong();
    for (const qint64 id : ids)
        m_model->removeRowWithID(id);
    // Judged again now that the rows are gone from the model.
    selectionDidChange();
    AddressLists::addRemove(false, ids, m_listTag, this, [this](bool ok) {
        if (!ok)
            writeFailed();
    });
}

// Updates the table only when the target is the shown list, but sends the ids to the store in
// either case.
void RecipientsEditor::addRecipientsToList(const QList<qint64> &ids, int tag, const QList<AddressRow> &show)
{
    if (tag == m_listTag) {
        QList<AddressRow> fresh;
        // Rows already in the table are skipped to avoid duplicates. With ids 2 and 3, and 3
        // already shown, only 2 is appended, while both go to addRemove. The loop works on a copy,
        // so the new flags do not touch the caller's rows.
        for (AddressRow row : show)
            if (ids.contains(row.id) && !m_model->rowWithID(row.id)) {
                row.flags = AddressLists::flagsAfter(row.flags, tag, true);
                fresh << row;
            }
        m_model->appendRows(fresh);
    }
    AddressLists::addRemove(true, ids, tag, this, [this](bool ok) {
        if (!ok)
            writeFailed();
    });
}

// A refused drop changes nothing and returns false. Once acceptable() has passed, there is at
// least one id and the tag is not 0.
bool RecipientsEditor::dropOnLists(const QMimeData *data, const QObject *source, const QPoint &pos)
{
    if (!m_listsTableView->acceptable(data, source, pos))
        return false;
    // The shown list stays as it is, whichever list took the rows.
    addRecipientsToList(idsFromMime(data), m_listsTableView->listTagAt(pos));
    return true;
}

// Returns at once with the sheet open; the result arrives through its accepted signal. The dialog
// deletes itself on closing, so a caller must not keep the pointer beyond that.
QDialog *RecipientsEditor::addRecipient()
{
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("addSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(L("addAddressesTitle", "Add Addresses"));
    auto *model = new AddressListModel(sheet);
    auto *table = new AddressTableView(sheet);
    table->setModel(model);
    table->setDragEnabled(false);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->resizeSection(AddressListModel::LockedColumn, 24);
    table->horizontalHeader()->resizeSection(AddressListModel::AddressColumn, 240);
    auto *count = new QLabel(sheet);
    auto *buttons = new QDialogButtonBox(sheet);
    QPushButton *confirm = buttons->addButton(L("addButton", "Add"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    buttons->addButton(QDialogButtonBox::Cancel);
    auto *layout = new QVBoxLayout(sheet);
    layout->addWidget(table, 1);
    layout->addWidget(count);
    layout->addWidget(buttons);
    // Sized from the window: 640 by 420 gives a sheet of 580 by 280.
    sheet->resize(width() - 60, height() * 2 / 3);
    connect(buttons, &QDialogButtonBox::accepted, sheet, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    connect(sheet, &QDialog::accepted, this, [this, table, model] {
        QList<qint64> ids;
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            ids << index.data(AddressListModel::kRowIDRole).toLongLong();
        // The sheet's rows are passed along as `show`, because m_model may not hold the chosen
        // addresses and needs their full data to display them.
        addRecipientsToList(ids, m_listTag, model->rows());
    });
    // The sheet is the context here, not the window, because the callback fills a model and a
    // label that are destroyed with the sheet.
    AddressLists::load(kCollectedAddressesTag, sheet, [model, count](const QList<AddressRow> &rows) {
        model->setRows(rows);
        count->setText(addressCountText(int(rows.size())));
    });
    sheet->open();
    return sheet;
}

// The height is stored when the box is hidden and applied when it is shown again. Without a
// positive stored height the layout decides.
void RecipientsEditor::openCloseInfoView()
{
    UserDefaults &defaults = UserDefaults::standard();
    if (m_infoBox->isVisible()) {
        defaults.setObject(QString::fromLatin1(kInfoHeightKey), double(m_infoBox->height()));
        m_infoBox->hide();
    } else {
        const double height = defaults.doubleValue(QString::fromLatin1(kInfoHeightKey));
        if (height > 0)
            m_infoBox->setFixedHeight(int(height));
        m_infoBox->show();
    }
}

// Carries the selection twice: as full addresses for other drop targets and as row ids for this
// window's lists. Selected rows the model no longer knows are left out of both.
std::unique_ptr<QMimeData> RecipientsEditor::dragData() const
{
    QStringList addresses;
    QJsonArray ids;
    for (const QModelIndex &index : m_recipientsTableView->selectionModel()->selectedRows()) {
        const qint64 id = index.data(AddressListModel::kRowIDRole).toLongLong();
        if (const AddressRow *row = m_model->rowWithID(id)) {
            addresses << MessageRecipient(row->address, row->comment, kRecipientTo).fullAddress();
            // JSON numbers are doubles, which hold whole numbers exactly up to 2^53; idsFromMime
            // converts them back.
            ids.append(double(id));
        }
    }
    if (ids.isEmpty())
        return nullptr;
    std::unique_ptr<QMimeData> data = AddressScanner::mimeDataForAddresses(addresses);
    data->setData(QString::fromLatin1(kRowIDsType), QJsonDocument(ids).toJson(QJsonDocument::Compact));
    return data;
}

// Escape closes the window, as it closes Preferences (every change is already stored); a cell being
// edited or a field that uses the key keeps it.
void RecipientsEditor::keyPressEvent(QKeyEvent *event)
{
    // Any modifier held with Escape passes the key on to QWidget. close() runs closeEvent, so the
    // frame is stored on this way out too.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecipientsEditor::closeEvent(QCloseEvent *event)
{
    // Must happen here, while the window still exists; open() reads the value when it builds the
    // next one.
    UserDefaults::standard().setObject(QString::fromLatin1(kFrameKey), QString::fromLatin1(saveGeometry().toBase64()));
    QWidget::closeEvent(event);
}

} // namespace tbv::views

/*
 * Runs the one rule window and edits the rule list held by the shared TBVRuleManager. Selecting a
 * table row leads through tableViewSelectionDidChange to showRule, and edits come back through
 * ruleDidChange, which stores a rule only when it is complete. m_problem holds what the shown rule
 * lacks and blocks leaving it, moving rules and saving. Table rows and store indexes are the same
 * numbers, so the table is reloaded after each add, removal or move. Saving writes the file;
 * Cancel and the title bar read it again, and each of these ways out goes through finishClosing.
 */
#include "views/rules/RuleEditor.h"

#include "core/Log.h"
#include "core/WindowNotifications.h"
#include "filters/TBVRuleManager.h"
#include "mailmanager/FilterLog.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "views/rules/RuleEditorView.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace tbv::views {


namespace {

// Clears itself if the window is destroyed, and finishClosing clears it earlier, as the window
// closes.
QPointer<RuleEditor> s_ruleEditor;
// The frame of the last closed window, kept in memory for the next one; invalid until a window has
// been closed.
QRect s_saveFrame;
const QString kRulesDefaults = QStringLiteral("rules");
// Marks a drag as coming from a rule table. dropEvent checks for the format and takes the row from
// draggedRow, not from the data.
const QString kRuleRowsType = QStringLiteral("application/x-tbv-rule-rows");

// Rules are moved by the editor, between rows only, and only from this table: a drop from another
// program or onto a row is refused.
class RuleTable : public QTableWidget {
public:
    explicit RuleTable(RuleEditor *editor) : QTableWidget(0, 2, editor), m_editor(editor)
    {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::InternalMove);
        setDragDropOverwriteMode(false);
        setDefaultDropAction(Qt::MoveAction);
        setDropIndicatorShown(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::SelectedClicked);
    }

    // Set in startDrag before the base class runs the drag, since dropEvent is called while that
    // is still going on.
    int draggedRow = -1;

    // A name being typed counts when Save is pressed: the editor's own commit would come later.
    void commitEditing()
    {
        // The persistent index follows its row and turns invalid if the row goes, so a finished or
        // lost edit is simply skipped. Committing changes the item, and itemChanged then passes
        // the name to the store.
        if (QWidget *editor = m_editing.isValid() ? indexWidget(m_editing) : nullptr) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

protected:
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override
    {
        const bool started = QTableWidget::edit(index, trigger, event);
        // Views call edit() for many triggers that open no editor; those must not replace the
        // index of an edit in progress.
        if (started)
            m_editing = index;
        return started;
    }

    QStringList mimeTypes() const override { return {kRuleRowsType}; }

    QMimeData *mimeData(const QList<QTableWidgetItem *> &items) const override
    {
        auto *data = new QMimeData;
        data->setData(kRuleRowsType, QByteArray::number(items.isEmpty() ? -1 : items.first()->row()));
        return data;
    }

    void startDrag(Qt::DropActions actions) override
    {
        draggedRow = currentRow();
        TBVLog("writeRowsWithIndexes #%d", draggedRow);
        QTableWidget::startDrag(actions);
    }

    void dragMoveEvent(QDragMoveEvent *event) override
    {
        // The base class works out the drop indicator position, so it has to run before that
        // position is tested.
        QTableWidget::dragMoveEvent(event);
        if (event->source() != this || dropIndicatorPosition() == OnItem)
            event->ignore();
    }

    // target is a gap between rows, from 0 to rowCount(): the lower edge of row 2 gives 3, and the
    // free space below the rows gives the end. It stays -1 for a drop onto a row or from
    // elsewhere.
    void dropEvent(QDropEvent *event) override
    {
        const QModelIndex over = indexAt(event->position().toPoint());
        int target = -1;
        if (event->source() == this && event->mimeData()->hasFormat(kRuleRowsType)) {
            switch (dropIndicatorPosition()) {
            case AboveItem: target = over.row(); break;
            case BelowItem: target = over.row() + 1; break;
            case OnViewport: target = rowCount(); break;
            case OnItem: break;
            }
        }
        TBVLog("validateDrop #%d", target);
        // The table is not changed here: the editor moves the rule and reloads.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        // Put off until the drag has returned to the event loop, because acceptDrop reloads the
        // table and may run an alert. The window may be gone by then, hence the QPointer.
        if (target >= 0 && draggedRow >= 0)
            QTimer::singleShot(0, m_editor, [editor = QPointer<RuleEditor>(m_editor), from = draggedRow, target] {
                if (editor)
                    editor->acceptDrop(from, target);
            });
    }

private:
    RuleEditor *m_editor;
    QPersistentModelIndex m_editing;
};

// The new name stays in the same folder and keeps the suffix: "a.plist" becomes "a (unreadable
// ...).plist" with the current time. Passing all three values to one arg() call keeps a percent
// sign in the file name from being taken for a placeholder.
QString asideName(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(QStringLiteral("%1 (unreadable %2).%3")
                                   .arg(info.completeBaseName(),
                                        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")),
                                        info.suffix()));
}

} // namespace

// Null while no editor is open.
RuleEditor *RuleEditor::instance()
{
    return s_ruleEditor;
}

// True means the editor may open. Only an unreadable file raises the question; any other state
// passes. Keeping the file, or failing to move it, returns false and leaves the file in place.
bool RuleEditor::prepareRuleFile()
{
    std::shared_ptr<TBVRuleManager> store = TBVRuleManager::ruleManager();
    store->readFromDisk();
    const TBVRuleManager::ReadReport report = store->lastReadReport();
    if (report.state != TBVRuleManager::FileState::Unreadable)
        return true;
    shell::AlertRequest alert;
    alert.messageText = L("ruleFileUnreadableTitle", "The rules cannot be read");
    alert.informativeText = L("ruleFileUnreadable",
                              "The rule file \"%1\" cannot be read: %2. No rule runs and nothing is saved over it. "
                              "Move it aside to start again with the default rule?")
                                .replace(QLatin1String("%1"), store->filePath())
                                .replace(QLatin1String("%2"), report.error);
    alert.defaultButton = L("ruleFileMoveAside", "Move Aside");
    alert.alternateButton = L("ruleFileKeep", "Keep It");
    if (shell::Alerts::run(alert) != shell::AlertDefaultReturn)
        return false;
    const QString aside = asideName(store->filePath());
    if (!QFile::rename(store->filePath(), aside)) {
        shell::AlertRequest failed;
        failed.messageText = alert.messageText;
        failed.informativeText = L("ruleFileNotMoved", "\"%1\" could not be moved aside.").replace(QLatin1String("%1"), store->filePath());
        shell::Alerts::run(failed);
        return false;
    }
    TBVLogString(QStringLiteral("rules: %1 moved aside to %2").arg(store->filePath(), aside));
    // Read again so that the store drops the unreadable state; the constructor adds the default
    // rule if the store is then empty.
    store->readFromDisk();
    return true;
}

RuleEditor *RuleEditor::showEditor()
{
    return showEditor(Options{});
}

// The options count only when a window is created; an open one is brought to the front with those
// it has. Returns null when the rule file is unreadable and was not moved aside.
RuleEditor *RuleEditor::showEditor(Options options)
{
    if (!s_ruleEditor) {
        if (!prepareRuleFile())
            return nullptr;
        s_ruleEditor = new RuleEditor(std::move(options));
    }
    s_ruleEditor->show();
    s_ruleEditor->raise();
    s_ruleEditor->activateWindow();
    return s_ruleEditor;
}

// The row editor refers to m_filters, m_actions and m_sources, so these must be declared ahead of
// m_ruleEditor: members are initialized in the order of declaration, not of this list.
RuleEditor::RuleEditor(Options options)
    : m_options(std::move(options)), m_sources(m_options.sources ? *m_options.sources : RuleEditorSources::standard()),
      m_filters(FilterDefinitions::load(m_options.filtersPath)),
      m_actions(ActionDefinitions::load(m_options.actionsPath)), m_store(TBVRuleManager::ruleManager()),
      m_splitView(new QSplitter(this)), m_rulesTableView(new RuleTable(this)),
      m_ruleEditor(new RuleEditorView(m_filters, m_actions, m_sources)),
      m_ruleEditorContainer(new RuleEditorContainer(m_ruleEditor)),
      m_addButton(new QPushButton(QStringLiteral("+"), this)),
      m_removeButton(new QPushButton(QStringLiteral("\u2212"), this)),
      m_save(new QPushButton(L("ruleEditorSave", "Save"), this)),
      m_cancel(new QPushButton(L("ruleEditorCancel", "Cancel"), this)),
      m_showLog(new QPushButton(L("ruleEditorShowLog", "Show Log"), this)),
      m_enableLog(new QCheckBox(L("ruleEditorEnableLog", "Log rule matches"), this))
{
    assertMainThread("widgets are made and used on the GUI thread");
    // Closing also deletes the window, so a caller must not keep the pointer beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("RuleEditor"));
    setWindowTitle(L("ruleEditorTitle", "Rules"));
    setFlat(true);

    m_rulesTableView->setObjectName(QStringLiteral("m_rulesTableView"));
    m_rulesTableView->setHorizontalHeaderLabels({L("ruleEditorActiveColumn", "On"), L("ruleEditorNameColumn", "Rule")});
    m_rulesTableView->horizontalHeaderItem(0)->setData(Qt::UserRole, QStringLiteral("active"));
    m_rulesTableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_rulesTableView->horizontalHeader()->setStretchLastSection(true);
    m_rulesTableView->verticalHeader()->setVisible(false);
    m_addButton->setToolTip(L("ruleEditorAddTip", "Add a rule"));
    m_removeButton->setToolTip(L("ruleEditorRemoveTip", "Remove the selected rule"));
    for (QPushButton *b : {m_addButton, m_removeButton})
        b->setFixedWidth(32);

    auto *left = new QWidget(m_splitView);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_rulesTableView, 1);
    auto *addRemove = new QHBoxLayout;
    addRemove->addWidget(m_addButton);
    addRemove->addWidget(m_removeButton);
    addRemove->addStretch(1);
    leftLayout->addLayout(addRemove);
    left->setMinimumWidth(120);
    m_splitView->addWidget(left);
    m_splitView->addWidget(m_ruleEditorContainer);
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setChildrenCollapsible(false);
    m_ruleEditorContainer->setMinimumWidth(580);
    m_splitView->setSizes({200, 640});

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_enableLog);
    buttons->addWidget(m_showLog);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    // In a dialog, Return typed into a field presses an auto-default button. Switched off,
    // finishing a name triggers none of these.
    for (QPushButton *b : {m_save, m_cancel, m_showLog, m_addButton, m_removeButton})
        b->setAutoDefault(false);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(m_splitView, 1);
    layout->addLayout(buttons);
    setCentralWidget(central);

    connect(m_rulesTableView, &QTableWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    // Marks and names go to the store at once, even while the shown rule is incomplete. m_loading
    // keeps the items filled in by reloadTable from being written back.
    connect(m_rulesTableView, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // An edit committed after the window let the rules go changes nothing.
        if (m_loading || !m_store)
            return;
        if (item->column() == 0)
            m_store->setRuleActiveAtIndex(item->checkState() == Qt::Checked, item->row());
        else
            m_store->setRuleNameAtIndex(item->text(), item->row());
    });
    connect(m_ruleEditor, &RuleEditorView::contentDidChange, this, [this] { ruleDidChange(); });
    connect(m_addButton, &QPushButton::clicked, this, &RuleEditor::addRule);
    connect(m_removeButton, &QPushButton::clicked, this, &RuleEditor::removeRule);
    connect(m_save, &QPushButton::clicked, this, &RuleEditor::save);
    connect(m_cancel, &QPushButton::clicked, this, &RuleEditor::cancel);
    // Escape is Cancel, as in any dialog (a field's own use of the key comes first).
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, m_cancel, &QPushButton::click);
    connect(m_showLog, &QPushButton::clicked, this, &RuleEditor::showLog);

    // Options may bring their own defaults; save() has to choose the same way, or the log setting
    // would be read from one place and written to another.
    UserDefaults &defaults = m_options.defaults ? *m_options.defaults : UserDefaults::standard();
    m_enableLog->setChecked(UserDefaults::toBool(defaults.dictionary(kRulesDefaults).value(QStringLiteral("logFilter"))));

    reloadTable();
    // An empty store gets the default junk rule, written to the file right away, so Cancel does
    // not take it back. A failed write is logged and the rule stays in memory.
    if (m_store->count() == 0) {
        m_store->addNewRule(TBVRuleManager::defaultJunkMailRule(), QString());
        QString error;
        if (!m_store->saveToDisk(&error))
            TBVLogString(error);
        reloadTable();
    }
    selectRow(0);
    // Called outright because tableViewSelectionDidChange does nothing when the row equals
    // m_shownRow.
    showRule(selectedRow());

    if (s_saveFrame.isValid()) {
        setGeometry(s_saveFrame);
    } else {
        resize(900, 520);
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Without a screen a 1280 by 800 area is assumed. An available area starting at 0, 25 puts
        // the window at 50, 35.
        const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
        move(visible.left() + 50, visible.top() + 10);
    }
}

// Members are destroyed before the base class deletes child widgets. Taking out and deleting the
// central widget here removes the rows while their references still hold.
RuleEditor::~RuleEditor()
{
    // The rows refer to the definitions and sources held here: they go first.
    delete takeCentralWidget();
}

// The table allows a single selected row, so the first range is enough; -1 means none.
int RuleEditor::selectedRow() const
{
    const QList<QTableWidgetSelectionRange> ranges = m_rulesTableView->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

// A row outside the table clears the selection. Otherwise the table's signals are blocked while
// current cell and selection change, and the result is handled by one direct call.
void RuleEditor::selectRow(int row)
{
    if (row < 0 || row >= m_rulesTableView->rowCount()) {
        m_rulesTableView->clearSelection();
        return;
    }
    {
        // One change, looked at once below.
        const QSignalBlocker quiet(m_rulesTableView);
        m_rulesTableView->setCurrentCell(row, 1);
        m_rulesTableView->selectRow(row);
    }
    m_rulesTableView->viewport()->update();
    tableViewSelectionDidChange();
}

void RuleEditor::reloadTable()
{
    // setItem and setCheckState emit itemChanged; with m_loading set these are not taken for
    // edits. The selection handler is silent too, so callers select and show a row afterwards.
    m_loading = true;
    const int count = m_store->count();
    m_rulesTableView->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        auto *active = new QTableWidgetItem;
        active->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled);
        active->setCheckState(m_store->ruleActiveAtIndex(row) ? Qt::Checked : Qt::Unchecked);
        // The table owns its items and deletes the one replaced here, so no item pointer may be
        // kept across a reload.
        m_rulesTableView->setItem(row, 0, active);
        auto *name = new QTableWidgetItem(m_store->ruleNameAtIndex(row));
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
        m_rulesTableView->setItem(row, 1, name);
    }
    m_loading = false;
}

void RuleEditor::tableViewSelectionDidChange()
{
    if (m_loading)
        return;
    const int row = selectedRow();
    // The table tells one change more than once (current cell, then selection); the rule shown
    // stays as it is, with what is being typed into it.
    if (row == m_shownRow)
        return;
    if (!mayLeaveShownRule()) {
        // The shown rule stays shown until it can be saved: leaving it would keep half of its edits.
        m_loading = true;
        selectRow(m_shownRow);
        m_loading = false;
        return;
    }
    showRule(row);
}

// Shows the rule without asking about the one before, so callers check mayLeaveShownRule first or
// know there is nothing to lose. A negative row empties the editor and disables removal.
void RuleEditor::showRule(int row)
{
    m_shownRow = row;
    m_ruleEditor->setContent(row >= 0 ? std::optional<RuleDictionary>(m_store->ruleAtIndex(row)) : std::nullopt);
    // A rule read from the file or just added may already lack a value (the new rule's template does).
    m_problem = row >= 0 ? m_ruleEditor->content().problem : QString();
    m_removeButton->setEnabled(row >= 0 && m_store->ruleCanDeleteAtIndex(row));
}

// Has a visible effect: a refusal shows the alert. With no shown rule, or one no longer in the
// store, there is nothing to hold back.
bool RuleEditor::mayLeaveShownRule()
{
    if (m_problem.isEmpty() || m_shownRow < 0 || m_shownRow >= m_store->count())
        return true;
    refuse(m_problem);
    return false;
}

// m_shownRow must be a valid store index here, as mayLeaveShownRule makes sure.
void RuleEditor::refuse(const QString &problem)
{
    shell::AlertRequest alert;
    alert.messageText = L("ruleNotSavedTitle", "The rules were not saved");
    alert.informativeText = L("ruleNotSaved", "The rule \"%1\" cannot be saved: %2.")
                                .replace(QLatin1String("%1"), m_store->ruleNameAtIndex(m_shownRow))
                                .replace(QLatin1String("%2"), problem);
    shell::Alerts::run(alert);
}

void RuleEditor::ruleDidChange()
{
    const int row = selectedRow();
    // Edits are taken only while selection and shown rule agree; otherwise they would be stored
    // under another rule's index.
    if (row < 0 || row != m_shownRow)
        return;
    const RuleEditorView::Content content = m_ruleEditor->content();
    m_problem = content.problem;
    // The store takes the rule only whole: half of an edit (new actions under the old conditions)
    // would reach the file with the next save of any rule.
    if (m_problem.isEmpty())
        m_store->setRuleAtIndex(content.entries, row);
}

void RuleEditor::addRule()
{
    // Asked before the store is touched: the new rule would otherwise be in the list while the
    // selection could not move to it.
    if (!mayLeaveShownRule())
        return;
    m_store->addNewRule(TBVRuleManager::newRuleTemplate(), L("localizedNewFilterString", "New Filter"));
    reloadTable();
    const int last = m_rulesTableView->rowCount() - 1;
    m_rulesTableView->scrollToItem(m_rulesTableView->item(last, 1));
    selectRow(last);
    // Opens the name for editing at once. save() commits such an open edit before writing.
    m_rulesTableView->editItem(m_rulesTableView->item(last, 1));
}

void RuleEditor::removeRule()
{
    const int row = selectedRow();
    if (row < 0 || !m_store->ruleCanDeleteAtIndex(row))
        return;
    m_store->removeRuleAtIndex(row);
    // What the removed rule lacked no longer matters.
    m_problem.clear();
    // The next rule moves up into the same row number. Without the reset,
    // tableViewSelectionDidChange would take it for the one already shown.
    m_shownRow = -1;
    reloadTable();
    // Selects the rule that moved up, or the new last one: removing row 4 of five leaves four rows
    // and selects row 3.
    selectRow(std::min(row, m_rulesTableView->rowCount() - 1));
    tableViewSelectionDidChange();
}

// targetRow is a gap counted before the move, so count itself is allowed and means the end.
// Returns false when nothing was moved.
bool RuleEditor::acceptDrop(int draggedRow, int targetRow)
{
    TBVLog("acceptDrop from %d to %d", draggedRow, targetRow);
    const int count = m_store->count();
    if (draggedRow < 0 || draggedRow >= count || targetRow < 0 || targetRow > count)
        return false;
    // The gaps above and below a row both leave it in place: row 1 dropped at 1 or 2 changes
    // nothing.
    if (targetRow == draggedRow || targetRow == draggedRow + 1)
        return false; // dropped where it is
    if (!mayLeaveShownRule())
        return false;
    m_shownRow = -1; // the rows move under the editor: the moved rule is shown afresh
    QVariantList rules = m_store->rules();
    const QVariant moved = rules.at(draggedRow);
    rules.insert(targetRow, moved);
    // Inserting first shifts the old entry if the target lies above it. Of A B C D E, moving 1 to
    // 4 gives A B C D B E and removes index 1; moving 3 to 1 gives A D B C D E and removes index
    // 4.
    rules.removeAt(targetRow < draggedRow ? draggedRow + 1 : draggedRow);
    m_store->setRules(rules);
    reloadTable();
    // Moving down, the removal above pulls the rule up by one: from 1 to gap 4 it ends in row 3.
    // Moving up, it sits at the target itself.
    selectRow(targetRow > draggedRow ? targetRow - 1 : targetRow);
    tableViewSelectionDidChange();
    return true;
}

// Returns true once the file is written and the window closed. On false the window stays open with
// its edits.
bool RuleEditor::save()
{
    // Must precede the checks and the write, so that a name still being typed reaches the store.
    static_cast<RuleTable *>(m_rulesTableView)->commitEditing();
    if (!mayLeaveShownRule())
        return false;
    UserDefaults &defaults = m_options.defaults ? *m_options.defaults : UserDefaults::standard();
    // The whole dictionary is read, changed and written back, so other settings under the same key
    // survive.
    QVariantMap settings = defaults.dictionary(kRulesDefaults);
    settings.insert(QStringLiteral("logFilter"), m_enableLog->isChecked());
    // Without "enable" the rules thread would read the rules as off.
    if (!settings.contains(QStringLiteral("enable")))
        settings.insert(QStringLiteral("enable"), true);
    defaults.setObject(kRulesDefaults, settings);
    if (!defaults.synchronize())
        TBVLog("rules: the defaults could not be written yet");
    QString error;
    if (!m_store->saveToDisk(&error)) {
        shell::AlertRequest alert;
        alert.messageText = L("ruleNotSavedTitle", "The rules were not saved");
        alert.informativeText = error;
        shell::Alerts::run(alert);
        return false;
    }
    closeDialog();
    // Posted after closeDialog has let the store go, so a listener asking for the rules does not
    // share this window's copy. The window itself still exists, as closing defers its deletion.
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kRulesDidChangeNotification), this);
    return true;
}

// The store is shared and already holds the edits made here. Reading the file again drops them
// before the window closes.
void RuleEditor::cancel()
{
    m_store->readFromDisk();
    closeDialog();
}

void RuleEditor::showLog()
{
    const QString path = FilterLog::filtersLogFilePath();
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        // Creates the log if it is missing, so that there is something to open. Append leaves the
        // content alone should the file have appeared meanwhile.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            TBVLog("rules: %s could not be made", qPrintable(path));
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Runs once per window, after any last use of m_store. With s_ruleEditor cleared, showEditor can
// make a new window while this one still awaits deletion.
void RuleEditor::finishClosing()
{
    m_closing = true;
    s_saveFrame = geometry();
    s_ruleEditor = nullptr;
    // The next user of the rules reads the file again.
    m_store.reset();
    TBVRuleManager::releaseRuleManager();
}

void RuleEditor::closeDialog()
{
    if (m_closing)
        return;
    // Sets m_closing before close(), so closeEvent does not read through the store that has just
    // been released.
    finishClosing();
    close();
}

void RuleEditor::closeEvent(QCloseEvent *event)
{
    if (!m_closing) {
        // The title bar's close discards like Cancel: nothing unsaved reaches the file.
        m_store->readFromDisk();
        finishClosing();
    }
    event->accept();
}

} // namespace tbv::views

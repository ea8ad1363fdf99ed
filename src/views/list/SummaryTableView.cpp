#include "views/list/SummaryTableView.h"

#include "core/MailFlags.h"
#include "core/PreferenceNotifications.h"
#include "core/TBVPrefs.h"
#include "core/WindowNotifications.h"
#include "database/ListColumns.h"
#include "platform/Localized.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/ConfigWindowController.h"
#include "shell/DrawingHelpers.h"
#include "views/list/CellTextPainter.h"
#include "views/list/ListCells.h"
#include "views/list/MessageListModel.h"
#include "views/list/SentenceSummary.h"
#include "views/list/SummaryTableHeaderView.h"
#include "views/list/ThreadPaneConfigView.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainterPath>
#include <QStyle>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <cmath>

namespace tbv::views {

namespace {
const QString kStandardColumns = QStringLiteral("StandardColumns");
const QString kSummaryColumns = QStringLiteral("SummaryColumns");

// Cells draw their text in the heading band of the row; the view paints the summary lines below.
// A selected row's cells draw no highlight of their own: the view's gradient lies under them, and
// their text turns white over it.
class HeadingDelegate : public QStyledItemDelegate
{
public:
    HeadingDelegate(SummaryTableView *view) : QStyledItemDelegate(view), m_view(view) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem o = option;
        if (m_view->layoutStyle() == SummaryStyle || m_view->animating())
            o.rect.setHeight(std::min<int>(o.rect.height(), int(m_view->summaryInfo().currentHeadingSize() + 0.5)));
        // As the base class draws, with one-line text cells drawn from text laid out once.
        initStyleOption(&o, index);
        QStyle *style = m_view->style();
        if (!m_text.paint(painter, o, style, m_view))
            style->drawControl(QStyle::CE_ItemViewItem, &o, painter, m_view);
    }

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
        // A mark column's picture sits in the middle of its narrow cell.
        if (isImageColumn(index.data(MessageListModel::IdentifierRole).toString())) {
            option->decorationAlignment = Qt::AlignCenter;
            option->decorationSize = QSize(16, 16);
        }
        if (!(option->state & QStyle::State_Selected))
            return;
        option->state &= ~QStyle::State_Selected;
        option->backgroundBrush = Qt::NoBrush;
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            option->palette.setColor(group, QPalette::Text, Qt::white);
            option->palette.setColor(group, QPalette::WindowText, Qt::white);
        }
    }

private:
    SummaryTableView *m_view;
    mutable CellTextPainter m_text;
};

const QString kUseSummaryServices = QStringLiteral("UseAppleSummaryServices");
const QColor kDeferredInInboxColor(255, 192, 192);
const QColor kSummarySelectionGrey(229, 229, 229);
const QColor kSummaryContentColor(85, 85, 85);
constexpr qreal kRowBackgroundInset = 8;
// The subject gets at least this when the list is sized to its width while there is room; columns of
// names give up width down to their own minimum first.
constexpr int kMinSubjectWidth = 120;
constexpr int kMinNameWidth = 70;
constexpr int kFewLettersWidth = 36; // the least a name or the subject gets where the list is narrow

// A column's width in the layout: enough for what it shows (a date and a time, a message number).
qreal layoutWidth(const QString &id)
{
    const ListColumn *column = listColumn(id);
    return column ? column->width : 140;
}

bool isNameColumn(const QString &id)
{
    const ListColumn *column = listColumn(id);
    return column && column->name;
}

// What an unselected row is underlaid with: light red for an unread deferred message still in an
// Inbox, else the message's own colour; invalid for none.
QColor rowBackgroundColor(const MessageRowValues &v)
{
    if (v.defermentCount != 0 && !(v.flags & kMessageSeen) && (v.mailboxFlags & kMailboxInbox))
        return kDeferredInInboxColor;
    // Without a colour of its own a tagged message shows its tag's, lightened so its text stays legible.
    if (v.backgroundColor.isValid() || v.tags.isEmpty())
        return v.backgroundColor;
    const QColor tag = tagRowColor(v.tags);
    return tag.isValid() ? QColor::fromHslF(tag.hslHueF(), tag.hslSaturationF(), std::max(0.8f, tag.lightnessF())) : tag;
}
} // namespace

SummaryTableView::SummaryTableView(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("messageList"));
    setAccessibleName(L("messageListAccessibleName", "Messages"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setWordWrap(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::MoveAction);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tab leaves the list for the next pane.
    setTabKeyNavigation(false);
    m_header = new SummaryTableHeaderView(this);
    setHorizontalHeader(m_header);
    connect(m_header, &SummaryTableHeaderView::configRequested, this, &SummaryTableView::openConfigWindow);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    horizontalHeader()->setMinimumSectionSize(20);
    horizontalHeader()->setAccessibleName(L("messageListHeaderAccessibleName", "Message list columns"));
    setItemDelegate(new HeadingDelegate(this));
    // The view draws the selection itself; the style's row panel beneath each selected cell draws none.
    QPalette noHighlight = palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        noHighlight.setColor(group, QPalette::Highlight, Qt::transparent);
    setPalette(noHighlight);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &SummaryTableView::onHeaderClicked);
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, &SummaryTableView::onSectionMoved);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &SummaryTableView::onSectionResized);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { columnsMenu()->popup(horizontalHeader()->mapToGlobal(pos)); });
    m_animation.setInterval(33);
    connect(&m_animation, &QTimer::timeout, this, [this] { animateOneStep(); });
    applyRowHeight();
    observeConfigPanel();
}

SummaryTableView::~SummaryTableView()
{
    for (quint64 observer : m_observers)
        NotificationCenter::defaultCenter().removeObserver(observer);
    if (shell::ColumnsMenuProvider::active() == this)
        shell::ColumnsMenuProvider::setActive(nullptr);
}

bool SummaryTableView::event(QEvent *event)
{
    // Activation reaches the visible widgets of the window: a list in a hidden tab stays out.
    if (event->type() == QEvent::WindowActivate && isVisible())
        shell::ColumnsMenuProvider::setActive(this);
    else if (event->type() == QEvent::WindowDeactivate && shell::ColumnsMenuProvider::active() == this)
        shell::ColumnsMenuProvider::setActive(nullptr);
    // The selection's colours follow the keyboard focus and the window's activation.
    switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        viewport()->update();
        break;
    default:
        break;
    }
    return QTableView::event(event);
}

void SummaryTableView::showEvent(QShowEvent *event)
{
    QTableView::showEvent(event);
    if (isActiveWindow())
        shell::ColumnsMenuProvider::setActive(this);
    // The window's Next and Previous follow the list it shows: the sort restored before the list
    // was in a window (a restart) or that of a tab brought to the front.
    emit sortIndicatorMayHaveChanged(m_sortAscending);
}

void SummaryTableView::hideEvent(QHideEvent *event)
{
    QTableView::hideEvent(event);
    if (shell::ColumnsMenuProvider::active() == this)
        shell::ColumnsMenuProvider::setActive(nullptr);
}

void SummaryTableView::setListModel(MessageListModel *model)
{
    m_model = model;
    setModel(model);
    adjustTableViewFontSettings(QString());
    horizontalHeader()->setSortIndicator(MessageListModel::columnOf(m_sortKey),
                                          m_sortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    mergeColumnSets();
    restoreActiveTableColumns();
    connect(model, &MessageListModel::pageLoaded, viewport(), qOverload<>(&QWidget::update));
}

void SummaryTableView::applyRowHeight()
{
    setFont(m_summaryInfo.currentHeadingFont());
    verticalHeader()->setDefaultSectionSize(std::max(1, int(m_summaryInfo.currentSize() + 0.5)));
    verticalHeader()->setMinimumSectionSize(1);
    viewport()->update();
}

void SummaryTableView::setLayoutStyle(int style)
{
    if (animating() || style == layoutStyle())
        return;
    m_summaryInfo.setCurrentLayoutStyle(style);
    // Back in the standard style the alignment column has its own title and key again.
    if (style == StandardStyle && !m_alignSortKey.isEmpty()) {
        const bool sortedByChoice = m_sortKey == m_alignSortKey;
        m_alignTitle.clear();
        m_alignSortKey.clear();
        if (sortedByChoice) {
            setSortDescriptor(columnToAlignSummaryToIdenentifier(), m_sortAscending);
            emit sortDescriptorsChanged(m_sortKey, m_sortAscending);
        }
    }
    if (style == StandardStyle || style == SummaryStyle)
        m_animation.start();
    restoreActiveTableColumns();
    emit layoutStyleChanged(style);
}

void SummaryTableView::setNewLayoutStyle()
{
    setLayoutStyle(layoutStyle() == StandardStyle ? SummaryStyle : StandardStyle);
}

bool SummaryTableView::animateOneStep()
{
    const bool more = m_summaryInfo.advanceOneStep();
    if (!more)
        m_animation.stop();
    applyRowHeight();
    return more;
}

QVariantList SummaryTableView::standardColumns() const
{
    if (m_dataSource) {
        const QVariantList set = m_dataSource->tableColumnIdentifiersForStyle(StandardStyle);
        if (!set.isEmpty())
            return set;
    }
    return UserDefaults::standard().array(kStandardColumns);
}

QVariantList SummaryTableView::summaryColumns() const
{
    if (m_dataSource) {
        const QVariantList set = m_dataSource->tableColumnIdentifiersForStyle(SummaryStyle);
        if (!set.isEmpty())
            return set;
    }
    return UserDefaults::standard().array(kSummaryColumns);
}

void SummaryTableView::setStandardColumns(const QVariantList &set)
{
    if (m_dataSource)
        m_dataSource->setTableColumnIdentifiers(set, StandardStyle);
    UserDefaults::standard().setObject(kStandardColumns, set);
}

void SummaryTableView::setSummaryColumns(const QVariantList &set)
{
    if (m_dataSource)
        m_dataSource->setTableColumnIdentifiers(set, SummaryStyle);
    UserDefaults::standard().setObject(kSummaryColumns, set);
    SummaryLayoutInfo::activeTableColumnsChanged();
}

QVariantList SummaryTableView::currentColumns() const
{
    return layoutStyle() == SummaryStyle ? summaryColumns() : standardColumns();
}

void SummaryTableView::setCurrentColumns(const QVariantList &set)
{
    if (layoutStyle() == SummaryStyle)
        setSummaryColumns(set);
    else
        setStandardColumns(set);
}

void SummaryTableView::mergeColumnSets()
{
    QList<LayoutColumn> layout;
    for (const QString &id : MessageListModel::columnIdentifiers()) {
        const bool narrow = isImageColumn(id);
        layout.append({id, columnTitle(id), narrow ? 22.0 : layoutWidth(id)});
    }
    setStandardColumns(mergeColumnSet(standardColumns(), layout, defaultStandardStyleColumnIdentifiers()));
    setSummaryColumns(mergeColumnSet(summaryColumns(), layout, defaultSummaryStyleColumnIdentifiers()));
}

void SummaryTableView::restoreActiveTableColumns()
{
    if (!m_model)
        return;
    const QVariantList set = currentColumns();
    if (set.isEmpty())
        return;
    m_reorderingColumns = true;
    QHeaderView *header = horizontalHeader();
    int visual = 0;
    for (const QVariant &v : set) {
        const QVariantMap entry = v.toMap();
        const int logical = MessageListModel::columnOf(entry.value(QStringLiteral("identifier")).toString());
        if (logical < 0)
            continue; // a column this table does not have
        const bool active = entry.value(QStringLiteral("active")).toBool();
        header->setSectionHidden(logical, !active);
        const int from = header->visualIndex(logical);
        if (from != visual)
            header->moveSection(from, visual);
        ++visual;
        if (active && entry.contains(QStringLiteral("width")))
            header->resizeSection(logical, std::max(20, int(entry.value(QStringLiteral("width")).toDouble())));
    }
    m_reorderingColumns = false;
    if (m_columnsMenu) {
        delete m_columnsMenu;
        m_columnsMenu = nullptr;
    }
    sizeColumnsToFit();
}

int SummaryTableView::dateColumnWidth() const
{
    QFont bold = font();
    bold.setBold(true);
    // A date of another day, two-digit day and hour: the longest the list writes.
    const QString sample = listDateText(QDateTime(QDate(2000, 12, 28), QTime(22, 58, 58)), QDateTime(QDate(2001, 1, 1), QTime(12, 0)));
    return QFontMetrics(bold).horizontalAdvance(sample) + 16;
}

void SummaryTableView::sizeColumnsToFit()
{
    QHeaderView *header = horizontalHeader();
    const int subject = MessageListModel::columnOf(columnToAlignSummaryToIdenentifier());
    const int available = viewport()->width();
    if (!m_model || subject < 0 || header->isSectionHidden(subject) || available <= 0)
        return;
    QHash<QString, int> wanted;
    for (const QVariant &v : currentColumns()) {
        const QVariantMap entry = v.toMap();
        if (entry.contains(QStringLiteral("width")))
            wanted.insert(entry.value(QStringLiteral("identifier")).toString(), int(entry.value(QStringLiteral("width")).toDouble()));
    }
    QList<std::pair<int, int>> widths; // logical column, width
    int others = 0, room = 0;
    for (const QString &id : shownColumnIdentifiers()) {
        const int logical = MessageListModel::columnOf(id);
        if (logical == subject)
            continue;
        int width = std::max(20, wanted.value(id, header->sectionSize(logical)));
        // A date keeps room for its whole text in the list's font, bold as an unread row has it.
        if (id == QLatin1String("dateReceived") || id == QLatin1String("dateSent"))
            width = std::max(width, dateColumnWidth());
        widths.append({logical, width});
        others += width;
        if (isNameColumn(id))
            room += std::max(0, width - kMinNameWidth);
    }
    // Too narrow: the name columns give up width in proportion to what they have above their minimum.
    const int deficit = kMinSubjectWidth - (available - others);
    if (deficit > 0 && room > 0) {
        for (auto &[logical, width] : widths) {
            if (!isNameColumn(MessageListModel::columnIdentifiers().at(logical)))
                continue;
            const int give = std::min(width - kMinNameWidth, int(std::ceil(double(deficit) * (width - kMinNameWidth) / room)));
            if (give > 0) {
                width -= give;
                others -= give;
            }
        }
    }
    int subjectWidth = available - others;
    if (subjectWidth < kMinSubjectWidth) {
        // Narrower still (the list beside the message): the subject, then the names, go down to a
        // few letters ended by an ellipsis, rather than the date being cut at the list's edge.
        subjectWidth = std::max(subjectWidth, kFewLettersWidth);
        int over = others + subjectWidth - available;
        for (auto &[logical, width] : widths) {
            if (over <= 0)
                break;
            if (!isNameColumn(MessageListModel::columnIdentifiers().at(logical)))
                continue;
            const int give = std::min(over, width - kFewLettersWidth);
            if (give > 0) {
                width -= give;
                others -= give;
                over -= give;
            }
        }
        subjectWidth = std::max(kFewLettersWidth, available - others);
    }
    m_fittingColumns = true;
    for (const auto &[logical, width] : widths)
        if (header->sectionSize(logical) != width)
            header->resizeSection(logical, width);
    header->resizeSection(subject, subjectWidth);
    m_fittingColumns = false;
}

bool SummaryTableView::viewportEvent(QEvent *event)
{
    const bool handled = QTableView::viewportEvent(event);
    // The window's size and the vertical scroller's coming and going both change the width.
    if (event->type() == QEvent::Resize)
        sizeColumnsToFit();
    return handled;
}

QStringList SummaryTableView::shownColumnIdentifiers() const
{
    QStringList out;
    const QHeaderView *header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!header->isSectionHidden(logical))
            out << MessageListModel::columnIdentifiers().at(logical);
    }
    return out;
}

void SummaryTableView::updateTableColumnsState()
{
    if (!m_appDidFinishLaunching || !m_model)
        return;
    const QVariantList set = currentColumns();
    if (set.isEmpty())
        return;
    const QStringList shown = shownColumnIdentifiers();
    QList<double> widths;
    for (const QString &id : shown)
        widths << horizontalHeader()->sectionSize(MessageListModel::columnOf(id));
    setCurrentColumns(updatedColumnSet(set, shown, widths));
}

void SummaryTableView::activateTableColumnWithIdentifier(const QString &identifier, bool saveAsPartOfState)
{
    const int logical = MessageListModel::columnOf(identifier);
    if (logical < 0 || !horizontalHeader()->isSectionHidden(logical))
        return;
    horizontalHeader()->setSectionHidden(logical, false);
    if (saveAsPartOfState)
        updateTableColumnsState();
    SummaryLayoutInfo::activeTableColumnsChanged();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kSummaryTableViewDidActivateTableColumn), this,
                                             {{QString::fromLatin1(kSummaryTableViewColumnKey), identifier}});
}

void SummaryTableView::deactivateTableColumnWithIdentifier(const QString &identifier, bool saveAsPartOfState)
{
    const int logical = MessageListModel::columnOf(identifier);
    if (logical < 0 || horizontalHeader()->isSectionHidden(logical))
        return;
    // A column the set marks active stays unless the change is saved.
    if (saveAsPartOfState || !columnIsActive(currentColumns(), identifier)) {
        horizontalHeader()->setSectionHidden(logical, true);
        if (saveAsPartOfState)
            updateTableColumnsState();
    }
    SummaryLayoutInfo::activeTableColumnsChanged();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kSummaryTableViewDidDeactivateTableColumn), this,
                                             {{QString::fromLatin1(kSummaryTableViewColumnKey), identifier}});
}

QMenu *SummaryTableView::columnsMenu()
{
    if (m_columnsMenu)
        return m_columnsMenu;
    m_columnsMenu = new QMenu(L("configureColumns", "Configure Columns"), this);
    m_columnsMenu->setObjectName(QStringLiteral("columnsMenu"));
    // Order and check marks follow the standard set in both styles.
    for (const QVariant &v : standardColumns()) {
        const QVariantMap entry = v.toMap();
        const QString id = entry.value(QStringLiteral("identifier")).toString();
        if (MessageListModel::columnOf(id) < 0)
            continue;
        QAction *action = m_columnsMenu->addAction(columnTitle(id));
        action->setCheckable(true);
        action->setChecked(!horizontalHeader()->isSectionHidden(MessageListModel::columnOf(id)));
        action->setData(id);
        connect(action, &QAction::toggled, this, [this, id](bool on) {
            if (on) {
                activateTableColumnWithIdentifier(id, true);
            } else {
                deactivateTableColumnWithIdentifier(id, true);
                emit columnDeactivatedByUser(id);
            }
        });
    }
    return m_columnsMenu;
}

void SummaryTableView::setSortDescriptor(const QString &key, bool ascending)
{
    m_sortKey = key;
    m_sortAscending = ascending;
    const int column = MessageListModel::columnOf(key);
    horizontalHeader()->blockSignals(true);
    horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    horizontalHeader()->blockSignals(false);
    emit sortIndicatorMayHaveChanged(ascending);
}

void SummaryTableView::onHeaderClicked(int section)
{
    const QString key = sortKeyForColumn(section);
    if (key.isEmpty())
        return;
    // The same column again turns the direction; another column starts descending for dates.
    const bool ascending = key == m_sortKey ? !m_sortAscending : !key.startsWith(QLatin1String("date"));
    setSortDescriptor(key, ascending);
    emit sortDescriptorsChanged(key, ascending);
}

void SummaryTableView::onSectionMoved(int logical, int, int newVisual)
{
    if (m_reorderingColumns)
        return;
    QString next;
    for (int visual = newVisual + 1; visual < horizontalHeader()->count(); ++visual) {
        const int l = horizontalHeader()->logicalIndex(visual);
        if (!horizontalHeader()->isSectionHidden(l)) {
            next = MessageListModel::columnIdentifiers().at(l);
            break;
        }
    }
    setCurrentColumns(moveColumnEntry(currentColumns(), MessageListModel::columnIdentifiers().at(logical), next));
}

void SummaryTableView::onSectionResized(int logical, int, int)
{
    // Only resizes by the user's hand are kept; the subject then takes up the difference.
    if (m_reorderingColumns || m_fittingColumns || !horizontalHeader()->underMouse() || QGuiApplication::mouseButtons() == Qt::NoButton)
        return;
    updateTableColumnsState();
    if (MessageListModel::columnIdentifiers().value(logical) != columnToAlignSummaryToIdenentifier())
        sizeColumnsToFit();
}

void SummaryTableView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && event->button() == Qt::LeftButton) {
        const QString id = MessageListModel::columnIdentifiers().at(index.column());
        if (id == QLatin1String("junk") || id == QLatin1String("unseen")) {
            emit markColumnClicked(index.row(), id);
            return;
        }
        emit userMovedSelection();
    } else if (event->button() == Qt::RightButton) {
        // Told first, so the selection the click makes is the one kept for the folder.
        emit userMovedSelection();
        if (!index.isValid())
            clearSelection();
        else if (!selectionModel()->isRowSelected(index.row(), {}))
            selectRow(index.row());
        return;
    }
    QTableView::mousePressEvent(event);
}

void SummaryTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        emit openRequested(index.row());
}

void SummaryTableView::contextMenuEvent(QContextMenuEvent *event)
{
    emit contextMenuWanted(event->globalPos());
    event->accept();
}

void SummaryTableView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && (event->modifiers() & Qt::ControlModifier)) {
        event->ignore(); // the tab view switches tabs
        return;
    }
    switch (event->key()) {
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        emit deletePressed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter opens the selected message as a double click does.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            if (const QModelIndex current = currentIndex(); current.isValid() && selectionModel()->isRowSelected(current.row(), {}))
                emit openRequested(current.row());
            return;
        }
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        emit userMovedSelection();
        break;
    default:
        break;
    }
    QTableView::keyPressEvent(event);
}

// Home and End go to the first and the last message: the table's own go along the row, to its
// first and last column, which means nothing in a list of messages selected by whole rows.
QModelIndex SummaryTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    if ((cursorAction == MoveHome || cursorAction == MoveEnd) && model() && model()->rowCount() > 0) {
        const int column = currentIndex().isValid() ? currentIndex().column() : horizontalHeader()->logicalIndexAt(0);
        return model()->index(cursorAction == MoveHome ? 0 : model()->rowCount() - 1, qMax(column, 0));
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

// ---------------------------------------------------------------- sort-by choice

QString SummaryTableView::headerTitle(int logical) const
{
    const QString id = MessageListModel::columnIdentifiers().value(logical);
    if (!m_alignTitle.isEmpty() && id == columnToAlignSummaryToIdenentifier())
        return m_alignTitle;
    return columnTitle(id);
}

QString SummaryTableView::sortKeyForColumn(int logical) const
{
    const QString id = MessageListModel::columnIdentifiers().value(logical);
    if (!m_alignSortKey.isEmpty() && id == columnToAlignSummaryToIdenentifier())
        return m_alignSortKey;
    return id;
}

void SummaryTableView::setAlignmentColumnChoice(const QString &title, const QString &key)
{
    const bool own = key == columnToAlignSummaryToIdenentifier();
    m_alignTitle = own ? QString() : title;
    m_alignSortKey = own ? QString() : key;
    // Text keys sort ascending unless the list already sorts by this key.
    const bool ascending = key == m_sortKey ? m_sortAscending : true;
    setSortDescriptor(key, ascending);
    emit sortDescriptorsChanged(key, ascending);
    horizontalHeader()->viewport()->update();
}

// ---------------------------------------------------------------- drag image

void SummaryTableView::startDrag(Qt::DropActions supportedActions)
{
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty() || !model())
        return;
    QMimeData *data = model()->mimeData(rows);
    if (!data)
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    QPointF offset;
    const QImage image = dragImageForRowsWithIndexes(int(rows.size()), &offset);
    if (!image.isNull()) {
        drag->setPixmap(QPixmap::fromImage(image));
        // The picture's middle, moved by the offset, lies under the pointer.
        const QSizeF size = image.deviceIndependentSize();
        drag->setHotSpot(QPoint(int(size.width() / 2 - offset.x()), int(size.height() / 2 - offset.y())));
    }
    drag->exec(supportedActions, defaultDropAction());
}

QImage SummaryTableView::countImageForCount(int count, qreal scale)
{
    UserDefaults &defaults = UserDefaults::standard();
    QString fontName = defaults.string(QStringLiteral("MessageCountFont"));
    if (fontName.isEmpty()) {
        fontName = QStringLiteral("Helvetica-Bold");
        defaults.setObject(QStringLiteral("MessageCountFont"), fontName);
    }
    int fontSize = defaults.integer(QStringLiteral("MessageCountFontSize"));
    if (fontSize == 0) {
        fontSize = 11;
        defaults.setObject(QStringLiteral("MessageCountFontSize"), fontSize);
    }
    // "Family-Bold" names the bold face of the family.
    QFont font(fontName.section(QLatin1Char('-'), 0, 0));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(fontName.endsWith(QLatin1String("-Bold"), Qt::CaseInsensitive));
    font.setPixelSize(fontSize);
    const QString text = QString::number(count);
    const QFontMetricsF metrics(font);
    const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
    const QSizeF size(std::ceil(textSize.width() + 17 + 2), std::ceil(textSize.height() + 2));
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF outer(QPointF(0, 0), size);
    p.setBrush(QColor(170, 170, 204));
    p.drawRoundedRect(outer, 0.45 * outer.height(), 0.45 * outer.height());
    const QRectF inner = outer.adjusted(1, 1, -1, -1);
    p.setBrush(QColor(216, 240, 252));
    p.drawRoundedRect(inner, 0.45 * (inner.y() + inner.height()), 0.45 * (inner.y() + inner.height()));
    p.setFont(font);
    p.setPen(QColor(85, 102, 136));
    p.drawText(QRectF(1 + (inner.width() - textSize.width()) / 2, 1 + (inner.height() - textSize.height()) / 2,
                      textSize.width(), textSize.height()),
               Qt::AlignCenter, text);
    return image;
}

QImage SummaryTableView::dragImageForRowsWithIndexes(int count, QPointF *offset) const
{
    // One message, or a stack of them.
    const QIcon icon = style()->standardIcon(count < 2 ? QStyle::SP_FileIcon : QStyle::SP_FileDialogDetailedView);
    return dragImage(icon, count, devicePixelRatioF(), offset);
}

QImage SummaryTableView::dragImage(const QIcon &icon, int count, qreal scale, QPointF *offset)
{
    constexpr int kIconSize = 32;
    const QImage badge = count > 1 ? countImageForCount(count, scale) : QImage();
    const QSizeF badgeSize = badge.isNull() ? QSizeF(0, 0) : badge.deviceIndependentSize();
    const QSizeF size(kIconSize + badgeSize.width(), kIconSize);
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setOpacity(0.6);
    icon.paint(&p, QRect(0, 0, kIconSize, kIconSize));
    if (count > 1) {
        if (offset)
            offset->setX(size.width() / 2 - kIconSize / 2.0);
        p.setOpacity(1.0);
        p.drawImage(QPointF(size.width() - badgeSize.width(), kIconSize / 2.0 - badgeSize.height() / 2), badge);
    }
    return image;
}

// ---------------------------------------------------------------- configuration panel

shell::ConfigWindowController *SummaryTableView::configWindowController()
{
    if (!m_configWindowController)
        m_configWindowController = std::make_unique<shell::ConfigWindowController>(new ThreadPaneConfigView);
    return m_configWindowController.get();
}

void SummaryTableView::openConfigWindow()
{
    emit configRequested();
    shell::ConfigWindowController *controller = configWindowController();
    if (controller->isOpen())
        return;
    // Top-right corner on the top-right corner of the window's content.
    auto *window = qobject_cast<QMainWindow *>(this->window());
    const QWidget *content = window && window->centralWidget() ? window->centralWidget() : this;
    controller->openOverWindow(this, content->mapToGlobal(QPoint(content->width(), 0)), [this] { configWindowClosed(); },
                               [this](float alpha) { animateOneFrame(alpha); });
}

void SummaryTableView::animateOneFrame(float alpha)
{
    shell::ConfigWindowController::setDisabledContentAlpha(this, alpha);
}

void SummaryTableView::configWindowClosed()
{
    if (m_configWindowController)
        m_configWindowController->restoreWindowContent(this);
}

void SummaryTableView::observeConfigPanel()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Lines above 0 ask for the summary style, 0 for the standard one.
    m_observers.push_back(center.addObserver(
        QString::fromLatin1(kSummaryTableViewConfigViewDidChangeNumberOfLines), nullptr, [this](const Notification &) {
            const int lines = int(TBVPrefs::floatForKey(QStringLiteral("SummaryContentNumberOfLines")));
            if (lines > 0 && layoutStyle() == StandardStyle)
                setLayoutStyle(SummaryStyle);
            else if (lines == 0 && layoutStyle() == SummaryStyle)
                setLayoutStyle(StandardStyle);
            applyRowHeight();
        }));
    m_observers.push_back(center.addObserver(QString::fromLatin1(kSummaryTableViewConfigViewDidChangeActiveTableColumn),
                                             nullptr, [this](const Notification &) { restoreActiveTableColumns(); }));
    m_observers.push_back(center.addObserver(QString::fromLatin1(kSummaryTableViewConfigViewDidChangeUseAppleSummaryServices),
                                             nullptr, [this](const Notification &) { viewport()->update(); }));
    for (const char *name : {kPrefsFontsColorsChangedMessageFont, kPrefsFontsColorsChangedMessageFontSize,
                             kPrefsFontsColorsChangedMessageListFont, kPrefsFontsColorsChangedMessageListFontSize,
                             kPrefsViewingChangedDisplayUnreadMessagesWithBold,
                             kPrefsChangedUseGraphsForMessageSizes})
        m_observers.push_back(center.addObserver(QLatin1String(name), nullptr,
                                                 [this](const Notification &n) { adjustTableViewFontSettings(n.name); }));
}

void SummaryTableView::adjustTableViewFontSettings(const QString &notification)
{
    if (notification.startsWith(QLatin1String(kPrefsFontsColorsChangedMessageFont)) && layoutStyle() != SummaryStyle)
        return;
    if (m_model) {
        // Unset, unread messages are bold.
        const QVariant bold = UserDefaults::standard().object(QStringLiteral("DisplayUnreadMessagesWithBoldEnabled"));
        m_model->boldUnread = !bold.isValid() || UserDefaults::toBool(bold);
        m_model->graphSizes = TBVPrefs::boolForKey(QStringLiteral("useGraphsForMessageSizes"));
    }
    if (!animating())
        m_summaryInfo.initializeIVars();
    applyRowHeight();
}

// ---------------------------------------------------------------- drawing

QRect SummaryTableView::rectOfRow(int row) const
{
    // The full width of the table, as wide as the viewport at least.
    return QRect(-horizontalOffset(), rowViewportPosition(row), std::max(horizontalHeader()->length(), viewport()->width()),
                 rowHeight(row));
}

bool SummaryTableView::isRowSelected(int row) const
{
    return selectionModel() && selectionModel()->isRowSelected(row, rootIndex());
}

std::pair<int, int> SummaryTableView::rowsInClip(const QRect &clip) const
{
    // Below the last row, the clip ends with the model.
    const int first = rowAt(clip.top()), last = rowAt(clip.bottom());
    return {first, last < 0 && m_model ? m_model->rowCount() - 1 : last};
}

void SummaryTableView::paintEvent(QPaintEvent *event)
{
    const QRect clip = event->rect();
    const auto [first, last] = rowsInClip(clip);
    {
        QPainter p(viewport());
        highlightSelectionInClipRect(p, clip);
        for (int row = first; first >= 0 && row <= last; ++row) {
            const MessageRowValues *v = m_model ? m_model->valuesAt(row) : nullptr;
            if (!v || isRowSelected(row))
                continue;
            const QColor color = rowBackgroundColor(*v);
            if (color.isValid())
                drawRowBackground(p, row, color);
        }
    }
    QTableView::paintEvent(event);
    // While rows shrink back from the summary style their summary part shrinks with them.
    const bool summaryShown = layoutStyle() == SummaryStyle
                              || m_summaryInfo.current(SummaryLayoutInfo::SubHeadingFontSize)
                                     != m_summaryInfo.ending(SummaryLayoutInfo::SubHeadingFontSize);
    if (!summaryShown || first < 0)
        return;
    QPainter p(viewport());
    for (int row = first; row <= last; ++row)
        drawSummaryForRow(p, row);
}

void SummaryTableView::drawRowBackground(QPainter &p, int row, const QColor &color)
{
    const QRectF rect = QRectF(rectOfRow(row)).adjusted(kRowBackgroundInset, 0, -kRowBackgroundInset, 0);
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    QPainterPath path;
    shell::appendRoundedRectangle(path, 0.45 * rect.height(), rect);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, color);
    p.restore();
}

bool SummaryTableView::highlightIsActive() const
{
    // The list has the keyboard in the active window.
    return hasFocus() && isActiveWindow();
}

void SummaryTableView::highlightSelectionInClipRect(QPainter &p, const QRect &clip)
{
    if (!selectionModel() || !m_model)
        return;
    const bool active = highlightIsActive();
    const QColor top = active ? QColor(102, 153, 238) : QColor(128, 160, 204);
    const QColor bottom = active ? QColor(68, 136, 221) : QColor(112, 144, 187);
    const bool summary = layoutStyle() == SummaryStyle;
    const qreal headingHeight =
        shell::rowHeightForFont(SummaryLayoutInfo::defaultHeadingFontName(),
                                m_summaryInfo.current(SummaryLayoutInfo::HeadingFontSize))
        + 2;
    // Only the rows in the clip: a selection of every row of a large mailbox costs nothing here.
    const auto [first, last] = rowsInClip(clip);
    p.save();
    for (int row = first; first >= 0 && row <= last; ++row) {
        if (!isRowSelected(row))
            continue;
        QRectF rect = rectOfRow(row);
        if (summary) {
            p.fillRect(rect, kSummarySelectionGrey);
            rect.setHeight(std::min(rect.height(), headingHeight));
        }
        // The table's y grows downwards: the first colour is at the top, which the helper's angle of
        // 90 (bottom to top) gives with the colours swapped.
        shell::drawLinearGradientInRect(p, rect, bottom, top, 90, 1.0);
    }
    p.restore();
}

QString SummaryTableView::summarizeContentString(const QString &text) const
{
    return summarizeText(text, SummaryLayoutInfo::defaultSummaryNumberOfContentLines());
}

qreal SummaryTableView::spanRightOf(int column) const
{
    // Up to the next column shown to its right (the date), else to the viewport's edge.
    const QHeaderView *header = horizontalHeader();
    for (int visual = column >= 0 ? header->visualIndex(column) + 1 : header->count(); visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!isColumnHidden(logical) && columnWidth(logical) > 0)
            return columnViewportPosition(logical);
    }
    return viewport()->width();
}

void SummaryTableView::drawSummaryForRow(QPainter &p, int row)
{
    const MessageRowValues *v = m_model ? m_model->valuesAt(row) : nullptr;
    if (!v)
        return; // not loaded yet: blank
    SummaryLayoutInfo &info = m_summaryInfo;
    const QRect rect = rectOfRow(row);
    const int alignColumn = MessageListModel::columnOf(columnToAlignSummaryToIdenentifier());
    const qreal x = alignColumn >= 0 && !isColumnHidden(alignColumn) ? columnViewportPosition(alignColumn) : rect.left();
    const qreal width = viewport()->width() - x;
    // The sender gets a line of its own unless it is shown as a column (then its line has no room).
    const int senderColumn = MessageListModel::columnOf(subHeadingTableColumnIdentifier());
    if ((senderColumn < 0 || isColumnHidden(senderColumn)) && info.currentSubHeadingSize() > 0 && !v->sender.isEmpty()) {
        // Within the aligned column's span: a long sender ends in an ellipsis before the date.
        const qreal senderWidth = std::min(width, spanRightOf(alignColumn) - x) - 6;
        if (senderWidth > 0) {
            const QFont font = info.currentSubHeadingFont();
            p.setFont(font);
            p.setPen(palette().color(QPalette::Text));
            p.drawText(QRectF(x + 3, rect.top() + info.currentHeadingSize(), senderWidth, info.currentSubHeadingSize()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                       QFontMetricsF(font).elidedText(v->sender, Qt::ElideRight, senderWidth));
        }
    }
    QString text = m_model->index(row, 0).data(MessageListModel::SummaryRole).toString();
    if (text.isEmpty())
        return;
    if (TBVPrefs::boolForKey(kUseSummaryServices))
        text = m_model->summarizedSummary(v->uid, SummaryLayoutInfo::defaultSummaryNumberOfContentLines());
    const qreal height = rect.height() - info.currentHeadingSizePlusSubHeadingSize();
    if (width <= 0 || height <= 0)
        return;
    // One layout serves every row: only the lines that fit the content area are laid out and drawn.
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    m_contentLayout.setTextOption(option);
    m_contentLayout.setFont(info.currentContentFont());
    m_contentLayout.setText(text);
    const qreal spacing = info.current(SummaryLayoutInfo::ContentSpacingInner);
    int fitting = 0;
    qreal y = 0;
    m_contentLayout.beginLayout();
    for (QTextLine line = m_contentLayout.createLine(); line.isValid(); line = m_contentLayout.createLine()) {
        line.setLineWidth(width);
        if (y + line.height() > height)
            break;
        line.setPosition(QPointF(0, y));
        y += line.height() + spacing;
        ++fitting;
    }
    m_contentLayout.endLayout();
    p.setPen(kSummaryContentColor);
    const QPointF origin(x, rect.top() + info.currentHeadingSizePlusSubHeadingSize());
    for (int i = 0; i < fitting; ++i)
        m_contentLayout.lineAt(i).draw(&p, origin);
}

} // namespace tbv::views

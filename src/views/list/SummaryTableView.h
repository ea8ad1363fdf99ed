#pragma once
// The message list: a table over the list model in a standard style (one line a message) or a
// summary style (heading, sender line and content lines), with one column set per style, a header
// whose right click offers the columns, a sort indicator, and a short animation between styles. While
// its window is active and it is shown, its columns menu is the one the main menu's Columns shows.
#include "shell/ColumnsMenu.h"
#include "views/list/ColumnSets.h"
#include "views/list/SummaryLayoutInfo.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tbv::shell {
class ConfigWindowController;
}

namespace tbv::views {

class MessageListModel;
class SummaryTableHeaderView;

// Where the per-folder column sets live (the thread pane); the user defaults are the fallback.
class SummaryTableViewDataSource
{
public:
    virtual ~SummaryTableViewDataSource() = default;
    virtual QVariantList tableColumnIdentifiersForStyle(int style) = 0;
    virtual void setTableColumnIdentifiers(const QVariantList &set, int style) = 0;
};

class SummaryTableView : public QTableView, public shell::ColumnsMenuProvider
{
    Q_OBJECT
public:
    explicit SummaryTableView(QWidget *parent = nullptr);
    ~SummaryTableView() override;

    void setListModel(MessageListModel *model);
    MessageListModel *listModel() const { return m_model; }
    void setColumnDataSource(SummaryTableViewDataSource *source) { m_dataSource = source; }

    int layoutStyle() const { return m_summaryInfo.currentLayoutStyle(); }
    void setLayoutStyle(int style);
    // 100 becomes 101, anything else 100.
    void setNewLayoutStyle();
    SummaryLayoutInfo &summaryInfo() { return m_summaryInfo; }
    bool animating() const { return m_animation.isActive(); }
    // Steps the style animation at once (tests step it without waiting).
    bool animateOneStep();

    // Column sets of the two styles (per-folder set first, then the user defaults).
    QVariantList standardColumns() const;
    QVariantList summaryColumns() const;
    void setStandardColumns(const QVariantList &set);
    void setSummaryColumns(const QVariantList &set);
    QVariantList currentColumns() const;
    void setCurrentColumns(const QVariantList &set);
    // Merges both stored sets with the table's columns (at set-up).
    void mergeColumnSets();
    // Shows, orders and sizes the columns as the current style's set says.
    void restoreActiveTableColumns();
    // Shown columns and widths back into the current style's set.
    void updateTableColumnsState();
    void activateTableColumnWithIdentifier(const QString &identifier, bool saveAsPartOfState);
    void deactivateTableColumnWithIdentifier(const QString &identifier, bool saveAsPartOfState);
    QStringList shownColumnIdentifiers() const;
    // Sizes the shown columns to the list's width: each keeps its set's width and the subject takes
    // the rest; where too little is left, the name columns give some of theirs. Dates and marks keep
    // theirs, so they stay readable in a narrow window.
    void sizeColumnsToFit();
    // What a date column needs for its text.
    int dateColumnWidth() const;
    // The header's columns menu: one checkable item per column.
    QMenu *columnsMenu();
    QMenu *columnHeaderMenu() override { return columnsMenu(); }
    void setAppDidFinishLaunching(bool finished) { m_appDidFinishLaunching = finished; }

    // The engraved header with the configuration button and the sort-by pop-up.
    SummaryTableHeaderView *summaryHeader() const { return m_header; }
    // A column's header title and sort key: the alignment column's follow the sort-by choice in the
    // summary style; every other column's are its own.
    QString headerTitle(int logical) const;
    QString sortKeyForColumn(int logical) const;
    // The sort-by choice: the alignment column's title and key, and the list sorted by that key alone.
    void setAlignmentColumnChoice(const QString &title, const QString &key);
    // The list's configuration panel (the header's button): made on first use, its top-right corner on
    // that of the window's content, which dims while it is open.
    shell::ConfigWindowController *configWindowController();
    void openConfigWindow();
    void configWindowClosed();
    void animateOneFrame(float alpha);

    // Drag image: the mailbox picture, with a badge of the count for two or more rows; `offset` (the
    // picture's offset from the pointer) moves by half the badge so the picture stays under it.
    QImage dragImageForRowsWithIndexes(int count, QPointF *offset) const;
    // The same over any picture (32 points square) at a scale.
    static QImage dragImage(const QIcon &icon, int count, qreal scale, QPointF *offset);
    // The badge: the number in a light blue rounded box with a darker rim. Font and size come from the
    // "MessageCountFont" and "MessageCountFontSize" defaults, written with their defaults when unset.
    QImage countImageForCount(int count) const { return countImageForCount(count, devicePixelRatioF()); }
    static QImage countImageForCount(int count, qreal scale);

    // Drawing, beneath the cells: the selection's gradient (over the heading line only in the summary
    // style, grey beneath the rest), and a rounded background under an unselected row whose message
    // is an unread deferred one in an Inbox (light red) or has a colour of its own. Above the cells:
    // the summary part (sender line and content lines) of a summary row.
    QRect rectOfRow(int row) const;
    void highlightSelectionInClipRect(QPainter &painter, const QRect &clip);
    void drawRowBackground(QPainter &painter, int row, const QColor &color);
    void drawSummaryForRow(QPainter &painter, int row);
    // Where the span of a column ends on the right: the next shown column's left edge, else the viewport's.
    qreal spanRightOf(int column) const;
    // The blue gradient while the list has the keyboard in the active window, grey-blue otherwise.
    bool highlightIsActive() const;
    // The content's "SummaryContentNumberOfLines" most important sentences (uncached).
    QString summarizeContentString(const QString &text) const;

    // Sort: the key of the first descriptor and its direction.
    QString sortKey() const { return m_sortKey; }
    bool sortAscending() const { return m_sortAscending; }
    void setSortDescriptor(const QString &key, bool ascending);

signals:
    void sortDescriptorsChanged(const QString &key, bool ascending);
    void layoutStyleChanged(int style);
    // A click in a column that toggles a mark (junk, unseen): the row and the column identifier.
    void markColumnClicked(int row, const QString &identifier);
    void userMovedSelection();
    void deletePressed();
    void openRequested(int row);
    // A right click (or the menu key) in the list, after the click chose the rows: global position.
    void contextMenuWanted(const QPoint &globalPosition);
    void sortIndicatorMayHaveChanged(bool ascending);
    void columnDeactivatedByUser(const QString &identifier);
    void configRequested();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;

private:
    void applyRowHeight();
    // The first and last rows a repaint of `clip` covers (first -1 for none).
    std::pair<int, int> rowsInClip(const QRect &clip) const;
    bool isRowSelected(int row) const;
    void observeConfigPanel();
    // The list's fonts, unread style and size graphs from the preferences again (a notification of
    // the message font counts only in the summary style).
    void adjustTableViewFontSettings(const QString &notification);
    void onHeaderClicked(int section);
    void onSectionMoved(int logical, int oldVisual, int newVisual);
    void onSectionResized(int logical, int oldSize, int newSize);

    MessageListModel *m_model = nullptr;
    SummaryTableViewDataSource *m_dataSource = nullptr;
    SummaryLayoutInfo m_summaryInfo;
    QTimer m_animation;
    bool m_reorderingColumns = false;
    bool m_fittingColumns = false;
    bool m_appDidFinishLaunching = true;
    QString m_sortKey = QStringLiteral("dateReceived");
    bool m_sortAscending = false;
    QMenu *m_columnsMenu = nullptr;
    QTextLayout m_contentLayout; // reused for the content lines of every summary row
    SummaryTableHeaderView *m_header = nullptr;
    std::unique_ptr<shell::ConfigWindowController> m_configWindowController;
    std::vector<quint64> m_observers;
    QString m_alignTitle, m_alignSortKey; // the sort-by choice; empty: the column's own
};

} // namespace tbv::views

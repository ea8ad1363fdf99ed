#pragma once
// The message list's column header: a grey gradient, engraved titles in bevelled cells, pictures for the
// narrow mark columns, the sort indicator kept clear of the configuration button at the right end, and,
// in the summary style, an invisible sort-by pop-up over the column the summary lines align to.
#include <QHeaderView>
#include <QPointer>
#include <QRectF>

class QToolButton;

namespace tbv::views {

class SummaryTableView;

class SummaryTableHeaderView : public QHeaderView
{
    Q_OBJECT
public:
    static constexpr int kHeight = 20;

    explicit SummaryTableHeaderView(SummaryTableView *table);

    // Where the configuration button was last drawn (empty before the first drawing).
    QRectF configOpenImageRect() const { return m_configOpenImageRect; }
    QToolButton *sortByButton() const { return m_sortByButton; }
    // The sort-by pop-up's choice: the alignment column's title and sort key become the item's.
    void sort(const QString &title);
    // Puts the pop-up over the alignment column, or takes it away (standard style, a column being
    // dragged, the sender shown as a column).
    void placeSortByButton();

    // The engraved title: a light copy one point below the dark text.
    static void drawText(QPainter *painter, const QString &text, const QRectF &rect, const QFont &font,
                         bool rightAligned);
    static QFont titleFont();

signals:
    void configRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void drawFrame(QPainter *painter, const QRectF &f, bool lastWithScroller) const;

    SummaryTableView *m_table;
    QRectF m_configOpenImageRect;
    QToolButton *m_sortByButton = nullptr;
    bool m_draggingColumn = false;
};

} // namespace tbv::views

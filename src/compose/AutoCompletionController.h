#pragma once
// The data of the contacts' completion popup (AutoCompletionView) and how its rows are drawn.
//
// An entry is a map: "image" (QImage: the person's picture, or a drawn generic person when there is
// none), "text" ("First Last <address>", an absent name as ""), "firstName", "lastName",
// "address". The controller is the table's model: one row per entry; column 0 ("image") gives the
// picture, column 1 ("text") the text.
//
// Threads: main thread. Ownership: the controller and delegate are children of their view.
#include "core/ContactsStore.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QStyledItemDelegate>
#include <QVariantMap>

namespace tbv::compose {

class AutoCompletionController : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kImageColumn = 0;
    static constexpr int kTextColumn = 1;

    explicit AutoCompletionController(QObject *parent = nullptr);

    // One entry per non-empty address of each person, people in the store's order.
    static QList<QVariantMap> entriesFromContacts(const ContactsStore &contacts);
    // The picture of a person without one.
    static QImage defaultPersonImage();

    const QList<QVariantMap> &abEntries() const { return m_abEntries; }
    void setAbEntries(const QList<QVariantMap> &entries);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QVariantMap> m_abEntries;
};

// Rows are 20 high, with 10 between them. The picture shows on selected rows only; the text is white, vertically centred,
// cut at its end, and 6 points larger on selected rows (both fonts made once, from the first cell
// drawn, and shared by every popup).
class AutoCompletionTableViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kImageMaximumWidth = 30;
    static constexpr int kSelectedFontGrowth = 6;
    // Space between columns and between rows, half on each side of a cell.
    static constexpr int kIntercellWidth = 5;
    static constexpr int kIntercellHeight = 10;

    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The text fonts of unselected and selected rows (after the first row was drawn).
    static QFont textFont(bool selected, const QFont &firstCellFont);
};

} // namespace tbv::compose

#pragma once
// Draws one folder row: the grey row background with the group separators and the dotted line
// between accounts, the icon, the unread badge (alert colours for an Inbox with deferred unread
// messages) and the name with its shadow. Everything is drawn in device-independent units, so it
// stays sharp at any screen scale.
#include <QStyledItemDelegate>

namespace tbv {

class FolderPaneCell : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    // Row height: group rows 20 (first) or 24; else the larger of text and icon height.
    static int rowHeight(bool groupRow, bool firstRow, int fontSize, int iconHeight);
    // The badge's width for a count in a font, 0 for no badge.
    static int badgeWidth(int count, const QFont &font);
    // Where the name is drawn in a row rectangle (after icon and badge); empty when it does not fit.
    static QRect nameRect(const QStyleOptionViewItem &option, const QModelIndex &index);
    static QFont badgeFont();
    static QFont nameFont(bool groupOrAccount);
};

} // namespace tbv

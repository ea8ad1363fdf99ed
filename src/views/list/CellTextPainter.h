#pragma once
// Draws a list cell that shows one line of text and nothing else, as the style's item-view cell draws
// it (background brush, text inset by the focus frame's margin, elided, aligned, in the palette's text
// colour), from text laid out once and kept. The style lays a cell's text out three times on every
// paint (its size, its place, the drawing), which is most of the list's time while scrolling; the
// cells of one screen repaint with the same texts again and again.
//
// Threads: GUI thread only (one painter per view). Ownership: the painter owns its laid-out texts
// and forgets them all when it holds too many or the font changes.
// Cells it does not draw (a picture, a check box, wrapped or several lines, right-to-left, an editor
// open) are left to the style: paint answers false and draws nothing.
#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

class QPainter;
class QStyle;
class QStyleOptionViewItem;
class QWidget;

namespace tbv::views {

class CellTextPainter
{
public:
    // How many laid-out texts are kept: a few screens of cells.
    static constexpr int kMaxTexts = 4096;

    // Draws the cell the option describes (initialised from the model as the delegate does) when it
    // is a one-line text cell; false, having drawn nothing, otherwise.
    bool paint(QPainter *painter, const QStyleOptionViewItem &option, const QStyle *style, const QWidget *widget);
    // Whether the cell is one this painter draws.
    static bool draws(const QStyleOptionViewItem &option);
    int keptTexts() const { return int(m_regular.texts.size() + m_other.texts.size()); }

private:
    struct Laid {
        QStaticText text;
        qreal width = 0;
    };
    struct FontTexts {
        QFont font;
        bool used = false;
        QHash<QString, Laid> texts;
    };
    const Laid &laid(const QString &text, const QFont &font);

    // The list's two fonts, regular and bold (unread rows): each keeps its own texts.
    FontTexts m_regular;
    FontTexts m_other;
};

} // namespace tbv::views

/*
 * Builds a tool button that draws its own icon and opens a menu on press. The title list is the
 * source and the menu is derived from it: each added title changes the list, then the menu is
 * rebuilt.
 */
#include "shell/ActionButton.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tbv::shell {

QIcon ActionButton::gearIcon()
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal c = size / 2.0, outer = size * 0.46, inner = size * 0.34;
        QPainterPath gear;
        for (int i = 0; i < 16; ++i) {
            const qreal a = i * M_PI / 8;
            // Sixteen points 22.5 degrees apart on alternating radii give eight teeth; at size 16
            // the radii are 7.36 and 5.44.
            const qreal r = (i % 2) ? inner : outer;
            const QPointF point(c + r * std::cos(a), c + r * std::sin(a));
            i ? gear.lineTo(point) : gear.moveTo(point);
        }
        gear.closeSubpath();
        gear.addEllipse(QPointF(c, c), size * 0.14, size * 0.14);
        // Odd-even filling leaves the centre circle, which lies inside the outline, as a hole.
        gear.setFillRule(Qt::OddEvenFill);
        p.fillPath(gear, QColor(70, 70, 70));
        icon.addPixmap(pixmap);
    }
    return icon;
}

ActionButton::ActionButton(QWidget *parent) : QToolButton(parent)
{
    setIcon(gearIcon());
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setPopupMode(QToolButton::InstantPopup);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    setAccessibleName(QStringLiteral("Action"));
    // Has to precede the first title, as rebuildMenu works on menu().
    setMenu(new QMenu(this));
    for (const QString &title : {QString(), QStringLiteral("Bcc Address Field"), QString(), QStringLiteral("Customize...")})
        addItemWithTitle(title);
}

void ActionButton::addItemWithTitle(const QString &title)
{
    // Adding A, B and A again leaves B, A; the menu then lists A alone.
    m_titles.removeAll(title);
    m_titles << title;
    rebuildMenu();
}

void ActionButton::rebuildMenu()
{
    menu()->clear();
    for (int i = 1; i < m_titles.size(); ++i)
        menu()->addAction(m_titles[i]);
}

} // namespace tbv::shell

/*
 * Paints the panel in the palette's window colour, with a line one pixel wide down its left edge.
 */
#include "views/toolbox/SiblingPanel.h"

#include <QPainter>

namespace tbv::views {

SiblingPanel::SiblingPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("siblingPanel"));
}

void SiblingPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.fillRect(QRect(0, 0, 1, height()), palette().mid());
}

} // namespace tbv::views

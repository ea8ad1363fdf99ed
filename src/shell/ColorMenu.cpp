/*
 * Builds a menu of seven preset colours and reports the choice to a delegate that it does not own.
 * The constructor fixes the order of the actions, and choose relies on that order, separators
 * included, to tell a preset from the dialog entry and the reset entry. A colour travels as the
 * data of its action, while later changes in the colour dialog take a separate path through
 * colorWheelChanged.
 */
#include "shell/ColorMenu.h"

#include "platform/Localized.h"

#include <QColorDialog>
#include <QPainter>

namespace tbv::shell {

namespace {
const QRgb kText[7] = {0x009000, 0xD0AA00, 0xF38518, 0xD51F11, 0x825B97, 0x4275C2, 0x6C788D};
const QRgb kBackground[7] = {0xCCF4A6, 0xFCF097, 0xF9C987, 0xF69791, 0xD5B4E6, 0xA2CAFF, 0xC8D0DB};
} // namespace

QColor ColorMenu::colorAt(Table table, int index)
{
    if (index < 0 || index > 6)
        return QColor();
    return QColor(table == TextColors ? kText[index] : kBackground[index]);
}

QImage ColorMenu::swatch(const QColor &color, qreal pixelRatio)
{
    // At a ratio of 2 the image has 48 x 24 pixels. Setting the ratio before painting keeps the
    // coordinates below in points.
    QImage image((QSizeF(24, 12) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::black);
    QPainter p(&image);
    p.fillRect(QRectF(1, 1, 22, 10), color);
    return image;
}

ColorMenu::ColorMenu(const QColor &initial, Table table, ColorMenuDelegate *delegate, bool addReset, QWidget *parent)
    : QMenu(parent), m_table(table), m_delegate(delegate)
{
    // The translation must keep eight names in this order, parted by a comma and a space; value()
    // gives an empty title for a missing colour name instead of failing.
    const QStringList titles =
        L("colorNamesString", "Green, Yellow, Orange, Red, Purple, Blue, Gray, Other...").split(QStringLiteral(", "));
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    bool matched = false;
    for (int i = 0; i < 7; ++i) {
        QAction *item = addAction(titles.value(i));
        const QColor c = colorAt(table, i);
        item->setIcon(QIcon(QPixmap::fromImage(swatch(c, ratio))));
        item->setData(c);
        item->setCheckable(true);
        // rgba() includes the alpha, so a translucent version of a preset does not match and is
        // shown under the last colour entry instead.
        if (initial.isValid() && initial.rgba() == c.rgba()) {
            item->setChecked(true);
            m_selected = i;
            matched = true;
        }
    }
    addSeparator();
    QAction *other = addAction(titles.value(7, QStringLiteral("Other...")));
    other->setCheckable(true);
    if (!initial.isValid()) {
        actions().at(3)->setChecked(true); // Red
        m_selected = 3;
    } else if (!matched) {
        other->setIcon(QIcon(QPixmap::fromImage(swatch(initial, ratio))));
        other->setData(initial);
        other->setChecked(true);
        m_selected = kOtherIndex;
    }
    if (addReset) {
        addSeparator();
        addAction(L("colorMenuReset", "Reset"));
    }
    connect(this, &QMenu::triggered, this, [this](QAction *item) { choose(int(actions().indexOf(item))); });
}

void ColorMenu::choose(int index)
{
    if (!m_delegate)
        return;
    // Separators count as actions: presets are 0 to 6, a separator is 7, this entry 8, the next
    // separator 9 and Reset 10.
    if (index == kOtherIndex) {
        auto *dialog = new QColorDialog(actions().value(index)->data().value<QColor>(), parentWidget());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog is not modal and outlives this call; with the menu as receiver, the
        // connection ends if the menu is destroyed first.
        connect(dialog, &QColorDialog::currentColorChanged, this, &ColorMenu::colorWheelChanged);
        dialog->show();
        m_delegate->colorMenuSelectionDidChange(this, actions().value(index)->data().value<QColor>());
        return;
    }
    if (index == kResetIndex && actions().size() > kResetIndex) {
        m_delegate->resetColor(this);
        return;
    }
    if (index >= 0 && index < actions().size())
        m_delegate->colorMenuSelectionDidChange(this, actions().at(index)->data().value<QColor>());
}

void ColorMenu::colorWheelChanged(const QColor &color)
{
    if (m_delegate)
        m_delegate->colorWheelSelectionDidChange(this, color);
}

} // namespace tbv::shell

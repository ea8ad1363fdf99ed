#pragma once
// Colour menus: seven named colours with swatches, "Other..." (the colour dialog) and, in menus
// that offer it, "Reset". Choices go to a delegate.
#include <QColor>
#include <QMenu>
#include <QPointer>

class QComboBox;

namespace tbv::shell {

class ColorMenu;

class ColorMenuDelegate {
public:
    virtual ~ColorMenuDelegate() = default;
    virtual void colorMenuSelectionDidChange(ColorMenu *menu, const QColor &color) = 0;
    virtual void colorWheelSelectionDidChange(ColorMenu *menu, const QColor &color) = 0;
    virtual void resetColor(ColorMenu *menu) = 0;
};

class ColorMenu : public QMenu {
    Q_OBJECT
public:
    enum Table { TextColors = 100, BackgroundColors = 101 };
    static constexpr int kOtherIndex = 8;
    static constexpr int kResetIndex = 10;

    // initial: the colour to show chosen (invalid: none, Red is selected).
    ColorMenu(const QColor &initial, Table table, ColorMenuDelegate *delegate, bool addReset = false,
              QWidget *parent = nullptr);

    static QColor colorAt(Table table, int index);
    // The swatch: 24 x 12, black with the colour inside a 1-point frame.
    static QImage swatch(const QColor &color, qreal pixelRatio = 1.0);
    // The item shown as chosen.
    int selectedIndex() const { return m_selected; }
    Table table() const { return m_table; }

    // An item was chosen (by index in the menu).
    void choose(int index);
    // The colour dialog's colour changed after "Other...".
    void colorWheelChanged(const QColor &color);

private:
    Table m_table;
    ColorMenuDelegate *m_delegate;
    int m_selected = -1;
};

} // namespace tbv::shell

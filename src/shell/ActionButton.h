#pragma once
// The small gear pull-down: a borderless icon that highlights while pressed and opens its menu. Its
// items are the titles added in order, a title added again moving to the end; the first item is the
// pull-down's title and is not listed in the menu.
#include <QStringList>
#include <QToolButton>

namespace tbv::shell {

class ActionButton : public QToolButton {
    Q_OBJECT
public:
    explicit ActionButton(QWidget *parent = nullptr);

    // As a pop-up button adds an item: one item per title.
    void addItemWithTitle(const QString &title);
    QStringList itemTitles() const { return m_titles; }
    // The gear, as drawn when enabled or disabled.
    static QIcon gearIcon();

private:
    void rebuildMenu();
    QStringList m_titles;
};

} // namespace tbv::shell

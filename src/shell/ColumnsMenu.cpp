#include "shell/ColumnsMenu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace tbv::shell {

namespace {
ColumnsMenuProvider *s_active = nullptr;
}

void ColumnsMenuProvider::setActive(ColumnsMenuProvider *provider)
{
    s_active = provider;
}

ColumnsMenuProvider *ColumnsMenuProvider::active()
{
    return s_active;
}

bool copyColumnsMenu(QMenu *menu)
{
    QMenu *header = s_active ? s_active->columnHeaderMenu() : nullptr;
    if (!header)
        return false;
    menu->clear();
    for (QAction *original : header->actions()) {
        if (original->isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction *copy = menu->addAction(original->icon(), original->text());
        copy->setCheckable(original->isCheckable());
        copy->setChecked(original->isChecked());
        copy->setEnabled(original->isEnabled());
        copy->setData(original->data());
        // The header menu may delete its action while the copy still exists; the copy then does
        // nothing.
        QPointer<QAction> target(original);
        QObject::connect(copy, &QAction::triggered, copy, [target] {
            if (target)
                target->trigger();
        });
    }
    return true;
}

} // namespace tbv::shell

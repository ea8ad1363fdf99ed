#include "shell/CustomizableToolbar.h"

#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

namespace tbv::shell {

namespace {

bool isSpace(const QString &id)
{
    return id == QLatin1String(kSpaceItem) || id == QLatin1String(kFlexibleSpaceItem) ||
           id == QLatin1String(kSeparatorItem);
}

} // namespace

CustomizableToolbar::CustomizableToolbar(QMainWindow *window, const QString &identifier, const QString &title,
                                         const QStringList &defaultIdentifiers, const QStringList &allowedIdentifiers,
                                         UserDefaults &defaults)
    : QObject(window), m_window(window), m_defaults(defaults), m_identifier(identifier),
      m_defaultIdentifiers(defaultIdentifiers), m_allowedIdentifiers(allowedIdentifiers)
{
    assertMainThread("widgets are made and used on the GUI thread");
    m_toolbar = new QToolBar(title, window);
    m_toolbar->setObjectName(identifier);
    m_toolbar->setAccessibleName(title);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_toolbar, &QToolBar::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(m_toolbar);
        menu.addAction(L("customizeToolbar", "Customize Toolbar..."), this, [this] { customizeToolbar(); });
        menu.exec(m_toolbar->mapToGlobal(at));
    });
}

void CustomizableToolbar::addItem(const QString &identifier, QAction *item)
{
    m_items[identifier] = item;
}

void CustomizableToolbar::restoreItemIdentifiers()
{
    QStringList saved;
    for (const QVariant &v : m_defaults.array(m_identifier))
        saved << v.toString();
    m_identifiers = saved.isEmpty() ? m_defaultIdentifiers : saved;
    layOut();
}

QAction *CustomizableToolbar::itemForIdentifier(const QString &identifier) const
{
    auto it = m_items.find(identifier);
    return it == m_items.end() ? nullptr : it->second;
}

void CustomizableToolbar::layOut()
{
    m_toolbar->clear();
    qDeleteAll(m_spacers); // the spacers' own actions and widgets
    m_spacers.clear();
    for (const QString &id : m_identifiers) {
        if (id == QLatin1String(kSeparatorItem)) {
            m_spacers << m_toolbar->addSeparator();
        } else if (isSpace(id)) {
            auto *spacer = new QWidget(m_toolbar);
            if (id == QLatin1String(kFlexibleSpaceItem))
                spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            else
                spacer->setFixedWidth(12);
            m_spacers << m_toolbar->addWidget(spacer);
        } else if (QAction *item = itemForIdentifier(id)) {
            m_toolbar->addAction(item);
        }
    }
}

void CustomizableToolbar::setItemIdentifiers(const QStringList &identifiers)
{
    QStringList chosen;
    for (const QString &id : identifiers) {
        if (m_allowedIdentifiers.contains(id) && (isSpace(id) || !chosen.contains(id)))
            chosen << id;
    }
    m_identifiers = chosen;
    layOut();
    QVariantList list;
    for (const QString &id : chosen)
        list << id;
    m_defaults.setObject(m_identifier, list);
}

void CustomizableToolbar::showHideToolbar()
{
    m_toolbar->setVisible(!m_toolbar->isVisible());
}

QString CustomizableToolbar::labelFor(const QString &id) const
{
    if (QAction *a = itemForIdentifier(id))
        return a->text();
    if (id == QLatin1String(kSeparatorItem))
        return L("toolbarSeparator", "Separator");
    if (id == QLatin1String(kFlexibleSpaceItem))
        return L("toolbarFlexibleSpace", "Flexible Space");
    return L("toolbarSpace", "Space");
}

QDialog *CustomizableToolbar::customizeToolbar()
{
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return m_dialog;
    }
    auto *dialog = new QDialog(m_window);
    m_dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("customizeToolbarDialog"));
    dialog->setWindowTitle(L("customizeToolbar", "Customize Toolbar"));
    auto *available = new QListWidget(dialog);
    auto *current = new QListWidget(dialog);
    available->setObjectName(QStringLiteral("availableToolbarItems"));
    current->setObjectName(QStringLiteral("currentToolbarItems"));
    available->setAccessibleName(L("availableToolbarItems", "Available items"));
    current->setAccessibleName(L("currentToolbarItems", "Toolbar items"));
    current->setDragDropMode(QAbstractItemView::InternalMove);
    auto addRow = [this](QListWidget *list, const QString &id) {
        auto *row = new QListWidgetItem(labelFor(id), list);
        row->setData(Qt::UserRole, id);
        if (QAction *a = itemForIdentifier(id))
            row->setIcon(a->icon());
    };
    for (const QString &id : m_allowedIdentifiers)
        addRow(available, id);
    for (const QString &id : m_identifiers)
        addRow(current, id);

    auto *add = new QPushButton(L("toolbarAdd", "Add"), dialog);
    auto *remove = new QPushButton(L("toolbarRemove", "Remove"), dialog);
    auto *reset = new QPushButton(L("toolbarDefaultSet", "Default Set"), dialog);
    add->setObjectName(QStringLiteral("addToolbarItem"));
    remove->setObjectName(QStringLiteral("removeToolbarItem"));
    reset->setObjectName(QStringLiteral("defaultToolbarItems"));
    connect(add, &QPushButton::clicked, dialog, [available, current, addRow] {
        if (QListWidgetItem *row = available->currentItem())
            addRow(current, row->data(Qt::UserRole).toString());
    });
    connect(remove, &QPushButton::clicked, dialog, [current] { delete current->currentItem(); });
    connect(reset, &QPushButton::clicked, dialog, [this, current, addRow] {
        current->clear();
        for (const QString &id : m_defaultIdentifiers)
            addRow(current, id);
    });
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this, current] {
        QStringList ids;
        for (int i = 0; i < current->count(); ++i)
            ids << current->item(i)->data(Qt::UserRole).toString();
        setItemIdentifiers(ids);
    });

    auto *middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(add);
    middle->addWidget(remove);
    middle->addWidget(reset);
    middle->addStretch();
    auto *lists = new QHBoxLayout;
    lists->addWidget(available);
    lists->addLayout(middle);
    lists->addWidget(current);
    auto *layout = new QVBoxLayout(dialog);
    layout->addLayout(lists);
    layout->addWidget(buttons);
    // Room for every item of the longest list without scrolling.
    dialog->resize(dialog->sizeHint().expandedTo(QSize(520, 460)));
    dialog->open();
    return dialog;
}

} // namespace tbv::shell

/*
 * Shows the tags manager's tags as table rows and writes each edit back to the tag, then has the
 * manager save. The link between table and tags is m_shown, the list taken at the last fill: row n
 * of the table is its element n, and the handlers look tags up there. Adding, removing and
 * choosing a colour end by filling the table again, which renews that list. A flag held during the
 * fill keeps the table's own change signals from being taken for edits by the user.
 */
#include "views/prefs/TagsPreferences.h"

#include "models/TagsManager.h"
#include "platform/Localized.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tbv::views {

namespace {

// The order must match the header labels and the column count of 3 given to the table in the
// constructor.
enum Column { NameColumn, ColorColumn, CommentColumn };

QColor qColorOf(const std::optional<TagColor> &c)
{
    return c ? QColor::fromRgbF(float(c->red), float(c->green), float(c->blue), float(c->alpha)) : QColor();
}

} // namespace

TBVTagsPreferences::TBVTagsPreferences(QWidget *parent)
    : PreferencePane(parent), m_table(new QTableWidget(0, 3, this)), m_add(new QPushButton(QStringLiteral("+"), this)),
      m_remove(new QPushButton(QStringLiteral("\u2212"), this))
{
    m_table->setObjectName(QStringLiteral("tagsTable"));
    m_table->setAccessibleName(L("tagsTableName", "Tags"));
    m_table->setHorizontalHeaderLabels({L("tagNameColumn", "Name"), L("tagColorColumn", "Colour"), L("tagCommentColumn", "Comment")});
    m_table->horizontalHeader()->setSectionResizeMode(CommentColumn, QHeaderView::Stretch);
    m_table->setColumnWidth(NameColumn, 160);
    m_table->setColumnWidth(ColorColumn, 70);
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_add->setObjectName(QStringLiteral("addTagButton"));
    m_add->setAccessibleName(L("addTagTip", "Add a tag"));
    m_remove->setObjectName(QStringLiteral("removeTagsButton"));
    m_remove->setAccessibleName(L("removeTagsTip", "Remove the selected tags"));
    connect(m_add, &QPushButton::clicked, this, &TBVTagsPreferences::addTag);
    connect(m_remove, &QPushButton::clicked, this, &TBVTagsPreferences::removeSelectedTags);
    // The signal comes for cells set by the program as well as for those the user edits, which is
    // why cellChanged looks at m_loading first.
    connect(m_table, &QTableWidget::cellChanged, this, &TBVTagsPreferences::cellChanged);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column == ColorColumn)
            chooseColor(row);
    });
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {m_add, m_remove}) {
        b->setFixedWidth(32);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
}

QList<TagPtr> TBVTagsPreferences::tags() const
{
    return TagsManager::defaultManager().tags();
}

void TBVTagsPreferences::didBecomeCurrent()
{
    rearrangeObjects();
}

void TBVTagsPreferences::rearrangeObjects()
{
    // Each setItem below emits cellChanged. Without the flag a mere fill would write every name
    // and comment back and save each time, and a tag with a blank name would start another fill
    // from inside this one.
    m_loading = true;
    // Taken together with the rows, so that a row number finds the tag it shows. Sorting the table
    // by a column would break this link.
    m_shown = tags();
    m_table->setRowCount(int(m_shown.size()));
    for (int row = 0; row < m_shown.size(); ++row) {
        const TagPtr &tag = m_shown.at(row);
        m_table->setItem(row, NameColumn, new QTableWidgetItem(tag->name()));
        auto *color = new QTableWidgetItem;
        // The cell has no text of its own to edit; its colour is changed by the double-click
        // connected in the constructor.
        color->setFlags(color->flags() & ~Qt::ItemIsEditable);
        color->setBackground(qColorOf(tag->color()));
        color->setToolTip(L("tagColorTip", "Double-click to choose the colour"));
        m_table->setItem(row, ColorColumn, color);
        m_table->setItem(row, CommentColumn, new QTableWidgetItem(tag->comment()));
    }
    m_loading = false;
}

void TBVTagsPreferences::addTag()
{
    TagsManager &manager = TagsManager::defaultManager();
    manager.addTagWithName(L("newTagName", "New Tag"), TagColor{1, 1, 1, 1},
                           L("newTagComment", "Enter tag comment here..."));
    manager.saveToPrefs();
    rearrangeObjects();
}

void TBVTagsPreferences::removeSelectedTags()
{
    QList<TagPtr> selected;
    // The tags are gathered before anything is removed, since the new fill replaces m_shown and
    // the row numbers would then stand for other tags.
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        if (index.row() < m_shown.size())
            selected << m_shown.at(index.row());
    if (selected.isEmpty())
        return;
    TagsManager &manager = TagsManager::defaultManager();
    manager.removeTags(selected, false);
    manager.saveToPrefs();
    rearrangeObjects();
}

void TBVTagsPreferences::cellChanged(int row, int column)
{
    if (m_loading || row >= m_shown.size())
        return;
    // This refers into m_shown, which rearrangeObjects replaces, so it must not be used after that
    // call; the blank-name branch returns at once for this reason.
    const TagPtr &tag = m_shown.at(row);
    const QString text = m_table->item(row, column)->text();
    if (column == NameColumn) {
        // A tag keeps a name: an emptied cell shows the old one again.
        if (text.trimmed().isEmpty()) {
            rearrangeObjects();
            return;
        }
        tag->setName(text);
    } else if (column == CommentColumn) {
        tag->setComment(text);
    }
    // The edit went straight to the tag, past the manager, so the manager is told of it before it
    // saves. Adding and removing go through the manager itself.
    TagsManager::defaultManager().setDirty();
    TagsManager::defaultManager().saveToPrefs();
}

void TBVTagsPreferences::chooseColor(int row)
{
    if (row >= m_shown.size())
        return;
    // A copy, not a reference: the dialog runs its own event loop, in which the table may be
    // filled again and the element of m_shown replaced.
    const TagPtr tag = m_shown.at(row);
    const QColor chosen = QColorDialog::getColor(qColorOf(tag->color()), window(), L("tagColorColumn", "Colour"));
    // A cancelled dialog returns an invalid colour, and the tag keeps the one it had.
    if (!chosen.isValid())
        return;
    tag->setColor(TagColor{chosen.redF(), chosen.greenF(), chosen.blueF(), chosen.alphaF()});
    TagsManager::defaultManager().setDirty();
    TagsManager::defaultManager().saveToPrefs();
    rearrangeObjects();
}

} // namespace tbv::views

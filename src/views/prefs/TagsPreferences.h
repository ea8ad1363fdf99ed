#pragma once
// The Tags pane: the tags manager's tags in a table (name, colour, comment; edited in place), with
// add and remove buttons. Removing takes a tag off every message that carries it; neither adding nor
// removing here tells the other installations. Every change is saved to the defaults at once.
// Main thread only.
#include "models/Tag.h"
#include "shell/PreferencesWindow.h"

class QPushButton;
class QTableWidget;

namespace tbv::views {

class TBVTagsPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVTagsPreferences(QWidget *parent = nullptr);

    QList<TagPtr> tags() const;
    void addTag();
    void removeSelectedTags();
    void didBecomeCurrent() override;
    // The table from the tags manager again.
    void rearrangeObjects();

    QTableWidget *tagsTable() const { return m_table; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }

private:
    void cellChanged(int row, int column);
    void chooseColor(int row);

    QTableWidget *m_table;
    QPushButton *m_add, *m_remove;
    QList<TagPtr> m_shown;
    bool m_loading = false;
};

} // namespace tbv::views

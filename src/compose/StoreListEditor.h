#pragma once
// The editor of a store of named rich texts (signatures, templates) that the template editor window
// and the Signatures and Templates preference panes share: the entries' names in a list (renamed in
// place, reordered by dragging a row within the list, added, removed), the selected entry's text
// beside it with an optional control above it (the tokens pull-down), and its "use message font"
// check box. Every edit goes straight into the store.
//
// Threads: main thread only. Ownership: a child widget; the entries it edits belong to its owner.
#include <QWidget>

#include <memory>

class QCheckBox;
class QPushButton;

namespace tbv::compose {

class RowReorderList;
class StoreTextView;
class TBVSignatureManager;
class TBVSnippetManager;

// A store's entries by row.
class StoreEntries {
public:
    virtual ~StoreEntries() = default;
    virtual int count() = 0;
    virtual QString nameAt(int row) = 0;
    virtual void setNameAt(const QString &name, int row) = 0;
    virtual QString htmlAt(int row) = 0;
    virtual void setHTMLAt(const QString &html, int row) = 0;
    virtual bool matchFontAt(int row) = 0;
    virtual void setMatchFontAt(bool matchFont, int row) = 0;
    virtual void addEntry() = 0;
    virtual void removeEntry(int row) = 0;
    // The entry at `from` is to stand before the one now at `to` (to = count: the end).
    virtual void moveEntry(int from, int to) = 0;
};

// The template store's entries (none while the store is not held).
class SnippetEntries : public StoreEntries {
public:
    std::shared_ptr<TBVSnippetManager> store;
    int count() override;
    QString nameAt(int row) override;
    void setNameAt(const QString &name, int row) override;
    QString htmlAt(int row) override;
    void setHTMLAt(const QString &html, int row) override;
    bool matchFontAt(int row) override;
    void setMatchFontAt(bool matchFont, int row) override;
    void addEntry() override;
    void removeEntry(int row) override;
    void moveEntry(int from, int to) override;
};

// The signature store's entries; its order is written to the defaults with every move.
class SignatureEntries : public StoreEntries {
public:
    std::shared_ptr<TBVSignatureManager> store;
    int count() override;
    QString nameAt(int row) override;
    void setNameAt(const QString &name, int row) override;
    QString htmlAt(int row) override;
    void setHTMLAt(const QString &html, int row) override;
    bool matchFontAt(int row) override;
    void setMatchFontAt(bool matchFont, int row) override;
    void addEntry() override;
    void removeEntry(int row) override;
    void moveEntry(int from, int to) override;
};

class StoreListEditor : public QWidget {
    Q_OBJECT
public:
    struct Rules {
        // Templates: removing the last of several selects the one above first.
        bool selectAboveWhenRemovingLast = false;
        bool newEntryMatchesFont = false;
        // The template editor: no selection, no editing of the text.
        bool lockTextWithoutSelection = false;
    };

    // text: the text view (taken over); aboveText: a control shown above it, or none.
    StoreListEditor(StoreEntries &entries, StoreTextView *text, QWidget *aboveText, Rules rules, QWidget *parent);

    RowReorderList *tableView() const { return m_table; }
    StoreTextView *textView() const { return m_text; }
    QCheckBox *matchMessageFontCheckbox() const { return m_matchMessageFontCheckbox; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }

    int selectedRow() const;
    void selectRow(int row);
    void reloadTable();
    void add();
    void remove();
    // The dragged row now stands before the row that was at `to`; the moved entry is selected.
    void acceptDrop(int from, int to);
    // The check box's state into the selected entry, and the message font into its text when on.
    void matchMessageFont();
    void selectionDidChange();

signals:
    // The check box was clicked (after its state was stored).
    void matchFontChanged();

private:
    void textDidChange();

    StoreEntries &m_entries;
    Rules m_rules;
    RowReorderList *m_table;
    StoreTextView *m_text;
    QCheckBox *m_matchMessageFontCheckbox;
    QPushButton *m_add, *m_remove;
    bool m_loading = false;
    int m_shownRow = -1; // the entry whose text the view shows, which its edits go to
};

} // namespace tbv::compose

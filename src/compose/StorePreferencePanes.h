#pragma once
// The Signatures and Templates preference panes: the names of the store's entries in a list (renamed
// in place, reordered by dragging rows within the list, added, removed), the selected entry's rich
// text beside it (a template's tokens as bubbles, with a pull-down of tokens) and its "use message
// font" check box. Every change goes straight into the store: the signature store writes the
// defaults itself; the Templates pane holds the shared template store while it is shown and writes
// templates.plist when it is left (a failed write is reported and the changes stay in the store).
//
// Threads: main thread only. Ownership: children of the preferences window.
#include "shell/PreferencesWindow.h"

#include <memory>

class QCheckBox;
class QPushButton;

namespace tbv::compose {

class RowReorderList;
class StoreTextView;
class TBVSignatureManager;
class TBVSnippetManager;
class TokenTextView;

// What the two panes share; the store is reached through the entry operations below.
class StorePreferencePane : public shell::PreferencePane {
    Q_OBJECT
public:
    void didBecomeCurrent() override;
    void controlAction(QObject *sender) override;

    RowReorderList *tableView() const { return m_table; }
    StoreTextView *textView() const { return m_text; }
    QCheckBox *matchMessageFontCheckbox() const { return m_matchMessageFontCheckbox; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *removeButton() const { return m_remove; }

    int selectedRow() const;
    void selectRow(int row);
    void add();
    void remove();
    // The dragged row now stands before the row that was at `to`; the moved entry is selected.
    void acceptDrop(int from, int to);
    void reloadTable();

protected:
    StorePreferencePane(StoreTextView *text, QWidget *parent);
    void finishLayout(QWidget *aboveText);

    virtual int count() = 0;
    virtual QString nameAt(int row) = 0;
    virtual void setNameAt(const QString &name, int row) = 0;
    virtual QString htmlAt(int row) = 0;
    virtual void setHTMLAt(const QString &html, int row) = 0;
    virtual bool matchFontAt(int row) = 0;
    virtual void setMatchFontAt(bool matchFont, int row) = 0;
    virtual void addEntry() = 0;
    virtual void removeEntry(int row) = 0;
    virtual void moveEntry(int from, int to) = 0;
    // Templates: the row above is selected first when the last of several is removed.
    virtual bool selectsAboveWhenRemovingLast() const = 0;
    virtual bool newEntryMatchesFont() const = 0;

    void selectionDidChange();
    void textDidChange();
    void matchMessageFont();

    RowReorderList *m_table;
    StoreTextView *m_text;
    QCheckBox *m_matchMessageFontCheckbox;
    QPushButton *m_add, *m_remove;
    bool m_loading = false;
};

class TBVSignaturesPreferences : public StorePreferencePane {
    Q_OBJECT
public:
    // store: null: the registered signature store.
    explicit TBVSignaturesPreferences(QWidget *parent = nullptr, std::shared_ptr<TBVSignatureManager> store = nullptr);
    int preferredWidth() const override { return 800; }

protected:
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
    bool selectsAboveWhenRemovingLast() const override { return false; }
    bool newEntryMatchesFont() const override { return false; }

private:
    std::shared_ptr<TBVSignatureManager> m_store;
};

class TBVSnippetsPreferences : public StorePreferencePane {
    Q_OBJECT
public:
    explicit TBVSnippetsPreferences(QWidget *parent = nullptr);
    void willBecomeCurrent() override;
    void didStopBeingCurrent() override;

    TokenTextView *snippetView() const;
    QPushButton *tokensButton() const { return m_tokensButton; }
    // The store held while the pane is shown; none otherwise.
    const std::shared_ptr<TBVSnippetManager> &store() const { return m_store; }

protected:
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
    bool selectsAboveWhenRemovingLast() const override { return true; }
    bool newEntryMatchesFont() const override { return true; }

private:
    std::shared_ptr<TBVSnippetManager> m_store;
    QPushButton *m_tokensButton;
};

// The two panes for the preferences window.
QList<shell::PreferencePaneInfo> storePreferencePanes();

} // namespace tbv::compose

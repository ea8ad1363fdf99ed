#pragma once
// The Signatures and Templates preference panes: the store's entries in the shared list-and-text
// editor (renamed in place, reordered by dragging rows within the list, added, removed; a template's
// tokens as bubbles, with a pull-down of tokens). Every change goes straight into the store: the
// signature store writes the defaults itself; the Templates pane holds the shared template store
// while it is shown and writes templates.plist when it is left (a failed write is reported and the
// changes stay in the store).
//
// Threads: main thread only. Ownership: children of the preferences window.
#include "compose/StoreListEditor.h"
#include "shell/PreferencesWindow.h"

#include <memory>

namespace tbv::compose {

class TokenTextView;

class TBVSignaturesPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    // store: null: the registered signature store.
    explicit TBVSignaturesPreferences(QWidget *parent = nullptr, std::shared_ptr<TBVSignatureManager> store = nullptr);
    void didBecomeCurrent() override;
    int preferredWidth() const override { return 800; }
    StoreListEditor *editor() const { return m_editor; }

private:
    SignatureEntries m_entries;
    StoreListEditor *m_editor;
};

class TBVSnippetsPreferences : public shell::PreferencePane {
    Q_OBJECT
public:
    explicit TBVSnippetsPreferences(QWidget *parent = nullptr);
    void willBecomeCurrent() override;
    void didBecomeCurrent() override;
    void didStopBeingCurrent() override;
    StoreListEditor *editor() const { return m_editor; }
    TokenTextView *snippetView() const;
    QPushButton *tokensButton() const { return m_tokensButton; }
    // The store held while the pane is shown; none otherwise.
    const std::shared_ptr<TBVSnippetManager> &store() const { return m_entries.store; }

private:
    SnippetEntries m_entries;
    QPushButton *m_tokensButton;
    StoreListEditor *m_editor;
};

// The two panes for the preferences window.
QList<shell::PreferencePaneInfo> storePreferencePanes();

} // namespace tbv::compose

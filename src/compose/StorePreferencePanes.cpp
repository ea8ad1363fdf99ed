/*
 * Builds two preference panes around the same entry editor, each with an adapter for its own
 * store. The signature pane takes its store once, when it is made, and stays disabled without one.
 * The template pane depends on the order of the window's calls: the store is taken before the pane
 * is shown, the list is filled once it is current, and leaving the pane saves and lets go of the
 * store.
 */
#include "compose/StorePreferencePanes.h"

#include "compose/RowReorderList.h"
#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/TokenTextView.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"

#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tbv::compose {

namespace {

// The buttons show only a plus or minus sign and the list and text have no label, so assistive
// tools need these names.
void name(StoreListEditor *editor, const QString &list, const QString &text, const QString &add, const QString &remove)
{
    editor->tableView()->setAccessibleName(list);
    editor->textView()->setAccessibleName(text);
    editor->addButton()->setAccessibleName(add);
    editor->removeButton()->setAccessibleName(remove);
}

} // namespace

TBVSignaturesPreferences::TBVSignaturesPreferences(QWidget *parent, std::shared_ptr<TBVSignatureManager> store)
    : PreferencePane(parent), m_editor(new StoreListEditor(m_entries, new StoreTextView, nullptr, {}, this))
{
    // A registered store of another type makes the cast yield null, and the pane is then disabled
    // below.
    m_entries.store = store ? std::move(store) : std::dynamic_pointer_cast<TBVSignatureManager>(SignatureStore::signatureManager());
    name(m_editor, L("signaturesTableName", "Signatures"), L("signatureTextName", "Signature text"),
         L("addSignatureTip", "Add a signature"), L("removeSignatureTip", "Remove the selected signature"));
    (new QVBoxLayout(this))->addWidget(m_editor);
    // The editor emits this after it has stored the flag, so the synchronisation already includes
    // the change.
    connect(m_editor, &StoreListEditor::matchFontChanged, this, [this] { defaults().synchronize(); });
    setEnabled(bool(m_entries.store));
}

void TBVSignaturesPreferences::didBecomeCurrent()
{
    m_editor->reloadTable();
    // Selecting row 0 loads its text; -1 empties the view when the store has no entries.
    m_editor->selectRow(m_editor->tableView()->count() > 0 ? 0 : -1);
}

// The initialisers rely on the order of declaration: m_entries and m_tokensButton come before
// m_editor, whose construction uses both.
TBVSnippetsPreferences::TBVSnippetsPreferences(QWidget *parent)
    : PreferencePane(parent), m_tokensButton(new QPushButton(L("insertTokenButton", "Insert"), this)),
      m_editor(new StoreListEditor(m_entries, new TokenTextView, m_tokensButton,
                                   {.selectAboveWhenRemovingLast = true, .newEntryMatchesFont = true}, this))
{
    m_tokensButton->setObjectName(QStringLiteral("m_tokensButton"));
    m_tokensButton->setAccessibleName(L("insertTokenName", "Insert a token"));
    name(m_editor, L("templatesTableName", "Templates"), L("templateTextName", "Template text"),
         L("addTemplateTip", "Add a template"), L("removeTemplateTip", "Remove the selected template"));
    attachTokenMenu(m_tokensButton, snippetView());
    (new QVBoxLayout(this))->addWidget(m_editor);
}

TokenTextView *TBVSnippetsPreferences::snippetView() const
{
    // The cast holds because the constructor hands the editor a TokenTextView and the editor never
    // replaces it.
    return static_cast<TokenTextView *>(m_editor->textView());
}

void TBVSnippetsPreferences::willBecomeCurrent()
{
    m_entries.store = TBVSnippetManager::snippetManager();
}

void TBVSnippetsPreferences::didBecomeCurrent()
{
    m_editor->reloadTable();
    m_editor->selectRow(m_editor->tableView()->count() > 0 ? 0 : -1);
}

void TBVSnippetsPreferences::didStopBeingCurrent()
{
    // No store is held if the pane was never about to be shown or has already been left; there is
    // nothing to save then.
    if (!m_entries.store)
        return;
    QString error;
    if (!m_entries.store->saveToDisk(&error)) {
        shell::AlertRequest alert;
        alert.messageText = L("templatesNotSavedTitle", "The templates could not be saved");
        alert.informativeText = error;
        shell::Alerts::show(alert);
    }
    // Released after a failed save too. From here the adapter counts no entries until
    // willBecomeCurrent() takes the store again.
    m_entries.store.reset();
}

QList<shell::PreferencePaneInfo> storePreferencePanes()
{
    assertMainThread("the panes are widgets");
    // Each entry carries a factory, so a pane is made only when its function is called; the pane
    // starts without a parent.
    return {{QStringLiteral("Signatures"), L("signaturesPaneTitle", "Signatures"), QStringLiteral("document-edit"),
             [] { return new TBVSignaturesPreferences; }, QStyle::SP_FileIcon},
            {QStringLiteral("Templates"), L("templatesPaneTitle", "Templates"), QStringLiteral("text-x-generic-template"),
             [] { return new TBVSnippetsPreferences; }, QStyle::SP_FileDialogDetailedView}};
}

} // namespace tbv::compose

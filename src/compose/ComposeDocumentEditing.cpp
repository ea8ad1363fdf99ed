// The compose window's editing commands: the signature and template pop-ups (kept current with
// their stores), attaching files, the address picker, fonts, colours, links, pasting as a
// quotation, and the print content of the message as it stands. Main thread only: the window's
// controls and the document's menu items call them; the stores' notifications are handed to the
// main thread.
#include "compose/ComposeDocument.h"

#include "compose/AddHyperlinkSheet.h"
#include "compose/AddressPicker.h"
#include "compose/AddStoreSheets.h"
#include "compose/AttachPanel.h"
#include "compose/ComposePrintContent.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/SnippetManager.h"
#include "compose/SnippetMenu.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "compose/TemplateTokens.h"
#include "core/ContactsStore.h"
#include "core/ModelNotifications.h"
#include "models/MailAccount.h"
#include "models/SignatureStore.h"
#include "platform/Localized.h"
#include "platform/OneShotWork.h"
#include "platform/NotificationCenter.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace tbv::compose {

// Only a positive ID is looked up. 0 (None), the pop-up's own negative tags and a missing store
// all give a null string. The load of a new or original message calls this too, with the tag the
// pop-up settled on.
QString ComposeDocument::signatureHTML(int signatureID) const
{
    const std::shared_ptr<SignatureStore> store = SignatureStore::signatureManager();
    return store && signatureID > 0 ? store->signatureHTMLForID(signatureID) : QString();
}

// The observers live in m_storeObservers. Their callbacks hold only a guarded pointer, so one that
// outlives the window finds nothing to update.
void ComposeDocument::observeStores()
{
    // Signatures and templates added anywhere (a sheet of this or another window, the preferences)
    // come into every open window's pop-ups, and into its text.
    QPointer<ComposeDocument> self(this);
    m_storeObservers.push_back(std::make_unique<ScopedObserver>(
        QString::fromLatin1(kSignatureManagerDidAddNewSignature), nullptr, [self](const Notification &n) {
            const int id = n.userInfo.value(QStringLiteral("signatureDictionary")).toMap().value(QStringLiteral("id")).toInt();
            // Running through qApp brings the work to the GUI thread. The document is tested there
            // and not before the hop, since it can close in between.
            QMetaObject::invokeMethod(qApp, [self, id] {
                if (!self || !self->m_window)
                    return;
                // The list is rebuilt first: selecting looks the tag up among the pop-up's rows,
                // and the new signature has no row until then.
                self->updateSignaturesButton();
                self->selectSignatureWithTag(id);
            });
        }));
    m_storeObservers.push_back(std::make_unique<ScopedObserver>(
        QString::fromLatin1(kTemplateManagerDidAddNewTemplate), nullptr, [self](const Notification &n) {
            const int id = n.userInfo.value(QStringLiteral("snippetDictionary")).toMap().value(QStringLiteral("id")).toInt();
            QMetaObject::invokeMethod(qApp, [self, id] {
                if (!self || !self->m_window)
                    return;
                self->updateSnippetsButton();
                self->selectSnippetWithTag(id);
            });
        }));
}

// Rebuilds the whole pop-up and puts the selection back. Each row's data is its tag: -2 for the
// title, 0 for None, -1 for the adding row, and the store's ID for a signature.
void ComposeDocument::updateSignaturesButton()
{
    QComboBox *button = m_window->signaturesButton();
    button->clear();
    button->addItem(L("localizedASignatureString", "Signature"), -2);
    button->addItem(L("localizedNoneString", "None"), 0);
    button->insertSeparator(button->count());
    if (const std::shared_ptr<SignatureStore> store = SignatureStore::signatureManager())
        for (const QVariant &v : store->signatures()) {
            const QVariantMap record = v.toMap();
            button->addItem(record.value(QStringLiteral("name")).toString(), record.value(QStringLiteral("id")).toInt());
        }
    button->insertSeparator(button->count());
    button->addItem(L("localizedAddASignatureString", "Add a signature..."), -1);
    // A negative tag means nothing has been chosen yet, so the account's own signature is taken,
    // or None if it has none. A later rebuild finds 0 or more here and keeps the choice.
    if (m_previousSignatureTag < 0) {
        const MailAccountPtr account = selectedAccount();
        m_previousSignatureTag = account ? account->signatureID().value_or(0) : 0;
    }
    const int index = button->findData(m_previousSignatureTag);
    // Row 1 is None, after the title in row 0. It is shown when the tag has no row: with tag 7 and
    // no signature 7 in the store, findData gives -1 and the pop-up falls back to row 1.
    button->setCurrentIndex(index >= 0 ? index : 1);
}

void ComposeDocument::updateSnippetsButton()
{
    if (!m_snippetStore)
        m_snippetStore = TBVSnippetManager::snippetManager();
    QToolButton *button = m_window->snippetsButton();
    // The old items have to leave the window before the menu is refilled, because the menu is what
    // lists them here.
    QMenu *menu = m_window->snippetsMenu();
    // The templates' keys act anywhere in the window, so its items are the window's actions too.
    for (QAction *item : menu->actions())
        m_window->removeAction(item);
    fillSnippetsMenu(menu, m_snippetStore->snippetMenuEntries());
    const QList<QAction *> items = menu->actions();
    for (QAction *item : items) {
        const int tag = item->data().toInt();
        if (tag == kTemplatesTitleTag) {
            // A pull-down shows its first item as its title, not in its menu.
            button->setText(item->text());
            item->setVisible(false);
            continue;
        }
        // The placeholder stays visible in the menu but gets no shortcut and no connection, so
        // choosing it inserts nothing.
        if (tag == kNoTemplatesTag)
            continue;
        item->setShortcutContext(Qt::WindowShortcut);
        m_window->addAction(item);
        connect(item, &QAction::triggered, this, [this, tag] { selectSnippetWithTag(tag); });
    }
}

// Inserts a template with its tokens filled in. A new message gets it at once; a reply or forward
// waits until the original's values have been read. The menu, the store's notification and a reply
// that names a template all come through here.
void ComposeDocument::selectSnippetWithTag(int tag)
{
    const std::optional<QString> html = m_snippetStore && m_window ? m_snippetStore->htmlSnippetWithTag(tag) : std::nullopt;
    if (!html || html->isEmpty())
        return;
    // The clipboard is read here, on the GUI thread; the original's row on a worker.
    TokenValues base;
    if (const QClipboard *clipboard = QGuiApplication::clipboard(); clipboard && !clipboard->text().isEmpty())
        base.clipboard = clipboard->text();
    const qint64 original = isReplyOrForward() ? request().message : 0;
    QPointer<ComposeDocument> self(this);
    // The template's text is copied in, so what is inserted is the text as it was when chosen,
    // even if the store changes while the worker reads.
    auto insert = [self, tag, template_ = *html](const TokenValues &values) {
        if (!self || !self->m_window)
            return;
        // The selection replaced is the one at this moment. In a reply the user may have moved it
        // since choosing the template.
        self->m_window->webView()->replaceSelectionWithMarkupString(
            SnippetTokenRuntimeManager(values).interpretTokensWithHTML(template_));
        self->setChangedSinceLastAutosave();
        emit self->snippetInserted(tag);
    };
    if (original <= 0) {
        insert(base);
        return;
    }
    runOneShot(
        this,
        [original, base]() {
            TokenValues values = TokenValues::forRow(original);
            // The row's values start from a fresh object, so the clipboard and the time taken when
            // the template was chosen are put back over them. The clipboard can't be read here,
            // off the GUI thread.
            values.clipboard = base.clipboard;
            values.now = base.now;
            return values;
        },
        insert);
}

void ComposeDocument::selectSignatureWithTag(int tag)
{
    if (tag == -1) {
        // The pop-up stays on the signature shown; the sheet's addition comes back as a notification.
        const int index = m_window->signaturesButton()->findData(m_previousSignatureTag);
        // The user's click has left the pop-up on the adding row. m_previousSignatureTag is still
        // the old tag, so its row can be found and shown again.
        if (index >= 0)
            m_window->signaturesButton()->setCurrentIndex(index);
        AddSignatureSheet::addSignature(m_window);
        return;
    }
    // Remembered for the next rebuild of the pop-up and for the autosave record, which stores this
    // tag.
    m_previousSignatureTag = tag;
    m_window->webView()->setSignature(signatureHTML(tag), false);
    // A change of account or a new signature arrives without a click in the pop-up, so its row is
    // moved here.
    const int index = m_window->signaturesButton()->findData(tag);
    if (index >= 0)
        m_window->signaturesButton()->setCurrentIndex(index);
    setChangedSinceLastAutosave();
}

// The new account's signature replaces the present one, even one picked by hand. An account
// without a signature, or no account at all, gives None.
void ComposeDocument::accountChanged()
{
    const MailAccountPtr account = selectedAccount();
    selectSignatureWithTag(account ? account->signatureID().value_or(0) : 0);
    // The sender's title is part of the autosave record, so a change of account has to reach the
    // file.
    setChangedSinceLastAutosave();
}

// --- Smaller commands --------------------------------------------------------------------------

void ComposeDocument::attach()
{
    m_window->webView()->rememberCaret(); // the panel takes the keyboard
    const QStringList paths = AttachPanel::run(m_window);
    if (!paths.isEmpty())
        m_window->webView()->attachFiles(paths);
}

void ComposeDocument::address()
{
    // The picker is built on first use and then only shown or hidden. The window is its parent and
    // deletes it.
    if (!m_addressPicker) {
        m_addressPicker = new AddressPicker(ContactsStore::shared(), m_window);
        m_addressPicker->setWindowFlag(Qt::Tool);
        QPointer<ComposeWindow> w = m_window;
        m_addressPicker->setAddHandler([w](AddressPicker::Field field, const QStringList &addresses) {
            if (!w)
                return;
            // The order must match the values of AddressPicker::Field, which index this array: 0
            // is To, 1 Cc, 2 Bcc and 3 Reply-To.
            TBVVerticallyExpandingTokenField *fields[] = {w->toField(), w->ccField(), w->bccField(), w->replyToField()};
            fields[int(field)]->addAddressArray(addresses, true);
        });
    }
    m_addressPicker->toggle();
}

void ComposeDocument::fonts()
{
    bool ok = false;
    // The dialog starts from the window's font, not from that of the selected text. Cancelling
    // leaves ok false and the text untouched.
    const QFont font = QFontDialog::getFont(&ok, m_window->font(), m_window);
    if (ok)
        m_window->webView()->applyFont(font);
}

void ComposeDocument::colors()
{
    const QColor color = QColorDialog::getColor(Qt::black, m_window);
    // A cancelled dialog returns an invalid colour.
    if (color.isValid())
        m_window->webView()->applyTextColor(color);
}

void ComposeDocument::addHyperlink()
{
    auto *sheet = new AddHyperlinkSheet(m_window);
    // The sheet frees itself when closed, so no pointer to it is kept.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ComposeWebView> editor = m_window->webView();
    connect(sheet, &AddHyperlinkSheet::linkChosen, this, [editor](const QString &url) {
        if (editor)
            editor->addHyperlink(url);
    });
    sheet->begin();
}

void ComposeDocument::pasteAsQuotation()
{
    m_window->webView()->pasteAsQuotation();
}

// Gathers the fields at once and the body when the editor answers, so done usually runs after this
// returns. Without a window it runs immediately with an empty map.
void ComposeDocument::contentForPrinting(std::function<void(const QVariantMap &content)> done)
{
    if (!m_window) {
        done({});
        return;
    }
    ComposeWindow *w = m_window;
    const MailAccountPtr account = selectedAccount();
    PrintFields fields;
    fields.fullName = account ? account->fullName() : QString();
    fields.from = w->identityPicker()->currentText();
    // The sending account's domain goes to all four address fields; it is empty when no account is
    // selected.
    const QString domain = account ? accountDomain(account->emailAddress()) : QString();
    fields.to = w->toField()->getNormalizedAddressesForHost(domain);
    fields.cc = w->ccField()->getNormalizedAddressesForHost(domain);
    fields.bcc = w->bccField()->getNormalizedAddressesForHost(domain);
    fields.replyTo = w->replyToField()->getNormalizedAddressesForHost(domain);
    fields.subject = w->subjectField()->text();
    // The markers stay: what prints is the window as it stands, signature area and objects included.
    w->webView()->getHTMLSourceCleanOfTBVTags(false, [fields, done](const QString &html) mutable {
        fields.source = html;
        // The qualification is needed: inside this member the bare name would find the member
        // itself, not the namespace's function.
        done(compose::contentForPrinting(fields));
    });
}

} // namespace tbv::compose

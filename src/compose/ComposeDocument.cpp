#include "compose/ComposeDocument.h"

#include "compose/AddHyperlinkSheet.h"
#include "compose/AddressPicker.h"
#include "compose/AddStoreSheets.h"
#include "compose/AttachPanel.h"
#include "compose/AutosaveComposeManager.h"
#include "compose/AutosaveComposeRecord.h"
#include "compose/ComposeObjectMarkup.h"
#include "compose/ComposePrintContent.h"
#include "compose/ComposeSendRecord.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/ReplyHeaderRules.h"
#include "compose/SendProgressArea.h"
#include "compose/SnippetManager.h"
#include "compose/SnippetMenu.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "compose/TemplateTokens.h"
#include "core/ErrorCodes.h"
#include "core/Log.h"
#include "core/ModelNotifications.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "database/MessageReadQueries.h"
#include "mailmanager/AccountAccess.h"
#include "mailmanager/OutgoingMail.h"
#include "models/AccountSessionLink.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/MailboxDirectory.h"
#include "models/ModelManager.h"
#include "models/SignatureStore.h"
#include "models/TBVMessage.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/CustomizableToolbar.h"
#include "shell/WindowController.h"
#include "web/DataProvider.h"
#include "web/MessagePage.h"
#include "web/MessageProtocol.h"
#include "web/RichText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QFontDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

namespace tbv::compose {

namespace {

// The empty body of a new message.
const char *const kEmptyBody = "<html><body style='word-wrap: break-word;'></body></html>";

bool isReplyOrForward(int type)
{
    return type >= shell::ComposeTypeReply && type <= shell::ComposeTypeMessageAsDraft;
}

QString bodyTextAsHTML(const QString &text)
{
    QString html = web::RichText::stringWithXMLSpecialCharactersAsEntities(text);
    html.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return html.replace(u'\n', QLatin1String("<br>"));
}

// The newest row of a mailbox, read on a worker through the read-only queries (the window opens no
// connection); answered on the main thread while context lives.
void newestMessageOfMailbox(QObject *context, const QString &mailboxURL, std::function<void(qint64)> answer)
{
    auto *watcher = new QFutureWatcher<qint64>(context);
    QObject::connect(watcher, &QFutureWatcher<qint64>::finished, context, [watcher, answer = std::move(answer)] {
        watcher->deleteLater();
        answer(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([mailboxURL, store = MessageReadQueries::storePath()]() -> qint64 {
        return store.isEmpty() ? 0 : MessageReadQueries(store).newestMessageOfMailbox(mailboxURL).value_or(0);
    }));
}

QString fillName(QString format, const QString &value)
{
    return format.replace(QLatin1String("%@"), value);
}

} // namespace

// The running send or save: its command and the progress it reports.
struct ComposeDocument::Sending {
    tbv::Ref<TaskCommand> command;
    tbv::Ref<Task> task;
    std::unique_ptr<ScopedObserver> progress;
    QString serverAddress;
};

ComposeDocument::ComposeDocument(shell::ComposeRequest request) : shell::ComposeDocument(std::move(request))
{
    m_autosaveTimer.setInterval(AutosaveComposeManager::kAutosaveInterval * 1000);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] { autoSave(); });
    m_autosaveTimer.start();
}

ComposeDocument::~ComposeDocument()
{
    *m_cancelled = true;
    finishCommand();
    if (m_closedByUser && !m_autosaveFile.isEmpty())
        if (const std::shared_ptr<AutosaveComposeManager> manager = AutosaveComposeManager::shared())
            manager->removeAutosaveComposeFile(m_autosaveFile);
    if (m_window) {
        m_window->disconnect(this);
        m_window->setShouldClose({});
        delete m_window.data();
    }
}

QWidget *ComposeDocument::window() const
{
    return m_window;
}

void ComposeDocument::showWindows()
{
    if (!m_window) {
        setUpWindow();
        shell::keepWindowOnScreen(m_window, true);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // A window brought back at start-up opens while the viewer windows are still coming up: it is
    // raised again once they are, so that the user sees it.
    if (composeType() == shell::ComposeTypeAutosave)
        QTimer::singleShot(500, m_window, [w = m_window] {
            if (w) {
                w->raise();
                w->activateWindow();
            }
        });
}

void ComposeDocument::setUpWindow()
{
    m_window = new ComposeWindow;
    // In the running application the window has the application's menu, its items answered by
    // this document and the application (without one, as in a tool, the window's own keys serve).
    if (!shell::ActionRouter::shared().responders().isEmpty())
        m_window->installMainMenu();
    m_window->setShouldClose([this] { return windowShouldClose(); });
    connect(m_window, &QObject::destroyed, this, [this] {
        m_closedByUser = true;
        emit closed(this);
    });
    ComposeWebView *editor = m_window->webView();
    const int type = composeType();
    editor->setLeaveTextUnchanged(type == shell::ComposeTypeMessageAs || type == shell::ComposeTypeMessageAsDraft
                                  || type == shell::ComposeTypeAutosave);
    editor->refreshWebViewPreferences();
    wireFields();
    fillIdentityPicker(QString());
    updateSignaturesButton();
    updateSnippetsButton();
    observeStores();
    if (isReplyOrForward(type))
        loadOriginalMessage();
    else if (type == shell::ComposeTypeAutosave)
        restoreFromAutosave();
    else
        loadNewMessage();
    updateTitle();
    updateToolbar();
    recalculateMessageSize();
}

void ComposeDocument::updateTitle()
{
    if (m_window)
        m_window->setWindowTitle(displayName() + QStringLiteral("[*]"));
}

void ComposeDocument::wireFields()
{
    ComposeWindow *w = m_window;
    for (TBVVerticallyExpandingTokenField *field : {w->toField(), w->ccField(), w->bccField(), w->replyToField()})
        connect(field, &QTextEdit::textChanged, this, [this] {
            if (!m_filling)
                markEdited();
            updateToolbar();
        });
    connect(w->subjectField(), &QLineEdit::textEdited, this, [this] {
        updateTitle();
        markEdited();
    });
    ComposeWebView *editor = w->webView();
    connect(editor, &ComposeWebView::contentChanged, this, [this] {
        setChangedSinceLastAutosave();
        if (!m_settling)
            setDocumentEdited(true);
    });
    connect(editor, &ComposeWebView::objectsChanged, this, [this] { recalculateMessageSize(); });
    connect(editor, &ComposeWebView::objectSizesChanged, this, [this] { recalculateMessageSize(); });
    connect(editor, &ComposeWebView::imagesPreferredSizeChanged, this, [this] { recalculateMessageSize(); });
    connect(editor, &ComposeWebView::bodyReady, this, [this] {
        settleEditor();
        recalculateMessageSize();
        emit bodyLoaded();
    });
    connect(w->identityPicker(), qOverload<int>(&QComboBox::activated), this, [this] { accountChanged(); });
    connect(w->signaturesButton(), qOverload<int>(&QComboBox::activated), this, [this](int index) {
        selectSignatureWithTag(m_window->signaturesButton()->itemData(index).toInt());
    });
    connect(w->imageSizePopup(), qOverload<int>(&QComboBox::activated), this, [this](int index) {
        m_window->webView()->sizeOversizeImagesToSize(m_window->imageSizePopup()->itemData(index).toInt());
        setChangedSinceLastAutosave();
    });
    const std::pair<const char *, void (ComposeDocument::*)()> actions[] = {
        {"send", &ComposeDocument::send},       {"attach", &ComposeDocument::attach},
        {"address", &ComposeDocument::address}, {"fonts", &ComposeDocument::fonts},
        {"colors", &ComposeDocument::colors},   {"addLink", &ComposeDocument::addHyperlink},
        {"pasteAsQuotation", &ComposeDocument::pasteAsQuotation},
        {"saveAsDraft", &ComposeDocument::saveAsDraft}};
    for (const auto &[id, method] : actions)
        if (QAction *action = w->toolbarItem(QLatin1String(id)))
            connect(action, &QAction::triggered, this, [this, method = method] { (this->*method)(); });
}

// --- Set-up ------------------------------------------------------------------------------------

void ComposeDocument::loadNewMessage()
{
    const shell::MailtoFields &f = request().fields;
    ComposeWindow *w = m_window;
    m_filling = true;
    w->toField()->addAddressArray(f.to, false);
    w->ccField()->addAddressArray(f.cc, false);
    w->bccField()->addAddressArray(f.bcc, false);
    w->subjectField()->setText(f.subject);
    m_filling = false;
    ComposeBody body;
    body.html = QString::fromLatin1(kEmptyBody);
    body.signatureHTML = signatureHTML(m_previousSignatureTag);
    w->webView()->loadBody(body);
    if (!f.body.isEmpty()) {
        // What the URL brought is not an edit of the user's.
        w->webView()->insertHTMLOnTop(bodyTextAsHTML(f.body));
        settleEditor();
    }
    selectInitialField();
}

void ComposeDocument::loadOriginalMessage()
{
    const shell::ComposeRequest &r = request();
    const TBVMessagePtr message = r.message > 0 ? ModelManager::messageForRowID(r.message) : TBVMessagePtr();
    const std::optional<TBVMessage::Place> place = message ? message->place() : std::nullopt;
    if (!message || !place) {
        TBVLog("compose: no message %lld to start from", r.message);
        ComposeBody body;
        body.html = QString::fromLatin1(kEmptyBody);
        m_window->webView()->loadBody(body);
        selectInitialField();
        return;
    }
    m_originalAccount = place->account;
    const QString mailboxURL = place->mailboxURL;
    const quint32 remote = message->hasRow() ? message->storedRemoteID() : r.remote;

    // The prepared body: quotation, forwarded message or re-edited body, read on a worker since it
    // may wait for the server.
    QString url = QStringLiteral("%1://%2?message=%3&remote=%4&composeType=%5")
                      .arg(QLatin1String(web::kMessageScheme))
                      .arg(m_originalAccount)
                      .arg(r.message)
                      .arg(remote)
                      .arg(r.composeType);
    if (!r.quotedContent.isEmpty())
        url += QStringLiteral("&quotedContent=") + web::MessageProtocol::handOverQuotedContent(r.quotedContent);
    if (r.replyAsMessage > 0)
        url += QStringLiteral("&replyAsMessage=%1").arg(r.replyAsMessage);
    ComposeBody body;
    body.signatureHTML = signatureHTML(m_previousSignatureTag);
    if (r.composeType == shell::ComposeTypeForwardAlternate) {
        // The original goes along whole as an attachment: nothing of it is quoted in the text.
        const QString messageURL = web::MessageProtocol::messageURL(m_originalAccount, r.message, remote);
        body.html = QStringLiteral("<html><body style='word-wrap: break-word;'><br>")
                    + forwardedMessageMarkup(messageURL, message->subject(), qint64(message->size()))
                    + QStringLiteral("</body></html>");
        body.attachedFiles << messageURL;
        m_window->webView()->loadBody(body);
    } else {
        if (r.composeType >= shell::ComposeTypeForward) {
            body.partsAccount = m_originalAccount;
            body.partsMessage = r.message;
        }
        body.junk = message->junk();
        // Remote pictures come along where the user lets them load for this message: always (the
        // viewing preference), or because a viewer shows it with them now.
        body.remoteContentAllowed = UserDefaults::standard().boolValue(QStringLiteral("DisplayRemoteImagesInHTMLEnabled"))
                                    || web::MessagePage::showsRemoteContent(m_originalAccount, r.message);
        auto *watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, body]() mutable {
            watcher->deleteLater();
            body.html = watcher->result();
            if (body.html.isEmpty())
                body.html = QString::fromLatin1(kEmptyBody);
            m_window->webView()->loadBody(body);
        });
        watcher->setFuture(QtConcurrent::run([url, cancelled = m_cancelled]() -> QString {
            const auto answer = web::DataProvider::generateData(url, [cancelled] { return cancelled->load(); });
            return answer && answer->error == 0 ? QString::fromUtf8(answer->data) : QString();
        }));
    }

    // The original's headers: addresses, subject, threading.
    const tbv::Ref<TaskCommand> command = TaskCommand::createWithCommand(
        kCommandFetchMessage,
        {{kKeyMessageURL, web::MessageProtocol::messageURL(m_originalAccount, r.message, remote)},
         {kKeyMessageUID, r.message},
         {kKeyRemoteUID, remote},
         {kKeyRepresentation, 2},
         {kKeyComposeType, web::MessageProtocol::emittingReasonFromComposeType(r.composeType)}},
        [this](TaskCommand *c) { originalMessageReady(c->error(), c->response()); }, this);
    (void)AccountAccess::fetchMessage(mailboxURL, command, kPriorityInteractiveFetch, true);
}

void ComposeDocument::restoreFromAutosave()
{
    // The window goes on writing the file it came from, even when that file restores nothing.
    m_autosaveFile = request().dictionaryFile;
    const std::optional<AutosaveComposeRecord> record =
        m_autosaveFile.isEmpty() ? std::nullopt : readAutosaveRecord(m_autosaveFile);
    ComposeBody body;
    body.html = QString::fromLatin1(kEmptyBody);
    if (record) {
        ComposeWindow *w = m_window;
        m_filling = true;
        const std::pair<const std::optional<QByteArray> *, TBVVerticallyExpandingTokenField *> fields[] = {
            {&record->toAddrs, w->toField()}, {&record->ccAddrs, w->ccField()},
            {&record->bccAddrs, w->bccField()}, {&record->replyToAddrs, w->replyToField()}};
        for (const auto &[data, field] : fields)
            if (*data && !(*data)->isEmpty())
                (void)field->deserializeFromData(**data);
        if (record->subjectString)
            w->subjectField()->setText(*record->subjectString);
        if (record->senderTitle)
            fillIdentityPicker(*record->senderTitle);
        if (record->signatureTag) {
            m_previousSignatureTag = *record->signatureTag;
            const int index = w->signaturesButton()->findData(m_previousSignatureTag);
            if (index >= 0)
                w->signaturesButton()->setCurrentIndex(index);
        }
        if (record->bodyHTMLString && !record->bodyHTMLString->isEmpty())
            body.html = *record->bodyHTMLString;
        body.attachedFiles = record->attachments.value_or(QStringList());
        m_filling = false;
    }
    m_window->webView()->loadBody(body);
    // A restored window holds text the user has not stored anywhere else.
    setDocumentEdited(true);
    setChangedSinceLastAutosave();
    selectInitialField();
}

void ComposeDocument::originalMessageReady(int error, const QVariantMap &response)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    // Without the original's headers the window keeps the prepared body and empty fields.
    if (error != 0 || !response.contains(kKeyHeaders) || !m_window)
        return;
    m_originalHeaders = response.value(kKeyHeaders).toMap();
    const TBVMessagePtr message = ModelManager::messageForRowID(request().message);
    OriginalMessageFacts facts;
    facts.uid = request().message;
    if (message) {
        if (const MailAccountPtr account = message->messageAccount())
            facts.ownAddresses << account->emailAddress();
        if (message->hasRow()) {
            facts.storedSubject = message->storedSubject();
            facts.senderIdentity = message->senderIdentity();
        }
    }
    const ReplyFields fields = replyFieldsForOriginal(composeType(), m_originalHeaders, facts);
    ComposeWindow *w = m_window;
    m_filling = true;
    const std::pair<const std::optional<QStringList> *, TBVVerticallyExpandingTokenField *> recipients[] = {
        {&fields.to, w->toField()}, {&fields.cc, w->ccField()}, {&fields.bcc, w->bccField()},
        {&fields.replyTo, w->replyToField()}};
    for (const auto &[list, field] : recipients)
        if (*list)
            field->addAddressArray(**list, false);
    if (fields.subject)
        w->subjectField()->setText(*fields.subject);
    if (fields.draftUid)
        m_draftUid = *fields.draftUid;
    if (fields.fromTitle) {
        const int index = w->identityPicker()->findText(*fields.fromTitle);
        if (index >= 0)
            w->identityPicker()->setCurrentIndex(index);
    }
    m_filling = false;
    w->webView()->sizeOversizeImagesToSize(w->imageSizePopup()->currentData().toInt());
    settleEditor();
    updateTitle();
    updateToolbar();
    selectInitialField();
    emit originalMessageApplied();
    // A reply with a template takes it once the original is known (its tokens read the original).
    if (const int templateID = replyAsTemplateID(composeURLString()); templateID > 0)
        QTimer::singleShot(100, this, [this, templateID] { selectSnippetWithTag(templateID); });
}

void ComposeDocument::fillIdentityPicker(const QString &selectTitle)
{
    QComboBox *picker = m_window->identityPicker();
    picker->clear();
    int select = -1;
    // A new message with no account chosen, or one chosen that cannot send (the local folders, an
    // account without an outgoing server), is written from the default sending account.
    int preselected = request().accountID;
    const auto controller = MailAccountsController::sharedController();
    if (composeType() == shell::ComposeTypeNew) {
        const MailAccountPtr chosen = preselected != 0 ? controller->accountWithID(preselected) : nullptr;
        if (!chosen || !MailAccountsController::canSend(*chosen))
            if (const MailAccountPtr sending = controller->defaultSendingAccount())
                preselected = sending->accountID();
    }
    for (const MailAccountPtr &account : controller->accounts()) {
        // An account without an address (it cannot send until it has one) shows its name.
        const QString title = account->emailAddress().isEmpty() ? account->name() : account->generatedIdentity();
        if (title.isEmpty() || picker->findText(title) >= 0)
            continue;
        picker->addItem(title, account->accountID());
        if ((!selectTitle.isEmpty() && title == selectTitle) || (select < 0 && preselected != 0 && account->accountID() == preselected))
            select = picker->count() - 1;
    }
    if (select >= 0)
        picker->setCurrentIndex(select);
}

std::shared_ptr<MailAccount> ComposeDocument::selectedAccount() const
{
    if (!m_window || m_window->identityPicker()->currentIndex() < 0)
        return nullptr;
    return MailAccountsController::sharedController()->accountWithID(m_window->identityPicker()->currentData().toInt());
}

QString ComposeDocument::signatureHTML(int signatureID) const
{
    const std::shared_ptr<SignatureStore> store = SignatureStore::signatureManager();
    return store && signatureID > 0 ? store->signatureHTMLForID(signatureID) : QString();
}

void ComposeDocument::observeStores()
{
    // Signatures and templates added anywhere (a sheet of this or another window, the preferences)
    // come into every open window's pop-ups, and into its text.
    QPointer<ComposeDocument> self(this);
    m_storeObservers.push_back(std::make_unique<ScopedObserver>(
        QString::fromLatin1(kSignatureManagerDidAddNewSignature), nullptr, [self](const Notification &n) {
            const int id = n.userInfo.value(QStringLiteral("signatureDictionary")).toMap().value(QStringLiteral("id")).toInt();
            QMetaObject::invokeMethod(qApp, [self, id] {
                if (!self || !self->m_window)
                    return;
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
    if (m_previousSignatureTag < 0) {
        const MailAccountPtr account = selectedAccount();
        m_previousSignatureTag = account ? account->signatureID().value_or(0) : 0;
    }
    const int index = button->findData(m_previousSignatureTag);
    button->setCurrentIndex(index >= 0 ? index : 1);
}

void ComposeDocument::updateSnippetsButton()
{
    if (!m_snippetStore)
        m_snippetStore = TBVSnippetManager::snippetManager();
    QToolButton *button = m_window->snippetsButton();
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
        if (tag == kNoTemplatesTag)
            continue;
        item->setShortcutContext(Qt::WindowShortcut);
        m_window->addAction(item);
        connect(item, &QAction::triggered, this, [this, tag] { selectSnippetWithTag(tag); });
    }
}

void ComposeDocument::selectSnippetWithTag(int tag)
{
    const std::optional<QString> html = m_snippetStore && m_window ? m_snippetStore->htmlSnippetWithTag(tag) : std::nullopt;
    if (!html || html->isEmpty())
        return;
    // The clipboard is read here, on the GUI thread; the original's row on a worker.
    TokenValues base;
    if (const QClipboard *clipboard = QGuiApplication::clipboard(); clipboard && !clipboard->text().isEmpty())
        base.clipboard = clipboard->text();
    const qint64 original = isReplyOrForward(composeType()) ? request().message : 0;
    QPointer<ComposeDocument> self(this);
    auto insert = [self, tag, template_ = *html](const TokenValues &values) {
        if (!self || !self->m_window)
            return;
        self->m_window->webView()->replaceSelectionWithMarkupString(
            SnippetTokenRuntimeManager(values).interpretTokensWithHTML(template_));
        self->setChangedSinceLastAutosave();
        emit self->snippetInserted(tag);
    };
    if (original <= 0) {
        insert(base);
        return;
    }
    auto *watcher = new QFutureWatcher<TokenValues>(this);
    connect(watcher, &QFutureWatcher<TokenValues>::finished, this, [watcher, insert] {
        watcher->deleteLater();
        insert(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([original, base]() {
        TokenValues values = TokenValues::forRow(original);
        values.clipboard = base.clipboard;
        values.now = base.now;
        return values;
    }));
}

void ComposeDocument::selectSignatureWithTag(int tag)
{
    if (tag == -1) {
        // The pop-up stays on the signature shown; the sheet's addition comes back as a notification.
        const int index = m_window->signaturesButton()->findData(m_previousSignatureTag);
        if (index >= 0)
            m_window->signaturesButton()->setCurrentIndex(index);
        AddSignatureSheet::addSignature(m_window);
        return;
    }
    m_previousSignatureTag = tag;
    m_window->webView()->setSignature(signatureHTML(tag), false);
    const int index = m_window->signaturesButton()->findData(tag);
    if (index >= 0)
        m_window->signaturesButton()->setCurrentIndex(index);
    setChangedSinceLastAutosave();
}

void ComposeDocument::accountChanged()
{
    const MailAccountPtr account = selectedAccount();
    selectSignatureWithTag(account ? account->signatureID().value_or(0) : 0);
    setChangedSinceLastAutosave();
}

void ComposeDocument::selectInitialField()
{
    QPointer<ComposeWindow> w = m_window;
    QTimer::singleShot(200, this, [w] {
        if (!w)
            return;
        if (w->toField()->objectValue().isEmpty())
            w->toField()->setFocus();
        else if (w->subjectField()->text().isEmpty())
            w->subjectField()->setFocus();
        else
            w->webView()->setFocus();
    });
}

QString ComposeDocument::displayName() const
{
    const QString subject = m_window ? m_window->subjectField()->text() : request().fields.subject;
    return subject.isEmpty() ? L("noSubject", "(No subject)") : subject;
}

// --- Change tracking and closing ----------------------------------------------------------------

void ComposeDocument::markEdited()
{
    setChangedSinceLastAutosave();
    setDocumentEdited(true);
}

void ComposeDocument::setDocumentEdited(bool edited)
{
    m_edited = edited;
    if (m_window)
        m_window->setWindowModified(edited);
}

// What the document itself puts into the editor (a loaded body, the request's text, resized
// pictures) is not an edit of the user's: changes reported until the editor has done it are
// taken back (the editor runs its calls in order, so the ask comes after them).
void ComposeDocument::settleEditor()
{
    if (!m_window)
        return;
    m_settling = true;
    QPointer<ComposeDocument> self(this);
    m_window->webView()->settleChanges([self](bool) {
        if (!self)
            return;
        self->m_settling = false;
        self->m_changedSinceLastAutosave = true;
    });
}

// The editor says "changed" once until asked; asking re-arms it, keeping the answer for autosave.
void ComposeDocument::rearmChangeTracking()
{
    if (!m_window)
        return;
    QPointer<ComposeDocument> self(this);
    m_window->webView()->takeChangedSinceLastAutosave([self](bool changed) {
        if (self && changed)
            self->m_changedSinceLastAutosave = true;
    });
}

bool ComposeDocument::windowShouldClose()
{
    if (!m_okToClose)
        return false;
    if (m_edited) {
        shell::AlertRequest ask;
        ask.messageText = L("saveDraftOnCloseTitle", "Do you want to save this message as a draft?");
        ask.informativeText = L("saveDraftOnCloseText", "If you don't save it, what you wrote is lost.");
        ask.defaultButton = L("saveButton", "Save");
        ask.alternateButton = L("cancelButtonText", "Cancel");
        ask.otherButton = L("dontSaveButton", "Don't Save");
        const int answer = shell::Alerts::run(ask);
        if (answer == shell::AlertAlternateReturn)
            return false;
        if (answer == shell::AlertDefaultReturn) {
            // The window closes once the draft is safely stored.
            m_closeAfterSave = true;
            saveAsDraft();
            return false;
        }
    }
    m_autosaveTimer.stop();
    return true;
}

void ComposeDocument::applicationWillTerminate()
{
    // The window stays in its autosave file and comes back at the next start: what changed since
    // the last tick is written now (the editor answers through the event loop, so wait for it, a
    // bounded time).
    m_closedByUser = false;
    m_autosaveTimer.stop();
    if (m_window && m_window->webView()->isBodyReady()) {
        auto written = std::make_shared<bool>(false);
        autoSave([written] { *written = true; });
        const QDeadlineTimer deadline(3000);
        while (!*written && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    if (m_window)
        m_window->disconnect(this);
}

// --- Validation --------------------------------------------------------------------------------

bool ComposeDocument::hasRecipients() const
{
    if (!m_window)
        return false;
    for (auto *field : {m_window->toField(), m_window->ccField(), m_window->bccField()})
        if (!field->toPlainText().trimmed().isEmpty() || !field->objectValue().isEmpty())
            return true;
    return false;
}

bool ComposeDocument::validateAction(const QString &action) const
{
    if (action == QLatin1String("send:"))
        return isSendEnabled();
    if (action == QLatin1String("saveAsDraft:"))
        return isSaveEnabled();
    if (action == QLatin1String("addHyperlink:") || action == QLatin1String("pasteAsQuotation:"))
        return m_window && m_window->webView()->hasFocus();
    return true;
}

void ComposeDocument::updateToolbar()
{
    if (!m_window)
        return;
    if (QAction *send = m_window->toolbarItem(QStringLiteral("send")))
        send->setEnabled(isSendEnabled());
    if (QAction *save = m_window->toolbarItem(QStringLiteral("saveAsDraft")))
        save->setEnabled(isSaveEnabled());
}

void ComposeDocument::enableSendButton(bool enable)
{
    m_okToEnableSendButton = enable;
    updateToolbar();
}

void ComposeDocument::enableSaveButton(bool enable)
{
    m_okToEnableSaveButton = enable;
    updateToolbar();
}

void ComposeDocument::recalculateMessageSize()
{
    if (!m_window)
        return;
    QPointer<QLabel> field = m_window->messageSizeField();
    m_window->webView()->computeObjectBytes([field](qint64 bytes) {
        if (field)
            field->setText(messageSizeText(bytes));
    });
}

// --- Smaller commands --------------------------------------------------------------------------

void ComposeDocument::attach()
{
    const QStringList paths = AttachPanel::run(m_window);
    if (!paths.isEmpty())
        m_window->webView()->attachFiles(paths);
}

void ComposeDocument::address()
{
    if (!m_addressPicker) {
        m_addressPicker = new AddressPicker(ContactsStore::shared(), m_window);
        m_addressPicker->setWindowFlag(Qt::Tool);
        QPointer<ComposeWindow> w = m_window;
        m_addressPicker->setAddHandler([w](AddressPicker::Field field, const QStringList &addresses) {
            if (!w)
                return;
            TBVVerticallyExpandingTokenField *fields[] = {w->toField(), w->ccField(), w->bccField(), w->replyToField()};
            fields[int(field)]->addAddressArray(addresses, true);
        });
    }
    m_addressPicker->toggle();
}

void ComposeDocument::fonts()
{
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, m_window->font(), m_window);
    if (ok)
        m_window->webView()->applyFont(font);
}

void ComposeDocument::colors()
{
    const QColor color = QColorDialog::getColor(Qt::black, m_window);
    if (color.isValid())
        m_window->webView()->applyTextColor(color);
}

void ComposeDocument::addHyperlink()
{
    auto *sheet = new AddHyperlinkSheet(m_window);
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
    const QString domain = account ? accountDomain(account->emailAddress()) : QString();
    fields.to = w->toField()->getNormalizedAddressesForHost(domain);
    fields.cc = w->ccField()->getNormalizedAddressesForHost(domain);
    fields.bcc = w->bccField()->getNormalizedAddressesForHost(domain);
    fields.replyTo = w->replyToField()->getNormalizedAddressesForHost(domain);
    fields.subject = w->subjectField()->text();
    // The markers stay: what prints is the window as it stands, signature area and objects included.
    w->webView()->getHTMLSourceCleanOfTBVTags(false, [fields, done](const QString &html) mutable {
        fields.source = html;
        done(compose::contentForPrinting(fields));
    });
}

bool ComposeDocument::respondsTo(const QString &action) const
{
    return action == QLatin1String("save:") || action == QLatin1String("performClose:")
           || action == QLatin1String("showHideToolbar:") || action == QLatin1String("customizeToolbar:");
}

bool ComposeDocument::validateMenuItem(QAction *item)
{
    const QString action = shell::ActionRouter::actionOf(item);
    if (action == QLatin1String("showHideToolbar:")) {
        item->setText(m_window && m_window->toolbarShown() ? L("hideToolbar", "Hide Toolbar") : L("showToolbar", "Show Toolbar"));
        return m_window != nullptr;
    }
    if (action == QLatin1String("customizeToolbar:"))
        return m_window != nullptr;
    return action == QLatin1String("save:") ? isSaveEnabled() : true;
}

void ComposeDocument::perform(const QString &action, QAction *sender)
{
    Q_UNUSED(sender);
    if (action == QLatin1String("save:"))
        saveAsDraft();
    else if (action == QLatin1String("performClose:") && m_window)
        m_window->close();
    else if (action == QLatin1String("showHideToolbar:") && m_window)
        m_window->setToolbarShown(!m_window->toolbarShown());
    else if (action == QLatin1String("customizeToolbar:") && m_window)
        m_window->toolbarItems()->customizeToolbar();
}

// --- Sending and saving --------------------------------------------------------------------------

bool ComposeDocument::collectRecipients(ComposeContent &content, const QString &domain, QStringList *notAddresses) const
{
    struct Field {
        TBVVerticallyExpandingTokenField *field;
        QString *text;
    };
    const Field fields[] = {{m_window->toField(), &content.toAddrs},
                            {m_window->ccField(), &content.ccAddrs},
                            {m_window->bccField(), &content.bccAddrs},
                            {m_window->replyToField(), &content.replyToAddrs}};
    for (const Field &f : fields) {
        const RecipientHeader header = f.field->recipientHeader(domain);
        *f.text = header.text;
        *notAddresses << header.notAddresses;
    }
    return notAddresses->isEmpty();
}

void ComposeDocument::collectContent(bool forSend, std::function<void(ComposeContent content)> done)
{
    QPointer<ComposeWindow> w = m_window;
    ComposeWebView *editor = w->webView();
    auto content = std::make_shared<ComposeContent>();
    content->subject = w->subjectField()->text();
    content->attachments = editor->attachments();
    // A send leaves no internal markers; a draft keeps its signature area.
    editor->getHTMLSourceCleanOfTBVTags(forSend, [w, content, done](const QString &html) {
        if (!w)
            return;
        content->html = cleanNonBreakingSpaces(html, true);
        w->webView()->getPlainTextMessage([w, content, done](const QString &text) {
            if (!w)
                return;
            content->text = cleanNonBreakingSpaces(text, false);
            done(*content);
        });
    });
}

void ComposeDocument::collectRecord(const QString &saveFolderName,
                                    std::function<void(std::optional<QVariantMap>, const QString &)> done)
{
    const MailAccountPtr account = selectedAccount();
    if (!account) {
        done(std::nullopt, L("noAccountForMessage", "There is no mail account to send this message from."));
        return;
    }
    if (!isUsableSenderAddress(account->emailAddress())) {
        done(std::nullopt, L("badEmailAddressAdditionalText",
                             "The \"Account:\" email address does not appear to be valid."));
        return;
    }
    ComposeContent recipients;
    QStringList notAddresses;
    if (!collectRecipients(recipients, accountDomain(account->emailAddress()), &notAddresses)) {
        done(std::nullopt, fillName(L("notAnAddressText", "These recipients are not e-mail addresses: %@"),
                                    notAddresses.join(QStringLiteral(", "))));
        return;
    }
    const bool saving = !saveFolderName.isNull();
    ComposeSender sender;
    sender.fullName = account->fullName();
    sender.emailAddress = account->emailAddress();
    sender.accountID = account->accountID();
    sender.copyFolder = account->urlLForDefaultMailbox(saving ? saveFolderName : QStringLiteral("Sent"));
    const ThreadingHeaders threading = threadingHeaders(composeType(), m_originalHeaders);
    collectContent(!saving, [recipients, sender, threading, saveFolderName, done](ComposeContent content) {
        content.toAddrs = recipients.toAddrs;
        content.ccAddrs = recipients.ccAddrs;
        content.bccAddrs = recipients.bccAddrs;
        content.replyToAddrs = recipients.replyToAddrs;
        done(sendMessageParameters(content, sender, threading, saveFolderName), QString());
    });
}

void ComposeDocument::send()
{
    if (!m_okToEnableSendButton || m_sending || !hasRecipients())
        return;
    enableSendButton(false);
    const MailAccountPtr account = selectedAccount();
    SMTPServerPtr server;
    if (account) {
        server = OutgoingMail::serverForAccount(account, outgoingServerAlertAccepts);
        if (!server) {
            enableSendButton(true);
            return;
        }
    }
    QPointer<ComposeDocument> self(this);
    collectRecord(QString(), [self, server](std::optional<QVariantMap> record, const QString &error) {
        if (!self)
            return;
        if (!record) {
            self->enableSendButton(true);
            self->showFailure(L("failedToSendTitle", "Failed to Send Email"), error, false, {});
            return;
        }
        self->dispatch(false, *record, server);
    });
}

void ComposeDocument::saveAs(const QString &folderName)
{
    if (!m_okToEnableSaveButton || m_sending)
        return;
    enableSaveButton(false);
    enableSendButton(false);
    const MailAccountPtr account = selectedAccount();
    // Saving files the message through the account's own session: no outgoing server is needed.
    const SMTPServerPtr server = account ? account->smtpServer() : nullptr;
    QPointer<ComposeDocument> self(this);
    collectRecord(folderName, [self, server](std::optional<QVariantMap> record, const QString &error) {
        if (!self)
            return;
        if (!record) {
            self->enableSaveButton(true);
            self->enableSendButton(true);
            self->m_closeAfterSave = false;
            self->showFailure(L("failedToSaveTitle", "Failed to Save Email"), error, false, {});
            return;
        }
        self->dispatch(true, *record, server);
    });
}

void ComposeDocument::dispatch(bool saving, const QVariantMap &record, const std::shared_ptr<SMTPServer> &server)
{
    const bool sending = !saving;
    m_sending = std::make_unique<Sending>();
    m_sending->serverAddress = server ? server->serverAddress() : QString();
    m_okToClose = false;
    OutgoingMail::Request request;
    request.server = server;
    request.record = record;
    request.saving = saving;
    request.label = sending ? L("SendingMessageLabel", "Sending message") : L("SavingMessageLabel", "Saving message");
    request.owner = this;
    request.done = [this, sending, record](TaskCommand *command) {
        if (sending)
            sendMessageCompleted(command);
        else
            saveMessageCompleted(command, record);
    };
    const tbv::Ref<TaskCommand> command = OutgoingMail::shared().submit(std::move(request));
    if (!command) {
        finishCommand();
        enableSendButton(true);
        enableSaveButton(true);
        return;
    }
    if (!m_sending)
        return; // already answered
    Sending &s = *m_sending;
    s.command = command;
    s.task = command->task();
    if (sending && s.task) {
        QPointer<ComposeDocument> self(this);
        const Task *task = s.task.get();
        // Updates may come from the session's thread: the window hears of them on the main thread.
        s.progress = std::make_unique<ScopedObserver>(
            QString::fromLatin1(TaskManager::TaskUpdated), task, [self, task](const Notification &) {
                QMetaObject::invokeMethod(qApp, [self, task] {
                    if (!self || !self->m_sending || self->m_sending->task.get() != task || !self->m_window)
                        return;
                    self->m_window->setProgress(task->label(), task->status(), task->value(), task->maxValue());
                });
            });
    }
    if (sending) {
        m_window->setProgress(s.task ? s.task->label() : QString(), QString(), 0, 0);
        m_window->setProgressDialogMode(true);
    }
}

void ComposeDocument::finishCommand()
{
    if (!m_sending)
        return;
    std::unique_ptr<Sending> s = std::move(m_sending);
    s->progress.reset();
    if (s->command)
        OutgoingMail::shared().end(s->command.get());
    m_okToClose = true;
}

void ComposeDocument::sendMessageCompleted(TaskCommand *command)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    const int error = command->error();
    const QString errorMessage = command->errorMessage();
    const bool wentOut = command->response().value(QStringLiteral("sendSuccessful")).toBool();
    const QString server = m_sending ? m_sending->serverAddress : QString();
    finishCommand();
    if (error == 0) {
        deleteOldDraft();
        setDocumentEdited(false);
        emit sendFinished(0);
        if (m_window)
            m_window->close();
        return;
    }
    if (m_window)
        m_window->setProgressDialogMode(false);
    enableSendButton(true);
    enableSaveButton(true);
    if (sentButNotCopied(error, wentOut)) {
        QString text = errorMessage;
        if (text.isEmpty())
            text = L("sentButNotCopied", "The message was sent but a copy could not be saved into the Sent folder "
                                         "(error: %d).")
                       .replace(QLatin1String("%d"), QString::number(error));
        // The message is out: nothing is left to lose by closing.
        setDocumentEdited(false);
        showFailure(L("failedToCopyToSentTitle", "Failed to copy message to Sent folder"), text, false, {});
    } else {
        QPointer<ComposeDocument> self(this);
        showFailure(L("failedToSendTitle", "Failed to Send Email"), sendFailureText(error, errorMessage, server, false),
                    true, [self] {
                        QTimer::singleShot(200, self, [self] {
                            if (self)
                                self->send();
                        });
                    });
    }
    emit sendFinished(error);
}

void ComposeDocument::saveMessageCompleted(TaskCommand *command, const QVariantMap &record)
{
    assertMainThread("the window and its task belong to the GUI thread; completions are handed to it");
    const int error = command->error();
    const QString errorMessage = command->errorMessage();
    const QVariantMap response = command->response();
    const QString server = m_sending ? m_sending->serverAddress : QString();
    finishCommand();
    QPointer<ComposeDocument> self(this);
    if (error != 0) {
        m_closeAfterSave = false;
        enableSaveButton(true);
        enableSendButton(true);
        QString text = sendFailureText(error, errorMessage, server, true);
        if (error == kErrorAppendFailed && errorMessage.isEmpty())
            text = L("cantSaveToSent", "The message could not be saved (error: %d).").replace(QLatin1String("%d"),
                                                                                              QString::number(error));
        showFailure(L("failedToSaveTitle", "Failed to Save Email"), text, error != kErrorAppendFailed, [self] {
            QTimer::singleShot(200, self, [self] {
                if (self)
                    self->saveAsDraft();
            });
        });
        emit saveFinished(error);
        return;
    }
    deleteOldDraft();
    setDocumentEdited(false);
    rearmChangeTracking();
    const QString folder = record.value(QStringLiteral("fccFolder")).toString();
    // The server's UID of the copy just stored: until its row is known here, it is the copy the
    // next save or the send replaces.
    const qulonglong remoteID = response.value(QStringLiteral("newRemoteID")).toULongLong();
    auto stored = [self](qint64 uid) {
        if (!self)
            return;
        self->m_draftUid = uid;
        self->enableSaveButton(true);
        self->enableSendButton(true);
        emit self->saveFinished(0);
        if (self->m_closeAfterSave && self->m_window) {
            self->m_closeAfterSave = false;
            self->m_window->close();
        }
    };
    // The copy is on the server, but this computer could not read it back into its store (a full
    // disk): said, and remembered so that the next save does not leave a second copy.
    auto notStored = [self, folder, remoteID](int error, const QString &why) {
        if (!self)
            return;
        self->m_serverDraft = {folder, remoteID};
        self->m_closeAfterSave = false;
        self->enableSaveButton(true);
        self->enableSendButton(true);
        QString text = L("draftNotStoredLocally", "The draft is on the server, but this computer could not store it.");
        if (!why.isEmpty())
            text += u' ' + why;
        self->showFailure(L("failedToSaveTitle", "Failed to Save Email"), text, false, {});
        emit self->saveFinished(error != 0 ? error : kErrorNoDatabase);
    };
    const qint64 newID = response.value(kKeyNewMessageID).toLongLong();
    if (newID != 0) {
        (void)AccountAccess::refreshFolder(folder);
        stored(newID);
        return;
    }
    // The stored copy's row is known once the folder's list has been read again. A first reading of
    // the folder reports no single new row: the newest row of the folder is then the copy just
    // stored.
    if (!AccountAccess::refreshFolder(folder, [self, stored, notStored, folder](TaskCommand *update) {
            if (update->error() != 0) {
                notStored(update->error(), update->errorMessage());
                return;
            }
            if (const qint64 id = update->response().value(kKeyNewMessageID).toLongLong(); id != 0)
                stored(id);
            else if (self)
                newestMessageOfMailbox(self, folder, [stored, notStored](qint64 id) {
                    if (id != 0)
                        stored(id);
                    else
                        notStored(0, QString());
                });
        }))
        notStored(0, QString());
}

void ComposeDocument::deleteOldDraft()
{
    deleteServerOnlyDraft();
    const qint64 uid = std::exchange(m_draftUid, 0);
    if (uid == 0)
        return;
    const TBVMessagePtr draft = ModelManager::messageForRowID(uid);
    const std::optional<TBVMessage::Place> place = draft ? draft->place() : std::nullopt;
    const MailAccountPtr account = draft ? draft->messageAccount() : nullptr;
    if (!place || !account)
        return;
    // A draft the user moved out of Drafts stays where it is.
    if (place->mailboxURL != account->urlLForDefaultMailbox(QStringLiteral("Drafts")))
        return;
    if (const auto provider = AccountSessionProvider::shared())
        provider->move({{QStringLiteral("isCopy"), false},
                        {QStringLiteral("destinationURL"), account->urlLForDefaultMailbox(QStringLiteral("Trash"))},
                        {QStringLiteral("messages"), QVariantList{uid}}});
}

void ComposeDocument::deleteServerOnlyDraft()
{
    const ServerDraft draft = std::exchange(m_serverDraft, {});
    if (draft.folderURL.isEmpty() || draft.remoteID == 0)
        return;
    const MailAccountPtr account = MailAccountsController::sharedController()->accountMatchingURL(draft.folderURL);
    const auto link = account ? account->session() : nullptr;
    if (!link)
        return;
    // Moved by its UID on the server: no row stands for it here. A row that a later reading of the
    // folder made goes at the folder's next reading.
    link->pushCommand(kCommandMoveMessages,
                      {{kKeyMailbox, MailboxRow::pathForURL(draft.folderURL)},
                       {kKeyDestMailbox, MailboxRow::pathForURL(account->urlLForDefaultMailbox(QStringLiteral("Trash")))},
                       {kKeyRemoteIDs, QVariantList{draft.remoteID}}},
                      kPriorityDefault, false, {}, {});
}

void ComposeDocument::showFailure(const QString &title, const QString &text, bool offerRetry, std::function<void()> retry)
{
    shell::AlertRequest alert;
    alert.messageText = title;
    alert.informativeText = text;
    if (offerRetry) {
        alert.defaultButton = L("retryButton", "Try Again");
        alert.alternateButton = L("cancelButton", "Cancel");
    }
    const int answer = shell::Alerts::run(alert);
    if (offerRetry && answer == shell::AlertDefaultReturn && retry)
        retry();
}

// --- Autosave ----------------------------------------------------------------------------------

void ComposeDocument::autoSave(std::function<void()> done)
{
    auto finish = [done] {
        if (done)
            done();
    };
    const std::shared_ptr<AutosaveComposeManager> manager = AutosaveComposeManager::shared();
    if (!manager || !m_window) {
        finish();
        return;
    }
    // A file that cannot be made now is tried again at the next tick.
    if (m_autosaveFile.isEmpty())
        m_autosaveFile = manager->createNewAutosaveComposeFile();
    if (m_autosaveFile.isEmpty()) {
        finish();
        return;
    }
    QPointer<ComposeDocument> self(this);
    m_window->webView()->takeChangedSinceLastAutosave([self, finish](bool changed) {
        if (!self || !self->m_window) {
            finish();
            return;
        }
        if (changed)
            self->m_changedSinceLastAutosave = true;
        if (!self->m_changedSinceLastAutosave) {
            finish();
            return;
        }
        ComposeWindow *w = self->m_window;
        AutosaveComposeRecord record;
        record.senderTitle = w->identityPicker()->currentText();
        record.signatureTag = self->m_previousSignatureTag;
        record.toAddrs = w->toField()->serialize();
        record.ccAddrs = w->ccField()->serialize();
        record.bccAddrs = w->bccField()->serialize();
        record.replyToAddrs = w->replyToField()->serialize();
        record.subjectString = w->subjectField()->text();
        record.attachments = w->webView()->attachments();
        // The signature area keeps its marker, so that another signature chosen after the restore
        // still replaces it (cleaning would make it ordinary text every ten seconds).
        self->m_changedSinceLastAutosave = false;
        w->webView()->getHTMLSourceCleanOfTBVTags(false, [self, record, finish](const QString &html) mutable {
            if (!self) {
                finish();
                return;
            }
            record.bodyHTMLString = html;
            QString error;
            if (writeAutosaveRecord(self->m_autosaveFile, record, &error)) {
                emit self->autosaved(self->m_autosaveFile);
            } else {
                // Kept as changed: the next tick writes again.
                self->m_changedSinceLastAutosave = true;
                TBVLog("compose autosave to %s failed: %s", qPrintable(self->m_autosaveFile), qPrintable(error));
            }
            finish();
        });
    });
}

} // namespace tbv::compose

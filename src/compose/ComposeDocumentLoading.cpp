// What a compose window is filled with when it opens: the fields of a new message's URL, the
// original of a reply, forward or re-edited message (its prepared body read on a worker, its
// headers through "fetchmessage"), or a restored window's autosave file; and the identity pop-up.
// Main thread only: setUpWindow() calls it, and the original's completion is handed to the main
// thread.
#include "compose/ComposeDocument.h"

#include "compose/AutosaveComposeRecord.h"
#include "compose/ComposeObjectMarkup.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/ReplyHeaderRules.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "core/Task.h"
#include "mailmanager/AccountAccess.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/TBVMessage.h"
#include "platform/ThreadChecks.h"
#include "platform/OneShotWork.h"
#include "platform/UserDefaults.h"
#include "web/DataProvider.h"
#include "web/MessagePage.h"
#include "web/MessageProtocol.h"
#include "web/RichText.h"

#include <QComboBox>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>

namespace tbv::compose {

namespace {

// The empty body of a new message.
const char *const kEmptyBody = "<html><body style='word-wrap: break-word;'></body></html>";

QString bodyTextAsHTML(const QString &text)
{
    QString html = web::RichText::stringWithXMLSpecialCharactersAsEntities(text);
    html.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return html.replace(u'\n', QLatin1String("<br>"));
}

} // namespace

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
    if (request().message <= 0) {
        startFromOriginal(nullptr);
        return;
    }
    // An original no list has read is read off the window's thread; the window waits with its fields.
    ModelManager::messageForRowID(request().message, this, [this](const TBVMessagePtr &message) {
        if (m_window)
            startFromOriginal(message);
    });
}

void ComposeDocument::startFromOriginal(const TBVMessagePtr &message)
{
    const shell::ComposeRequest &r = request();
    const std::optional<TBVMessage::Place> place = message ? message->place() : std::nullopt;
    if (!message || !place) {
        TBVLog("compose: no message %lld to start from", r.message);
        ComposeBody body;
        body.html = QString::fromLatin1(kEmptyBody);
        m_window->webView()->loadBody(body);
        selectInitialField();
        return;
    }
    m_original = message;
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
        runOneShot(this, web::DataProvider::textOf(url, m_cancelled), [this, body](QString html) mutable {
            body.html = html.isEmpty() ? QString::fromLatin1(kEmptyBody) : std::move(html);
            m_window->webView()->loadBody(body);
        });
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
    const TBVMessagePtr message = m_original;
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
        // Each account with its picture, once one is known (the Accounts pane fetches them).
        const QImage icon = account->icon();
        picker->addItem(icon.isNull() ? QIcon() : QIcon(QPixmap::fromImage(icon)), title, account->accountID());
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

} // namespace tbv::compose

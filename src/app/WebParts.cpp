/*
 * Fills the table through which the rest of the program reaches the message panes, viewers,
 * compose windows and renderer. makeParts() builds it once, and webParts() hands out that same
 * table from then on. Most rows forward to a class of the views or compose code. The viewer
 * commands are the longer case: they install handlers that ask for the delegate at the moment of
 * use, then pass it the message or print through its printer.
 */
#include "app/WebComponents.h"

#include "app/WebMessageRenderer.h"
#include "compose/AddressPicker.h"
#include "compose/AddStoreSheets.h"
#include "compose/ComposeDocument.h"
#include "compose/ComposeWidgetClasses.h"
#include "compose/QuickReplyManager.h"
#include "compose/RecipientCompletion.h"
#include "compose/RedirectManager.h"
#include "compose/StorePreferencePanes.h"
#include "compose/TemplateEditor.h"
#include "core/Log.h"
#include "shell/AppDelegate.h"
#include "shell/MessagePrinter.h"
#include "views/main/MainWindowContent.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"
#include "web/WebViewRenderer.h"

#include <QPointer>

namespace tbv::app {

namespace {

using views::MessagePaneManager;
using views::MessageViewerManager;

// A message viewer's compose and print items, as the main window's: through the delegate.
void setViewerCommands(std::function<shell::AppDelegate *()> delegate)
{
    // An empty function takes all four handlers away. It must not reach the handlers below, since
    // calling an empty std::function throws.
    if (!delegate) {
        MessageViewerManager::setComposeHandler({});
        MessageViewerManager::setQuickReplyHandler({});
        MessageViewerManager::setRedirectHandler({});
        MessageViewerManager::setPrintHandler({});
        return;
    }
    MessageViewerManager::setQuickReplyHandler([delegate](const TBVMessagePtr &message) {
        shell::AppDelegate *d = delegate();
        // The delegate may be null when the command runs; the window then has no message view to
        // be centred over.
        compose::QuickReplyManager::showReplyDialogForMessage(message, d ? views::frontMessageView(*d, message) : nullptr);
    });
    MessageViewerManager::setRedirectHandler([delegate](const TBVMessagePtr &message) {
        shell::AppDelegate *d = delegate();
        compose::RedirectManager::showRedirectDialogForMessages({message}, d ? views::frontMessageView(*d) : nullptr);
    });
    MessageViewerManager::setComposeHandler([delegate](int type, const TBVMessagePtr &message, const QString &selection) {
        shell::AppDelegate *d = delegate();
        if (!d)
            return;
        // A compose command can come without a message: the type alone then goes to the delegate.
        if (!message) {
            d->openComposeWindow(type, nullptr, QString());
            return;
        }
        const shell::SelectedMessage selected = views::selectedMessageOf(message);
        // The pointer is to a local, good only until this call returns. An empty selection is
        // passed on as a null string, so that both forms of no selection look the same to the
        // delegate.
        d->openComposeWindow(type, &selected, selection.isEmpty() ? QString() : selection);
    });
    MessageViewerManager::setPrintHandler([delegate](const TBVMessagePtr &message, MessagePaneManager *pane) {
        shell::AppDelegate *d = delegate();
        // Printing needs the delegate, its printer and a message; with one of them absent the
        // command does nothing.
        if (!d || !d->printer() || !message)
            return;
        const shell::SelectedMessage selected = views::selectedMessageOf(message);
        // Shown as source: printed as shown.
        if (pane && pane->isDisplayedAsSource() && pane->messageView()) {
            // The page hands over its text later, through the callback, and the printer may have
            // been destroyed by then: the QPointer is null in that case and nothing is printed.
            // The subject is copied into the callback because the selected message is a local of
            // this handler.
            QPointer<shell::MessagePrinter> printer(d->printer());
            pane->messageView()->page()->toPlainText([printer, subject = selected.subject](const QString &text) {
                if (printer)
                    printer->printDisplayedSource(text, subject);
            });
            return;
        }
        // A message in its normal display goes to the printer as a message, not as the pane's
        // text. The callback only logs a failure.
        d->printer()->printMessages({selected}, [](bool ok, const QString &error) {
            if (!ok)
                TBVLog("printMessageView failed: %s", qPrintable(error));
        });
    });
}

// Filling the table opens no window and makes no view: the rows are functions called later, and
// the renderer makes its off-screen renderer per request.
WebComponents makeParts()
{
    WebComponents parts;
    // Its view (and with it the engine) on first use, so that the caller may let a turn of the event
    // loop pass between loading these parts and starting the engine.
    parts.messagePane = [](QWidget *box) -> std::unique_ptr<views::MessagePane> {
        return std::make_unique<MessagePaneManager>(box, nullptr, MessagePaneManager::ViewCreation::OnFirstUse);
    };
    parts.openMessageViewer = [](const TBVMessagePtr &message, UserDefaults *defaults) -> shell::WindowController * {
        return MessageViewerManager::openMessagerViewerWithMessage(message, defaults);
    };
    parts.restoreMessageViewer = [](const QString &nib, UserDefaults *defaults) -> shell::WindowController * {
        return new MessageViewerManager(nib, defaults);
    };
    parts.saveViewerDefaults = [](UserDefaults *defaults) { MessageViewerManager::saveActiveDefaults(defaults); };
    parts.setViewerCommands = &setViewerCommands;
    parts.makeComposeWidget = &compose::makeComposeWidget;
    parts.makeComposeDocument = [](shell::ComposeRequest request) -> std::unique_ptr<shell::ComposeDocument> {
        return std::make_unique<compose::ComposeDocument>(std::move(request));
    };
    parts.openTemplateEditor = [] { compose::TemplateEditor::showEditor(); };
    parts.storePreferencePanes = [] { return compose::storePreferencePanes(); };
    parts.addSignatureSheet = [](QWidget *window) { compose::AddSignatureSheet::addSignature(window); };
    parts.quickReply = &compose::QuickReplyManager::showReplyDialogForMessage;
    parts.showContacts = &compose::AddressPicker::showContactsWindow;
    parts.redirect = &compose::RedirectManager::showRedirectDialogForMessages;
    parts.completeAddresses = [](const QString &partial) {
        // The completion object lives for this one call, over the shared sources, and its answer
        // is returned directly, with no callback.
        return compose::RecipientCompletion(compose::RecipientCompletion::sharedSources()).completionsNow(partial).emails();
    };
    // A message for which no text is found gives a null string, so the caller need not handle an
    // optional.
    parts.replyText = [](qint64 uid) { return web::WebViewRenderer::getMessageTextToFirstQuotedContent(uid).value_or(QString()); };
    parts.renderer = std::make_shared<WebMessageRenderer>();
    return parts;
}

} // namespace

const WebComponents &webParts()
{
    // Built on the first call and kept until the program ends, so that pointers to the table, such
    // as the one the loader's state keeps, stay valid.
    static const WebComponents parts = makeParts();
    return parts;
}

} // namespace tbv::app

/*
 * Makes the asynchronous message query and renderer look synchronous, so that a rule action gets a
 * plain true or false. Each call looks up the row's subject and server uid, has the message
 * rendered, then prints or saves the HTML. Both waits run a nested event loop of at most 60
 * seconds, during which other events of this thread are handled. An empty rendering counts as
 * failure.
 */
#include "shell/RuleWindowHooks.h"

#include "core/Log.h"
#include "database/MessageReadQueries.h"
#include "models/ModelOperations.h"
#include "platform/MainThread.h"
#include "shell/MessagePrinter.h"

#include <QEventLoop>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

#include <memory>

namespace tbv::shell {

namespace {

// The row's subject and server uid, read on the model's thread; the event loop runs meanwhile, as it
// does while the renderer works.
SelectedMessage messageOfRow(qint64 row)
{
    // Shared with the callback, because the answer may come after the wait has timed out and this
    // function has returned. The QPointer is null by then, so the ended loop is not touched.
    auto answer = std::make_shared<std::optional<SelectedMessage>>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    ModelOperations::query<SelectedMessage>(
        [row] {
            SelectedMessage m;
            m.uid = row;
            if (const std::optional<MessageHeadline> headline = MessageReadQueries::headline(row)) {
                m.subject = headline->fullSubject;
                m.remoteUid = headline->remoteId;
            }
            return m;
        },
        [answer, waiting](SelectedMessage m) {
            *answer = std::move(m);
            if (waiting)
                waiting->quit();
        });
    // An answer that is already there must skip the loop: a quit() made before exec() is not
    // remembered, and the wait would last the full minute.
    if (!*answer && !isShuttingDown()) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (*answer)
        return **answer;
    // After a timeout or during shutdown the row number alone goes on, with no subject or server
    // uid.
    SelectedMessage m;
    m.uid = row;
    return m;
}

// The renderer answers from the event loop; the worker waiting on us is bounded too.
QString renderNow(MessageRenderer &renderer, const SelectedMessage &message, MessageRenderer::Purpose purpose)
{
    if (isShuttingDown())
        return QString();
    auto result = std::make_shared<std::optional<QString>>();
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    renderer.render(message, purpose, [result, waiting](const QString &html) {
        *result = html;
        if (waiting)
            waiting->quit();
    });
    // The renderer may answer before render() returns; only otherwise is there something to wait
    // for.
    if (!*result) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // A timeout gives the same empty string as an empty rendering, and print() and save() treat
    // both as failed.
    return result->value_or(QString());
}

} // namespace

bool RuleWindowHooks::print(MessagePrinter &printer, MessageRenderer &renderer, qint64 row)
{
    const SelectedMessage message = messageOfRow(row);
    const QString html = renderNow(renderer, message, MessageRenderer::Purpose::Printing);
    if (html.isEmpty()) {
        TBVLog("print: message %lld could not be rendered", (long long)row);
        return false;
    }
    QTextDocument document;
    document.setHtml(html);
    return printer.printUnattended(document, message.subject);
}

bool RuleWindowHooks::save(MessageRenderer &renderer, qint64 row, const QString &folder, const QString &fileName)
{
    const QString html = renderNow(renderer, messageOfRow(row), MessageRenderer::Purpose::Saving);
    QString error;
    if (html.isEmpty())
        error = QStringLiteral("the message could not be rendered");
    else if (MessagePrinter::saveHtmlIntoFolder(html, fileName, folder, &error))
        return true;
    TBVLog("saveAsRTF: message %lld not saved into %s: %s", (long long)row, qPrintable(folder), qPrintable(error));
    return false;
}

} // namespace tbv::shell

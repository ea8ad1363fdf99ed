#include "sessions/ImapFetch.h"

#include "core/Log.h"
#include "core/SessionCommands.h"

#include <QDateTime>

namespace tbv::sessions {

namespace {

// Messages up to this size come whole in one request.
constexpr quint64 kWholeMessageFetchLimit = 16383;

} // namespace

ImapFetch::Request ImapFetch::Request::fromCommand(const TaskCommand &command)
{
    const QVariantMap p = command.parameters();
    Request request;
    request.section = command.command() == kCommandFetchSection;
    request.messageRow = p.value(kKeyMessageUID).toLongLong();
    request.remoteUID = p.value(kKeyRemoteUID).toUInt();
    request.part = p.value(kKeySection).toString();
    request.representation = p.value(kKeyRepresentation, int(RepTextAndImages)).toInt();
    request.messageURL = p.value(kKeyMessageURL).toString();
    request.composeType = p.value(kKeyComposeType).toInt();
    request.deferDiskSync = p.value(kKeyDeferDiskSync).toBool();
    return request;
}

void ImapFetch::run()
{
    const Request request = Request::fromCommand(*command());
    TBVLog("Fetching %s: uid=%lld remote=%u", request.section ? "section" : "message", (long long)request.messageRow,
           request.remoteUID);
    StoredMessage message;
    StoredMailbox mailbox;
    if (const int error = locateMessage(request.messageRow, &message, &mailbox); error != 0) {
        command()->setError(error);
        return;
    }
    if (!services().cache) {
        command()->setError(kErrorUnknownCommand);
        return;
    }
    if (!request.section)
        if (tbv::Ref<Task> task = command()->task(); task && task->maxValue() == 0)
            setCommandProgress(command().get(), 0, double(message.size));
    SessionFetchRequest cacheRequest = cacheRequestFor(request, message, mailbox);
    if (request.deferDiskSync)
        joinFetchBatch(cacheRequest);
    const SessionFetchResult result = services().cache->fetchAndEmit(cacheRequest);
    if (fetchBatch() && QDateTime::currentMSecsSinceEpoch() - fetchBatchStartedMs() > 1000)
        endFetchBatch();
    answer(request, result);
}

void ImapFetch::joinFetchBatch(SessionFetchRequest &request)
{
    if (!fetchBatch()) {
        fetchBatch().emplace(store());
        fetchBatchStartedMs() = QDateTime::currentMSecsSinceEpoch();
    }
    request.leaveTransaction = [this] { endFetchBatch(); };
}

void ImapFetch::answer(const Request &request, const SessionFetchResult &result)
{
    if (result.error != 0) {
        command()->setError(result.error);
        return;
    }
    if (request.section) {
        TBVLog("data is %d bytes", int(result.data.size()));
        command()->setResponse({{kKeyData, result.data}});
        return;
    }
    command()->setResponse({{kKeyBodyText, QString::fromUtf8(result.data)}});
    if (!result.headers.isEmpty())
        setResponseValue(command().get(), kKeyHeaders, result.headers);
}

int ImapFetch::locateMessage(qint64 messageRow, StoredMessage *message, StoredMailbox *mailbox)
{
    if (messageRow == 0)
        return kErrorUnknownMessage;
    if (!storeOpens())
        return -1;
    qint64 mailboxID = 0;
    const std::optional<StoredMessage> row = store().message(messageRow, &mailboxID);
    if (!row)
        return kErrorUnknownMessage;
    for (const StoredMailbox &m : store().mailboxesForAccount(account().objectID())) {
        if (m.id == mailboxID) {
            *message = *row;
            *mailbox = m;
            return 0;
        }
    }
    return kErrorUnknownMessage;
}

SessionFetchRequest ImapFetch::cacheRequestFor(const Request &fetch, const StoredMessage &message,
                                               const StoredMailbox &mailbox)
{
    SessionFetchRequest request;
    request.messageUid = message.id;
    request.mailboxURL = mailbox.url;
    request.remoteUid = fetch.remoteUID != 0 ? fetch.remoteUID : message.remoteID;
    request.messageURL = fetch.messageURL;
    request.emittingReason = fetch.composeType;
    request.deferDiskSync = fetch.deferDiskSync;
    if (fetch.section) {
        request.representation = RepAllParts;
        request.part = fetch.part;
        request.emitFormat = EmitFormatPartData;
    } else {
        // Small messages come whole in one request.
        request.representation = message.size <= kWholeMessageFetchLimit ? int(RepFullMessage) : fetch.representation;
        request.emitFormat = fetch.representation == RepTextAndImages ? EmitFormatHTML : EmitFormatRaw;
        request.wantHeaders = true;
    }
    CClientSession *executor = &this->executor();
    request.streamForMailbox = [executor](const QString &path) -> mail_stream * {
        MailConnection &connection = executor->connection();
        const QByteArray name = CClientSession::cclientMailboxFromPath(path, connection.delimiter());
        return connection.open(name.toStdString()) ? connection.stream() : nullptr;
    };
    return request;
}

} // namespace tbv::sessions

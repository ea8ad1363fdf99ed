#include "sessions/ImapFetch.h"

#include "core/Log.h"
#include "core/SessionCommands.h"

#include <QDateTime>
#include <QSet>

#include <vector>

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
    request.inGroup = !request.section && !request.deferDiskSync && p.value(kKeyFetchInGroup).toBool();
    return request;
}

void ImapFetch::run()
{
    const Request request = Request::fromCommand(*command());
    if (request.inGroup && services().cache) {
        runGroup();
        return;
    }
    const SessionFetchResult result = fetch(request);
    if (fetchBatch() && QDateTime::currentMSecsSinceEpoch() - fetchBatchStartedMs() > 1000)
        endFetchBatch();
    answer(request, result);
}

SessionFetchResult ImapFetch::fetch(const Request &request, const std::function<void()> &holdWith)
{
    TBVLog("Fetching %s: uid=%lld remote=%u", request.section ? "section" : "message", (long long)request.messageRow,
           request.remoteUID);
    SessionFetchResult failed;
    StoredMessage message;
    StoredMailbox mailbox;
    if (const int error = locateMessage(request.messageRow, &message, &mailbox); error != 0) {
        failed.error = error;
        return failed;
    }
    if (!services().cache)
        return failed; // kErrorUnknownCommand
    if (!request.section)
        if (tbv::Ref<Task> task = command()->task(); task && task->maxValue() == 0)
            setCommandProgress(command().get(), 0, double(message.size));
    SessionFetchRequest cacheRequest = cacheRequestFor(request, message, mailbox);
    if (request.deferDiskSync)
        joinFetchBatch(cacheRequest);
    if (holdWith) {
        cacheRequest.holdFile = true;
        cacheRequest.leaveTransaction = holdWith;
    }
    return services().cache->fetchAndEmit(cacheRequest);
}

void ImapFetch::runGroup()
{
    struct Member {
        TaskCommandRef command;
        Request request;
        SessionFetchResult result;
    };
    std::vector<Member> group;
    QSet<qint64> rows; // a message twice would write one temporary file twice
    const int thread = session().threadIndex();
    const unsigned priority = command()->priority();
    const auto joins = [&rows](const TaskCommand &queued) {
        const QVariantMap p = queued.parameters();
        return queued.command() == kCommandFetchMessage && p.value(kKeyFetchInGroup).toBool() &&
               !p.value(kKeyDeferDiskSync).toBool() && !rows.contains(p.value(kKeyMessageUID).toLongLong());
    };
    const std::function<void()> leaveTransaction = [this] { endFetchBatch(); };

    // Fetch: each file written and held, while more of the group arrive behind the first.
    for (TaskCommandRef next = command(); next;) {
        Member member{next, Request::fromCommand(*next), {}};
        rows.insert(member.request.messageRow);
        member.result = ImapFetch(session(), next).fetch(member.request, leaveTransaction);
        group.push_back(std::move(member));
        if (int(group.size()) >= kMaxFetchGroup || command()->isAborting())
            break;
        // What the user asks for meanwhile runs now (unless the worker is stopping and runs nothing).
        for (TaskCommandRef head; (head = session().peekCommandForThread(thread)) && !joins(*head) &&
                                  head->priority() >= priority;) {
            session().yieldToCommandForThread(thread);
            if (session().peekCommandForThread(thread) == head)
                break;
        }
        next = session().takeQueuedCommandForThread(thread, joins);
    }

    // Flush: the group's files at once; should that fail, each is flushed alone as it is put in place.
    const bool synced = !command()->isAborting() && services().cache->syncToDisk();

    // Put in place and answer, the row updates in one transaction.
    endFetchBatch();
    if (storeOpens())
        fetchBatch().emplace(store());
    for (Member &member : group) {
        // An aborted group's files are removed (as their held fetches go) and never put in place.
        if (const std::shared_ptr<SessionHeldFetch> held = std::move(member.result.held); held && !command()->isAborting())
            member.result = held->finish(synced);
        ImapFetch(session(), member.command).answer(member.request, member.result);
    }
    endFetchBatch();
    // The first is completed by the worker as any command; the others are this group's to complete.
    for (std::size_t i = 1; i < group.size(); ++i) {
        const TaskCommandRef &member = group[i].command;
        if (member->isAborting() || command()->isAborting()) {
            member->setError(kErrorAborted);
            member->setErrorMessage(QString());
        }
        member->setCompleted(true);
    }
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

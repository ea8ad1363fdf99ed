#include "sessions/ImapFetch.h"
#include "sessions/ImapFlagBatch.h"

#include "core/Log.h"
#include "core/SessionCommands.h"
#include "database/SQLMailbox.h"
#include "platform/UrlString.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <deque>
#include <vector>

namespace tbv::sessions {

namespace {

// Messages up to this size come whole in one request.
constexpr quint64 kWholeMessageFetchLimit = 16383;
// A group's texts come in requests of at most this many bytes (one message at least): a fetch the
// user asks for meanwhile runs once the request under way is answered.
constexpr quint64 kMaxTextsRequestBytes = 256 * 1024;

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
    Located located;
    located.error = locateMessage(request.messageRow, &located.message, &located.mailbox);
    return fetch(request, located, holdWith);
}

SessionFetchResult ImapFetch::fetch(const Request &request, const Located &located,
                                    const std::function<void()> &holdWith)
{
    TBVLog("Fetching %s: uid=%lld remote=%u", request.section ? "section" : "message", (long long)request.messageRow,
           request.remoteUID);
    SessionFetchResult failed;
    if (located.error != 0) {
        failed.error = located.error;
        return failed;
    }
    if (!services().cache)
        return failed; // kErrorUnknownCommand
    if (!request.section)
        if (tbv::Ref<Task> task = command()->task(); task && task->maxValue() == 0)
            setCommandProgress(command().get(), 0, double(located.message.size));
    SessionFetchRequest cacheRequest = cacheRequestFor(request, located.message, located.mailbox);
    if (request.deferDiskSync)
        joinFetchBatch(cacheRequest);
    if (holdWith) {
        cacheRequest.holdFile = true;
        cacheRequest.leaveTransaction = holdWith;
    }
    // The connection's last error is what went wrong on the wire (a reply refused, the link cut).
    executor().connection().clearLastError();
    SessionFetchResult result = services().cache->fetchAndEmit(cacheRequest);
    if (result.error != 0 && result.error != kErrorAborted)
        result.errorMessage = QString::fromStdString(executor().connection().lastError()).trimmed();
    return result;
}

void ImapFetch::runGroup()
{
    std::vector<Member> group;
    std::deque<Member> waiting; // taken from the queue, not yet fetched
    QSet<qint64> rows;          // a message twice would write one temporary file twice
    const int thread = session().threadIndex();
    const unsigned priority = command()->priority();
    const auto joins = [&rows](const TaskCommand &queued) {
        const QVariantMap p = queued.parameters();
        return queued.command() == kCommandFetchMessage && p.value(kKeyFetchInGroup).toBool() &&
               !p.value(kKeyDeferDiskSync).toBool() && !rows.contains(p.value(kKeyMessageUID).toLongLong());
    };
    int yields = 0; // what the user's commands run meanwhile may have moved or removed a message
    const auto locate = [&](Member &member) {
        member.located.error = locateMessage(member.request.messageRow, &member.located.message, &member.located.mailbox);
        member.locatedAfterYields = yields;
    };
    const auto take = [&](TaskCommandRef next) {
        Member member;
        member.request = Request::fromCommand(*next);
        member.command = std::move(next);
        rows.insert(member.request.messageRow);
        locate(member);
        waiting.push_back(std::move(member));
    };
    const auto takeQueued = [&] {
        while (group.size() + waiting.size() < std::size_t(kMaxFetchGroup))
            if (TaskCommandRef next = session().takeQueuedCommandForThread(thread, joins))
                take(std::move(next));
            else
                break;
    };
    const std::function<void()> leaveTransaction = [this] { endFetchBatch(); };

    // Fetch: each file written and held, while more of the group arrive behind the first; the texts
    // of those queued by then come in one request.
    take(command());
    while (!waiting.empty()) {
        if (command()->isAborting()) {
            // Taken but never fetched: answered as aborted with the rest of the group.
            for (Member &member : waiting) {
                member.result.error = kErrorAborted;
                group.push_back(std::move(member));
            }
            break;
        }
        if (!waiting.front().textsAsked) {
            takeQueued();
            askTexts(waiting);
        }
        Member member = std::move(waiting.front());
        waiting.pop_front();
        if (member.locatedAfterYields != yields)
            locate(member);
        member.result = ImapFetch(session(), member.command).fetch(member.request, member.located, leaveTransaction);
        group.push_back(std::move(member));
        // What the user asks for meanwhile runs now (unless the worker is stopping and runs nothing).
        // The background analysis's marks wait for the group's end, to go to the server together.
        for (TaskCommandRef head; (head = session().peekCommandForThread(thread)) && !joins(*head) &&
                                  head->priority() >= priority && !ImapFlagBatch::isBackgroundChange(*head);) {
            session().yieldToCommandForThread(thread);
            ++yields;
            if (session().peekCommandForThread(thread) == head)
                break;
        }
        if (waiting.empty())
            takeQueued();
    }
    // The texts asked for are in the files now; the library would keep them, their envelopes and
    // their structures until the stream closes.
    executor().connection().releaseFetchedMessages();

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

// One request for the whole texts of the small messages waiting in the first one's mailbox, which
// then come from the library's cache without a request each. A large message is fetched part by
// part as before; one in another mailbox has its own request when its turn comes. A request that
// fails or leaves a message out changes nothing: that message asks for its own text.
void ImapFetch::askTexts(std::deque<Member> &waiting)
{
    const Member &first = waiting.front();
    std::vector<unsigned long> uids;
    quint64 bytes = 0;
    for (Member &member : waiting) {
        if (member.textsAsked || member.located.error != 0 || member.located.mailbox.id != first.located.mailbox.id)
            continue;
        const quint64 size = member.located.message.size;
        if (size <= kWholeMessageFetchLimit) {
            // The rest wait for a later request: the user's fetch waits for at most this one.
            if (bytes + size > kMaxTextsRequestBytes && !uids.empty())
                break;
            bytes += size;
            uids.push_back(member.request.remoteUID != 0 ? member.request.remoteUID : member.located.message.remoteID);
        }
        member.textsAsked = true;
    }
    waiting.front().textsAsked = true;
    uids.erase(std::remove(uids.begin(), uids.end(), 0UL), uids.end());
    if (uids.size() < 2 || command()->isAborting())
        return; // one asks for its own, in as many requests
    const QString path = SQLMailbox::getMailboxPathForURL(UrlString(first.located.mailbox.url));
    if (!streamOn(&executor(), path) || !executor().connection().prefetchTexts(std::move(uids)))
        TBVLog("The texts of a group were not fetched together; each is fetched alone");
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
        if (result.error != kErrorAborted)
            command()->setErrorMessage(!result.errorMessage.isEmpty()
                                           ? result.errorMessage
                                           : QStringLiteral("the message could not be fetched from the server"));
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
    request.streamForMailbox = [executor](const QString &path) { return streamOn(executor, path); };
    return request;
}

mail_stream *ImapFetch::streamOn(CClientSession *executor, const QString &path)
{
    if (!executor->useServerLayout())
        return nullptr;
    MailConnection &connection = executor->connection();
    return connection.open(executor->serverMailboxName(path).toStdString()) ? connection.stream() : nullptr;
}

} // namespace tbv::sessions

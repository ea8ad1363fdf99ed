// Bringing a message's cache file up to a representation: the structure comes from the old file or
// the server, and part by part only what the representation asks for is fetched; every other leaf is
// a small placeholder or stays as the old file had it. The new file is written to <uid>.tmp and
// renamed over the old one only when complete. A held file (a fetch of a group) is <uid>.held.tmp, so
// that a fetch of the same message run meanwhile, which may fail half-way, never writes into it.
#include "content/EmitterText.h"
#include "content/MessageCache.h"
#include "content/MessageFetchBridge.h"

#include "core/Log.h"
#include "core/MailFlags.h"
#include "database/SQLDatabase.h"
#include "database/SQLMailbox.h"
#include "database/SQLMessage.h"
#include "models/TagsManager.h"
#include "platform/UrlString.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tbv {

namespace {

const char kPlaceholderText[] = "this part has not yet been downloaded.\n";

thread_local MessageCacheSession *t_session = nullptr;

bool isLeaf(const MimeBody &body)
{
    return body.type != MimeTypeMultipart && !(body.type == MimeTypeMessage && body.message);
}

// A part's MIME header as a placeholder's: the content-type line becomes "text/placeholder" with the
// real type kept (with "*" for "/"). Returns the real type's subtype.
std::string placeholderHeader(std::string &header)
{
    size_t lineStart = 0;
    while (lineStart < header.size()) {
        const size_t lineEnd = header.find('\n', lineStart);
        const size_t end = lineEnd == std::string::npos ? header.size() : lineEnd;
        if (end - lineStart >= 14 && qstrnicmp(header.data() + lineStart, "content-type: ", 14) == 0) {
            size_t typeEnd = lineStart + 14;
            while (typeEnd < end) {
                const unsigned char c = static_cast<unsigned char>(header[typeEnd]);
                if (c == ';' || c <= ' ' || c >= 0x7F)
                    break;
                ++typeEnd;
            }
            std::string type = header.substr(lineStart + 14, typeEnd - lineStart - 14);
            for (char &c : type)
                if (c == '/')
                    c = '*';
            const std::string rest = header.substr(typeEnd, end - typeEnd);
            header.replace(lineStart, end - lineStart,
                           "content-type: text/placeholder;\n\toriginal-content-type= " + type + rest);
            const size_t star = type.find('*');
            return star == std::string::npos ? std::string() : type.substr(star + 1);
        }
        lineStart = end + 1;
    }
    header.insert(0, "content-type: text/placeholder\n");
    return "PLAIN";
}

// The boundary from a written header: the content-type field (which must start a line, and runs over
// its folded lines), then boundary= with a quoted or bare value.
std::string boundaryFromHeader(const std::string &header)
{
    QByteArray h = QByteArray::fromStdString(header);
    qsizetype at = -1;
    for (qsizetype i = 0; (i = h.indexOf(':', i)) >= 0; ++i) {
        const qsizetype lineStart = h.lastIndexOf('\n', i) + 1;
        if (i - lineStart == 12 && qstrnicmp(h.constData() + lineStart, "content-type", 12) == 0) {
            at = i + 1;
            break;
        }
    }
    if (at < 0)
        return {};
    qsizetype end = at;
    while (end < h.size()) {
        const qsizetype nl = h.indexOf('\n', end);
        if (nl < 0 || nl + 1 >= h.size() || (h[nl + 1] != ' ' && h[nl + 1] != '\t')) {
            end = nl < 0 ? h.size() : nl;
            break;
        }
        end = nl + 1;
    }
    const QByteArray field = h.mid(at, end - at);
    const qsizetype b = field.toLower().indexOf("boundary=");
    if (b < 0)
        return {};
    qsizetype v = b + 9;
    if (v < field.size() && field[v] == '"') {
        const qsizetype close = field.indexOf('"', v + 1);
        return close < 0 ? std::string() : field.mid(v + 1, close - v - 1).toStdString();
    }
    qsizetype e = v;
    while (e < field.size() && field[e] != '\r' && field[e] != '\n' && field[e] != ';')
        ++e;
    return field.mid(v, e - v).trimmed().toStdString();
}

} // namespace

mail_stream *MessageCache::stream(MessageCacheStreamRef *ref)
{
    if (m_stream)
        return m_stream;
    if (!ref || !ref->streamForMailbox)
        return nullptr;
    QString path = ref->mailboxPath;
    if (path.isEmpty())
        path = SQLMailbox::getMailboxPathForURL(tbv::UrlString(m_mailboxURL));
    mail_stream *current = ref->currentStream ? *ref->currentStream : nullptr;
    m_stream = ref->streamForMailbox(path, current);
    if (ref->currentStream)
        *ref->currentStream = m_stream;
    if (!m_stream)
        TBVLog("Cannot open the mail stream!");
    return m_stream;
}

unsigned long MessageCache::msgno(quint32 uid, MessageCacheStreamRef *ref)
{
    if (uid == 0)
        return 0;
    if (m_msgno)
        return m_msgno;
    mail_stream *s = stream(ref);
    if (!s)
        return 0;
    m_msgno = MessageFetchBridge::messageNumber(s, uid);
    return m_msgno;
}

int MessageCache::writeDataToTemporaryCache(const char *data, size_t length)
{
    if (m_temporaryFd < 0) {
        if (m_temporaryFilePath.isEmpty())
            return MessageCacheNoFile;
        m_temporaryFd = ::open(QFile::encodeName(m_temporaryFilePath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_temporaryFd < 0)
            return errno;
        m_pendingCR = false;
    }
    // Line ends are stored as LF: CR LF becomes LF (also across two writes). A lone CR is no line
    // end and stays: read as one, it would split a header or a quoted-printable line in two.
    std::string out;
    out.reserve(std::min<size_t>(length, 64 * 1024));
    auto flush = [&]() -> int {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t w = ::write(m_temporaryFd, out.data() + done, out.size() - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return errno ? errno : EIO;
            done += size_t(w);
        }
        out.clear();
        return 0;
    };
    for (size_t i = 0; i < length; ++i) {
        const char c = data[i];
        if (m_pendingCR) {
            m_pendingCR = false;
            out += c == '\n' ? '\n' : '\r';
            if (c == '\n')
                continue;
        }
        if (c == '\r')
            m_pendingCR = true;
        else
            out += c;
        if (out.size() >= 64 * 1024)
            if (const int error = flush())
                return error;
    }
    return flush();
}

int MessageCache::transferCachedDataUpToOffset(quint64 offset, quint64 increment)
{
    if (offset < m_transferOffset)
        return MessageCacheNoFile;
    if (offset > m_transferOffset) {
        if (m_oldFileFd < 0) {
            m_oldFileFd = ::open(QFile::encodeName(m_cacheFilePath).constData(), O_RDONLY | O_CLOEXEC);
            if (m_oldFileFd < 0)
                return MessageCacheNoBoundary;
        }
        QByteArray buffer(64 * 1024, Qt::Uninitialized);
        quint64 at = m_transferOffset;
        while (at < offset) {
            const size_t want = size_t(std::min<quint64>(offset - at, quint64(buffer.size())));
            const ssize_t got = pread(m_oldFileFd, buffer.data(), want, off_t(at));
            if (got <= 0)
                return MessageCacheNoBoundary;
            if (writeDataToTemporaryCache(buffer.constData(), size_t(got)) != 0)
                return MessageCacheUnparsable;
            at += quint64(got);
        }
    }
    m_transferOffset = offset + increment;
    return 0;
}

void MessageCache::closeFetchFiles()
{
    if (m_temporaryFd >= 0) {
        if (m_pendingCR && ::write(m_temporaryFd, "\r", 1) == 1)
            m_pendingCR = false;
        ::close(m_temporaryFd);
    }
    if (m_oldFileFd >= 0)
        ::close(m_oldFileFd);
    m_temporaryFd = m_oldFileFd = -1;
}

int MessageCache::fetchPart(const QString &part, const MimeBody &node, int representation, const QString &section,
                            bool isMessageBody, quint32 uid, MessageCacheStreamRef *ref)
{
    auto needStream = [&](int *error) -> unsigned long {
        if (!stream(ref)) {
            *error = MessageCacheNoStreamForPart;
            return 0;
        }
        const unsigned long n = msgno(uid, ref);
        if (!n)
            *error = MessageCacheNotInMailbox;
        return n;
    };
    int error = 0;
    if (representation == RepFullMessage) {
        const unsigned long n = needStream(&error);
        if (!n)
            return error;
        std::string text;
        if (!MessageFetchBridge::fetchMessage(m_stream, n, text) || text.size() <= 3)
            return MessageCacheNoFile;
        m_fetchedBytes += text.size();
        return writeDataToTemporaryCache(text.data(), text.size());
    }

    const std::string s = section.toStdString();
    const bool fromFile = m_bodyFromFile;
    const quint64 headerLength = m_message ? m_message->body.mimeHeaderSize : 0;
    bool fetch = false;
    bool placeholder = false;
    if (isLeaf(node)) {
        const bool inFile = fromFile && node.contentSize > 0;
        const bool inMemory = !fromFile && node.contentInMemory;
        int needed = 3;
        if (fromFile && isPlaceholderBody(node)) {
            const auto original = EmitterText::getParamAttribute(node.parameters, "original-content-type");
            const QByteArray type = original ? QByteArray::fromStdString(*original).toUpper() : QByteArray("TEXT*PLAIN");
            if (type.startsWith("TEXT*"))
                fetch = representation >= RepText;
            else if (type.startsWith("IMAGE*"))
                fetch = representation >= RepTextAndImages;
            else
                fetch = representation >= RepAllParts && !part.isEmpty() && section.startsWith(part);
        } else {
            if (node.type == MimeTypeText)
                needed = RepText;
            else if (node.type == MimeTypeImage)
                needed = RepTextAndImages;
            fetch = (representation >= needed && !inFile) || inMemory;
        }
        if (!part.isEmpty() && !section.startsWith(part))
            fetch = false;
        placeholder = !fromFile && !fetch;
    }

    // The MIME header: always for a structure from the server, else when it is replaced or missing.
    bool headerWritten = false;
    std::string header;
    if (!fromFile || fetch || node.mimeHeaderSize == 0) {
        const unsigned long n = needStream(&error);
        if (!n)
            return error;
        if (!MessageFetchBridge::fetchHeader(m_stream, n, s, isMessageBody, header) || header.empty())
            return MessageCacheHeaderMismatch;
        m_fetchedBytes += header.size();
        if (placeholder) {
            const std::string subtype = placeholderHeader(header);
            if (!mimeTokenIs(subtype, node.subtype.c_str()) && !(subtype.empty() && node.subtype.empty()))
                return MessageCacheHeaderMismatch;
        }
        if (fromFile) {
            const quint64 at = section.isEmpty() ? 0 : headerLength + node.mimeHeaderOffset;
            const quint64 oldSize = section.isEmpty() ? headerLength : node.mimeHeaderSize;
            if (const int e = transferCachedDataUpToOffset(at, oldSize))
                return e;
        }
        if (const int e = writeDataToTemporaryCache(header.data(), header.size()))
            return e;
        headerWritten = true;
    }

    if (placeholder)
        return writeDataToTemporaryCache(kPlaceholderText, sizeof kPlaceholderText - 1);
    if (fetch) {
        const unsigned long n = needStream(&error);
        if (!n)
            return error;
        const std::string contentSection = isMessageBody ? (s.empty() ? std::string("1") : s + ".1") : s;
        std::string content;
        MessageFetchBridge::fetchBody(m_stream, n, contentSection, content);
        m_fetchedBytes += content.size();
        if (fromFile) {
            if (const int e = transferCachedDataUpToOffset(headerLength + node.contentOffset, node.contentSize))
                return e;
        }
        return writeDataToTemporaryCache(content.data(), content.size());
    }
    if (node.type == MimeTypeMessage) {
        if (!node.message)
            return 0;
        return fetchPart(part, node.message->body, representation, section.isEmpty() ? QStringLiteral("1") : section,
                         true, uid, ref);
    }
    if (node.type != MimeTypeMultipart)
        return 0;

    std::string boundary;
    if (const auto b = EmitterText::getParamAttribute(node.parameters, "boundary"))
        boundary = *b;
    else if (headerWritten)
        boundary = boundaryFromHeader(header);
    if (boundary.empty() && headerWritten)
        return MessageCacheNoBoundary;
    for (size_t i = 0; i < node.parts.size(); ++i) {
        if (headerWritten) {
            const std::string line = "\n--" + boundary + "\n";
            if (writeDataToTemporaryCache(line.data(), line.size()) != 0)
                return MessageCacheCannotStream;
        }
        const QString child = section.isEmpty() ? QString::number(i + 1) : section + u'.' + QString::number(i + 1);
        if (const int e = fetchPart(part, node.parts[i], representation, child, false, uid, ref))
            return e;
    }
    if (headerWritten) {
        const std::string line = "\n--" + boundary + "--\n";
        if (writeDataToTemporaryCache(line.data(), line.size()) != 0)
            return MessageCacheNoBlankLine;
    }
    return 0;
}

int MessageCache::fetchMessageForRepresentationType(int representation, quint32 messageNumber, const QString &part,
                                                    MessageCacheStreamRef *ref)
{
    if (ref && ref->holdFile && m_temporaryFilePath.endsWith(QLatin1String(".tmp")) && !m_heldFull)
        m_temporaryFilePath.insert(m_temporaryFilePath.size() - 4, QLatin1String(".held"));
    int result = std::exchange(m_noFileYet, false) ? int(MessageCacheNoFile) : parse(false);
    const bool parsed = result == MessageCacheOK;
    if (!(parsed && (representation != RepFullMessage || m_fullMessage))) {
        const bool fileFound = result != MessageCacheNoFile;
        if (parsed)
            result = MessageCacheNoFile;
        // The file is missing, unusable or too poor: take the structure from the server.
        m_stream = nullptr;
        if (!ref || !stream(ref))
            return MessageCacheNeedsStream;
        if (fileFound)
            QFile::remove(m_fullMessage ? m_fullCacheFilePath : m_cacheFilePath);
        m_fullMessage = false;
        m_message.reset();
        m_bodyFromFile = false;
        if (const int e = fetchStructureFromServer(messageNumber, ref, result, &representation))
            return e;
    }

    m_transferOffset = 0;
    bool wrote = false;
    if (!m_fullMessage && ref && m_message) {
        const std::shared_ptr<const MimeMessage> walked = m_message; // the walk reads the old tree
        const int walk = fetchPart(part, walked->body, representation, QString(), true, messageNumber, ref);
        int full = representation;
        result = walk;
        if (walk == MessageCacheHeaderMismatch) {
            // The server's headers do not fit its structure: take the whole message instead.
            closeFetchFiles();
            m_transferOffset = 0;
            full = RepFullMessage;
            result = fetchPart(part, walked->body, RepFullMessage, QString(), true, messageNumber, ref);
        }
        if (result == 0 && full != RepFullMessage && m_transferOffset != 0 && m_bodyFromFile)
            result = transferCachedDataUpToOffset(quint64(m_messageLength), 0);
        wrote = m_temporaryFd >= 0;
        if (result == 0 && wrote && ref->holdFile) {
            closeFetchFiles();
            closeCacheFile();
            m_heldFull = full == RepFullMessage;
            return 0;
        }
        if (result == 0 && wrote) {
            if (!ref->deferDiskSync && ::fsync(m_temporaryFd) != 0)
                result = errno;
            closeFetchFiles();
            if (result == 0)
                result = putFetchedFileInPlace(full == RepFullMessage, *ref);
        }
    }
    // A message expunged by another client keeps its number (and some servers its structure) until
    // the stream hears of the expunge: a failed fetch asks, so the caller learns the message is gone.
    if (result != 0 && m_stream && ref && !MessageFetchBridge::stillInMailbox(m_stream, messageNumber)) {
        m_msgno = 0;
        result = MessageCacheNotInMailbox;
    }
    closeFetchFiles();
    closeCacheFile();
    return result;
}

// The complete temporary file becomes the cache file, which is then parsed anew.
int MessageCache::putFetchedFileInPlace(bool full, const MessageCacheStreamRef &ref)
{
    const QString target = full ? m_fullCacheFilePath : m_cacheFilePath;
    if (::rename(QFile::encodeName(m_temporaryFilePath).constData(), QFile::encodeName(target).constData()) != 0)
        return errno;
    if (full && m_partialFileMayExist)
        QFile::remove(m_cacheFilePath);
    m_partialFileMayExist = m_partialFileMayExist || !full;
    m_fullMessage = full;
    const int result = parse(false);
    if (result == 0 && ref.protocolType == 0)
        updateMessageRow(ref);
    return result;
}

int MessageCache::installHeldFile(bool synced, const MessageCacheStreamRef &ref)
{
    if (!m_heldFull)
        return MessageCacheNoFile;
    const bool full = *std::exchange(m_heldFull, std::nullopt);
    if (!synced) {
        const int fd = ::open(QFile::encodeName(m_temporaryFilePath).constData(), O_RDONLY | O_CLOEXEC);
        const int error = fd < 0 || ::fsync(fd) != 0 ? (errno ? errno : EIO) : 0;
        if (fd >= 0)
            ::close(fd);
        if (error != 0) {
            QFile::remove(m_temporaryFilePath);
            return error;
        }
    }
    const int result = putFetchedFileInPlace(full, ref);
    closeCacheFile();
    return result;
}

void MessageCache::setSessionForCurrentThread(MessageCacheSession *session)
{
    t_session = session;
}

MessageCacheSession *MessageCache::sessionForCurrentThread()
{
    return t_session;
}

// The structure from the server. The library reports what it could not parse of the server's answer
// as error notices; then the structure is not trusted and the whole message is fetched instead.
int MessageCache::fetchStructureFromServer(quint32 uid, MessageCacheStreamRef *ref, int result, int *representation)
{
    const unsigned long n = msgno(uid, ref);
    if (!n)
        return MessageCacheNotInMailbox;
    MessageCacheSession *session = t_session;
    if (session) {
        session->resetNoticeFlags();
        if (ref->protocolType == 0)
            session->setReadProgress(false);
    }
    auto message = std::make_shared<MimeMessage>();
    const bool fetched = MessageFetchBridge::fetchStructure(m_stream, n, *message)
        || MessageFetchBridge::fetchStructureFromText(m_stream, n, *message);
    // A structure cut for its depth describes no part truly: the whole message is fetched and read
    // here, as deep as the library reads.
    if (fetched && message->structureCut)
        *representation = RepFullMessage;
    if (session) {
        if (fetched && session->noticeFlags() != 0) {
            TBVLog("*** FORCE FULL MESSAGE FETCH due to parser error while fetching body structure!");
            *representation = RepFullMessage;
        }
        session->setReadProgress(true);
    }
    if (!fetched)
        return result;
    m_message = std::move(message);
    m_headerOnly = false;
    return 0;
}

// After a fresh file: the row learns whether the message has attachments, what it replies to and
// when it was received, and a reply takes the tags of the messages it answers.
void MessageCache::updateMessageRow(const MessageCacheStreamRef &ref)
{
    if (!m_message || m_messageUid == 0)
        return;
    const MimeEnvelope &envelope = m_message->envelope;
    SQLDatabase *db = openDB(MessagesDB);
    if (!db)
        return;
    const tbv::Ref<SQLMessage> message = SQLMessage::getObjectWithUID(m_messageUid, db);
    if (message) {
        quint32 flags = quint32(message->flags());
        flags |= quint32(attachmentFlagForStructure(m_message->body.typeName, m_message->body.subtype));
        const QString inReplyTo = QString::fromStdString(envelope.inReplyTo);
        const QDateTime received = envelope.receivedDate
            ? QDateTime::fromSecsSinceEpoch(envelope.receivedDate, Qt::UTC)
            : message->dateReceived();
        if (!inReplyTo.isEmpty() || flags != message->flags() || received != message->dateReceived()) {
            message->updateMessage(QString::fromStdString(envelope.messageID), inReplyTo, received, flags, db);
            // A reply takes the tags of the messages it answers that are stored here.
            QList<tbv::Ref<SQLMessage>> originals;
            if (!inReplyTo.isEmpty())
                originals = SQLMessage::getMessagesMatchingQueryString(QStringLiteral("messages.message_id = ?"),
                                                                       {inReplyTo}, QString(), 0, db);
            // Only an original with a tag has one to give. Read here, in the caller's transaction, so that
            // a reply to untagged mail (most replies) does not end the caller's batch of rows.
            originals.removeIf([this, db](const tbv::Ref<SQLMessage> &original) {
                return original->uid() == m_messageUid
                    || SQLMessageProperty::getPropertiesForMessage(original->uid(), QStringLiteral("tag"), db).isEmpty();
            });
            if (!originals.isEmpty()) {
                // Through the tags manager, outside any transaction: its lock comes first.
                if (ref.leaveTransaction)
                    ref.leaveTransaction();
                TagsManager &tags = TagsManager::defaultManager();
                QSet<qint64> given;
                for (const TagPtr &tag : tags.getAllTagsAssignedToMessage(m_messageUid))
                    given.insert(tag->ID());
                for (const auto &original : originals) {
                    for (const TagPtr &tag : tags.getAllTagsAssignedToMessage(original->uid()))
                        if (!given.contains(tag->ID())) {
                            given.insert(tag->ID());
                            tag->assignToMessage(m_messageUid, false);
                        }
                }
            }
        }
    }
    closeDB(db, false);
}

} // namespace tbv

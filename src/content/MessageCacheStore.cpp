// The message cache store: cache folders and file names, choosing and parsing a message's file, and
// reading bytes from it for the emitter.
#include "content/EmitterText.h"
#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "content/MessageParser.h"

#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "models/ServerKeys.h"
#include "platform/UrlString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbv {

namespace {

std::mutex s_managerMutex;
MessageCacheManager *s_manager = nullptr;
QString s_rootOverride;
std::function<void(const QString &)> s_folderCreated;

// Percent-decodes UTF-8 escapes except "%2F", so that a "/" inside a folder name never becomes a
// path separator. A "%00" is kept escaped as well: a file name cannot hold it.
QString decodeKeepingSlashes(const QString &path)
{
    QByteArray bytes = path.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    const auto hex = EmitterText::hexDigitValue;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && hex(bytes[i + 1]) >= 0 && hex(bytes[i + 2]) >= 0) {
            const char c = char(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2]));
            if (c != '/' && c != '\0') {
                out.append(c);
                i += 2;
                continue;
            }
        }
        out.append(bytes[i]);
    }
    return QString::fromUtf8(out);
}

// Path segments that would climb or stand still are written escaped, and empty ones dropped.
QString confineSegments(const QString &path)
{
    QStringList kept;
    for (const QString &segment : path.split(u'/')) {
        if (segment.isEmpty())
            continue;
        if (segment == QLatin1String("."))
            kept << QStringLiteral("%2E");
        else if (segment == QLatin1String(".."))
            kept << QStringLiteral("%2E%2E");
        else
            kept << segment;
    }
    return kept.join(u'/');
}

// Only what is unsafe in a URL is escaped, and "/" as well.
QString escapeUser(const QString &user)
{
    return QString::fromLatin1(QUrl::fromPercentEncoding(user.toUtf8()).toUtf8().toPercentEncoding("!$&'()*+,;=:@~-._?", "/"));
}

// The real location of a cache root, resolved once: resolving reads every component of the path
// as a link, and the checks below run several times for each message stored.
QString canonicalRoot(const QString &cleanRoot)
{
    static std::mutex mutex;
    static QHash<QString, QString> resolved;
    std::lock_guard guard(mutex);
    if (const auto found = resolved.constFind(cleanRoot); found != resolved.constEnd())
        return *found;
    const QString canonical = QFileInfo(cleanRoot).canonicalFilePath();
    if (!canonical.isEmpty()) // a root that does not exist yet is resolved again next time
        resolved.insert(cleanRoot, canonical);
    return canonical;
}

// Where a path below the root holds a symbolic link, its real location must be under the real root.
bool resolvesUnder(const QString &path, const QString &cleanRoot)
{
    QFileInfo info(path);
    while (!info.exists() && info.absoluteFilePath() != cleanRoot && info.absoluteFilePath().size() > cleanRoot.size())
        info = QFileInfo(info.absolutePath());
    const QString root = canonicalRoot(cleanRoot);
    const QString canonical = info.canonicalFilePath();
    if (root.isEmpty() || canonical.isEmpty())
        return true; // nothing exists yet: the lexical check stands
    return canonical == root || canonical.startsWith(root + u'/');
}

bool isUnder(const QString &path, const QString &root)
{
    const QString cleanRoot = QDir::cleanPath(root);
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith(cleanRoot + u'/'))
        return false;
    // Below the root, a path of real folders stays under it. Each existing component is looked at
    // (a link planted at any level, at any time, is seen); only one that is a link is resolved.
    QByteArray walked = QFile::encodeName(cleanRoot);
    for (const QStringView segment : QStringView(clean).mid(cleanRoot.size() + 1).split(u'/')) {
        walked += '/' + QFile::encodeName(segment.toString());
        struct stat st {};
        if (::lstat(walked.constData(), &st) != 0)
            return true; // nothing exists from here on: the lexical check stands
        if (S_ISLNK(st.st_mode))
            return resolvesUnder(clean, cleanRoot);
    }
    return true;
}

} // namespace

// --- MessageCacheManager -------------------------------------------------------------------------

MessageCacheManager::MessageCacheManager()
{
    m_root = s_rootOverride;
    if (m_root.isEmpty())
        m_root = tbv::ApplicationServices::instance().applicationSupportFolder();
    QDir().mkpath(m_root);
}

MessageCacheManager *MessageCacheManager::defaultMessageCache()
{
    std::lock_guard guard(s_managerMutex);
    if (!s_manager)
        s_manager = new MessageCacheManager();
    return s_manager;
}

void MessageCacheManager::setCacheRootPath(const QString &path)
{
    std::lock_guard guard(s_managerMutex);
    s_rootOverride = path;
    if (s_manager) {
        s_manager->m_root = path;
        QDir().mkpath(path);
    }
}

std::shared_ptr<const MimeMessage> MessageCacheManager::parsedMessage(const ParsedFileVersion &version, bool wholeTree)
{
    std::lock_guard guard(m_parsedMutex);
    for (const Parsed &entry : m_parsed)
        if (entry.version == version && !(wholeTree && entry.headerOnly))
            return entry.message;
    return nullptr;
}

void MessageCacheManager::rememberParsedMessage(const ParsedFileVersion &version, bool headerOnly,
                                                std::shared_ptr<const MimeMessage> message)
{
    std::lock_guard guard(m_parsedMutex);
    // Older versions of the file, and a header-only tree that a whole one replaces, are of no more use.
    std::erase_if(m_parsed, [&](const Parsed &entry) {
        return entry.version.path == version.path && (entry.version != version || !headerOnly);
    });
    m_parsed.push_front(Parsed{version, headerOnly, std::move(message)});
    if (m_parsed.size() > kParsedKept)
        m_parsed.pop_back();
}

void MessageCacheManager::setFolderCreatedHandler(std::function<void(const QString &)> handler)
{
    std::lock_guard guard(s_managerMutex);
    s_folderCreated = std::move(handler);
}

void MessageCacheManager::folderCreated(const QString &mailboxURL)
{
    std::function<void(const QString &)> handler;
    {
        std::lock_guard guard(s_managerMutex);
        handler = s_folderCreated;
    }
    if (handler)
        handler(mailboxURL);
}

void MessageCacheManager::lock()
{
    m_mutex.lock();
    m_lockOwner.store(std::this_thread::get_id());
}

void MessageCacheManager::unlock()
{
    m_lockOwner.store(std::thread::id());
    m_mutex.unlock();
}

void MessageCacheManager::waitForLock() const
{
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        const std::thread::id owner = m_lockOwner.load();
        if (owner == std::thread::id() || owner == self)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QString MessageCacheManager::cacheRootPath() const
{
    return m_root;
}

QString MessageCacheManager::folderNameForMailbox(const QString &mailboxURL)
{
    return folderName(mailboxURL, true);
}

QString MessageCacheManager::folderName(const QString &mailboxURL, bool withPort)
{
    const tbv::UrlString url(mailboxURL);
    const QString scheme = url.scheme().toUpper();
    QString host = confineSegments(url.host());
    // Two servers that differ only in port are two accounts: their mailboxes must not share files.
    if (withPort && url.port() > 0 && !isStandardServerPort(url.scheme().toLower(), url.port()) && !host.isEmpty())
        host += u':' + QString::number(url.port());
    const QString path = confineSegments(decodeKeepingSlashes(url.path()));
    const QString tail = path.isEmpty() ? QString() : u'/' + path;
    QString name;
    if (scheme == QLatin1String("LOCAL"))
        name = scheme + u'_' + host + tail;
    else if (scheme == QLatin1String("RSS"))
        name = scheme + u'/' + (host.isEmpty() ? QStringLiteral("%2E") : host) + tail;
    else
        name = scheme + u'_' + escapeUser(url.user()) + u'@' + host + tail;
    return name;
}

QString MessageCacheManager::folderPathWithoutWaiting(const QString &mailboxURL) const
{
    return confinedFolderPath(folderNameForMailbox(mailboxURL), mailboxURL);
}

QString MessageCacheManager::confinedFolderPath(const QString &name, const QString &mailboxURL) const
{
    const QString path = m_root + u'/' + name;
    if (name.isEmpty() || !isUnder(path, m_root)) {
        TBVLog("refused cache folder for %s", qPrintable(mailboxURL));
        return QString();
    }
    return QDir::cleanPath(path);
}

void MessageCacheManager::adoptPortlessFiles(qint64 uid, const QString &mailboxURL, const QString &folder) const
{
    const QString name = folderName(mailboxURL, false);
    if (folder.isEmpty() || name == folderNameForMailbox(mailboxURL))
        return;
    const QString base = u'/' + QString::number(uid);
    const QStringList suffixes{QStringLiteral(".eml"), QStringLiteral(".f.eml")};
    for (const QString &suffix : suffixes)
        if (QFileInfo::exists(folder + base + suffix))
            return;
    const QString old = confinedFolderPath(name, mailboxURL);
    if (old.isEmpty())
        return;
    for (const QString &suffix : suffixes) {
        if (!QFileInfo::exists(old + base + suffix))
            continue;
        if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
            folderCreated(mailboxURL);
        if (!QFile::rename(old + base + suffix, folder + base + suffix))
            TBVLog("the cached file %s could not be moved to %s", qPrintable(old + base + suffix), qPrintable(folder));
    }
}

QString MessageCacheManager::cacheFolderPathForMailbox(const QString &mailboxURL)
{
    waitForLock();
    return folderPathWithoutWaiting(mailboxURL);
}

QString MessageCacheManager::confinedFilePath(const QString &folder, const QString &fileName)
{
    if (folder.isEmpty() || fileName.isEmpty() || QDir::isAbsolutePath(fileName) || fileName.contains(QChar(0)))
        return QString();
    for (const QString &segment : fileName.split(u'/'))
        if (segment == QLatin1String(".."))
            return QString();
    const QString path = folder + u'/' + fileName;
    return isUnder(path, folder) ? QDir::cleanPath(path) : QString();
}

std::unique_ptr<MessageCache> MessageCacheManager::messageCacheForMessage(qint64 uid, const QString &mailboxURL,
                                                                         const QString &fileName, bool noFileYet)
{
    waitForLock();
    if (noFileYet && fileName.isEmpty())
        return std::make_unique<MessageCache>(uid, mailboxURL, true);
    if (!fileName.isEmpty()) {
        // The same folder as the uid files, so that both name one place.
        const QString path = confinedFilePath(folderPathWithoutWaiting(mailboxURL), fileName);
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return std::make_unique<MessageCache>(path);
    }
    return std::make_unique<MessageCache>(uid, mailboxURL);
}

// --- MessageCache: files -------------------------------------------------------------------------

MessageCache::MessageCache(qint64 messageUid, const QString &mailboxURL, bool noFileYet)
    : m_messageUid(messageUid), m_mailboxURL(mailboxURL), m_partialFileMayExist(!noFileYet), m_noFileYet(noFileYet)
{
    const QString folder = MessageCacheManager::defaultMessageCache()->folderPathWithoutWaiting(mailboxURL);
    if (folder.isEmpty())
        return; // refused: no file paths, so every operation fails cleanly
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
        MessageCacheManager::folderCreated(mailboxURL);
    if (!noFileYet)
        MessageCacheManager::defaultMessageCache()->adoptPortlessFiles(messageUid, mailboxURL, folder);
    const QString base = folder + u'/' + QString::number(messageUid);
    m_cacheFilePath = base + QStringLiteral(".eml");
    m_fullCacheFilePath = base + QStringLiteral(".f.eml");
    m_temporaryFilePath = base + QStringLiteral(".tmp");
    m_fullMessage = !noFileYet && QFileInfo::exists(m_fullCacheFilePath);
}

MessageCache::MessageCache(const QString &path) : m_fullCacheFilePath(path), m_fullMessage(true), m_explicitFile(true)
{
}

MessageCache::~MessageCache()
{
    closeCacheFile();
    if (m_heldFull)
        QFile::remove(m_temporaryFilePath);
}

QString MessageCache::cacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL)
{
    MessageCacheManager *manager = MessageCacheManager::defaultMessageCache();
    const QString folder = manager->folderPathWithoutWaiting(mailboxURL);
    if (folder.isEmpty())
        return QString();
    manager->adoptPortlessFiles(uid, mailboxURL, folder);
    if (!fileName.isEmpty()) {
        const QString path = MessageCacheManager::confinedFilePath(folder, fileName);
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    }
    for (const char *suffix : {".f.eml", ".eml"}) {
        const QString path = folder + u'/' + QString::number(uid) + QLatin1String(suffix);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

void MessageCache::deleteCacheFileForMessage(qint64 uid, const QString &fileName, const QString &mailboxURL)
{
    MessageCacheManager *manager = MessageCacheManager::defaultMessageCache();
    const QString folder = manager->folderPathWithoutWaiting(mailboxURL);
    if (folder.isEmpty())
        return;
    manager->adoptPortlessFiles(uid, mailboxURL, folder); // so that none is left behind there
    QFile::remove(folder + u'/' + QString::number(uid) + QStringLiteral(".eml"));
    QFile::remove(folder + u'/' + QString::number(uid) + QStringLiteral(".f.eml"));
    if (!fileName.isEmpty()) {
        const QString path = MessageCacheManager::confinedFilePath(folder, fileName);
        if (!path.isEmpty())
            QFile::remove(path);
    }
}

// --- MessageCache: parsing -----------------------------------------------------------------------

namespace {

int openReadOnly(const QString &path)
{
    if (path.isEmpty())
        return -1;
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// An .emlx file begins with a line holding the message's byte count, and a property list follows the
// message: the message is what the count frames.
void findMessageFrame(int fd, quint64 fileSize, quint32 *start, quint32 *length)
{
    *start = 0;
    *length = quint32(std::min<quint64>(fileSize, 0xFFFFFFFFu));
    char line[24];
    const ssize_t got = pread(fd, line, sizeof line, 0);
    if (got <= 0)
        return;
    ssize_t i = 0;
    quint64 count = 0;
    while (i < got && line[i] >= '0' && line[i] <= '9' && i < 12)
        count = count * 10 + quint64(line[i++] - '0');
    if (i == 0)
        return;
    ssize_t end = i;
    while (end < got && (line[end] == ' ' || line[end] == '\t' || line[end] == '\r'))
        ++end;
    if (end >= got || line[end] != '\n')
        return;
    const quint64 messageStart = quint64(end + 1);
    if (messageStart > fileSize)
        return;
    *start = quint32(messageStart);
    *length = quint32(std::min<quint64>(count, fileSize - messageStart));
}

} // namespace

int MessageCache::parse(bool headerOnly)
{
    m_message.reset();
    m_bodyFromFile = false;
    QString path = m_fullCacheFilePath;
    int fd = openReadOnly(path);
    if (fd >= 0) {
        m_fullMessage = true;
    } else {
        path = m_cacheFilePath;
        fd = openReadOnly(path);
        m_partialFileMayExist = fd >= 0;
        if (fd < 0)
            return MessageCacheNoFile;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return MessageCacheCannotExamine;
    }
    findMessageFrame(fd, quint64(st.st_size), &m_messageStart, &m_messageLength);
    // Every stage of the pipeline reads the same message in turn: the tree parsed for the first
    // serves the others, since a message with a huge header costs each parse that much again.
    const ParsedFileVersion version{path,
                                    uint64_t(st.st_dev),
                                    uint64_t(st.st_ino),
                                    int64_t(st.st_size),
                                    int64_t(st.st_mtim.tv_sec),
                                    int64_t(st.st_mtim.tv_nsec),
                                    m_explicitFile};
    MessageCacheManager *manager = MessageCacheManager::defaultMessageCache();
    if (auto parsed = manager->parsedMessage(version, !headerOnly)) {
        ::close(fd);
        m_message = std::move(parsed);
        m_headerOnly = headerOnly;
        m_bodyFromFile = true;
        return MessageCacheOK;
    }
    auto message = std::make_shared<MimeMessage>();
    uint32_t headerLength = 0;
    const int result = MessageParser::parseMessage(fd, m_messageStart, m_messageLength, headerOnly, *message,
                                                   &headerLength, m_explicitFile);
    ::close(fd);
    if (result == MessageCacheNoBlankLine)
        TBVLog("invalid cache file %s.\n", qPrintable(path));
    if (result > 0)
        TBVLog("could not open cache file %s. error: %d/%s\n", qPrintable(path), result, std::strerror(result));
    if (result != 0)
        return result > 0 ? MessageCacheCannotStream : result;
    // The body's offsets count from the end of the header; the root keeps the header's length.
    message->body.mimeHeaderOffset = 0;
    message->body.mimeHeaderSize = headerLength;
    manager->rememberParsedMessage(version, headerOnly, message);
    m_message = std::move(message);
    m_headerOnly = headerOnly;
    m_bodyFromFile = true;
    return MessageCacheOK;
}

const MimeEnvelope *MessageCache::envelope()
{
    if (!m_message && parse(true) != MessageCacheOK)
        return nullptr;
    return &m_message->envelope;
}

const MimeBody *MessageCache::body()
{
    if ((!m_message || m_headerOnly) && parse(false) != MessageCacheOK)
        return nullptr;
    return &m_message->body;
}

int MessageCache::openCacheFileForReading()
{
    if (m_cacheFd >= 0)
        return 0;
    m_cacheFd = openReadOnly(m_fullCacheFilePath);
    if (m_cacheFd < 0)
        m_cacheFd = openReadOnly(m_cacheFilePath);
    if (m_cacheFd < 0)
        return errno ? errno : ENOENT;
    return 0;
}

void MessageCache::closeCacheFile()
{
    if (m_cacheFd >= 0)
        ::close(m_cacheFd);
    m_cacheFd = -1;
}

int MessageCache::readDataFromCache(QByteArray *data, quint32 offset, quint32 length)
{
    if (!data || length == 0)
        return MessageCacheNoFile;
    if (const int error = openCacheFileForReading()) {
        TBVLog("%d", error);
        return error;
    }
    // Offsets count within the message, which an .emlx file frames after its byte-count line.
    const quint64 position = quint64(m_messageStart) + offset;
    const quint64 available = m_messageLength > offset ? quint64(m_messageLength - offset) : 0;
    const quint64 want = std::min<quint64>(length, available);
    data->resize(qsizetype(want));
    quint64 done = 0;
    while (done < want) {
        const ssize_t got = pread(m_cacheFd, data->data() + done, size_t(want - done), off_t(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO;
            data->clear();
            TBVLog("%d", error);
            return error;
        }
        done += quint64(got);
    }
    if (want < length) {
        data->clear();
        TBVLog("%d", EIO);
        return EIO;
    }
    return 0;
}

} // namespace tbv

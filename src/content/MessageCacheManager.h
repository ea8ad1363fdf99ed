#pragma once
// The process-wide owner of the message cache folders: where a mailbox's folder lies under the cache
// root, a lock that freezes the folder layout while a session moves a folder, and the few messages
// parsed last, so that the pipeline's stages share one parse of a message. Thread-safe.
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tbv {

class MessageCache;
struct MimeMessage;

// One version of a file: a file rewritten or replaced by a rename is another version.
struct ParsedFileVersion {
    QString path;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool wholeMessage = false; // parsed as a saved message rather than a cache file
    bool operator==(const ParsedFileVersion &) const = default;
};

class MessageCacheManager
{
public:
    static MessageCacheManager *defaultMessageCache();

    void lock();
    void unlock();

    // A new cache for one request: over the explicit file when it is named and exists, else over the
    // uid files of the mailbox (noFileYet: see MessageCache).
    std::unique_ptr<MessageCache> messageCacheForMessage(qint64 uid, const QString &mailboxURL, const QString &fileName,
                                                         bool noFileYet = false);

    QString cacheRootPath() const;
    // The cache folder of an account or mailbox URL (not created). Server and folder names cannot lead
    // out of the cache root: "." and ".." segments are encoded; an empty string means refused.
    QString cacheFolderPathForMailbox(const QString &mailboxURL);
    // The same without waiting for the lock (for the cache's own operations, which may run while the
    // calling thread holds it).
    QString folderPathWithoutWaiting(const QString &mailboxURL) const;

    // The path of a stored file name inside a folder, or an empty string when the name is absolute,
    // climbs out with "..", or resolves outside the folder.
    static QString confinedFilePath(const QString &folder, const QString &fileName);
    // The folder name of a mailbox URL, relative to the cache root; the port follows the host where
    // the URL names one that is not its protocol's standard one, as the account keys do.
    static QString folderNameForMailbox(const QString &mailboxURL);
    // Folders were once named without the port: a message's files still there (in the folder of the
    // port-less URL) move to `folder`, the mailbox's own, the first time they are looked for, unless
    // the message has files there already. Files are named by the message's row, which no message of
    // a twin account on the standard port shares, so nothing of that account moves.
    void adoptPortlessFiles(qint64 uid, const QString &mailboxURL, const QString &folder) const;

    // The root is the application-support folder, taken when the manager is made; tests point it at a
    // temporary folder.
    static void setCacheRootPath(const QString &path);

    // Called with the mailbox URL after a cache made a mailbox's folder (the auto-filer keeps a file in
    // each folder; the application connects it to the mailbox row and the auto-filer's queue).
    static void setFolderCreatedHandler(std::function<void(const QString &mailboxURL)> handler);
    static void folderCreated(const QString &mailboxURL);

    // A tree parsed earlier from this version of a file (header only unless wholeTree), or null. The
    // tree is shared and never changed once remembered.
    std::shared_ptr<const MimeMessage> parsedMessage(const ParsedFileVersion &version, bool wholeTree);
    void rememberParsedMessage(const ParsedFileVersion &version, bool headerOnly,
                               std::shared_ptr<const MimeMessage> message);

private:
    MessageCacheManager();
    void waitForLock() const;
    static QString folderName(const QString &mailboxURL, bool withPort);
    // root/name, or empty (logged) when it would lead out of the root.
    QString confinedFolderPath(const QString &name, const QString &mailboxURL) const;

    struct Parsed {
        ParsedFileVersion version;
        bool headerOnly = false;
        std::shared_ptr<const MimeMessage> message;
    };
    // Enough for a message to pass every stage of the pipeline while the others pass theirs.
    static constexpr size_t kParsedKept = 8;

    QString m_root;
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_lockOwner{};
    std::mutex m_parsedMutex;
    std::deque<Parsed> m_parsed; // most recent first
};

} // namespace tbv

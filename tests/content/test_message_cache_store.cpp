// The cache store: folder names from mailbox URLs, confinement under the cache root, choosing and
// deleting a message's files, parsing a partial file, and the manager lock.
#include "app/CompositionRoot.h"
#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "content/MessageCacheServices.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <string_view>
#include <thread>

using namespace tbv;

namespace {

// Each test gets its own temporary directory and points the one shared manager at a cache root
// inside it. The tests write message files by hand with write(), ask the manager or a MessageCache
// for paths and content, and compare the answers with paths built from root. The root path is
// static state of the manager, so it is set again in each SetUp, and a test must not count on
// files another one left.
class MessageCacheStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a directory
        // that was not created.
        ASSERT_TRUE(m_dir.isValid());
        // canonicalFilePath() returns an empty string for a path that does not exist, so it is
        // taken from the temporary directory and "/root" is added afterwards. Without it, a
        // temporary directory reached through a symbolic link would fail the prefix checks on
        // canonical paths below.
        root = QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/root");
        MessageCacheManager::setCacheRootPath(root);
        manager = MessageCacheManager::defaultMessageCache();
    }
    // Makes the missing parent folders, then creates or truncates the file; the bytes are flushed
    // when f closes at the end of the scope. The ASSERT leaves only this helper, so the calling
    // test carries on after a failed open, with the failure recorded.
    void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir m_dir;
    QString root;
    // Borrowed from the static accessor and not deleted here; it is the same manager from one test
    // to the next.
    MessageCacheManager *manager = nullptr;
};

TEST_F(MessageCacheStore, FolderNamesFollowTheUrlParts)
{
    // Escapes are decoded in IMAP paths (%40 to @, %20 to a space), but %2F stays as it is, since
    // a decoded slash would add a folder level. A port is part of the name unless it is the
    // standard one: 1143 gives "IMAP_me@host:1143", while 993 gives the same folder as no port at
    // all. RSS gets a folder level of its own instead of a prefix.
    const struct {
        const char *url;
        const char *folder;
    } rows[] = {
        {"imap://me@mail.example.org/INBOX", "IMAP_me@mail.example.org/INBOX"},
        {"imap://me@mail.example.org/INBOX/Sub", "IMAP_me@mail.example.org/INBOX/Sub"},
        {"imap://me%40example.org@mail.example.org/Sent%20Items", "IMAP_me@example.org@mail.example.org/Sent Items"},
        {"imap://a%2Fb@host/x%2Fy", "IMAP_a%2Fb@host/x%2Fy"},
        {"pop://user@pop.example.org/INBOX", "POP_user@pop.example.org/INBOX"},
        {"local://Local%20Folders/Archive", "LOCAL_Local%20Folders/Archive"},
        {"rss://feeds.example.org/news", "RSS/feeds.example.org/news"},
        {"imap://me@host", "IMAP_me@host"},
        {"imap://me@host:1143/INBOX", "IMAP_me@host:1143/INBOX"},
        {"imap://me@host:993/INBOX", "IMAP_me@host/INBOX"},
        {"pop://user@pop.example.org:1110/INBOX", "POP_user@pop.example.org:1110/INBOX"},
    };
    // The test makes none of these folders, so the lookup has to answer from the URL alone.
    for (const auto &row : rows)
        EXPECT_EQ(manager->cacheFolderPathForMailbox(QString::fromUtf8(row.url)), root + u'/' + QString::fromUtf8(row.folder))
            << row.url;
}

// Folders were named without the port: a message's files there move to its mailbox's folder the
// first time they are looked for; files of the twin account on the standard port stay.
TEST_F(MessageCacheStore, FilesCachedBeforeFoldersNamedThePortMoveToTheirOwnFolder)
{
    const QString mailbox = QStringLiteral("imap://me@host:1143/INBOX");
    const QString old = root + QStringLiteral("/IMAP_me@host/INBOX");
    const QString folder = manager->cacheFolderPathForMailbox(mailbox);
    ASSERT_EQ(folder, root + QStringLiteral("/IMAP_me@host:1143/INBOX"));
    // Four cases: 7 (full) and 8 (partial) lie only in the old folder and must move, 9 belongs to
    // the account on the standard port, and 10 has a file in both places.
    write(old + QStringLiteral("/7.f.eml"), "Subject: seven\n\nbody\n");
    write(old + QStringLiteral("/8.eml"), "Subject: eight\n\nbody\n");
    write(old + QStringLiteral("/9.eml"), "Subject: the standard port's\n\nbody\n");
    write(old + QStringLiteral("/10.eml"), "Subject: old ten\n\nbody\n");
    write(folder + QStringLiteral("/10.f.eml"), "Subject: ten\n\nbody\n");

    MessageCache seven(7, mailbox);
    // True before any fetch, so by now the old 7.f.eml has been found; the ".f" in the name marks
    // a full message.
    EXPECT_TRUE(seven.fullMessage());
    EXPECT_EQ(seven.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr), 0);
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/7.f.eml")));
    EXPECT_FALSE(QFile::exists(old + QStringLiteral("/7.f.eml")));
    // Asking for the path is enough to move the file, without making a cache for the message.
    EXPECT_EQ(MessageCache::cacheFileForMessage(8, QString(), mailbox), folder + QStringLiteral("/8.eml"));
    EXPECT_FALSE(QFile::exists(old + QStringLiteral("/8.eml")));
    EXPECT_EQ(MessageCache::cacheFileForMessage(10, QString(), mailbox), folder + QStringLiteral("/10.f.eml"));
    EXPECT_TRUE(QFile::exists(old + QStringLiteral("/10.eml"))) << "a message with files of its own takes none";
    // The URL without a port still maps to the old folder. Files move one message at a time, when
    // that message is looked for, so 9.eml was left alone by the lookups of 7, 8 and 10.
    EXPECT_EQ(MessageCache::cacheFileForMessage(9, QString(), QStringLiteral("imap://me@host/INBOX")),
              old + QStringLiteral("/9.eml"));
    MessageCache::deleteCacheFileForMessage(10, QString(), mailbox);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/10.f.eml")));
}

TEST_F(MessageCacheStore, ServerFolderNamesNeverLeaveTheRoot)
{
    // The list covers plain dots, dots escaped in both letter cases, a host that is "..", and
    // escaped slashes, which would only turn into a climbing path if they were decoded after the
    // check.
    for (const char *url : {"imap://me@host/../../etc", "imap://me@host/%2E%2E/%2e%2E/x", "imap://me@host/./a/../b",
                            "rss://../x", "local://../../tmp/evil", "imap://me@host/INBOX/..%2F..%2F"}) {
        const QString folder = manager->cacheFolderPathForMailbox(QString::fromUtf8(url));
        // A strange name still gets a folder of its own; an empty path, which means refusal, is
        // kept for the link case below.
        ASSERT_FALSE(folder.isEmpty()) << url;
        EXPECT_TRUE(folder.startsWith(root + u'/')) << url << " -> " << folder.toStdString();
        // Whole path components are compared, so a folder whose name merely contains dots is
        // allowed and only one that is exactly ".." fails.
        EXPECT_FALSE(folder.split(u'/').contains(QStringLiteral(".."))) << folder.toStdString();
        // Making a cache creates the folder, still under the root.
        MessageCache cache(1, QString::fromUtf8(url));
        // The canonical path of a missing folder is empty, so this also fails if the constructor
        // made no folder.
        EXPECT_TRUE(QFileInfo(folder).canonicalFilePath().startsWith(root + u'/')) << url;
    }
    // A symbolic link inside the cache cannot lead out of it either.
    const QString outside = m_dir.path() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QDir().mkpath(root + QStringLiteral("/IMAP_me@host"));
    // QFile::link takes the target first and the name of the link second.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/IMAP_me@host/Linked")));
    EXPECT_TRUE(manager->cacheFolderPathForMailbox(QStringLiteral("imap://me@host/Linked")).isEmpty());
}

TEST_F(MessageCacheStore, ALinkPlantedAfterUseIsRefused)
{
    // The folders are checked each time, not once: a link put in place of a folder that was
    // already used (the mailbox's own, or its account's) is seen at the next use.
    const QString outside = m_dir.path() + QStringLiteral("/outside");
    // Both swapped links then lead to a real INBOX directory, so an empty answer comes from where
    // the link points and not from a missing target.
    QDir().mkpath(outside + QStringLiteral("/INBOX"));
    const struct {
        const char *replaced; // relative to the root
        const char *url;
    } rows[] = {
        {"IMAP_me@host/INBOX", "imap://me@host/INBOX"},
        {"IMAP_you@host", "imap://you@host/INBOX"},
    };
    // The order matters: each folder is looked up, created and looked up again before the swap, so
    // an answer remembered from that earlier use would show up as a wrong path afterwards.
    for (const auto &row : rows) {
        const QString url = QString::fromUtf8(row.url);
        const QString folder = manager->cacheFolderPathForMailbox(url);
        ASSERT_FALSE(folder.isEmpty()) << row.url;
        {
            MessageCache made(1, url); // makes the folder
        }
        ASSERT_TRUE(QFileInfo(folder).isDir()) << row.url;
        EXPECT_EQ(manager->cacheFolderPathForMailbox(url), folder);
        const QString replaced = root + u'/' + QString::fromUtf8(row.replaced);
        // The real folder has to go first, because QFile::link does not replace something that
        // already exists.
        ASSERT_TRUE(QDir(replaced).removeRecursively());
        // Comparing with a string_view compares the characters, not the pointers. The second row
        // swaps the whole account folder, so its INBOX is reached through the link; the first
        // swaps the mailbox folder itself.
        ASSERT_TRUE(QFile::link(row.replaced == std::string_view("IMAP_you@host") ? outside : outside + QStringLiteral("/INBOX"),
                                replaced));
        EXPECT_TRUE(manager->cacheFolderPathForMailbox(url).isEmpty()) << row.url;
        EXPECT_TRUE(MessageCache::cacheFileForMessage(1, QString(), url).isEmpty()) << row.url;
    }
    // A link that stays inside the root is followed.
    QDir().mkpath(root + QStringLiteral("/IMAP_me@host/Real"));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/IMAP_me@host/Real"), root + QStringLiteral("/IMAP_me@host/Alias")));
    // The answer keeps the name Alias and is not rewritten to the target, Real.
    EXPECT_EQ(manager->cacheFolderPathForMailbox(QStringLiteral("imap://me@host/Alias")),
              root + QStringLiteral("/IMAP_me@host/Alias"));
}

TEST_F(MessageCacheStore, StoredFileNamesStayInTheirFolder)
{
    const QString mailbox = QStringLiteral("local://Local%20Folders/Inbox");
    const QString folder = manager->cacheFolderPathForMailbox(mailbox);
    write(folder + QStringLiteral("/imported.eml"), "Subject: imported\n\nbody\n");
    write(root + QStringLiteral("/secret.eml"), "Subject: secret\n\nno\n");
    // The file named after the message number is the fallback when the stored name is not
    // accepted.
    write(folder + QStringLiteral("/5.eml"), "Subject: partial\n\nbody\n");

    EXPECT_EQ(MessageCache::cacheFileForMessage(5, QStringLiteral("imported.eml"), mailbox), folder + QStringLiteral("/imported.eml"));
    // The mailbox folder is two levels below the root, so "../../secret.eml" would reach the
    // secret file if it were followed. The others are an absolute path, a climb hidden behind a
    // subfolder, and a bare "..".
    for (const char *name : {"../../secret.eml", "/etc/passwd", "sub/../../secret.eml", ".."}) {
        EXPECT_EQ(MessageCache::cacheFileForMessage(5, QString::fromUtf8(name), mailbox), folder + QStringLiteral("/5.eml")) << name;
        auto cache = manager->messageCacheForMessage(5, mailbox, QString::fromUtf8(name));
        ASSERT_EQ(cache->fetchMessageForRepresentationType(RepText, 0, QString(), nullptr), 0);
        EXPECT_EQ(cache->cacheFile(), folder + QStringLiteral("/5.eml")) << name;
        // Message 6 has no file of its own, so the only thing this call could remove is whatever
        // the bad name leads to. Using 5 here would delete 5.eml, which the next round needs.
        MessageCache::deleteCacheFileForMessage(6, QString::fromUtf8(name), mailbox);
    }
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/secret.eml")));

    auto imported = manager->messageCacheForMessage(5, mailbox, QStringLiteral("imported.eml"));
    ASSERT_EQ(imported->fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr), 0);
    // A file found by its stored name counts as the full message though it has no ".f", and it
    // wins over the 5.eml beside it.
    EXPECT_TRUE(imported->fullMessage());
    // One call removes both the stored file and the file named after the number.
    MessageCache::deleteCacheFileForMessage(5, QStringLiteral("imported.eml"), mailbox);
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/imported.eml")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/5.eml")));
}

TEST_F(MessageCacheStore, FullFileIsPreferredAndMissingFilesNeedAStream)
{
    const QString mailbox = QStringLiteral("imap://me@host/INBOX");
    // Declared outside the block because the callback holds a reference to it and it is read after
    // the services are gone.
    QStringList created;
    {
        app::RootOptions options;
        // A root without databases that stops at the Platform layer is enough for the folder
        // callback to be called.
        options.openDatabases = false;
        options.lastLayer = app::Layer::Platform;
        options.overrides.cacheFolderCreated = [&](const QString &url) { created << url; };
        app::CompositionRoot services(options);
        ASSERT_TRUE(services.start());
        MessageCache first(8, mailbox);
        // The second cache finds the folder already there, so the callback must not run again.
        MessageCache second(8, mailbox);
    }
    EXPECT_EQ(created, QStringList{mailbox}) << "told once, when the folder is made";
    const QString folder = manager->cacheFolderPathForMailbox(mailbox);
    MessageCache none(9, mailbox);
    EXPECT_EQ(none.fetchMessageForRepresentationType(RepText, 0, QString(), nullptr), MessageCacheNeedsStream);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList()) << "asking without a stream creates nothing";

    // This is how a part left on the server looks in a partial file: a text/placeholder part whose
    // folded header keeps the real type with "*" in place of "/". The HTML check below expects it
    // back as image/jpeg, with the name a.jpg.
    write(folder + QStringLiteral("/9.eml"), "Subject: partial\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                                             "content-type: text/placeholder;\n\toriginal-content-type= image*jpeg; name=a.jpg\n\n"
                                             "this part has not yet been downloaded.\n\n--b--\n");
    MessageCache partial(9, mailbox);
    // Attachment links in the HTML are built on this URL.
    partial.setMessageURL(QStringLiteral("x-tbv-message://m?message=9"));
    EXPECT_EQ(partial.fetchMessageForRepresentationType(RepText, 0, QString(), nullptr), 0);
    EXPECT_FALSE(partial.fullMessage());
    EXPECT_EQ(partial.cacheFile(), folder + QStringLiteral("/9.eml"));
    // The same 9.eml that satisfied RepText is not enough for RepFullMessage, so the caller is
    // told to supply a stream.
    EXPECT_EQ(partial.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr), MessageCacheNeedsStream);
    // A placeholder for a picture that nothing refers to is shown as an attachment of its real type.
    QByteArray html;
    ASSERT_EQ(partial.emitMessageAs(EmitFormatHTML, QString(), &html), 0);
    EXPECT_TRUE(html.contains("&amp;type=image/jpeg\" type=\"application/x-tbv-msg-attachment\"><PARAM name=\"name\" VALUE=\"a.jpg\">"
                              "<PARAM name=\"type\" VALUE=\"image/jpeg\"></OBJECT>"))
        << html.constData();

    // From here on 9.eml and 9.f.eml both exist, and both the new cache and the path lookup must
    // settle on the full one.
    write(folder + QStringLiteral("/9.f.eml"), "Subject: full\n\nall of it\n");
    MessageCache full(9, mailbox);
    EXPECT_TRUE(full.fullMessage());
    EXPECT_EQ(full.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr), 0);
    EXPECT_EQ(MessageCache::cacheFileForMessage(9, QString(), mailbox), folder + QStringLiteral("/9.f.eml"));
    QByteArray raw;
    ASSERT_EQ(full.emitMessageAs(EmitFormatRaw, QString(), &raw), 0);
    EXPECT_EQ(raw, QByteArray("Subject: full\n\nall of it\n"));

    // A cache file cut off in its header is unusable (the server has the message), unlike a saved
    // message file that is all header.
    write(folder + QStringLiteral("/10.eml"), "Subject: cut\nFrom: a@b");
    MessageCache cut(10, mailbox);
    // parse() reports the exact reason, while the fetch turns the same failure into a request for
    // a stream, so that the message can be loaded again.
    EXPECT_EQ(cut.parse(false), MessageCacheNoBlankLine);
    EXPECT_EQ(cut.fetchMessageForRepresentationType(RepFullMessage, 0, QString(), nullptr), MessageCacheNeedsStream);
}

// The stages of the pipeline each make a cache for the same message: they share one parse, and a
// file rewritten or replaced is parsed afresh.
TEST_F(MessageCacheStore, CachesOfOneFileShareOneParseUntilTheFileChanges)
{
    const QString mailbox = QStringLiteral("imap://me@host/Shared");
    const QString file = manager->cacheFolderPathForMailbox(mailbox) + QStringLiteral("/11.eml");
    write(file, "Subject: first\n\nbody\n");
    // Gives an empty string when there is no envelope, so a failed parse appears as a mismatch and
    // not as a crash.
    auto subject = [](MessageCache &cache) {
        const MimeEnvelope *envelope = cache.envelope();
        return envelope ? MessageCache::headerDictionary(*envelope).value(QStringLiteral("SUBJECT")).toString() : QString();
    };

    // The header-only parse comes first on purpose: if its result were handed on to the next
    // cache, the text emitted below would lack the body.
    MessageCache headerOnly(11, mailbox);
    ASSERT_EQ(headerOnly.parse(true), 0);
    MessageCache whole(11, mailbox);
    ASSERT_EQ(whole.fetchMessageForRepresentationType(RepText, 0, QString(), nullptr), 0);
    QByteArray text;
    ASSERT_EQ(whole.emitMessageAs(EmitFormatText, QString(), &text), 0);
    EXPECT_TRUE(text.contains("body")) << "a header-only parse does not stand in for the whole message";
    MessageCache again(11, mailbox);
    ASSERT_EQ(again.fetchMessageForRepresentationType(RepText, 0, QString(), nullptr), 0);
    // Equal body() results are the sign that both caches hold the same parse, as the file has not
    // changed between them.
    EXPECT_EQ(again.body(), whole.body());
    EXPECT_EQ(subject(again), QStringLiteral("first"));

    write(file, "Subject: rewritten in place\n\nbody\n");
    MessageCache rewritten(11, mailbox);
    EXPECT_EQ(subject(rewritten), QStringLiteral("rewritten in place"));

    // "other" has as many letters as "first", so an entry kept from the first version would match
    // if only path and size were compared. The new file is written while the old one still exists,
    // which makes it a separate file on disk.
    write(file + QStringLiteral(".new"), "Subject: other\n\nbody\n"); // same size, another file
    // QFile::rename does not overwrite, so the old file is removed first.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::rename(file + QStringLiteral(".new"), file));
    MessageCache replaced(11, mailbox);
    EXPECT_EQ(subject(replaced), QStringLiteral("other"));
    EXPECT_EQ(subject(again), QStringLiteral("first")) << "a cache keeps the tree it parsed";
}

TEST_F(MessageCacheStore, PathLookupsWaitWhileAnotherThreadHoldsTheLock)
{
    manager->lock();
    // EXPECT and not ASSERT while the lock is held: an early return here would leave the shared
    // manager locked, and a few lines on it would also destroy a running std::thread, which ends
    // the program.
    EXPECT_FALSE(manager->cacheFolderPathForMailbox(QStringLiteral("imap://me@host/A")).isEmpty()) << "the owner passes";
    std::atomic<bool> done{false};
    std::thread other([&] {
        MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(QStringLiteral("imap://me@host/A"));
        done = true;
    });
    // Gives the other thread time to reach the lock. A slow machine cannot make the next check
    // fail, because done also stays false if the thread has not started yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    // Must come before join(): the other thread needs the lock to finish, so joining first would
    // wait forever.
    manager->unlock();
    other.join();
    EXPECT_TRUE(done.load());
}

TEST_F(MessageCacheStore, ServicesForTheStoreAndTheSessionsUseTheSameFolders)
{
    app::RootOptions options;
    options.openDatabases = false;
    app::CompositionRoot services(options);
    ASSERT_TRUE(services.start()) << services.error().toStdString();
    const auto session = services.sessionServices().cache;
    // The static accessor answers only while the root is running: it is non-null here after
    // start() and null after stop() at the end.
    const auto store = MessageCacheService::defaultMessageCache();
    ASSERT_TRUE(store);
    ASSERT_TRUE(session);
    const QString mailbox = QStringLiteral("imap://me@host/INBOX");
    // The manager's own answer is the yardstick for both services.
    const QString folder = manager->cacheFolderPathForMailbox(mailbox);
    EXPECT_EQ(store->cacheFolderPathForMailbox(mailbox), folder);
    EXPECT_EQ(session->cacheFolderPathForMailbox(mailbox), folder);
    EXPECT_EQ(session->cacheRoot(), root);
    write(folder + QStringLiteral("/3.eml"), "Subject: x\n\ny\n");
    EXPECT_EQ(store->cacheFileForMessage(3, QString(), mailbox), folder + QStringLiteral("/3.eml"));
    // The session's service deletes and the store's service then finds nothing, so they work on
    // the same files and not just on equal path strings.
    session->deleteCacheFileForMessage(3, mailbox);
    EXPECT_TRUE(store->cacheFileForMessage(3, QString(), mailbox).isEmpty());
    services.stop();
    EXPECT_FALSE(MessageCacheService::defaultMessageCache());
}

} // namespace

/*
 * Exercises UserDefaults against real files. Values set through one object are saved with
 * synchronize and read back by a second object on the same path, so the file is tested and not
 * only memory. Registered defaults answer while no value is stored for their key. Other cases hand
 * it damaged bytes, a symbolic link, eight writing threads and a full disk, then check both what
 * synchronize returns and what is left in the folder. The cases that write files each use their
 * own QTemporaryDir, which deletes the folder when it goes out of scope.
 */
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/FileBytes.h"
#include "support/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <thread>

#include <vector>

using namespace tbv;

TEST(UserDefaults, StandardFileLivesUnderXdgConfigHome)
{
    // The expected path is built from the environment. With an empty value it would start at the
    // root, as /tamblevor-mail/defaults.plist, so the test stops before comparing.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(config.isEmpty()); // the test main isolates the home folder
    EXPECT_EQ(UserDefaults::standardFilePath(), config + QStringLiteral("/tamblevor-mail/defaults.plist"));
}

TEST(UserDefaults, StoredValueWinsAndSurvivesReload)
{
    QTemporaryDir dir;
    // The folder "sub" does not exist yet, so the first save has to create it.
    const QString path = dir.filePath(QStringLiteral("sub/defaults.plist"));
    {
        UserDefaults d(path);
        // Name is registered but never set, which the check on the second object depends on. Size
        // is registered as 12 and later overridden by the stored 14.5.
        d.registerDefaults({{QStringLiteral("Size"), 12}, {QStringLiteral("Name"), QStringLiteral("x")}});
        EXPECT_EQ(d.integer(QStringLiteral("Size")), 12);
        d.setObject(QStringLiteral("Size"), 14.5);
        d.setObject(QStringLiteral("List"), QVariantList{QStringLiteral("a"), 2});
        // The length must be given: the first byte is zero, and without a length the array would
        // end there and be empty.
        d.setObject(QStringLiteral("Blob"), QByteArray("\x00\x01", 2));
        EXPECT_DOUBLE_EQ(d.doubleValue(QStringLiteral("Size")), 14.5);
        ASSERT_TRUE(d.synchronize());
        // The file is a plain XML property list and no temporary file is left beside it.
        EXPECT_TRUE(readFileBytes(path).startsWith("<?xml"));
        EXPECT_EQ(QDir(dir.filePath(QStringLiteral("sub"))).entryList(QDir::Files).size(), 1);
    }
    // The first object is gone by now, so these values can only come from the file.
    UserDefaults again(path);
    EXPECT_DOUBLE_EQ(again.doubleValue(QStringLiteral("Size")), 14.5);
    EXPECT_EQ(again.array(QStringLiteral("List")).size(), 2);
    EXPECT_EQ(again.data(QStringLiteral("Blob")), QByteArray("\x00\x01", 2));
    EXPECT_FALSE(again.contains(QStringLiteral("Name"))); // registered values are never stored
    // The removal is saved before the reload, so the check covers the file too: a key left on disk
    // would come back.
    again.remove(QStringLiteral("Size"));
    ASSERT_TRUE(again.synchronize());
    again.reload();
    EXPECT_FALSE(again.contains(QStringLiteral("Size")));
}

TEST(UserDefaults, ChangePostsNotificationOnce)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("d.plist")));
    QStringList keys;
    // The observer listens to this one sender only. It is declared after keys, so it is destroyed
    // first and its callback never writes to a dead list.
    ScopedObserver obs(QString::fromLatin1(UserDefaults::DidChangeNotification), &d,
                       [&](const Notification &n) { keys << n.userInfo.value(QStringLiteral("key")).toString(); });
    d.setObject(QStringLiteral("K"), 1);
    d.setObject(QStringLiteral("K"), 1); // unchanged
    // An empty QVariant is a change from 1 and posts again, so three calls leave two entries: the
    // first and this one.
    d.setObject(QStringLiteral("K"), QVariant());
    EXPECT_EQ(keys, (QStringList{QStringLiteral("K"), QStringLiteral("K")}));
}

TEST(UserDefaults, RejectsValuesWithoutPropertyListForm)
{
    QTemporaryDir dir;
    UserDefaults d(dir.filePath(QStringLiteral("d.plist")));
    // A QDir has no property list type, so the value is dropped when set. The later save still
    // succeeds, so one bad value does not block the others.
    d.setObject(QStringLiteral("Bad"), QVariant::fromValue(QDir()));
    EXPECT_FALSE(d.contains(QStringLiteral("Bad")));
    EXPECT_TRUE(d.synchronize());
}

TEST(UserDefaults, CorruptOrUnreadableFileIsMovedAsideNotDeleted)
{
    struct Case { const char *what; QByteArray bytes; };
    // The inputs fail in different ways: XML cut off inside the dictionary, a well-formed list
    // whose root is an array, and a binary header of eight characters followed by three 0xff
    // bytes.
    const std::vector<Case> cases = {
        {"truncated xml", QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>")},
        {"not a dictionary", plist::toXml(QVariantList{1, 2})},
        {"binary garbage", QByteArray("bplist00\xff\xff\xff", 11)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("defaults.plist"));
        writeTestFile(path, c.bytes);
        UserDefaults d(path);
        d.registerDefaults({{QStringLiteral("R"), true}});
        EXPECT_TRUE(d.boolValue(QStringLiteral("R")));
        // Registered values do not count as stored: R answers true while the persistent domain
        // stays empty.
        EXPECT_TRUE(d.persistentDomain().isEmpty());
        // The end of the name varies, so it is matched by pattern. Exactly one match is required
        // because aside.first() is used next.
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("defaults.plist.corrupt-*")});
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFileBytes(dir.filePath(aside.first())), c.bytes);
        // New values go to a fresh file.
        d.setObject(QStringLiteral("N"), 1);
        ASSERT_TRUE(d.synchronize());
        EXPECT_EQ(UserDefaults(path).integer(QStringLiteral("N")), 1);
    }
}

// A link where the file belongs is read but never written through: a save would land on whatever
// file it points at.
TEST(UserDefaults, ALinkIsNotWrittenThrough)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere.plist"));
    const QByteArray bytes = plist::toXml(QVariantMap{{QStringLiteral("kept"), 1}});
    writeTestFile(target, bytes);
    const QString path = dir.filePath(QStringLiteral("defaults.plist"));
    // The link is made at path and points to target, so the object opens the target's content
    // through it.
    ASSERT_TRUE(QFile::link(target, path));
    UserDefaults d(path);
    EXPECT_EQ(d.integer(QStringLiteral("kept")), 1);
    d.setObject(QStringLiteral("N"), 2);
    // The save reports failure. The next checks show that the target keeps its bytes and that the
    // link was not replaced by a regular file, as renaming a new file over it would do.
    EXPECT_FALSE(d.synchronize());
    EXPECT_EQ(readFileBytes(target), bytes);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
}

TEST(UserDefaults, ManyThreadsWriteAndReadSafely)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("d.plist"));
    {
        UserDefaults d(path);
        std::vector<std::thread> threads;
        // Each thread writes its own key and reads its neighbour's (thread 7 reads k0), so reads
        // and writes overlap while each key has a single writer and a certain last value, 199.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&d, t] {
                for (int i = 0; i < 200; ++i) {
                    d.setObject(QStringLiteral("k%1").arg(t), i);
                    (void)d.integer(QStringLiteral("k%1").arg((t + 1) % 8));
                    // Saves happen at i = 0, 50, 100 and 150, so the last values are only sure to
                    // be on disk after the save that follows the joins.
                    if (i % 50 == 0)
                        d.synchronize();
                }
            });
        // The threads hold a reference to d, so they must end before the block does.
        for (auto &th : threads)
            th.join();
        ASSERT_TRUE(d.synchronize());
    }
    UserDefaults back(path);
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(back.integer(QStringLiteral("k%1").arg(t)), 199);
}

// A save onto a full disk (a small tmpfs in a private mount namespace, in a child process so the
// mount never reaches the rest of the system) fails and leaves the last good file whole: the next
// run reads the accounts it held.
TEST(UserDefaults, ASaveOnAFullDiskFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.plist"));
    // The lambda runs in a child process, where a failed EXPECT would not be counted by this test.
    // Each failure therefore returns its own number, explained in the message at the end.
    const int code = tbvtest::runOnSmallDisk(dir.path(), "64k", [&] {
        const QVariantList accounts{QVariantMap{{QStringLiteral("Name"), QStringLiteral("Work")}}};
        {
            UserDefaults d(path);
            d.setObject(QStringLiteral("Accounts"), accounts);
            if (!d.synchronize())
                return 10;
            // Fill the disk, then save a change bigger than the room left.
            tbvtest::fillDisk(dir.path());
            // The text is 12 characters repeated 200 times, 2400 in all, so the new file needs
            // clearly more room than the old one.
            d.setObject(QStringLiteral("Note"), QString(QStringLiteral("a long note ")).repeated(200));
            if (d.synchronize())
                return 11; // reported as saved on a full disk
        }
        UserDefaults next(path);
        if (next.array(QStringLiteral("Accounts")) != accounts || next.contains(QStringLiteral("Note")))
            return 12;
        // Two files are expected: defaults.plist and the one that filled the disk. A third would
        // be a leftover of the failed save.
        if (QDir(dir.path()).entryList(QDir::Files).size() != 2)
            return 13;
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            if (name.startsWith(QLatin1String("defaults.plist.corrupt")))
                return 14;
        return 0;
    });
    // A system that cannot mount the small disk skips the test, since nothing about saving was
    // tried.
    if (code == tbvtest::kNoSmallDisk)
        GTEST_SKIP() << "no tmpfs could be mounted";
    EXPECT_EQ(code, 0) << "10: first save failed, 11: full disk reported as saved, 12: old values "
                          "lost, 13/14: a file left beside it or the old one set aside";
}

// The autosave files of compose windows: the record written and read back, the folder's files made,
// found again and removed, and what a planted link, a foreign file or a damaged file does. Every
// test that writes, renames or removes runs confined.
#include "compose/AutosaveComposeManager.h"
#include "compose/AutosaveComposeRecord.h"
#include "compose/ComposeTestSupport.h"
#include "platform/PropertyList.h"
#include "support/ConfinedRun.h"
#include "support/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tbv::compose;
using tbvtest::str;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. The mask 07777 keeps the set-id
// and sticky bits beside the permissions, so comparing with 0600 also fails when one of those is
// set. A missing path gives -1, which equals no real mode.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// QFileInfo looks at the name itself here, so a link whose target is missing still counts as a
// link.
bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

// Gives the fields values that are easy to lose on the way: letters beyond ASCII, characters XML
// must escape, control bytes and a null byte. The lengths are passed along because a literal is
// otherwise read up to its first null, which would leave the Bcc value empty.
AutosaveComposeRecord fullRecord()
{
    AutosaveComposeRecord r;
    r.senderTitle = str("Ann Example <ann@example.org>");
    r.signatureTag = 3;
    r.toAddrs = QByteArray("bplist00\x01\x02", 10);
    // The fields are optional, so this one is present and empty. It has to come back that way and
    // not as absent, or the comparison of the two records fails.
    r.ccAddrs = QByteArray();
    r.bccAddrs = QByteArray("\x00\xff", 2);
    r.replyToAddrs = QByteArray("x");
    r.subjectString = str("Überblick & <plans>");
    r.bodyHTMLString = str("<div>Hello<br>there</div>");
    return r;
}

} // namespace

TEST(AutosaveRecord, WritesEveryKeyAsXmlAndReadsItBack)
{
    TBV_CONFINED();
    const QString path = tbvtest::confinedRoot() + str("/autosaveCompose-abcdef.dat");
    const AutosaveComposeRecord record = fullRecord();
    QString error;
    ASSERT_TRUE(writeAutosaveRecord(path, record, &error)) << error.toStdString();
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_TRUE(readFileBytes(path).startsWith("<?xml")) << "an XML property list";
    EXPECT_EQ(readAutosaveRecord(path), record);
    // Hidden names are listed too, since a temporary beside the record may start with a dot. The
    // folder was empty before the write, so a count of 1 means the record alone.
    EXPECT_EQ(QDir(tbvtest::confinedRoot()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary left";

    // An empty record still writes all eight keys, as "", 0 and empty data.
    ASSERT_TRUE(writeAutosaveRecord(path, AutosaveComposeRecord(), &error));
    const auto dictionary = tbv::plist::parse(readFileBytes(path));
    ASSERT_TRUE(dictionary);
    const QVariantMap map = dictionary->toMap();
    // The count is what proves that the keys are there: value() of a missing key would also give 0
    // for the tag and an empty string for the subject.
    EXPECT_EQ(map.size(), 8);
    EXPECT_EQ(map.value(str("signatureTag")).toLongLong(), 0);
    EXPECT_EQ(map.value(str("toAddrs")).typeId(), QMetaType::QByteArray);
    EXPECT_EQ(map.value(str("subjectString")).toString(), str(""));
}

TEST(AutosaveRecord, PartialOrMistypedKeysRestoreOnlyWhatIsThere)
{
    // The expected records are filled by position, so the third value is toAddrs and the seventh
    // subjectString. The tag of the third case is 1 << 40, or 1099511627776: cut to 32 bits it
    // would become 0, which is a valid tag, so it has to be dropped instead.
    const struct {
        const char *name;
        QVariantMap dictionary;
        AutosaveComposeRecord expected;
    } cases[] = {
        {"subject and To only",
         {{str("subjectString"), str("Hi")}, {str("toAddrs"), QByteArray("t")}},
         {std::nullopt, std::nullopt, QByteArray("t"), std::nullopt, std::nullopt, std::nullopt, str("Hi"), std::nullopt}},
        {"wrong types count as absent",
         {{str("senderTitle"), qint64(4)}, {str("toAddrs"), str("not data")}, {str("signatureTag"), str("7")}},
         {}},
        {"a tag beyond int is absent", {{str("signatureTag"), qint64(1) << 40}}, {}},
        {"nothing", {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(autosaveRecordFromDictionary(c.dictionary), c.expected) << c.name;
}

TEST(AutosaveRecord, ReplacesAPlantedLinkWithoutWritingThroughIt)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    // The link points at a record someone else placed: following it would restore that text.
    const QString victim = root + str("/victim.dat");
    AutosaveComposeRecord planted;
    planted.subjectString = str("planted");
    ASSERT_TRUE(writeAutosaveRecord(victim, planted));
    // Taken before the write through the link's name, to be compared with the target's bytes
    // afterwards.
    const QByteArray precious = readFileBytes(victim);
    const QString path = root + str("/autosaveCompose-abcdef.dat");
    ASSERT_TRUE(QFile::link(victim, path));

    QString aside;
    EXPECT_FALSE(readAutosaveRecord(path, &aside)) << "a link is not read";
    EXPECT_TRUE(aside.isEmpty() && isLink(path)) << "nor set aside";
    ASSERT_TRUE(writeAutosaveRecord(path, fullRecord()));
    EXPECT_EQ(readFileBytes(victim), precious) << "the link's target is untouched";
    EXPECT_FALSE(isLink(path)) << "the link itself was replaced";
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(readAutosaveRecord(path), fullRecord());

    // A folder at the name stays a folder: the write fails and says so.
    const QString folderPath = root + str("/autosaveCompose-folder.dat");
    ASSERT_TRUE(QDir().mkdir(folderPath));
    QString error;
    EXPECT_FALSE(writeAutosaveRecord(folderPath, fullRecord(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(folderPath).isDir());
    EXPECT_FALSE(readAutosaveRecord(folderPath));
}

TEST(AutosaveRecord, AFileThatDoesNotParseIsSetAsideNeverOverwritten)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString path = root + str("/autosaveCompose-abcdef.dat");
    // The XML stops in the middle of a string, as a write that was cut short would leave it.
    ASSERT_TRUE(writeFileBytes(path, "<?xml version=\"1.0\"?><plist><dict><key>subjectString</key><string>cut off"));
    QString aside;
    EXPECT_FALSE(readAutosaveRecord(path, &aside));
    EXPECT_EQ(aside, path + str(".unreadable"));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(readFileBytes(aside).endsWith("cut off")) << "the damaged text is kept";

    // A second damaged file of the same name takes the next free name.
    ASSERT_TRUE(writeFileBytes(path, "\x01\x02 not a list"));
    // The first read moved the file away, so the name was free to be written again. Now
    // .unreadable is taken and the number starts at 2; the earlier file must keep its own text.
    EXPECT_FALSE(readAutosaveRecord(path, &aside));
    EXPECT_EQ(aside, path + str(".unreadable-2"));
    EXPECT_TRUE(readFileBytes(path + str(".unreadable")).endsWith("cut off"));

    // A property list that is no dictionary is no record either.
    ASSERT_TRUE(writeAutosaveRecord(path, {}));
    // A list parses without error, so it is the check for a dictionary that turns it away. It goes
    // the way of a damaged file, to the third free name.
    ASSERT_TRUE(writeFileBytes(path, tbv::plist::toXml(QVariantList{str("a")})));
    EXPECT_FALSE(readAutosaveRecord(path, &aside));
    EXPECT_EQ(aside, path + str(".unreadable-3"));

    // A file made but never written restores nothing and is not set aside.
    ASSERT_TRUE(writeFileBytes(path, ""));
    // An empty file gives a record with nothing in it, while a missing one gives no record at all.
    // The variable still held the name ending in -3, so finding it empty shows that the read
    // clears it.
    EXPECT_EQ(readAutosaveRecord(path, &aside), AutosaveComposeRecord());
    EXPECT_TRUE(aside.isEmpty());
    EXPECT_FALSE(readAutosaveRecord(root + str("/missing.dat")));
}

TEST(AutosaveManager, MakesAPrivateFolderAndUniquePrivateFiles)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    AutosaveComposeManager manager(root);
    ASSERT_TRUE(manager.isAvailable());
    EXPECT_EQ(manager.directory(), root + str("/AutosaveCompose"));
    EXPECT_EQ(modeOf(manager.directory()), 0700);

    const QString first = manager.createNewAutosaveComposeFile();
    const QString second = manager.createNewAutosaveComposeFile();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second) << "two windows, two files";
    for (const QString &path : {first, second}) {
        const QString name = QFileInfo(path).fileName();
        // The length follows from the pattern: 16 characters of prefix with its hyphen, 6 that
        // differ from file to file, and 4 for the extension make 26.
        EXPECT_TRUE(name.startsWith(str("autosaveCompose-")) && name.endsWith(str(".dat")) && name.size() == 26)
            << name.toStdString();
        EXPECT_EQ(QFileInfo(path).absolutePath(), manager.directory());
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(QFileInfo(path).size(), 0);
    }

    // A folder left open to others is made private again.
    ASSERT_EQ(::chmod(QFile::encodeName(manager.directory()).constData(), 0755), 0);
    // The mode is put right when a manager is built over the folder, so a second one over the same
    // root is needed to see it.
    AutosaveComposeManager again(root);
    EXPECT_TRUE(again.isAvailable());
    EXPECT_EQ(modeOf(again.directory()), 0700);

    // Without an application-support folder there is no autosave.
    AutosaveComposeManager none{QString()};
    EXPECT_FALSE(none.isAvailable());
    EXPECT_TRUE(none.createNewAutosaveComposeFile().isEmpty());
}

TEST(AutosaveManager, ALinkOrFileAtTheFolderNameMakesItUnavailable)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString elsewhere = root + str("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(root + str("/linked")));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, root + str("/linked/AutosaveCompose")));
    AutosaveComposeManager linked(root + str("/linked"));
    EXPECT_FALSE(linked.isAvailable());
    EXPECT_TRUE(linked.createNewAutosaveComposeFile().isEmpty());
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing is made where the link points";

    ASSERT_TRUE(QDir().mkpath(root + str("/filed")));
    ASSERT_TRUE(writeFileBytes(root + str("/filed/AutosaveCompose"), "a file"));
    AutosaveComposeManager filed(root + str("/filed"));
    EXPECT_FALSE(filed.isAvailable());
    EXPECT_EQ(readFileBytes(root + str("/filed/AutosaveCompose")), "a file");
}

TEST(AutosaveManager, FileNamesAreMatchedIgnoringCase)
{
    // The names with .unreadable and with a leading dot matter most: matching them would reopen
    // damaged files and half-written temporaries as messages. The part after the hyphen may have
    // another length than six, as the third name shows.
    const struct {
        const char *name;
        bool matches;
    } cases[] = {
        {"autosaveCompose-a1b2c3.dat", true},
        {"AUTOSAVECOMPOSE-ZZZZZZ.DAT", true},
        {"autosavecompose-q.Dat", true},
        {"notes.dat", false},
        {"autosaveCompose-a1b2c3.txt", false},
        {"autosaveCompose-a1b2c3.dat.unreadable", false},
        {"autosaveCompose-a1b2c3.dat.unreadable-2", false},
        {".autosaveCompose-a1b2c3.dat.Xy12ab", false},
        {"xautosaveCompose-a1b2c3.dat", false},
        {"autosaveCompose-dat", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AutosaveComposeManager::isAutosaveComposeFileName(str(c.name)), c.matches) << c.name;
}

TEST(AutosaveManager, ReopensOnlyItsRegularFilesAndOnlyWithAnOpener)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    AutosaveComposeManager manager(root);
    ASSERT_TRUE(manager.isAvailable());
    const QString dir = manager.directory();
    const QString made = manager.createNewAutosaveComposeFile();
    ASSERT_TRUE(writeFileBytes(dir + str("/AUTOSAVECOMPOSE-QWERTY.DAT"), ""));
    ASSERT_TRUE(writeFileBytes(dir + str("/notes.dat"), ""));
    ASSERT_TRUE(writeFileBytes(dir + str("/autosaveCompose-abcdef.dat.unreadable"), ""));
    ASSERT_TRUE(QDir().mkdir(dir + str("/autosaveCompose-folder.dat")));
    ASSERT_TRUE(writeFileBytes(root + str("/outside.dat"), "secret"));
    ASSERT_TRUE(QFile::link(root + str("/outside.dat"), dir + str("/autosaveCompose-linked.dat")));
    // The name matches, but opening a pipe for reading waits until someone writes to it, so taking
    // it for a record could hang the start. The folder and the link above have matching names as
    // well.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir + str("/autosaveCompose-fifo00.dat")).constData(), 0600), 0);

    // No viewer window to open them from: nothing happens and the files stay for the next start.
    EXPECT_EQ(manager.processAutosaveComposeFiles({}), 0);
    EXPECT_TRUE(QFile::exists(made));

    QStringList opened;
    const int count = manager.processAutosaveComposeFiles([&](const QVariantMap &request) {
        EXPECT_EQ(request.size(), 1);
        opened << request.value(str("autosaveDataFile")).toString();
    });
    // The order is part of the check. Capital letters sort before small ones by character code, so
    // the QWERTY file comes first whatever characters the new file's name received.
    QStringList expected{dir + str("/AUTOSAVECOMPOSE-QWERTY.DAT"), made};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(QFile::exists(made)) << "reopening removes nothing";
}

TEST(AutosaveManager, RemovesOnlyItsOwnFiles)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    AutosaveComposeManager manager(root);
    const QString made = manager.createNewAutosaveComposeFile();
    ASSERT_FALSE(made.isEmpty());
    EXPECT_TRUE(manager.holdsFile(made));
    EXPECT_TRUE(manager.removeAutosaveComposeFile(made));
    EXPECT_FALSE(QFile::exists(made));
    EXPECT_TRUE(manager.removeAutosaveComposeFile(made)) << "a file already gone is no error";

    // A path outside the folder, or another name in it, is never removed.
    const QString outside = root + str("/autosaveCompose-abcdef.dat");
    ASSERT_TRUE(writeFileBytes(outside, "keep"));
    const QString notes = manager.directory() + str("/notes.dat");
    ASSERT_TRUE(writeFileBytes(notes, "keep"));
    // Its last part is a proper autosave name and its text begins with the folder, yet it leads to
    // the file one level up. Comparing beginnings of paths would accept it.
    const QString climbing = manager.directory() + str("/../autosaveCompose-abcdef.dat");
    for (const QString &path : {outside, notes, climbing}) {
        EXPECT_FALSE(manager.holdsFile(path)) << path.toStdString();
        EXPECT_FALSE(manager.removeAutosaveComposeFile(path)) << path.toStdString();
    }
    EXPECT_EQ(readFileBytes(outside), "keep");
    EXPECT_EQ(readFileBytes(notes), "keep");

    // A link planted in the folder goes; its target stays.
    const QString link = manager.directory() + str("/autosaveCompose-linked.dat");
    ASSERT_TRUE(QFile::link(outside, link));
    EXPECT_TRUE(manager.removeAutosaveComposeFile(link));
    EXPECT_FALSE(isLink(link));
    EXPECT_EQ(readFileBytes(outside), "keep");
}

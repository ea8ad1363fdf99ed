// The earlier product's client in `tbvtool import` as a person runs it, over the home made by the
// tests' own script: exactly its entries, messages as MIME the project's parser reads, contacts in
// their groups, a second run that adds nothing, the home unchanged and no stored password anywhere.
// Runs confined (mailbox names come from the source).
#include "KrTestSupport.h"
#include "content/MessageParser.h"
#include "support/ConfinedRun.h"
#include "support/StoreFixture.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace tbv;

namespace {

// Runs "tbvtool import" on fixed data and config folders and keeps what it printed. The call
// operator appends to printed, so it is not const and neither may the object be.
struct ImportRun {
    QString data, config;
    QByteArray printed; // everything the tool said
    ToolRun operator()(const QStringList &args)
    {
        // "import" is put in front and "--data" behind, so callers pass just "list" or "run" with
        // its options.
        const ToolRun r = runTbvtool(QStringList{QStringLiteral("import")} + args + QStringList{QStringLiteral("--data"), data},
                                     QString(), 120000, {{QStringLiteral("XDG_CONFIG_HOME"), config}});
        // Both streams are kept: a password shown in an error message counts as much as one in the
        // normal output.
        printed += (r.out + r.err).toUtf8();
        return r;
    }
};

// "url|subject|seen" of every stored message, sorted.
QStringList storedMessages(const QString &data)
{
    sqlite3 *db = nullptr;
    QStringList out;
    // Opened read-only, so that looking into a data folder without messages.db gives an empty list
    // and creates nothing.
    if (sqlite3_open_v2(QFile::encodeName(data + QStringLiteral("/messages.db")).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK)
        return out;
    sqlite3_stmt *st = nullptr;
    // A message without a subject row still appears, with an empty subject, so that it can't slip
    // past the exact comparison of rows.
    sqlite3_prepare_v2(db,
                       "select b.url, s.subject, m.flags from messages m join mailboxes b on b.ROWID = m.mailbox_id "
                       "left join subjects s on s.ROWID = m.subject_id",
                       -1, &st, nullptr);
    // Just the lowest flag bit is kept, so flags of 3 give 1 and flags of 2 give 0; other bits
    // can't upset the comparison.
    while (st && sqlite3_step(st) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + u'|'
                   + QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))) + u'|'
                   + QString::number(sqlite3_column_int64(st, 2) & 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
    out.sort();
    return out;
}

// The entry names `list` prints for the client, in order.
QStringList clientEntries(const QString &listing)
{
    QStringList entries;
    // An unindented line is a heading and decides whether the following lines belong to the
    // client; an empty line counts as one too and ends the section. Entries are indented by four
    // spaces, so a note with two, such as "  left out: ...", is passed over.
    bool inside = false;
    for (const QString &line : listing.split(u'\n')) {
        if (!line.startsWith(u' '))
            inside = line == u"Kerrowpost";
        else if (inside && line.startsWith(QStringLiteral("    ")))
            entries << line.trimmed();
    }
    return entries;
}

// Searches all levels below root for names matching the pattern and sorts the paths, as the
// iterator gives them in no fixed order.
QStringList files(const QString &root, const QString &pattern)
{
    QStringList out;
    QDirIterator it(root, {pattern}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

// Returns the parser's own result, 0 for a message it could read, and fills m. The parser works on
// the open descriptor; the file is read a second time just to learn its length.
int parseFile(const QString &path, MimeMessage &m)
{
    storeTestMailLibrarySetUp();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    const QByteArray bytes = krtest::readFile(path);
    uint32_t headerLength = 0;
    const int rc = MessageParser::parseMessage(fd, 0, uint32_t(bytes.size()), false, m, &headerLength, true);
    ::close(fd);
    return rc;
}

} // namespace

// Lists, imports, then lists and imports again over one home and one data folder. The digest of
// the home and the search for passwords come last, so that they cover all four runs.
TEST(KrClientImport, ListRunTwiceHomeUnchangedNoPasswords)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    ASSERT_TRUE(krtest::makeFixtures(root + QStringLiteral("/fx")));
    const QString home = root + QStringLiteral("/fx/home");
    const QByteArray before = krtest::treeHash(home);
    ImportRun run{root + QStringLiteral("/data"), root + QStringLiteral("/config"), {}};

    ToolRun r = run({QStringLiteral("list"), QStringLiteral("--home"), home});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Kerrowpost\n"))) << "the client comes first";
    const QStringList listed = clientEntries(r.out);
    const QString ann = home + QStringLiteral("/Library/Application Support/Quennick/Kerrowpost Internet/Users/Ann");
    // Complete lines in the order of the listing, marks and paths included; %1 takes the folder of
    // the user. The comparison is exact, so an extra entry fails it as well as a missing one.
    const QStringList expected{
        QStringLiteral("[ ] Kerrowpost/Ann/Address Book: Main  contacts %1/Contacts").arg(ann),
        QStringLiteral("[ ] Kerrowpost/Ann/Personal Folders  local folders  smtp smtp.example.com  source %1/Personal Folders").arg(ann),
        QStringLiteral("[ ] Kerrowpost/Ann/Main Account  POP ann@pop.example.com  smtp smtp.example.com  source %1/Message Store").arg(ann),
        QStringLiteral("[ ] Kerrowpost/Ann/Work  POP ann.work@pop.work.example  smtp smtp.work.example  source %1/Message Store/KR SubAccounts/1").arg(ann),
        QStringLiteral("[ ] Kerrowpost/Bob/Address Book: Bob's book  contacts %1/Documents/Kerrowpost Pro Data/Bob/Contacts").arg(home),
        QStringLiteral("[ ] Kerrowpost/Bob/Main Account  POP bob@pop.bob.example  smtp smtp.bob.example"),
    };
    EXPECT_EQ(listed, expected) << r.out.toStdString();
    // The user with a damaged accounts item is left out, and the listing says so: the user, the file, why.
    const QString carl = home + QStringLiteral("/Library/Application Support/Quennick/Kerrowpost Internet/Users/Carl");
    EXPECT_TRUE(r.out.contains(QStringLiteral("\n  left out: user Carl (%1/Preferences/KR Pro Networker Prefs): ").arg(carl)))
        << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Kerrowpost/Carl"))) << r.out.toStdString();

    // Names as the listing prints them, without the mark and the details. Bob's Main Account is
    // not among them and so stays uninstalled, which the second listing has to allow for.
    const QStringList entries{QStringLiteral("Kerrowpost/Ann/Address Book: Main"), QStringLiteral("Kerrowpost/Ann/Personal Folders"),
                              QStringLiteral("Kerrowpost/Ann/Main Account"), QStringLiteral("Kerrowpost/Ann/Work"),
                              QStringLiteral("Kerrowpost/Bob/Address Book: Bob's book")};
    r = run(QStringList{QStringLiteral("run"), QStringLiteral("--home"), home} + entries);
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("accounts added:\n  Main Account\n  Work\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("smtp://ann@smtp.example.com/")));
    // One file that can't be converted is reported, and the run still ends with 0.
    EXPECT_TRUE(r.out.contains(QStringLiteral("Inbox/m5: not a message file that can be converted")));
    // Six messages are counted for the Inbox. With m5 refused, five remain, which are the five
    // rows of Ann's "Kerrowpost Inbox" below.
    EXPECT_TRUE(r.out.contains(QStringLiteral("status: Importing Kerrowpost message 1 of 6 for mailbox \"Inbox\"")));
    EXPECT_EQ(krtest::readFile(run.data + QStringLiteral("/kr_import_status.txt")), "done");

    const QStringList rows = storedMessages(run.data);
    // Must be written in the order storedMessages() sorts, by character code: "ann.work" comes
    // before "ann@", and "stored" with its small letter after the capitals.
    const QStringList expectedRows{
        QStringLiteral("local://Local%20Folders/Kerrowpost%20Imports/Ann%20-%20Personal%20Folders/Projects|Project|1"),
        QStringLiteral("pop://ann.work@pop.work.example/Kerrowpost%20Inbox|Work mail|1"),
        QStringLiteral("pop://ann@pop.example.com/Kerrowpost%20Inbox|Café talk|1"),
        QStringLiteral("pop://ann@pop.example.com/Kerrowpost%20Inbox|One file|1"),
        QStringLiteral("pop://ann@pop.example.com/Kerrowpost%20Inbox|Overrun|1"),
        QStringLiteral("pop://ann@pop.example.com/Kerrowpost%20Inbox|Two files|1"),
        QStringLiteral("pop://ann@pop.example.com/Kerrowpost%20Inbox|stored|1"),
        QStringLiteral("pop://ann@pop.example.com/Kerrowpost%20Sent%20Mail|Sent one|1"),
        QStringLiteral("pop://ann@pop.example.com/Work%2FOld|Old|1"),
    };
    EXPECT_EQ(rows, expectedRows);
    // Every message file is MIME the project's parser reads; the two enclosures are parts.
    const QStringList messageFiles = files(run.data, QStringLiteral("message-*.f.eml"));
    // One file for each row: a file without a row, or a row without its file, shows up here.
    EXPECT_EQ(messageFiles.size(), expectedRows.size());
    int withTwoFiles = 0;
    for (const QString &f : messageFiles) {
        MimeMessage m;
        EXPECT_EQ(parseFile(f, m), 0) << f.toStdString();
        // Looks in the raw file and not in the parsed message, so it finds the message even if
        // parsing went wrong.
        if (krtest::readFile(f).contains("Subject: Two files")) {
            ++withTwoFiles;
            EXPECT_EQ(m.body.subtype, "MIXED");
            // Three parts: the text and the two enclosures.
            EXPECT_EQ(m.body.parts.size(), 3u);
        }
    }
    // Without this count the checks inside the condition could be skipped unnoticed, if no file
    // had that subject.
    EXPECT_EQ(withTwoFiles, 1);

    // Contacts with the groups of the user, the address book and its list.
    QByteArray cards;
    for (const QString &f : files(run.data + QStringLiteral("/Contacts"), QStringLiteral("*.vcf")))
        cards += krtest::readFile(f);
    // Group names are built from the user, the address book and the list, joined by " - ". The
    // cards are searched as one text, so it doesn't matter which file holds a name.
    for (const char *name : {"Kerrowpost Imports - Ann", "Kerrowpost Imports - Ann - Address Book: Main",
                             "Kerrowpost Imports - Ann - Address Book: Main - Friends",
                             "Kerrowpost Imports - Bob - Address Book: Bob's book", "Jane", "Max Mustermann", "Olga"})
        EXPECT_TRUE(cards.contains(name)) << name;
    EXPECT_TRUE(r.out.contains(QStringLiteral("contacts added: 4"))) << r.out.toStdString();

    // Everything is in place: a second run adds nothing and says so.
    const int cardCount = int(files(run.data + QStringLiteral("/Contacts"), QStringLiteral("*.vcf")).size());
    r = run({QStringLiteral("list"), QStringLiteral("--home"), home});
    // Bob's Main Account was not imported, so it is the one line that may lack the mark.
    for (const QString &line : clientEntries(r.out))
        EXPECT_TRUE(line.startsWith(QStringLiteral("[installed] ")) || line.contains(QStringLiteral("Bob/Main Account")))
            << line.toStdString();
    r = run(QStringList{QStringLiteral("run"), QStringLiteral("--home"), home} + entries);
    // 2 is the answer when the chosen entries are in place already.
    EXPECT_EQ(r.status, 2) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("contacts added: 0")));
    EXPECT_EQ(storedMessages(run.data), expectedRows);
    EXPECT_EQ(int(files(run.data + QStringLiteral("/Contacts"), QStringLiteral("*.vcf")).size()), cardCount);

    EXPECT_EQ(krtest::treeHash(home), before);
    // What the tool printed in all four runs, and the files it left in its config and data
    // folders.
    const QByteArray everything = run.printed + krtest::allBytes(run.config) + krtest::allBytes(run.data);
    // The passwords found are compared with an empty list, so that a failure prints what leaked
    // through.
    EXPECT_EQ(krtest::fixturePasswordsIn(everything), QStringList());
}

// Picks a single file in the client's own format. With no folder picked, the message lands in
// "Generic Imports" itself and not in a mailbox below it.
TEST(KrClientImport, GenericImporterConvertsAMessageFileWithoutExtension)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    ASSERT_TRUE(krtest::makeFixtures(root + QStringLiteral("/fx")));
    ImportRun run{root + QStringLiteral("/data"), root + QStringLiteral("/config"), {}};
    const ToolRun r = run({QStringLiteral("run"), QStringLiteral("--home"), root + QStringLiteral("/fx/home"),
                           QStringLiteral("Generic Importer/Default/Import Browser"), QStringLiteral("--generic"),
                           root + QStringLiteral("/fx/messages/two-attachments")});
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(storedMessages(run.data), QStringList{QStringLiteral("local://Local%20Folders/Generic%20Imports|Both|1")});
}

// tbvtool import as a person runs it, over homes made by the tests' own script, into a fresh data
// folder: what lands in messages.db, that a second run adds nothing, that sources stay unchanged,
// and that an interrupted local import runs again. Runs confined (mailbox names from the sources).
#include "support/ConfinedRun.h"
#include "support/ToolRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include "support/TestPaths.h"

namespace {

// Ties a test's runs to one data folder and one config folder, so that a later call sees what an
// earlier one stored. Calling the object runs the tool and waits for its result; the caller reads
// status, out and err from the returned ToolRun.
struct ImportRun {
    // data is also the folder storedMessages() reads messages.db from; config becomes
    // XDG_CONFIG_HOME of the tool, which keeps its settings apart from those of the person running
    // the tests.
    QString data, config;
    ToolRun operator()(const QStringList &args) const
    {
        // "--data" goes behind the caller's arguments, so these can begin with the subcommand, as
        // in "import list --home X --data D".
        return runTbvtool(args + QStringList{QStringLiteral("--data"), data}, QString(), 120000,
                          {{QStringLiteral("XDG_CONFIG_HOME"), config}});
    }
};

// Runs the fixture script with the target folder as its one argument and hands that folder back.
// ASSERT macros need a function returning void, so a failed script is recorded here with its error
// output and the test goes on.
QString makeFixtures(const QString &out)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {tbv::test::importFixturesScript(), out});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return out;
}

// One digest over the path and the bytes of the files below root. Paths go in as found, root
// included, so compare only digests taken of the same root. An added, removed, renamed or edited
// file changes the result.
QByteArray treeHash(const QString &root)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList files;
    // Hidden is needed because mail profiles sit in dot folders such as ".thunderbird"; without it
    // a change there would go unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // QDirIterator promises no order, and the digest depends on it; unsorted, two walks over an
    // unchanged tree could differ.
    files.sort();
    for (const QString &f : files) {
        QFile file(f);
        file.open(QIODevice::ReadOnly);
        // The path is hashed ahead of the contents, so the same bytes under another name give
        // another digest.
        hash.addData(f.toUtf8());
        hash.addData(file.readAll());
    }
    return hash.result();
}

// "url|subject|flags" of every stored message, sorted.
QStringList storedMessages(const QString &data)
{
    sqlite3 *db = nullptr;
    QStringList out;
    // Read-only and without the create flag: a missing messages.db gives an empty list, not a new
    // empty database in the folder under test.
    if (sqlite3_open_v2(QFile::encodeName(data + QStringLiteral("/messages.db")).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK)
        return out;
    sqlite3_stmt *st = nullptr;
    // The left join keeps a message without a subject row, which then shows an empty subject; the
    // inner join drops a message whose mailbox row is missing. The fourth column, the received
    // date, ends each row.
    sqlite3_prepare_v2(db,
                       "select b.url, s.subject, m.flags, m.date_received from messages m join mailboxes b on "
                       "b.ROWID = m.mailbox_id left join subjects s on s.ROWID = m.subject_id",
                       -1, &st, nullptr);
    // st stays null when the statement can't be prepared, for instance because a table is missing,
    // and the result is then empty. Of the flags only the low eight bits are shown.
    while (st && sqlite3_step(st) == SQLITE_ROW)
        // Joined by hand: the URLs hold "%2F", which arg() would take for a placeholder.
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + u'|'
                   + QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))) + u'|'
                   + QString::number(sqlite3_column_int64(st, 2) & 0xFF) + u'|'
                   + QString::number(sqlite3_column_int64(st, 3));
    sqlite3_finalize(st);
    sqlite3_close(db);
    // The query has no ORDER BY, so the order of the rows is settled here.
    out.sort();
    return out;
}

// A prefix lets a caller check as many fields as it cares about. "...|TB unread|0|" fixes mailbox,
// subject and flags and leaves the date open; the closing bar matters, since "|1" alone would also
// match flags of 17.
bool has(const QStringList &rows, const QString &prefix)
{
    return std::any_of(rows.begin(), rows.end(), [&prefix](const QString &r) { return r.startsWith(prefix); });
}

} // namespace

// Imports two clients one after the other into the same data folder, then repeats the second. The
// row count therefore builds up, and the final comparison covers the messages of both.
TEST(ImportTool, AppleMailAndThunderbirdRunsAddOnceAndLeaveSourcesAlone)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString fx = makeFixtures(root + QStringLiteral("/fx"));
    const ImportRun run{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
    // Taken after the script has finished and before the first run, over the homes of all clients;
    // the comparison at the end thus covers the listings as well as the imports.
    const QByteArray before = treeHash(fx);

    const QString am = fx + QStringLiteral("/applemail");
    ToolRun r = run({QStringLiteral("import"), QStringLiteral("list"), QStringLiteral("--home"), am});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // "[ ]" marks an entry that can still be imported; once it is in place the listing shows
    // "[installed]" instead, as checked further down.
    EXPECT_TRUE(r.out.contains(QStringLiteral("[ ] Apple Mail/Default/Home POP  POP me@pop.example")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Apple Mail/Default/Work IMAP"))) << "AccountType in other letter case";
    EXPECT_TRUE(r.out.contains(QStringLiteral("Online  IMAP someone@imap.mail.me.com")));
    // The whole output is searched, so the word may not turn up in any line of the listing.
    EXPECT_FALSE(r.out.contains(QStringLiteral("Other"))) << "an unknown account type is not offered";

    r = run({QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), am,
             QStringLiteral("Apple Mail/Default/Home POP"), QStringLiteral("Apple Mail/Default/Local Folders"),
             QStringLiteral("Apple Mail/Default/Work IMAP")});
    // The run succeeds although one message file is refused: the bad file is named in the output
    // and the rest is still imported.
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("5.emlx: not an .emlx message")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("servers added:\n  smtp://me@smtp.example/")));
    QStringList rows = storedMessages(run.data);
    EXPECT_TRUE(has(rows, QStringLiteral("pop://me@pop.example/Apple%20Mail%20Inbox|Inbox one|1|1167654896")));
    // 4102444800 is larger than 2147483647, the top of a signed 32-bit number, so a date squeezed
    // into one on its way to the database would not come out like this.
    EXPECT_TRUE(has(rows, QStringLiteral("pop://me@pop.example/Work|Work item|1|4102444800"))) << "64-bit date";
    EXPECT_TRUE(has(rows, QStringLiteral("pop://me@pop.example/Work|No index row|0|")));
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Apple%20Mail%20Imports/INBOX|Local inbox|1|")));
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Apple%20Mail%20Imports/Notes|Numbered layout|0|")));
    EXPECT_FALSE(has(rows, QStringLiteral("pop://me@pop.example/Work|Hidden")));
    // Five rows are matched by name above, so exactly one more may be there. A message stored
    // twice or a hidden one let in would raise the count.
    EXPECT_EQ(rows.size(), 6);

    const QString tb = fx + QStringLiteral("/thunderbird");
    r = run({QStringLiteral("import"), QStringLiteral("list"), QStringLiteral("--home"), tb});
    EXPECT_TRUE(r.out.contains(QStringLiteral("Thunderbird/second/Second IMAP")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("escape"))) << "a profile outside the Thunderbird folder";
    r = run({QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), tb,
             QStringLiteral("Thunderbird/default/Doe POP"), QStringLiteral("Thunderbird/default/Local Folders")});
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    // Read again because the database has grown; the list now holds the Apple Mail rows too.
    rows = storedMessages(run.data);
    // The lowest flag bit tells read from unread: 1 for the read message, 0 for the unread one.
    // The deleted message must not be stored at all, whatever its flags.
    EXPECT_TRUE(has(rows, QStringLiteral("pop://doe@pop.example/Thunderbird%20Inbox|TB read|1|1167654896")));
    EXPECT_TRUE(has(rows, QStringLiteral("pop://doe@pop.example/Thunderbird%20Inbox|TB unread|0|")));
    EXPECT_FALSE(has(rows, QStringLiteral("pop://doe@pop.example/Thunderbird%20Inbox|TB deleted")));
    // The slash here separates two mailbox levels, Work below Inbox; a slash that belongs to a
    // name is written "%2F".
    EXPECT_TRUE(has(rows, QStringLiteral("pop://doe@pop.example/Inbox/Work|TB work|0|")));
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Thunderbird%20Imports/Saved|TB saved|0|")));
    QFile unread(QDir(run.data + QStringLiteral("/POP_doe@pop.example/Thunderbird Inbox")).entryInfoList(QDir::Files).value(1).filePath());
    // Counts the messages of both clients before the repeated run, which must leave the number as
    // it is.
    const int total = rows.size();

    // Nothing twice: installed accounts answer 2, the finished local import too.
    r = run({QStringLiteral("import"), QStringLiteral("list"), QStringLiteral("--home"), tb});
    EXPECT_TRUE(r.out.contains(QStringLiteral("[installed] Thunderbird/default/Doe POP")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("[installed] Thunderbird/default/Local Folders")));
    r = run({QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), tb,
             QStringLiteral("Thunderbird/default/Doe POP"), QStringLiteral("Thunderbird/default/Local Folders")});
    // EXPECT, not ASSERT: should the status be wrong, the row count and the source digest still
    // tell whether something was added or changed.
    EXPECT_EQ(r.status, 2) << r.out.toStdString();
    EXPECT_EQ(storedMessages(run.data).size(), total);
    EXPECT_EQ(treeHash(fx), before) << "sources are only read";
}

// Builds by hand what a run cut short leaves behind, before the tool has ever run on this data
// folder. The listing must still offer the entry, and the run must clear the target before it
// fills it.
TEST(ImportTool, InterruptedLocalImportRunsAgainWithoutLeftovers)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString fx = makeFixtures(root + QStringLiteral("/fx"));
    const ImportRun run{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
    const QString tb = fx + QStringLiteral("/thunderbird");
    // A broken run left its target folder and a message file it never registered.
    const QString target = run.data + QStringLiteral("/LOCAL_Local%20Folders/Thunderbird Imports/Saved");
    // This also creates the data folder itself. There is no messages.db yet, so the stray file
    // below has no row that knows it.
    QDir().mkpath(target);
    // The name has the shape of a stored message file, so a count of the files in the folder would
    // include it.
    QFile stray(target + QStringLiteral("/message-AAAAAAAA.f.eml"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("Subject: half\n");
    // QFile buffers what is written; closing puts the bytes on disk before the tool starts.
    stray.close();
    ToolRun r = run({QStringLiteral("import"), QStringLiteral("list"), QStringLiteral("--home"), tb});
    // A target folder with a file in it is not enough to count as installed.
    EXPECT_TRUE(r.out.contains(QStringLiteral("[ ] Thunderbird/default/Local Folders")));
    r = run({QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), tb,
             QStringLiteral("Thunderbird/default/Local Folders")});
    ASSERT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_FALSE(QFile::exists(stray.fileName()));
    // One file is the single message of the Saved mailbox; a surviving stray would make it two.
    EXPECT_EQ(QDir(target).entryList(QDir::Files).size(), 1);
    // The marker of a finished import lies in the folder above the mailboxes, so it does not
    // disturb the file count just made.
    EXPECT_TRUE(QFile::exists(run.data + QStringLiteral("/LOCAL_Local%20Folders/Thunderbird Imports/.tbv-import-complete")));
}

// One run takes three kinds of entry together, local mail, an address book and an account, and the
// test then looks at the place where each of them ends up.
TEST(ImportTool, EudoraMailContactsAndAccounts)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString fx = makeFixtures(root + QStringLiteral("/fx"));
    const ImportRun run{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
    const QString home = fx + QStringLiteral("/eudora");
    ToolRun r = run({QStringLiteral("import"), QStringLiteral("list"), QStringLiteral("--home"), home});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Eudora 6.2/Default/Dominant Account  POP ed@pop.eudora.example")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Eudora 6.2/Default/Second  IMAP second@imap.eudora.example")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("Same as dominant"))) << "same user and server as the dominant one";
    r = run({QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), home,
             QStringLiteral("Eudora 6.2/Default/Local Folders"),
             QStringLiteral("Eudora 6.2/Default/Address Book: Eudora Nicknames"),
             QStringLiteral("Eudora 6.2/Default/Dominant Account")});
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("contacts added: 2")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("groups added: 2")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("accounts added:\n  Dominant Account")));
    const QStringList rows = storedMessages(run.data);
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Eudora%20Imports/In|Short but longer one|1|")));
    // "%2F" is a slash inside the name of one mailbox. Left bare it would read as a mailbox Stuff
    // below Old.
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Eudora%20Imports/Old%2FStuff|colon|0|")));
    // Four cards are the two contacts and the two groups reported above: a group is stored as a
    // card of its own.
    EXPECT_EQ(QDir(run.data + QStringLiteral("/Contacts")).entryList({QStringLiteral("*.vcf")}).size(), 4);
    // The account records carry no password and the safe default security.
    QDirIterator it(run.data, {QStringLiteral("*.plist")}, QDir::Files, QDirIterator::Subdirectories);
    // The plist files found at any depth are joined, so one search covers them together.
    QByteArray stored;
    while (it.hasNext()) {
        QFile f(it.next());
        f.open(QIODevice::ReadOnly);
        stored += f.readAll();
    }
    // Guards the next check: had no account record been found, the search for a password key would
    // pass on empty bytes.
    EXPECT_TRUE(stored.contains("pop.eudora.example"));
    EXPECT_FALSE(stored.contains("<key>password</key>"));
    EXPECT_FALSE(QFileInfo::exists(run.config + QStringLiteral("/tamblevor-mail/defaults.plist")))
        << "the records of --data DIR stay in DIR";
    // A second run of the address book finds its group: installed.
    r = run({QStringLiteral("import"), QStringLiteral("list"), QStringLiteral("--home"), home});
    EXPECT_TRUE(r.out.contains(QStringLiteral("[installed] Eudora 6.2/Default/Address Book: Eudora Nicknames")));
}

// Picks a folder made here with a mix of files and checks which become messages, which are
// reported and which are passed over in silence.
TEST(ImportTool, GenericFilesAndFolders)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString fx = makeFixtures(root + QStringLiteral("/fx"));
    const ImportRun run{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
    const QString work = root + QStringLiteral("/pick/Work");
    // Creates Work as well. Thunderbird keeps subfolders of a mailbox X in "X.sbd", so
    // "Old.sbd/Saved" has to arrive as the mailbox Work/Old/Saved.
    QDir().mkpath(work + QStringLiteral("/Old.sbd"));
    // Does not create folders: the parent of path must exist already.
    auto put = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    };
    put(work + QStringLiteral("/a.eml"), "From: a@b.example\nSubject: generic a\nMessage-ID: <ga@x>\n\nbody\n");
    put(work + QStringLiteral("/note.EML"), "From: a@b.example\nSubject: upper case\nMessage-ID: <gb@x>\n\nbody\n");
    put(work + QStringLiteral("/.hidden.eml"), "From: a@b.example\nSubject: hidden\n\nbody\n");
    // Like the mailbox copied below, this file has no extension, yet that one is imported and this
    // one reported, so the name alone can't decide.
    put(work + QStringLiteral("/short"), "not a mailbox");
    QFile::copy(fx + QStringLiteral("/thunderbird/.thunderbird/abc.default/Mail/Local Folders/Saved"),
                work + QStringLiteral("/Old.sbd/Saved"));
    const QStringList args{QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), fx,
                           QStringLiteral("Generic Importer/Default/Import Browser")};
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 3) << "no paths: the panel was cancelled";
    // The tool's own store is passed as a second pick. Imported into itself, it would add its
    // messages again and push the count above three.
    r = run(args + QStringList{QStringLiteral("--generic"), work, run.data});
    ASSERT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("short: neither a message file nor a mailbox file")));
    QStringList rows = storedMessages(run.data);
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Generic%20Imports/Work|generic a|")));
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Generic%20Imports/Work|upper case|")));
    EXPECT_TRUE(has(rows, QStringLiteral("local://Local%20Folders/Generic%20Imports/Work/Old/Saved|TB saved|")));
    EXPECT_FALSE(has(rows, QStringLiteral("local://Local%20Folders/Generic%20Imports/Work|hidden")));
    // Three rows: a.eml, note.EML and the one message of Saved. The hidden file and "short" add
    // none.
    EXPECT_EQ(rows.size(), 3) << "the data folder itself is never imported";
    r = run(args + QStringList{QStringLiteral("--generic"), work});
    EXPECT_EQ(storedMessages(run.data).size(), 3) << "the same files twice are registered once";
}

// A profile whose local mail folder lies outside it imports nothing, says why, and exits 1 as "nothing
// imported" rather than 0; a later run may still try (the entry is not marked done).
TEST(ImportTool, AProfileWhoseMailFolderLiesOutsideItImportsNothingAndSaysSo)
{
    TBV_CONFINED();
    const QString root = tbvtest::confinedRoot();
    const QString home = root + QStringLiteral("/home");
    const ImportRun run{root + QStringLiteral("/data"), root + QStringLiteral("/config")};
    // Makes the missing parent folders first. A failed ASSERT leaves just this lambda, which is
    // allowed because it returns nothing.
    auto write = [](const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(home + QStringLiteral("/.thunderbird/profiles.ini"), "[Profile0]\nName=default\nIsRelative=1\nPath=p\n");
    // [ProfD] stands for the profile folder, home/.thunderbird/p. Three steps up lead to
    // .thunderbird, home and root, so the path ends at root/elsewhere. A server of type "none" is
    // Thunderbird's Local Folders.
    write(home + QStringLiteral("/.thunderbird/p/prefs.js"),
          "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
          "user_pref(\"mail.account.account1.server\", \"server1\");\n"
          "user_pref(\"mail.server.server1.type\", \"none\");\n"
          "user_pref(\"mail.server.server1.directory-rel\", \"[ProfD]../../../elsewhere\");\n");
    // A real mailbox waits at that place, so the import is refused for where the folder lies and
    // not because nothing is there.
    write(root + QStringLiteral("/elsewhere/Saved"), "From - Fri Jan 05 10:00:00 2007\nSubject: away\n\nbody\n");

    // The second attempt must answer 1 again; a 2 would mean that the first one had marked the
    // entry as installed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ToolRun r = run({QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), home,
                               QStringLiteral("Thunderbird/default/Local Folders")});
        EXPECT_EQ(r.status, 1) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("Local Folders: its mail folder is missing or outside the profile")))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("result: 1 (nothing was imported)"))) << r.out.toStdString();
    }
    // Holds whether or not the runs created messages.db, since a missing database also gives an
    // empty list.
    EXPECT_TRUE(storedMessages(run.data).isEmpty());
}

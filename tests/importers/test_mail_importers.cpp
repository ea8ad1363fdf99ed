// The importers' parsers and conversions in process: text extraction, Thunderbird settings and
// mailboxes, Eudora mailboxes with their MIME assembly and nickname files, the save batches, and
// whether the import is offered at all.
#include "app/CompositionRoot.h"
#include "content/MessageCacheManager.h"
#include "content/MessageParser.h"
#include "importers/eudora/EudoraMailbox.h"
#include "importers/eudora/EudoraNicknames.h"
#include "importers/framework/ImportMailbox.h"
#include "importers/framework/ImportPaths.h"
#include "importers/framework/ImportTree.h"
#include "importers/framework/MailImportController.h"
#include "importers/framework/MailImporter.h"
#include "importers/generic/GenericImporter.h"
#include "importers/framework/LineReader.h"
#include "importers/thunderbird/Extract.h"
#include "importers/thunderbird/MboxConverter.h"
#include "importers/thunderbird/ThunderbirdPrefs.h"
#include "models/Controllers.h"
#include "core/ModelNotifications.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/ConfinedRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include "support/TestPaths.h"

// Runs the importers inside the test process and compares what comes out with literals, counts or
// a second, simpler implementation. The parsers get their input as literals, as files written to a
// temporary folder, or as whole fixture homes built by a script. Converted Eudora messages go back
// through MessageParser, and shape() reduces the resulting tree to one string, so a layout is
// checked in a single comparison. Tests that store messages or accounts first start a
// CompositionRoot up to its models layer and point the message cache at the confined data folder,
// and only then create accounts. The cache root, the flush observer and the file size limit are
// not local to a test object, so the order of setting and resetting them matters.
void storeTestMailLibrarySetUp();

using namespace tbv;
using namespace tbv::importers;

namespace {

// Creates missing parent folders first and hands the path back so a call can stand inside another
// expression. The QFile is closed when it goes out of scope, so the bytes are in the file before a
// caller opens it.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The fixture homes, made by the tests' own script.
QString makeFixtures(const QString &out)
{
    // Failures here are EXPECT, not ASSERT: an ASSERT returns without a value, which a function
    // returning QString cannot do. A failed script therefore reports its error output and the test
    // goes on with whatever was made.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {tbv::test::importFixturesScript(), out});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return out;
}

// MessageParser reads from a file descriptor, so the bytes take a detour through a file that is
// deleted with its folder on return. The parse covers the whole file, from offset 0 for
// bytes.size() bytes, and must return 0.
MimeMessage parse(const QByteArray &bytes)
{
    storeTestMailLibrarySetUp();
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("m.eml")), bytes);
    MimeMessage message;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    uint32_t headerLength = 0;
    EXPECT_EQ(MessageParser::parseMessage(fd, 0, uint32_t(bytes.size()), false, message, &headerLength, true), 0);
    ::close(fd);
    return message;
}

// The tree as text: "MULTIPART/MIXED(MULTIPART/ALTERNATIVE(TEXT/PLAIN,...),...)".
std::string shape(const MimeBody &b)
{
    std::string s = b.typeName + "/" + b.subtype;
    if (!b.parts.empty()) {
        s += "(";
        for (size_t i = 0; i < b.parts.size(); ++i)
            s += (i ? "," : "") + shape(b.parts[i]);
        s += ")";
    }
    return s;
}

// Extraction as the slow reference does it: the whole text searched again after every piece.
QStringList naiveExtract(QString text, QStringList pre, QStringList suf, int mode)
{
    QStringList out;
    auto find = [&](const QStringList &marks) {
        QList<QList<qsizetype>> pos;
        for (const QString &m : marks)
            pos << Extract::positions(text, m);
        return pos;
    };
    QList<QList<qsizetype>> pp = find(pre), sp = find(suf);
    // Modes 0 to 3 start from the earliest prefix and look forward for a suffix; modes 4 to 7
    // start from the earliest suffix and look back for a prefix. The lists used below swap roles
    // accordingly: am and ap belong to the starting side, pm and ppos to the partner side.
    const bool pf = mode < 4;
    for (;;) {
        QStringList &am = pf ? pre : suf;
        QList<QList<qsizetype>> &ap = pf ? pp : sp;
        // Runs backwards so that removing an entry does not shift the ones still to be visited.
        for (qsizetype i = am.size() - 1; i >= 0; --i)
            if (ap[i].isEmpty()) {
                am.removeAt(i);
                ap.removeAt(i);
            }
        qsizetype ai = -1;
        // The comparison is strict, so at equal positions the mark listed first wins. With the
        // prefixes "ab" and "a" on the text "abx", both start at 0 and "ab" is taken.
        for (qsizetype i = 0; i < am.size(); ++i)
            if (ai < 0 || ap[i].first() < ap[ai].first())
                ai = i;
        if (ai < 0)
            break;
        const qsizetype at = ap[ai].first(), alen = am[ai].size();
        const QStringList &pm = pf ? suf : pre;
        const QList<QList<qsizetype>> &ppos = pf ? sp : pp;
        qsizetype bt = -1, blen = 0;
        for (qsizetype i = 0; i < pm.size(); ++i)
            for (qsizetype p : ppos[i]) {
                // Forward, the partner is the nearest suffix strictly beyond the end of the
                // prefix, so a suffix touching it does not count. Backward, it is the last prefix
                // that starts before the suffix, which may overlap it.
                if (pf ? (p > at + alen && (bt < 0 || p < bt)) : (p < at && (bt < 0 || p > bt))) {
                    bt = p;
                    blen = pm[i].size();
                }
            }
        // Without a partner only this one position is given up and the next is tried. It can
        // return later, because the search after a removal starts afresh on the remaining text.
        if (bt < 0) {
            ap[ai].removeFirst();
            continue;
        }
        // Puts the pair back in text order whichever side it was found from: P and S are the
        // starts of prefix and suffix, w and m their lengths.
        const qsizetype P = pf ? at : bt, w = pf ? alen : blen, S = pf ? bt : at, m = pf ? blen : alen;
        qsizetype from = P, to = S;
        // The mode modulo 4 decides which marks stay on the piece: 0 keeps the prefix, 1 the
        // suffix, 2 both and 3 neither.
        if (mode % 4 == 1) { from = P + w; to = S + m; }
        if (mode % 4 == 2) { to = S + m; }
        if (mode % 4 == 3) { from = P + w; }
        // In the backward modes the marks can overlap. With prefix "ab" at 0 and suffix "b" at 1,
        // mode 7 gives from 2 and to 1; a negative length would make mid() return the rest of the
        // text, so an empty piece is stored instead.
        out << (to > from ? text.mid(from, to - from) : QString());
        // Both marks go along with the piece in every mode, even when the mode left them out of
        // the result. All positions are stale after this, hence the two new searches.
        text.remove(P, S + m - P);
        pp = find(pre);
        sp = find(suf);
    }
    return out;
}

} // namespace

TEST(ImportTree, MergeRuleAndFlags)
{
    // Each case lists result codes in order and the code they must merge to. A 0 beats everything
    // before it, 3 is not lowered by a later 2, 2 is not lowered by a later 1, and an empty list
    // leaves the starting value, which is 1.
    const std::vector<std::pair<std::vector<int>, int>> cases = {
        {{1, 2, 0}, 0}, {{1, 3, 2}, 3}, {{2, 1}, 2}, {{}, 1}, {{1, 1}, 1}, {{3, 0}, 0}};
    for (const auto &[codes, expected] : cases) {
        int r = kImportNothing;
        for (int c : codes)
            r = mergeImportResult(r, c);
        EXPECT_EQ(r, expected);
    }
    ImportClientInfo client;
    client.clientUsers << ImportUserInfo{};
    client.clientUsers[0].userAccounts << ImportAccountInfo{} << ImportAccountInfo{};
    client.clientUsers[0].userAccounts[1].accountInstalled = true;
    // The flag is asked for on the installed account first, while nothing else is flagged, so a
    // wrongly set client flag cannot be hidden by the other account. Flagging the free account
    // afterwards must also flag its user and its client.
    setEntryFlag(client, client.clientUsers[0], client.clientUsers[0].userAccounts[1], true);
    EXPECT_FALSE(client.importFlag) << "an installed entry is never flagged";
    setEntryFlag(client, client.clientUsers[0], client.clientUsers[0].userAccounts[0], true);
    EXPECT_TRUE(client.importFlag);
    EXPECT_TRUE(client.clientUsers[0].importFlag);
}

TEST(ImportPaths, SourceNamesStayOneSegment)
{
    // A slash inside a source folder name has to be escaped, or "a/b" would turn into two nested
    // mailboxes. The account's own URL already ends in a slash, and with no names it comes back
    // unchanged.
    EXPECT_EQ(mailboxURLFor(QStringLiteral("local://Local%20Folders/"), {QStringLiteral("Eudora Imports"), QStringLiteral("a/b")}),
              QStringLiteral("local://Local%20Folders/Eudora%20Imports/a%2Fb"));
    // Dots are normally left alone in URLs, but a segment of just one or two dots would mean the
    // current or the parent folder, so those are escaped.
    EXPECT_EQ(mailboxSegment(QStringLiteral("..")), QStringLiteral("%2E%2E"));
    EXPECT_EQ(mailboxSegment(QStringLiteral(".")), QStringLiteral("%2E"));
    EXPECT_EQ(mailboxSegment(QStringLiteral("a\nb")), QStringLiteral("a%0Ab"));
    EXPECT_EQ(mailboxURLFor(QStringLiteral("pop://u@h/"), {}), QStringLiteral("pop://u@h/"));
}

TEST(Extract, PartsOfTheModes)
{
    const QString text = QStringLiteral("user_pref(a);\nuser_pref(b);\n");
    const QStringList pre{QStringLiteral("user_pref(")}, suf{QStringLiteral(");\n")};
    const std::vector<std::pair<int, QStringList>> cases = {
        {3, {QStringLiteral("a"), QStringLiteral("b")}},
        {0, {QStringLiteral("user_pref(a"), QStringLiteral("user_pref(b")}},
        {1, {QStringLiteral("a);\n"), QStringLiteral("b);\n")}},
        {2, {QStringLiteral("user_pref(a);\n"), QStringLiteral("user_pref(b);\n")}},
    };
    for (const auto &[mode, expected] : cases) {
        Extract e;
        e.process(text, pre, suf, mode);
        EXPECT_EQ(e.values(), expected) << mode;
        // The two spans with their marks cover the whole text, so nothing may remain, whichever
        // marks the mode keeps in the values.
        EXPECT_TRUE(e.data().isEmpty()) << mode;
    }
    // One object is used for several runs; each result holds only its own pieces, so process()
    // must start from a clean list.
    Extract e;
    e.process(QStringLiteral("<>x>"), {QStringLiteral("<")}, {QStringLiteral(">")}, 3);
    EXPECT_EQ(e.values(), QStringList{QStringLiteral(">x")}) << "a suffix right after the prefix does not pair";
    e.process(QStringLiteral("[a[b]"), {QStringLiteral("[")}, {QStringLiteral("]")}, 7);
    EXPECT_EQ(e.values(), QStringList{QStringLiteral("b")}) << "closing-first takes the nearer opening mark";
    // Opening-first takes the first "(" and the first ")" after it, so the inner "(" becomes part
    // of the piece. The closing-first case above keeps only the inner text.
    e.process(QStringLiteral("(x (y)"), {QStringLiteral("(")}, {QStringLiteral(")")}, 3);
    EXPECT_EQ(e.values(), QStringList{QStringLiteral("x (y")});
    e.process(QString(), pre, suf, 3);
    EXPECT_TRUE(e.values().isEmpty());
    // Modes run from 0 to 7; one beyond that yields no values.
    e.process(text, pre, suf, 9);
    EXPECT_TRUE(e.values().isEmpty());
}

TEST(Extract, SameAsSearchingAgainAfterEveryPiece)
{
    // Spans removed next to each other can join into new marks; the kept positions must follow.
    QRandomGenerator rng(7);
    // The marks overlap on purpose: "a" is the start of "ab", "b" the start of "ba", and "ab"
    // shares its "b" with a suffix. That brings out ties, overlaps and marks formed by joining.
    const QStringList pre{QStringLiteral("ab"), QStringLiteral("a")}, suf{QStringLiteral("ba"), QStringLiteral("b")};
    for (int round = 0; round < 400; ++round) {
        QString text;
        // The text has 0 to 23 characters, since bounded() excludes its limit. The fixed seed
        // makes each run use the same texts, so a failure can be repeated from the printed text
        // and mode.
        for (int i = 0, n = rng.bounded(24); i < n; ++i)
            text += QChar(u"abx"[rng.bounded(3)]);
        const int mode = rng.bounded(8);
        Extract e;
        e.process(text, pre, suf, mode);
        ASSERT_EQ(e.values(), naiveExtract(text, pre, suf, mode)) << text.toStdString() << " mode " << mode;
    }
}

TEST(ThunderbirdPrefs, LiteralsAndLineEnds)
{
    const PrefNode root = parsePrefsJs(
        "user_pref(\"mail.identity.id1.fullName\", \"Doe, John\");\r\n"
        "user_pref(\"mail.identity.id1.quoted\", \"say \\\"hi\\\" \\u00e9\");\r\n"
        "user_pref(\"mail.server.s.check_time\", 10);\r\n"
        "user_pref(\"mail.server.s.check_time\", 20);\r\n"
        "user_pref(\"mail.server\", \"a value beside children\");");
    const PrefNode *id = root.child(QStringLiteral("mail"))->child(QStringLiteral("identity"))->child(QStringLiteral("id1"));
    ASSERT_TRUE(id);
    EXPECT_EQ(id->text(QStringLiteral("fullName")), QStringLiteral("Doe, John"));
    EXPECT_EQ(id->text(QStringLiteral("quoted")), QStringLiteral("say \"hi\" \u00e9"));
    const PrefNode *server = root.child(QStringLiteral("mail"))->child(QStringLiteral("server"));
    // Of two lines for the same name the later one wins, and a bare number is kept as text.
    EXPECT_EQ(server->child(QStringLiteral("s"))->text(QStringLiteral("check_time")), QStringLiteral("20"));
    // "mail.server" is a value and at the same time the parent of "s"; neither may push out the
    // other.
    EXPECT_EQ(server->value.value_or(QString()), QStringLiteral("a value beside children"));

    // Mixes both kinds of line end and both spellings of the keys. Profile2 has neither name nor
    // path and is left out, which makes the count two; Profile1 stays in the list but loses its
    // path.
    const QList<ThunderbirdProfile> profiles = parseProfilesIni(
        "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=one\r\nPath=a.one\r\n\r\n"
        "[Profile1]\nname=two\npath=../../etc\n\n[Profile2]\nIsRelative=1\n",
        QStringLiteral("/home/u/.thunderbird"));
    ASSERT_EQ(profiles.size(), 2);
    EXPECT_EQ(profiles[0].profilePath, QStringLiteral("/home/u/.thunderbird/a.one"));
    EXPECT_EQ(profiles[1].profileName, QStringLiteral("two"));
    EXPECT_TRUE(profiles[1].profilePath.isEmpty()) << "a path outside the Thunderbird folder is refused";
}

TEST(ThunderbirdMbox, SeparatorDatesAndStatusDigits)
{
    // The separator line carries no time zone and is read as local time, so the comparison goes
    // through toLocalTime() and holds in whichever zone the test runs.
    const QDateTime d = parseDateReceived("Mon Jan 01 12:34:56 2007");
    ASSERT_TRUE(d.isValid());
    EXPECT_EQ(d.toLocalTime().time(), QTime(12, 34, 56));
    // The day must be two digits: a day padded with a blank is refused, as are an unknown month
    // and hour 24.
    EXPECT_FALSE(parseDateReceived("Thu Jan  4 10:00:00 2007").isValid());
    EXPECT_FALSE(parseDateReceived("Mon Foo 01 12:34:56 2007").isValid());
    EXPECT_FALSE(parseDateReceived("Mon Jan 01 24:00:00 2007").isValid());
    EXPECT_EQ(hexValueForChar('f'), 15u);
    // The digits go on past f through the alphabet: Z is 10 + 25 = 35. Both cases of letter are
    // accepted, and a character that is no digit counts as 0.
    EXPECT_EQ(hexValueForChar('Z'), 35u);
    EXPECT_EQ(hexValueForChar('-'), 0u);
}

TEST(LineReader, PairSplitAcrossReadsAndLongLines)
{
    QTemporaryDir dir;
    // The filler puts "\r" at byte number kReadSize and "\n" just after it, so the pair straddles
    // the read boundary. Taken separately, the two would give an additional empty line.
    QByteArray bytes(LineReader::kReadSize - 1, 'x');
    bytes += "\r\nnext\rlast";
    bytes += QByteArray(100000, 'y');
    const QString path = writeFile(dir.filePath(QStringLiteral("f")), bytes);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    LineReader reader(f);
    std::string line;
    ASSERT_TRUE(reader.next(line));
    // kReadSize - 1 filler bytes plus a single "\n" in place of the pair.
    EXPECT_EQ(line.size(), size_t(LineReader::kReadSize));
    EXPECT_EQ(line.back(), '\n');
    ASSERT_TRUE(reader.next(line));
    // A lone "\r" ends a line too and is also handed out as "\n".
    EXPECT_EQ(line, "next\n");
    ASSERT_TRUE(reader.next(line));
    // The last line has no line end and gets none added: four letters of "last" plus 100000 filler
    // bytes. Only the call after it reports the end.
    EXPECT_EQ(line.size(), size_t(4 + 100000));
    EXPECT_FALSE(reader.next(line));
}

TEST(EudoraMailbox, MessagesBecomeMimeTrees)
{
    QTemporaryDir dir;
    const QString out = makeFixtures(dir.path());
    const QString root = out + QStringLiteral("/eudora/Documents/Eudora Folder");
    const QString mbox = root + QStringLiteral("/Mail Folder/In");
    // With the third argument true the mailbox is only counted; the number must agree with what
    // the conversion then delivers.
    ASSERT_EQ(createEudoraMessagesFromMbox(mbox, {}, true, 0), 3);
    const QList<QByteArray> messages =
        convertEudoraMailbox(mbox, root + QStringLiteral("/Parts Folder"), root + QStringLiteral("/Attachments Folder"));
    ASSERT_EQ(messages.size(), 3);

    // Plain text with an attachment; the stored encoding line is gone, the body is 8bit.
    const QByteArray &first = messages[0];
    EXPECT_TRUE(first.contains("MIME-Version: 1.0\n"));
    EXPECT_FALSE(first.contains("quoted-printable"));
    EXPECT_EQ(first.count("MIME-Version"), 1);
    EXPECT_TRUE(first.contains("Subject: Short but longer one\n")) << "the summary's full subject";
    EXPECT_TRUE(first.contains("Content-Transfer-Encoding: 8bit"));
    MimeMessage m = parse(first);
    EXPECT_EQ(shape(m.body), "MULTIPART/MIXED(TEXT/PLAIN,TEXT/PLAIN)");

    // Text with HTML and a picture.
    m = parse(messages[1]);
    // The picture belongs to the HTML, which refers to it by Content-ID, so those two sit together
    // in a RELATED part, and that whole part is the alternative to the plain text.
    EXPECT_EQ(shape(m.body), "MULTIPART/ALTERNATIVE(TEXT/PLAIN,MULTIPART/RELATED(TEXT/HTML,IMAGE/GIF))");
    EXPECT_TRUE(messages[1].contains("Content-ID: <pic1@x>"));

    // Files named outside their folders are not read.
    EXPECT_FALSE(messages[2].contains("root:")) << messages[2].toStdString();
    // With the named files refused nothing is left to attach, so the message falls back to a
    // single text part without any multipart wrapper.
    EXPECT_EQ(shape(parse(messages[2]).body), "TEXT/PLAIN");

    EXPECT_EQ(createEudoraMessagesFromMbox(root + QStringLiteral("/Mail Folder/Broken"), {}, true, 0), 0);
}

TEST(EudoraMailbox, AssemblyLayouts)
{
    EudoraMessage m;
    m.header = QStringLiteral("Subject: x\n");
    QByteArray bytes = EudoraMessageWriter::assemble(m);
    // The first line end closes the header line and the second is the empty line that ends the
    // header; the blank line and the " " line after it are the body.
    EXPECT_TRUE(bytes.endsWith("charset=utf-8\n\n\n \n")) << "no text: a blank line and a line with one blank";
    // The stored content type picks the wrapper: plain and HTML text together become MIXED here
    // because the message says so.
    m.contentType = QStringLiteral("multipart/mixed");
    m.plain = QStringLiteral("text\n");
    m.html = QStringLiteral("<p>x</p>");
    EXPECT_EQ(shape(parse(EudoraMessageWriter::assemble(m)).body), "MULTIPART/MIXED(TEXT/PLAIN,TEXT/HTML)");
    // Resetting the whole message keeps the texts and the content type of the previous layout out
    // of the next one.
    m = {};
    m.rich = QStringLiteral("<HTML>\nrich</HTML>\n");
    EXPECT_EQ(shape(parse(EudoraMessageWriter::assemble(m)).body), "TEXT/HTML");
    m = {};
    // ISO-8859-1 has no euro sign, so the writer must switch to UTF-8, where U+20AC is the three
    // bytes e2 82 ac checked below.
    m.plain = QStringLiteral("\u20ac uro\n");
    m.charsetName = QStringLiteral("iso-8859-1");
    bytes = EudoraMessageWriter::assemble(m);
    EXPECT_TRUE(bytes.contains("charset=utf-8")) << "a charset that cannot carry the text is not claimed";
    EXPECT_TRUE(bytes.contains("\xe2\x82\xac"));
    EXPECT_TRUE(EudoraMessageWriter::generateBoundary().startsWith(QStringLiteral("TBVImportFromEudora-")));
    // The fixed start is 20 characters long, which leaves 8 for the part that follows it.
    EXPECT_EQ(EudoraMessageWriter::generateBoundary().size(), 28);
}

TEST(EudoraNicknames, NotesBecomePeople)
{
    QTemporaryDir dir;
    const QString out = makeFixtures(dir.path());
    const QString root = out + QStringLiteral("/eudora/Documents/Eudora Folder");
    const EudoraNicknames file = readNicknameFile(root + QStringLiteral("/Eudora Nicknames"));
    ASSERT_EQ(file.aliases.size(), 2);
    // The quotes around a name containing a blank stay part of the alias entry.
    EXPECT_EQ(file.aliases[1].entryName, QStringLiteral("\"Jane Q\""));
    ASSERT_EQ(file.notes.size(), 3);
    // A note becomes a contact only together with its alias, so the alias list is passed along;
    // the root folder bounds where a picture may be read from.
    std::optional<ContactRecord> ed = personForNote(file.notes[0], file.aliases, root);
    ASSERT_TRUE(ed);
    EXPECT_EQ(ed->firstName, QStringLiteral("Ed"));
    EXPECT_EQ(ed->note, QStringLiteral("Friend of\nthe family"));
    ASSERT_EQ(ed->phones.size(), 2);
    EXPECT_EQ(ed->phones[1].label, QStringLiteral("home fax"));
    ASSERT_EQ(ed->emails.size(), 3);
    EXPECT_EQ(ed->emails[0].type, QStringLiteral("preferred"));
    EXPECT_EQ(ed->emails[1].address, QStringLiteral("ed2@eudora.example"));
    EXPECT_EQ(ed->emails[2].address, QStringLiteral("ed3@x.example")) << "a copy of the preferred address is left out";
    EXPECT_FALSE(ed->photo.isEmpty()) << "the picture inside the Eudora folder decodes";
    std::optional<ContactRecord> jane = personForNote(file.notes[1], file.aliases, root);
    ASSERT_TRUE(jane);
    ASSERT_EQ(jane->addresses.size(), 1);
    EXPECT_EQ(jane->addresses[0].street, QStringLiteral("1 Road\n2nd floor"));
    EXPECT_EQ(jane->organization, QStringLiteral("Acme"));
    EXPECT_FALSE(personForNote(file.notes[2], file.aliases, root)) << "a note without an alias makes no contact";
    // A picture outside the Eudora folder is not read.
    std::optional<ContactRecord> outside = personForNote(
        "note ed <picture:file:///V/etc/hostname>\n", file.aliases, root);
    // A refused picture costs only the photo; the contact itself is still made.
    ASSERT_TRUE(outside);
    EXPECT_TRUE(outside->photo.isEmpty());
}

TEST(ImportBatch, ThousandAndOneMessagesFlushAt500And1000AndTheEnd)
{
    TBV_CONFINED();
    const QString data = tbvtest::confinedRoot() + QStringLiteral("/data");
    app::RootOptions options;
    options.dataFolder = data;
    options.lastLayer = app::Layer::Models;
    app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    storeTestMailLibrarySetUp();
    MessageCacheManager::setCacheRootPath(data);
    QByteArray mbox;
    // 1001 is one more than two full batches of 500, so the last flush has a single message to
    // write. Subject and Message-ID differ in each message, so none can pass for a copy of
    // another.
    for (int i = 0; i < 1001; ++i)
        mbox += "From - Mon Jan 01 12:34:56 2007\nFrom: a@b.example\nSubject: n" + QByteArray::number(i)
                + "\nMessage-ID: <" + QByteArray::number(i) + "@x>\n\nbody\n\n";
    const QString path = writeFile(tbvtest::confinedRoot() + QStringLiteral("/Big"), mbox);
    std::vector<int> flushes;
    // The observer holds a reference to the local vector and is therefore removed again before the
    // test ends, and before the second conversion, whose flushes are not to be recorded.
    ImportBatch::setFlushObserver([&flushes](int added) { flushes.push_back(added); });
    MailAccountPtr local = MailImporter::newLocalFoldersAccount();
    // The target carries a bare pointer to the account; local keeps the account alive for all the
    // conversions below.
    MboxConversion target{{QStringLiteral("T")}, local.get(), nullptr, QString()};
    // The first pass only counts, and its result goes into the second pass, which does the
    // storing.
    const int count = createMessagesFromMbox(path, target, true, 0);
    EXPECT_EQ(count, 1001);
    EXPECT_EQ(createMessagesFromMbox(path, target, false, count), 1001);
    ImportBatch::setFlushObserver({});
    // The observer gets the running total, not the size of the batch: the last value is 1001, not
    // 1. There are just three entries although two passes ran, so counting alone flushes nothing.
    EXPECT_EQ(flushes, (std::vector<int>{500, 1000, 1001}));
    // A second conversion into the same mailbox adds nothing and leaves no file behind.
    createMessagesFromMbox(path, target, false, count);
    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(
        mailboxURLFor(local->urlString(), {QStringLiteral("T")}));
    // One file per message, still 1001 after the same mailbox was converted twice.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1001);
}

namespace {

// An importer with nothing of its own: the installation the base class does.
struct PlainImporter : MailImporter {
    // The overrides below find no accounts and import nothing, so the test builds the client
    // description itself and exercises only what MailImporter does with it.
    PlainImporter() : MailImporter(ImportEnvironment{}) { m_clientName = QStringLiteral("Plain"); }
    std::optional<ImportClientInfo> getAllUserAccounts() override { return std::nullopt; }
    int importClient(ImportClientInfo &, ImportReport *) override { return kImportNothing; }
};

} // namespace

TEST(ImportInstallation, ServersMatchedIgnoringCaseAndLocalFoldersOnlyAnnounced)
{
    TBV_CONFINED();
    const QString data = tbvtest::confinedRoot() + QStringLiteral("/data");
    // Declared before the root, which is given its address, so it is destroyed after the root.
    UserDefaults defaults(tbvtest::confinedRoot() + QStringLiteral("/defaults.plist"));
    app::RootOptions options;
    options.dataFolder = data;
    options.defaults = &defaults;
    options.lastLayer = app::Layer::Models;
    app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    MessageCacheManager::setCacheRootPath(data);
    // User name and host differ from those of the POP entry only in upper and lower case, so
    // installing that entry must reuse this server instead of adding a second one.
    auto stored = SMTPServer::smtpServerWithUsername(QStringLiteral("Doe"), std::nullopt, QStringLiteral("SMTP.example"),
                                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    int announced = 0;
    // Declared after the counter it writes to, so it is destroyed first and cannot touch a counter
    // that is gone.
    ScopedObserver observer(QString::fromLatin1(kMailImporterDidModifyLocalFolders), nullptr,
                            [&announced](const Notification &) { ++announced; });

    ImportClientInfo client;
    client.clientName = QStringLiteral("Plain");
    client.clientUsers << ImportUserInfo{QStringLiteral("Default"), {}, false};
    ImportAccountInfo pop;
    pop.accountName = QStringLiteral("POP");
    pop.mailAccount = MailImporter::newAccount(QStringLiteral("POP"), QStringLiteral("doe"), QStringLiteral("pop.example"),
                                               QString(), QStringLiteral("doe@example"), kAccountTypePOP, 0);
    pop.smtpServer = MailImporter::newSmtpServer(QStringLiteral("doe"), QStringLiteral("smtp.EXAMPLE"));
    ImportAccountInfo local;
    local.mailAccount = MailImporter::newLocalFoldersAccount();
    // An address book entry has a contacts path but no mail account; the installation has to cope
    // with it among the mail entries.
    ImportAccountInfo book;
    book.contactsPath = QStringLiteral("/nowhere");
    // The entries are copied into the list, so the checks on accountInstalled read the list and
    // not the locals pop and local.
    client.clientUsers[0].userAccounts << pop << local << book;
    for (ImportAccountInfo &a : client.clientUsers[0].userAccounts)
        setEntryFlag(client, client.clientUsers[0], a, true);

    PlainImporter importer;
    EXPECT_FALSE(importer.accountAlreadyInstalled(*pop.mailAccount, QString()));
    ImportReport report;
    importer.addAllMailAccountsAndSmtpServersForClient(client, &report);
    EXPECT_EQ(SMTPServersController::sharedController()->servers().size(), 1) << "the stored server is used";
    EXPECT_EQ(client.clientUsers[0].userAccounts[0].mailAccount->smtpServerID(), stored->objectID());
    EXPECT_TRUE(client.clientUsers[0].userAccounts[0].accountInstalled);
    EXPECT_FALSE(client.clientUsers[0].userAccounts[1].accountInstalled);
    EXPECT_EQ(announced, 1);
    int locals = 0, pops = 0;
    for (const MailAccountPtr &a : MailAccountsController::sharedController()->accounts()) {
        locals += a->accountType() == kAccountTypeLocal;
        if (a->accountType() == kAccountTypePOP) {
            ++pops;
            EXPECT_EQ(a->secureConnectionType(), kSecurityStartTLS);
        }
    }
    EXPECT_LE(locals, 1) << "the local-folders entry is never added";
    EXPECT_EQ(pops, 1);
    // The same question as before the installation, now answered with yes, so a second import
    // would recognise the account.
    EXPECT_TRUE(importer.accountAlreadyInstalled(*pop.mailAccount, QString()));
    // A local-folders target counts as installed only once an import into it has finished.
    QDir().mkpath(MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(local.mailAccount->urlString())
                  + QStringLiteral("/Plain Imports"));
    // The folder made above exists but is not enough. Only the explicit mark below turns the
    // answer round, so an import that stopped halfway does not pass for a finished one.
    EXPECT_FALSE(importer.accountAlreadyInstalled(*local.mailAccount, QStringLiteral("Plain Imports")));
    importer.markLocalImportComplete(*local.mailAccount, QStringLiteral("Plain Imports"));
    EXPECT_TRUE(importer.accountAlreadyInstalled(*local.mailAccount, QStringLiteral("Plain Imports")));
}

// The import is offered only where another program's data was found: not in an empty home (whatever
// the importer of chosen files offers), and in each fixture home for that program.
TEST(MailImportController, OffersTheImportOnlyWhereAProgramsDataWasFound)
{
    registerStandardImporters();
    QTemporaryDir dir;
    const QString fixtures = makeFixtures(dir.filePath(QStringLiteral("fx")));
    const QString empty = dir.filePath(QStringLiteral("empty"));
    // The empty home really exists, so the answer below comes from missing program data and not
    // from a missing folder.
    ASSERT_TRUE(QDir().mkpath(empty));
    EXPECT_FALSE(MailImportController({empty, nullptr, nullptr}).accountsToImport());
    for (const char *home : {"applemail", "thunderbird", "eudora"}) {
        MailImportController controller({fixtures + QLatin1Char('/') + QLatin1String(home), nullptr, nullptr});
        EXPECT_TRUE(controller.accountsToImport()) << home;
    }
}

TEST(ImportMailbox, AMessageNotWrittenWholeLeavesNoFile)
{
    TBV_CONFINED();
    const QString data = tbvtest::confinedRoot() + QStringLiteral("/data");
    app::RootOptions options;
    options.dataFolder = data;
    options.lastLayer = app::Layer::Models;
    app::CompositionRoot root(options);
    ASSERT_TRUE(root.start()) << root.error().toStdString();
    storeTestMailLibrarySetUp();
    MessageCacheManager::setCacheRootPath(data);
    MailAccountPtr local = MailImporter::newLocalFoldersAccount();
    std::unique_ptr<ImportMailbox> box = ImportMailbox::open(*local, {QStringLiteral("Full")});
    ASSERT_TRUE(box);
    // Both attempts to add the message share this batch, so a refusal must not spoil it for the
    // next message.
    ImportBatch batch;
    // At over 300000 bytes the message is far larger than the 65536 byte limit set below, so the
    // write can begin but not finish, and the partial file has to be cleared away.
    const QByteArray big = "From: a@b.example\nSubject: big\nMessage-ID: <big@x>\n\n" + QByteArray(300000, 'x') + "\n";
    // A file size limit stands in for a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be
    // restored without special rights.
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit applies to the whole process, so it surrounds just this call and is lifted before
    // the checks, whose own output might go to a file.
    const tbv::Ref<SQLMessage> refused = box->addMessage(big, QString(), QDateTime(), false, batch);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(QDir(box->folder()).entryList(QDir::Files).isEmpty());
    // The very same message goes in once there is room, so the refused attempt must not have been
    // remembered as already present.
    EXPECT_TRUE(box->addMessage(big, QString(), QDateTime(), false, batch));
    EXPECT_EQ(QDir(box->folder()).entryList(QDir::Files).size(), 1);
}

// The stores of templates and signatures: ids, the templates file (set aside when unreadable, never
// written through a link), shared handles, announcements, the pull-down's items, HTML for a
// message; the template tokens: grammar, the nineteen values, one pass, values as text.
#include "compose/SignatureManager.h"
#include "compose/SnippetManager.h"
#include "compose/TemplateTokens.h"
#include "core/ApplicationServices.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

// The definition is inline so that the same helper can stand in several test sources of one
// program without clashing when they are linked.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

using namespace tbv;
using namespace tbv::compose;

namespace {

// A file that cannot be opened gives empty bytes, so a missing file and an empty one look the same
// to the comparisons below.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The bytes are on disk when this returns, because QFile flushes and closes in its destructor. The
// function has to return void for ASSERT_TRUE to be allowed in it.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QVariantMap templateRecord(int id, const QString &name, const QByteArray &html = QByteArray(), bool matchFont = true)
{
    return {{"version", 1}, {"id", id}, {"name", name}, {"matchFont", matchFont}, {"template", html}};
}

// The stores are tested without any window. The services point the shared store at the temporary
// folder, and a clock held by the fixture replaces the real one, so ids can be given as exact
// numbers.
class TemplateStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        services = std::make_unique<FolderApplicationServices>(dir.path());
        ApplicationServices::setInstance(services.get());
        // The clock is read at every call and not copied, so a test can move time just by
        // assigning to it.
        TBVSnippetManager::useClockForTesting([this] { return clock; });
        TBVSignatureManager::useClockForTesting([this] { return clock; });
    }
    void TearDown() override
    {
        // Both clock functions capture the fixture and the services are held by bare pointer. All
        // of them must be taken back here, or the next user would reach into a destroyed fixture.
        TBVSnippetManager::useClockForTesting({});
        TBVSignatureManager::useClockForTesting({});
        ApplicationServices::setInstance(nullptr);
    }
    QString path() const { return dir.filePath("templates.plist"); }
    void writeTemplates(const QVariantList &list) { writeBytes(path(), plist::toXml(list)); }

    QTemporaryDir dir;
    std::unique_ptr<FolderApplicationServices> services;
    // Seconds, chosen so that every id made from it still fits into an int, whose largest value is
    // 2147483647.
    qint64 clock = 1800000000;
};

TEST_F(TemplateStore, TemplateIdsAreTheSecondAboveEveryIdListedAndHandedOut)
{
    // The id in the file lies 100 seconds ahead of the clock, so taking the time alone would give
    // a lower number than one already in use.
    writeTemplates({templateRecord(1800000100, "From the file")});
    TBVSnippetManager store(path());
    EXPECT_EQ(store.addNewSnippet("a", "A", true), 1800000101) << "above the file's highest";
    EXPECT_EQ(store.addNewSnippet("b", "B", true), 1800000102);
    // Row 2 is "B" with the highest id, 1800000102. After its removal the highest in the list is
    // 1800000101, so only a memory of ids handed out leads to 1800000103. Reusing the number could
    // make something that still refers to "B" point at another template.
    store.removeSnippetAtIndex(2);
    EXPECT_EQ(store.addNewSnippet("c", "C", true), 1800000103) << "not the removed one's again";

    TBVSnippetManager empty(dir.filePath("other.plist"));
    // The clock moves past every id used so far, so the next id must be the time itself. The two
    // after it fall in the same second and can only differ by counting up.
    clock = 1900000000;
    const int first = empty.addNewSnippet("x", "X", true);
    EXPECT_EQ(first, 1900000000) << "the time of creation";
    EXPECT_EQ(empty.addNewSnippet("y", "Y", true), first + 1) << "three in one second";
    EXPECT_EQ(empty.addNewSnippet("z", "Z", true), first + 2);
}

TEST_F(TemplateStore, SignatureIdsCountUpFromTheFirstAndStayAboveTheList)
{
    UserDefaults defaults(dir.filePath("defaults.plist"));
    TBVSignatureManager signatures(&defaults);
    const int first = signatures.addNewSignatureWithString("Ann\nann@example.org", "Work");
    EXPECT_EQ(first, 1800000000) << "the first ever: now";
    // The list is now empty and the clock 50 seconds on. The next id is still first + 1, not the
    // new time, so the counter is remembered apart from the list and the clock serves only for the
    // first signature.
    signatures.removeSignatureAtIndex(0);
    clock += 50;
    EXPECT_EQ(signatures.addNewSignature("<b>x</b>", "Home", false), first + 1) << "last id + 1 after a removal";
    // A record set under an id of its own can lie above the counter. The next id must then pass
    // the list's highest, first + 40, and not go on from first + 1.
    signatures.setSignatureDictionary({{"name", "Imported"}, {"signature", QByteArray()}}, first + 40);
    EXPECT_EQ(signatures.addNewEmptySignature(), first + 41) << "above the list's highest";
    EXPECT_EQ(signatures.signatureNameForID(first + 41), "New Signature");

    // Written to the defaults at once, read back by a new store.
    UserDefaults reread(dir.filePath("defaults.plist"));
    TBVSignatureManager again(&reread);
    // The three left are "Home", "Imported" and the empty one. The removed "Work" must be found
    // neither by its record nor by its HTML.
    ASSERT_EQ(again.count(), 3);
    EXPECT_EQ(again.signatureNameAtIndex(0), "Home");
    EXPECT_EQ(reread.integer("lastUniqueSignatureID"), first + 41);
    EXPECT_FALSE(again.signatureDictionaryForID(first)) << "removed";
    EXPECT_EQ(again.signatureHTMLForID(first), QString());
}

TEST_F(TemplateStore, AdditionsAndRemovalsAreAnnouncedWithTheirRecord)
{
    UserDefaults defaults(dir.filePath("defaults.plist"));
    TBVSignatureManager signatures(&defaults);
    TBVSnippetManager templates(path());
    QStringList seen;
    // One observer takes the notifications of both stores, so their order is recorded as well. The
    // prefix check keeps out whatever else is posted meanwhile.
    ScopedObserver all(QString(), nullptr, [&](const Notification &n) {
        if (n.name.startsWith("TBV"))
            seen << n.name + ":" +
                        (n.userInfo.value("signatureDictionary").toMap().value("name").toString() +
                         n.userInfo.value("snippetDictionary").toMap().value("name").toString());
    });
    signatures.addNewSignatureWithString("text", "S");
    signatures.removeSignatureAtIndex(0);
    templates.addNewEmptySnippet();
    templates.removeSnippetAtIndex(0);
    // The removals carry the full record although it has left the list by then, so a listener can
    // still tell what has gone.
    EXPECT_EQ(seen, QStringList({"TBVSignatureManagerDidAddNewSignature:S", "TBVSignatureManagerDidRemoveSignature:S",
                                 "TBVTemplateManagerDidAddNewTemplate:New Template",
                                 "TBVTemplateManagerDidRemoveTemplate:New Template"}));
    EXPECT_EQ(templates.count(), 0) << "removing the only one leaves an empty list";
}

TEST_F(TemplateStore, AnUnreadableFileIsSetAsideAndALinkIsNeverWrittenThrough)
{
    // Corrupt: kept byte for byte under another name; the store starts empty and saves anew.
    const QByteArray garbage("<?xml version=\"1.0\"?><plist><array><dict><key>id</key>");
    writeBytes(path(), garbage);
    {
        TBVSnippetManager store(path());
        EXPECT_EQ(store.count(), 0);
        EXPECT_FALSE(store.readError().isEmpty());
        const QStringList aside = QDir(dir.path()).entryList({"templates.plist.unreadable-*"});
        // This has to be an ASSERT, since the next line takes the first entry of the list and
        // would fail badly on an empty one.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(fileBytes(dir.filePath(aside.first())), garbage);
        // Saving must work again under the original name. The damaged content is already under its
        // other name, so the new file does not cost the user the old bytes.
        store.addNewSnippet("<p>new</p>", "New", true);
        ASSERT_TRUE(store.saveToDisk());
        EXPECT_EQ(TBVSnippetManager(path()).snippetNameAtIndex(0), "New");
    }
    // A link: neither the link nor what it names changes.
    QFile::remove(path());
    const QString target = dir.filePath("elsewhere.plist");
    writeBytes(target, plist::toXml(QVariantList{templateRecord(5, "Theirs")}));
    // The link stands where the templates file belongs and points to a proper file of one
    // template. An empty store therefore means that the link was refused, not that the content
    // could not be read.
    ASSERT_TRUE(QFile::link(target, path()));
    TBVSnippetManager store(path());
    EXPECT_EQ(store.count(), 0) << "not read through the link";
    store.addNewSnippet("x", "Mine", true);
    QString error;
    EXPECT_FALSE(store.saveToDisk(&error));
    EXPECT_FALSE(error.isEmpty());
    // Checking the target is not enough: a save that replaces the link with a new file would leave
    // the target alone and still destroy the link.
    EXPECT_EQ(QFileInfo(path()).symLinkTarget(), target);
    EXPECT_EQ(TBVSnippetManager(target).snippetNameAtIndex(0), "Theirs");
}

TEST_F(TemplateStore, SharedHandlesKeepTheStoreAndTheLastOneLetsTheFileBeReadAgain)
{
    writeTemplates({templateRecord(1, "One")});
    std::shared_ptr<TBVSnippetManager> compose = TBVSnippetManager::snippetManager();
    std::shared_ptr<TBVSnippetManager> editor = TBVSnippetManager::snippetManager();
    ASSERT_EQ(compose, editor);
    editor->setSnippetName("Edited", 0);
    // Two handles exist at this point, so dropping one must not drop the unsaved name. The call on
    // the next line takes a third handle only for the length of the statement.
    compose.reset(); // a compose window closes under the open editor
    EXPECT_EQ(TBVSnippetManager::snippetManager()->snippetNameAtIndex(0), "Edited") << "still the editor's store";
    ASSERT_TRUE(editor->saveToDisk());
    editor->setSnippetName("Not saved", 0);
    // With the last handle gone the store is released, and "Not saved" with it. The next call
    // builds a new store from the file, which is how cancelling an editor discards its edits.
    editor.reset();
    EXPECT_EQ(TBVSnippetManager::snippetManager()->snippetNameAtIndex(0), "Edited") << "read again from the file";
}

TEST_F(TemplateStore, PullDownItemsGoInByPosition)
{
    TBVSnippetManager store(path());
    // An empty store still offers two entries, the title and a disabled line that says why there
    // is nothing to choose.
    std::vector<SnippetMenuEntry> items = store.snippetMenuEntries();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Templates");
    EXPECT_EQ(items[0].tag, kTemplatesTitleTag);
    EXPECT_EQ(items[1].title, "(No templates available)");
    EXPECT_EQ(items[1].tag, kNoTemplatesTag);
    EXPECT_FALSE(items[1].enabled);

    const int a = store.addNewSnippet("", "Same", true);
    const int b = store.addNewSnippet("", "Same", true);
    items = store.snippetMenuEntries();
    ASSERT_EQ(items.size(), 3u) << "equal names both show";
    // With equal names the tag is the only thing that tells the entries apart, so it has to be the
    // template's id. Position 0 belongs to the title, so the second template is at 2.
    EXPECT_EQ(items[1].tag, a);
    EXPECT_EQ(items[2].tag, b);
    EXPECT_EQ(items[2].position, 2);
}

TEST_F(TemplateStore, HTMLForAMessageIsSanitisedAndTakesTheMatchFontRule)
{
    TBVSnippetManager store(path());
    const QByteArray html = "<p style=\"font-family: Courier; color: red; font-size: 30px\">Hi <font face=\"Times\" size=\"5\">there</font>"
                            "<img src=\"file:///etc/passwd\"><script>alert(1)</script></p>";
    // The same HTML is stored twice and only the match-font flag differs, so every difference
    // between the two results comes from that flag.
    const int matching = store.addNewSnippet(html, "Matching", true);
    const int own = store.addNewSnippet(html, "Own fonts", false);

    const QString matched = store.htmlSnippetWithTag(matching).value_or(QString());
    EXPECT_FALSE(matched.contains("font-family")) << matched.toStdString();
    EXPECT_FALSE(matched.contains("Times"));
    // Matching the message font drops the font family and the face but not the rest of the style:
    // the red colour has to survive.
    EXPECT_TRUE(matched.contains("color: red"));
    EXPECT_TRUE(matched.contains("there"));
    for (const char *gone : {"passwd", "script", "alert"})
        EXPECT_FALSE(matched.contains(gone)) << gone;

    const QString kept = store.htmlSnippetWithTag(own).value_or(QString());
    // A template with its own fonts is wrapped in a block that carries the message font, so parts
    // without a font of their own follow the message while "Courier" still wins where it is set.
    EXPECT_TRUE(kept.startsWith("<div style=\"")) << kept.toStdString();
    EXPECT_TRUE(kept.contains("font-size: ")) << "on the message font";
    EXPECT_TRUE(kept.contains("Courier")) << "its own fonts on the message font";
    EXPECT_FALSE(kept.contains("passwd"));

    // Tags that belong to no template give an unset result, not an empty text, so the caller can
    // tell "no such template" from "empty template".
    for (int id : {-1, -2, 12345})
        EXPECT_FALSE(store.htmlSnippetWithTag(id)) << id;
    EXPECT_FALSE(store.rtfdSnippetWithTag(-1));
    // The stored bytes come back exactly as added. The cleaning is thus done each time HTML is
    // made for a message, not once when the template is stored.
    EXPECT_EQ(store.rtfdSnippetWithTag(matching).value_or(QByteArray()), html);

    UserDefaults defaults(dir.filePath("defaults.plist"));
    TBVSignatureManager signatures(&defaults);
    const int sig = signatures.addNewSignature(html, "Sig", true);
    // The whole result is compared, so templates and signatures cannot drift apart in how they
    // clean or wrap HTML.
    EXPECT_EQ(signatures.signatureHTMLForID(sig), matched) << "signatures take the same rule";
}

TEST_F(TemplateStore, DraggingMovesTheRecordBeforeTheTarget)
{
    TBVSnippetManager store(path());
    for (const char *name : {"0", "1", "2", "3", "4"})
        store.addNewSnippet("", name, true);
    auto names = [&] {
        QStringList n;
        for (int i = 0; i < store.count(); ++i)
            n << store.snippetNameAtIndex(i);
        return n.join(",");
    };
    // The target is the index before which the record goes, counted in the old order. "0" is
    // placed before "3" and so ends at index 2, because its own place has closed up.
    store.moveSnippet(0, 3);
    EXPECT_EQ(names(), "1,2,0,3,4");
    store.moveSnippet(4, 0);
    EXPECT_EQ(names(), "4,1,2,0,3");
    store.moveSnippet(1, 1);
    // Index 9 is out of range and is ignored, whereas 5, the number of templates, is the valid
    // place after the last one and is tried below.
    store.moveSnippet(2, 9);
    EXPECT_EQ(names(), "4,1,2,0,3") << "onto itself or past the end: nothing";
    store.moveSnippet(0, 5);
    EXPECT_EQ(names(), "1,2,0,3,4") << "to the end";
}

// Tokens: a fixed message, clock and locale.
TokenValues message()
{
    // Every value is fixed, so the results do not depend on the machine's clock, clipboard or
    // language. The received time has a one-digit hour and day, which shows where leading zeros
    // are left out.
    TokenValues v;
    v.hasMessage = true;
    v.subject = "Order 5";
    v.senderName = "John Paul Smith";
    v.senderEmail = "john@example.org";
    v.dateReceived = QDateTime(QDate(2026, 3, 4), QTime(9, 7), Qt::LocalTime);
    v.now = QDateTime(QDate(2026, 12, 15), QTime(16, 30), Qt::LocalTime);
    v.clipboard = "copied";
    v.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return v;
}

TEST(TemplateTokens, GrammarTakesOnlyDoubleBracesAroundLettersDigitsAndUnderscores)
{
    const SnippetTokenRuntimeManager tokens(message());
    // Anything that is not exactly a known token must come through unchanged. In "{{{SUBJECT}}}"
    // the inner two pairs of braces form the token, and the outer pair stays around the value.
    const struct {
        const char *text, *expanded;
    } cases[] = {
        {"{{SUBJECT}}", "Order 5"},
        {"{{ SUBJECT }}", "{{ SUBJECT }}"},
        {"{SUBJECT}", "{SUBJECT}"},
        {"{{SUB-JECT}}", "{{SUB-JECT}}"},
        {"{{subject}}", "{{subject}}"},
        {"{{FOO}}", "{{FOO}}"},
        {"{{{SUBJECT}}}", "{Order 5}"},
        {"{{SUBJECT}}{{SUBJECT}}", "Order 5Order 5"},
        {"no tokens", "no tokens"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens.interpretTokensWithString(c.text), QString::fromUtf8(c.expanded)) << c.text;
    // This asks only about the form, so the unknown FOO counts. It does not promise that the text
    // would change when expanded.
    EXPECT_TRUE(containsTokenText("a {{FOO}} b"));
    EXPECT_FALSE(containsTokenText("a {{F O}} b"));
    EXPECT_EQ(bracketString("SUBJECT"), "{{SUBJECT}}");
}

TEST(TemplateTokens, TheNineteenValuesInAFixedLocale)
{
    const SnippetTokenRuntimeManager tokens(message());
    // Full and short dates put the month first here, long and medium ones the day. The last word
    // of the sender's name is the last name and all before it the first name, so "John Paul Smith"
    // gives "John Paul" and "Smith".
    const struct {
        const char *name, *value;
    } cases[] = {
        {"CLIPBOARD", "copied"},
        {"QUOTED_CLIPBOARD", "> copied"},
        {"CURRENT_DATE_FULL", "Tuesday, December 15, 2026"},
        {"CURRENT_DATE_LONG", "15 December 2026"},
        {"CURRENT_DATE_MEDIUM", "15 Dec 2026"},
        {"CURRENT_DATE_SHORT", "12/15/26"},
        {"CURRENT_TIME", "4:30\u202fPM"},
        {"TIME_RECEIVED", "9:07\u202fAM"},
        {"DATE_RECEIVED_SHORT", "3/4/26"},
        {"DATE_RECEIVED_MEDIUM", "4 Mar 2026"},
        {"DATE_RECEIVED_LONG", "4 March 2026"},
        {"DATE_RECEIVED_FULL", "Wednesday, March 4, 2026"},
        {"RE_SUBJECT", "Re: Order 5"},
        {"SUBJECT", "Order 5"},
        {"SENDER_EMAIL", "john@example.org"},
        {"SENDER_FULL_NAME_EMAIL", "John Paul Smith <john@example.org>"},
        {"SENDER_FULL_NAME", "John Paul Smith"},
        {"SENDER_FIRST_NAME", "John Paul"},
        {"SENDER_LAST_NAME", "Smith"},
    };
    // Ties the table to the list of names, so a token added to the program without a row here
    // makes the test fail.
    ASSERT_EQ(std::size(cases), size_t(templateTokenNames().size()));
    for (const auto &c : cases) {
        // "(kept)" stands for a token with no value, whose text would be left in place. It equals
        // no expected value, so a missing one shows clearly in the failure.
        const QString value = tokens.valueOf(c.name).value_or("(kept)");
        // The time's space before AM/PM differs between ICU versions.
        EXPECT_EQ(QString(value).replace(QChar(0x202f), ' '), QString::fromUtf8(c.value).replace(QChar(0x202f), ' ')) << c.name;
    }
}

TEST(TemplateTokens, MissingValuesKeepTheirTokenText)
{
    // The subject and sender are still filled in, but hasMessage is off, and that alone must keep
    // the message tokens. The clipboard behaves differently: with no content its two tokens become
    // empty text.
    TokenValues none = message();
    none.hasMessage = false;
    none.clipboard.reset();
    const SnippetTokenRuntimeManager newMessage(none);
    EXPECT_EQ(newMessage.interpretTokensWithString("{{SUBJECT}}|{{SENDER_EMAIL}}|{{TIME_RECEIVED}}|{{CLIPBOARD}}|{{QUOTED_CLIPBOARD}}|{{CURRENT_DATE_MEDIUM}}"),
              "{{SUBJECT}}|{{SENDER_EMAIL}}|{{TIME_RECEIVED}}|||15 Dec 2026")
        << "a new message: message tokens stay, the clock and clipboard are filled";

    // Now there is a message, but some of its values are empty. Each token falls back by itself:
    // with the name missing, the combined form still gives the address in angle brackets, while
    // the first name has nothing and stays a token.
    TokenValues bare = message();
    bare.subject.clear();
    bare.senderName.clear();
    bare.dateReceived = QDateTime();
    const SnippetTokenRuntimeManager tokens(bare);
    EXPECT_EQ(tokens.interpretTokensWithString("{{SUBJECT}}|{{RE_SUBJECT}}|{{SENDER_FULL_NAME_EMAIL}}|{{SENDER_FIRST_NAME}}|{{DATE_RECEIVED_LONG}}"),
              "{{SUBJECT}}|{{RE_SUBJECT}}|<john@example.org>|{{SENDER_FIRST_NAME}}|{{DATE_RECEIVED_LONG}}");

    // The prefix is put in front without looking at the subject, so a subject that already starts
    // with "Re:" gets a second one. The reply subject rules work differently.
    TokenValues reply = message();
    reply.subject = "Re: Order 5";
    EXPECT_EQ(SnippetTokenRuntimeManager(reply).interpretTokensWithString("{{RE_SUBJECT}}"), "Re: Re: Order 5");
}

TEST(TemplateTokens, ValuesAreTextReadOnceAndEscapedInHTML)
{
    TokenValues hostile = message();
    // The subject contains the clipboard's token and the clipboard the subject's. If inserted
    // values were searched again, the two would call for each other without end.
    hostile.subject = "<object data=\"x\"></object> {{CLIPBOARD}}";
    hostile.senderName = "<img src=\"http://127.0.0.1:9/x\">";
    hostile.clipboard = "{{SUBJECT}} & 'more'";
    const SnippetTokenRuntimeManager tokens(hostile);
    // Values are escaped but the template's own paragraph tags are not, so markup in a sender's
    // name shows up as text and loads nothing. The clipboard token appears twice to show that
    // every occurrence is replaced.
    EXPECT_EQ(tokens.interpretTokensWithHTML("<p>{{SUBJECT}} / {{SENDER_FULL_NAME}} / {{CLIPBOARD}} / {{CLIPBOARD}}</p>"),
              "<p>&lt;object data=&quot;x&quot;&gt;&lt;/object&gt; {{CLIPBOARD}} / &lt;img src=&quot;http://127.0.0.1:9/x&quot;&gt; / "
              "{{SUBJECT}} &amp; &#39;more&#39; / {{SUBJECT}} &amp; &#39;more&#39;</p>")
        << "each token replaced in place, values never read again as tokens";
    // The plain-text version must not escape, or a reader would see the entities themselves in the
    // message.
    EXPECT_EQ(tokens.interpretTokensWithString("{{SENDER_FULL_NAME}}"), "<img src=\"http://127.0.0.1:9/x\">")
        << "plain text stays as it is";
}

} // namespace

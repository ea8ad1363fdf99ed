// The message URL grammar and the provider's answers that need no message: the URL table, the
// account host forms the engine writes, mailto, compose bodies, the source page and "rsrc".
#include "support/ServiceFakes.h"

#include "app/CompositionRoot.h"

#include "web/DataProvider.h"
#include "web/MessageProtocol.h"
#include "web/ResourceProtocol.h"

#include <gtest/gtest.h>

using namespace tbv;
using namespace tbv::web;

namespace {

class ProviderErrors : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto accounts = std::make_shared<FixedAccountDirectory>();
        AccountSummary imap;
        imap.objectID = 12;
        imap.accountType = kAccountTypeIMAP;
        imap.url = QStringLiteral("imap://nobody@127.0.0.1:1/");
        accounts->list << imap;
        app::RootOptions options;
        options.openDatabases = false;
        options.lastLayer = app::Layer::Platform;
        options.overrides.accounts = accounts;
        root = std::make_unique<app::CompositionRoot>(options);
        ASSERT_TRUE(root->start()) << root->error().toStdString();
    }
    std::unique_ptr<app::CompositionRoot> root;
};

TEST_F(ProviderErrors, MalformedRequestsFailAtOnce)
{
    const struct {
        const char *url;
        int error;
    } cases[] = {
        {"x-tbv-message://?message=1&remote=2", kFetchNoHost},
        {"x-tbv-message:", kFetchNoHost},
        {"http://12?message=1&remote=2", kFetchNoHost},
        {"x-tbv-message://12/INBOX?message=1&remote=2", kFetchBadRequest},   // a path
        {"x-tbv-message://77?message=1&remote=2", kFetchBadRequest},         // unknown account
        {"x-tbv-message://0.0.0.77?message=1&remote=2", kFetchBadRequest},   // unknown, engine form
        {"x-tbv-message://12?message=1", kFetchBadRequest},                   // no remote
        {"x-tbv-message://12?remote=1", kFetchBadRequest},                    // no message
        {"x-tbv-message://12?message=%zz&remote=1", kFetchBadRequest},        // bad escape drops the pair
        {"x-tbv-message://host.example?message=1&remote=1", kFetchBadRequest},
        {"x-tbv-message://256.0.0.1?message=1&remote=1", kFetchBadRequest},
        {"x-tbv-message://12?message=1&remote=2", kFetchBadRequest},         // not cached, no session
    };
    for (const auto &c : cases) {
        const std::optional<ProviderAnswer> answer = DataProvider::generateData(QString::fromLatin1(c.url));
        ASSERT_TRUE(answer) << c.url;
        EXPECT_EQ(answer->error, c.error) << c.url;
    }
}

TEST(MessageURL, QueryValuesAreCutAtTheSecondEqualsAndDecoded)
{
    const QVariantMap q = MessageProtocol::parseURL(QStringLiteral(
        "x-tbv-message://12?message=5&remote=7&name=a=b&bare&type=image%2Fpng&text=%E2%82%AC&bad=%4&folder=A%20B&Mailbox=%zz&jis=%82%A0"));
    EXPECT_EQ(q.value("message").toString(), "5");
    EXPECT_EQ(q.value("name").toString(), "a") << "cut at the second =";
    EXPECT_FALSE(q.contains("bare"));
    EXPECT_EQ(q.value("type").toString(), "image/png");
    EXPECT_EQ(q.value("text").toString(), QString(QChar(0x20AC)));
    EXPECT_FALSE(q.contains("bad")) << "a bad escape drops its pair";
    EXPECT_EQ(q.value("folder").toString(), "A%20B") << "folder stays as written";
    EXPECT_EQ(q.value("Mailbox").toString(), "%zz");
    EXPECT_EQ(q.value("jis").toString(), QString(QChar(0x3042))) << "Shift JIS when UTF-8 fails";
}

TEST(MessageURL, AccountHostsInTheFormsTheEngineWrites)
{
    const struct {
        const char *host;
        std::optional<qint64> id;
    } cases[] = {{"12", 12}, {"0.0.0.12", 12}, {"-1", -1}, {"255.255.255.255", -1}, {"0", 0},
                 {"0.0.0.12.accounts.tbv", 12}, {"255.255.255.255.ACCOUNTS.TBV", -1}, {".accounts.tbv", std::nullopt},
                 {"0.0.0.12.other.tbv", std::nullopt}, {"1.2.3", std::nullopt}, {"1.2.3.256", std::nullopt},
                 {"a.b.c.d", std::nullopt}, {"", std::nullopt}};
    for (const auto &c : cases)
        EXPECT_EQ(MessageProtocol::accountIDFromHost(QString::fromLatin1(c.host)), c.id) << c.host;
    EXPECT_EQ(MessageProtocol::engineURL(QStringLiteral("x-tbv-message://-1?message=3&remote=0")).toString(),
              QStringLiteral("x-tbv-message://255.255.255.255.accounts.tbv/?message=3&remote=0"));
    EXPECT_EQ(MessageProtocol::engineURL(QStringLiteral("x-tbv-message://12?message=3&remote=9")).host(),
              QStringLiteral("0.0.0.12.accounts.tbv"));
}

TEST(MessageURL, ComposeTypesGiveEmittingReasons)
{
    const int expected[] = {0, 1, 1, 1, 1, 2, 2, 3, 4, 0, 0};
    for (int type = 0; type <= 10; ++type)
        EXPECT_EQ(MessageProtocol::emittingReasonFromComposeType(type), expected[type]) << type;
    EXPECT_EQ(MessageProtocol::emittingReasonFromDictionary({{"composeType", "5"}}, "composeType"), 2);
    EXPECT_EQ(MessageProtocol::emittingReasonFromDictionary({{"composeType", "5"}}, "type"), 0);
}

TEST(Mailto, OnlyTheKnownFieldsAreCarriedEscaped)
{
    const struct {
        const char *mailto;
        const char *compose;
    } cases[] = {
        {"mailto:ann@example.org", "x-tbv-message://0?composeType=0&to=ann%40example.org"},
        {"MAILTO:?subject=Hi", "x-tbv-message://0?composeType=0&subject=Hi"},
        {"mailto:a@x.org,b@y.org?cc=c@z.org&bcc=d@z.org&subject=Q%26A&body=one%0Atwo&X-Evil=1&attach=/etc/passwd",
         "x-tbv-message://0?composeType=0&to=a%40x.org%2C%20b%40y.org&cc=c%40z.org&bcc=d%40z.org&subject=Q%26A&body=one%0Atwo"},
        {"mailto:a@x.org?to=b@y.org", "x-tbv-message://0?composeType=0&to=a%40x.org%2C%20b%40y.org"},
        {"mailto:", "x-tbv-message://0?composeType=0"},
        {"http://example.org", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MessageProtocol::composeURLFromMailtoURL(QString::fromLatin1(c.mailto)), QString::fromLatin1(c.compose)) << c.mailto;
    const QVariantMap back = MessageProtocol::parseURL(MessageProtocol::composeURLFromMailtoURL(
        QStringLiteral("mailto:x@y.org?subject=a%26b%3Dc&body=%E2%82%AC")));
    EXPECT_EQ(back.value("subject").toString(), "a&b=c") << "values survive the compose URL whole";
    EXPECT_EQ(back.value("body").toString(), QString(QChar(0x20AC)));
}

TEST(QuotedContent, HandedOverOnceAndUnknownIdentitiesIgnored)
{
    const QString id = MessageProtocol::handOverQuotedContent(QStringLiteral("<b>picked</b>"));
    EXPECT_FALSE(MessageProtocol::takeQuotedContent(QStringLiteral("0x7ffd1234")));
    EXPECT_EQ(MessageProtocol::takeQuotedContent(id), QStringLiteral("<b>picked</b>"));
    EXPECT_FALSE(MessageProtocol::takeQuotedContent(id));
}

TEST(ComposeBodies, ReplyAttributionEscapesAndReadsTheDate)
{
    const QVariantMap headers{{"FROM", QVariantList{QVariantMap{{"ADDRESS", "eve@x.org"}, {"COMMENT", "Eve <script>"}}}},
                              {"DATE", "04-Dec-2026 14:05:09 +0100"}};
    EXPECT_EQ(DataProvider::attributionLine(headers), "On December  4, 2026, at 02:05 PM, Eve &lt;script&gt; wrote:");
    QVariantMap unreadable = headers;
    unreadable["DATE"] = "someday";
    EXPECT_EQ(DataProvider::attributionLine(unreadable), "On someday, Eve &lt;script&gt; wrote:");
    unreadable.remove("DATE");
    unreadable["FROM"] = QVariantMap{{"ADDRESS", "eve@x.org"}, {"COMMENT", ""}};
    EXPECT_EQ(DataProvider::attributionLine(unreadable), "eve@x.org wrote:");
    const QString body = DataProvider::replyBody(headers, "lead\n", "quoted");
    EXPECT_TRUE(body.startsWith("lead\n<HTML><BODY style=\"word-wrap: break-word;"));
    EXPECT_TRUE(body.contains("<BLOCKQUOTE type=\"cite\"><DIV style=\"margin-top: 0px; margin-right: 0px; margin-bottom: 0px; margin-left: 0px; \">quoted</DIV>"));
}

TEST(ComposeBodies, ForwardListsHeadersOneLineEach)
{
    const QVariantMap headers{
        {"FROM", QVariantMap{{"ADDRESS", "a@x.org"}, {"COMMENT", "A"}}},
        {"SUBJECT", "R&D <plans>"},
        {"TO", QVariantList{QVariantMap{{"ADDRESS", "b@x.org"}, {"COMMENT", "B"}}, QVariantMap{{"ADDRESS", "c@x.org"}, {"COMMENT", "C"}}}},
        {"REPLY-TO", QVariantMap{{"ADDRESS", "r@x.org"}, {"COMMENT", "R"}}},
    };
    const QString body = DataProvider::forwardBody(headers, "q");
    EXPECT_TRUE(body.contains("<div><span class=\"headerlabel\">Subject</span>: <span class=\"boldheadervalue\">R&amp;D &lt;plans&gt;</span></div>"));
    EXPECT_TRUE(body.contains("<span class=\"headerlabel\">To</span>: <span class=\"headervalue\"><br>B &lt;b@x.org&gt;<br>C &lt;c@x.org&gt;<br></span>"));
    EXPECT_TRUE(body.contains("<span class=\"headerlabel\">Reply-to</span>"));
    EXPECT_FALSE(body.contains("headerlabel\">Cc"));
    EXPECT_TRUE(body.contains("Begin forwarded message:"));
    EXPECT_LT(body.indexOf("From"), body.indexOf("Subject"));
}

TEST(SourcePage, MainBoundariesAfterARuleNestedWithout)
{
    const QString source = QStringLiteral(
        "From: a <a@x.org>\r\nX-Mailer: Tool 1.0\r\nContent-Type: multipart/mixed; boundary=\"OUT\"\r\n\r\n"
        "--OUT\r\nContent-Type: multipart/alternative; boundary=IN\r\n\r\n--IN\r\nContent-Type: text/plain\r\n\r\n1 < 2\r\n--IN--\r\n"
        "--OUT--\r\n");
    const QString page = DataProvider::viewSourceFormatMessage(source);
    EXPECT_TRUE(page.startsWith("<html><body class=\"x-tbv-source\">"));
    EXPECT_TRUE(page.contains("<hr><span class='boundary main'>--OUT</span>"));
    EXPECT_TRUE(page.contains("<span class='boundary secondary'>--IN</span>"));
    EXPECT_FALSE(page.contains("<hr><span class='boundary secondary'>"));
    EXPECT_TRUE(page.contains("<span class=\"value x-mailer tool\">Tool 1.0</span>"));
    EXPECT_TRUE(page.contains("1 &lt; 2"));
    EXPECT_EQ(DataProvider::viewSourceFormatMessage("no header end"),
              "<html><body class=\"x-tbv-source\">no header end</body></html>");
}

TEST(ResourceScheme, NamesTypesAndErrors)
{
    const struct {
        const char *url;
        int error;
        const char *mime;
    } cases[] = {
        {"rsrc://messageDisplay.css", 0, "text/css"},
        {"rsrc://messagedisplay.css", 0, "text/css"}, // the engine lower-cases
        {"rsrc://messagedisplay.css/", 0, "text/css"},
        {"rsrc://messageDisplay.min.css", kResourceBadName, ""},
        {"rsrc://messageDisplay", kResourceBadName, ""},
        {"rsrc://.css", kResourceBadName, ""},
        {"rsrc://nothing.css", kResourceMissing, ""},
        {"rsrc://..%2Fetc%2Fpasswd.css", kResourceBadName, ""},
        {"rsrc://%2Fetc%2Fpasswd.css", kResourceMissing, ""},
        {"rsrc", kResourceBadName, ""},
    };
    for (const auto &c : cases) {
        const ResourceAnswer a = ResourceProtocol::answer(QString::fromLatin1(c.url));
        EXPECT_EQ(a.error, c.error) << c.url;
        EXPECT_EQ(a.mimeType, QString::fromLatin1(c.mime)) << c.url;
        EXPECT_EQ(a.data.isEmpty(), c.error != 0) << c.url;
    }
    EXPECT_TRUE(ResourceProtocol::requestIsCacheEquivalent("rsrc://a.css", "RSRC://a.css"));
    EXPECT_FALSE(ResourceProtocol::requestIsCacheEquivalent("rsrc://a.css", "rsrc://b.css"));
}

} // namespace

// Filling and completing a cache file from the test dovecot: text first, pictures next (the old
// file's bytes copied, only the missing parts fetched), the whole message last.
#include "content/MessageCache.h"
#include "content/MessageCacheManager.h"
#include "QtPrinters.h"
#include "cclient-ext/peer_fixture.h"
#include "peer_stream.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const std::string kImage(3000, 'I');
const std::string kPdf(6000, 'P');

std::string testMessage()
{
    return "From: Alice <alice@example.org>\r\nTo: tbvtest@localhost\r\nSubject: Parts\r\n"
           "Message-ID: <parts@example.org>\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe text of the message.\r\n"
           "--b1\r\nX-Original-Content-Type: application/x-nonsense\r\nContent-Type: image/jpeg; name=\"p.jpg\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" + kImage + "\r\n"
           "--b1\r\nContent-Type: application/pdf; name=\"r.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kPdf + "\r\n"
           "--b1--\r\n";
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(MessageCacheFetch, CompletesAPartialFileFetchingOnlyWhatIsMissing)
{
    const peer::Info p = peer::info();
    ASSERT_TRUE(peer::reset(p.user));
    ASSERT_TRUE(peer::deliver(p.user, testMessage()));
    QTemporaryDir root;
    MessageCacheManager::setCacheRootPath(root.path());
    mail_stream *connection = peerstream::openInbox();
    ASSERT_NE(connection, nullptr);
    const quint32 uid = quint32(peerstream::lastUid(connection));
    ASSERT_GT(uid, 0u);

    int opened = 0;
    mail_stream *current = nullptr;
    MessageCacheStreamRef ref;
    ref.currentStream = &current;
    ref.streamForMailbox = [&](const QString &mailbox, mail_stream *) {
        EXPECT_EQ(mailbox, QStringLiteral("INBOX"));
        ++opened;
        return connection;
    };
    const QString mailbox = QStringLiteral("imap://tbvtest@localhost/INBOX");
    const QString folder = MessageCacheManager::defaultMessageCache()->cacheFolderPathForMailbox(mailbox);

    MessageCache none(41, mailbox);
    EXPECT_EQ(none.fetchMessageForRepresentationType(RepText, uid + 100, QString(), &ref), MessageCacheNotInMailbox);

    // Text only: the picture and the document are placeholders that keep the structure.
    MessageCache text(42, mailbox);
    ASSERT_EQ(text.fetchMessageForRepresentationType(RepText, uid, QString(), &ref), 0);
    const QByteArray partial = readAll(folder + QStringLiteral("/42.eml"));
    EXPECT_TRUE(partial.contains("The text of the message."));
    EXPECT_FALSE(partial.contains(QByteArray::fromStdString(kImage)));
    EXPECT_EQ(partial.count("this part has not yet been downloaded.\n"), 2);
    EXPECT_TRUE(partial.contains("content-type: text/placeholder;\n\toriginal-content-type= image*jpeg; name=\"p.jpg\"\n"));
    EXPECT_TRUE(partial.contains("X-Original-Content-Type: application/x-nonsense\n")) << "only the real content-type line changes";
    EXPECT_FALSE(partial.contains('\r'));
    EXPECT_LT(text.fetchedBytes(), quint64(kImage.size()));
    ASSERT_NE(text.body(), nullptr);
    EXPECT_EQ(text.body()->type, MimeTypeMultipart);
    EXPECT_EQ(text.body()->parts.size(), 3u);

    // Pictures too: only the picture's header and content come from the server.
    MessageCache images(42, mailbox);
    ASSERT_EQ(images.fetchMessageForRepresentationType(RepTextAndImages, uid, QString(), &ref), 0);
    EXPECT_GE(images.fetchedBytes(), quint64(kImage.size()));
    EXPECT_LT(images.fetchedBytes(), quint64(kImage.size() + 400));
    const QByteArray completed = readAll(folder + QStringLiteral("/42.eml"));
    EXPECT_TRUE(completed.contains(QByteArray::fromStdString(kImage)));
    EXPECT_EQ(completed.count("this part has not yet been downloaded.\n"), 1);
    EXPECT_EQ(completed.left(partial.indexOf("--b1\n", partial.indexOf("The text"))),
              partial.left(partial.indexOf("--b1\n", partial.indexOf("The text"))))
        << "the header and the text are copied unchanged";
    QByteArray html;
    images.setMessageURL(QStringLiteral("x-tbv-message://m?message=42"));
    ASSERT_EQ(images.emitMessageAs(EmitFormatHTML, QString(), &html), 0);
    EXPECT_TRUE(html.contains("The text of the message."));
    EXPECT_TRUE(html.contains("<PARAM name=\"name\" VALUE=\"r.pdf\"><PARAM name=\"type\" VALUE=\"application/pdf\"></OBJECT>"));

    // Asking again at the same level fetches nothing.
    MessageCache again(42, mailbox);
    ASSERT_EQ(again.fetchMessageForRepresentationType(RepTextAndImages, uid, QString(), &ref), 0);
    EXPECT_EQ(again.fetchedBytes(), 0u);

    // The whole message replaces the partial file.
    MessageCache full(42, mailbox);
    ASSERT_EQ(full.fetchMessageForRepresentationType(RepFullMessage, uid, QString(), &ref), 0);
    EXPECT_TRUE(full.fullMessage());
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/42.eml")));
    QByteArray expected = QByteArray::fromStdString(testMessage());
    expected.replace("\r\n", "\n");
    EXPECT_EQ(readAll(folder + QStringLiteral("/42.f.eml")), expected);
    EXPECT_GT(opened, 0);
    peerstream::close(connection);
}

} // namespace

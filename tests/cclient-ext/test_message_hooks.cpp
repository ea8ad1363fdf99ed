// The writer of outgoing messages installed in the mail library.
#include <gtest/gtest.h>
#include <string>

#include "cclient-ext/CClientCallbacks.h"
#include "cclient-ext/CClientExt.h"
#include "cclient-ext/Conversions.h"

namespace {

// Writes messages through the mail library's RFC 822 output into a string and checks the headers
// that come out. The output fills a small buffer and hands each full piece to a callback, which
// appends it to the string passed along as the stream. Whether a message is being sent or saved is
// a setting outside the buffer, so it is set before the output and put back afterwards.
long appendTo(void *stream, char *string)
{
    static_cast<std::string *>(stream)->append(string);
    return LONGT;
}

// The message as the library writes it through its RFC 822 output, sending or saving.
std::string write(ENVELOPE *env, BODY *body, int sending)
{
    tbv_cclient_once();
    std::string out;
    char buffer[257];
    // The end pointer is the last of the 257 bytes: 256 hold text and one is kept for the NUL that
    // ends each piece handed on.
    RFC822BUFFER buf{appendTo, &out, buffer, buffer, buffer + sizeof buffer - 1};
    tbv_rfc822_set_sending(sending);
    // EXPECT and not ASSERT, so that a failure still reaches the reset on the next line.
    EXPECT_TRUE(rfc822_output_full(&buf, env, body, 0));
    tbv_rfc822_set_sending(-1);
    return out;
}

// Owns its envelope and body. Their strings must come from cpystr, since the destructor frees them
// with the structures, including whatever a test adds or replaces.
struct Message {
    ENVELOPE *env = mail_newenvelope();
    BODY *body = mail_newbody();
    Message()
    {
        env->date = reinterpret_cast<unsigned char *>(cpystr(const_cast<char *>("Mon, 14 Dec 2026 09:00:00 +0000")));
        // The literal is split before the "e", which would otherwise be read as another digit of
        // the hex escape.
        env->subject = cpystr(const_cast<char *>("Gr\xC3\xBC\xC3\x9F" "e"));
        env->from = mail_newaddr();
        env->from->personal = cpystr(const_cast<char *>("J\xC3\xB6rg"));
        env->from->mailbox = cpystr(const_cast<char *>("jorg"));
        env->from->host = cpystr(const_cast<char *>("example.com"));
        body->type = TYPETEXT;
        body->contents.text.data = reinterpret_cast<unsigned char *>(cpystr(const_cast<char *>("Hello\r\n")));
        // Five letters and the line end.
        body->contents.text.size = 7;
    }
    ~Message()
    {
        mail_free_envelope(&env);
        mail_free_body(&body);
    }
};

} // namespace

TEST(MessageWriter, SentMessageHasUserAgentAndEncodedWords)
{
    Message m;
    m.env->bcc = mail_newaddr();
    m.env->bcc->mailbox = cpystr(const_cast<char *>("hidden"));
    m.env->bcc->host = cpystr(const_cast<char *>("example.org"));
    // The line break in the value would begin a second header if it were written out as it is.
    tbv::setEnvelopeHeader(m.env, "X-Mail-Template", "Weekly\r\nInjected: no");
    const std::string sent = write(m.env, m.body, 1);
    // The UTF-8 pairs C3 BC and C3 9F become the single Latin-1 bytes fc and df.
    EXPECT_NE(sent.find("Subject: =?iso-8859-1?Q?Gr=fc=dfe?=\r\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("From: =?iso-8859-1?Q?J=f6rg?= <jorg@example.com>\r\n"), std::string::npos) << sent;
    // The only recipient is a blind copy, so To gets a placeholder and the address may not appear
    // anywhere.
    EXPECT_NE(sent.find("To: undisclosed recipients: ;\r\n"), std::string::npos);
    EXPECT_EQ(sent.find("hidden"), std::string::npos);
    // The product and its version, nothing of the machine.
    tbv::setUserAgentInfo("Tamblevor Mail", "0.1.0", "17");
    // Written anew, because `sent` was made before the product was set.
    const std::string agent = write(m.env, m.body, 1);
    EXPECT_NE(agent.find("\r\nUser-Agent: Tamblevor Mail 0.1.0\r\n"), std::string::npos) << agent;
    EXPECT_NE(sent.find("\r\nMIME-Version: 1.0\r\n"), std::string::npos);
    // The template name stays one header line.
    EXPECT_NE(sent.find("\r\nX-Mail-Template: WeeklyInjected: no\r\n\r\nHello\r\n"), std::string::npos) << sent;

    // Saving leaves out User-Agent but keeps the template name and the encoded words.
    const std::string saved = write(m.env, m.body, 0);
    EXPECT_EQ(saved.find("User-Agent:"), std::string::npos);
    EXPECT_NE(saved.find("X-Mail-Template: "), std::string::npos);
    EXPECT_NE(saved.find("Subject: =?iso-8859-1?Q?Gr=fc=dfe?=\r\n"), std::string::npos);
}

TEST(MessageWriter, LongHeadersGoThroughTheBoundedBuffer)
{
    Message m;
    std::string longSubject(5000, 'x');
    // The subject from the constructor is released first, or it would leak.
    fs_give(reinterpret_cast<void **>(&m.env->subject));
    m.env->subject = cpystr(longSubject.data());
    const std::string sent = write(m.env, m.body, 1);
    // 5000 characters need about twenty fillings of the buffer; finding them in one piece shows
    // that nothing is lost or folded in between.
    EXPECT_NE(sent.find(longSubject), std::string::npos);
}

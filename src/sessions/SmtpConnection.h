#pragma once
// An SMTP session thread's connection to an outgoing server through the mail library. Plain C++
// (no Qt, no library header): the session talks to it in standard types, the bridge file does the
// library calls. It is the library's callbacks object of the thread that uses it.
#include "cclient-ext/CClientCallbacks.h"
#include "sessions/OutgoingMessage.h"

#include <string>
#include <vector>

struct send_stream;

namespace tbv::sessions {

class SmtpConnectionDelegate {
public:
    virtual ~SmtpConnectionDelegate() = default;
    virtual bool connectionShouldAbort() = 0;
    // Fill in the password (empty: no login).
    virtual void connectionLogin(const LoginRequest &request, std::string &user, std::string &password) = 0;
    virtual void connectionWriteProgress(unsigned long bytes) { (void)bytes; }
};

struct SmtpServerSettings {
    std::string host;
    int port = 0;          // 0: the default
    int security = 101;    // 100 none, 101 STARTTLS, 102 SSL, other: try SSL
    bool authenticate = true;
    std::string user;
};

class SmtpConnection : public CClientCallbacks {
public:
    explicit SmtpConnection(SmtpConnectionDelegate *delegate);
    ~SmtpConnection() override;
    SmtpConnection(const SmtpConnection &) = delete;
    SmtpConnection &operator=(const SmtpConnection &) = delete;

    void bindToThread();
    static void unbindThread();

    // The library's host list: the server (with its port) and, on port 0 or 25 without SSL, the
    // same host on 587. Host and user can only name a server and a user, never add options.
    static std::vector<std::string> hostList(const SmtpServerSettings &server);

    // Opens a new connection (closing an open one); asks for 8-bit MIME when allow8bit.
    bool open(const SmtpServerSettings &server, bool allow8bit);
    void close();
    // Whether an open connection still answers (RSET); one that does not is closed.
    bool reset();
    bool isOpen() const { return m_stream != nullptr; }
    const std::string &lastError() const { return m_lastError; }
    void clearLastError() { m_lastError.clear(); }

    // The message as the library writes it (8-bit parts left 8-bit): Sending adds the User-Agent
    // line, Draft keeps the Bcc line, which no other form has. False when it cannot be written.
    enum class Rendering { Copy, Sending, Draft };
    static bool render(const OutgoingMessage &message, Rendering rendering, std::string &text);
    // The library's RFC 822 date of now.
    static std::string currentDate();
    // The envelope's To, Cc and Bcc addresses as the library parses them.
    static std::vector<OutgoingAddress> recipients(const OutgoingEnvelope &envelope);
    // Whether an address-list text holds at least one address.
    static bool hasAddress(const std::string &list, const std::string &defaultHost = "localhost");

    // Sends over the open connection. The library writes the message again for the connection.
    bool send(const OutgoingMessage &message);
    // Sends a prepared text (CR LF line ends) to the recipients, with sender as the envelope
    // sender (empty: the empty path).
    bool sendText(const std::string &text, const std::string &sender, const std::string &recipients);

    // CClientCallbacks
    void ccLogin(const LoginRequest &request, std::string &user, std::string &password) override;
    void ccLog(const char *text, long errorFlag) override;
    void ccWriteProgress(unsigned long bytes) override;
    bool ccAbort() override;

private:
    void noteReply();

    SmtpConnectionDelegate *m_delegate;
    send_stream *m_stream = nullptr;
    std::string m_lastError;
};

} // namespace tbv::sessions

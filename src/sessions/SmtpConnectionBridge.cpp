// The library calls behind SmtpConnection. A bridge file: the library's headers, never a Qt header.
#include "sessions/SmtpConnection.h"

#include "cclient-ext/CClientExt.h"
#include "cclient-ext/Conversions.h"

#include <cstring>
#include <initializer_list>
#include <memory>

namespace tbv::sessions {

namespace {

// Allocates with the library's own allocator, because the envelope and body that take the copy are
// freed by the library. The copy ends at the first NUL in the text.
char *copyOf(const std::string &text)
{
    return cpystr(const_cast<char *>(text.c_str()));
}

// Appends what the library writes to a string.
long fcc_net_soutr(void *sink, char *text)
{
    static_cast<std::string *>(sink)->append(text);
    // A true value tells the library to go on writing; NIL would end the output as failed.
    return LONGT;
}

// The caller owns the returned list and frees it with mail_free_address, unless it hangs the list
// on an envelope, which then frees it. Empty text gives null, which the library takes as an empty
// list.
ADDRESS *parseList(const std::string &text, const std::string &defaultHost)
{
    if (text.empty())
        return nullptr;
    ADDRESS *list = nullptr;
    std::string copy = text; // the parser writes into its text
    // The host given to an address written without one: with an empty default, "anna" is parsed as
    // mailbox anna at localhost.
    const std::string host = defaultHost.empty() ? std::string("localhost") : defaultHost;
    rfc822_parse_adrlist(&list, copy.data(), const_cast<char *>(host.c_str()));
    return list;
}

// Fills a freshly made body and calls itself for the children of a multipart, so the library's
// tree takes the shape of the OutgoingPart tree. The body's pointers must still be null: they are
// overwritten without being freed.
void fillBody(BODY *body, const OutgoingPart &part)
{
    body->type = static_cast<unsigned short>(part.type);
    body->encoding = static_cast<unsigned short>(part.encoding);
    if (!part.subtype.empty())
        body->subtype = copyOf(part.subtype);
    // Points at the link to fill next, first the body's own and then the last parameter's, so the
    // parameters keep their order without a special case for the first.
    PARAMETER **tail = &body->parameter;
    for (const auto &[name, value] : part.parameters) {
        *tail = mail_newbody_parameter();
        (*tail)->attribute = copyOf(name);
        (*tail)->value = copyOf(value);
        tail = &(*tail)->next;
    }
    if (!part.contentID.empty())
        body->id = copyOf(part.contentID);
    if (!part.disposition.empty()) {
        body->disposition.type = copyOf(part.disposition);
        // The file name travels only as a parameter of the disposition; a part without a
        // disposition drops it here.
        if (!part.fileName.empty()) {
            body->disposition.parameter = mail_newbody_parameter();
            body->disposition.parameter->attribute = copyOf("filename");
            body->disposition.parameter->value = copyOf(part.fileName);
        }
    }
    // The library frees an encapsulated message's parsed form with the body: it must exist, even
    // though only the contents are written.
    if (part.type == TYPEMESSAGE && part.subtype == "RFC822")
        body->nested.msg = mail_newmsg();
    // A multipart takes its children only; contents set on it are not looked at.
    if (part.type == TYPEMULTIPART) {
        PART **next = &body->nested.part;
        for (const OutgoingPart &child : part.parts) {
            *next = mail_newbody_part();
            fillBody(&(*next)->body, child);
            next = &(*next)->next;
        }
    } else if (part.hasContents) {
        // One byte more than the contents, for a closing NUL that the size leaves out: 3 bytes of
        // contents allocate 4 and report 3. Empty contents still get a valid one-byte buffer.
        auto *data = static_cast<unsigned char *>(fs_get(part.contents.size() + 1));
        memcpy(data, part.contents.data(), part.contents.size());
        data[part.contents.size()] = '\0';
        body->contents.text.data = data;
        body->contents.text.size = part.contents.size();
    }
}

// Owns one envelope and one body tree and frees them through the library, so whatever is hung on
// them must come from the library's allocator and belong to nothing else.
struct LibraryMessage {
    ENVELOPE *env = nullptr;
    BODY *body = nullptr;
    ~LibraryMessage()
    {
        if (env)
            mail_free_envelope(&env);
        if (body)
            mail_free_body(&body);
    }
};

// Builds a new library copy of the message on each call and leaves the OutgoingMessage untouched.
// The library is initialised here too, as render() is static and can run before any connection
// object exists.
std::unique_ptr<LibraryMessage> toLibrary(const OutgoingMessage &message)
{
    tbv_cclient_once();
    auto m = std::make_unique<LibraryMessage>();
    const OutgoingEnvelope &e = message.envelope;
    m->env = mail_newenvelope();
    m->env->from = mail_newaddr();
    if (!e.fromPersonal.empty())
        m->env->from->personal = copyOf(e.fromPersonal);
    m->env->from->mailbox = copyOf(e.fromMailbox);
    m->env->from->host = copyOf(e.fromHost);
    // A separate address rather than a second pointer to the From one: freeing the envelope frees
    // both, and a shared one would be freed twice.
    m->env->return_path = mail_newaddr();
    m->env->return_path->mailbox = copyOf(e.fromMailbox);
    m->env->return_path->host = copyOf(e.fromHost);
    m->env->to = parseList(e.to, e.defaultHost);
    m->env->cc = parseList(e.cc, e.defaultHost);
    m->env->bcc = parseList(e.bcc, e.defaultHost);
    m->env->reply_to = parseList(e.replyTo, e.defaultHost);
    if (!e.subject.empty())
        m->env->subject = copyOf(e.subject);
    if (!e.messageID.empty())
        m->env->message_id = copyOf(e.messageID);
    if (!e.references.empty())
        m->env->references = copyOf(e.references);
    if (!e.inReplyTo.empty())
        m->env->in_reply_to = copyOf(e.inReplyTo);
    if (!e.mailTemplate.empty())
        tbv::setEnvelopeHeader(m->env, "X-Mail-Template", e.mailTemplate);
    if (!e.autoSubmitted.empty())
        tbv::setEnvelopeHeader(m->env, "Auto-Submitted", e.autoSubmitted);
    // With an empty date each conversion takes the current time, so rendering and then sending
    // such a message can give two different Date lines. A caller that needs them equal sets the
    // date first.
    m->env->date = reinterpret_cast<unsigned char *>(copyOf(e.date.empty() ? SmtpConnection::currentDate() : e.date));
    m->body = mail_newbody();
    fillBody(m->body, message.body);
    return m;
}

// The name goes unquoted into the library's host text, where a slash starts an option and a colon
// a port: "mail/ssl" and "mail:25" are both refused. Colons pass only inside a bracketed address
// literal.
bool validHost(const std::string &host)
{
    if (host.empty() || host.size() > 255)
        return false;
    if (host.front() == '[') // an address literal
        return host.back() == ']'
            && host.find_first_not_of("0123456789abcdefABCDEF:.[]") == std::string::npos;
    return host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_")
        == std::string::npos;
}

// A user name inside the library's quoted /user= value: a quote or backslash would end or bend it.
std::string quotedUser(const std::string &user)
{
    // Offending characters are dropped, not escaped: a"b becomes ab.
    std::string quoted;
    for (char c : user)
        if (c != '"' && c != '\\' && c != '\r' && c != '\n')
            quoted += c;
    return quoted;
}

} // namespace

// The delegate is not owned and may be null; otherwise it must outlive the connection, as closing
// can still call back.
SmtpConnection::SmtpConnection(SmtpConnectionDelegate *delegate) : m_delegate(delegate)
{
    tbv_cclient_once();
}

SmtpConnection::~SmtpConnection()
{
    close();
}

void SmtpConnection::bindToThread()
{
    // Needed on the using thread before open(), so that the library's login, log and abort
    // callbacks reach this object.
    cclient_callback_set_session(this);
}

void SmtpConnection::unbindThread()
{
    cclient_callback_set_session(nullptr);
}

std::vector<std::string> SmtpConnection::hostList(const SmtpServerSettings &server)
{
    // An empty list is the answer for a bad name or port, and open() turns it into an error.
    if (!validHost(server.host) || server.port < 0 || server.port > 65535)
        return {};
    std::string flags;
    if (server.authenticate)
        flags += "/user=\"" + quotedUser(server.user) + "\"";
    switch (server.security) {
    case 100: flags += "/notls"; break;
    case 101: flags += "/tls"; break;
    case 102: flags += "/ssl"; break;
    default: flags += "/tryssl"; break;
    }
    std::vector<std::string> hosts;
    hosts.push_back(server.host + (server.port > 0 ? ":" + std::to_string(server.port) : std::string()) + flags);
    // Host "mail" on port 25 with security 101 and user "anna" gives mail:25/user="anna"/tls, then
    // mail:587/user="anna"/tls. With port 465, or with security 102, there is one entry only.
    if ((server.port == 0 || server.port == 25) && server.security != 102)
        hosts.push_back(server.host + ":587" + flags);
    return hosts;
}

bool SmtpConnection::open(const SmtpServerSettings &server, bool allow8bit)
{
    close();
    // Cleared after close(), since closing may itself log an error that has nothing to do with the
    // new connection.
    m_lastError.clear();
    std::vector<std::string> hosts = hostList(server);
    if (hosts.empty()) {
        m_lastError = "The outgoing server's name is not valid";
        cclientLog("Cannot open a smtp stream!");
        return false;
    }
    // The library wants a null-terminated array of writable texts. The pointers lead into the
    // strings of hosts, which must stay unchanged until the call returns.
    std::vector<char *> list;
    for (std::string &h : hosts)
        list.push_back(h.data());
    list.push_back(nullptr);
    m_stream = smtp_open_full(NIL, list.data(), const_cast<char *>("smtp"), 0, allow8bit ? SOP_8BITMIME : 0);
    if (!m_stream) {
        cclientLog("Cannot open a smtp stream!");
        // What ccLog stored during the attempt is more exact, so the general sentence fills in
        // only when nothing was logged.
        if (m_lastError.empty())
            m_lastError = "Cannot connect to the outgoing server";
        return false;
    }
    cclientLog("Connected to server: %s", hosts.front().c_str());
    return true;
}

// After false the connection is closed, and the caller has to open() again before sending.
bool SmtpConnection::reset()
{
    if (!m_stream || !m_stream->netstream)
        return false;
    // A connection the server dropped while idle answers nothing (or 421): it is not used again.
    constexpr long kSmtpOK = 250;
    if (smtp_send(m_stream, const_cast<char *>("RSET"), nullptr) == kSmtpOK)
        return true;
    close();
    return false;
}

void SmtpConnection::close()
{
    if (m_stream)
        m_stream = smtp_close(m_stream);
    m_stream = nullptr;
}

namespace {

// The library answers a refused recipient with its own "One or more recipients failed" and keeps
// the server's line on the address: the user is told the server's line (the first refused one).
void noteRefusal(std::initializer_list<const ADDRESS *> lists, std::string &lastError)
{
    for (const ADDRESS *list : lists)
        for (const ADDRESS *a = list; a; a = a->next)
            if (a->error && *a->error) {
                lastError = a->error;
                while (!lastError.empty() && (lastError.back() == '\r' || lastError.back() == '\n'))
                    lastError.pop_back();
                return;
            }
}

} // namespace

void SmtpConnection::noteReply()
{
    // The server's reply replaces what ccLog stored; without a reply the logged text stays.
    if (m_stream && m_stream->reply && *m_stream->reply)
        m_lastError = m_stream->reply;
    while (!m_lastError.empty() && (m_lastError.back() == '\r' || m_lastError.back() == '\n'))
        m_lastError.pop_back();
}

bool SmtpConnection::render(const OutgoingMessage &message, Rendering rendering, std::string &text)
{
    std::unique_ptr<LibraryMessage> m = toLibrary(message);
    // The library's buffer is flushed whenever it fills: no header block can overrun it.
    char buffer[16384];
    RFC822BUFFER buf;
    buf.f = fcc_net_soutr;
    buf.s = &text;
    buf.beg = buf.cur = buffer;
    // One byte is held back because the library puts a NUL after the text before each flush, and
    // the sink's append relies on it.
    buf.end = buffer + sizeof buffer - 1;
    text.clear();
    tbv_rfc822_set_sending(rendering == Rendering::Sending ? 1 : rendering == Rendering::Draft ? 2 : 0);
    const long ok = tbv_rfc822_output(&buf, m->env, m->body, LONGT);
    // Put back right after the write, before any return, so that the mode does not carry over to
    // the next message written.
    tbv_rfc822_set_sending(-1);
    return ok != NIL && !text.empty();
}

std::string SmtpConnection::currentDate()
{
    char date[MAILTMPLEN];
    rfc822_date(date);
    return date;
}

std::vector<OutgoingAddress> SmtpConnection::recipients(const OutgoingEnvelope &envelope)
{
    tbv_cclient_once();
    std::vector<OutgoingAddress> out;
    const std::string *lists[] = {&envelope.to, &envelope.cc, &envelope.bcc};
    // The index doubles as the address type: 0 To, 1 Cc, 2 Bcc. An address found in two lists is
    // returned twice.
    for (int type = 0; type < 3; ++type) {
        ADDRESS *list = parseList(*lists[type], envelope.defaultHost);
        for (ADDRESS *a = list; a; a = a->next) {
            if (!a->mailbox || !a->host || a->error)
                continue; // group markers and what did not parse
            OutgoingAddress address;
            address.type = type;
            address.address = std::string(a->mailbox) + "@" + a->host;
            // A name that cannot be decoded is kept as it was written.
            if (a->personal)
                address.personal = tbv::decodeMime2(a->personal).value_or(a->personal);
            out.push_back(std::move(address));
        }
        if (list)
            mail_free_address(&list);
    }
    return out;
}

bool SmtpConnection::hasAddress(const std::string &text, const std::string &defaultHost)
{
    tbv_cclient_once();
    ADDRESS *list = parseList(text, defaultHost);
    bool found = false;
    for (ADDRESS *a = list; a && !found; a = a->next)
        found = a->mailbox && a->host && !a->error;
    if (list)
        mail_free_address(&list);
    return found;
}

bool SmtpConnection::send(const OutgoingMessage &message)
{
    if (!m_stream)
        return false;
    std::unique_ptr<LibraryMessage> m = toLibrary(message);
    m_lastError.clear();
    tbv_rfc822_set_sending(1);
    const long ok = tbv_smtp_mail(m_stream, const_cast<char *>("MAIL"), m->env, m->body);
    tbv_rfc822_set_sending(-1);
    if (!ok) {
        noteReply();
        // Runs after noteReply() so that a refused recipient's own line wins over the general
        // reply, and while the envelope holding those lines still exists.
        noteRefusal({m->env->to, m->env->cc, m->env->bcc}, m_lastError);
    }
    return ok != NIL;
}

bool SmtpConnection::sendText(const std::string &text, const std::string &sender, const std::string &recipientList)
{
    if (!m_stream)
        return false;
    ADDRESS *to = parseList(recipientList, "localhost");
    // A null sender makes the library send the empty path, as bounces and automatic replies use.
    ADDRESS *from = sender.empty() ? nullptr : parseList(sender, "localhost");
    std::string copy = text; // the library's writer may touch its text
    m_lastError.clear();
    const long ok = smtp_mail_rfc822(m_stream, const_cast<char *>("MAIL"), copy.data(), from, to);
    if (!ok) {
        noteReply();
        // Must come before the list is freed, as the refusal text is stored on its addresses.
        noteRefusal({to}, m_lastError);
    }
    if (to)
        mail_free_address(&to);
    if (from)
        mail_free_address(&from);
    return ok != NIL;
}

void SmtpConnection::ccLogin(const LoginRequest &request, std::string &user, std::string &password)
{
    // Without a delegate the password stays as it was passed in.
    if (m_delegate)
        m_delegate->connectionLogin(request, user, password);
}

void SmtpConnection::ccLog(const char *text, long errorFlag)
{
    // Only errors become lastError(), a later one replacing an earlier; other messages go to the
    // log alone.
    if (errorFlag == ERROR) {
        m_lastError = text ? text : "";
        cclientLog("ERROR {%p} %s", (void *)this, text);
    } else {
        cclientLog("{%p} [%s]", (void *)this, text);
    }
}

void SmtpConnection::ccWriteProgress(unsigned long bytes)
{
    if (m_delegate)
        m_delegate->connectionWriteProgress(bytes);
}

bool SmtpConnection::ccAbort()
{
    return m_delegate && m_delegate->connectionShouldAbort();
}

} // namespace tbv::sessions

// SMTP sending of a prepared RFC 822 text over the library's exported SMTP functions.
#include "cclient-ext/BridgeInternal.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Reply codes of the SMTP driver.
constexpr long SMTPOK = 250;
constexpr long SMTPREADY = 354;
constexpr long SMTPSOFTFATAL = 421;
constexpr long SMTPWANTAUTH = 505;
constexpr long SMTPWANTAUTH2 = 530;
constexpr long SMTPUNAVAIL = 550;
constexpr long SMTPHARDERROR = 554;

constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxDomain = 255;

long setError(SENDSTREAM *stream, long code, const char *text)
{
    if (stream->reply)
        fs_give(reinterpret_cast<void **>(&stream->reply));
    std::string reply = std::to_string(code) + " " + text;
    stream->reply = cpystr(const_cast<char *>(reply.c_str()));
    stream->replycode = code;
    return code;
}

// Writes the text line by line, doubling a leading "."; progress counts the text's own bytes. A
// bare CR or LF goes out as CRLF: a server that took either for a line end would otherwise read a
// "." line inside the text as the end of the data, and what follows as commands of its own.
long writeData(SENDSTREAM *stream, const char *text)
{
    const bool was = tbv::bridge::suppressWriteProgress(true);
    const mailwriteprogress_t progress = tbv::bridge::writeProgressHook();
    long ok = LONGT;
    const char *p = text;
    while (ok && *p) {
        const size_t line = strcspn(p, "\r\n");
        size_t length = line;
        if (p[line])
            length += p[line] == '\r' && p[line + 1] == '\n' ? 2 : 1;
        if (*p == '.')
            ok = net_sout(stream->netstream, const_cast<char *>("."), 1);
        // A line with its CRLF goes in one write; any other line end (or none, at the end of a
        // text: one is needed before the closing dot) is sent as CRLF after it.
        const bool crlf = length == line + 2;
        if (ok && (line || crlf))
            ok = net_sout(stream->netstream, const_cast<char *>(p), crlf ? length : line);
        if (ok && !crlf)
            ok = net_sout(stream->netstream, const_cast<char *>("\r\n"), 2);
        if (ok && progress)
            progress(length);
        p += length;
    }
    tbv::bridge::suppressWriteProgress(was);
    return ok;
}

// The envelope of one message: RSET, MAIL FROM and RCPT TO for every recipient of the lists. A
// server that wants a login first (530, or 550 before one) gets one, once, and the envelope starts
// again. T when the server took it all; otherwise NIL, the server's refusal (or ours) on the stream
// and, for a refused recipient, on its address.
long sendEnvelope(SENDSTREAM *stream, char *type, ADDRESS *from, std::initializer_list<ADDRESS *> lists)
{
    bool recipients = false;
    for (ADDRESS *list : lists)
        recipients = recipients || list;
    if (!recipients) {
        setError(stream, SMTPHARDERROR, "No recipients specified");
        return NIL;
    }
    bool loggedIn = false;
    for (;;) {
        if (!loggedIn)
            smtp_send(stream, const_cast<char *>("RSET"), NIL);
        std::string command = "FROM:<";
        if (from && from->mailbox && from->host && strlen(from->mailbox) <= kMaxLocalPart
            && strlen(from->host) <= kMaxDomain) {
            char quoted[MAILTMPLEN] = "";
            rfc822_cat(quoted, from->mailbox, NIL);
            command += quoted;
            command += "@";
            command += from->host;
        }
        command += ">";
        auto &esmtp = stream->protocol.esmtp;
        if (esmtp.ok) {
            if (esmtp.eightbit.ok && esmtp.eightbit.want)
                command += " BODY=8BITMIME";
            if (esmtp.dsn.ok && esmtp.dsn.want) {
                command += esmtp.dsn.full ? " RET=FULL" : " RET=HDRS";
                if (esmtp.dsn.envid) {
                    char envid[MAILTMPLEN];
                    snprintf(envid, sizeof envid, " ENVID=%.100s", esmtp.dsn.envid);
                    command += envid;
                }
            }
        }
        // A refused sender is a refusal whatever follows: a server that then takes the recipients
        // and the data has still not accepted the message.
        bool wantsLogin = false;
        switch (smtp_send(stream, type, command.data())) {
        case SMTPOK:
            break;
        case SMTPUNAVAIL:
        case SMTPWANTAUTH:
        case SMTPWANTAUTH2:
            if (!esmtp.auth || loggedIn)
                return NIL;
            wantsLogin = true;
            break;
        default:
            return NIL;
        }
        long error = NIL;
        for (ADDRESS *list : lists)
            if (list && !wantsLogin)
                wantsLogin = smtp_rcpt(stream, list, &error); // T: a recipient was refused before a login
        if (wantsLogin && loggedIn)
            return NIL; // the login did not change the server's mind
        if (!wantsLogin && error) {
            smtp_send(stream, const_cast<char *>("RSET"), NIL);
            setError(stream, SMTPHARDERROR, "One or more recipients failed");
            return NIL;
        }
        if (!wantsLogin)
            return LONGT;
        char tmp[MAILTMPLEN];
        NETMBX mb;
        const bool ssl = stream->netstream->dtb == &tbv_ssldriver;
        snprintf(tmp, sizeof tmp, "{%.200s/smtp%s}<none>",
                 mail_parameters(NIL, GET_TRUSTDNS, NIL)
                     ? (mail_parameters(NIL, GET_SASLUSESPTRNAME, NIL) ? net_remotehost(stream->netstream)
                                                                        : net_host(stream->netstream))
                     : stream->host,
                 ssl ? "/ssl" : "");
        smtp_send(stream, const_cast<char *>("RSET"), NIL);
        mail_valid_net_parse(tmp, &mb);
        if (!smtp_auth(stream, &mb, tmp))
            return NIL;
        loggedIn = true;
    }
}

// The final dot and the server's verdict on the message.
long endData(SENDSTREAM *stream)
{
    // The application may still stop here: without the final dot the server drops the message.
    // An abort closes the connection as a broken one would: the server is still reading data.
    if (const mailabort_t abortHook = tbv::bridge::abortHook(); abortHook && abortHook()) {
        smtp_fake(stream, const_cast<char *>("SMTP connection aborted"));
        return NIL;
    }
    return smtp_send(stream, const_cast<char *>("."), NIL) == SMTPOK ? LONGT : NIL;
}

} // namespace

long smtp_mail_rfc822(SENDSTREAM *stream, char *type, char *text, ADDRESS *from, ADDRESS *to)
{
    if (!stream || !stream->netstream)
        return NIL;
    if (!sendEnvelope(stream, type, from, {to}))
        return NIL;
    if (smtp_send(stream, const_cast<char *>("DATA"), NIL) != SMTPREADY)
        return NIL;
    // (smtp_fake would also close the connection: only the reply is preset here.)
    setError(stream, SMTPSOFTFATAL, "SMTP connection went away!");
    if (!writeData(stream, text))
        return NIL;
    return endData(stream);
}

long tbv_smtp_mail(SENDSTREAM *stream, char *type, ENVELOPE *env, BODY *body)
{
    if (!stream || !stream->netstream || !env)
        return NIL;
    if (!sendEnvelope(stream, type, env->return_path ? env->return_path : env->from, {env->to, env->cc, env->bcc}))
        return NIL;
    if (smtp_send(stream, const_cast<char *>("DATA"), NIL) != SMTPREADY)
        return NIL;
    setError(stream, SMTPSOFTFATAL, "SMTP connection went away!");
    // The library's SMTP writer: dot-stuffing, and the write progress of the drivers.
    char buffer[SENDBUFLEN + 1];
    RFC822BUFFER buf;
    buf.f = smtp_soutr;
    buf.s = stream->netstream;
    buf.beg = buf.cur = buffer;
    buf.end = buffer + SENDBUFLEN;
    buffer[SENDBUFLEN] = '\0';
    const auto &esmtp = stream->protocol.esmtp;
    if (!tbv_rfc822_output(&buf, env, body, esmtp.eightbit.ok && esmtp.eightbit.want)) {
        smtp_fake(stream, const_cast<char *>("SMTP connection broken (message data)"));
        return NIL;
    }
    return endData(stream);
}

// SMTP sending of a prepared RFC 822 text over the library's exported SMTP functions.
#include "cclient-ext/BridgeInternal.h"

#include <cstring>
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

// Writes the text line by line, doubling a leading "."; progress counts the text's own bytes.
long writeData(SENDSTREAM *stream, const char *text)
{
    const bool was = tbv::bridge::suppressWriteProgress(true);
    const mailwriteprogress_t progress = tbv::bridge::writeProgressHook();
    long ok = LONGT;
    const char *p = text;
    while (ok && *p) {
        const char *lf = strstr(p, "\r\n");
        const size_t length = lf ? (lf - p) + 2 : strlen(p);
        if (*p == '.')
            ok = net_sout(stream->netstream, const_cast<char *>("."), 1);
        if (ok)
            ok = net_sout(stream->netstream, const_cast<char *>(p), length);
        if (ok && progress)
            progress(length);
        p += length;
    }
    // A text without a final line end still needs one before the closing dot.
    if (ok && p > text && !(p - text >= 2 && p[-2] == '\r' && p[-1] == '\n'))
        ok = net_sout(stream->netstream, const_cast<char *>("\r\n"), 2);
    tbv::bridge::suppressWriteProgress(was);
    return ok;
}

} // namespace

long smtp_mail_rfc822(SENDSTREAM *stream, char *type, char *text, ADDRESS *from, ADDRESS *to)
{
    if (!stream || !stream->netstream)
        return NIL;
    if (!to) {
        setError(stream, SMTPHARDERROR, "No recipients specified");
        return NIL;
    }
    long error = NIL;
    long retry = NIL;
    char tmp[MAILTMPLEN];
    do {
        smtp_send(stream, const_cast<char *>("RSET"), NIL);
        if (retry) {
            NETMBX mb;
            const bool ssl = stream->netstream->dtb == &tbv_ssldriver;
            snprintf(tmp, sizeof tmp, "{%.200s/smtp%s}<none>",
                     mail_parameters(NIL, GET_TRUSTDNS, NIL)
                         ? (mail_parameters(NIL, GET_SASLUSESPTRNAME, NIL) ? net_remotehost(stream->netstream)
                                                                            : net_host(stream->netstream))
                         : stream->host,
                     ssl ? "/ssl" : "");
            mail_valid_net_parse(tmp, &mb);
            if (!smtp_auth(stream, &mb, tmp))
                return NIL;
            retry = NIL;
        }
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
                    snprintf(tmp, sizeof tmp, " ENVID=%.100s", esmtp.dsn.envid);
                    command += tmp;
                }
            }
        }
        switch (smtp_send(stream, type, command.data())) {
        case SMTPUNAVAIL:
        case SMTPWANTAUTH:
        case SMTPWANTAUTH2:
            if (esmtp.auth)
                retry = T;
            [[fallthrough]];
        case SMTPOK:
            break;
        default:
            return NIL;
        }
        if (!retry)
            retry = smtp_rcpt(stream, to, &error);
        if (!retry && error) {
            smtp_send(stream, const_cast<char *>("RSET"), NIL);
            setError(stream, SMTPHARDERROR, "One or more recipients failed");
            return NIL;
        }
    } while (retry);
    if (smtp_send(stream, const_cast<char *>("DATA"), NIL) != SMTPREADY)
        return NIL;
    // (smtp_fake would also close the connection: only the reply is preset here.)
    setError(stream, SMTPSOFTFATAL, "SMTP connection went away!");
    if (!writeData(stream, text))
        return NIL;
    // The application may still stop here: without the final dot the server drops the message.
    // An abort closes the connection as a broken one would: the server is still reading data.
    if (const mailabort_t abortHook = tbv::bridge::abortHook(); abortHook && abortHook()) {
        smtp_fake(stream, const_cast<char *>("SMTP connection aborted"));
        return NIL;
    }
    return smtp_send(stream, const_cast<char *>("."), NIL) == SMTPOK ? LONGT : NIL;
}

// The library's authenticators (CRAM-MD5, PLAIN, LOGIN), each wrapped so that an IMAP or SMTP login
// ends at a refused password unless the receiver gives another.
//
// The library's own loops send AUTHENTICATE (or AUTH) again after a refusal, ask for a password only
// once that command is out and cancel it when none comes, and then start the next mechanism: one
// refused password counted two or more times by the server. Here, once the server has answered a
// password, the receiver is asked at once (passwordAfterRefusal); without another password the
// login ends with nothing more on the wire than LOGOUT or QUIT. Our POP3 driver runs its own loop.
// SMTP challenges are read through a guard (smtpChallenge).
#include "cclient-ext/BridgeInternal.h"

#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

namespace {

constexpr long SMTPAUTHED = 235;
constexpr long SMTPAUTHREADY = 334;

// The server's words when the line is a tagged IMAP refusal ("TAG NO text", "TAG BAD text").
std::optional<std::string> imapRefusal(const std::string &line)
{
    const size_t space = line.find(' ');
    if (line.empty() || line[0] == '*' || line[0] == '+' || space == std::string::npos)
        return std::nullopt;
    const std::string rest = line.substr(space + 1);
    for (const char *status : {"NO", "BAD"}) {
        const size_t n = strlen(status);
        if (rest.size() >= n && !strncasecmp(rest.c_str(), status, n) && (rest.size() == n || rest[n] == ' '))
            return rest.size() > n ? rest.substr(n + 1) : std::string();
    }
    return std::nullopt;
}

// The SMTP server's reply when it refused the login (a 4xx or 5xx code).
std::optional<std::string> smtpRefusal(const SENDSTREAM *stream)
{
    if (stream->replycode == SMTPAUTHED || stream->replycode < 400)
        return std::nullopt;
    return std::string(stream->reply ? stream->reply : "");
}

// The library's SMTP challenge reads the text after "334 " without looking at the reply's length: a
// bare "334" would have it read past the reply. That one is an empty challenge.
void *smtpChallenge(void *s, unsigned long *len)
{
    const auto *stream = static_cast<SENDSTREAM *>(s);
    if (stream->replycode == SMTPAUTHREADY && (!stream->reply || strlen(stream->reply) < 4)) {
        *len = 0;
        return fs_get(1);
    }
    return smtp_challenge(s, len);
}

// The SMTP library goes on to the next mechanism whatever the trial count says: the connection
// ends here, as the library's own close would end it.
void endSmtp(SENDSTREAM *stream)
{
    smtp_send(stream, const_cast<char *>("QUIT"), nullptr);
    if (stream->netstream)
        net_close(stream->netstream);
    stream->netstream = nullptr;
}

template <AUTHENTICATOR *Library>
long clientOnce(authchallenge_t challenger, authrespond_t responder, char *service, NETMBX *mb, void *stream,
                unsigned long *trial, char *user)
{
    const bool imap = !strcmp(service, "imap"), smtp = !strcmp(service, "smtp");
    const int given = tbv::bridge::passwordsGiven();
    std::string last;
    tbv::bridge::captureLines(&last);
    tbv::bridge::noteAuthenticatorRunning(true);
    const long ok = Library->client(smtp ? smtpChallenge : challenger, responder, service, mb, stream, trial, user);
    tbv::bridge::noteAuthenticatorRunning(false);
    tbv::bridge::captureLines(nullptr);
    if ((!imap && !smtp) || !ok || !*trial || tbv::bridge::passwordsGiven() == given)
        return ok; // no password went out, or the library ends the login anyway
    const std::optional<std::string> refusal =
        imap ? imapRefusal(last) : smtpRefusal(static_cast<SENDSTREAM *>(stream));
    if (!refusal || tbv::bridge::passwordAfterRefusal(mb, *refusal))
        return ok;
    *trial = 0; // the library's "cancelled", reported as the refusal
    if (smtp)
        endSmtp(static_cast<SENDSTREAM *>(stream));
    return ok;
}

// Copies of the library's authenticators with our client; the library links them into its list.
AUTHENTICATOR g_authenticators[3];

} // namespace

void tbv::bridge::linkAuthenticators()
{
    const std::pair<AUTHENTICATOR *, authclient_t> linked[] = {
        {&auth_md5, clientOnce<&auth_md5>}, {&auth_pla, clientOnce<&auth_pla>}, {&auth_log, clientOnce<&auth_log>}};
    for (size_t i = 0; i < std::size(linked); ++i) {
        g_authenticators[i] = *linked[i].first;
        g_authenticators[i].client = linked[i].second;
        g_authenticators[i].server = nullptr;
        g_authenticators[i].next = nullptr;
        auth_link(&g_authenticators[i]);
    }
}

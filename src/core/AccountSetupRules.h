#pragma once
// The rules that setting up an account follows, shared by the account wizard, the accounts pane and
// the provider list: what counts as an e-mail address, a server address and a port, the default port
// of each kind of server and connection, and which connection a server test recommends. Pure
// functions; any thread.
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tbv {

// "local@label.rest": a non-empty local part, an "@", a non-empty label, a "." and more text (white
// space around the parts is skipped).
bool validateEmailAddress(const QString &text);

// A host the mail library may be given: a name of one or more labels ("localhost", "mail.example.org";
// labels of letters, digits and "-", a label may begin with a digit, not all digits), four dotted
// numbers, or a bracketed IPv6 literal ("[::1]"). Anything else, including characters that would
// reach the connection string, is refused.
bool validateServerAddress(const QString &text);

// A port as typed: empty means "the default" (0); otherwise 1 to 65535. nullopt: not a port.
std::optional<int> parsePort(const QString &text);

// Default ports: incoming IMAP 143 (993 with TLS from the start), POP 110 (995); outgoing 25 (465).
// STARTTLS keeps the plain port.
int defaultIncomingPort(int accountType, int secureConnectionType);
int defaultOutgoingPort(int secureConnectionType);
// The port field after a change of type or security: a port of 0 or one of the page's standard
// ports follows the default; a port the user chose stays.
int refreshedIncomingPort(int currentPort, int accountType, int secureConnectionType);
int refreshedOutgoingPort(int currentPort, int secureConnectionType);

// What a server test found: the safest connection that answered. TLS from the start before
// STARTTLS; a plain connection is never chosen here, only reported (plainOnly), for the caller to
// warn about and have the user confirm.
struct DiscoveredConnection {
    int secureConnectionType = 0; // 0: nothing usable found
    int port = 0;
    bool plainOnly = false;       // only an unencrypted connection answered, on plainPort
    int plainPort = 0;
    bool untrustedCertificate = false;
};
DiscoveredConnection chooseDiscoveredConnection(const QVariantMap &response);

// How the provider table is looked up: the address trimmed and lower-cased; the local part is the
// text before the first "@", the key the text from that "@" to a "[" or the end.
struct ProviderLookup {
    QString address;
    QString localPart;
    QString domainKey; // empty when there is no "@"
};
ProviderLookup providerLookupForAddress(const QString &emailText);

// The outgoing server guessed from the incoming one: "pop." or "imap." (as written, lower case)
// becomes "mail."; anything else is copied.
QString guessOutgoingServer(const QString &incomingServer);

} // namespace tbv

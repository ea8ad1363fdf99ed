#pragma once
// The keys accounts and outgoing servers are stored and found under (mailbox rows, sessions,
// settings). Any thread.
#include <QString>

namespace tbv {

// The key an account's or outgoing server's records are stored and found under:
// "imap://user@host/", "pop://…", "smtp://…" (user as escapeForURL gives it), with ":port" after
// the host when port is not one of the protocol's standard ports (plain or TLS; 0 or less: none).
// Servers on their standard ports keep the port-less keys they always had, so stored data reads
// as before; two servers that differ only in another port never share one.
QString serverKey(const QString &scheme, const QString &escapedUser, const QString &host, int port);
// Whether port is one of the protocol's standard ones ("imap": 143 and 993, "pop": 110 and 995,
// "smtp": 25, 465 and 587), which keys leave out; false for 0 or less.
bool isStandardServerPort(const QString &scheme, int port);
// The key as it was written before keys named any port.
QString portlessServerKey(const QString &key);

} // namespace tbv

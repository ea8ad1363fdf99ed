// The test servers as the mail-library tests see them, through plain C++ (the bridge tests cannot
// include Qt headers). PeerFixture.cpp wraps tests/support/Peers.h.
#pragma once

#include <string>
#include <vector>

namespace peer {

struct Info {
    std::string host;    // the name on the servers' certificate
    unsigned imap = 0, imaps = 0, pop3 = 0, pop3s = 0, smtp = 0, smtps = 0;
    std::string user, password;
    std::string caFile;  // the test CA
};

Info info();
// Empty while the servers run; otherwise why a test that needs them cannot run, in one line.
std::string notRunning();
// Empties the user's mailboxes; puts a message into INBOX.
bool reset(const std::string &user);
bool deliver(const std::string &user, const std::string &message);
// The servers present certificate `name` (localhost, newkey, wronghost, otherca-localhost, ...)
// until the scope ends, then the normal one again.
class Certificate {
public:
    explicit Certificate(const std::string &name);
    ~Certificate();
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

struct SinkMessage {
    std::string data;
    std::string mailFrom;
    std::vector<std::string> rcptTos;
};
void clearSink();
std::vector<SinkMessage> waitForSink(int count, int timeoutMs = 60000);

} // namespace peer

/*
 * Turns the Qt-based helpers for the test servers into plain C++ calls: strings cross as
 * std::string, and a RunResult shrinks to its ok flag, so its error text is not passed on.
 */
#include "support/PeerFixture.h"

#include "support/Peers.h"

namespace peer {

Info info()
{
    // One call reads the ports file once, so all six numbers come from the same state; they are 0
    // when the file is missing.
    const auto ports = tbv::peers::ports();
    Info i;
    i.host = tbv::peers::kHost;
    i.imap = ports.imap;
    i.imaps = ports.imaps;
    i.pop3 = ports.pop3;
    i.pop3s = ports.pop3s;
    i.smtp = ports.smtp;
    i.smtps = ports.smtps;
    i.user = tbv::peers::kUser;
    i.password = tbv::peers::kPassword;
    i.caFile = tbv::peers::caFile().toStdString();
    return i;
}

std::string notRunning()
{
    return tbv::peers::notRunning().toStdString();
}

bool reset(const std::string &user)
{
    return tbv::peers::resetMailboxes(QString::fromStdString(user)).ok;
}

bool deliver(const std::string &user, const std::string &message)
{
    return tbv::peers::deliver(QString::fromStdString(user), QByteArray::fromStdString(message)).ok;
}

Certificate::Certificate(const std::string &name) : m_ok(tbv::peers::useCert(QString::fromStdString(name)).ok) {}

// Switches back even when the constructor's switch failed.
Certificate::~Certificate()
{
    tbv::peers::useCert(QString::fromLatin1(tbv::peers::kCertNormal));
}

void clearSink()
{
    tbv::peers::clearSink();
}

// May return fewer messages than `count` after the timeout, or more if they were already there.
std::vector<SinkMessage> waitForSink(int count, int timeoutMs)
{
    std::vector<SinkMessage> result;
    for (const auto &m : tbv::peers::waitForSinkMessages(count, timeoutMs)) {
        SinkMessage s{m.data.toStdString(), m.mailFrom.toStdString(), {}};
        for (const auto &r : m.rcptTos)
            s.rcptTos.push_back(r.toStdString());
        result.push_back(s);
    }
    return result;
}

} // namespace peer

#pragma once
// The certificate step: a server certificate that did not validate is shown with its host, the
// reason and its SHA-256 fingerprint, with Trust and Cancel; Trust pins that certificate for the host.
// One step for the account set-up (the wizard and the Accounts pane's Discover) and for running
// sessions. A running session's refused host waits for the answer, asked once (the connections
// below try nothing meanwhile); after Trust the accounts on that host check their mail at once,
// after Cancel they wait until the user asks again (Get Mail, or a change of the account's server
// settings).
//
// Threads: main thread only. Without services nothing is known and nothing can be trusted.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace tbv::shell {

struct UntrustedCertificate {
    QString host;
    QString reason;
    QString fingerprint; // SHA-256, hexadecimal pairs separated by colons
};

class CertificateTrust {
public:
    // What the step needs of the trust store below; the composition root gives it.
    struct Services {
        std::function<std::optional<UntrustedCertificate>(const QString &host)> rejected;
        std::function<bool(const QString &host, const QString &fingerprint)> pin; // also ends the wait
        std::function<bool(const QString &host)> waiting;
        std::function<void(const QString &host)> release;
    };
    static void setServices(Services services);

    // Asks about the certificate last refused for host; true when the user trusted it and it is
    // pinned now. Nothing known about host: the user is told so and nothing is pinned.
    static bool askToTrust(const QString &host);
    // A running session's connection to host refused its certificate (the host waits now).
    static void connectionRefused(const QString &host);
    // True while host waits for the user's answer.
    static bool isWaiting(const QString &host);
    // The user asks for host again: a waiting host is tried once more (and asked about again when
    // the certificate is still refused).
    static void userRetries(const QString &host);
    // For work that failed on host's refused certificate (a send): done gets the user's answer once
    // it is given, to the question on the screen or, when none is, to one asked now. One question
    // about a host is on the screen at a time, and nothing else about that work is shown meanwhile.
    static void whenDecided(const QString &host, std::function<void(bool trusted)> done);
    // The answers given about host's certificates in this run: work that failed on the certificate
    // goes on at once when a Trust came after it began, and is not asked about again when a Cancel did.
    struct Answers {
        int given = 0;
        int trusted = 0;
    };
    static Answers answers(const QString &host);

    // A send through host that did not go out, ended with the answers taken when it began: true
    // when the certificate takes it over, so that its question alone is in front of the user. A
    // Trust given since the send began runs sendAgain at once; a certificate waiting for the user
    // is asked about (once, with any other work on that host) and Trust runs sendAgain, Cancel
    // showFailure. False: the failure is not the certificate's, the caller reports it as usual.
    static bool takeOverFailedSend(const QString &host, const Answers &atStart, const std::function<void()> &sendAgain,
                                   const std::function<void()> &showFailure);
    // takeOverFailedSend for a window's controller: both answers run only while owner lives, and
    // showFailure runs at once when the failure is not the certificate's.
    static void reportFailedSend(QObject *owner, const QString &host, const Answers &atStart,
                                 std::function<void()> sendAgain, std::function<void()> showFailure);
    // Try Again after a failed send: a host whose certificate waits is asked about once more.
    static void sendTriedAgain(const QString &host);
};

// The set-up's word when a server test found no connection at all (why: the test's reason, if any).
void alertNothingDiscovered(const QString &why);

} // namespace tbv::shell

/*
 * Turns a refused server certificate into one question per host and hands the answer to the work
 * that depends on it. Refusals and failed sends lead to decide, which runs askToTrust, counts the
 * answer, starts a mail check on the matching accounts after a Trust and then calls the waiting
 * callbacks. A send compares the counters taken at its start with the present ones to learn
 * whether an answer came meanwhile. The trust store is reached through the functions given to
 * setServices, any of which may be empty. Tables are keyed by the lowercased host.
 */
#include "shell/CertificateTrust.h"

#include "core/Log.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <mutex>

namespace tbv::shell {

namespace {

// Guards s_services only; the tables below rely on the main thread instead.
std::mutex s_lock;
CertificateTrust::Services s_services;
QSet<QString> s_asking; // hosts whose question is on the screen
QHash<QString, QList<std::function<void(bool)>>> s_waiters; // work waiting for that answer
QHash<QString, CertificateTrust::Answers> s_answers;         // per host

CertificateTrust::Services services()
{
    // Hands out a copy, so the callbacks run after the lock is released; one that called
    // setServices while it was held would deadlock.
    std::lock_guard l(s_lock);
    return s_services;
}

} // namespace

void CertificateTrust::setServices(Services services)
{
    std::lock_guard l(s_lock);
    s_services = std::move(services);
}

bool CertificateTrust::askToTrust(const QString &host)
{
    assertMainThread("the question is a window");
    const Services s = services();
    const std::optional<UntrustedCertificate> refused = s.rejected ? s.rejected(host) : std::nullopt;
    const QString unknown = L("untrustedCertificateUnknownReason", "unknown");
    const bool known = refused && !refused->fingerprint.isEmpty();
    AlertRequest alert;
    alert.messageText = L("untrustedCertificateMessageText", "The certificate of %1 could not be verified").arg(host);
    // Both values go into one arg call, which replaces the placeholders in a single pass: a reason
    // that itself contains "%2" stays as it is.
    alert.informativeText = L("untrustedCertificateInformativeText",
                              "Reason: %1\nSHA-256 fingerprint: %2\n\nTrust it only when you know that this is your "
                              "server's own certificate; nothing is sent to the server until you do.")
                                .arg(refused && !refused->reason.isEmpty() ? refused->reason : unknown,
                                     known ? refused->fingerprint : unknown);
    alert.defaultButton = L("localizedCancelString", "Cancel");
    // Only a certificate whose fingerprint is known can be pinned.
    alert.alternateButton = known ? L("untrustedCertificateTrustButton", "Trust") : QString();
    // Testing known again keeps refused from being dereferenced below when it is empty, whatever
    // the alert returns.
    if (Alerts::run(alert) != AlertAlternateReturn || !known)
        return false;
    if (s.pin && s.pin(host, refused->fingerprint))
        return true;
    TBVLog("The certificate of %s could not be pinned", qUtf8Printable(host));
    return false;
}

namespace {

// Asks about host's certificate once and tells everything waiting for the answer.
void decide(const QString &host)
{
    const QString key = host.toLower();
    // Marked before the question opens: a second refusal of this host arriving while it is on the
    // screen is then dropped, and further work only joins the waiters.
    s_asking.insert(key);
    const bool trusted = CertificateTrust::askToTrust(host);
    s_asking.remove(key);
    // Taken out of the table before any callback runs, so one that asks about this host again
    // starts a new list and a new question.
    const QList<std::function<void(bool)>> waiters = s_waiters.take(key);
    // Looked up only after the question is over: another host's answer may add an entry meanwhile,
    // and references into a QHash do not survive an insertion.
    CertificateTrust::Answers &answers = s_answers[key];
    ++answers.given;
    if (trusted) {
        ++answers.trusted;
        // The accounts on that host check at once instead of at their next interval.
        for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts()) {
            if (account->serverAddress().compare(host, Qt::CaseInsensitive) != 0)
                continue;
            account->synchronizeMailMailboxesWithServer();
            account->synchronizeInboxWithServer();
        }
    } // else the host waits for the user to ask again
    for (const auto &done : waiters)
        done(trusted);
}

} // namespace

void CertificateTrust::connectionRefused(const QString &host)
{
    assertMainThread("the hosts being asked about are kept unguarded; sessions hand their refusal over");
    if (!s_asking.contains(host.toLower()))
        decide(host);
}

void CertificateTrust::whenDecided(const QString &host, std::function<void(bool trusted)> done)
{
    assertMainThread("the hosts being asked about are kept unguarded");
    const QString key = host.toLower();
    // Queued before the check because decide collects the list itself; when no question was open,
    // done has already run by the time this returns.
    s_waiters[key].append(std::move(done));
    if (!s_asking.contains(key))
        decide(host);
}

CertificateTrust::Answers CertificateTrust::answers(const QString &host)
{
    assertMainThread("the answers are kept unguarded");
    return s_answers.value(host.toLower());
}

bool CertificateTrust::takeOverFailedSend(const QString &host, const Answers &atStart,
                                          const std::function<void()> &sendAgain, const std::function<void()> &showFailure)
{
    if (host.isEmpty())
        return false;
    const Answers now = answers(host);
    // With {given 2, trusted 1} at the start, {3, 2} now means a Trust came since and the send is
    // repeated; {3, 1} means a Cancel, and the test below returns false. A Trust counts even if a
    // Cancel followed it.
    if (now.trusted > atStart.trusted) {
        sendAgain(); // refused on a certificate the user has trusted since
        return true;
    }
    // A Cancel given since the send began was the answer: that failure is told as it is.
    if (now.given != atStart.given || !isWaiting(host))
        return false;
    whenDecided(host, [sendAgain, showFailure](bool trusted) { trusted ? sendAgain() : showFailure(); });
    return true;
}

void CertificateTrust::reportFailedSend(QObject *owner, const QString &host, const Answers &atStart,
                                        std::function<void()> sendAgain, std::function<void()> showFailure)
{
    // The answer can come long after the window has closed. Each wrapper holds its own QPointer,
    // which turns null when owner is destroyed, and then does nothing.
    const QPointer<QObject> alive(owner);
    const auto guarded = [alive](std::function<void()> f) {
        return [alive, f = std::move(f)] {
            if (alive)
                f();
        };
    };
    const std::function<void()> showFailed = guarded(std::move(showFailure));
    if (!takeOverFailedSend(host, atStart, guarded(std::move(sendAgain)), showFailed))
        showFailed();
}

void CertificateTrust::sendTriedAgain(const QString &host)
{
    if (isWaiting(host))
        userRetries(host);
}

bool CertificateTrust::isWaiting(const QString &host)
{
    const Services s = services();
    return !host.isEmpty() && s.waiting && s.waiting(host);
}

void CertificateTrust::userRetries(const QString &host)
{
    const Services s = services();
    if (!host.isEmpty() && s.release)
        s.release(host);
}

void alertNothingDiscovered(const QString &why)
{
    AlertRequest alert;
    alert.messageText = L("unableToDiscoverMessageText", "Unable to discover server settings!");
    alert.informativeText = L("unableToDiscoverInformativeText",
                              "Tamblevor Mail was unable to determine your mail server's port and secure connection "
                              "settings.\n\nPlease check that you have entered the correct server address and try again "
                              "or check with your IT personnel or your ISP to determine your correct server settings.");
    if (!why.isEmpty())
        alert.informativeText += QStringLiteral("\n\n") + why;
    alert.defaultButton = L("localizedOKString", "OK");
    Alerts::run(alert);
}

} // namespace tbv::shell

/*
 * Gathers refusals posted as notifications and tells of them in one alert when a single-shot timer
 * runs out. The observer appends a row and its text to m_refused and restarts the timer; showAlert
 * turns each entry into a line, in order of arrival, and empties the list. List and timer have no
 * lock, so the notification must be posted on the main thread.
 */
#include "shell/RefusedMarksAlert.h"

#include "core/FolderLayoutKeys.h"
#include "core/NotificationNames.h"
#include "database/MessageReadQueries.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "shell/Alerts.h"

#include <QStringList>

#include <optional>
#include <utility>

namespace tbv::shell {

RefusedMarksAlert::RefusedMarksAlert(QObject *parent) : QObject(parent)
{
    // Starting a running timer replaces its wait: a refusal with more to come waits 10000 ms, and
    // a later one without cuts that to 400 ms.
    m_burst.setSingleShot(true);
    connect(&m_burst, &QTimer::timeout, this, &RefusedMarksAlert::showAlert);
    m_observer = ScopedObserver(QString::fromLatin1(kMessageFlagsRefusedNotification), nullptr, [this](const Notification &n) {
        Q_ASSERT_X(isMainThread(), "RefusedMarksAlert", "the timer and the list belong to the main thread");
        m_refused.append({n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedRowKey)).toLongLong(),
                          n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedTextKey)).toString()});
        // The burst goes on while the session has more marks to change (each may be refused too).
        m_burst.start(n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedMoreKey)).toBool() ? kPendingMs : kBurstMs);
    });
}

void RefusedMarksAlert::showAlert()
{
    if (m_refused.isEmpty())
        return;
    QStringList lines;
    for (const auto &[row, text] : std::as_const(m_refused)) {
        // A row without a headline keeps its line, under the placeholder subject.
        const std::optional<MessageHeadline> headline = MessageReadQueries::headline(row);
        const QString subject = headline && !headline->fullSubject.isEmpty()
                                    ? headline->fullSubject
                                    : L("refusedMarksNoSubject", "(no subject)");
        // One arg call fills both places, so a "%2" inside a subject stays as it is.
        lines << QStringLiteral("\u201C%1\u201D: %2").arg(subject, text);
    }
    m_refused.clear();
    AlertRequest alert;
    alert.messageText = L("refusedMarksTitle", "Marks not changed");
    alert.informativeText = L("refusedMarksText", "The server did not accept the new marks of these messages; they show "
                                                  "the marks the server keeps.")
                            + QStringLiteral("\n\n") + lines.join(u'\n');
    Alerts::show(alert);
}

} // namespace tbv::shell

/*
 * Gathers refused messages into bursts and shows one alert per burst, grouped by the server's
 * words. The derived classes observe their own notification and pass each row to refused(), which
 * keeps the list and sets the timer; when that runs out, showAlert groups the rows, has the
 * subjects read on the model's thread and shows the alert from the answer. Title and lead come
 * from the derived class, which may hold state about the burst until burstTold().
 */
#include "shell/RefusedMessagesAlert.h"

#include "core/FolderLayoutKeys.h"
#include "core/NotificationNames.h"
#include "database/MessageReadQueries.h"
#include "platform/Localized.h"
#include "models/ModelOperations.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace tbv::shell {

RefusedMessagesAlert::RefusedMessagesAlert(QObject *parent) : QObject(parent)
{
    m_burst.setSingleShot(true);
    connect(&m_burst, &QTimer::timeout, this, &RefusedMessagesAlert::showAlert);
}

// Every refusal restarts the timer with the shorter of its own wait and what is left of the
// burst's 10000 ms. At 3000 ms after the first, more gives min(10000, 7000) = 7000 and the last
// one min(400, 7000) = 400; at 9800 ms either gives 200. Past the limit left is 0, and the timer
// fires on the next pass of the event loop.
void RefusedMessagesAlert::refused(qint64 row, const QString &text, bool more)
{
    assertMainThread("the timer and the list are unguarded; sessions post refusals for the GUI thread");
    if (m_refused.isEmpty())
        m_sinceFirst.start();
    m_refused.append({row, text});
    // The burst goes on while the session has more to do (each may be refused too), but not past
    // kPendingMs from its first refusal.
    const qint64 left = std::max<qint64>(0, kPendingMs - m_sinceFirst.elapsed());
    m_burst.start(int(std::min<qint64>(more ? kPendingMs : kBurstMs, left)));
}

void RefusedMessagesAlert::showAlert()
{
    if (m_refused.isEmpty())
        return;
    // One line per reason, naming its messages: a refused folder refuses every message alike.
    QStringList reasons;
    // Runs parallel to reasons: rows[i] holds the messages refused for reasons[i], so both must
    // grow together. Rows 1, 2, 3 refused with A, B, A give reasons {A, B} and rows {{1, 3}, {2}}.
    QList<QList<qint64>> rows;
    for (const auto &[row, text] : std::as_const(m_refused)) {
        qsizetype at = reasons.indexOf(text);
        if (at < 0) {
            reasons << text;
            rows.append(QList<qint64>());
            at = reasons.size() - 1;
        }
        rows[at] << row;
    }
    // The empty list makes the next refusal the first of a new burst, with a new clock.
    m_refused.clear();
    AlertRequest alert;
    // Title and lead must be taken before burstTold(), which clears the flags RefusedCopiesAlert
    // chooses its title by.
    alert.messageText = title();
    alert.informativeText = lead();
    burstTold();
    // Only the named messages are read, on the model's thread: a refused folder may refuse hundreds.
    QList<qint64> named;
    for (const QList<qint64> &reasonRows : std::as_const(rows))
        named += reasonRows.mid(0, kNamedPerReason);
    // Both functions work on copies and do not capture this, so the answer can still be shown if
    // this object is gone by then.
    ModelOperations::query<QHash<qint64, QString>>(
        [named] {
            QHash<qint64, QString> subjects;
            for (const qint64 row : named)
                if (const std::optional<MessageHeadline> headline = MessageReadQueries::headline(row))
                    subjects.insert(row, headline->fullSubject);
            return subjects;
        },
        [alert, reasons, rows](const QHash<qint64, QString> &subjects) mutable {
            QStringList lines;
            for (qsizetype i = 0; i < reasons.size(); ++i) {
                QStringList quoted;
                for (qint64 row : rows[i].mid(0, kNamedPerReason)) {
                    // A row without a headline is absent from the hash; value() then gives an
                    // empty string, and the placeholder stands for it.
                    const QString subject = subjects.value(row);
                    quoted << QStringLiteral("\u201C%1\u201D").arg(subject.isEmpty() ? L("refusedMarksNoSubject", "(no subject)") : subject);
                }
                QString line = quoted.join(QStringLiteral(", "));
                // With 23 rows for one reason, 10 are named and " and 13 more" follows.
                if (rows[i].size() > kNamedPerReason)
                    line += L("refusedMessagesMore", " and %1 more").arg(rows[i].size() - kNamedPerReason);
                lines << QStringLiteral("%1: %2").arg(line, reasons[i]);
            }
            alert.informativeText += QStringLiteral("\n\n") + lines.join(u'\n');
            Alerts::show(alert);
        });
}

RefusedMarksAlert::RefusedMarksAlert(QObject *parent) : RefusedMessagesAlert(parent)
{
    m_observer = ScopedObserver(QString::fromLatin1(kMessageFlagsRefusedNotification), nullptr, [this](const Notification &n) {
        refused(n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedRowKey)).toLongLong(),
                n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedTextKey)).toString(),
                n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedMoreKey)).toBool());
    });
}

QString RefusedMarksAlert::title() const { return L("refusedMarksTitle", "Marks not changed"); }

QString RefusedMarksAlert::lead() const
{
    return L("refusedMarksText", "The server did not accept the new marks of these messages; they show the marks the "
                                 "server keeps.");
}

RefusedCopiesAlert::RefusedCopiesAlert(QObject *parent) : RefusedMessagesAlert(parent)
{
    m_observer = ScopedObserver(QString::fromLatin1(kMessagesCopyMoveRefusedNotification), nullptr, [this](const Notification &n) {
        // One burst can set both flags, as they are only cleared once it is told; title() then
        // names copies and moves together.
        const bool copy = n.userInfo.value(QString::fromLatin1(kMessagesCopyMoveRefusedCopyKey)).toBool();
        (copy ? m_copies : m_moves) = true;
        // Keyed by the row number as decimal text. Rows without an entry share one fallback text,
        // so showAlert puts them on one line.
        const QVariantMap reasons = n.userInfo.value(QString::fromLatin1(kMessagesCopyMoveRefusedReasonsKey)).toMap();
        for (const QVariant &row : n.userInfo.value(QString::fromLatin1(kMessagesCopyMoveRefusedRowsKey)).toList()) {
            const QString why = reasons.value(QString::number(row.toLongLong())).toString();
            refused(row.toLongLong(), why.isEmpty() ? L("refusedCopiesNoReason", "no reason was given") : why,
                    n.userInfo.value(QString::fromLatin1(kMessageFlagsRefusedMoreKey)).toBool());
        }
    });
}

QString RefusedCopiesAlert::title() const
{
    if (m_copies && m_moves)
        return L("refusedCopiesAndMovesTitle", "Messages not copied or moved");
    return m_copies ? L("refusedCopiesTitle", "Messages not copied") : L("refusedMovesTitle", "Messages not moved");
}

QString RefusedCopiesAlert::lead() const
{
    return L("refusedCopiesText", "These messages did not go; they stay where they were.");
}

} // namespace tbv::shell

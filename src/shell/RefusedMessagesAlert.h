#pragma once
// Tells the user, in one alert per burst, of what a server refused to do with messages, each message
// named with the server's words. Marking or moving many messages of a folder deleted by another
// client meanwhile refuses each of them; one alert names them all. Main thread only.
//   RefusedMarksAlert: marks (read, answered, flagged, ...); each row was changed back by its session,
//     which announced it (kMessageFlagsRefusedNotification).
//   RefusedCopiesAlert: copies and moves the windows asked for; the messages stayed where they were
//     (kMessagesCopyMoveRefusedNotification).
#include "platform/NotificationCenter.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

namespace tbv::shell {

class RefusedMessagesAlert : public QObject {
public:
    // How long the alert waits after the last refusal for a straggler of the same burst, and how
    // long at most after the burst's first refusal, however much the session says is still to come:
    // work that keeps coming must not keep the user from learning of a refusal.
    static constexpr int kBurstMs = 400;
    static constexpr int kPendingMs = 10000;
    // The messages named for one reason; more are counted.
    static constexpr int kNamedPerReason = 10;

protected:
    explicit RefusedMessagesAlert(QObject *parent);
    void refused(qint64 row, const QString &text, bool more = false);
    // The alert's title and the sentence above the list, for the burst now told.
    virtual QString title() const = 0;
    virtual QString lead() const = 0;
    virtual void burstTold() {}

    ScopedObserver m_observer;

private:
    void showAlert();

    QTimer m_burst;
    QElapsedTimer m_sinceFirst; // since the burst's first refusal
    QList<QPair<qint64, QString>> m_refused; // message row, the server's words; in order
};

class RefusedMarksAlert : public RefusedMessagesAlert {
public:
    explicit RefusedMarksAlert(QObject *parent = nullptr);

private:
    QString title() const override;
    QString lead() const override;
};

class RefusedCopiesAlert : public RefusedMessagesAlert {
public:
    explicit RefusedCopiesAlert(QObject *parent = nullptr);

private:
    QString title() const override;
    QString lead() const override;
    void burstTold() override { m_copies = m_moves = false; }

    bool m_copies = false, m_moves = false; // what the burst holds
};

} // namespace tbv::shell

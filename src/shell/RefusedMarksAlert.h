#pragma once
// Tells the user, in one alert per burst, of the marks (read, answered, flagged, ...) that a server
// refused: each message's row was changed back by its session, which announced it with the server's
// words (kMessageFlagsRefusedNotification). Marking many messages of a folder deleted by another
// client meanwhile refuses each of them; one alert names them all. Main thread only.
#include "platform/NotificationCenter.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

namespace tbv::shell {

class RefusedMarksAlert : public QObject {
public:
    // How long the alert waits after the last refusal for a straggler of the same burst, and how
    // long at most while the session says more changes are still to come.
    static constexpr int kBurstMs = 400;
    static constexpr int kPendingMs = 10000;

    explicit RefusedMarksAlert(QObject *parent = nullptr);

private:
    void showAlert();

    ScopedObserver m_observer;
    QTimer m_burst;
    QList<QPair<qint64, QString>> m_refused; // message row, the server's words; in order
};

} // namespace tbv::shell

#pragma once
// Tells the user when settings (preferences, tags, signatures, accounts, rule settings) could not be
// written to their file: one alert per burst of failed writes, with the reason. The changes stay in
// effect and pending; the next write that can be made stores them. Made and used on the main thread;
// the failures may come from any.
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace tbv::shell {

class SettingsNotSavedAlert : public QObject {
public:
    // How long the alert waits after a failed write for the others of the same action (a save
    // asked for at once and the scheduled one after it).
    static constexpr int kBurstMs = 300;

    explicit SettingsNotSavedAlert(QObject *parent = nullptr);

private:
    void failed(const QString &reason);
    void showAlert();

    ScopedObserver m_observer;
    QTimer m_burst;
    QString m_reason; // of the burst not yet told
    bool m_showing = false;
};

} // namespace tbv::shell

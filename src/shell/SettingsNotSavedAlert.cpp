/*
 * Turns notifications of failed settings writes into one alert. The observer hands the reason over
 * to the main thread, where failed() keeps it and restarts a 300 ms timer, and showAlert runs the
 * alert when that ends.
 */
#include "shell/SettingsNotSavedAlert.h"

#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/SettingsWriteFailure.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"

#include <QPointer>

namespace tbv::shell {

SettingsNotSavedAlert::SettingsNotSavedAlert(QObject *parent) : QObject(parent)
{
    m_burst.setSingleShot(true);
    connect(&m_burst, &QTimer::timeout, this, &SettingsNotSavedAlert::showAlert);
    // Writes fail on whatever thread tried them: the window hears of it on the main thread.
    QPointer<SettingsNotSavedAlert> self(this);
    // The pointer is tested inside the handed-over call, since the object may have been destroyed
    // between the notification and that call.
    m_observer = ScopedObserver(QString::fromLatin1(kUserDefaultsWriteFailedNotification), nullptr, [self](const Notification &n) {
        const QString reason = n.userInfo.value(QStringLiteral("reason")).toString();
        runOnMainThread([self, reason] {
            if (self)
                self->failed(reason);
        }, false);
    });
}

void SettingsNotSavedAlert::failed(const QString &reason)
{
    assertMainThread("the burst's timer and reason are unguarded");
    // While the alert is up, later tries of the same changes fail alike.
    if (m_showing)
        return;
    // Only the last reason of a burst is kept and shown.
    m_reason = reason;
    m_burst.start(kBurstMs);
}

void SettingsNotSavedAlert::showAlert()
{
    if (m_reason.isEmpty() || m_showing)
        return;
    AlertRequest alert;
    alert.messageText = L("settingsNotSavedTitle", "Your settings could not be saved");
    alert.informativeText = L("settingsNotSavedText", "%1.\n\nThe changes apply until you quit, and are saved with "
                                                      "the next change once the file can be written.")
                                .arg(m_reason);
    alert.defaultButton = L("localizedOKString", "OK");
    // Reason and flag must change before the alert runs: failures that arrive while it is up then
    // find m_showing set and leave both reason and timer alone.
    m_reason.clear();
    m_showing = true;
    Alerts::run(alert);
    m_showing = false;
}

} // namespace tbv::shell

/*
 * Answers update checks locally: a background check leaves a log line and raises a counter, while
 * a requested one shows an alert. The two share no state, so they can come in any order.
 */
#include "shell/SoftwareUpdater.h"

#include "core/Log.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"

namespace tbv::shell {

SoftwareUpdater::SoftwareUpdater(QObject *parent) : QObject(parent) {}

void SoftwareUpdater::checkForUpdatesInBackground()
{
    assertMainThread("the delegate's timer asks it");
    // Counts the requests made, not updates found; backgroundChecks() reads it.
    ++m_backgroundChecks;
    TBVLog("Update check: this build has no update feed; nothing to check");
}

void SoftwareUpdater::checkForUpdates()
{
    assertMainThread("it answers with an alert");
    AlertRequest alert;
    alert.messageText = L("noUpdateFeedTitle", "No update feed");
    alert.informativeText = L("noUpdateFeedText",
                              "This copy of Tamblevor Mail has no update feed built in, so it cannot look for a newer "
                              "version itself. Newer versions come from where this one came from.");
    Alerts::show(alert);
}

} // namespace tbv::shell

#pragma once
// The application's updater: the delegate creates it at start, asks it for one background check a
// while after loading and, from Help > Check for Updates, for a check the user asked for. This build
// carries no update feed (no address to ask, no key to verify a download with), so neither check
// reaches the network: the background one is only logged, and the user's says so and where newer
// versions come from, in words true for every way of installing (a package, a build from source).
//
// Threads: main thread only (it shows an alert).
#include <QObject>

namespace tbv::shell {

class SoftwareUpdater : public QObject {
    Q_OBJECT
public:
    explicit SoftwareUpdater(QObject *parent = nullptr);

    void checkForUpdatesInBackground();
    void checkForUpdates();

    int backgroundChecks() const { return m_backgroundChecks; }

private:
    int m_backgroundChecks = 0;
};

} // namespace tbv::shell

#pragma once
// What the tags, messages and prc commands share: the data folder with its databases and its
// account records (see tbvtool::DataPlace), the whole stack over it through the composition root, and
// an IMAP account named by URL (stored records are taken as they are; a URL of no stored account
// makes one for this run). TBV_PASSWORD answers the account's own password; everything else (the
// sync key) is kept in the keychain.
#include "app/CompositionRoot.h"
#include "models/MailAccount.h"
#include "tools/tbvtool.h"

#include <QString>
#include <functional>
#include <memory>

namespace tbv {
class UserDefaults;
}

namespace tbvtool {

class ModelEnvironment {
public:
    ModelEnvironment();
    ~ModelEnvironment();
    // False with error set when DIR is not there (and may not be made), cannot be made, or the
    // stack does not start. moreRows adds a command's own rows (the windows' layer) before the start.
    bool start(const DataPlace &place, const QString &caFile, QString *error, bool mayCreate = true,
               const std::function<void(tbv::app::CompositionRoot &root)> &moreRows = {});
    // The account of an imap:// or imaps:// URL, with its session; null with error set. Without
    // startUp a new account does not begin reading its server (a tool that only writes through it
    // leaves the other installations' commands to the next reading).
    tbv::MailAccountPtr imapAccount(const QString &url, QString *error, bool startUp = true);
    // Writes the settings changed so far; false with why set when their file cannot be written
    // (the command then has not done what it was asked).
    [[nodiscard]] bool settingsWritten(QString *why);

private:
    std::unique_ptr<tbv::UserDefaults> m_defaults;
    std::unique_ptr<tbv::app::CompositionRoot> m_root;
};

// Runs the main thread's events until done() or the time is up; done() once more at the end.
bool pumpEventsUntil(const std::function<bool()> &done, int milliseconds);

// Waits (bounded) until the shared session has run what was queued on it so far (moves that
// deferral expiries and the clean-up of old command messages queued) and the commands to other
// installations are written; false when the time ran out.
bool waitForQueuedWork(int milliseconds);

} // namespace tbvtool

// The analyser's folder sheet unticking (and ticking again) an IMAP account of 2,000 mailboxes, on
// the GUI thread, against the least that change needs: one bound UPDATE of the account's mailbox
// rows plus writing the 2,000 paths to the defaults, in the same run (target: ratio at most 3). The
// click runs wholly on the GUI thread, so its time is also the longest GUI-thread stall, printed.
#include "app/CompositionRoot.h"
#include "bench/BenchTarget.h"
#include "core/MailFlags.h"
#include "models/Controllers.h"
#include "models/ModelManager.h"
#include "platform/UserDefaults.h"
#include "views/prefs/BrainFolderConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tbv;

namespace {

constexpr int kMailboxes = 2000;
// One turn here is an untick and a tick, so the loop in main makes ten clicks and each median is
// taken over ten samples.
constexpr int kTurns = 5;
// Ties three places together: the settings of the account made in main, the rows inserted for it,
// and the baseline's where clause. They must keep the same number.
constexpr int kAccountID = 77;

// Fills the existing mailboxes table through a connection of its own, all rows in one transaction.
// The first failing step clears ok, which ends the loop and skips the commit; closing the
// connection then rolls the rows back.
bool addMailboxes(const QString &folder, const QString &accountURL)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(QDir(folder).filePath("messages.db")).constData(), &db) != SQLITE_OK)
        return false;
    bool ok = sqlite3_exec(db, "begin", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *insert = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "insert into mailboxes (url, account_id, flags) values (?, ?, ?)", -1, &insert,
                                  nullptr) == SQLITE_OK;
    for (int i = 0; ok && i < kMailboxes; ++i) {
        // The name is padded to four digits and joined straight to the account's URL: i = 7 ends
        // in Folder0007, the last row in Folder1999.
        const QByteArray url = (accountURL + QStringLiteral("Folder%1").arg(i, 4, 10, QLatin1Char('0'))).toUtf8();
        // SQLite takes its own copy, because a reset keeps the bindings and this one would
        // otherwise outlive url.
        sqlite3_bind_text(insert, 1, url.constData(), url.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 2, kAccountID);
        sqlite3_bind_int(insert, 3, kMailboxSubscribed);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    // Must come before the close, which SQLite refuses while a statement is still open. A null
    // statement is accepted.
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The baseline: one bound UPDATE of the account's rows and the paths written once.
double baselineMs(const QString &folder, UserDefaults &defaults, const QVariantList &paths, bool exclude)
{
    // Started before the open, so connecting, any wait for a lock and the defaults write all count
    // towards the baseline.
    QElapsedTimer t;
    t.start();
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(QDir(folder).filePath("messages.db")).constData(), &db) != SQLITE_OK)
        return -1;
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *update = nullptr;
    // Only the one bit changes and the row's other flags stay. If the bit were 4, flags of 1 would
    // become 5 and then 1 again.
    const char *sql = exclude ? "update mailboxes set flags = flags | ? where account_id = ?"
                              : "update mailboxes set flags = flags & ~? where account_id = ?";
    bool ok = sqlite3_prepare_v2(db, sql, -1, &update, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_bind_int(update, 1, kMailboxBrainless);
        sqlite3_bind_int(update, 2, kAccountID);
        ok = sqlite3_step(update) == SQLITE_DONE;
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
    // A key of its own keeps the baseline out of the BrainlessFolders list that main reads at the
    // end.
    defaults.setObject(QStringLiteral("BaselineFolders"), exclude ? paths : QVariantList());
    ok = ok && defaults.synchronize();
    return ok ? t.nsecsElapsed() / 1e6 : -1;
}

// Takes a copy, so the caller's order survives the sort. For an even count it gives the upper
// middle value: of ten samples, the sixth smallest. Empty input gives -1.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // The platform and the folders below have to be in the environment before QApplication is
    // constructed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.filePath(QString::fromLatin1(var)).toUtf8());
    QApplication app(argc, argv);
    const QString folder = home.filePath("data");
    UserDefaults defaults(home.filePath("defaults.plist"));

    app::RootOptions options;
    options.dataFolder = folder;
    options.defaults = &defaults;
    options.lastLayer = app::Layer::Models;
    options.startStoredAccounts = false;
    app::CompositionRoot root(options);
    if (!root.start()) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(root.error()));
        return 1;
    }
    MailAccount::Settings s;
    s.name = "Bench";
    s.username = "bench";
    s.serverAddress = "127.0.0.1";
    s.accountType = kAccountTypeIMAP;
    s.objectID = kAccountID;
    MailAccountPtr account = MailAccount::accountWithSettings(s, false);
    MailAccountsController::sharedController()->addObjectWithoutStartUp(account, true);
    if (!addMailboxes(folder, account->urlString())) {
        std::fprintf(stderr, "cannot fill the mailboxes\n");
        return 1;
    }
    ModelManager &model = ModelManager::defaultManager();
    NodePtr accountNode = model.tbvObjectForTBVPath(QStringLiteral("/Accounts/Bench"));
    // A model showing fewer mailboxes would make the click cheaper than the printed figure claims,
    // so the run stops here.
    if (!accountNode || accountNode->childContainersCount() < kMailboxes) {
        std::fprintf(stderr, "the account has %d mailboxes\n", accountNode ? accountNode->childContainersCount() : -1);
        return 1;
    }
    // Collected ahead of the loop, so the baseline is not charged for building the list.
    QVariantList paths;
    for (const NodePtr &child : accountNode->childContainers())
        paths << child->tbvPath();

    views::BrainFolderConfigController sheet(nullptr, {model.tbvAccountsRoot()});
    QCheckBox *box = sheet.boxFor(accountNode.get());
    std::vector<double> ours, theirs;
    double longest = 0;
    for (int turn = 0; turn < kTurns * 2; ++turn) {
        const bool exclude = turn % 2 == 0;
        // Puts the box in its state after a click, outside the timing; the handler is then called
        // directly. Turn 0 unticks, turn 1 ticks again.
        box->setChecked(!exclude);
        QElapsedTimer t;
        t.start();
        sheet.setValueForSender(box, Qt::NoModifier);
        const double ms = t.nsecsElapsed() / 1e6;
        longest = std::max(longest, ms);
        ours.push_back(ms);
        theirs.push_back(baselineMs(folder, defaults, paths, exclude));
        // Events left pending by the turn run here, outside both timings.
        app.processEvents();
    }
    // The last turn, 9, is a tick, so this is the list as it stands after ticking the account
    // again.
    const auto brainless = defaults.array(QStringLiteral("BrainlessFolders"));
    std::printf("sheet: median %.1f ms a click over %d mailboxes (longest GUI-thread stall %.1f ms); "
                "baseline UPDATE + defaults write: median %.1f ms; %lld paths listed at the end\n",
                median(ours), kMailboxes, longest, median(theirs), qlonglong(brainless.size()));
    const bool met = bench::reportRatio("brain_sheet_untick_account", median(ours), median(theirs), 3.0);
    sheet.close();
    // 2 means the target was missed, while 1 is kept for a failed setup.
    return met ? 0 : 2;
}

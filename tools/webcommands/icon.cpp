// tbvtool icon --address ADDR [--data DIR] [--site URL]: the account icon of an e-mail address, as the
// folder pane would show it: the one kept in DIR/defaults.plist, else the site icon of the
// address's domain, fetched from its home page (or URL) and kept there.
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"

#include "core/AccountTypes.h"
#include "models/MailAccount.h"
#include "models/TBVAccountIconFetcher.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTextStream>

namespace {

// Checks the arguments, opens the settings, answers from a kept icon if there is one and fetches
// only otherwise. Standard output gets one line of three fields parted by tabs, ending in "stored"
// or "fetched".
int icon(const QStringList &args)
{
    tbvtool::ToolArguments options;
    if (!options.parse(args, {{"--address"}, {"--site"}, {"--data"}}))
        return tbvtool::usageError(QStringLiteral("icon"), options.error());
    if (!options.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("icon"), QStringLiteral("unexpected argument \"%1\"").arg(options.plain().first()));
    const QString address = options.value(QStringLiteral("--address"));
    if (address.isEmpty())
        return tbvtool::usageError(QStringLiteral("icon"), QStringLiteral("give --address ADDRESS"));
    QTextStream err(stderr);
    // Tested before the data place is resolved, so a mistyped address creates no folder.
    if (tbv::TBVAccountIconFetcher::accountDomainFromEmailAddress(address).isEmpty()) {
        err << "tbvtool icon: " << address << " has no mail domain (one \"@\" followed by a domain)\n";
        return tbvtool::kExitUsage;
    }
    // Stays an empty URL without --site and is passed to the fetcher like that.
    QUrl site;
    if (options.has(QStringLiteral("--site"))) {
        site = QUrl(options.value(QStringLiteral("--site")));
        if (!tbv::TBVAccountIconFetcher::isFetchableURL(site)) {
            err << "tbvtool icon: --site takes an http:// or https:// address, not \"" << options.value(QStringLiteral("--site")) << "\"\n";
            return tbvtool::kExitUsage;
        }
    }
    const tbvtool::DataPlace place = tbvtool::dataPlace(options.value(QStringLiteral("--data")));
    const QString data = place.folder;
    // Makes missing parent folders too, and succeeds when the folder is already there.
    if (!QDir().mkpath(data)) {
        err << "tbvtool icon: cannot create " << data << "\n";
        return tbvtool::kExitFailed;
    }
    // Passed to the fetcher by address, so it is declared first and destroyed after it.
    tbv::UserDefaults defaults(place.defaultsFile);
    // Made for this one call from the type and the address, not taken from the stored records, so
    // the address need not belong to an account that was set up.
    auto account = std::make_shared<tbv::MailAccount>();
    account->setAccountType(tbv::kAccountTypeIMAP);
    account->setEmailAddress(address);
    tbv::TBVAccountIconFetcher fetcher(account);
    fetcher.setDefaults(&defaults);
    fetcher.setSiteURL(site);

    QTextStream out(stdout);
    const QString domain = fetcher.accountDomain();
    // A null image means that no icon is kept. A kept one of 32 by 32 pixels prints the domain,
    // "32x32" and "stored", and the command ends without a fetch.
    if (const QImage stored = fetcher.icon(); !stored.isNull()) {
        out << domain << "\t" << stored.width() << "x" << stored.height() << "\tstored\n";
        return tbvtool::kExitOk;
    }
    QEventLoop loop;
    // Connected before the fetch starts, so that its end is not missed.
    QObject::connect(&fetcher, &tbv::TBVAccountIconFetcher::loadFinished, &loop, &QEventLoop::quit);
    fetcher.fetchIcon();
    // A fetch may be over before fetchIcon() returns. quit() does nothing to a loop that is not
    // running yet, so entering exec() then would wait for a signal that has already been sent.
    if (fetcher.loadingHiddenWebView())
        loop.exec(); // every request ends within its time-out
    // Success is judged by whether the fetcher now has an icon, not by the signal, which only says
    // that loading is over. lastError() supplies the reason when there is none.
    const QImage found = fetcher.icon();
    if (found.isNull()) {
        err << "tbvtool icon: no icon for " << domain << ": " << fetcher.lastError() << "\n";
        return tbvtool::kExitFailed;
    }
    out << domain << "\t" << found.width() << "x" << found.height() << "\tfetched\n";
    return tbvtool::kExitOk;
}

// No ToolApplication is registered with it, unlike the commands that show pages: this one runs
// with a plain QCoreApplication.
tbvtool::ToolCommand command(
    "icon", "--address ADDRESS [--data DIR] [--site URL]",
    "Prints the account icon of an e-mail address (its mail domain, the icon's width x height, and\n"
    "whether it was stored or fetched now). The icon kept in DIR/defaults.plist is used without any\n"
    "network access; else the domain's home page http://www.DOMAIN/ is loaded, the icon its last\n"
    "icon LINK names (else the site's /favicon.ico) is fetched and kept in DIR/defaults.plist.\n"
    "\n"
    "  --address ADDRESS  user@domain\n"
    "  --data DIR         the data folder whose defaults.plist keeps the icons (created when missing);\n"
    "                     without it the application's own settings keep them\n"
    "  --site URL         load this http:// or https:// page in place of http://www.DOMAIN/\n"
    "\n"
    "Only http and https are fetched (redirects included); each request ends after 15 s; pages are\n"
    "read up to 1 MiB, images up to 256 KiB and 256 x 256 pixels.\n"
    "\n"
    "Exit status: 0 an icon; 1 none found (with the reason); 2 wrong arguments.",
    icon);

} // namespace

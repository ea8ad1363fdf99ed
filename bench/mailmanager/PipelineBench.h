#pragma once
// What the pipeline's benches share: the account of the bench's dovecot with the product's layers
// started over a data folder as the tool starts them, and the machine's load for their figures.
#include "../sessions/SyncBench.h"
#include "tools/support/ToolAccount.h"

#include "app/CompositionRoot.h"
#include "sessions/IMAPSession.h"

#include <QFile>

#include <cstdio>
#include <functional>
#include <memory>

namespace tbv::bench {

inline QByteArray machineLoad()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// The URL of the bench's first user on its IMAPS port.
inline QString pipelineAccountURL(const SyncBench &bench)
{
    return QStringLiteral("imaps://%1@localhost:%2/").arg(bench.user(0), bench.value("TBV_IMAPS_PORT"));
}

struct PipelineAccount {
    std::shared_ptr<tbvtool::ToolAccount> account;
    std::unique_ptr<app::CompositionRoot> root;
    std::shared_ptr<sessions::IMAPSession> session;

    // The session first: the root stops what it started.
    void stop()
    {
        session.reset();
        if (root)
            root->stop();
    }
};

// The account's layers over the data folder, the options changed by `customize` first, started with
// the password of TBV_PASSWORD, and the account's session; false with the problem.
inline bool startPipelineAccount(const QString &url, const QString &data, const QString &caFile,
                                 const std::function<void(app::RootOptions &)> &customize, PipelineAccount &out,
                                 QString *problem)
{
    out.account = tbvtool::toolAccountFromURL(url, problem);
    if (!out.account)
        return false;
    app::RootOptions options = tbvtool::rootOptions(out.account, data, caFile);
    if (customize)
        customize(options);
    out.root = std::make_unique<app::CompositionRoot>(options);
    if (!tbvtool::startWithPassword(*out.root, *out.account, problem))
        return false;
    out.session = std::dynamic_pointer_cast<sessions::IMAPSession>(
        sessions::AccountSession::sessionForURL(out.account->urlString()));
    if (!out.session) {
        *problem = QStringLiteral("the account has no session");
        return false;
    }
    return true;
}

inline int failed(const char *bench, const char *what)
{
    std::fprintf(stderr, "%s: %s\n", bench, what);
    return 1;
}

} // namespace tbv::bench

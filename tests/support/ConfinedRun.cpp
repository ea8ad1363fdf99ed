/*
 * Splits one test between two processes, with an environment variable as the link. The parent, as
 * root, makes a folder, starts its own executable again for the current test and turns the outcome
 * into a test expectation. The child finds the variable set, goes straight to the body and reads
 * its root from it. Call enterConfined() before confinedRoot(), which is otherwise empty in a
 * process without the variable.
 */
#include "support/ConfinedRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace tbvtest {

namespace {
constexpr const char *kRootVariable = "TBV_CONFINED_ROOT";
constexpr uid_t kNobody = 65534;
// Lives until the next unconfined test replaces it or the process ends; its folder is deleted with
// it.
std::unique_ptr<QTemporaryDir> unconfinedRoot;
} // namespace

bool enterConfined()
{
    if (qEnvironmentVariableIsSet(kRootVariable))
        return true; // the confined child
    if (::geteuid() != 0) {
        unconfinedRoot = std::make_unique<QTemporaryDir>();
        return true;
    }
    std::string root = QDir::tempPath().toStdString() + "/tbv-confined-XXXXXX";
    // mkdtemp overwrites the XXXXXX in place, so root names the real folder from here on.
    if (!::mkdtemp(root.data())) {
        ADD_FAILURE() << "cannot make a temporary root";
        return false;
    }
    // mkdtemp gives the folder mode 0700, so without the change of owner the child could not enter
    // it.
    if (::chown(root.c_str(), kNobody, kNobody) != 0) {
        ADD_FAILURE() << "cannot give the temporary root to the unprivileged user";
        return false;
    }
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kRootVariable), QString::fromStdString(root));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(root));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(root));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(QString::fromStdString(root));
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(info->test_suite_name()),
                                                             QString::fromLatin1(info->name()))});
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    // Exit code 0 is not enough: a filter that matches nothing or a skipped test reports 0 passed.
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                && output.contains("[  PASSED  ] 1 test"))
        << "confined run failed:\n"
        << output.toStdString();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return false;
}

QString confinedRoot()
{
    if (qEnvironmentVariableIsSet(kRootVariable))
        return qEnvironmentVariable(kRootVariable);
    return unconfinedRoot ? unconfinedRoot->path() : QString();
}

} // namespace tbvtest

/*
 * Shrinks a disk by mounting a size-limited tmpfs in a mount namespace apart from the machine's,
 * in two ways. runOnSmallDisk forks, and the child makes the namespace, mounts and runs the body,
 * so the mount goes when it exits. enterPrivateMounts starts the test program again under unshare,
 * and an environment variable tells the new process that it is the child, where SmallDisk can then
 * mount over a folder.
 */
#include "support/SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbvtest {

namespace {
constexpr const char *kChildVariable = "TBV_PRIVATE_MOUNTS";

// Every mount made from here on stays in this namespace (the system's may be shared).
bool privateNamespace()
{
    // A new namespace inherits shared propagation, so the recursive private remount has to come
    // before any tmpfs, or that mount would still spread.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mountTmpfs(const QByteArray &where, const char *size)
{
    const QByteArray options = QByteArray("size=") + size;
    return ::mount("tmpfs", where.constData(), "tmpfs", 0, options.constData()) == 0;
}
} // namespace

int runOnSmallDisk(const QString &folder, const char *size, const std::function<int()> &body)
{
    if (::geteuid() != 0)
        return kNoSmallDisk;
    const QByteArray mountPoint = QFile::encodeName(folder);
    const pid_t child = ::fork();
    if (child < 0)
        return kNoSmallDisk;
    if (child == 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent. Only the low 8
        // bits of body's answer survive, so 256 would read as 0.
        if (!privateNamespace() || !mountTmpfs(mountPoint, size))
            ::_exit(kNoSmallDisk);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

QString fillDisk(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("filler"));
    QFile filler(path);
    if (filler.open(QIODevice::Append)) {
        // Flushing each block gets past QFile's buffer, so a full disk ends the loop at once; an
        // empty 64k disk takes at most 16 blocks.
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    return path;
}

PrivateMounts enterPrivateMounts()
{
    // Tested before anything else: the child is root too and would otherwise start itself again
    // without end.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return PrivateMounts::Child;
    if (::geteuid() != 0)
        return PrivateMounts::Unavailable;
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromLatin1(info->test_suite_name()),
                                                             QString::fromLatin1(info->name()))});
    if (!child.waitForStarted())
        return PrivateMounts::Unavailable;
    const bool finished = child.waitForFinished(300000);
    const QByteArray output = child.readAll();
    if (finished && output.contains("[  SKIPPED ] 1 test"))
        return PrivateMounts::Unavailable;
    // Exit code 0 alone proves little, since a filter that matches no test gives it too.
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                && output.contains("[  PASSED  ] 1 test"))
        << "the run in a private mount namespace failed:\n"
        << output.toStdString();
    return PrivateMounts::Parent;
}

SmallDisk::SmallDisk(const QString &folder, const char *size) : m_folder(folder)
{
    // Made aside, filled with what the folder holds, then moved over it: the code under test finds
    // its files where they were.
    QTemporaryDir aside;
    aside.setAutoRemove(false);
    const QByteArray asidePath = QFile::encodeName(aside.path());
    if (!aside.isValid() || !QDir().mkpath(folder) || !mountTmpfs(asidePath, size))
        return;
    std::error_code ec;
    std::filesystem::copy(QFile::encodeName(folder).toStdString(), asidePath.toStdString(),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    // Moved only after a complete copy, as the mount hides the folder's own files; contents too
    // large for size leave the folder as it was. MS_MOVE also fails under a shared parent mount,
    // hence the private namespace.
    m_mounted = !ec && ::mount(asidePath.constData(), QFile::encodeName(folder).constData(), nullptr, MS_MOVE, nullptr) == 0;
    if (!m_mounted)
        ::umount2(asidePath.constData(), MNT_DETACH);
    ::rmdir(asidePath.constData());
}

SmallDisk::~SmallDisk()
{
    // Detached, so that the folder below can be removed as usual by its owner.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

} // namespace tbvtest

// Imports a generated Thunderbird mailbox of 10,000 messages (about 41 MB) into an empty data folder
// with `tbvtool import run`, and in the same run turns the same mailbox into a Maildir with Python's
// mailbox module (the baseline) and with mb2md (Debian; it only splits, so it is the floor). Each must
// give 10,000 messages. Prints times, peak memory and the ratios (target: at most 0.5 of Python's time).
//   bench_import_thunderbird [MESSAGES]
#include "bench/BenchTarget.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The defaults are the state of a run that gave nothing: a command that timed out, could not start
// or was skipped keeps ok false and zeros, and main still prints it as a row.
struct Result {
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
    QString output;
};

// Runs a command under /usr/bin/time for its peak resident size.
Result measure(const QString &program, const QStringList &args, const QMap<QString, QString> &env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (auto it = env.cbegin(); it != env.cend(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    QTemporaryDir scratch;
    // GNU time writes its figure to this file through -o, so it doesn't mix with the command's own
    // output, which is read from the pipes below.
    const QString timeFile = scratch.filePath(QStringLiteral("time"));
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-f"), QStringLiteral("%M"),
                                                         QStringLiteral("-o"), timeFile, program} + args);
    Result r;
    // False on a timeout after 30 minutes and also when the program can't be started; either way
    // the caller gets the untouched defaults.
    if (!p.waitForFinished(30 * 60 * 1000))
        return r;
    r.seconds = timer.elapsed() / 1000.0;
    r.output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    // When the command fails, GNU time puts a line about the exit status before the figure, so the
    // last line is the one to parse. A missing file leaves the peak at 0.
    QFile t(timeFile);
    if (t.open(QIODevice::ReadOnly))
        r.peakKiB = QString::fromLatin1(t.readAll()).trimmed().split(u'\n').last().toLong();
    // time hands on the exit code of the command it ran, so this tests the measured program and
    // not just the wrapper.
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return r;
}

int filesBelow(const QString &folder, const QString &pattern = QString())
{
    int n = 0;
    // An empty pattern becomes an empty list, which QDirIterator takes as no name filter.
    QDirIterator it(folder, pattern.isEmpty() ? QStringList() : QStringList{pattern}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir scratch;
    const QString root = scratch.path();
    QProcess gen;
    gen.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TBV_IMPORT_FIXTURES_SCRIPT), root,
                                                   QStringLiteral("--big"), QString::number(messages)});
    // Nothing is timed yet: the three runs below all read the mailbox this script leaves, so
    // without it there is nothing to compare.
    if (!gen.waitForFinished(600000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "could not generate the mailbox\n");
        return 1;
    }
    const QString home = root + QStringLiteral("/big");
    const QString mbox = home + QStringLiteral("/.thunderbird/p/Mail/Local Folders/Big");
    std::printf("mailbox: %d messages, %.1f MB\n", messages, QFileInfo(mbox).size() / 1e6);

    const QString data = root + QStringLiteral("/data");
    // XDG_CONFIG_HOME points into the scratch folder, so the user's own settings neither change
    // the run nor are changed by it.
    const Result ours = measure(QStringLiteral(TBV_TBVTOOL),
                                {QStringLiteral("import"), QStringLiteral("run"), QStringLiteral("--home"), home,
                                 QStringLiteral("--data"), data, QStringLiteral("Thunderbird/bench/Local Folders")},
                                {{QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config")}});
    // The %20 is literally part of the folder's name on disk. Counting just *.eml leaves out
    // whatever else the tool keeps there.
    const int oursCount = filesBelow(data + QStringLiteral("/LOCAL_Local%20Folders"), QStringLiteral("*.eml"));

    const QString pyOut = root + QStringLiteral("/py");
    const Result python = measure(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import mailbox,sys\nsrc=mailbox.mbox(sys.argv[1])\ndst=mailbox.Maildir(sys.argv[2], create=True)\n"
                        "n=0\nfor m in src:\n    dst.add(m); n+=1\nprint(n)\n"),
         mbox, pyOut});
    // Maildir files have no fixed extension, so everything below the folder is counted.
    const int pyCount = filesBelow(pyOut);

    const QString mbOut = root + QStringLiteral("/mb2md");
    // Stays at its defaults when mb2md isn't installed; the count below is then 0 and the run can
    // still succeed.
    Result floor;
    if (QFileInfo::exists(QStringLiteral("/usr/bin/mb2md")))
        floor = measure(QStringLiteral("/usr/bin/mb2md"), {QStringLiteral("-s"), mbox, QStringLiteral("-d"), mbOut},
                        {{QStringLiteral("HOME"), root}});
    const int mbCount = filesBelow(mbOut);

    std::printf("%-28s %9s %10s %9s\n", "", "seconds", "peak MiB", "messages");
    std::printf("%-28s %9.2f %10.1f %9d%s\n", "tbvtool import run", ours.seconds, ours.peakKiB / 1024.0, oursCount,
                ours.ok ? "" : "  (failed)");
    std::printf("%-28s %9.2f %10.1f %9d%s\n", "python mailbox -> Maildir", python.seconds, python.peakKiB / 1024.0,
                pyCount, python.ok ? "" : "  (failed)");
    std::printf("%-28s %9.2f %10.1f %9d%s\n", "mb2md (floor)", floor.seconds, floor.peakKiB / 1024.0, mbCount,
                floor.ok ? "" : "  (failed or missing)");
    // A failed run never passes its measured time: ours becomes -1 and Python's 0. With Python at
    // 20 s, the tool may take 10 s.
    const bool met = tbv::bench::reportRatio("import_thunderbird_vs_python", ours.ok ? ours.seconds : -1,
                                             python.ok ? python.seconds : 0, 0.5);
    // Skipped at 0 seconds, which would divide by zero. This ratio is information and has no part
    // in the exit code.
    if (floor.seconds > 0)
        std::printf("ratio to mb2md:  %.2f\n", ours.seconds / floor.seconds);
    // mb2md's count matters only if it ran successfully; the other two must match in any case.
    const bool counts = oursCount == messages && pyCount == messages && (mbCount == messages || !floor.ok);
    if (!counts)
        std::printf("message counts differ from %d\n%s\n", messages, qPrintable(ours.output.right(2000)));
    return ours.ok && counts && met ? 0 : 1;
}

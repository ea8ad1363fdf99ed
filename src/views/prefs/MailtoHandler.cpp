/*
 * Finds out which program the desktop uses for mailto links and can register this one instead. The
 * desktop side is handled by the xdg-mime tool, while name, version and program are read from the
 * .desktop entry it names. makeDefault() writes our own entry when it is out of date, registers
 * it, and then asks current() whether the change took effect. Calls to xdg-mime block the calling
 * thread until the tool ends or the time limit passes.
 */
#include "views/prefs/MailtoHandler.h"

#include "core/Log.h"
#include "platform/WholeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <optional>

namespace tbv::views {

namespace {

// 20 seconds for xdg-mime to end; after a kill another second is allowed.
constexpr int kXdgTimeoutMs = 20000;
const QString kScheme = QStringLiteral("x-scheme-handler/mailto");

// Runs xdg-mime; the standard output when it ended well, else none.
std::optional<QString> xdgMime(const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(program, arguments);
    // Also false when the program could not be started, so that case ends here as well.
    if (!p.waitForFinished(kXdgTimeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        TBVLog("xdg-mime %s did not finish", qPrintable(arguments.value(0)));
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    // May be an empty string, which still counts as success: makeDefault() checks just that there
    // is a value, while current() needs the text.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The program's file name of an Exec line (its first word, quoted or not).
QString executableOf(const QString &exec)
{
    // For "/opt/my app/mail" %u with the quotes, the text up to the closing quote is taken and the
    // result is mail; /usr/bin/mail %u is cut at the first space and gives mail too.
    QString first = exec.trimmed();
    if (first.startsWith(u'"'))
        first = first.mid(1).section(u'"', 0, 0);
    else
        first = first.section(u' ', 0, 0);
    return QFileInfo(first).fileName();
}

// The program's path as an Exec line's first word: quoted only when it holds a reserved character
// (xdg-mime's own lookup of the handler's program does not unquote it).
QString quoted(const QString &path)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    if (std::none_of(path.cbegin(), path.cend(), [](QChar c) { return reserved.contains(c); }))
        return path;
    QString escaped = path;
    // The backslash must come first, or the backslashes added for the other characters would be
    // doubled. /opt/a$b/mail becomes "/opt/a\$b/mail" with the quotes.
    for (const char *c : {"\\", "\"", "`", "$"})
        escaped.replace(QLatin1String(c), QLatin1String("\\") + QLatin1String(c));
    return u'"' + escaped + u'"';
}

} // namespace

QString MailtoHandler::ownExecutable()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

QString MailtoHandler::ownVersion()
{
    return QCoreApplication::applicationVersion();
}

// Reads one desktop entry. A file that cannot be opened gives a Handler with all texts empty,
// which callers recognise by the empty desktopID or version.
MailtoHandler::Handler MailtoHandler::readEntry(const QString &path, const QString &desktopID)
{
    Handler h;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return h;
    bool inEntry = false;
    QString exec;
    // A handler's entry is small; a huge file is not one.
    const QList<QByteArray> lines = f.read(1 << 20).split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Keys count in the main group alone; other groups, such as those for extra actions,
            // can have a Name and Exec of their own that would replace the right ones.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inEntry || line.startsWith(u'#'))
            continue;
        const QString key = line.section(u'=', 0, 0).trimmed();
        // Takes everything after the first equals sign, so a value such as env A=1 mail stays
        // whole.
        const QString value = line.section(u'=', 1).trimmed();
        if (key == QLatin1String("Name"))
            h.name = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("X-Tamblevor-Version"))
            h.version = value;
        else if (key == QLatin1String("Icon"))
            h.iconName = value;
    }
    h.desktopID = desktopID;
    h.executable = executableOf(exec);
    // The pane shows this name, so an entry without one falls back to the program's file name.
    if (h.name.isEmpty())
        h.name = h.executable;
    return h;
}

// Asks xdg-mime for the ID of the mailto entry and reads that entry. The result is empty when the
// tool fails, the answer is not a plain .desktop name, or no such file is found.
MailtoHandler::Handler MailtoHandler::current()
{
    const QString id = xdgMime({QStringLiteral("query"), QStringLiteral("default"), kScheme}).value_or(QString());
    // Only a plain file name can name an entry: nothing the answer says may lead elsewhere.
    if (id.isEmpty() || id.contains(u'/') || !id.endsWith(QLatin1String(".desktop")))
        return {};
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (path.isEmpty())
        return {};
    return readEntry(path, id);
}

// The two-argument arg() fills both places in one pass, so a path that contains "%2" is not
// changed by the version. "%u" is no place for arg() and stays in the text; the desktop puts the
// clicked link there.
QString MailtoHandler::entryText(const QString &exec, const QString &version)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Version=1.0\n"
                          "Name=Tamblevor Mail\n"
                          "GenericName=Mail Client\n"
                          "Comment=Read, sort and write e-mail\n"
                          "Exec=%1 %u\n"
                          "Icon=mail-client\n"
                          "Terminal=false\n"
                          "Categories=Network;Email;\n"
                          "MimeType=x-scheme-handler/mailto;\n"
                          "StartupWMClass=tamblevor-mail\n"
                          "X-Tamblevor-Version=%2\n")
        .arg(quoted(exec), version);
}

// Returns true when the desktop names our entry afterwards. error is set when the entry could not
// be written; the other failures return false and leave it untouched.
bool MailtoHandler::makeDefault(QString *error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return false;
    const QString path = QDir(folder).filePath(ownDesktopID());
    const Handler existing = readEntry(path, ownDesktopID());
    const QString exec = QCoreApplication::applicationFilePath();
    // A missing entry reads as empty, so its program name differs and the file is written.
    if (existing.version != ownVersion() || existing.executable != QFileInfo(exec).fileName()) {
        if (const QString why = replaceFileContents(path, entryText(exec, ownVersion()).toUtf8()); !why.isEmpty()) {
            TBVLog("Cannot write %s: %s", qPrintable(path), qPrintable(why));
            if (error)
                *error = QStringLiteral("%1: %2").arg(path, why);
            return false;
        }
    }
    // The entry has to exist by now, because xdg-mime is given its ID and not its contents.
    if (!xdgMime({QStringLiteral("default"), ownDesktopID(), kScheme}))
        return false;
    // A clean exit of xdg-mime is not taken as proof; the handler is asked for again and compared.
    return current().desktopID == ownDesktopID();
}

} // namespace tbv::views

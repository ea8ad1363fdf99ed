#include "core/Log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace tbv {

namespace {

std::once_flag g_envOnce;
std::atomic<bool> g_on{false};
std::atomic<bool> g_hasFilter{false};
std::mutex g_filterMutex;
QStringList g_filter;
std::mutex g_outputMutex;
std::function<void(const QString &)> g_testSink;

void ensureInitialized()
{
    std::call_once(g_envOnce, [] { Log::readEnvironment(); });
}

QByteArray processName()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
    return QByteArrayLiteral("tamblevor-mail");
}

// Writes text that is already complete (with its newline when it needs one).
void writeOut(const QString &text)
{
    std::lock_guard lock(g_outputMutex);
    if (g_testSink) {
        g_testSink(text);
        return;
    }
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    static bool opened = false;
    static QByteArray ident;
    if (!opened) {
        ident = processName();
        openlog(ident.constData(), LOG_PID, LOG_USER);
        opened = true;
    }
    QByteArray trimmed = bytes;
    while (trimmed.endsWith('\n'))
        trimmed.chop(1);
    if (!trimmed.isEmpty())
        syslog(LOG_DEBUG, "%s", trimmed.constData());
}

QString vformat(const char *format, va_list args)
{
    char *buf = nullptr;
    const int n = vasprintf(&buf, format, args);
    if (n < 0 || !buf)
        return QString();
    QString text = QString::fromUtf8(buf, n);
    std::free(buf);
    return text;
}

} // namespace

void Log::readEnvironment()
{
    const QByteArray value = qgetenv("TBVLogOn");
    if (value.compare("YES", Qt::CaseInsensitive) == 0)
        g_on = true;
    else if (value.compare("NO", Qt::CaseInsensitive) == 0)
        g_on = false;
}

bool Log::isOn()
{
    ensureInitialized();
    return g_on.load(std::memory_order_relaxed);
}

void Log::setLogOn(bool on)
{
    ensureInitialized();
    g_on = on;
}

void Log::enableItem(const QString &item)
{
    std::lock_guard lock(g_filterMutex);
    g_filter.append(item);
    g_hasFilter = true;
}

QStringList Log::moduleItems(int module)
{
    // The original items, plus the folders of this source tree that hold the same code
    // (the mail library's bridge is in cclient-ext/, the windows' classes in views/).
    switch (module) {
    case 3:
        return {QStringLiteral("resourceProtocol"), QStringLiteral("tbvVerticallyExpandingTokenField"),
                QStringLiteral("composeDocument")};
    case 4:
        return {QStringLiteral("/mailManager/")};
    case 5:
        return {QStringLiteral("/database/")};
    case 6:
        return {QStringLiteral("/c-client/"), QStringLiteral("/cclient-ext/")};
    case 7:
        return {QStringLiteral("/New View Classes/"), QStringLiteral("/New Model/"),
                QStringLiteral("/models/"), QStringLiteral("/views/")};
    case 8:
        return {QStringLiteral("/bayesian/"), QStringLiteral("/bayesianFilter/")};
    default:
        return {};
    }
}

void Log::enableModule(int module)
{
    std::lock_guard lock(g_filterMutex);
    g_filter.append(moduleItems(module));
    g_hasFilter = true; // even an empty module creates the list, which then lets nothing through
}

QStringList Log::filterItems()
{
    std::lock_guard lock(g_filterMutex);
    return g_filter;
}

bool Log::hasFilter()
{
    return g_hasFilter.load();
}

bool Log::passes(const char *file)
{
    if (!isOn())
        return false;
    if (!g_hasFilter.load())
        return true;
    const QString path = QString::fromUtf8(file ? file : "");
    if (path.contains(QLatin1String("ownershipDebug"), Qt::CaseInsensitive))
        return true;
    std::lock_guard lock(g_filterMutex);
    for (const QString &item : std::as_const(g_filter))
        if (path.contains(item, Qt::CaseInsensitive))
            return true;
    return false;
}

void Log::logFile(const char *file, int, const QString &text)
{
    if (!passes(file))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    writeOut(QStringLiteral("%1 %2[%3] %4\n")
             .arg(stamp, QString::fromUtf8(processName()), QString::number(getpid()), text));
}

void Log::logFileC(const char *file, int line, const char *format, ...)
{
    if (!passes(file))
        return;
    va_list args;
    va_start(args, format);
    const QString text = vformat(format, args);
    va_end(args);
    logFile(file, line, text);
}

void Log::logFileNoCR(const char *file, int, const char *format, va_list args)
{
    if (!passes(file))
        return;
    writeOut(vformat(format, args));
}

void Log::captureQtMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (type == QtFatalMsg) {
            // The process ends right after (Qt aborts): the reason must be seen.
            std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
            std::fflush(stderr);
            return;
        }
        const QString category = QString::fromLatin1(context.category ? context.category : "qt");
        logFile(context.file ? context.file : "qt", context.line, category + QStringLiteral(": ") + message);
    });
}

void Log::setSinkForTesting(std::function<void(const QString &)> sink)
{
    std::lock_guard lock(g_outputMutex);
    g_testSink = std::move(sink);
}

void Log::resetForTesting()
{
    ensureInitialized();
    g_on = false;
    std::lock_guard lock(g_filterMutex);
    g_filter.clear();
    g_hasFilter = false;
}

} // namespace tbv

int TBVLogPrintf(const char *file, int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tbv::Log::logFileNoCR(file, line, format, args);
    va_end(args);
    return 0;
}

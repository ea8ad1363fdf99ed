#pragma once
// "Filters.log": one entry per message that matched rules, with the rules and their actions in
// words. Older logs are Filters.log.0 (newest) to Filters.log.9; the log is rotated when it is
// opened and already holds more than 1 MiB, so it grows by whole entries.
#include "database/SQLMessage.h"

#include <QFile>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace tbv {

// A rule action in words, as the filter log and `tbvtool rules test` print it.
QString humanReadableAction(const QVariantMap &action);

class FilterLog {
public:
    static constexpr qint64 kRotateAbove = 1048576;
    static constexpr int kKeep = 10;

    // Empty: logFileDirectory().
    explicit FilterLog(const QString &directory = {});
    ~FilterLog();

    // The user's log folder for this application: $XDG_STATE_HOME (else ~/.local/state), then
    // "Tamblevor Mail/Logs".
    static QString logFileDirectory();
    static QString filtersLogFilePath();
    QString filePath() const;

    // The message line when this message is not the one logged last, the rule line, and a line per
    // action. Nothing without a rule or when the file cannot be had.
    void logRule(const QVariantMap &rule, SQLMessage *message, const QString &accountName);
    // Drops the handle; the next entry opens (and perhaps rotates) the file again.
    void close();

private:
    QFile *logFile();

    QString m_directory;
    std::unique_ptr<QFile> m_file;
    qint64 m_lastMessage = -1;
};

} // namespace tbv

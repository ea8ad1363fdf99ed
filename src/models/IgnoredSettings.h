#pragma once
// Stored settings this build could not use as they were written (a value of the wrong type, a port
// no server can have), each said once: to the log the first time it is read, and kept for the
// Accounts pane, which shows those of the account records. Thread-safe.
#include <QString>
#include <QStringList>
#include <QVariant>

namespace tbv {

// Why a stored account or outgoing-server value cannot be used for its key, or empty when it can
// (keys it does not check are left to the record).
QString accountValueProblem(const QString &key, const QVariant &value);

// Notes a setting that was ignored, with its reason in words; a text noted before is not repeated.
void noteIgnoredSetting(const QString &text);
// What was noted, in order.
QStringList ignoredSettings();

} // namespace tbv

#pragma once
#include <QString>
#include <QVariantMap>
#include <functional>

namespace tbv {

// The shared session as the model reaches it: one command by name. Unset before the shared session
// may run and after it stopped; the command is then dropped.
struct SharedSessionLink {
    static void setPushCommand(std::function<void(const QString &command, const QVariantMap &parameters, int priority)> push);
    // False when nothing could take the command.
    static bool pushCommand(const QString &command, const QVariantMap &parameters, int priority);
};

} // namespace tbv

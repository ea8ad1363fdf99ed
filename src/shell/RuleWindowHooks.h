#pragma once
// What the rule actions need of the windows, done on the main thread while the action worker waits:
// a message row printed without a panel, and a row saved as an RTF file into a folder.
#include <QString>

namespace tbv::shell {

class MessagePrinter;
class MessageRenderer;

class RuleWindowHooks {
public:
    // Renders the row for printing and prints it to the unattended printer; false when either failed.
    static bool print(MessagePrinter &printer, MessageRenderer &renderer, qint64 row);
    // Renders the row for saving and writes it as "fileName.rtf" (or the first free "-N") into the
    // folder; false, logged, when it could not be rendered or written.
    static bool save(MessageRenderer &renderer, qint64 row, const QString &folder, const QString &fileName);
};

} // namespace tbv::shell

#pragma once
// What the rule actions need of the windows, done on the main thread while the action worker waits:
// a message row printed without a panel, a row saved as an RTF file into a folder, and a stored
// template with its tokens filled in for a row (on the worker's own thread; it reads files only).
#include <QDateTime>
#include <QString>

#include <optional>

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
    // The template of that id in the templates file (a property-list array of {"id", "name",
    // "template"}, the text kept as HTML), with the message tokens filled in from the row and the
    // clock. Values enter the HTML escaped; the clipboard tokens are left empty, so an automatic
    // answer never sends what the user copied. None when there is no such template.
    static std::optional<QString> filledTemplate(const QString &templatesFile, qint64 templateID, qint64 row,
                                                 const QDateTime &now);
};

} // namespace tbv::shell

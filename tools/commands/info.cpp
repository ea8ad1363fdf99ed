// tbvtool info: where the application keeps its data, and the preferences as the application reads
// them (stored values over the built-in defaults).
#include "tools/tbvtool.h"
#include "tools/support/ToolArguments.h"

#include "core/ApplicationServices.h"
#include "core/DesktopGui.h"
#include "core/TBVPrefs.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

// Prints where the application's data lives and then each preference that has a built-in default,
// with the value in effect. The static command object at the end hands info the words of the
// command line, and info turns down bad arguments before it writes to standard output. describe
// picks the text form by the type held in the QVariant; strings get quotes, so an empty one still
// shows.
QString describe(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    case QMetaType::QColor: return tbv::desktop::colorText(v);
    case QMetaType::QString: return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    default: return v.toString();
    }
}

int info(const QStringList &args)
{
    tbvtool::ToolArguments a;
    if (!a.parse(args, {}))
        return tbvtool::usageError(QStringLiteral("info"), a.error());
    // No options are on offer, and plain words pass the parser, so they are refused here: "info a
    // b" complains about "a".
    if (!a.plain().isEmpty())
        return tbvtool::usageError(QStringLiteral("info"), QStringLiteral("takes no arguments, not \"%1\"").arg(a.plain().first()));
    QTextStream out(stdout);
    // Named, not made: info only reads.
    const tbvtool::DataPlace own = tbvtool::dataPlace(QString());
    out << "Application support folder: " << own.folder << (QFileInfo(own.folder).isDir() ? "" : " (not made yet)") << "\n";
    out << "User defaults file: " << own.defaultsFile << "\n";
    out << "Commands without --data use this folder and these user defaults (accounts, outgoing servers,\n"
           "tags, signatures), with the passwords in the keychain, as the application does.\n";
    out << "Preferences:\n";
    // The keys come from the defaults map and the values from objectForKey, so a stored value
    // without a built-in default is not listed. QVariantMap iterates in key order, which keeps the
    // output sorted.
    const QVariantMap defaults = tbv::TBVPrefs::defaultValues();
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        out << "  " << it.key() << " = " << describe(tbv::TBVPrefs::objectForKey(it.key())) << "\n";
    return 0;
}

tbvtool::ToolCommand command("info", "",
                             "Prints the application's data folder and its user-defaults file (what every command\n"
                             "works on without --data) and every preference as the application reads it (the stored\n"
                             "value, else the built-in default). Takes no options.",
                             info);

} // namespace

// tbvtool: runs the layers of the mail client without windows, for people and for tests.
#include "tbvtool.h"

#include <QCoreApplication>
#include <QTextStream>
#include <map>

namespace tbvtool {

struct Entry {
    const char *usage;
    CommandFn fn;
};

static std::map<QString, Entry> &registry()
{
    static std::map<QString, Entry> commands;
    return commands;
}

ToolCommand::ToolCommand(const char *name, const char *usage, CommandFn fn)
{
    registry()[QString::fromLatin1(name)] = Entry{usage, std::move(fn)};
}

} // namespace tbvtool

static int usage(QTextStream &stream, int status)
{
    stream << "usage: tbvtool COMMAND [ARGS...]\n\ncommands:\n";
    for (const auto &[name, entry] : tbvtool::registry())
        stream << "  " << name << " " << entry.usage << "\n";
    stream.flush();
    return status;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tamblevor Mail"));
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(err, 2);
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("help")) {
        QTextStream out(stdout);
        return usage(out, 0);
    }
    const QString name = args.takeFirst();
    auto it = tbvtool::registry().find(name);
    if (it == tbvtool::registry().end()) {
        err << "tbvtool: unknown command \"" << name << "\"\n";
        return usage(err, 2);
    }
    return it->second.fn(args);
}

#include "tools/support/ToolArguments.h"

#include <cstdio>
#include <cstdlib>

namespace tbvtool {

bool ToolArguments::parse(const QStringList &args, std::initializer_list<OptionSpec> options)
{
    if (qEnvironmentVariableIsSet("TBVTOOL_LIST_OPTIONS")) {
        for (const OptionSpec &o : options)
            std::fprintf(stdout, "%s\n", o.name);
        std::fflush(stdout);
        std::exit(0);
    }
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        bool negative = false;
        arg.toLongLong(&negative); // "-5" is a number (a resource id), not an option
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-") || negative) {
            m_plain << arg;
            continue;
        }
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &o : options)
            if (arg == QLatin1String(o.name))
                spec = &o;
        if (!spec) {
            m_error = QStringLiteral("unknown option %1").arg(arg);
            return false;
        }
        if (spec->kind == OptionSpec::Flag) {
            m_values[arg] << QString();
            continue;
        }
        const bool list = spec->kind == OptionSpec::List;
        if (i + 1 >= args.size() || (list && args[i + 1].startsWith(QLatin1Char('-')))) {
            m_error = list ? QStringLiteral("%1 needs at least one value").arg(arg) : QStringLiteral("%1 needs a value").arg(arg);
            return false;
        }
        m_values[arg] << args[++i];
        while (list && i + 1 < args.size() && !args[i + 1].startsWith(QLatin1Char('-')))
            m_values[arg] << args[++i];
    }
    return true;
}

QString ToolArguments::value(const QString &option) const
{
    const QStringList list = m_values.value(option);
    return list.isEmpty() ? QString() : list.last();
}

std::optional<int> ToolArguments::number(const QString &option, int low, int high)
{
    bool ok = false;
    const int n = value(option).toInt(&ok);
    if (ok && n >= low && n <= high)
        return n;
    m_error = QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\"").arg(option).arg(low).arg(high).arg(value(option));
    return std::nullopt;
}

} // namespace tbvtool

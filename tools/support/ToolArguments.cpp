#include "tools/support/ToolArguments.h"

namespace tbvtool {

bool ToolArguments::parse(const QStringList &args, std::initializer_list<OptionSpec> options)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        if (!arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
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
        if (!spec->takesValue) {
            m_values[arg] << QString();
            continue;
        }
        if (i + 1 >= args.size()) {
            m_error = QStringLiteral("%1 needs a value").arg(arg);
            return false;
        }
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

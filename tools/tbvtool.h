#pragma once
// Subcommand registry of tbvtool. A command file registers itself with a static ToolCommand.
#include <QStringList>
#include <functional>

namespace tbvtool {

using CommandFn = std::function<int(const QStringList &args)>;

struct ToolCommand {
    ToolCommand(const char *name, const char *usage, CommandFn fn);
};

} // namespace tbvtool

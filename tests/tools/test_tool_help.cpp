// One help convention for every command and subcommand: -h and --help print the usage and the
// options on standard output and exit 0; a wrong command line exits 2 and says what was wrong.
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include "support/TestPaths.h"

TEST(ToolHelp, EveryCommandAndSubcommandAnswersHelpWithItsOptionsExplained)
{
    struct Case {
        QStringList args;
        QStringList mentions; // each option's explanation must be there
    } cases[] = {
        {{"--help"}, {"sync", "emit", "junk", "osb", "accounts", "info", "render", "attachments"}},
        {{"-h"}, {"sync", "emit"}},
        {{"help", "emit"}, {"--format"}},
        {{"emit", "--help"}, {"--format N", "display HTML", "--part SECTION", "2.1", "--reason R", "forward"}},
        {{"emit", "-h", "--format", "99"}, {"--format N"}},
        {{"sync", "-h"}, {"TBV_PASSWORD", "keychain", "--ca FILE", "ca.crt", "--idle SECONDS", "65535"}},
        {{"junk", "--help"}, {"--good FOLDER", "--junk FOLDER", "--file PATH", "unrated: REASON"}},
        {{"junk", "train", "-h"}, {"--good FOLDER"}},
        {{"junk", "classify", "--help"}, {"directly in it"}},
        {{"osb", "train", "--help"}, {"--corpus NAME=FOLDER", "--dir STORE", "damaged"}},
        {{"osb", "classify", "-h"}, {"undecided"}},
        {{"accounts", "--help"}, {}},
        // Run by tbvtool-web, which tbvtool starts for them.
        {{"help", "attachments"}, {"--save"}},
        {{"info", "-h"}, {}},
    };
    for (const Case &c : cases) {
        const ToolRun r = runTbvtool(c.args);
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(r.status, 0) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QLatin1String("usage:"))) << what << "\n" << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << what << "\n" << r.err.toStdString();
        for (const QString &m : c.mentions)
            EXPECT_TRUE(r.out.contains(m)) << what << ": no \"" << m.toStdString() << "\"\n" << r.out.toStdString();
    }
}

// Every option a command's parser takes (as the parser itself lists them) is explained in the
// command's help, below its synopsis. A new option without its explanation fails.
TEST(ToolHelp, EveryOptionEveryCommandTakesIsExplainedInItsHelp)
{
    QStringList names;
    static const QRegularExpression commandLine(QStringLiteral("^  tbvtool ([a-z][a-z-]*)"));
    for (const QString &line : runTbvtool({"--help"}).out.split(u'\n'))
        if (const auto m = commandLine.match(line); m.hasMatch() && !names.contains(m.captured(1)))
            names << m.captured(1);
    ASSERT_GE(names.size(), 25) << names.join(u' ').toStdString();
    // The command lines that reach each parser: subcommands that parse options of their own.
    const QMap<QString, QList<QStringList>> lines{
        {"sync", {{"sync"}, {"sync", "--pop", "x"}}}, {"junk", {{"junk", "train"}, {"junk", "classify"}}},
        {"osb", {{"osb", "train"}, {"osb", "classify"}}}, {"local", {{"local", "scan"}}},
        {"kerrowpost", {{"kerrowpost", "users"}}},      {"import", {{"import", "list"}}},
    };
    for (const QString &name : names) {
        QStringList options;
        for (const QStringList &line : lines.value(name, {{name}})) {
            const ToolRun listed = runTbvtool(line, QString(), 120000, {{"TBVTOOL_LIST_OPTIONS", "1"}});
            ASSERT_EQ(listed.status, 0) << line.join(u' ').toStdString() << ": the parser was not reached\n"
                                        << listed.err.toStdString();
            options << listed.out.split(u'\n', Qt::SkipEmptyParts);
        }
        const ToolRun help = runTbvtool({name, "--help"}, QString(), 120000);
        ASSERT_EQ(help.status, 0) << name.toStdString();
        // The explanation follows the synopsis after a blank line.
        const QString explanation = help.out.section(QStringLiteral("\n\n"), 1);
        for (const QString &option : options) {
            const QRegularExpression mention(QStringLiteral("(?<![\\w-])%1(?![\\w-])").arg(QRegularExpression::escape(option)));
            EXPECT_TRUE(explanation.contains(mention)) << "tbvtool " << name.toStdString() << " --help does not explain "
                                                       << option.toStdString() << "\n" << help.out.toStdString();
        }
    }
}

TEST(ToolHelp, AWrongCommandLineExitsTwoAndNamesWhatWasWrong)
{
    struct Case {
        QStringList args;
        QString says;
    } cases[] = {
        {{}, "usage: tbvtool COMMAND"},
        {{"nosuchcommand"}, "unknown command \"nosuchcommand\""},
        {{"emit", "--colour", "x.eml"}, "unknown option --colour"},
        {{"emit", "--format", "9", "x.eml"}, "--format takes a whole number from 0 to 7, not \"9\""},
        {{"emit", "--reason"}, "--reason needs a value"},
        {{"junk"}, "say train or classify"},
        {{"junk", "rate"}, "unknown subcommand \"rate\""},
        {{"junk", "classify", "--file", "t.dat", "--verbose", "m.eml"}, "unknown option --verbose"},
        {{"osb", "classify", "--dir"}, "--dir needs a value"},
        {{"osb", "train", "--dir", "s", "--corpus", "../x=y"}, "--corpus takes NAME=FOLDER"},
        {{"sync", "--imap", "imap://u@h/", "--data", "d", "--quiet"}, "unknown option --quiet"},
        {{"sync", "--imap", "imap://u@h/", "--data", "d", "--idle", "soon"}, "--idle takes a whole number"},
    };
    for (const Case &c : cases) {
        const ToolRun r = runTbvtool(c.args);
        const std::string what = c.args.join(u' ').toStdString();
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_TRUE(r.err.contains(c.says)) << what << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << what << "\n" << r.out.toStdString();
    }
}

// The libraries the loader maps at every start of tbvtool: its own and theirs, the project's
// libraries included.
static QString neededLibraries()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {tbv::test::tbvtoolPath()});
    ldd.waitForFinished(30000);
    return QString::fromUtf8(ldd.readAllStandardOutput());
}

// The browser engine's libraries are resolved in full whenever a program that needs them starts: only
// tbvtool-web, which tbvtool starts for the commands that show messages, may need them.
TEST(ToolHelp, OnlyTheWebCommandsProgramNeedsTheBrowserEngine)
{
    const QString needed = neededLibraries();
    ASSERT_TRUE(needed.contains(QLatin1String("libQt6Core"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QLatin1String("WebEngine"))) << needed.toStdString();
    // Started for its commands (the engine's application object may remark on the environment).
    const ToolRun help = runTbvtool({"render", "--help"});
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QLatin1String("usage:")) && help.out.contains(QLatin1String("--format pdf|png")))
        << help.out.toStdString();
}

// The GUI library, the keychain's and their dependencies cost every start of the tool their loading
// and relocation (a large part of re-checking an unchanged folder): tbvtool links the stand-ins of
// core's desktop part, the one command that draws images runs in tbvtool-web, and the keychain is
// a module loaded when a password is first read from it.
TEST(ToolHelp, TheToolStartsWithoutTheGuiAndKeychainLibraries)
{
    const QString needed = neededLibraries();
    ASSERT_TRUE(needed.contains(QLatin1String("libQt6Core"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QLatin1String("libQt6Gui"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QLatin1String("libQt6Network"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QLatin1String("keychain"))) << needed.toStdString();
    EXPECT_FALSE(needed.contains(QLatin1String("libQt6DBus"))) << needed.toStdString();
    const ToolRun help = runTbvtool({"icon", "--help"});
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_TRUE(help.out.startsWith(QLatin1String("usage:")) && help.out.contains(QLatin1String("--address")))
        << help.out.toStdString();
}

// The mail library's system part names PAM, Kerberos and GSSAPI for a server's password check and
// GSSAPI logins, which a client never runs: tbvtool links stand-ins that fail, instead of mapping and
// relocating the ten libraries they bring at every start.
TEST(ToolHelp, TheToolStartsWithoutTheSystemLoginLibraries)
{
    const QString needed = neededLibraries();
    ASSERT_TRUE(needed.contains(QLatin1String("libssl"))) << needed.toStdString();
    for (const char *library : {"libpam", "libkrb5", "libgssapi", "libk5crypto", "libaudit"})
        EXPECT_FALSE(needed.contains(QLatin1String(library))) << library << "\n" << needed.toStdString();
}

/*
 * Builds the tests' paths from folders and files fixed at compile time by TBV_ macros; nothing
 * checks that a path exists.
 */
#include "support/TestPaths.h"

namespace tbv::test {

namespace {
QString joined(const char *folder, QStringView rest)
{
    // No separator is added: "/src" and "/x" give "/src/x", while "x" would give "/srcx".
    QString path = QString::fromUtf8(folder);
    path.append(rest);
    return path;
}
} // namespace

QString sourcePath(QStringView rest) { return joined(TBV_SOURCE_DIR, rest); }
// The compiler joins adjacent literals, so the macro must expand to a quoted string.
QString fixturePath(QStringView rest) { return joined(TBV_SOURCE_DIR "/tests/fixtures", rest); }
QString buildPath(QStringView rest) { return joined(TBV_BINARY_DIR, rest); }
QString artifactPath(QStringView rest) { return joined(TBV_BINARY_DIR "/artifacts", rest); }
QString pluginBuildPath() { return buildPath(u"/plugins"); }
QString tbvtoolPath() { return QString::fromUtf8(TBV_TBVTOOL_FILE); }
QString appPath() { return QString::fromUtf8(TBV_APP_FILE); }
QString importFixturesScript() { return sourcePath(u"/tests/importers/make_import_fixtures.py"); }
QString forkFixturesScript() { return sourcePath(u"/tests/importers/make_fork_fixtures.py"); }
QString krFixturesScript() { return sourcePath(u"/tests/importers/make_kr_fixtures.py"); }

} // namespace tbv::test

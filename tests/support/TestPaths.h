// Where a running test finds the checkout, the build and the programs it starts. The folders are
// compiled into one small library (TestPaths.cpp) rather than into every test file, so that no test
// file's compile command names the checkout's folder and the compiler cache serves a clone anywhere.
// Each function appends `rest` (which starts with "/") to its folder.
#pragma once

#include <QString>
#include <QStringView>

namespace tbv::test {

QString sourcePath(QStringView rest = {});   // the checkout
QString fixturePath(QStringView rest = {});  // tests/fixtures
QString buildPath(QStringView rest = {});    // the build folder
QString artifactPath(QStringView rest = {}); // the build's artifacts/ (screenshots)
QString pluginBuildPath();                   // the built plug-ins
QString tbvtoolPath();
QString appPath();                           // the application's executable
QString importFixturesScript();              // tests/importers/make_import_fixtures.py
QString forkFixturesScript();                // tests/importers/make_fork_fixtures.py
QString krFixturesScript();                  // tests/importers/make_kr_fixtures.py

} // namespace tbv::test

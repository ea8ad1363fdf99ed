#pragma once
// Shared by the earlier-product importer tests: the fixture script, tree hashes and item builders.
#include "importers/kerrowpost/Data.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace krtest {

// Runs make_kr_fixtures.py into `out` (home in out/home, single messages in out/messages).
bool makeFixtures(const QString &out);
// Names, kinds, modes and contents of everything under a folder.
QByteArray treeHash(const QString &root);
// Every file's bytes under a folder, concatenated (for "appears nowhere" checks).
QByteArray allBytes(const QString &root);
QByteArray readFile(const QString &path);
// The fixture's passwords found in the bytes, as stored or scrambled with the fixture's key.
QStringList fixturePasswordsIn(const QByteArray &bytes);

// Items as the earlier product stores them.
Data text(const char *s);
Data hostLong(int32_t v);
Data record();

} // namespace krtest

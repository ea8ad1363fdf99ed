/*
 * Support for importer tests that work on a generated folder tree. A Python script writes the
 * tree, and the other helpers reduce it to one hash, to one run of bytes, or to the list of known
 * passwords found in such bytes. The two tree walks share readFile, and the output of allBytes is
 * what fixturePasswordsIn can search. The last three functions build small Data items for tests
 * that need no files.
 */
#include "KrTestSupport.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include "support/TestPaths.h"

namespace krtest {

bool makeFixtures(const QString &out)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {tbv::test::krFixturesScript(), out});
    // False covers an interpreter that cannot be started, a run longer than 60 seconds, a crash
    // and a non-zero exit code.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray treeHash(const QString &root)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo info(p);
        // The path is taken relative to the root, so equal trees in different places hash alike.
        QString line = p.mid(root.size()) + QLatin1Char(' ') + QString::number(int(info.permissions()));
        if (info.isFile())
            line += QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(readFile(p), QCryptographicHash::Sha256).toHex());
        lines << line;
    }
    // QDirIterator promises no order, so without sorting the same tree could give different
    // hashes.
    lines.sort();
    return QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256);
}

QStringList fixturePasswordsIn(const QByteArray &bytes)
{
    const QByteArray key = "Quennick Kerrowpost";
    QStringList found;
    for (const QByteArray pw : {"s3cret-pop", "master-pw", "smtp-secret", "work-pop-pw", "ldap-pass", "book-pwd"}) {
        QByteArray scrambled = pw;
        // Each byte is XORed with the key byte at its position: an 's' (0x73) under 'Q' (0x51) is
        // searched for as 0x22.
        for (int i = 0; i < scrambled.size(); ++i)
            scrambled[i] = char(scrambled[i] ^ key[i % key.size()]);
        if (bytes.contains(pw) || bytes.contains(scrambled))
            found << QString::fromLatin1(pw);
    }
    return found;
}

QByteArray allBytes(const QString &root)
{
    QByteArray out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out += readFile(it.next());
    return out;
}

Data text(const char *s) { return ExternalizeBinary(s, std::strlen(s), krCode("TEXT")); }
Data hostLong(int32_t v) { return untype(v); }
Data record() { return DataRec(krCode("reco")); }

} // namespace krtest

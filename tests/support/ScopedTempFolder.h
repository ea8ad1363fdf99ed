#pragma once
// Points TMPDIR at a folder for one scope and puts back what was there, even when an assertion
// leaves the test early: the next test's temporary folders must not land in a removed folder.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const QString &folder)
        : m_wasSet(qEnvironmentVariableIsSet("TMPDIR"))
        , m_previous(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    ~ScopedTempFolder()
    {
        if (m_wasSet)
            qputenv("TMPDIR", m_previous);
        else
            qunsetenv("TMPDIR");
    }
    ScopedTempFolder(const ScopedTempFolder &) = delete;
    ScopedTempFolder &operator=(const ScopedTempFolder &) = delete;

private:
    bool m_wasSet;
    QByteArray m_previous;
};

#pragma once
// Small helpers of the classifier tests: fixture files and a private scratch folder.
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <string>
#include "support/TestPaths.h"

inline std::string readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string fixture(const char *name)
{
    // Appended in place: g++ 12 warns falsely on the operator+ chain of a moved temporary.
    std::string path = tbv::test::fixturePath(u"/bayesian/").toStdString();
    path += name;
    return path;
}

struct ScratchDir {
    QTemporaryDir dir;
    std::string file(const char *name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
};

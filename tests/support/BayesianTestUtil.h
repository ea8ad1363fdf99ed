#pragma once
// Small helpers of the classifier tests: fixture files and a private scratch folder.
#include <QTemporaryDir>
#include <fstream>
#include <iterator>
#include <string>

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
    return std::string(TBV_FIXTURES_DIR) + "/bayesian/" + name;
}

struct ScratchDir {
    QTemporaryDir dir;
    std::string file(const char *name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
};

#pragma once
#include <QFile>
#include <string>

namespace tbv::importers {

// Reads lines through a fixed 32,768-byte buffer. CR, LF and CR LF end a line (also when the pair is
// split between two reads) and are returned as one LF; the last line may have none.
class LineReader {
public:
    static constexpr qint64 kReadSize = 32768;
    explicit LineReader(QFile &file) : m_file(file) {}
    // The next line (with its LF) in line; false at the end of the file. dropNul: NUL bytes are left
    // out. foldHeaders: a line end followed by a blank or tab continues the line.
    bool next(std::string &line, bool dropNul = false, bool foldHeaders = false);

private:
    int peek();
    bool fill();
    QFile &m_file;
    char m_buffer[kReadSize];
    qint64 m_pos = 0, m_end = 0;
    bool m_eof = false;
};

} // namespace tbv::importers

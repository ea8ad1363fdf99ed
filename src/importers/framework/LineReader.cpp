/*
 * Splits a file into lines by scanning a fixed buffer that is refilled when used up. A line may
 * collect pieces from several fills, and looking one byte ahead may itself cause a refill.
 */
#include "importers/framework/LineReader.h"

namespace tbv::importers {

bool LineReader::fill()
{
    if (m_eof)
        return false;
    m_end = m_file.read(m_buffer, kReadSize);
    m_pos = 0;
    // A read error (-1) ends the file just as 0 does. Resetting the end to 0 keeps the buffer
    // empty for later calls.
    if (m_end <= 0) {
        m_end = 0;
        m_eof = true;
        return false;
    }
    return true;
}

int LineReader::peek()
{
    if (m_pos >= m_end && !fill())
        return -1;
    // The cast keeps a 0xFF byte from looking like the -1 for end of file.
    return static_cast<unsigned char>(m_buffer[m_pos]);
}

bool LineReader::next(std::string &line, bool dropNul, bool foldHeaders)
{
    line.clear();
    for (;;) {
        // A last line without a line end is returned once; the next call finds nothing and gives
        // false.
        if (m_pos >= m_end && !fill())
            return !line.empty();
        // Copy up to the next line end in one go.
        const char *start = m_buffer + m_pos;
        const char *stop = start;
        const char *limit = m_buffer + m_end;
        while (stop < limit && *stop != '\n' && *stop != '\r')
            ++stop;
        if (dropNul) {
            for (const char *p = start; p < stop; ++p)
                if (*p)
                    line += *p;
        } else {
            line.append(start, stop - start);
        }
        m_pos += stop - start;
        if (stop == limit)
            continue;
        const char c = m_buffer[m_pos++];
        if (c == '\r' && peek() == '\n')
            ++m_pos;
        line += '\n';
        if (foldHeaders) {
            const int n = peek();
            // The LF stays in the text: "A", CR LF, " B" becomes "A", LF, " B".
            if (n == ' ' || n == '\t')
                continue;
        }
        return true;
    }
}

} // namespace tbv::importers

#pragma once
// Parses a message held in an open file into the plain tree, through the mail library's RFC 822
// parser. Plain C++: the library stays inside the bridge file.
#include "content/MimeTree.h"

#include <cstdint>

namespace tbv {

namespace MessageParser {

// The message lies at [start, start + length) of the file. A header-only parse reads the header (up to
// its blank line or the end) and fills only the envelope. Results: 0; -3 when nothing parsed; -6 for a
// whole parse of a message whose header has no ending blank line; a positive error number when the
// file cannot be read. headerLength receives the length of the header, blank line included.
// `wholeMessage`: the bytes are a complete message as a person saved it (not a cache file that may
// hold only a header), so a header without its blank line is a message with an empty body (an
// empty file is still -6).
int parseMessage(int fd, uint32_t start, uint32_t length, bool headerOnly, MimeMessage &message,
                 uint32_t *headerLength, bool wholeMessage = false);

// Copies a library envelope and body (ENVELOPE *, BODY *) into the plain tree.
void copyLibraryMessage(const void *envelope, const void *body, MimeMessage &message);

} // namespace MessageParser

} // namespace tbv

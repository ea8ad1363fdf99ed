// Fuzz target: any text as a message URL, a mailto URL and a resource URL.
#include "web/MessageProtocol.h"
#include "web/ResourceProtocol.h"

#include <QString>
#include <cstdint>

using namespace tbv::web;

// Runs one input through the URL parsers and discards the results, so a run fails only by crashing
// or tripping an assertion or sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Invalid UTF-8 becomes U+FFFD, so arbitrary bytes still give a usable string.
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)MessageProtocol::parseURL(text);
    const MessageURLParts parts = MessageProtocol::splitURL(text);
    (void)MessageProtocol::accountIDFromHost(parts.host);
    (void)MessageProtocol::engineURL(text);
    (void)MessageProtocol::parseMailto(text);
    // The generated compose URL is parsed in turn, which covers the builder's output as well as
    // raw text.
    const QString compose = MessageProtocol::composeURLFromMailtoURL(QStringLiteral("mailto:") + text);
    (void)MessageProtocol::parseURL(compose);
    (void)ResourceProtocol::answer(QStringLiteral("rsrc://") + text);
    return 0;
}

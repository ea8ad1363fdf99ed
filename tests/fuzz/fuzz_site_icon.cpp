// Fuzz target: the home page of a mail domain, as the account icon fetcher reads it for its icon
// links. Every link it would fetch is http or https.
#include "models/TBVAccountIconFetcher.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray page(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QUrl &link : tbv::TBVAccountIconFetcher::iconLinks(page, QUrl(QStringLiteral("https://www.example.org/mail/"))))
        if (!tbv::TBVAccountIconFetcher::isFetchableURL(link))
            std::abort();
    return 0;
}

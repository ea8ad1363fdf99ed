// The account's site icon: apart from MailAccount.cpp, so that a program that never shows an icon
// does not load the GUI and network libraries the icon fetcher needs.
#include "models/MailAccount.h"

#include "models/TBVAccountIconFetcher.h"

namespace tbv {

QImage MailAccount::icon()
{
    TBVAccountIconFetcher *fetcher = TBVAccountIconFetcher::fetcherForAccount(weak_from_this().lock());
    return fetcher ? fetcher->icon() : QImage();
}

QImage MailAccount::fetchIconAndCallBack(const char *method, QObject *object, bool acceptDefaultIcon)
{
    TBVAccountIconFetcher *fetcher = TBVAccountIconFetcher::fetcherForAccount(weak_from_this().lock());
    return fetcher ? fetcher->fetchIconAndCallBack(method, object, acceptDefaultIcon) : QImage();
}

void MailAccount::reEnableAccountIconFetcher()
{
    if (TBVAccountIconFetcher *fetcher = TBVAccountIconFetcher::fetcherForAccount(weak_from_this().lock()))
        fetcher->reEnableAccountIconFetcher();
}

} // namespace tbv

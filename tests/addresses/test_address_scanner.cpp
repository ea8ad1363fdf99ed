// Addresses found in text, and the collected list's rules: duplicates, deleting, and what a copy
// or a drag carries.
#include "views/addresses/AddressScanner.h"

#include <gtest/gtest.h>

using namespace tbv::views;

namespace {

struct ScanCase {
    const char *text;
    QStringList found;
};

TEST(AddressScanner, FindsAddressesInText)
{
    const ScanCase cases[] = {
        {"Write to Mixed.Case@Example.COM today", {"mixed.case@example.com"}},
        // Hyphens belong to both halves: nothing is cut off the front of the local part.
        {"john-doe@mail-x.example", {"john-doe@mail-x.example"}},
        {"a+tag_1%x@sub.example.org", {"a+tag_1%x@sub.example.org"}},
        // Dots in the local part stay as written.
        {"a..b@x.y", {"a..b@x.y"}},
        {"x@.y", {}},
        {"x@y", {}},
        {"@example.com", {}},
        // A sentence's final dot, and the dots and dashes around an address, are not its own.
        {"Mail me at me@example.com.", {"me@example.com"}},
        {"...lead@example.com...", {"lead@example.com"}},
        {"--dash@example.com--", {"dash@example.com"}},
        {"local.@example.com", {}},
        // Two dots in a row end the domain; a label cannot begin or end with a hyphen.
        {"p@a.b..c", {"p@a.b"}},
        {"p@a..b", {}},
        {"p@-a.com p@a-.com", {}},
        // Bytes outside ASCII end an address.
        {"jürgen@ex.de <émile@ex.fr>", {"rgen@ex.de", "mile@ex.fr"}},
        {"one@a.io,two@b.io;<three@c.io>", {"one@a.io", "two@b.io", "three@c.io"}},
        {"a@b@c.com", {"b@c.com"}},
        {"", {}},
    };
    for (const ScanCase &c : cases)
        EXPECT_EQ(AddressScanner::scan(QByteArray(c.text)), c.found) << c.text;
}

TEST(AddressScanner, EntriesSplitUserAndDomainInLowerCase)
{
    const CollectedAddress e = AddressScanner::entryFor(QStringLiteral("Ann.Lee@Example.COM"), QStringLiteral("Content"));
    EXPECT_EQ(e.address, QStringLiteral("ann.lee@example.com"));
    EXPECT_EQ(e.user, QStringLiteral("ann.lee"));
    EXPECT_EQ(e.domain, QStringLiteral("@example.com"));
    EXPECT_EQ(e.location, QStringLiteral("Content"));
    EXPECT_TRUE(AddressScanner::isValidAddress(QStringLiteral("ann@example.com")));
    EXPECT_FALSE(AddressScanner::isValidAddress(QStringLiteral("ann@example.com extra")));
    EXPECT_FALSE(AddressScanner::isValidAddress(QStringLiteral("ann@localhost")));
}

TEST(AddressScanner, DuplicateRulesAndDeleting)
{
    auto e = [](const char *address, const char *location) {
        return AddressScanner::entryFor(QString::fromLatin1(address), QString::fromLatin1(location));
    };
    // The sender also written in the text; another sender twice.
    const QList<CollectedAddress> all = {e("ann@x.org", "From"), e("bob@y.org", "To"), e("ann@x.org", "Content"),
                                         e("bob@y.org", "To"), e("ann@x.org", "From")};
    EXPECT_EQ(AddressScanner::displayed(all, false, AddressScanner::PerAddress), all);
    EXPECT_EQ(AddressScanner::displayed(all, true, AddressScanner::PerAddress),
              (QList<CollectedAddress>{e("ann@x.org", "From"), e("bob@y.org", "To")}));
    EXPECT_EQ(AddressScanner::displayed(all, true, AddressScanner::PerAddressAndLocation),
              (QList<CollectedAddress>{e("ann@x.org", "From"), e("bob@y.org", "To"), e("ann@x.org", "Content")}));

    // With duplicates removed a delete takes every equal entry; without, one per selected entry.
    EXPECT_EQ(AddressScanner::afterDeleting(all, {e("ann@x.org", "From")}, true),
              (QList<CollectedAddress>{e("bob@y.org", "To"), e("ann@x.org", "Content"), e("bob@y.org", "To")}));
    EXPECT_EQ(AddressScanner::afterDeleting(all, {e("ann@x.org", "From")}, false),
              (QList<CollectedAddress>{e("bob@y.org", "To"), e("ann@x.org", "Content"), e("bob@y.org", "To"),
                                       e("ann@x.org", "From")}));
}

TEST(AddressScanner, CopiedAddressesCarryEveryTextType)
{
    const auto data = AddressScanner::mimeDataForAddresses({QStringLiteral("a@x.org"), QStringLiteral("zoë@y.org")});
    EXPECT_EQ(data->data(QString::fromLatin1(AddressScanner::kCommaSeparatedType)), QByteArray("a@x.org,zo\xc3\xab@y.org,"));
    EXPECT_EQ(data->text(), QStringLiteral("a@x.org\nzoë@y.org\n"));
    EXPECT_EQ(data->data(QString::fromLatin1(AddressScanner::kTabularType)), QByteArray("a@x.org\tzo\xc3\xab@y.org\t"));
    EXPECT_EQ(data->data(QString::fromLatin1(AddressScanner::kAsciiType)), QByteArray("a@x.org\nzo?@y.org\n"));
}

} // namespace

// What the account set-up accepts and fills in: addresses, server names, ports, the default ports
// after a change of type or security, what a server test recommends, and how the provider table is
// looked up.
#include "core/AccountSetupRules.h"
#include "core/AccountTypes.h"

#include <gtest/gtest.h>

using namespace tbv;

TEST(AccountSetupRules, EmailAddresses)
{
    const std::pair<const char *, bool> cases[] = {
        {"joe@example.com", true},    {"Joe@Example.COM", true},  {"j@e.c", true},
        {" joe @ example . com ", true}, {"", false},             {"joe@example.", false},
        {"joe@example", false},       {"@example.com", false},    {"joe", false},
        {"joe@.com", false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(validateEmailAddress(QString::fromUtf8(text)), valid) << text;
}

TEST(AccountSetupRules, ServerAddresses)
{
    const std::pair<const char *, bool> cases[] = {
        {"mail.example.com", true},  {"MAIL.Example.Com", true}, {"123mail.com", true}, {"a.b", true},
        {"1.2.3.4", true},           {"[::1]", true},            {"[2001:db8::25]", true},
        {"localhost", true},         {"mail", true},             {"mail-1", true},      {"12345", false},
        {"", false},                 {"1.2.3", false},           {"1.2.3.4.5", false},  {"-mail", false},
        {"1..3.4", false},           {"mail.", false},           {".example.com", false}, {"-mail.example.com", false},
        {"mail example.com", false}, {"mail.example.com}", false}, {"mail.example.com/novalidate-cert", false},
        {"mail.ex_ample.com", false}, {"[::1", false},           {"[zz::1]", false},    {"::1", false},
    };
    for (const auto &[text, valid] : cases)
        EXPECT_EQ(validateServerAddress(QString::fromUtf8(text)), valid) << text;
}

TEST(AccountSetupRules, Ports)
{
    // An empty field is not an error: it gives 0, which leaves the choice to the default port. A
    // typed "0" is refused below.
    EXPECT_EQ(parsePort(QString()), 0) << "empty: the default";
    EXPECT_EQ(parsePort(QStringLiteral(" 993 ")), 993);
    EXPECT_EQ(parsePort(QStringLiteral("65535")), 65535);
    // The accepted range ends at 65535, and 99999999999 does not fit a 32-bit int, so it has to be
    // refused and not wrapped into a valid port.
    for (const char *bad : {"65536", "70000", "0", "-1", "abc", "99999999999"})
        EXPECT_FALSE(parsePort(QString::fromLatin1(bad))) << bad;
}

TEST(AccountSetupRules, DefaultPortsFollowTypeAndSecurityButKeepAChosenPort)
{
    EXPECT_EQ(defaultIncomingPort(kAccountTypeIMAP, kSecuritySSL), 993);
    EXPECT_EQ(defaultIncomingPort(kAccountTypeIMAP, kSecurityStartTLS), 143);
    EXPECT_EQ(defaultIncomingPort(kAccountTypePOP, kSecuritySSL), 995);
    EXPECT_EQ(defaultIncomingPort(kAccountTypePOP, kSecurityNone), 110);
    EXPECT_EQ(defaultOutgoingPort(kSecuritySSL), 465);
    EXPECT_EQ(defaultOutgoingPort(kSecurityStartTLS), 25);
    struct Case {
        int port, type, security, expected;
    };
    // A port that is the default of another setting moves to the new default: 993 with IMAP and no
    // security becomes 143. 1143 is no default, so it stays, and 0 counts as not chosen and
    // becomes 995 for POP over SSL.
    const Case incoming[] = {
        {993, kAccountTypeIMAP, kSecurityNone, 143},   // SSL to none
        {143, kAccountTypeIMAP, kSecuritySSL, 993},
        {1143, kAccountTypeIMAP, kSecuritySSL, 1143},  // typed by the user
        {143, kAccountTypePOP, kSecurityStartTLS, 110}, // IMAP to POP
        {0, kAccountTypePOP, kSecuritySSL, 995},
    };
    for (const Case &c : incoming)
        EXPECT_EQ(refreshedIncomingPort(c.port, c.type, c.security), c.expected) << c.port << " " << c.security;
    // 587 is neither 25 nor 465, the two outgoing defaults, so it is taken as the user's choice
    // and survives both changes.
    EXPECT_EQ(refreshedOutgoingPort(587, kSecuritySSL), 587);
    EXPECT_EQ(refreshedOutgoingPort(587, kSecurityNone), 587);
    EXPECT_EQ(refreshedOutgoingPort(25, kSecuritySSL), 465);
    EXPECT_EQ(refreshedOutgoingPort(465, kSecurityStartTLS), 25);
}

TEST(AccountSetupRules, DiscoveryPrefersTlsAndNeverPicksPlain)
{
    // Each entry holds the port that answered or false, which is why the parameters are QVariant.
    auto r = [](QVariant ssl, QVariant tls, QVariant plain) {
        return QVariantMap{{"SSL", ssl}, {"TLS", tls}, {"unsecure", plain}};
    };
    DiscoveredConnection found = chooseDiscoveredConnection(r(993, 143, 143));
    EXPECT_EQ(found.secureConnectionType, kSecuritySSL);
    EXPECT_EQ(found.port, 993);
    found = chooseDiscoveredConnection(r(false, 143, 143));
    EXPECT_EQ(found.secureConnectionType, kSecurityStartTLS);
    EXPECT_EQ(found.port, 143);
    // A plain answer leaves the connection type at 0 and is handed back in plainOnly and
    // plainPort, so the caller can ask the user first.
    found = chooseDiscoveredConnection(r(false, false, 110));
    EXPECT_EQ(found.secureConnectionType, 0) << "plain is only reported";
    EXPECT_TRUE(found.plainOnly);
    EXPECT_EQ(found.plainPort, 110);
    found = chooseDiscoveredConnection(r(false, false, false));
    EXPECT_EQ(found.secureConnectionType, 0);
    EXPECT_FALSE(found.plainOnly);
    // TLS and unsecure are absent here; the certificate flag has to come through all the same.
    EXPECT_TRUE(chooseDiscoveredConnection({{"SSL", 993}, {"untrustedCertificate", true}}).untrustedCertificate);
}

TEST(AccountSetupRules, ProviderLookupAndOutgoingGuess)
{
    // The input is trimmed and lower-cased. The domain key keeps its @ but loses the "[x]" suffix,
    // which stays in the address.
    const ProviderLookup lookup = providerLookupForAddress(QStringLiteral(" Joe@Example.COM[x] "));
    EXPECT_EQ(lookup.domainKey, QStringLiteral("@example.com"));
    EXPECT_EQ(lookup.localPart, QStringLiteral("joe"));
    EXPECT_EQ(lookup.address, QStringLiteral("joe@example.com[x]"));
    EXPECT_TRUE(providerLookupForAddress(QStringLiteral("joe")).domainKey.isEmpty());
    // A leading "pop." or "imap." is exchanged for "mail."; other names come back unchanged.
    EXPECT_EQ(guessOutgoingServer(QStringLiteral("pop.x")), QStringLiteral("mail.x"));
    EXPECT_EQ(guessOutgoingServer(QStringLiteral("imap.example.org")), QStringLiteral("mail.example.org"));
    EXPECT_EQ(guessOutgoingServer(QStringLiteral("POP.x")), QStringLiteral("POP.x")) << "prefixes are case-sensitive";
    EXPECT_EQ(guessOutgoingServer(QStringLiteral("mx.example.org")), QStringLiteral("mx.example.org"));
}

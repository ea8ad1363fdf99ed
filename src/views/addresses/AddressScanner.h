#pragma once
// Finding e-mail addresses in text, and the collected addresses' list rules: which entries show
// with duplicates removed, what a delete takes away, and the texts a copy or a drag carries.
//
// An address is a local part of ASCII letters, digits and ". _ % + -" and a domain of at least two
// labels of letters, digits and "-" (no label begins or ends with "-"), with no dot at either end of
// either part: the text around it ("...", a sentence's final dot) is not taken into it.
// Pure functions; any thread.
#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QString>

#include <memory>

namespace tbv::views {

struct CollectedAddress {
    QString address;  // lower case
    QString user;     // before the first "@"
    QString domain;   // from the first "@" on, the "@" included
    QString location; // "From", "To" or "Content"
    bool operator==(const CollectedAddress &) const = default;
};

} // namespace tbv::views

// Moved as bytes when a list of thousands of them grows (under the collector's lock).
Q_DECLARE_TYPEINFO(tbv::views::CollectedAddress, Q_RELOCATABLE_TYPE);

namespace tbv::views {

namespace AddressScanner {

inline constexpr const char *kFrom = "From";
inline constexpr const char *kTo = "To";
inline constexpr const char *kContent = "Content";

// Whether the text is one address of the grammar above, as a whole.
bool isValidAddress(const QString &text);
// The addresses of a UTF-8 text in finding order, lower-cased.
QStringList scan(const QByteArray &utf8);
// The entry of an address found at a location (the address lower-cased).
CollectedAddress entryFor(const QString &address, const QString &location);

// Duplicate rules of the shown list.
enum DuplicateRule { PerAddress = 100, PerAddressAndLocation = 101 };
// The entries shown: all of them without removal, else the first of each address (or of each
// address within each location), in finding order.
QList<CollectedAddress> displayed(const QList<CollectedAddress> &all, bool removeDuplicates, int rule);
// What a delete of the selected shown entries leaves: with removal on every equal entry goes,
// without it the first equal entry for each selected one.
QList<CollectedAddress> afterDeleting(const QList<CollectedAddress> &all, const QList<CollectedAddress> &selected,
                                      bool removeDuplicates);

// MIME types a copy or drag of addresses writes.
inline constexpr const char *kCommaSeparatedType = "application/x-tbv-comma-separated-addresses";
inline constexpr const char *kTabularType = "text/tab-separated-values";
inline constexpr const char *kAsciiType = "text/plain;charset=US-ASCII";
// The addresses in each of the types (each followed by ",", a line feed, a tab; the plain text
// in ASCII, other characters replaced by "?").
std::unique_ptr<QMimeData> mimeDataForAddresses(const QStringList &addresses);

} // namespace AddressScanner

} // namespace tbv::views

#pragma once
// RFC 822 address parsing and formatting through the mail library, for the address and recipient
// records. No Qt and no mail-library header here: the implementation is a bridge file.
#include <string>
#include <vector>

namespace tbv {

struct BridgeAddress {
    std::string address;  // bare address (route, mailbox and host), encoded words still encoded
    std::string personal; // display name as parsed, encoded words still encoded; empty when none
    std::string mailbox;  // the mailbox part alone
    bool hasHost = false; // false for group delimiters and addresses without a host
};

// Parses an address list with the library's parser (empty default host).
std::vector<BridgeAddress> tbvParseAddressList(const char *text);
// The first address of a list with `personal` as its display name, written the way a header
// shows it ("Name <box@host>", the name quoted when it holds specials; the bare address without a
// name; several addresses joined by ", "). Empty when the text holds no address.
std::string tbvFormatAddressList(const char *addressText, const char *personal);
// Decodes MIME encoded words into UTF-8; the text itself when it holds none or cannot be decoded.
std::string tbvDecodeMime2(const char *text);

} // namespace tbv

// Checks an IMAP server's message replies (untagged FETCH), namespace and annotation replies and
// folder listings before the mail library parses them. The library's readers of envelopes, address
// lists, body structures, flag lists, namespaces and listed separators step past the end of a line
// that stops inside one and go on reading the memory after it, and its reader of annotation replies
// loops for ever on one that is malformed; a reply the library would read so is refused whole,
// before any of it reaches the library. Well-formed replies pass unchanged, but for one thing a
// sender, not the server, decides: a message's body structure nested deeper than the library can
// read safely is put in place of one plain part (the reply rewritten, `structureCut` set), so that
// one message costs that message's structure only, never the mailbox. Plain C++: the network driver
// feeds it lines and what follows them.
#pragma once

#include <string>
#include <vector>

namespace tbv {

// The bytes after the line being checked, taken from the connection as the check asks for them (the
// driver keeps them for the library).
class ImapLookAhead {
public:
    virtual ~ImapLookAhead() = default;
    // The next n bytes (a literal's); false when the connection ends first.
    virtual bool bytes(unsigned long long n, std::string &into) = 0;
    // The next line, without its line end; false when the connection ends first.
    virtual bool line(std::string &into) = 0;
};

// One read the library is to make of what the check looked at ahead: a literal's bytes or a line.
struct ImapRead {
    bool line = false;
    unsigned long long bytes = 0;
};

struct ImapReplyCheck {
    std::string refusal; // why the reply is refused, in words; empty when it is believed
    // What was looked at after the line, in the order the library reads it (a reply whose envelope
    // or body structure holds a literal is read ahead to its end), and a message's literal value
    // left for the library to read as it comes, when the line ended at one.
    std::vector<ImapRead> reads;
    // The line ended at a message's literal value: the line after the literal goes on with the
    // reply's list of items.
    bool continues = false;
    // A body structure was cut: the library is to read `line`, then `after`, in place of the line
    // checked and what was looked at after it (`reads` describes `after`).
    bool structureCut = false;
    std::string line;
    std::string after;
};

// How deep parts may lie within parts in a body structure the library is given.
inline constexpr int kMaxImapBodyNesting = 64;

// Checks the server's line `line`; `continuesFetch` when it goes on with a reply whose earlier line
// ended at a literal value. A literal longer than maxLiteral is refused.
ImapReplyCheck checkImapReply(const std::string &line, bool continuesFetch, ImapLookAhead &ahead,
                              unsigned long long maxLiteral);

} // namespace tbv

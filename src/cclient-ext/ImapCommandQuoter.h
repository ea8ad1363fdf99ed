#pragma once
// Mailbox names in outgoing IMAP commands as quoted strings. The library sends a name without
// spaces or parentheses as a bare atom, and some servers refuse atoms holding "[", "]" or "~"
// ("SELECT INBOX.Tilde~" is answered NO where "SELECT \"INBOX.Tilde~\"" is answered OK). Plain C++:
// the network driver passes each write of an IMAP connection through one quoter per connection.
#include <cstddef>
#include <string>

namespace tbv {

class ImapCommandQuoter {
public:
    // The bytes to send in place of this write. Literal data passes unchanged; a mailbox argument
    // after a literal (RENAME whose first name went as a literal) is quoted like one on the line.
    std::string rewrite(const char *data, size_t size);

    // One command line (with its CRLF), its mailbox arguments quoted where they were atoms.
    static std::string quoteMailboxes(const std::string &line);

private:
    void track(const std::string &sent, int literal);

    unsigned long long m_literalLeft = 0; // bytes of literal data still to come
    bool m_midCommand = false;            // the next write continues a command
    int m_command = -1;                   // the continued command's entry in the command table
    int m_nextArgument = -1;              // the position of the argument after its literal
};

} // namespace tbv

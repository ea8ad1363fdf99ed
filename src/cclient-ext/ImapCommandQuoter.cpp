#include "cclient-ext/ImapCommandQuoter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace tbv {

namespace {

// Which arguments (0-based, after the command word) are mailbox names.
struct MailboxCommand {
    const char *verb;
    std::vector<int> positions;
};

const MailboxCommand kCommands[] = {
    {"SELECT", {0}},      {"EXAMINE", {0}},   {"CREATE", {0}}, {"DELETE", {0}},
    {"SUBSCRIBE", {0}},   {"UNSUBSCRIBE", {0}}, {"RENAME", {0, 1}}, {"STATUS", {0}},
    {"APPEND", {0}},      {"COPY", {1}},      {"MOVE", {1}},   {"LIST", {0, 1}},
    {"LSUB", {0, 1}},
};

bool isTag(const std::string &word)
{
    if (word.empty())
        return false;
    for (char c : word)
        if (!isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

bool equalsIgnoringCase(const std::string &a, const char *b)
{
    return a.size() == strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Literal announced at the end of a line ("{12}\r\n" or "{12+}\r\n"): its size, or -1.
long long literalAtEnd(const std::string &text)
{
    if (text.size() < 5 || text.compare(text.size() - 3, 3, "}\r\n") != 0)
        return -1;
    size_t end = text.size() - 3;
    if (end && text[end - 1] == '+')
        --end;
    size_t open = end;
    while (open > 0 && isdigit(static_cast<unsigned char>(text[open - 1])))
        --open;
    if (open == end || open == 0 || text[open - 1] != '{')
        return -1;
    return std::stoll(text.substr(open, end - open));
}

} // namespace

std::string ImapCommandQuoter::quoteMailboxes(const std::string &line)
{
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return line;
    const size_t tagEnd = line.find(' ');
    if (tagEnd == std::string::npos || !isTag(line.substr(0, tagEnd)))
        return line;
    size_t pos = tagEnd + 1;
    auto word = [&](size_t from) {
        size_t end = from;
        while (end < line.size() && line[end] != ' ' && line[end] != '\r')
            ++end;
        return end;
    };
    size_t verbEnd = word(pos);
    std::string verb = line.substr(pos, verbEnd - pos);
    if (equalsIgnoringCase(verb, "UID")) {
        pos = verbEnd + 1;
        verbEnd = word(pos);
        verb = line.substr(pos, verbEnd - pos);
    }
    const MailboxCommand *command = nullptr;
    for (const MailboxCommand &c : kCommands)
        if (equalsIgnoringCase(verb, c.verb))
            command = &c;
    if (!command)
        return line;
    std::string out = line.substr(0, verbEnd);
    pos = verbEnd;
    for (int index = 0; pos < line.size() && line[pos] == ' '; ++index) {
        out += ' ';
        ++pos;
        const bool mailbox = std::find(command->positions.begin(), command->positions.end(), index)
                             != command->positions.end();
        const char first = pos < line.size() ? line[pos] : '\r';
        if (first == '"' || first == '(' || first == '{') {
            // A quoted string, a list or a literal: the rest goes as it is (later arguments are
            // never mailboxes that follow one of these in the commands above, except RENAME's
            // second after a quoted first, which is found by skipping the string).
            if (first != '"' || !mailbox)
                return out + line.substr(pos);
            size_t end = pos + 1;
            while (end < line.size() && line[end] != '"')
                end += line[end] == '\\' ? 2 : 1;
            out += line.substr(pos, end + 1 - pos);
            pos = end + 1;
            continue;
        }
        const size_t end = word(pos);
        const std::string atom = line.substr(pos, end - pos);
        // Atoms never hold a quote or a backslash (the library sends those as literals).
        out += mailbox ? '"' + atom + '"' : atom;
        pos = end;
    }
    return out + line.substr(pos);
}

void ImapCommandQuoter::track(const std::string &sent)
{
    const long long literal = literalAtEnd(sent);
    if (literal >= 0) {
        m_literalLeft = static_cast<unsigned long long>(literal);
        m_midCommand = true;
    } else {
        m_midCommand = !(sent.size() >= 2 && sent.compare(sent.size() - 2, 2, "\r\n") == 0);
    }
}

std::string ImapCommandQuoter::rewrite(const char *data, size_t size)
{
    std::string text(data, size);
    if (m_literalLeft) {
        const size_t inLiteral = size_t(std::min<unsigned long long>(m_literalLeft, size));
        m_literalLeft -= inLiteral;
        if (inLiteral < size)
            track(text.substr(inLiteral));
        return text;
    }
    if (!m_midCommand)
        text = quoteMailboxes(text);
    track(text);
    return text;
}

} // namespace tbv

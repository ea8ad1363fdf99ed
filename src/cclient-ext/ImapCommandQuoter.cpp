#include "cclient-ext/ImapCommandQuoter.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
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

// The arguments of a command from pos on (each after a space), index being the first one's
// position: mailbox atoms become quoted strings. A list or a literal ends the rewriting (the rest
// goes as it is); literal is set to the literal's position, or -1.
std::string quoteArguments(const std::string &text, size_t pos, const MailboxCommand &command, int index,
                           int &literal)
{
    literal = -1;
    auto word = [&](size_t from) {
        size_t end = from;
        while (end < text.size() && text[end] != ' ' && text[end] != '\r')
            ++end;
        return end;
    };
    std::string out = text.substr(0, pos);
    for (; pos < text.size() && text[pos] == ' '; ++index) {
        out += ' ';
        ++pos;
        const char first = pos < text.size() ? text[pos] : '\r';
        if (first == '{')
            literal = index;
        if (first == '{' || first == '(') // no mailbox follows a list in these commands
            return out + text.substr(pos);
        if (first == '"') {
            size_t end = pos + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            out += text.substr(pos, end + 1 - pos);
            pos = end + 1;
            continue;
        }
        const bool mailbox = std::find(command.positions.begin(), command.positions.end(), index)
                             != command.positions.end();
        const size_t end = word(pos);
        const std::string atom = text.substr(pos, end - pos);
        // Atoms never hold a quote or a backslash (the library sends those as literals).
        out += mailbox ? '"' + atom + '"' : atom;
        pos = end;
    }
    return out + text.substr(pos);
}

// A whole command line: command is set to its entry in kCommands (or -1), literal as above.
std::string quoteLine(const std::string &line, int &command, int &literal)
{
    command = -1;
    literal = -1;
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
    for (size_t i = 0; i < std::size(kCommands); ++i)
        if (equalsIgnoringCase(verb, kCommands[i].verb))
            command = int(i);
    if (command < 0)
        return line;
    return quoteArguments(line, verbEnd, kCommands[command], 0, literal);
}

} // namespace

std::string ImapCommandQuoter::quoteMailboxes(const std::string &line)
{
    int command = -1;
    int literal = -1;
    return quoteLine(line, command, literal);
}

void ImapCommandQuoter::track(const std::string &sent, int literal)
{
    const long long size = literalAtEnd(sent);
    if (size >= 0) {
        m_literalLeft = static_cast<unsigned long long>(size);
        m_midCommand = true;
        // The command goes on after the literal with the argument that follows it.
        m_nextArgument = literal >= 0 ? literal + 1 : -1;
    } else {
        m_midCommand = !(sent.size() >= 2 && sent.compare(sent.size() - 2, 2, "\r\n") == 0);
        m_nextArgument = -1;
    }
    if (m_nextArgument < 0)
        m_command = -1;
}

std::string ImapCommandQuoter::rewrite(const char *data, size_t size)
{
    std::string text(data, size);
    std::string literalData;
    if (m_literalLeft) {
        const size_t inLiteral = size_t(std::min<unsigned long long>(m_literalLeft, size));
        m_literalLeft -= inLiteral;
        if (inLiteral == size)
            return text;
        literalData = text.substr(0, inLiteral);
        text.erase(0, inLiteral);
    }
    int literal = -1;
    if (!m_midCommand)
        text = quoteLine(text, m_command, literal);
    else if (m_command >= 0 && m_nextArgument >= 0)
        text = quoteArguments(text, 0, kCommands[m_command], m_nextArgument, literal);
    track(text, literal);
    return literalData + text;
}

} // namespace tbv

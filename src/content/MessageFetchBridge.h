#pragma once
// The mail library's side of filling a cache file from a server stream: message numbers, the body
// structure, headers and part contents, always with the peek flag so that fetching never marks a
// message seen. Plain C++ over an opaque stream.
#include "content/MimeTree.h"

#include <cstdint>
#include <string>

struct mail_stream;

namespace tbv {


namespace MessageFetchBridge {

unsigned long messageCount(mail_stream *stream);
// The message number of a server uid, or 0 when the mailbox has no such message.
unsigned long messageNumber(mail_stream *stream, uint32_t uid);
// After a failed fetch: pings the stream, which then hears of messages another client expunged,
// and tells whether uid is still in the mailbox (true when the stream cannot tell).
bool stillInMailbox(mail_stream *stream, uint32_t uid);
// The structure the server reports; false when it gives no envelope or body.
bool fetchStructure(mail_stream *stream, unsigned long msgno, MimeMessage &message);
// The structure parsed from the whole message text (for servers whose structure is unusable).
bool fetchStructureFromText(mail_stream *stream, unsigned long msgno, MimeMessage &message);
// Texts; false when the library gives nothing.
bool fetchMessage(mail_stream *stream, unsigned long msgno, std::string &text);
// The header of a message (the whole message for an empty section, else an encapsulated one) or the
// MIME header of a part.
bool fetchHeader(mail_stream *stream, unsigned long msgno, const std::string &section, bool messageHeader,
                 std::string &text);
bool fetchBody(mail_stream *stream, unsigned long msgno, const std::string &section, std::string &text);

} // namespace MessageFetchBridge

} // namespace tbv

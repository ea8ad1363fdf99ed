#pragma once
// A stream on the test dovecot's INBOX for the cache tests (plain C++: the library stays in
// peer_stream.cpp).
#include <string>

struct mail_stream;

namespace peerstream {

// Logs in as the test user (over STARTTLS) and opens INBOX; nullptr on failure.
mail_stream *openInbox();
unsigned long lastUid(mail_stream *stream);
void close(mail_stream *stream);

} // namespace peerstream

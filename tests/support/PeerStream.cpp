/*
 * Opens and closes a c-client stream together with the settings it needs: openInbox sets the pin
 * folder, the test CA and the login callbacks, and close clears the first two. Call close even for
 * a null stream, since a failed open leaves them set.
 */
#include "support/PeerStream.h"

#include "support/PeerTest.h"

#include "cclient-ext/CClientExt.h"

namespace peerstream {

namespace {
// Never destroyed, so the pointer given to the library stays valid until the process ends.
TestCallbacks &callbacks()
{
    static TestCallbacks *c = new TestCallbacks();
    return *c;
}
} // namespace

MAILSTREAM *openInbox()
{
    const peer::Info p = peer::info();
    static std::string pins;
    if (pins.empty()) {
        char folder[] = "/tmp/tbv-content-pins-XXXXXX";
        if (mkdtemp(folder))
            pins = folder;
    }
    tbv::tls::setPinStoreFolder(pins);
    tbv::tls::setExtraCAFile(p.caFile);
    TestCallbacks &c = callbacks();
    tbv::cclient_callback_set_session(&c);
    c.user = p.user;
    c.password = p.password;
    const std::string spec = "{" + p.host + ":" + std::to_string(p.imap) + "/imap/tls/user=\"" + p.user + "\"}INBOX";
    return mail_open(NIL, const_cast<char *>(spec.c_str()), NIL);
}

unsigned long lastUid(MAILSTREAM *stream)
{
    // Message numbers run from 1 to nmsgs, so nmsgs names the last message.
    return stream && stream->nmsgs ? mail_uid(stream, stream->nmsgs) : 0;
}

void close(MAILSTREAM *stream)
{
    if (stream)
        mail_close(stream);
    tbv::tls::setExtraCAFile("");
    tbv::tls::setPinStoreFolder("");
}

} // namespace peerstream

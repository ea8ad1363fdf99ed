#pragma once
// An outgoing message as the MIME builder makes it and the SMTP bridge hands it to the mail
// library: the envelope's texts and the tree of body parts. Plain C++ (no Qt, no library header).
#include <string>
#include <utility>
#include <vector>

namespace tbv::sessions {

// The mail library's body types and transfer encodings.
enum OutgoingBodyType : int {
    kBodyText = 0,
    kBodyMultipart = 1,
    kBodyMessage = 2,
    kBodyApplication = 3,
    kBodyAudio = 4,
    kBodyImage = 5,
    kBodyVideo = 6,
    kBodyModel = 7,
    kBodyOther = 8,
};

enum OutgoingEncoding : int {
    kEncoding7Bit = 0,
    kEncoding8Bit = 1, // sent as quoted-printable when the connection does not carry 8-bit MIME
    kEncodingBase64 = 3, // contents already hold the Base64 text
};

struct OutgoingPart {
    int type = kBodyText;
    std::string subtype;  // upper case ("PLAIN", "MIXED")
    int encoding = kEncoding7Bit;
    std::vector<std::pair<std::string, std::string>> parameters; // Content-Type parameters
    std::string contentID;   // "<...>", or empty
    std::string disposition; // "attachment", "inline", or empty
    std::string fileName;    // the disposition's filename (already encoded), or empty
    bool hasContents = false;
    std::string contents;    // CR LF line ends
    std::vector<OutgoingPart> parts; // of a multipart
};

struct OutgoingEnvelope {
    std::string fromPersonal, fromMailbox, fromHost; // also the return path (mailbox, host)
    std::string to, cc, bcc, replyTo;                // address-list texts
    std::string defaultHost;                          // of unqualified addresses
    std::string subject, messageID, references, inReplyTo;
    std::string mailTemplate; // written as X-Mail-Template when not empty
    std::string autoSubmitted; // written as Auto-Submitted when not empty (answers sent by rules)
    std::string date;         // set by the command just before sending
};

struct OutgoingMessage {
    OutgoingEnvelope envelope;
    OutgoingPart body;
};

// One envelope recipient as the library parsed it.
struct OutgoingAddress {
    int type = 0;          // 0 To, 1 Cc, 2 Bcc
    std::string address;   // mailbox@host
    std::string personal;  // decoded display name, or empty
};

} // namespace tbv::sessions

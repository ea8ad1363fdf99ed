#pragma once
// The parsed form of one cached message: a plain tree that the mail-library bridge builds from the
// library's envelope and body, so that the emitter and the text utilities are ordinary C++ over it and
// never see the library. No Qt and no library header may be included here.
#include <cstdint>
#include <strings.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tbv {

// Body type codes, as the mail library numbers them (8 and 9 are its "other" and unknown types).
enum MimeBodyType {
    MimeTypeText = 0,
    MimeTypeMultipart = 1,
    MimeTypeMessage = 2,
    MimeTypeApplication = 3,
    MimeTypeAudio = 4,
    MimeTypeImage = 5,
    MimeTypeVideo = 6,
    MimeTypeModel = 7,
    MimeTypeOther = 8,
    MimeTypeUnknown = 9,
};

// Content-Transfer-Encoding codes, as the mail library numbers them.
enum MimeEncoding {
    MimeEnc7Bit = 0,
    MimeEnc8Bit = 1,
    MimeEncBinary = 2,
    MimeEncBase64 = 3,
    MimeEncQuotedPrintable = 4,
    MimeEncOther = 5,
};

struct MimeParameter {
    std::string attribute; // upper case, as the library holds it
    std::string value;
};

struct MimeMessage;

struct MimeBody {
    int type = MimeTypeText;
    std::string typeName; // "TEXT", "IMAGE", ... (the library's name for the type)
    std::string subtype;  // upper case; empty when the header gave none
    int encoding = MimeEnc7Bit;
    std::vector<MimeParameter> parameters;
    std::string disposition; // Content-Disposition type, as written
    std::vector<MimeParameter> dispositionParameters;
    std::string id;          // Content-ID
    std::string description; // Content-Description
    // Offsets are relative to the start of the message body; a root body's MIME-header size holds the
    // length of the message header (blank line included), so file position = that + offset.
    uint32_t mimeHeaderOffset = 0;
    uint32_t mimeHeaderSize = 0;
    uint32_t contentOffset = 0;
    uint32_t contentSize = 0;
    uint32_t bytes = 0; // the body's size as stored (still transfer-encoded)
    bool contentInMemory = false; // a structure from a server whose content the library already holds
    std::vector<MimeBody> parts;
    std::shared_ptr<MimeMessage> message; // the encapsulated message of a message/rfc822 part
};

// One entry of an envelope's header dictionary: a plain value, or an address (ADDRESS, COMMENT).
struct MimeHeaderItem {
    bool isAddress = false;
    std::string text;
    std::string address;
    std::string comment;
};

// A single value, or a list (several addresses, or a header that occurs more than once).
struct MimeHeaderValue {
    bool isList = false;
    std::vector<MimeHeaderItem> items;
};

// The decoded header fields of a message, by upper-case name, in the order first seen.
struct MimeEnvelope {
    std::vector<std::pair<std::string, MimeHeaderValue>> headers;
    // The message row's keys of a top-level message: Message-ID and In-Reply-To as the store keeps
    // them, and the received date (seconds since 1970, 0 when the header gives none).
    std::string messageID;
    std::string inReplyTo;
    int64_t receivedDate = 0;
    const MimeHeaderValue *find(const std::string &upperCaseName) const
    {
        for (const auto &entry : headers)
            if (entry.first == upperCaseName)
                return &entry.second;
        return nullptr;
    }
};

struct MimeMessage {
    MimeEnvelope envelope;
    MimeBody body;
    // The parts were nested too deeply to be read whole (the server's description, or the library's
    // own parse, was cut): what lies deeper stands as one plain part, and the view says so.
    bool structureCut = false;
};

// A token of the tree (type, subtype, disposition) against a name, case ignored.
inline bool mimeTokenIs(const std::string &value, const char *name)
{
    return strcasecmp(value.c_str(), name) == 0;
}

// A part not yet downloaded: its content is the placeholder text, its real type a parameter.
inline bool isPlaceholderBody(const MimeBody &body)
{
    return body.type == MimeTypeText && mimeTokenIs(body.subtype, "PLACEHOLDER");
}

} // namespace tbv

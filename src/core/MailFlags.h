#pragma once
// The flag words of message and mailbox rows, shared by the store, the model, the sessions and the
// mail-library bridge (so this header stays free of Qt and of the mail library).
#include <cstdint>
#include <string_view>

namespace tbv {

// Message flag word (the 64-bit flags column of a message row).
enum MessageFlag : std::uint64_t {
    kMessageSeen = 0x1,              // read
    kMessageDeleted = 0x2,           // marked deleted
    kMessageFlagged = 0x4,           // flagged by the user
    kMessageAnswered = 0x8,          // replied to
    kMessageDraft = 0x10,            // a draft
    kMessageRecent = 0x20,           // new on the server
    kMessageReceiptSent = 0x40,      // a read receipt went out
    kMessageJunk = 0x80,             // junk
    kMessageNotJunk = 0x100,         // known not to be junk
    kMessageLabel1 = 0x200,          // label n is kMessageLabel1 << (n - 1), n = 1..8
    kMessageForwarded = 0x80000,     // forwarded
    kMessageHasAttachment = 0x100000, // the message is multipart/mixed
};

// The has-attachment fact, decided here alone: a message whose top-level structure is
// multipart/mixed has attachments. Type and subtype as a parser names them ("MULTIPART", "mixed"),
// compared without regard to ASCII case. kMessageHasAttachment, else 0.
constexpr std::uint64_t attachmentFlagForStructure(std::string_view type, std::string_view subtype)
{
    const auto same = [](std::string_view text, std::string_view lower) {
        if (text.size() != lower.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i]) != lower[i])
                return false;
        return true;
    };
    return same(type, "multipart") && same(subtype, "mixed") ? std::uint64_t(kMessageHasAttachment) : 0;
}

// Mailbox flag word (the flags column of a mailbox row); the top byte marks the special mailboxes.
enum MailboxFlag : std::uint32_t {
    kMailboxSubscribed = 0x00000001, // subscribed on the server
    kMailboxHidden = 0x00000020,     // not shown in the folder tree
    kMailboxBrainless = 0x00000040,  // takes no part in the message analyser and auto-filing
    kMailboxNoSelect = 0x00000100,   // a container the server lists as \Noselect: never opened or synced
    kMailboxSent = 0x01000000,       // the Sent mailbox
    kMailboxTrash = 0x02000000,      // the Trash mailbox
    kMailboxJunk = 0x04000000,       // the Junk mailbox
    kMailboxDrafts = 0x08000000,     // the Drafts mailbox
    kMailboxTemplates = 0x10000000,  // the Templates mailbox
    kMailboxDeferred = 0x20000000,   // the Deferred mailbox
    kMailboxSync = 0x40000000,       // the hidden mailbox of commands between installations
    kMailboxInbox = 0x80000000,      // the Inbox
    kMailboxSpecialMask = 0xFF000000, // every special-mailbox bit
};

// What a mailbox synchronisation keeps of a row's old flags: all but the special byte and the
// subscription bit, which it recomputes.
inline constexpr std::uint32_t kMailboxKeptOnSync = ~std::uint32_t(kMailboxSpecialMask | kMailboxSubscribed);

} // namespace tbv

#pragma once
// Account kinds and connection security, shared by the account records, the sessions and the tools.
namespace tbv {

// The "accountType" of an account record.
enum AccountType : int {
    kAccountTypeNotSet = 100, // a record not yet given a kind
    kAccountTypeIMAP = 101,   // IMAP
    kAccountTypePOP = 102,    // POP3
    kAccountTypeLocal = 103,  // the local folders
    kAccountTypeSmart = 104,  // the smart-folder pseudo account
};

// The "secureConnectionType" of an account or outgoing server; any other value means "try SSL".
enum SecureConnectionType : int {
    kSecurityNone = 100,     // plain connection
    kSecurityStartTLS = 101, // TLS started on the plain connection
    kSecuritySSL = 102,      // TLS from the start
};

// The objectID of the local-folders account (0 means no account).
inline constexpr int kLocalFoldersAccountID = -1;

} // namespace tbv

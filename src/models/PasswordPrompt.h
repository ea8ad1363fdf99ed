#pragma once
// The password prompt as the account records use it. The window itself belongs to the settings
// layer, which registers a factory at start-up; tests register a fake.
#include <QString>
#include <functional>
#include <memory>

namespace tbv {

class PasswordPrompt
{
public:
    struct Request {
        QString accountName;     // the account's or server's display name
        QString typeText;        // "IMAP", "POP", "Local", "SMTP"
        QString username;
        QString password;        // to prefill; may be empty
        QString serverAddress;
        // The server's answer when it refused the password given before; empty on a first ask.
        QString refusal;
    };
    struct Answer {
        bool confirmed = false;        // userDidEnterPassword
        QString password;
        bool savePasswordToKeychain = false;
    };

    virtual ~PasswordPrompt() = default;
    // Runs the prompt modally on the main thread and returns when the user has closed it.
    virtual Answer askUserToEnterPassword(const Request &request) = 0;

    using Factory = std::function<std::unique_ptr<PasswordPrompt>()>;
    // enterPasswordController: a new prompt, or none when no factory is registered.
    static std::unique_ptr<PasswordPrompt> enterPasswordController();
    static void setFactory(Factory factory);

    // Asks on the main thread and waits for the answer. From a worker thread the wait ends,
    // unconfirmed, when the application shuts down; without a registered prompt the answer is
    // unconfirmed at once.
    static Answer askOnMainThread(const Request &request);
};

} // namespace tbv

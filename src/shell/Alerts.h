#pragma once
// Alerts go through this one service so that tests can answer them.
#include <QString>

#include <functional>

namespace tbv::shell {

struct AlertRequest {
    QString messageText;
    QString informativeText;
    QString defaultButton;   // empty: "OK"
    QString alternateButton; // empty: none
    QString otherButton = {}; // empty: none (a third choice, such as "Don't Save")
};

enum AlertAnswer { AlertDefaultReturn = 1, AlertAlternateReturn = 0, AlertOtherReturn = -1 };

class Alerts {
public:
    // Modal; the answer of the button pressed.
    static int run(const AlertRequest &request);
    // Not modal: shown and left to the user (errors that come from the background).
    static void show(const AlertRequest &request);
    static void setHandlerForTesting(std::function<int(const AlertRequest &)> handler);
    // The short warning sound (nothing found, a key that does nothing); tests count it.
    static void beep();
    static void setBeepHandlerForTesting(std::function<void()> handler);
};

} // namespace tbv::shell

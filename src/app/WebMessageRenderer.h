#pragma once
// The shell's printing and saving renderer over the web content: a stored message's header block and
// display HTML, with the print or save style sheet, as the off-screen renderer builds them.
#include "shell/MessagePrinter.h"

namespace tbv::app {

class WebMessageRenderer : public shell::MessageRenderer {
public:
    // Answers later, from the event loop, so a menu action never waits inside its own handler.
    void render(const shell::SelectedMessage &message, Purpose purpose, Done done) override;
    void renderContent(const QVariantMap &content, Purpose purpose, Done done) override;
};

} // namespace tbv::app

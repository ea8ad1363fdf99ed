#pragma once
// The application's own guide, shown from the Help menu when no web page for help is configured.
// One window; asking again brings it to the front at the requested section.
class QTextBrowser;
class QString;

namespace tbv::shell {

class HelpWindow {
public:
    // Opens (or raises) the guide at `anchor` (empty: the top); answers its text view.
    static QTextBrowser *show(const QString &anchor);
};

} // namespace tbv::shell

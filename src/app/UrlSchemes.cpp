/*
 * Registers the URL schemes with the web engine, once per process, leaving alone a scheme that is
 * registered already.
 */
#include "app/UrlSchemes.h"

#include <QWebEngineUrlScheme>

namespace tbv::app {

void registerUrlSchemes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    for (const char *name : {"x-tbv-message", "rsrc"}) {
        // An unknown name gives back a scheme with an empty name, so only a registered one
        // compares equal.
        if (QWebEngineUrlScheme::schemeByName(name).name() == name)
            continue; // the web content registered it already
        QWebEngineUrlScheme scheme(name);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
    }
}

} // namespace tbv::app

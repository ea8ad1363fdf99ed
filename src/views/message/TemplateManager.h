#pragma once
// The installed HTML templates: one folder per template holding "template.html". A message written
// from a template names it in "X-MAIL-TEMPLATE"; only an installed template's name is accepted, never
// a path. The document handed to the page carries the template's own style sheets and pictures
// inline, read only from inside that template's folder, so the page itself never reads files.
#include <QString>

#include <optional>

namespace tbv::views {

class TemplateManager {
public:
    static QString templatesFolder();
    static void setTemplatesFolder(const QString &folder);
    // The folder of an installed template of that exact name; none for anything else.
    static std::optional<QString> templateFolder(const QString &name);
    // The template's document with its style sheets and pictures inline; none when the template is
    // not installed or cannot be read.
    static std::optional<QString> templateDocument(const QString &name);
};

} // namespace tbv::views

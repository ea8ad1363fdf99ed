#pragma once
// The "rsrc" scheme: style sheets and pictures of the application's own resources by name.type, so
// that HTML shown in the engine needs no file paths. The engine lower-cases what follows the scheme,
// so names match without case; only name.ext of letters, digits, "_" and "-" is accepted.
#include <QByteArray>
#include <QString>

namespace tbv::web {

enum ResourceError : int { kResourceBadName = -1000, kResourceMissing = -1008 };

struct ResourceAnswer {
    int error = 0; // 0, kResourceBadName or kResourceMissing (domain "fetch tbv rsrc")
    QByteArray data;
    QString mimeType;
    QString encoding; // the Mac OS Roman encoding's name
};

class ResourceProtocol {
public:
    static ResourceAnswer answer(const QString &url);
    // The bytes of a resource by name and type (exact names first, then without case); empty when
    // missing.
    static QByteArray resourceData(const QString &name, const QString &type, QString *path = nullptr);
    // Two URLs ask for the same resource when their specifiers (after "rsrc:") are equal.
    static bool requestIsCacheEquivalent(const QString &a, const QString &b);
};

} // namespace tbv::web

#pragma once
// Where a clicked mailto link goes: the compose window's opener, registered by the composition root
// once compose exists; until then the desktop's mail handler takes the link.
#include <QUrl>

#include <functional>

namespace tbv {

using ComposeOpener = std::function<void(const QUrl &mailto)>;
void setComposeOpener(ComposeOpener opener);
// True when a registered opener took the link.
bool openComposeForMailto(const QUrl &mailto);

} // namespace tbv

#pragma once
// The bundle resources and localized texts that the emitter reads: the charset alias table and the
// texts written into emitted HTML. Read once per process and then shared by every emitting thread.
#include <QByteArray>
#include <QString>

namespace tbv {

namespace EmitterResources {

// The registered name that a lower-cased alias stands for, or an empty array.
QByteArray charsetAlias(const QByteArray &lowerCaseName);

// "iCalLinkTooltip", at most 100 UTF-16 units (a longer translation is cut).
QString calendarLinkTooltip();
// "DefaultAttachmentName": the name of a part that has none.
QString defaultAttachmentName();
// "LocalizedAttachmentName": the word before an attachment's name in plain text.
QString localizedAttachmentName();

} // namespace EmitterResources

} // namespace tbv

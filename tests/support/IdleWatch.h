#pragma once
// Counts the style's animation frames across every widget of the application while it lives. A busy
// indicator or animation left running when nothing is being done shows up here as frames (each one a
// repaint of a shown widget); an idle application has none. A text cursor's blinking is no animation
// and not counted.
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QStringList>
#include <QWidget>

namespace tbv::test {

class IdleWatch : public QObject {
public:
    IdleWatch() { qApp->installEventFilter(this); }
    ~IdleWatch() override { qApp->removeEventFilter(this); }

    int animationFrames() const { return m_frames; }
    // The objects that animated ("class/objectName"), for the failure message.
    std::string who() const { return m_who.join(QStringLiteral(", ")).toStdString(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A hidden target gets one last frame, which stops its animation: only frames that repaint
        // and keep it running count.
        const auto *widget = qobject_cast<const QWidget *>(watched);
        if (event->type() == QEvent::StyleAnimationUpdate && (!widget || (widget->isVisible() && !widget->window()->isMinimized()))) {
            ++m_frames;
            const QString name = QString::fromLatin1(watched->metaObject()->className()) + u'/' + watched->objectName();
            if (!m_who.contains(name))
                m_who << name;
        }
        return false;
    }

private:
    int m_frames = 0;
    QStringList m_who;
};

} // namespace tbv::test

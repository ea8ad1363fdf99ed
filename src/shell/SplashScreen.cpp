/*
 * Builds a frameless, topmost window whose single label is the visible panel. The constructor does
 * all the work but does not show the window.
 */
#include "shell/SplashScreen.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace tbv::shell {

SplashScreen::SplashScreen()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Keeps the keyboard focus where it was when the panel appears.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("SplashPanel"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("Tamblevor Mail"), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 2.4);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    // The window itself is translucent, so the label paints the rounded background.
    title->setStyleSheet(QStringLiteral("QLabel { background: rgba(255,255,255,235); border-radius: 14px; "
                                        "padding: 28px 40px; color: #556688; }"));
    layout->addWidget(title);
    // Sized first, because centring below uses the final rect().
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

} // namespace tbv::shell

#pragma once
// The image plug-in: one view per picture OBJECT of a message being composed. It shows the picture
// at its pixel size or shrunk to the message's preferred size class, turns it by quarter turns, and
// writes the picture to be sent as a JPEG work file whose path, byte count and size it writes back
// into the element ("src", "size", "width", "height").
#include "web/MessagePluginInterface.h"

#include <QImage>
#include <QObject>
#include <QSize>

namespace tbv::web {

class ImageView : public MessagePluginView {
public:
    ImageView(const QVariantMap &arguments, MessagePluginHost *host);

    QVariantMap presentation() override;
    QList<QPair<QString, QString>> menu() override;
    // "open", "save", "turnLeft", "turnRight", "preferredSize=N".
    void perform(const QString &action) override;

    // The box of a size class (width x height); an empty size for class 0 (no limit).
    static QSize boxForSizeClass(int sizeClass);
    // The picture shrunk towards the box (the larger side decides), or unchanged when it fits.
    static QImage shrinkImage(const QImage &image, int sizeClass, bool invertDimensions);
    // Turned counter-clockwise by 0, 90, 180 or 270 degrees.
    static QImage rotateImage(const QImage &image, int angle);
    // The work file's name for an original: its name when a JPEG, else with the extension "jpg".
    static QString workFileName(const QString &originalPath);

    int rotationAngle() const { return m_rotationAngle; }
    QString workFilePath() const { return m_currentImagePath; }

private:
    void displayImage();

    MessagePluginHost *m_host;
    QVariantMap m_arguments;
    QString m_imagePath;
    QString m_imageName;
    QImage m_originalImage;
    bool m_originalLoaded = false;
    QImage m_currentImage;
    QString m_currentImagePath;
    int m_rotationAngle = 0;
    int m_preferredSize = 0;
    bool m_oversized = false;
};

class ImagePlugin : public QObject, public MessagePluginFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TBV_MESSAGE_PLUGIN_IID FILE "ImagePlugin.json")
    Q_INTERFACES(tbv::web::MessagePluginFactory)
public:
    std::unique_ptr<MessagePluginView> createView(const QVariantMap &arguments, MessagePluginHost *host) override
    {
        return std::make_unique<ImageView>(arguments, host);
    }
};

} // namespace tbv::web

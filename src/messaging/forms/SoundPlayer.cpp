#include "messaging/forms/SoundPlayer.h"

#include "platform/DataFolders.h"
#include "platform/QtText.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

namespace ombrix {

TSoundPlayer::TSoundPlayer(QObject* parent) : QObject(parent) {}

TSoundPlayer::~TSoundPlayer() = default;

QString TSoundPlayer::ResolvePath(const std::string& file)
{
    const QString name = Qs(file);
    if (QFileInfo(name).isAbsolute())
        return name;
    return platform::DataPath(name);
}

bool TSoundPlayer::Play(const std::string& file)
{
    const QString path = ResolvePath(file);
    if (!QFileInfo::exists(path))
        return false;
    if (!effect_)
        effect_ = new QSoundEffect(this); // made on first use: no audio set-up at start
    if (effect_->isPlaying())
        return false;
    const QUrl url = QUrl::fromLocalFile(path);
    if (effect_->source() != url)
        effect_->setSource(url);
    effect_->play(); // asynchronous; a missing device only reports an error status
    return true;
}

} // namespace ombrix

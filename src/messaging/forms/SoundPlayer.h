#pragma once
// Plays the client's short sounds ("resource/income_message.wav" of the data
// folder) without cutting off one that is still playing. Without a sound
// device or file nothing is heard and nothing waits.

#include <QObject>
#include <QString>

#include <string>

class QSoundEffect;

namespace ombrix {

class TSoundPlayer : public QObject {
    Q_OBJECT
public:
    explicit TSoundPlayer(QObject* parent = nullptr);
    ~TSoundPlayer() override;

    // file is relative to the folder of the executable (or absolute).
    // False when nothing was started: no file, or a sound still plays.
    bool Play(const std::string& file);

    // The path a relative file is looked up in.
    static QString ResolvePath(const std::string& file);

private:
    QSoundEffect* effect_ = nullptr;
};

} // namespace ombrix

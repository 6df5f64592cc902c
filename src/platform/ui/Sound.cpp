#include "platform/ui/Sound.h"

#include "platform/ui/UiResources.h"

#include <QApplication>
#include <QGuiApplication>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QSoundEffect>
#include <QUrl>

#include <array>

namespace lockwarden {
namespace {

class SoundPlayer {
public:
    static SoundPlayer& Instance() {
        static SoundPlayer player;
        return player;
    }

    void Play(int number) {
        if (!available_ || number < kFirstSound || number > kLastSound) {
            return;
        }
        auto& effect = effects_[static_cast<std::size_t>(number - kFirstSound)];
        if (!effect) {
            // Loaded on first use: most sessions never play most sounds.
            // Owned by the application, so they go before it does, not at static clean-up.
            effect = new QSoundEffect(QCoreApplication::instance());
            effect->setSource(QUrl(QStringLiteral("qrc") + *SoundResource(number)));
        }
        if (playing_ && playing_ != effect) {
            playing_->stop();
        }
        effect->stop();
        effect->play();
        playing_ = effect;
    }

private:
    SoundPlayer() {
        InitUiResources();
        // The offscreen platform is a test or a server run: no one listens, and opening an
        // audio device there only costs time.
        available_ = QGuiApplication::platformName() != QStringLiteral("offscreen") &&
                     !QMediaDevices::audioOutputs().isEmpty();
    }

    bool available_ = false;
    std::array<QPointer<QSoundEffect>, kLastSound - kFirstSound + 1> effects_;
    QPointer<QSoundEffect> playing_;
};

}  // namespace

void PlaySound(Sound sound) { SoundPlayer::Instance().Play(static_cast<int>(sound)); }

std::optional<QString> SoundResource(int number) {
    if (number < kFirstSound || number > kLastSound) {
        return std::nullopt;
    }
    InitUiResources();
    return QStringLiteral(":/sounds/%1.wav").arg(number);
}

void SystemBeep(Beep) { QApplication::beep(); }

}  // namespace lockwarden

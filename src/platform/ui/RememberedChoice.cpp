/*
 * Gives a check box a state that lasts between windows: it starts from the settings value under
 * its key, and each click stores the new state.
 */
#include "platform/ui/RememberedChoice.h"

#include "platform/AppFolder.h"
#include "platform/Settings.h"

#include <QCheckBox>

#include <exception>
#include <iostream>
#include <string>

namespace lockwarden {

void RememberChoice(QCheckBox* box, std::string_view settingKey, bool fallback) {
    box->setChecked(Settings::Current().Number(settingKey, fallback ? 1 : 0, 0, 1) != 0);
    // The key is copied, since the caller's string_view may not outlive the box.
    QObject::connect(box, &QCheckBox::clicked, box, [key = std::string(settingKey)](bool now) {
        try {
            Settings::Store(AppFolder() / "Settings", key, now ? "1" : "0");
        } catch (const std::exception& e) {
            // The error is only printed, so a click never fails.
            std::cout << e.what() << std::endl;
        }
    });
}

}  // namespace lockwarden

/*
 * Builds the About text and copies the manual out of the program's resources into
 * AppFolder/Documentation. AboutText puts the manual's path on its third line, and AboutHeader
 * cuts that same text back to three lines, so both rely on the same "\r\n" separator.
 * InstallManual returns an existing copy untouched and only reads resources and makes folders when
 * none is there.
 */
#include "app/HelpMenu.h"

#include "app/MainDialog.h"
#include "platform/ui/EditText.h"
#include "platform/ui/UiResources.h"

#include <QFile>
#include <QStringList>

#include <system_error>

namespace lockwarden {
namespace {

constexpr char kManualResource[] = ":/Documentation/Lockwarden_manual.txt";
constexpr char kCrLf[] = "\r\n";

}  // namespace

QString AboutText(const std::filesystem::path& manual) {
    const QStringList lines = {
        QString::fromLatin1(kProductName),
        QStringLiteral("Lockwarden developers, 2026"),
        QStringLiteral("Manual: ") + TextFromPath(manual),
        QString(),
        QStringLiteral("Made with Qt %1 and GCC %2.%3")
            .arg(QString::fromLatin1(QT_VERSION_STR))
            .arg(__GNUC__)
            .arg(__GNUC_MINOR__),
        QString(),
        QStringLiteral("This software uses the Crypto++ class library of cryptographic "
                       "algorithms and schemes"),
        QStringLiteral("Crypto++ web site: https://www.cryptopp.com"),
        QStringLiteral("Crypto++ is used under public domain license."),
        QStringLiteral("Crypto++ FIPS validations: 140-2 Level 1"),
        QString(),
        QStringLiteral("This software uses the FreeImage open source image library."),
        QStringLiteral("FreeImage web site: https://freeimage.sourceforge.io"),
        QStringLiteral("FreeImage is used under the FIPL license version."),
    };
    // The trailing break makes a split of this text end in an empty element; AboutHeader never
    // reaches it, since it keeps elements 0 to 2 only.
    return lines.join(QString::fromLatin1(kCrLf)) + QString::fromLatin1(kCrLf);
}

QString AboutHeader(const QString& about) {
    // A text of fewer than three lines comes back whole, since mid stops at the list's end.
    return about.split(QString::fromLatin1(kCrLf)).mid(0, 3).join(QString::fromLatin1(kCrLf));
}

std::optional<std::filesystem::path> InstallManual(const std::filesystem::path& appFolder) {
    const std::filesystem::path folder = appFolder / "Documentation";
    const std::filesystem::path manual = folder / "Lockwarden_manual.txt";
    std::error_code error;
    // The error_code overload cannot throw: a failed check counts as a missing manual, and a copy
    // is attempted.
    if (std::filesystem::exists(manual, error)) {
        return manual;
    }
    InitUiResources();
    // Failure here is not tested on its own; it shows up as the copy below failing.
    std::filesystem::create_directories(folder, error);
    const QString target = TextFromPath(manual);
    if (!QFile::copy(QString::fromLatin1(kManualResource), target)) {
        return std::nullopt;
    }
    // A copy from the resources is read-only; the user may want to annotate it.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther);
    return manual;
}

}  // namespace lockwarden

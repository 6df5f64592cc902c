/*
 * Draws the password manager's pictures in code, with no image files. PasswordsIcon turns each
 * PasswordsGlyph into a 16 by 16 icon: a coloured rounded square with one white letter or sign,
 * taken from StyleOf. MasterPasswordBanner paints a 320 by 48 strip with a blue gradient, a
 * padlock on the left and the title in white.
 */
#include "passwords/ui/PasswordsArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace lockwarden {
namespace {

struct GlyphStyle {
    QColor colour;
    QChar letter;
};

// Each glyph has a colour and one character. Related commands share a colour, for example Open and
// New entry are both the same green.
GlyphStyle StyleOf(PasswordsGlyph glyph) {
    switch (glyph) {
        case PasswordsGlyph::Open: return {QColor(0x2E, 0x7D, 0x32), QLatin1Char('O')};
        case PasswordsGlyph::Delete: return {QColor(0xC6, 0x28, 0x28), QLatin1Char('X')};
        case PasswordsGlyph::Save: return {QColor(0x15, 0x65, 0xC0), QLatin1Char('S')};
        case PasswordsGlyph::Close: return {QColor(0x61, 0x61, 0x61), QLatin1Char('C')};
        case PasswordsGlyph::NewEntry: return {QColor(0x2E, 0x7D, 0x32), QLatin1Char('+')};
        case PasswordsGlyph::MasterPassword: return {QColor(0xEF, 0x6C, 0x00), QLatin1Char('M')};
        case PasswordsGlyph::CopyUsername: return {QColor(0x00, 0x83, 0x8F), QLatin1Char('U')};
        case PasswordsGlyph::CopyPassword: return {QColor(0xEF, 0x6C, 0x00), QLatin1Char('*')};
        case PasswordsGlyph::CopyEmail: return {QColor(0x00, 0x83, 0x8F), QLatin1Char('@')};
        case PasswordsGlyph::GoToUrl: return {QColor(0x15, 0x65, 0xC0), QLatin1Char('W')};
        case PasswordsGlyph::DeleteEntry: return {QColor(0xC6, 0x28, 0x28), QLatin1Char('-')};
    }
    // Reached only for a value outside the enum: a grey square with a question mark.
    return {Qt::gray, QLatin1Char('?')};
}

}  // namespace

QIcon PasswordsIcon(PasswordsGlyph glyph) {
    const GlyphStyle style = StyleOf(glyph);
    // The pixmap starts transparent so the corners outside the rounded square stay see-through.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.colour);
    // The square is inset by 1 pixel on each side (14 of 16 pixels) with 3 pixel corner radii.
    painter.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
    QFont font = painter.font();
    font.setPixelSize(11);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The letter is centred on the full 16 by 16 area, in an 11 pixel bold white font.
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(style.letter));
    return QIcon(pixmap);
}

QPixmap MasterPasswordBanner() {
    // The pixmap is not cleared first, because the gradient fill covers all of it.
    QPixmap pixmap(320, 48);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient runs left to right over the full 320 pixel width, from dark blue to light blue.
    QLinearGradient sky(0, 0, 320, 0);
    sky.setColorAt(0, QColor(0x0D, 0x47, 0xA1));
    sky.setColorAt(1, QColor(0x42, 0xA5, 0xF5));
    painter.fillRect(pixmap.rect(), sky);
    // A padlock: shackle and body.
    painter.setPen(QPen(Qt::white, 4));
    painter.setBrush(Qt::NoBrush);
    // Qt measures arc angles in sixteenths of a degree: from 0 to 180*16 is the upper half of the
    // ellipse, the shackle above the body.
    painter.drawArc(QRectF(18, 6, 20, 24), 0, 180 * 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xC1, 0x07));
    painter.drawRoundedRect(QRectF(14, 18, 28, 24), 4, 4);
    painter.setBrush(QColor(0x5D, 0x40, 0x37));
    painter.drawEllipse(QPointF(28, 28), 3, 3);
    painter.drawRect(QRectF(27, 29, 2, 7));
    QFont font = painter.font();
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The text box starts at x 56, to the right of the padlock, and uses the full height so the
    // title is centred vertically.
    painter.drawText(QRect(56, 0, 260, 48), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Passwords Manager"));
    return pixmap;
}

}  // namespace lockwarden

/*
 * Draws the program's logo, window icon and menu icons with QPainter at run time instead of
 * loading them. Each public function fills a transparent pixmap, paints it with antialiasing and
 * returns it as a QPixmap or QIcon. The shapes come from DrawPadlock, DrawFolder and DrawGlyph,
 * which draw in the painter's current coordinates with the shared colour constants. DrawGlyph and
 * DrawFolder use fixed coordinates in a 16-unit square. DrawPadlock scales everything from the
 * body rectangle it is given, so the same lock serves the 64-pixel logo and a 16-pixel icon.
 */
#include "platform/ui/Artwork.h"

#include "LockwardenVersion.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lockwarden {
namespace {

const QColor kNavy(0x1d, 0x35, 0x57);
const QColor kSteel(0x45, 0x7b, 0x9d);
const QColor kGold(0xf4, 0xa2, 0x61);
const QColor kDarkGold(0xb5, 0x6a, 0x2a);
const QColor kRed(0xc0, 0x39, 0x2b);
const QColor kPaper(0xf1, 0xfa, 0xee);
const QColor kFolder(0xe9, 0xc4, 0x6a);

// A padlock whose body fills `body`; the shackle rises above it by half the body's height.
void DrawPadlock(QPainter& p, const QRectF& body, const QColor& fill, const QColor& edge) {
    // The shackle rectangle is 1.1 body heights tall and starts 0.55 above the body, so its centre
    // line is the body's top edge; for the logo body (30 x 26 at y 28) it is 18.6 wide and peaks
    // at y 13.7.
    const qreal shackleWidth = body.width() * 0.62;
    const QRectF shackle(body.center().x() - shackleWidth / 2, body.top() - body.height() * 0.55,
                         shackleWidth, body.height() * 1.1);
    // At least 1.2 pixels thick, else 14% of the body width (4.2 for the logo). Flat caps end the
    // legs exactly at the body top, and the body drawn afterwards covers their ends.
    QPen pen(edge, std::max<qreal>(1.2, body.width() * 0.14));
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(shackle.left(), body.top());
    arc.lineTo(shackle.left(), shackle.center().y());
    // Starts at the left point (180 degrees) and sweeps clockwise over the top to the right point.
    // Because the rectangle's centre lies on the body top, the lineTo above has no length.
    arc.arcTo(shackle, 180, -180);
    arc.lineTo(shackle.right(), body.top());
    p.drawPath(arc);
    p.setPen(QPen(edge, std::max<qreal>(1.0, body.width() * 0.06)));
    p.setBrush(fill);
    p.drawRoundedRect(body, body.width() * 0.12, body.width() * 0.12);
    // Keyhole.
    p.setPen(Qt::NoPen);
    p.setBrush(edge);
    const qreal hole = body.width() * 0.16;
    // Keyhole: a circle of radius 16% of the body width, raised by 0.4 of that radius, over a slot
    // 0.8 radii wide and 1.8 long. For the Passwords glyph (width 10) the radius is 1.6.
    p.drawEllipse(QPointF(body.center().x(), body.center().y() - hole * 0.4), hole, hole);
    p.drawRect(QRectF(body.center().x() - hole * 0.4, body.center().y(), hole * 0.8, hole * 1.8));
}

// Half-pixel coordinates put the 1-pixel outline on pixel centres, so the folder edges stay sharp
// in the 16 x 16 icon.
void DrawFolder(QPainter& p) {
    p.setPen(QPen(kDarkGold, 1));
    p.setBrush(kFolder);
    QPainterPath folder;
    folder.moveTo(1.5, 3.5);
    folder.lineTo(6.5, 3.5);
    folder.lineTo(8, 5);
    folder.lineTo(14.5, 5);
    folder.lineTo(14.5, 13.5);
    folder.lineTo(1.5, 13.5);
    folder.closeSubpath();
    p.drawPath(folder);
}

// Each case paints in a 16 x 16 box. A value matched by no case paints nothing, leaving the pixmap
// transparent.
void DrawGlyph(QPainter& p, MenuGlyph glyph) {
    switch (glyph) {
        case MenuGlyph::Exit: {
            p.setPen(QPen(kNavy, 1));
            p.setBrush(kSteel);
            p.drawRect(QRectF(2.5, 1.5, 7, 13));
            p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(7, 8), QPointF(14, 8));
            p.drawPolyline(QPolygonF({QPointF(11.5, 5.5), QPointF(14, 8), QPointF(11.5, 10.5)}));
            break;
        }
        case MenuGlyph::FolderCipher:
            DrawFolder(p);
            DrawPadlock(p, QRectF(8.5, 9, 6, 5.5), kGold, kNavy);
            break;
        case MenuGlyph::FolderWipe:
            DrawFolder(p);
            p.setPen(QPen(kRed, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(9, 8), QPointF(14, 13));
            p.drawLine(QPointF(14, 8), QPointF(9, 13));
            break;
        case MenuGlyph::Keys: {
            p.setPen(QPen(kDarkGold, 1.2));
            p.setBrush(kGold);
            p.drawEllipse(QPointF(4.5, 8), 3.2, 3.2);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(4.0, 8), 1.0, 1.0);
            p.setPen(QPen(kDarkGold, 2, Qt::SolidLine, Qt::FlatCap));
            p.drawLine(QPointF(7.5, 8), QPointF(15, 8));
            p.drawLine(QPointF(13, 8), QPointF(13, 11.5));
            p.drawLine(QPointF(10.5, 8), QPointF(10.5, 10.5));
            break;
        }
        case MenuGlyph::Chat:
            p.setPen(QPen(kNavy, 1));
            p.setBrush(kSteel);
            p.drawRoundedRect(QRectF(0.5, 1.5, 10, 7), 2, 2);
            p.setBrush(kPaper);
            p.drawRoundedRect(QRectF(5.5, 6.5, 10, 7), 2, 2);
            p.drawPolygon(QPolygonF({QPointF(12, 13.5), QPointF(14, 15.5), QPointF(13.5, 13.5)}));
            break;
        case MenuGlyph::Forums:
            p.setPen(QPen(kNavy, 1));
            p.setBrush(kPaper);
            p.drawRect(QRectF(2.5, 0.5, 11, 15));
            p.setPen(QPen(kSteel, 1));
            // Draws five text lines, at y 3.5, 6, 8.5, 11 and 13.5.
            for (qreal y = 3.5; y < 14; y += 2.5) {
                p.drawLine(QPointF(4.5, y), QPointF(11.5, y));
            }
            break;
        case MenuGlyph::Settings: {
            p.setPen(Qt::NoPen);
            p.setBrush(kSteel);
            const QPointF centre(8, 8);
            // Eight teeth at 45-degree steps around the centre. save/restore returns the painter
            // to its untransformed state, so each rotation starts from zero rather than adding up.
            // The 5.2-radius disc then covers the teeth's inner ends (3.5 to 5.2 from the centre),
            // leaving about 2.3 of each tooth showing.
            for (int i = 0; i < 8; ++i) {
                p.save();
                p.translate(centre);
                p.rotate(45.0 * i);
                p.drawRect(QRectF(-1.5, -7.5, 3, 4));
                p.restore();
            }
            p.drawEllipse(centre, 5.2, 5.2);
            p.setBrush(Qt::white);
            p.drawEllipse(centre, 2.0, 2.0);
            break;
        }
        case MenuGlyph::Image:
            p.setPen(QPen(kNavy, 1));
            p.setBrush(QColor(0xa8, 0xda, 0xdc));
            p.drawRect(QRectF(0.5, 2.5, 15, 11));
            p.setPen(Qt::NoPen);
            p.setBrush(kGold);
            p.drawEllipse(QPointF(11.5, 5.5), 1.8, 1.8);
            p.setBrush(QColor(0x2a, 0x9d, 0x8f));
            p.drawPolygon(QPolygonF({QPointF(1, 13), QPointF(6, 6.5), QPointF(10, 13)}));
            p.drawPolygon(QPolygonF({QPointF(7, 13), QPointF(11, 8.5), QPointF(15, 13)}));
            break;
        case MenuGlyph::Passwords:
            DrawPadlock(p, QRectF(3, 7, 10, 8), kGold, kNavy);
            break;
        case MenuGlyph::Manual:
            p.setPen(QPen(kNavy, 1));
            p.setBrush(kSteel);
            p.drawRect(QRectF(2.5, 1.5, 11, 13));
            p.setBrush(kPaper);
            p.drawRect(QRectF(4.5, 1.5, 9, 11));
            p.setPen(QPen(kNavy, 1));
            p.drawLine(QPointF(6.5, 4.5), QPointF(11.5, 4.5));
            p.drawLine(QPointF(6.5, 7), QPointF(11.5, 7));
            break;
    }
}

}  // namespace

// The logo is a fixed 64 pixels high. Its width follows the title's measured width: 48 to the
// text, plus the text, plus a 12-pixel margin. A 100-pixel title gives a 160-pixel logo.
QPixmap LogoPixmap() {
    QFont title(QStringLiteral("Sans Serif"));
    title.setPixelSize(17);
    title.setBold(true);
    QFont version(title);
    version.setPixelSize(11);
    version.setBold(false);
    const QString name = QStringLiteral("Lockwarden");
    // Sized after the text, which is as wide as the fonts of the machine make it.
    const int textLeft = 48;
    const int width = textLeft + QFontMetrics(title).horizontalAdvance(name) + 12;

    QPixmap pixmap(width, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, pixmap.height());
    background.setColorAt(0, kSteel);
    background.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(QRectF(0.5, 0.5, pixmap.width() - 1, pixmap.height() - 1), 8, 8);
    // The lock spans x 10 to 40, left of the text at 48, and y about 13.7 to 54 inside the
    // 64-pixel height.
    DrawPadlock(p, QRectF(10, 28, 30, 26), kGold, kNavy.darker(130));

    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(textLeft, 10, width - textLeft, 24), Qt::AlignLeft | Qt::AlignVCenter,
               name);
    p.setFont(version);
    p.setPen(kPaper);
    p.drawText(QRectF(textLeft, 34, width - textLeft, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("v" LOCKWARDEN_VERSION));
    return pixmap;
}

QIcon WindowIcon() {
    QIcon icon;
    // Each size is painted on its own, so small icons are drawn at their own size rather than
    // scaled down. With unit = size / 16, the 32-pixel icon has a body 18 x 15 at (7, 14).
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(kNavy);
        p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
        const qreal unit = size / 16.0;
        DrawPadlock(p, QRectF(3.5 * unit, 7 * unit, 9 * unit, 7.5 * unit), kGold, kPaper);
        // Painting ends before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon MenuIcon(MenuGlyph glyph) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawGlyph(p, glyph);
    // Painting ends before the pixmap is wrapped in the QIcon.
    p.end();
    return QIcon(pixmap);
}

}  // namespace lockwarden

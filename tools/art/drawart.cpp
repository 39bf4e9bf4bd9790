// Draws the application's pictures into a folder (normally resources/):
//   kavel.png            the 289 x 118 logo shown in the window, with alpha
//   icons/kavel-N.png    the application icon, N = 16 ... 512
//   kavel.ico            the same icon sizes in one Windows icon file
// Run once after changing the drawing and commit the results:
//   QT_QPA_PLATFORM=offscreen kavel-art resources
#include "common/outputfile.h"

#include <QBuffer>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <vector>

namespace {

const QColor linkColour(0x00, 0x88, 0xaa); // the web address button's colour
const QColor deepColour(0x00, 0x4f, 0x66);
const QColor inkColour(0x2b, 0x2b, 0x2b);
constexpr int iconSizes[] = {16, 24, 32, 48, 64, 128, 256, 512};

// A row of bus pulses: what the logger listens to, drawn as a square wave
// of seven equal steps (lead, pulse, gap, pulse, gap, pulse, tail).
QPainterPath pulsePath(const QRectF &box)
{
    const qreal low = box.bottom();
    const qreal high = box.top();
    const qreal step = box.width() / 7.0;
    QPainterPath path(QPointF(box.left(), low));
    for (int i = 1; i <= 5; i += 2) {
        const qreal rise = box.left() + i * step;
        path.lineTo(rise, low);
        path.lineTo(rise, high);
        path.lineTo(rise + step, high);
        path.lineTo(rise + step, low);
    }
    path.lineTo(box.right(), low);
    return path;
}

// Wi-Fi arcs above the pulses: the logger passes what it hears on by radio.
void drawArcs(QPainter &painter, const QPointF &centre, qreal radius, qreal pen, const QColor &colour, int count)
{
    painter.setPen(QPen(colour, pen, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    for (int i = 1; i <= count; ++i) {
        const qreal r = radius * i / count;
        painter.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
    }
}

QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal margin = s / 16.0;
    const QRectF tile(margin, margin, s - 2 * margin, s - 2 * margin);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0.0, linkColour);
    fill.setColorAt(1.0, deepColour);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(tile, s * 0.18, s * 0.18);

    // Small sizes keep only a taller wave: arcs would blur into one spot.
    const bool small = size < 24;
    const qreal stroke = small ? 1.6 : s / 14.0;
    const QRectF pulses = small ? QRectF(tile.left() + 1, tile.top() + tile.height() * 0.28, tile.width() - 2,
                                         tile.height() * 0.44)
                                : QRectF(tile.left() + s * 0.10, tile.top() + tile.height() * 0.60,
                                         tile.width() - s * 0.20, tile.height() * 0.22);
    painter.setPen(QPen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(pulsePath(pulses));
    if (!small)
        drawArcs(painter, QPointF(s / 2, tile.top() + tile.height() * 0.56), tile.height() * 0.40, stroke, Qt::white,
                 size >= 48 ? 3 : 2);
    return image;
}

QImage drawLogo()
{
    QImage image(289, 118, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    painter.drawImage(QRectF(4, 9, 100, 100), drawIcon(400));

    // The largest type that fits the room right of the emblem.
    const QString maker = QStringLiteral("KAVEL");
    const int room = 170;
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setBold(true);
    for (int pixels = 64; pixels > 10; --pixels) {
        name.setPixelSize(pixels);
        if (QFontMetrics(name).horizontalAdvance(maker) <= room)
            break;
    }
    painter.setFont(name);
    painter.setPen(linkColour);
    painter.drawText(QRectF(112, 6, 177, 70), Qt::AlignLeft | Qt::AlignVCenter, maker);

    QFont line(QStringLiteral("DejaVu Sans"));
    line.setPixelSize(30);
    painter.setFont(line);
    painter.setPen(inkColour);
    painter.drawText(QRectF(114, 70, 175, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("NT Logger"));
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Replaces the file as a whole, as the tools write every output file; says
// why it cannot.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QString reason;
    if (OutputFile::write(path, bytes, OutputFile::StandardOutput::NotOffered, &reason))
        return true;
    QTextStream(stderr) << "cannot write " << path << ": " << reason << "\n";
    return false;
}

// A Windows icon file whose images are stored as PNG: a 6-byte header, one
// 16-byte entry per image, then the images. Width and height 0 mean 256 or
// more; the PNG inside carries the real size.
QByteArray icoBytes(const std::vector<QImage> &images)
{
    std::vector<QByteArray> pngs;
    for (const QImage &image : images)
        pngs.push_back(pngBytes(image));

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].width();
        out << quint8(size >= 256 ? 0 : size) << quint8(size >= 256 ? 0 : size);
        out << quint8(0) << quint8(0);    // no palette, reserved
        out << quint16(1) << quint16(32); // colour planes, bits per pixel
        out << quint32(pngs[i].size()) << offset;
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : pngs)
        out.writeRawData(png.constData(), png.size());
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: kavel-art OUTPUT-FOLDER\n";
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("icons"))) {
        err << "cannot create " << out.filePath(QStringLiteral("icons")) << "\n";
        return 1;
    }

    bool ok = writeWhole(out.filePath(QStringLiteral("kavel.png")), pngBytes(drawLogo()));
    std::vector<QImage> icons;
    for (int size : iconSizes) {
        icons.push_back(drawIcon(size));
        ok = ok && writeWhole(out.filePath(QStringLiteral("icons/kavel-%1.png").arg(size)), pngBytes(icons.back()));
    }
    ok = ok && writeWhole(out.filePath(QStringLiteral("kavel.ico")), icoBytes(icons));
    return ok ? 0 : 1;
}

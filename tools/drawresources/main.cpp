// drawresources - draws the window's pictures into resources/: the plus and
// minus button pictures, the window icon and the sample cloth layout.
// Usage: drawresources OUTDIR
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

// Canvas for the pictures that need see-through surroundings; the cloth layout makes its own
// opaque one instead.
QImage transparentImage(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so without this fill, leftovers would show wherever
    // the painter does not draw.
    image.fill(Qt::transparent);
    return image;
}

// white sign on transparent, 512 x 512
QImage signPicture(bool plus)
{
    QImage image = transparentImage(512, 512);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const int bar = 64;
    const int length = 352;
    const int c = 256;
    // Centred on (256, 256): x runs from 80 to 432 and y from 224 to 288.
    painter.drawRoundedRect(QRectF(c - length / 2, c - bar / 2, length, bar), 12, 12);
    if (plus) {
        // The same bar turned upright; both are opaque white, so their overlap leaves no seam.
        painter.drawRoundedRect(QRectF(c - bar / 2, c - length / 2, bar, length), 12, 12);
    }
    return image;
}

// a vehicle seen from above with its four camera fields, 64 x 64
QImage iconPicture()
{
    QImage image = transparentImage(64, 64);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 40, 40));
    painter.drawRoundedRect(QRectF(1, 1, 62, 62), 12, 12);
    painter.setBrush(QColor(137, 175, 222, 150));
    const QPointF centre(32, 32);
    // Qt measures these angles in degrees, anticlockwise from three o'clock, and arcTo joins the
    // current point to the arc's start with a straight line. Fan 0 lies between -35 and 50 degrees
    // and fan 1 between 55 and 140, so the translucent fills never overlap and darken each other.
    for (int i = 0; i < 4; ++i) {
        QPainterPath fan;
        fan.moveTo(centre);
        fan.arcTo(QRectF(4, 4, 56, 56), 90 * i + 50, -100 + 90);
        fan.arcTo(QRectF(4, 4, 56, 56), 90 * i - 35, 70);
        fan.closeSubpath();
        painter.drawPath(fan);
    }
    // Drawn after the fans so that the opaque body covers the centre where they meet.
    painter.setBrush(QColor(245, 245, 245));
    painter.drawRoundedRect(QRectF(24, 14, 16, 36), 5, 5);
    painter.setBrush(QColor(24, 24, 24));
    painter.drawRect(QRectF(26.5, 20, 11, 6));
    painter.setBrush(QColor(220, 30, 30));
    const QPointF cameras[4] = {{32, 15}, {32, 49}, {25, 32}, {39, 32}};
    for (const QPointF& camera : cameras) {
        painter.drawEllipse(camera, 2.5, 2.5);
    }
    return image;
}

// two checkerboard cloths side by side, the eight outer corners marked x1..x8
// in the order the points are placed, 550 x 265 on white
QImage layoutPicture()
{
    QImage image(550, 265, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int square = 32;
    const int cols = 6;
    const int rows = 5;
    const int top = 52;
    // Each cloth is 6 * 32 = 192 wide, so they span 35 to 227 and 323 to 515, leaving equal
    // margins of 35 in the 550 wide picture.
    const int lefts[2] = {35, 323};
    for (int cloth = 0; cloth < 2; ++cloth) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                painter.fillRect(lefts[cloth] + c * square, top + r * square, square, square,
                                 (r + c) % 2 == 0 ? Qt::black : Qt::white);
            }
        }
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(Qt::NoBrush);
        // The right-hand corner squares are white ((0 + 5) and (4 + 5) are odd), so without this
        // outline x2, x4, x5 and x7 would mark corners invisible against the background.
        painter.drawRect(lefts[cloth], top, cols * square, rows * square);
    }
    const int w = cols * square;
    const int bottom = top + rows * square;
    struct Mark {
        int x;
        int y;
        const char* text;
        bool above;
    };
    // Clockwise round both cloths: the top edge left to right, then the bottom edge right to left,
    // from x5 at (515, 212) to x8 at (35, 212).
    const Mark marks[8] = {
        {lefts[0], top, "x1", true},         {lefts[0] + w, top, "x2", true},
        {lefts[1], top, "x3", true},         {lefts[1] + w, top, "x4", true},
        {lefts[1] + w, bottom, "x5", false}, {lefts[1], bottom, "x6", false},
        {lefts[0] + w, bottom, "x7", false}, {lefts[0], bottom, "x8", false},
    };
    QFont font("Liberation Sans");
    // Pixels rather than points, so the text size does not depend on the screen resolution Qt
    // reports.
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    for (const Mark& mark : marks) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(230, 0, 0));
        painter.drawEllipse(QPointF(mark.x, mark.y), 6, 6);
        painter.setPen(QColor(230, 0, 0));
        // Either way a gap of 4 pixels separates the box from the dot of radius 6: above, it spans
        // y 16 to 42 with the dot starting at 46; below, 222 to 248 with the dot ending at 218.
        const QRect box(mark.x - 30, mark.above ? mark.y - 36 : mark.y + 10, 60, 26);
        painter.drawText(box, Qt::AlignCenter, mark.text);
    }
    return image;
}

// QImage does not create folders, so a missing output folder ends up in the failure branch.
bool save(const QImage& image, const QString& path, const char* format)
{
    if (!image.save(path, format)) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", path.toLocal8Bit().constData(), image.width(),
                image.height());
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: drawresources OUTDIR\n");
        return 2;
    }
    // fonts need a gui application, but never a display
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen during construction, so the environment variable must be set
    // before this line.
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = save(signPicture(true), dir + "/add.png", "PNG");
    // The call stands left of && so that a failed earlier picture does not stop the later ones
    // from being written.
    ok = save(signPicture(false), dir + "/sub.png", "PNG") && ok;
    ok = save(iconPicture(), dir + "/velkarion.ico", "ICO") && ok;
    ok = save(layoutPicture(), dir + "/calibration.png", "PNG") && ok;
    return ok ? 0 : 1;
}

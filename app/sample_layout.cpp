// sample_layout.cpp - the sample-layout picture drawn from the marks' layout.
#include "sample_layout.h"

#include "camera_names.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The camera's ground frame in the vehicle frame: the vehicle frame turned so
// that +y points where the camera looks.
void cameraAxes(int channel, QPointF* ex, QPointF* ey)
{
    // ex is the camera's right hand and ey its view direction, both of unit length and
    // perpendicular. toCameraFrame and sampleGroundCorners rely on that to turn points there and
    // back without scaling. Channel 2, the front, shares the default with values out of range.
    switch (channel) {
    case 0: // left: looks to -x, its right hand is forward
        *ex = QPointF(0, 1);
        *ey = QPointF(-1, 0);
        break;
    case 1:
        *ex = QPointF(0, -1);
        *ey = QPointF(1, 0);
        break;
    case 3:
        *ex = QPointF(-1, 0);
        *ey = QPointF(0, -1);
        break;
    default:
        *ex = QPointF(1, 0);
        *ey = QPointF(0, 1);
        break;
    }
}

// Projects the point on the two axes with dot products. For channel 0 the vehicle point (-140,
// 330) becomes (330, 140): 330 to the camera's right and 140 ahead of it.
QPointF toCameraFrame(int channel, QPointF vehicle)
{
    QPointF ex, ey;
    cameraAxes(channel, &ex, &ey);
    return QPointF(vehicle.x() * ex.x() + vehicle.y() * ex.y(),
                   vehicle.x() * ey.x() + vehicle.y() * ey.y());
}

// A fisheye sketch of the ground in front of a camera that sits on the
// vehicle's edge, tilted down: shows the marks bent the way the pictures do.
struct Sketch {
    double nearEdge; // distance of the vehicle's edge from its centre along the view
    // Height of the camera above the ground, in the same unit as the marks.
    double height;
    // Turns a ground point into fisheye coordinates: the angle from the optical axis, in radians,
    // becomes the distance from the picture's centre, and y grows downwards. The ground right
    // below the camera (px and py 0) lies pi/2 - 1.05 = 0.52 rad off the axis, so it lands at (0,
    // 0.52).
    QPointF project(QPointF cameraGround) const
    {
        const double tilt = 1.05; // radians below the horizon
        const double px = cameraGround.x();
        const double py = cameraGround.y() - nearEdge;
        // The ground lies below the camera, hence the negative sign.
        const double pz = -height;
        const double x = px;
        const double y = -(py * std::sin(tilt) + pz * std::cos(tilt));
        const double z = py * std::cos(tilt) - pz * std::sin(tilt);
        const double rho = std::hypot(x, y);
        // atan2 also copes with z at or below zero, so points 90 degrees or more off the axis
        // still get an angle.
        const double theta = std::atan2(rho, z);
        // On the axis the direction x / rho would be 0 / 0, so the centre is returned directly.
        if (rho < 1e-12) {
            return QPointF(0, 0);
        }
        return QPointF(theta * x / rho, theta * y / rho);
    }
};

// The corners run round the square, so neighbours in the array share an edge and 0 and 2 are
// opposite. The outline drawing and the centre taken from corners 0 and 2 depend on this order.
struct MarkSquare {
    QPointF corners[4]; // vehicle frame
};

// The four marks: squares off the vehicle's corners, diagonally.
std::vector<MarkSquare> markSquares(double width, double length, double mark)
{
    std::vector<MarkSquare> squares;
    const double hw = width / 2.0, hl = length / 2.0;
    for (int sy : {1, -1}) {
        for (int sx : {-1, 1}) {
            // Corner 0 touches the vehicle's corner and the square grows outwards from there. With
            // a 280 by 660 vehicle and a mark of 120, the front-left square runs from (-140, 330)
            // to (-260, 450).
            MarkSquare square;
            square.corners[0] = QPointF(sx * hw, sy * hl);
            square.corners[1] = QPointF(sx * (hw + mark), sy * hl);
            square.corners[2] = QPointF(sx * (hw + mark), sy * (hl + mark));
            square.corners[3] = QPointF(sx * hw, sy * (hl + mark));
            squares.push_back(square);
        }
    }
    return squares;
}

// These functions are not members of the window, so they name its translation context themselves;
// another context would miss translations filed under handleCalib.
QString tr(const char* text)
{
    return QCoreApplication::translate("handleCalib", text);
}

// Works in picture coordinates. The direction in away may have any length, and the painter's pen,
// brush and font are left changed, so callers set them again before drawing other things.
void drawPointLabel(QPainter& painter, QPointF at, int number, bool selected, QPointF away)
{
    if (selected) {
        painter.setPen(QPen(QColor(255, 220, 0), 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(at, 10.0, 10.0);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(220, 30, 30));
    painter.drawEllipse(at, 4.0, 4.0);
    painter.setPen(selected ? QColor(255, 220, 0) : QColor(220, 30, 30));
    QFont font = painter.font();
    font.setPixelSize(18);
    font.setBold(true);
    painter.setFont(font);
    // the number sits off the corner, away from the mark's centre
    const double len = std::hypot(away.x(), away.y());
    // A direction of no length would divide by zero, so the number then goes to the right of the
    // point.
    const QPointF dir = len > 1e-9 ? away / len : QPointF(1, 0);
    const QPointF centre = at + dir * 17.0;
    painter.drawText(QRectF(centre.x() - 12, centre.y() - 11, 24, 22), Qt::AlignCenter,
                     QString::number(number));
}

// The camera's picture as a sketch: ground, marks, the eight points numbered.
void drawCameraSketch(QPainter& painter, const QRectF& box, const SampleLayout& layout,
                      bool mirrored, const QString& title)
{
    const int channel = layout.channel;
    const bool side = channel == 0 || channel == 1;
    Sketch sketch;
    // The side cameras look across the vehicle, so half its width is the distance to the edge; the
    // others use half the length. The camera is set back by 0.3 of a mark, which keeps the marks'
    // near line in front of it: for the left camera of a 280 wide vehicle with 120 marks, 140 - 36
    // = 104.
    sketch.nearEdge = (side ? layout.vehicleWidth : layout.vehicleLength) / 2.0 - 0.3 * layout.mark;
    sketch.height = 1.4 * layout.mark;

    double corners[8][2];
    sampleGroundCorners(channel, layout.vehicleWidth, layout.vehicleLength, layout.mark, corners);
    QPointF sketchPoints[8];
    // The limits start reversed so that the first point replaces all four.
    double left = 1e300, right = -1e300, top = 1e300, bottom = -1e300;
    for (int n = 0; n < 8; ++n) {
        sketchPoints[n] = sketch.project(toCameraFrame(channel, QPointF(corners[n][0], corners[n][1])));
        left = std::min(left, sketchPoints[n].x());
        right = std::max(right, sketchPoints[n].x());
        top = std::min(top, sketchPoints[n].y());
        bottom = std::max(bottom, sketchPoints[n].y());
    }
    const QRectF bounds(QPointF(left, top), QPointF(right, bottom));
    // The margins leave room for the title above and for the numbers, which sit outside the
    // points.
    const QRectF area = box.adjusted(40, 50, -40, -40);
    // The smaller of the two ratios fits both directions without distortion. The lower limit of
    // 1e-9 avoids a division by zero when the points fall on one line.
    const double scale = std::min(area.width() / std::max(bounds.width(), 1e-9),
                                  area.height() / std::max(bounds.height(), 1e-9));
    // Mirroring flips positions about the area's centre instead of transforming the painter, so
    // the numbers stay readable. With the centre at x 485, a point at 500 moves to 470.
    auto toBox = [&](QPointF p) {
        QPointF q = (p - bounds.center()) * scale + area.center();
        if (mirrored) {
            q.setX(2 * area.center().x() - q.x());
        }
        return q;
    };

    // Saved so that the clip, font and colours set here do not carry over into what is drawn next.
    painter.save();
    painter.setClipRect(box);
    painter.fillRect(box, QColor(205, 205, 200));
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));

    // the marks this camera sees, their edges bent as the lens bends them
    for (const MarkSquare& square : markSquares(layout.vehicleWidth, layout.vehicleLength,
                                                layout.mark)) {
        const QPointF centre = (square.corners[0] + square.corners[2]) / 2.0;
        // Compares the mark's centre along the view. For the left camera in the example above, the
        // left marks lie at 200, beyond 104, and are drawn; the right ones lie at -200 and are
        // skipped.
        if (toCameraFrame(channel, centre).y() <= sketch.nearEdge) {
            continue; // behind the camera
        }
        QPolygonF outline;
        for (int e = 0; e < 4; ++e) {
            const QPointF a = square.corners[e], b = square.corners[(e + 1) % 4];
            // A straight edge on the ground becomes a curve in the fisheye, so it is projected in
            // 16 steps. The end corner is left out because the next edge starts with it.
            for (int k = 0; k < 16; ++k) {
                const QPointF g = a + (b - a) * (k / 16.0);
                outline << toBox(sketch.project(toCameraFrame(channel, g)));
            }
        }
        painter.setPen(QPen(Qt::white, 5));
        painter.setBrush(QColor(25, 25, 25));
        painter.drawPolygon(outline);
    }
    for (int n = 0; n < 8; ++n) {
        const QPointF at = toBox(sketchPoints[n]);
        // The signs of a corner tell which mark it belongs to, as no corner lies on a vehicle
        // axis. The centre goes through the same projection and mirroring as the point, so the
        // number is pushed the right way in a mirrored picture too.
        const QPointF markCentre = toBox(sketch.project(toCameraFrame(
            channel, QPointF((corners[n][0] > 0 ? 1 : -1) *
                                 (layout.vehicleWidth / 2.0 + layout.mark / 2.0),
                             (corners[n][1] > 0 ? 1 : -1) *
                                 (layout.vehicleLength / 2.0 + layout.mark / 2.0)))));
        drawPointLabel(painter, at, n + 1, n == layout.selectedPoint, at - markCentre);
    }
    painter.setPen(QColor(20, 20, 20));
    // drawPointLabel left its large bold font in the painter, so the title sets its own.
    QFont font = painter.font();
    font.setPixelSize(16);
    font.setBold(false);
    painter.setFont(font);
    painter.drawText(box.adjusted(8, 6, -8, 0), Qt::AlignLeft | Qt::AlignTop, title);
    painter.restore();
}

void drawTopView(QPainter& painter, const QRectF& box, const SampleLayout& layout)
{
    const double hw = layout.vehicleWidth / 2.0, hl = layout.vehicleLength / 2.0;
    const double extentX = hw + layout.mark, extentY = hl + layout.mark;
    const QRectF area = box.adjusted(40, 50, -40, -40);
    // In the 300 by 420 box the area is 220 by 330. The default sizes need 520 by 900, so the
    // length decides: 330 / 900 = 0.367 pixels per unit.
    const double scale = std::min(area.width() / (2 * extentX), area.height() / (2 * extentY));
    auto toBox = [&](QPointF v) {
        // The vehicle's y grows forwards but the picture's grows downwards, so y is subtracted to
        // put the front on top.
        return QPointF(area.center().x() + v.x() * scale, area.center().y() - v.y() * scale);
    };

    painter.save();
    painter.fillRect(box, QColor(205, 205, 200));
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
    // the vehicle, its front up
    painter.setBrush(QColor(90, 100, 120));
    painter.setPen(Qt::NoPen);
    painter.drawRect(QRectF(toBox(QPointF(-hw, hl)), toBox(QPointF(hw, -hl))));
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(15);
    painter.setFont(font);
    // The label fills the front fifth of the body, from hl back to 0.6 hl.
    painter.drawText(QRectF(toBox(QPointF(-hw, hl)), toBox(QPointF(hw, hl * 0.6))),
                     Qt::AlignCenter, tr("front"));
    // the camera
    QPointF ex, ey;
    cameraAxes(layout.channel, &ex, &ey);
    // The view direction scaled by the half sizes gives the middle of the edge the camera looks
    // out from: (-hw, 0) for the left camera, (0, -hl) for the rear.
    const QPointF cameraAt(ey.x() * hw, ey.y() * hl);
    painter.setBrush(QColor(255, 220, 0));
    painter.setPen(Qt::black);
    painter.drawEllipse(toBox(cameraAt), 7.0, 7.0);

    for (const MarkSquare& square : markSquares(layout.vehicleWidth, layout.vehicleLength,
                                                layout.mark)) {
        QPolygonF outline;
        for (const QPointF& corner : square.corners) {
            outline << toBox(corner);
        }
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(QColor(25, 25, 25));
        painter.drawPolygon(outline);
    }
    double corners[8][2];
    sampleGroundCorners(layout.channel, layout.vehicleWidth, layout.vehicleLength, layout.mark,
                        corners);
    for (int n = 0; n < 8; ++n) {
        const QPointF v(corners[n][0], corners[n][1]);
        const QPointF markCentre((v.x() > 0 ? 1 : -1) * (hw + layout.mark / 2.0),
                                 (v.y() > 0 ? 1 : -1) * (hl + layout.mark / 2.0));
        // The direction is taken between converted points, since y is flipped in the picture.
        drawPointLabel(painter, toBox(v), n + 1, n == layout.selectedPoint,
                       toBox(v) - toBox(markCentre));
    }
    painter.setPen(QColor(20, 20, 20));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.drawText(box.adjusted(8, 6, -8, 0), Qt::AlignLeft | Qt::AlignTop,
                     tr("Seen from above"));
    painter.restore();
}

} // namespace

// Both pictures and groundPlaceName take their points from here, so numbers, drawings and texts
// agree. The results are in the vehicle frame, with its centre as origin.
void sampleGroundCorners(int channel, double vehicleWidth, double vehicleLength, double mark,
                         double corners[8][2])
{
    // The engine's eight-point layout: in the camera's ground frame, p0..p3 run
    // along the far line of the two marks from left to right, p4..p7 back along
    // the near line; the back camera's order is mirrored.
    const bool side = channel == 0 || channel == 1;
    const double hw = vehicleWidth / 2.0, hl = vehicleLength / 2.0;
    // across is half the vehicle's extent sideways in the camera's view and along is half its
    // extent in the view direction, so length and width swap for the side cameras.
    const double across = side ? hl : hw, along = side ? hw : hl;
    const double xo = across + mark, xi = across;
    const double farY = along + mark, nearY = along;
    // The rear camera's right hand is the vehicle's left, so the flip puts point 1 on the
    // vehicle's left as for the front camera. With 280, 660 and 120 it is (-260, 450) in front and
    // (-260, -450) at the rear.
    const double m = channel == 3 ? -1.0 : 1.0;
    const double camera[8][2] = {{-m * xo, farY}, {-m * xi, farY}, {m * xi, farY},
                                 {m * xo, farY},  {m * xo, nearY}, {m * xi, nearY},
                                 {-m * xi, nearY}, {-m * xo, nearY}};
    QPointF ex, ey;
    cameraAxes(channel, &ex, &ey);
    for (int n = 0; n < 8; ++n) {
        // The reverse of toCameraFrame: a sum along the two axes brings the point back to the
        // vehicle frame.
        const QPointF v = ex * camera[n][0] + ey * camera[n][1];
        corners[n][0] = v.x();
        corners[n][1] = v.y();
    }
}

QString groundPlaceName(int channel, int point, double vehicleWidth, double vehicleLength,
                        double mark)
{
    // Unlike drawSampleLayout, which clamps the channel, this answers an index out of range with
    // an empty string.
    if (channel < 0 || channel > 3 || point < 0 || point > 7) {
        return QString();
    }
    double corners[8][2];
    sampleGroundCorners(channel, vehicleWidth, vehicleLength, mark, corners);
    const double x = corners[point][0], y = corners[point][1];
    const double hw = vehicleWidth / 2.0, hl = vehicleLength / 2.0;
    const QString markName = QString("%1-%2").arg(y > 0 ? tr("front") : tr("rear"),
                                                  x > 0 ? tr("right") : tr("left"));
    // which corner of that square: its outer or inner edge on each axis
    const double centreX = (x > 0 ? 1 : -1) * (hw + mark / 2.0);
    const double centreY = (y > 0 ? 1 : -1) * (hl + mark / 2.0);
    // Front and right here are relative to the mark's own centre. Point 5 of the front camera is
    // (260, 330) and its mark is centred on (200, 390), which makes it the rear-right corner of
    // the front-right mark.
    const QString cornerName = QString("%1-%2").arg(y > centreY ? tr("front") : tr("rear"),
                                                    x > centreX ? tr("right") : tr("left"));
    return tr("%1 mark, its %2 corner").arg(markName, cornerName);
}

QImage drawSampleLayout(const SampleLayout& layout)
{
    // Clamped because the channel also indexes kCameraName below.
    const int channel = std::clamp(layout.channel, 0, 3);
    SampleLayout l = layout;
    l.channel = channel;
    // Written as a negated comparison so that NaN fails too. One bad size replaces all three,
    // which keeps the proportions of vehicle and marks consistent.
    if (!(l.vehicleWidth > 0) || !(l.vehicleLength > 0) || !(l.mark > 0)) {
        l.vehicleWidth = 280.0;
        l.vehicleLength = 660.0;
        l.mark = 120.0;
    }
    const int width = 1000, height = 470;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(245, 245, 240));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QFont font = painter.font();
    font.setPixelSize(20);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(12, 6, width - 24, 28), Qt::AlignLeft | Qt::AlignVCenter,
                     tr("%1 camera: Point_1 ... Point_8 (F1 ... F8), Point_%2 selected")
                         .arg(tr(kCameraName[channel].title))
                         .arg(l.selectedPoint + 1));

    drawTopView(painter, QRectF(10, 40, 300, 420), l);
    // The rear camera gets two sketches of 330 side by side, mirrored and plain, in the space
    // where the others get one of 670.
    if (channel == 3) {
        drawCameraSketch(painter, QRectF(320, 40, 330, 250), l, true,
                         tr("Mirrored picture (the built-in rear camera)"));
        drawCameraSketch(painter, QRectF(660, 40, 330, 250), l, false,
                         tr("Not mirrored: the vehicle's left is on the right"));
    } else {
        drawCameraSketch(painter, QRectF(320, 40, 670, 250), l, false,
                         tr("As the %1 camera's picture shows it").arg(tr(kCameraName[channel].title).toLower()));
    }

    // one line per point: its place on the ground
    font.setPixelSize(15);
    font.setBold(false);
    for (int n = 0; n < 8; ++n) {
        font.setBold(n == l.selectedPoint);
        painter.setFont(font);
        painter.setPen(n == l.selectedPoint ? QColor(150, 20, 20) : QColor(20, 20, 20));
        // Two columns of four: point 6 (n = 5) goes to column 1, row 1, at x 660 and y 340.
        const int column = n / 4, row = n % 4;
        painter.drawText(QRect(325 + column * 335, 300 + row * 40, 330, 38),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                         QString("%1: %2").arg(n + 1).arg(groundPlaceName(
                             channel, n, l.vehicleWidth, l.vehicleLength, l.mark)));
    }
    // The painter must let go of the image before it is returned, since the painter itself is
    // destroyed only after the return value is made.
    painter.end();
    return image;
}

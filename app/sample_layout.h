// sample_layout.h - the sample-layout picture: where each camera's eight points
// lie on the ground, drawn at run time from the engine's layout of the marks.
#ifndef SAMPLE_LAYOUT_H
#define SAMPLE_LAYOUT_H

#include <QImage>
#include <QString>

struct SampleLayout {
    int channel = 0;       // 0 left, 1 right, 2 front, 3 back
    int selectedPoint = 0; // 0..7, highlighted
    double vehicleWidth = 280.0;
    double vehicleLength = 660.0;
    double mark = 120.0; // side of the square marks, same unit as the vehicle
};

// The true ground corner of each of a camera's eight points, vehicle frame
// (x right, y forward, origin the vehicle centre), in the vehicle's unit.
void sampleGroundCorners(int channel, double vehicleWidth, double vehicleLength, double mark,
                         double corners[8][2]);

// "front-left mark, rear-right corner": the point's place on the ground, seen from above.
QString groundPlaceName(int channel, int point, double vehicleWidth, double vehicleLength,
                        double mark);

// Top view of the vehicle and its four marks with the camera's points
// numbered on their corners, beside a sketch of the marks as the camera's
// picture shows them (the back camera both mirrored and not), and one line
// per point naming its place on the ground.
QImage drawSampleLayout(const SampleLayout& layout);

#endif // SAMPLE_LAYOUT_H

// points_file.h - the points file <name>_points.yml: the eight placed points of
// each camera in camera pixels, as svsynth writes them (OpenCV YAML, nodes
// "left", "right", "front", "back", each an 8x1 matrix of float pairs). Other
// nodes of the file (the vehicle, mark and chessboard entries) are ignored on
// reading. Qt Core only.
#ifndef SV_WORKFLOW_POINTS_FILE_H
#define SV_WORKFLOW_POINTS_FILE_H

#include <QByteArray>
#include <QString>

// Reads the file (at most 256 KB; YAML or XML of the narrow shape such files
// have, looked at before OpenCV parses it). A camera whose node is absent has no placed point; an
// unplaced point is stored as NaN. Fails (false, *error one line naming the
// file) when the file cannot be read, is not a points file, or a camera node
// is not eight finite-or-NaN pairs. points and placed are written only on
// success.
bool readPointsFile(const QString& path, double points[4][8][2], bool placed[4][8], QString* error);
// The same for text already in memory; name stands for the file in *error.
bool readPointsText(const QByteArray& bytes, const QString& name, double points[4][8][2],
                    bool placed[4][8], QString* error);

// The file's text in the generator's layout; unplaced points are written as
// NaN, a camera without any placed point is left out. The vehicle size
// (width, length) and the marks' side go in as the generator writes them, in
// whole centimetres ("vehicle", "mark").
QByteArray pointsFileText(const double points[4][8][2], const bool placed[4][8],
                          const int vehicleCm[2], int markCm);
// Writes that text to path: the file appears whole or not at all, and every
// write is checked (checked_file.h).
bool writePointsFile(const QString& path, const double points[4][8][2], const bool placed[4][8],
                     const int vehicleCm[2], int markCm, QString* error);

#endif // SV_WORKFLOW_POINTS_FILE_H

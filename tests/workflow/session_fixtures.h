// session_fixtures.h - capture folders for the workflow tests, written by the
// synthetic generator from known cameras, and the truth read back from its files.
#ifndef SESSION_FIXTURES_H
#define SESSION_FIXTURES_H

#include <QString>
#include <QStringList>

#include "sv_api.h"
#include "svsynth_qt.h"

#include <functional>

// A folder beside this test program holding fixtures made by make(folder), made
// once for every run of the program (the test runner starts one process per
// test): made again when the generator or the key changes, under a lock so
// that parallel runs do not race. "" when make failed.
QString sharedFixtureFolder(const QString& name, const QString& key,
                            const std::function<bool(const QString&)>& make);

// Writes a parameter file holding the built-in cameras made for pictures of
// width x height (intrinsics scaled), the vehicle size and, when given, the same
// fisheye distortion for every camera. Uses the library's parameter object.
bool writeCameraFile(const QString& path, int width, int height, int vehicleW, int vehicleL,
                     const double* distortion = nullptr);

// A synthetic capture DIR/NAME_*.jpg, NAME.xml, NAME_points.yml and the truth
// DIR/truth/NAME.xml: pictures width x height, vehicle vehicleW x vehicleL, marks
// of the given side; the capture's own parameter file is the truth turned by
// misalignDeg; extra goes to the generator as it is. False when it failed.
bool writeSynthCapture(const QString& dir, const QString& name, int width, int height,
                       int vehicleW, int vehicleL, int mark, double misalignDeg,
                       const QStringList& extra = {});

// The generator's true image points: [channel][point][x, y], camera pixels.
bool readTruePoints(const QString& path, double points[4][8][2]);

// Cameras and vehicle size of a parameter file, read into a separate object.
bool readCameraFile(const QString& path, SV_CAMERA_PARAM_S cameras[4], int vehicle[2]);

// Writes a lens file as OpenCV calibration tools do (cv::FileStorage; YAML or
// XML by the name's extension): camera_matrix 3 x 3, dist_coeffs 4 x 1 and,
// when width > 0, resolution [width, height].
bool writeLensFile(const QString& path, const double K[9], const double D[4], int width = 0,
                   int height = 0);

#endif // SESSION_FIXTURES_H

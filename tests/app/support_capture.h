// support_capture.h - capture folders written by window tests, and the Open
// action driven through the dialog seam.
#ifndef SUPPORT_CAPTURE_H
#define SUPPORT_CAPTURE_H

#include <QColor>
#include <QSize>
#include <QString>
#include <QStringList>

class handleCalib;
class DialogScript;

// Writes a JPEG of the given size, a flat colour with a darker stripe so that
// views of different cameras differ. Returns the file's path ("" on failure).
QString writePicture(const QString& dir, const QString& name, QSize size = QSize(160, 90),
                     QColor colour = QColor(200, 120, 40));
// Writes DIR/NAME_f.jpg, _b, _l, _r (pictures of the given size, one colour per
// camera); with withFront false the front picture is left out.
void writeCapture(const QString& dir, const QString& name, QSize size = QSize(160, 90),
                  bool withFront = true);
// An empty file (or one holding text) with that name.
QString writeFile(const QString& dir, const QString& name, const QByteArray& content = {});
// Runs svsynth into dir with the extra arguments; true on success.
bool runSvsynth(const QString& dir, const QString& name, const QStringList& extra = {});

// Clicks Open with the unit answer ("Metric" or "Imperial") and the directory
// answer ("" cancels the directory dialog); further dialogs (a notice, the
// unsaved question) take whatever the script holds after these two.
void clickOpen(handleCalib& window, DialogScript& script, const QString& unitAnswer,
               const QString& directory);

// Types the marks' size into its field (it is not in the parameter file),
// clicks Calibrate and closes the report; returns the report's text.
QString calibrateWithMarkSize(handleCalib& window, DialogScript& script, const QString& markSize);

#endif // SUPPORT_CAPTURE_H

// calibrate.cpp - the Calibrate action: point check, conversion of the placed
// points into camera pixels, the engine call, its report, and the snapshot of
// the calibrated values that the Default buttons restore.
#include <QApplication>
#include <QLabel>
#include <QPixmap>

#include "handleCalib.h"
#include "sv_api.h"
#include "ui_handleCalib.h"

namespace {

const double kInchPerCm = 0.3937008;
// converts points of a camera whose slot is empty
const int kFallbackImageWidth = 1920;
const int kFallbackImageHeight = 1080;

// A size field in centimetres: imperial values are rounded to the nearest
// centimetre, metric ones are taken as they are.
float centimetres(const QString& text, int unit)
{
    const double value = text.toDouble();
    if (unit != 0) {
        return static_cast<float>(value / kInchPerCm + 0.5);
    }
    return static_cast<float>(value);
}

} // namespace

void handleCalib::appendMissingPoint(QString& text, int channel, int point)
{
    static const char* const labels[4] = {
        "Left_Camera :", "Right_Camera :", "Front_Camera :", "Rear_Camera :"};
    text += channel >= 0 && channel < 4 ? labels[channel] : "Unknow_Careme :";
    text += "\t";
    text += point >= 0 && point < 8 ? QString("Point_%1").arg(point + 1) : QString("Unknow_Point");
    text += "\n";
}

bool handleCalib::checkPoints()
{
    int withPicture = 0;
    for (int i = 0; i < ui->comboBox_view->count(); ++i) {
        withPicture += ui->comboBox_view->itemText(i).contains(".jpg") ? 1 : 0;
    }
    // While zoomed, the selected channel's points inside the cut-out are held
    // relative to it: 0 there is the cut-out's edge, a placed point.
    const int zoomedChannel = zoomed ? ui->comboBox_view->currentIndex() : -1;
    QString missing;
    int placed = 0;
    for (int channel = 0; channel < 4; ++channel) {
        for (int n = 0; n < 8; ++n) {
            const bool inCutOut = channel == zoomedChannel && inZoom[n] == 1;
            if (!inCutOut && (points[channel][n][0] <= 0.0f || points[channel][n][1] <= 0.0f)) {
                appendMissingPoint(missing, channel, n);
            } else {
                ++placed;
            }
        }
    }
    if (placed != 8 * withPicture && !missing.isEmpty()) {
        showNotice(missing, "Illegal Points");
        return false;
    }
    return true;
}

void handleCalib::storeDefaultValues()
{
    for (int channel = 0; channel < 4; ++channel) {
        SV_CAMERA_PARAM_S param;
        if (SV_GetCameraParam(&channel, &param) == -1) {
            return;
        }
        const double values[10] = {param.Rotate[0],    param.Rotate[1],    param.Rotate[2],
                                   param.Translate[0], param.Translate[1], param.Translate[2],
                                   param.K[0],         param.K[4],         param.K[2],
                                   param.K[5]};
        for (int id = 0; id < 10; ++id) {
            defaultParams[channel][id] = values[id];
        }
    }
}

QString handleCalib::calibrationReport(const std::vector<SV_CALI_STATUS_S>& results)
{
    bool allFinished = true;
    for (const SV_CALI_STATUS_S& result : results) {
        allFinished = allFinished && result.s32Status == SV_CALI_STATUS_OK;
    }
    QString text = allFinished ? "Calibrating succeed!\n" : "Calibrating failed!\n";
    const QStringList labels = QString("Left   : ;Right : ;Front : ;Back  : ").split(";");
    for (const SV_CALI_STATUS_S& result : results) {
        if (result.s32Ch < 0 || result.s32Ch > 3) {
            continue;
        }
        text += labels[result.s32Ch];
        switch (result.s32Status) {
        case 1:
            text += "No chessboard found!\n";
            break;
        case 2:
            text += "Calculate error\n";
            break;
        case 3:
            text += "Finished,but calibrate failed!\n";
            break;
        case 4:
            text += "Finished!\n";
            break;
        default:
            text += "\n";
            break;
        }
    }
    return text;
}

void handleCalib::on_btn_calibrate_clicked()
{
    if (!checkImported("No file imported!")) {
        return;
    }
    if (!checkPoints()) {
        return;
    }
    if (ui->lineEdit_width->text().isEmpty() || ui->lineEdit_length->text().isEmpty() ||
        ui->lineEdit_gridSize->text().isEmpty()) {
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (zoomed) {
        leaveZoom();
    }

    // The points are in coordinates of the camera picture shown in the result
    // view; without that picture there is no scale to convert them with.
    const QPixmap shown = ui->label_resultView->pixmap(Qt::ReturnByValue);
    if (ui->tabWidget_adjust->currentIndex() != 1 ||
        !ui->comboBox_view->currentText().contains(".jpg") || shown.isNull() ||
        shown.width() <= 0 || shown.height() <= 0) {
        QApplication::restoreOverrideCursor();
        showNotice(tr("Please select a camera with a picture before calibrating!"), tr("Warning"));
        return;
    }

    const float width = centimetres(ui->lineEdit_width->text(), unit);
    const float length = centimetres(ui->lineEdit_length->text(), unit);
    const float board = centimetres(ui->lineEdit_gridSize->text(), unit);
    vehicleLength = ui->lineEdit_length->text().toFloat();
    vehicleWidth = ui->lineEdit_width->text().toFloat();

    const float pw = static_cast<float>(shown.width());
    const float ph = static_cast<float>(shown.height());
    std::vector<SV_CALI_INPUT_S> requests;
    for (int channel = 0; channel < 4; ++channel) {
        int size[2] = {0, 0};
        if (SV_GetCameraImageSize(channel, size) == -1) {
            size[0] = kFallbackImageWidth;
            size[1] = kFallbackImageHeight;
        }
        const float iw = static_cast<float>(size[0]);
        const float ih = static_cast<float>(size[1]);
        const float scale = iw / pw;
        SV_CALI_INPUT_S request;
        request.s32Ch = channel;
        request.s32Method = SV_CALI_METHOD_U8P;
        request.unPatern.stU8P.s32PatternSize = static_cast<int32_t>(board);
        for (int n = 0; n < 8; ++n) {
            request.unPatern.stU8P.stf32ImagePoints[n][0] =
                (points[channel][n][0] - pw * 0.5f) * scale + iw * 0.5f;
            request.unPatern.stU8P.stf32ImagePoints[n][1] =
                (points[channel][n][1] - ph * 0.5f) * scale + ih * 0.5f;
        }
        requests.push_back(request);
    }
    const int vehicleSize[2] = {static_cast<int>(width), static_cast<int>(length)};
    std::vector<SV_CALI_STATUS_S> results;
    if (calibrationEngine) {
        calibrationEngine(requests, vehicleSize, &results);
    } else {
        SV_CalibrateCameras(requests, vehicleSize, &results);
    }
    QApplication::restoreOverrideCursor();

    showNotice(calibrationReport(results), "Calibration Result");

    updateSurroundView(false);
    showSecondResultPicture();
    showSurroundPicture(true);
    storeDefaultValues();
    showAdjustValues(ui->comboBox_adjustView->currentIndex());
    notSaved = true;
    ui->tabWidget_adjust->setCurrentIndex(2);
}

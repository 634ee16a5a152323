// points_file.cpp - reading and writing <name>_points.yml.
#include "points_file.h"
#include "camera_names.h"

#include <QFile>
#include <QSaveFile>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

namespace {

// The sixteen numbers of one camera node (an opencv-matrix of eight pairs, or a
// plain sequence of sixteen numbers), or an empty list with *why set.
std::vector<double> nodeValues(const cv::FileNode& node, QString* why)
{
    cv::Mat values;
    if (node.isSeq()) {
        std::vector<double> flat;
        for (cv::FileNodeIterator it = node.begin(); it != node.end(); ++it) {
            if (!(*it).isReal() && !(*it).isInt()) {
                *why = QStringLiteral("holds something other than numbers");
                return {};
            }
            flat.push_back(static_cast<double>(*it));
        }
        values = cv::Mat(flat, true);
    } else if (node.isMap()) {
        node >> values;
    }
    if (values.empty()) {
        *why = QStringLiteral("is not a list of points");
        return {};
    }
    if (values.depth() != CV_32F && values.depth() != CV_64F) {
        *why = QStringLiteral("is not a matrix of floating-point pairs");
        return {};
    }
    if (values.total() * values.channels() != 16) {
        *why = QStringLiteral("holds %1 numbers instead of eight x, y pairs")
                   .arg(qulonglong(values.total() * values.channels()));
        return {};
    }
    cv::Mat flat;
    values.reshape(1, 1).convertTo(flat, CV_64F);
    return std::vector<double>(flat.begin<double>(), flat.end<double>());
}

} // namespace

bool readPointsFile(const QString& path, double points[4][8][2], bool placed[4][8], QString* error)
{
    QString why;
    auto fail = [&](const QString& text) {
        if (error)
            *error = path + QStringLiteral(": ") + text;
        return false;
    };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the points file (%1)").arg(file.errorString()));
    const QByteArray bytes = file.readAll();
    if (bytes.trimmed().isEmpty())
        return fail(QStringLiteral("the points file is empty"));

    double readPoints[4][8][2];
    bool readPlaced[4][8];
    int cameraNodes = 0;
    // OpenCV reports a malformed file by throwing; it is turned into one line here.
    try {
        cv::FileStorage storage(std::string(bytes.constData(), size_t(bytes.size())),
                                cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (!storage.isOpened() || !storage.root().isMap())
            return fail(QStringLiteral("not a points file (no YAML map)"));
        for (int channel = 0; channel < 4; ++channel) {
            const cv::FileNode node = storage[kCameraName[channel].id];
            for (int n = 0; n < 8; ++n) {
                readPlaced[channel][n] = false;
                readPoints[channel][n][0] = readPoints[channel][n][1] =
                    std::numeric_limits<double>::quiet_NaN();
            }
            if (node.empty() || node.isNone())
                continue;
            ++cameraNodes;
            const std::vector<double> values = nodeValues(node, &why);
            if (values.empty())
                return fail(QStringLiteral("camera \"%1\" %2").arg(kCameraName[channel].id, why));
            for (int n = 0; n < 8; ++n) {
                const double x = values[2 * n], y = values[2 * n + 1];
                if (std::isnan(x) && std::isnan(y))
                    continue; // not placed
                if (!std::isfinite(x) || !std::isfinite(y))
                    return fail(QStringLiteral("camera \"%1\" point %2 is not a finite x, y pair")
                                    .arg(kCameraName[channel].id)
                                    .arg(n + 1));
                readPoints[channel][n][0] = x;
                readPoints[channel][n][1] = y;
                readPlaced[channel][n] = true;
            }
        }
    } catch (const cv::Exception& e) {
        QString detail = QString::fromStdString(e.err).simplified();
        return fail(QStringLiteral("malformed points file (%1)")
                        .arg(detail.isEmpty() ? QStringLiteral("parse error") : detail));
    }
    if (cameraNodes == 0)
        return fail(QStringLiteral("not a points file (none of left, right, front, back)"));

    for (int channel = 0; channel < 4; ++channel)
        for (int n = 0; n < 8; ++n) {
            placed[channel][n] = readPlaced[channel][n];
            points[channel][n][0] = readPoints[channel][n][0];
            points[channel][n][1] = readPoints[channel][n][1];
        }
    return true;
}

bool writePointsFile(const QString& path, const double points[4][8][2], const bool placed[4][8],
                     const int vehicleCm[2], int markCm, QString* error)
{
    std::string text;
    {
        cv::FileStorage storage(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY |
                                            cv::FileStorage::FORMAT_YAML);
        for (int channel = 0; channel < 4; ++channel) {
            bool any = false, floatExact = true;
            for (int n = 0; n < 8; ++n) {
                any = any || placed[channel][n];
                for (int axis = 0; axis < 2 && placed[channel][n]; ++axis) {
                    const double v = points[channel][n][axis];
                    floatExact = floatExact && double(float(v)) == v;
                }
            }
            if (!any)
                continue;
            // Float pairs as the generator writes them; double pairs when float
            // would round the points, so that a replay uses exactly these points.
            cv::Mat values(8, 1, floatExact ? CV_32FC2 : CV_64FC2);
            for (int n = 0; n < 8; ++n) {
                const double nan = std::numeric_limits<double>::quiet_NaN();
                const double x = placed[channel][n] ? points[channel][n][0] : nan;
                const double y = placed[channel][n] ? points[channel][n][1] : nan;
                if (floatExact)
                    values.at<cv::Vec2f>(n) = cv::Vec2f(float(x), float(y));
                else
                    values.at<cv::Vec2d>(n) = cv::Vec2d(x, y);
            }
            storage << kCameraName[channel].id << values;
        }
        // the sizes the points belong to, so that they can be replayed as placed
        storage << "vehicle" << std::vector<int>{vehicleCm[0], vehicleCm[1]};
        storage << "mark" << markCm;
        text = storage.releaseAndGetString();
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        if (error)
            *error = path + QStringLiteral(": cannot write the points file (%1)").arg(file.errorString());
        return false;
    }
    return true;
}

// points_file.cpp - reading and writing <name>_points.yml.
#include "points_file.h"
#include "camera_names.h"

#include <QFile>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "checked_file.h"
#include "sv_api.h"

namespace {

// A points file is about 1.5 KB; comments and other nodes fit many times over.
const int kMaxPointsFileBytes = 256 * 1024;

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
        // The shape is checked before OpenCV allocates it: rows or cols that are
        // not small whole numbers would have it allocate gigabytes.
        const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"],
                           data = node["data"];
        if (!rows.isInt() || !cols.isInt() || !dt.isString() || !data.isSeq()) {
            *why = QStringLiteral("is not a matrix (rows, cols, dt, data)");
            return {};
        }
        const int r = static_cast<int>(rows), c = static_cast<int>(cols);
        if (r < 1 || c < 1 || r > 16 || c > 16 || r * c > 16 || data.size() > 64) {
            *why = QStringLiteral("is not a matrix of eight x, y pairs (%1 x %2)").arg(r).arg(c);
            return {};
        }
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

bool readPointsText(const QByteArray& bytes, const QString& name, double points[4][8][2],
                    bool placed[4][8], QString* error)
{
    QString why;
    auto fail = [&](const QString& text) {
        if (error)
            *error = name + QStringLiteral(": ") + text;
        return false;
    };
    if (bytes.trimmed().isEmpty())
        return fail(QStringLiteral("the points file is empty"));
    if (bytes.size() > kMaxPointsFileBytes)
        return fail(QStringLiteral("file too large for a points file (more than %1 KB)")
                        .arg(kMaxPointsFileBytes / 1024));

    // OpenCV's parser crashes on deep nesting and hangs on some indentations:
    // it only sees text of the narrow shape points files have.
    std::string text(bytes.constData(), size_t(bytes.size()));
    int format = 0;
    std::string reason;
    if (SV_PrecheckPersistenceText(&text, &format, &reason) != SV_SUCCESS)
        return fail(QStringLiteral("not a points file (%1)").arg(QString::fromStdString(reason)));

    double readPoints[4][8][2];
    bool readPlaced[4][8];
    int cameraNodes = 0;
    // OpenCV reports a malformed file by throwing; it is turned into one line here.
    try {
        cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY | format);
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

bool readPointsFile(const QString& path, double points[4][8][2], bool placed[4][8], QString* error)
{
    // Read one byte past the bound at most: /dev/zero named as a points file
    // costs that much, not all memory.
    std::string text;
    std::string reason;
    if (SV_ReadTextFile(QFile::encodeName(path).constData(), kMaxPointsFileBytes, false, &text,
                        &reason) != SV_SUCCESS) {
        if (error) {
            *error = reason.find("too large") != std::string::npos
                         ? QStringLiteral("%1: file too large for a points file (more than %2 KB)")
                               .arg(path)
                               .arg(kMaxPointsFileBytes / 1024)
                         : QStringLiteral("%1: cannot read the points file (%2)")
                               .arg(path, QString::fromStdString(reason));
        }
        return false;
    }
    return readPointsText(QByteArray::fromStdString(text), path, points, placed, error);
}

QByteArray pointsFileText(const double points[4][8][2], const bool placed[4][8],
                          const int vehicleCm[2], int markCm)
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
    return QByteArray::fromStdString(storage.releaseAndGetString());
}

bool writePointsFile(const QString& path, const double points[4][8][2], const bool placed[4][8],
                     const int vehicleCm[2], int markCm, QString* error)
{
    QString why;
    if (!replaceFile(path, pointsFileText(points, placed, vehicleCm, markCm), &why)) {
        if (error)
            *error = path + QStringLiteral(": cannot write the points file (%1)").arg(why);
        return false;
    }
    return true;
}

// Writes points files as the tool and the generator write them (all cameras,
// some points unplaced, a camera left out, float and double pairs, the
// generator's extra nodes, an XML one) into the directory given as the only
// argument: the points fuzzer's seeds.
#include <cstdio>
#include <limits>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "points_file.h"

namespace {

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    double points[4][8][2];
    bool placed[4][8];
    for (int variant = 0; variant < 4; ++variant) {
        for (int c = 0; c < 4; ++c)
            for (int n = 0; n < 8; ++n) {
                points[c][n][0] = 100.25 + 37.5 * n + c;
                points[c][n][1] = 200.5 + 11.0 * c + (variant == 3 ? 0.1 : 0.0);
                placed[c][n] = !(variant == 1 && n % 3 == 0) && !(variant == 2 && c == 2);
            }
        const int vehicleCm[2] = {280 - 20 * variant, 660};
        QByteArray text = pointsFileText(points, placed, vehicleCm, 120);
        if (variant == 0)
            text += "chessboard_left: [ 330, 7, 5, 5, 4, 20 ]\n";
        if (!Write(QStringLiteral("%1/points%2.yml").arg(dir).arg(variant), text))
            return 1;
    }
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<opencv_storage>\n<left type_id=\"opencv-matrix\">\n"
                           "  <rows>8</rows>\n  <cols>1</cols>\n  <dt>\"2f\"</dt>\n  <data>\n"
                           "    1. 2. 3. 4. 5. 6. 7. 8. 9. 10. 11. 12. 13. 14. 15. 16.</data></left>\n"
                           "</opencv_storage>\n";
    return Write(dir + "/points.xml", xml) ? 0 : 1;
}

// libFuzzer target: the points-file reader on arbitrary bytes.
//
// Findings are crashes, sanitizer reports, hangs (-timeout), memory blow-ups
// (-rss_limit_mb), a refusal without a one-line reason naming the file, and an
// accepted file the rest of the tool cannot use: a placed point that is not a
// finite pair, or points that do not read back the same from the writer's text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "points_file.h"

namespace {

void Finding(const char* pcWhat)
{
    std::fprintf(stderr, "points file: %s\n", pcWhat);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pu8Data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(pu8Data), static_cast<int>(size));
    double points[4][8][2];
    bool placed[4][8];
    QString error;
    if (!readPointsText(bytes, QStringLiteral("fuzz_points.yml"), points, placed, &error)) {
        if (!error.startsWith(QStringLiteral("fuzz_points.yml: ")) || error.contains(QLatin1Char('\n')))
            Finding("refused without a one-line reason naming the file");
        return 0;
    }
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 8; ++n)
            if (placed[c][n] && !(std::isfinite(points[c][n][0]) && std::isfinite(points[c][n][1])))
                Finding("a placed point that is not a finite pair");
    // What is accepted is written as the tool writes it and must read back the same.
    double again[4][8][2];
    bool againPlaced[4][8];
    bool any = false;
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 8; ++n)
            any = any || placed[c][n];
    if (!any)
        return 0;
    const int vehicleCm[2] = {280, 660};
    if (!readPointsText(pointsFileText(points, placed, vehicleCm, 120), QStringLiteral("again.yml"), again,
                        againPlaced, &error))
        Finding("the writer's text of accepted points is refused");
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 8; ++n)
            if (againPlaced[c][n] != placed[c][n] ||
                (placed[c][n] && (again[c][n][0] != points[c][n][0] || again[c][n][1] != points[c][n][1])))
                Finding("points changed on the way through the writer");
    return 0;
}

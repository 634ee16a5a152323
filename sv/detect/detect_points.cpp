// Corner snapping and automatic detection of a camera's eight mark corners.
#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "calib/calib_internal.h"
#include "detect/detect_internal.h"

namespace {

// How far off a camera record may be and still be searched around: turned by this
// much about any axis and with focal lengths off by these factors (a record 15 %
// short needs the truth 1 / 0.85 = 1.18 times its own).
const double g_f64TurnDeg = 6.0;
const double g_f64FocalShort = 0.8, g_f64FocalLong = 1.25;

bool ISV_ValidRequest(const cv::Mat& stImage, const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                      const int as32VehicleSize[2], int32_t s32MarkSize)
{
    return !stImage.empty() && stImage.depth() == CV_8U && pstCam != nullptr && s32Ch >= 0 &&
           s32Ch < SV_CAMERA_NUM && as32VehicleSize != nullptr && as32VehicleSize[0] > 0 &&
           as32VehicleSize[1] > 0 && s32MarkSize > 0;
}

void ISV_Ground(int s32Ch, const int as32VehicleSize[2], int32_t s32MarkSize, cv::Point3d astOut[8])
{
    cv::Point3f w[8];
    ISV_U8PGroundPoints(s32Ch, as32VehicleSize, s32MarkSize, w);
    for (int i = 0; i < 8; ++i)
        astOut[i] = cv::Point3d(w[i].x, w[i].y, 0.0);
}

cv::Rect ISV_BoundsOf(const cv::Point2d* p, int n, double f64Grow)
{
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int i = 0; i < n; ++i) {
        x0 = std::min(x0, p[i].x);
        y0 = std::min(y0, p[i].y);
        x1 = std::max(x1, p[i].x);
        y1 = std::max(y1, p[i].y);
    }
    x0 -= f64Grow;
    y0 -= f64Grow;
    x1 += f64Grow;
    y1 += f64Grow;
    // Far outside the picture: nothing to search (and no integer overflow).
    const double lim = 1e6;
    if (!(x0 > -lim && y0 > -lim && x1 < lim && y1 < lim))
        return cv::Rect();
    return cv::Rect(cv::Point(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0))),
                    cv::Point(static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1))));
}

double ISV_QuadSize(const cv::Point2d q[4])
{
    double s = 0;
    for (int i = 0; i < 4; ++i)
        s += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
    return std::sqrt(0.5 * std::fabs(s));
}

} // namespace

int SV_DetectU8PPoints(const cv::Mat& stImage, const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                       const int as32VehicleSize[2], int32_t s32MarkSize, double af64Points[8][2],
                       bool abFound[8], const SV_FEATURES_S* pstFeatures)
{
    if (abFound == nullptr)
        return 0;
    for (int i = 0; i < 8; ++i)
        abFound[i] = false;
    ISV_DETECT_CAMERA_S cam;
    if (af64Points == nullptr ||
        !ISV_ValidRequest(stImage, pstCam, s32Ch, as32VehicleSize, s32MarkSize) ||
        !ISV_DetectCamera(pstCam, stImage.size(), &cam))
        return 0;
    if (pstFeatures != nullptr && !pstFeatures->vecPoints.empty()) {
        cv::Mat stGray;
        if (stImage.channels() == 3)
            cv::cvtColor(stImage, stGray, cv::COLOR_BGR2GRAY);
        else if (stImage.channels() == 4)
            cv::cvtColor(stImage, stGray, cv::COLOR_BGRA2GRAY);
        else
            stGray = stImage;
        return ISV_DetectWithFeatures(stGray, pstCam, s32Ch, as32VehicleSize, s32MarkSize, *pstFeatures,
                                      af64Points, abFound);
    }
    cv::Point3d ground[8];
    ISV_Ground(s32Ch, as32VehicleSize, s32MarkSize, ground);

    // The cameras a prediction is allowed to be off by: turned about each axis of
    // the camera both ways, each with the focal length too short, right and too long.
    std::vector<ISV_DETECT_CAMERA_S> vecSpread;
    const double turn = g_f64TurnDeg * CV_PI / 180.0;
    for (int axis = 0; axis < 4; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            cv::Vec3d v(0, 0, 0);
            if (axis < 3)
                v[axis] = sign * turn;
            else if (sign > 0)
                continue;
            for (double f : {g_f64FocalShort, 1.0, g_f64FocalLong})
                vecSpread.push_back(ISV_PerturbCamera(cam, v, f));
        }

    int found = 0;
    for (int m = 0; m < 2; ++m) {
        cv::Point3d g[4];
        for (int k = 0; k < 4; ++k)
            g[k] = ground[g_as32MarkCorners[m][k]];
        cv::Point2d pred[4];
        if (!ISV_ProjectGround(cam, g, 4, pred))
            continue;
        std::vector<cv::Point2d> reachable(pred, pred + 4);
        for (const ISV_DETECT_CAMERA_S& c : vecSpread) {
            cv::Point2d p[4];
            if (ISV_ProjectGround(c, g, 4, p))
                reachable.insert(reachable.end(), p, p + 4);
        }
        const double size = ISV_QuadSize(pred);
        const cv::Rect search =
            ISV_BoundsOf(reachable.data(), static_cast<int>(reachable.size()), 0.3 * size + 8);
        const double reach = 0.5 * std::hypot(search.width, search.height);
        cv::Point2d corners[4];
        bool good[4];
        if (!ISV_FindMark(stImage, cam, pred, search, reach, corners, good))
            continue;
        for (int k = 0; k < 4; ++k) {
            if (!good[k])
                continue;
            const int n = g_as32MarkCorners[m][k];
            af64Points[n][0] = corners[k].x;
            af64Points[n][1] = corners[k].y;
            abFound[n] = true;
            ++found;
        }
    }
    return found;
}

int SV_SnapU8PPoint(const cv::Mat& stImage, const SV_CAMERA_PARAM_S* pstCam, int s32Ch,
                    const int as32VehicleSize[2], int32_t s32MarkSize, int s32Point,
                    const double af64Click[2], double af64Out[2])
{
    ISV_DETECT_CAMERA_S cam;
    if (af64Click == nullptr || af64Out == nullptr || s32Point < 0 || s32Point > 7 ||
        !std::isfinite(af64Click[0]) || !std::isfinite(af64Click[1]) ||
        !ISV_ValidRequest(stImage, pstCam, s32Ch, as32VehicleSize, s32MarkSize) ||
        !ISV_DetectCamera(pstCam, stImage.size(), &cam))
        return -1;
    int m = 0, place = 0;
    ISV_MarkOfPoint(s32Point, &m, &place);
    cv::Point3d ground[8];
    ISV_Ground(s32Ch, as32VehicleSize, s32MarkSize, ground);
    cv::Point3d g[4];
    for (int k = 0; k < 4; ++k)
        g[k] = ground[g_as32MarkCorners[m][k]];

    // The square as the camera would show it with the clicked corner under the click:
    // moved on the ground when the click's ray meets it, else moved in the picture.
    const cv::Point2d click(af64Click[0], af64Click[1]);
    cv::Point2d pred[4];
    cv::Point3d hit;
    bool bPredicted = false;
    if (ISV_BackProject(cam, click, &hit)) {
        cv::Point3d moved[4];
        for (int k = 0; k < 4; ++k)
            moved[k] = g[k] - g[place] + hit;
        bPredicted = ISV_ProjectGround(cam, moved, 4, pred);
    }
    if (!bPredicted) {
        if (!ISV_ProjectGround(cam, g, 4, pred))
            return -1;
        const cv::Point2d shift = click - pred[place];
        for (cv::Point2d& p : pred)
            p += shift;
    }
    const double predSide = std::min(cv::norm(pred[(place + 1) % 4] - pred[place]),
                                     cv::norm(pred[(place + 3) % 4] - pred[place]));
    const cv::Rect search = ISV_BoundsOf(pred, 4, 0.3 * ISV_QuadSize(pred) + predSide / 2 + 4);
    cv::Point2d corners[4];
    bool good[4];
    if (!ISV_FindMark(stImage, cam, pred, search, predSide / 2, corners, good) || !good[place])
        return -1;
    // Reach: a third of the shorter side at that corner, as the picture shows it.
    const double side = std::min(cv::norm(corners[(place + 1) % 4] - corners[place]),
                                 cv::norm(corners[(place + 3) % 4] - corners[place]));
    if (cv::norm(corners[place] - click) > std::max(6.0, side / 3.0))
        return -1;
    // The two marks look alike: a corner is this point's only if the camera, even
    // off by degrees, puts this point nearer to it than the other mark's same corner.
    const int twin = g_as32MarkCorners[1 - m][place];
    cv::Point2d own, other;
    if (ISV_ProjectGround(cam, &ground[s32Point], 1, &own) &&
        ISV_ProjectGround(cam, &ground[twin], 1, &other) &&
        cv::norm(corners[place] - own) >= cv::norm(corners[place] - other))
        return -1;
    af64Out[0] = corners[place].x;
    af64Out[1] = corners[place].y;
    return 0;
}

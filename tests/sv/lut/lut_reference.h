// lut_reference.h - the straightforward bird's-eye table generation, for tests
// and benchmarks: every output pixel's ground point is collected, each list is
// projected with one cv::fisheye::projectPoints call and the entries are
// appended one by one. The library's generator must give the same table.
//
// Like the library it treats a ground point behind a camera (camera-frame
// z <= 0) as not seen; projectPoints alone would mirror it into the picture.
#ifndef SV_TEST_LUT_REFERENCE_H
#define SV_TEST_LUT_REFERENCE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/affine.hpp>

#include "sv_api.h"

namespace svref {

// Works out, pixel by pixel, which camera pixels feed a bird's-eye picture. generate() drives it:
// collect() gets scales, seams and the vehicle rectangle from geometry() and sorts the output
// pixels outside the vehicle into one-camera and two-camera lists, then project() turns each
// list's ground points into camera pixels. The world has its origin at the vehicle centre, x to
// the right and y forward, so y falls as the row number grows; the longer vehicle side measures 2
// units. Lists are filled row by row and never reordered, which leaves the maps sorted by output
// index.
struct Geometry {
    float a, b;   // normalised vehicle width and length
    float ox, oy; // world point of the picture's top-left corner
    float dx, dy; // world units per pixel
    float ppx;    // pixels per world unit across (1 / dx)
    float frontY, rearY;
    SV_LINE_S seam[4];
    SV_RECT_S rect;
};

// Cuts v toward zero into [lo, hi]. The comparisons are negated so that NaN fails the first one
// and returns lo, while infinities end at a bound; the cast only sees values an int can hold.
inline int truncClamp(float v, int lo, int hi)
{
    if (!(v > static_cast<float>(lo)))
        return lo;
    if (!(v < static_cast<float>(hi)))
        return hi;
    return static_cast<int>(v);
}

// Line through (px, py) as a*x + b*y + c = 0 with b fixed at -1, so a is the slope and c the
// intercept. Corner (-0.424242, 1) with angle 0.524 and negate set gives a = -0.577885 and c = 1 -
// 0.577885 * 0.424242 = 0.754836.
inline SV_LINE_S seamLine(float px, float py, float angle, bool negate)
{
    double s = std::tan(static_cast<double>(angle));
    if (negate)
        s = -s;
    const float sf = static_cast<float>(s);
    return SV_LINE_S{sf, -1.0f, py - sf * px};
}

// Share out of 32 for the side camera of an overlap. A diagonal through (x, y) is cut with the
// seam and with the vehicle edge line; the weight is the point's distance from the seam over the
// distance between the cuts, so it is 0 on the seam and 32 on the edge.
inline int blendWeight(const SV_LINE_S& seam, const SV_LINE_S& edge, bool rising, float x, float y)
{
    const float g = rising ? 1.0f : -1.0f;
    const float k = y - g * x;
    // Putting y = g*x + k into the line equation gives X = (c + k*b) / (-a - g*b). A line parallel
    // to the diagonal makes den zero; truncClamp still brings the result into 0..32.
    auto cross = [&](const SV_LINE_S& l, float* X, float* Y) {
        const float den = -l.a - g * l.b;
        *X = (l.c + k * l.b) / den;
        *Y = (g * l.c - k * l.a) / den;
    };
    float x1, y1, x2, y2;
    cross(seam, &x1, &y1);
    cross(edge, &x2, &y2);
    // Summing |dx| and |dy| is enough for a ratio along one straight line. At (-1.42424, 1.0037)
    // by the front-left seam the sums are about 0.7278 and 0.7352, so the result of about 31.68
    // becomes 31.
    const float w =
        32.0f * (std::fabs(x1 - x) + std::fabs(y1 - y)) / (std::fabs(x2 - x1) + std::fabs(y2 - y1));
    return truncClamp(w, 0, 32);
}

inline Geometry geometry(const InnerSV_SvmParamClass& p, int W, int H, SV_LUT_S* lut)
{
    Geometry g;
    const int m = std::max(p.VehicleSize[0], p.VehicleSize[1]);
    float e[4];
    for (int k = 0; k < 4; ++k) {
        // Both axes are divided by the same m, which keeps the proportions: a margin of 330 with m
        // = 660 becomes 1. At least one vehicle side must be non-zero.
        e[k] = 2.0f * p.DiplayRegion[k] / m;
        lut->DiplayRegion[k] = p.DiplayRegion[k];
        lut->OverlayAngle[k] = p.OverlayAngle[k];
    }
    g.a = 2.0f * p.VehicleSize[0] / m;
    g.b = 2.0f * p.VehicleSize[1] / m;
    lut->stVehicleSize = {p.VehicleSize[0], p.VehicleSize[1]};
    lut->f32PixPerUnitX = W / (g.a + e[0] + e[1]);
    lut->f32PixPerUnitY = H / (g.b + e[2] + e[3]);
    // Margins 0 and 1 lie left and right of the vehicle, 2 and 3 ahead and behind, so the top-left
    // corner uses 0 and 2.
    g.ox = -0.5f * g.a - e[0];
    g.oy = 0.5f * g.b + e[2];
    g.dx = (e[0] + g.a + e[1]) / W;
    g.dy = (e[2] + g.b + e[3]) / H;
    // Nearly equal to f32PixPerUnitX but rounded along another path. Seam columns use ppx and the
    // rectangle uses f32PixPerUnitX; swapping them could move a truncated value by a pixel.
    g.ppx = 1.0f / g.dx;
    g.frontY = g.b * 0.5f;
    g.rearY = g.b * -0.5f;
    // Corners run front left, front right, rear left, rear right. The negate flags make all four
    // seams lean away from the vehicle for positive angles.
    g.seam[0] = seamLine(-0.5f * g.a, 0.5f * g.b, p.OverlayAngle[0], true);
    g.seam[1] = seamLine(0.5f * g.a, 0.5f * g.b, p.OverlayAngle[1], false);
    g.seam[2] = seamLine(-0.5f * g.a, -0.5f * g.b, p.OverlayAngle[2], false);
    g.seam[3] = seamLine(0.5f * g.a, -0.5f * g.b, p.OverlayAngle[3], true);
    const int lim = 1 << 28;
    // The bounds of 2^28 keep x + w and y + h in collect() within an int.
    g.rect.x = truncClamp((-g.ox - 0.5f * g.a) * lut->f32PixPerUnitX, -lim, lim);
    g.rect.y = truncClamp((g.oy - 0.5f * g.b) * lut->f32PixPerUnitY, -lim, lim);
    g.rect.w = truncClamp(g.a * lut->f32PixPerUnitX, -lim, lim);
    g.rect.h = truncClamp(g.b * lut->f32PixPerUnitY, -lim, lim);
    lut->stOrginPoint = {g.ox, g.oy};
    return g;
}

// Ground point of vehicle-frame (x, y) in a channel's frame.
inline cv::Point3f channelPoint(int ch, float x, float y)
{
    // Each case turns the point so that the camera's outward direction becomes +y: a point 1 unit
    // to the left, (-1, 0), becomes (0, 1) for the left camera.
    switch (ch) {
    case SV_ENUM_CAMERA_LEFT:
        return {y, -x, 0.0f};
    case SV_ENUM_CAMERA_RIGHT:
        return {-y, x, 0.0f};
    case SV_ENUM_CAMERA_FRONT:
        return {x, y, 0.0f};
    default:
        return {-x, -y, 0.0f};
    }
}

// Output pixels seen by one camera; pts[i] is the ground point of pix[i] in that camera's frame.
struct SingleDst {
    std::vector<cv::Point> pix;
    std::vector<cv::Point3f> pts;
};

// Output pixels of one corner overlap, with all vectors indexed alike. A is the side camera, B the
// front or rear one, and weight is A's share out of 32.
struct MultiDst {
    std::vector<cv::Point> pix;
    std::vector<cv::Point3f> ptsA, ptsB;
    std::vector<int> weight;
    int chA, chB;
};

// Camera pixel (col, row) of each point, (-1, -1) when the camera does not see it.
inline std::vector<cv::Point> project(const SV_CAMERA_PARAM_S& cam,
                                      const std::vector<cv::Point3f>& pts)
{
    std::vector<cv::Point2f> img;
    cv::Mat rvec(3, 1, CV_64F), tvec(3, 1, CV_64F), K(3, 3, CV_64F);
    for (int i = 0; i < 3; ++i) {
        rvec.at<double>(i) = cam.Rotate[i];
        tvec.at<double>(i) = cam.Translate[i];
    }
    for (int i = 0; i < 9; ++i)
        K.at<double>(i / 3, i % 3) = cam.K[i];
    // Wraps the caller's four coefficients without copying; the cast is needed because Mat takes a
    // non-const pointer.
    const cv::Mat D(1, 4, CV_64F, const_cast<double*>(cam.Distortion));
    cv::fisheye::projectPoints(pts, img, rvec, tvec, K, D, 0);
    // projectPoints returns no depth, so the same pose is applied again to get the camera-frame z
    // tested below.
    const cv::Affine3d pose(cv::Vec3d(cam.Rotate[0], cam.Rotate[1], cam.Rotate[2]),
                            cv::Vec3d(cam.Translate[0], cam.Translate[1], cam.Translate[2]));
    auto pixelOf = [](float u, int size) {
        // Adding 0.5 and cutting rounds to the nearest pixel; t between -1 and 0 also cuts to 0.
        // With size 1920, u = 1919.4 gives 1919 and 1919.5 gives -1, as does NaN.
        const double t = static_cast<double>(u) + 0.5;
        return (t > -1.0 && t < size) ? static_cast<int>(t) : -1;
    };
    std::vector<cv::Point> out;
    for (size_t i = 0; i < pts.size(); ++i) {
        const cv::Vec3d camPoint = pose * cv::Vec3d(pts[i].x, pts[i].y, pts[i].z);
        const int col = pixelOf(img[i].x, cam.ImageSize[0]);
        const int row = pixelOf(img[i].y, cam.ImageSize[1]);
        // Unseen points still get an entry, because generate() matches results to pix by index.
        if (camPoint[2] > 0.0 && col >= 0 && row >= 0)
            out.push_back({col, row});
        else
            out.push_back({-1, -1});
    }
    return out;
}

// Every output pixel's ground point(s), per camera and per overlap, in
// row-major order; fills lut's geometry fields.
inline Geometry collect(const InnerSV_SvmParamClass& p, int W, int H, SV_LUT_S* plut,
                        SingleDst single[4], MultiDst multi[4])
{
    SV_LUT_S& lut = *plut;
    const Geometry g = geometry(p, W, H, &lut);
    const int pairs[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
    for (int k = 0; k < 4; ++k) {
        multi[k].chA = pairs[k][0];
        multi[k].chB = pairs[k][1];
    }
    const SV_LINE_S frontEdge{0.0f, -1.0f, g.frontY}, rearEdge{0.0f, -1.0f, g.rearY};

    auto bandRow = [&](int row, bool front) {
        const float y = g.oy - row * g.dy;
        const SV_LINE_S& ls = g.seam[front ? 0 : 2];
        const SV_LINE_S& rs = g.seam[front ? 1 : 3];
        int c0 = 0, c1 = W;
        // A seam of slope 0, negative zero included, has no crossing to solve for, so that side
        // gets no overlap. Otherwise the column is where the seam meets this row: for row 269 at
        // the defaults x = -0.43065, which is column 223.2, so columns 0 to 222 overlap.
        if (ls.a != 0.0f)
            c0 = truncClamp((-(ls.c + ls.b * y) / ls.a - g.ox) * g.ppx, 0, W);
        if (rs.a != 0.0f)
            c1 = truncClamp((-(rs.c + rs.b * y) / rs.a - g.ox) * g.ppx, 0, W);
        // Where the seams cross, the left overlap keeps its columns and the band camera gets none.
        c1 = std::max(c1, c0);
        const float u = front ? 1.0f : -1.0f;
        MultiDst& left = multi[front ? 0 : 2];
        MultiDst& right = multi[front ? 1 : 3];
        SingleDst& own = single[front ? 2 : 3];
        for (int col = 0; col < W; ++col) {
            const float x = col * g.dx + g.ox;
            // The rear camera looks backwards, so its frame is the front one turned by half a
            // turn.
            const cv::Point3f pb(u * x, u * y, 0.0f);
            if (col < c0) {
                left.pix.push_back({col, row});
                left.ptsA.push_back({y, -x, 0.0f});
                left.ptsB.push_back(pb);
                left.weight.push_back(blendWeight(ls, front ? frontEdge : rearEdge, front, x, y));
            } else if (col < c1) {
                own.pix.push_back({col, row});
                own.pts.push_back(pb);
            } else {
                right.pix.push_back({col, row});
                right.ptsA.push_back({-y, x, 0.0f});
                right.ptsB.push_back(pb);
                right.weight.push_back(blendWeight(rs, front ? frontEdge : rearEdge, !front, x, y));
            }
        }
    };

    // The clamps keep the row and column limits ordered and inside the picture even when the
    // rectangle reaches beyond it.
    const int frontEnd = std::min(std::max(g.rect.y, 0), H);
    const int sideEnd = std::min(std::max(g.rect.y + g.rect.h, frontEnd), H);
    const int leftEnd = std::min(std::max(g.rect.x, 0), W);
    const int rightBegin = std::min(std::max(g.rect.x + g.rect.w, leftEnd), W);
    int row = 0;
    for (; row < frontEnd; ++row)
        bandRow(row, true);
    for (; row < sideEnd; ++row) {
        const float y = g.oy - row * g.dy;
        for (int col = 0; col < W; ++col) {
            const float x = col * g.dx + g.ox;
            // Columns from leftEnd up to rightBegin match neither branch, which leaves the vehicle
            // area without entries.
            if (col < leftEnd) {
                single[0].pix.push_back({col, row});
                single[0].pts.push_back({y, -x, 0.0f});
            } else if (col >= rightBegin) {
                single[1].pix.push_back({col, row});
                single[1].pts.push_back({-y, x, 0.0f});
            }
        }
    }
    for (; row < H; ++row)
        bandRow(row, false);
    return g;
}

// The table for parameters p and a W x H picture.
inline SV_LUT_S generate(const InnerSV_SvmParamClass& p, int W, int H)
{
    SV_LUT_S lut;
    SingleDst single[4];
    MultiDst multi[4];
    const Geometry g = collect(p, W, H, &lut, single, multi);

    for (int ch = 0; ch < 4; ++ch) {
        if (single[ch].pts.empty())
            continue;
        const SV_CAMERA_PARAM_S& cam = p.CameraParam[ch];
        const int sw = cam.ImageSize[0];
        const std::vector<cv::Point> src = project(cam, single[ch].pts);
        SV_SINGLE_LUT_S rec;
        for (size_t i = 0; i < src.size(); ++i) {
            if (src[i].x < 0)
                continue;
            const cv::Point d = single[ch].pix[i];
            rec.stFullMap.push_back({d.y * W + d.x, src[i].y * sw + src[i].x});
            // Only even-even pixels enter the half map, one for each 2 x 2 block; output (4, 6)
            // becomes (2, 3).
            if (d.x % 2 == 0 && d.y % 2 == 0)
                rec.stHalfMap.push_back({(d.y >> 1) * (W >> 1) + (d.x >> 1),
                                         (src[i].y >> 1) * (sw >> 1) + (src[i].x >> 1)});
        }
        if (rec.stFullMap.empty())
            continue;
        rec.s32Ch = ch;
        rec.s32SrcW = sw;
        rec.s32SrcH = cam.ImageSize[1];
        lut.stSingleLut.push_back(rec);
    }
    for (int k = 0; k < 4; ++k) {
        const MultiDst& md = multi[k];
        if (md.pix.empty())
            continue;
        const SV_CAMERA_PARAM_S& camA = p.CameraParam[md.chA];
        const SV_CAMERA_PARAM_S& camB = p.CameraParam[md.chB];
        const int wa = camA.ImageSize[0], wb = camB.ImageSize[0];
        const std::vector<cv::Point> srcA = project(camA, md.ptsA);
        const std::vector<cv::Point> srcB = project(camB, md.ptsB);
        SV_MULTI_LUT_S rec;
        for (size_t i = 0; i < md.pix.size(); ++i) {
            cv::Point a = srcA[i], b = srcB[i];
            // The weights add up to 32 on every path that reaches the table: a camera that misses
            // the point gives its whole share to the other.
            int weightA = md.weight[i], weightB = 32 - md.weight[i];
            if (a.x < 0) {
                a = {0, 0};
                weightA = 0;
                weightB = 32;
            }
            if (b.x < 0) {
                b = {0, 0};
                weightB = 0;
                // A's weight may only rise to 32 if A sees the point; otherwise both stay 0 and
                // the test below drops the entry.
                if (srcA[i].x >= 0)
                    weightA = 32;
            }
            if (a == cv::Point(0, 0) && b == cv::Point(0, 0))
                continue;
            const cv::Point d = md.pix[i];
            rec.stFullMap.push_back(
                {d.y * W + d.x, a.y * wa + a.x, b.y * wb + b.x, weightA, weightB});
            if (d.x % 2 == 0 && d.y % 2 == 0)
                rec.stHalfMap.push_back({(d.y >> 1) * (W >> 1) + (d.x >> 1),
                                         (a.y >> 1) * (wa >> 1) + (a.x >> 1),
                                         (b.y >> 1) * (wb >> 1) + (b.x >> 1), weightA, weightB});
        }
        if (rec.stFullMap.empty())
            continue;
        rec.s32ChA = md.chA;
        rec.s32ChB = md.chB;
        rec.s32SrcAW = wa;
        rec.s32SrcAH = camA.ImageSize[1];
        rec.s32SrcBW = wb;
        rec.s32SrcBH = camB.ImageSize[1];
        lut.stMultiLut.push_back(rec);
    }
    lut.stVehiclePixRect = g.rect;
    lut.s32DstW = W;
    lut.s32DstH = H;
    return lut;
}

} // namespace svref

#endif // SV_TEST_LUT_REFERENCE_H

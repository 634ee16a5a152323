// svsynth's checkered cloth: the pictures show a checker whose crossings hold the
// 32 layout points, the features file lists exactly the cloth's corners (but the
// entries moved on purpose, which its truth names), and the truth's pixels are the
// library's projection of each corner, or say why a camera does not show it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sv_api.h"
#include "mark_points_file.h"
#include "svsynth_run.h"

namespace {

const char* const g_apcNode[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
const char* const g_apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};

SvsynthTempRoot g_stRoot("checker");

struct Case {
    const char* pcTag;
    std::string strArgs; // besides --cloth checker
    int as32Vehicle[2];
    int s32Mark, s32Cell;
    const char* pcUnit;
    int s32Wrong;
};

// Picture sizes and aspect ratios, vehicle sizes that are odd, even and no
// multiples of the cell, marks of one and of three cells, lens distortion, both
// kinds of rear picture, a realistic capture, inches.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> s_vec = {
        // The layout of ../shared/real's cloth: every cell square.
        {"real_cloth_960x640_unmirrored",
         "--size 960 640 --vehicle 440 680 --mark 40 --rear unmirrored --wrong-features 5 "
         "--distortion -0.0437 0.0217 -0.0264 0.0084",
         {440, 680},
         40,
         40,
         "cm",
         5},
        {"odd_vehicle_1280x720_mark3cells_in",
         "--size 1280 720 --vehicle 250 530 --mark 60 --cell 20 --unit in --rear mirrored "
         "--wrong-features 3 --distortion 0.05 -0.01 0.002 -0.0003",
         {250, 530},
         60,
         20,
         "in",
         3},
        {"default_640x640_realistic",
         "--size 640 640 --realistic --seed 7",
         {280, 660},
         120,
         120,
         "cm",
         0},
        {"square_vehicle_640x480",
         "--size 640 480 --vehicle 300 300 --mark 50",
         {300, 300},
         50,
         50,
         "cm",
         0},
    };
    return s_vec;
}

// The cloth as documented: columns from the outer left edge, rows from the outer
// front edge, the corner blocks in cells of the cell size from each vehicle
// corner outwards, Z + 3 cells beyond the vehicle, each stretch between two marks
// cut into the odd number of equal cells nearest to the cell size.
struct Cloth {
    double hw = 0, hl = 0, Z = 0, C = 0;
    std::vector<double> X, Y; // X ascending, Y descending

    static std::vector<double> Edges(double f64Half, double Z, double C)
    {
        int s32Best = 1;
        for (int m = 1; m < 2 * f64Half / C + 4; m += 2)
            if (std::fabs(std::log(2 * f64Half / (m * C))) <
                std::fabs(std::log(2 * f64Half / (s32Best * C))))
                s32Best = m;
        const double outer = f64Half + Z + 3 * C;
        std::vector<double> e;
        for (double v = -outer; v < -f64Half - 0.5 * C; v += C)
            e.push_back(v);
        for (int k = 0; k < s32Best; ++k)
            e.push_back(-f64Half + k * 2 * f64Half / s32Best);
        for (double v = f64Half; v < outer + 0.5 * C; v += C)
            e.push_back(v);
        return e;
    }

    Cloth(const Case& k)
        : hw(0.5 * k.as32Vehicle[0]), hl(0.5 * k.as32Vehicle[1]), Z(k.s32Mark), C(k.s32Cell)
    {
        X = Edges(hw, Z, C);
        Y = Edges(hl, Z, C);
        std::reverse(Y.begin(), Y.end());
    }

    double SmallestCell() const
    {
        double m = 1e300;
        for (const std::vector<double>* e : {&X, &Y})
            for (size_t i = 1; i < e->size(); ++i)
                m = std::min(m, std::fabs((*e)[i] - (*e)[i - 1]));
        return m;
    }

    // Dark (the vehicle, a mark, an even cell) or not, at a point on the cloth.
    bool Dark(double x, double y) const
    {
        const double ax = std::fabs(x), ay = std::fabs(y);
        if ((ax < hw && ay < hl) || (ax > hw && ax < hw + Z && ay > hl && ay < hl + Z))
            return true;
        const long i = std::upper_bound(X.begin(), X.end(), x) - X.begin() - 1;
        const long j =
            std::upper_bound(Y.begin(), Y.end(), y, std::greater<double>()) - Y.begin() - 1;
        return (i + j) % 2 == 0;
    }

    // Every node but the outer edge's, the vehicle's (except its corners) and the
    // marks' (except their corners), front row first, left to right.
    std::vector<cv::Point2d> Corners() const
    {
        const auto eq = [](double a, double b) { return std::fabs(a - b) < 1e-6; };
        std::vector<cv::Point2d> vec;
        for (size_t j = 1; j + 1 < Y.size(); ++j)
            for (size_t i = 1; i + 1 < X.size(); ++i) {
                const double ax = std::fabs(X[i]), ay = std::fabs(Y[j]);
                const bool bVehicleCorner = eq(ax, hw) && eq(ay, hl);
                if (ax < hw + 1e-6 && ay < hl + 1e-6 && !bVehicleCorner)
                    continue;
                const bool bOnMark =
                    ax > hw - 1e-6 && ax < hw + Z + 1e-6 && ay > hl - 1e-6 && ay < hl + Z + 1e-6;
                const bool bMarkCorner =
                    (eq(ax, hw) || eq(ax, hw + Z)) && (eq(ay, hl) || eq(ay, hl + Z));
                if (bOnMark && !bMarkCorner)
                    continue;
                vec.emplace_back(X[i], Y[j]);
            }
        return vec;
    }
};

struct Capture {
    std::string strDir, strLog;
    SV_CAMERA_PARAM_S astCam[SV_CAMERA_NUM];
    int as32Vehicle[2] = {0, 0};
    std::array<std::vector<cv::Point2f>, SV_CAMERA_NUM> aPoints;
    std::array<cv::Mat, SV_CAMERA_NUM> aGrey;
    std::string strUnit, strTruthUnit;
    cv::Mat features, truthPoints;
    double f64Cell = 0;
    std::vector<int> vecWrong;
    std::array<cv::Mat, SV_CAMERA_NUM> aPixels, aStatus;
};

const Capture& CaptureOf(size_t s32Index)
{
    static std::vector<Capture> s_vec;
    if (!s_vec.empty())
        return s_vec[s32Index];
    for (const Case& k : Cases()) {
        Capture c;
        c.strDir = (g_stRoot.dir / k.pcTag).string();
        EXPECT_EQ(0, RunSvsynth("--out '" + c.strDir + "' --cloth checker --truth '" + c.strDir +
                                    "/truth.xml' --features-truth '" + c.strDir +
                                    "/features_truth.yml' " + k.strArgs,
                                c.strDir, &c.strLog))
            << k.pcTag << ": " << c.strLog;
        EXPECT_EQ(0, SV_LoadParamFromXml((c.strDir + "/truth.xml").c_str())) << k.pcTag;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            SV_GetCameraParam(&ch, &c.astCam[ch]);
        SV_GetVehicleSize(c.as32Vehicle);
        SV_ReleaseSvmParam();
        MarkPoints aRead;
        const bool bRead = ReadMarkPoints(c.strDir + "/synth_points.yml", &aRead);
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            if (bRead)
                c.aPoints[ch].assign(aRead[ch].begin(), aRead[ch].end());
            const cv::Mat image = cv::imread(c.strDir + "/synth" + g_apcSuffix[ch]);
            if (!image.empty())
                cv::cvtColor(image, c.aGrey[ch], cv::COLOR_BGR2GRAY);
        }
        cv::FileStorage fsFeatures(c.strDir + "/synth_features.yml", cv::FileStorage::READ);
        EXPECT_TRUE(fsFeatures.isOpened()) << k.pcTag;
        fsFeatures["unit"] >> c.strUnit;
        fsFeatures["ground_points"] >> c.features;
        cv::FileStorage fsTruth(c.strDir + "/features_truth.yml", cv::FileStorage::READ);
        EXPECT_TRUE(fsTruth.isOpened()) << k.pcTag;
        fsTruth["unit"] >> c.strTruthUnit;
        fsTruth["cell"] >> c.f64Cell;
        fsTruth["ground_points"] >> c.truthPoints;
        fsTruth["wrong"] >> c.vecWrong;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            fsTruth[g_apcNode[ch]] >> c.aPixels[ch];
            fsTruth[std::string(g_apcNode[ch]) + "_status"] >> c.aStatus[ch];
        }
        s_vec.push_back(c);
    }
    return s_vec[s32Index];
}

cv::Point2d Pixel(const Capture& c, int ch, double x, double y)
{
    double u = 0, v = 0;
    if (SV_ProjectGroundPoint(&c.astCam[ch], ch, c.as32Vehicle, x, y, &u, &v) != 0)
        return {std::nan(""), std::nan("")};
    return {u, v};
}

// The grey levels of the four cells around a ground point, sampled a distance d
// into each along the diagonals, in the order (-,+), (+,+), (-,-), (+,-) (x, y);
// false when a cell is too small in the picture to be told apart from its
// neighbours (a sample within 2.5 pixels of the cell's edges) or off the picture.
bool Quadrants(const Capture& c, int ch, cv::Point2d p, double d, std::array<double, 4>* pa)
{
    const int as32Sign[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (int q = 0; q < 4; ++q) {
        const double sx = as32Sign[q][0] * d, sy = as32Sign[q][1] * d;
        const cv::Point2d s = Pixel(c, ch, p.x + sx, p.y + sy);
        const cv::Point2d ex = Pixel(c, ch, p.x, p.y + sy), ey = Pixel(c, ch, p.x + sx, p.y);
        if (!(cv::norm(s - ex) >= 2.5) || !(cv::norm(s - ey) >= 2.5))
            return false;
        (*pa)[q] = SampleGrey(c.aGrey[ch], s);
        if (std::isnan((*pa)[q]))
            return false;
    }
    return true;
}

// Dark and light quadrants told apart with a margin.
bool Separated(const std::array<double, 4>& a, const std::array<bool, 4>& aDark)
{
    double maxDark = 0, minLight = 255;
    for (int q = 0; q < 4; ++q)
        if (aDark[q])
            maxDark = std::max(maxDark, a[q]);
        else
            minLight = std::min(minLight, a[q]);
    return maxDark + 30 < minLight;
}

// Each camera's eight layout points: the points file has them where the library
// projects the layout's ground corners with the true camera; they are corners the
// features file lists, seen by that camera at the same pixel; and the picture
// around each is a crossing: the mark's cell and the one across dark, the two
// others light.
TEST(SvsynthCheckerTest, LayoutPointsAreCrossingsOfTheRenderedCloth)
{
    for (size_t i = 0; i < Cases().size(); ++i) {
        const Case& k = Cases()[i];
        const Capture& c = CaptureOf(i);
        SCOPED_TRACE(k.pcTag);
        ASSERT_EQ(k.as32Vehicle[0], c.as32Vehicle[0]);
        ASSERT_EQ(k.as32Vehicle[1], c.as32Vehicle[1]);
        ASSERT_EQ(2, c.truthPoints.cols);
        const double hw = 0.5 * k.as32Vehicle[0], hl = 0.5 * k.as32Vehicle[1];
        int s32Checked = 0;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(g_apcNode[ch]);
            ASSERT_EQ(8u, c.aPoints[ch].size());
            ASSERT_FALSE(c.aGrey[ch].empty());
            double aXY[8][2];
            SV_U8PGroundCorners(ch, c.as32Vehicle, k.s32Mark, aXY);
            for (int p = 0; p < 8; ++p) {
                SCOPED_TRACE("p" + std::to_string(p));
                const cv::Point2d g(aXY[p][0], aXY[p][1]);
                const cv::Point2d px = Pixel(c, ch, g.x, g.y);
                EXPECT_LT(cv::norm(px - cv::Point2d(c.aPoints[ch][p])), 1e-3);
                int s32Row = -1;
                for (int r = 0; r < c.truthPoints.rows; ++r)
                    if (cv::norm(cv::Point2d(c.truthPoints.at<double>(r, 0),
                                             c.truthPoints.at<double>(r, 1)) -
                                 g) < 1e-6)
                        s32Row = r;
                ASSERT_GE(s32Row, 0) << "not a listed corner: " << g;
                EXPECT_EQ(0, c.aStatus[ch].at<int>(s32Row));
                EXPECT_LT(cv::norm(cv::Point2d(c.aPixels[ch].at<double>(s32Row, 0),
                                               c.aPixels[ch].at<double>(s32Row, 1)) -
                                   px),
                          1e-6);
                // The mark lies diagonally outside the vehicle corner nearest to p.
                const cv::Point2d mark((std::copysign(hw + 0.5 * k.s32Mark, g.x)),
                                       std::copysign(hl + 0.5 * k.s32Mark, g.y));
                const int mx = mark.x > g.x ? 1 : -1, my = mark.y > g.y ? 1 : -1;
                const int as32Sign[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
                std::array<bool, 4> aDark;
                for (int q = 0; q < 4; ++q)
                    aDark[q] = as32Sign[q][0] * as32Sign[q][1] == mx * my;
                std::array<double, 4> a;
                if (!Quadrants(c, ch, g, 0.3 * k.s32Cell, &a))
                    continue;
                ++s32Checked;
                EXPECT_TRUE(Separated(a, aDark)) << a[0] << " " << a[1] << " " << a[2] << " "
                                                 << a[3] << " mark side " << mx << " " << my;
            }
        }
        // Only the far rear points of the side cameras are too small to tell.
        EXPECT_GE(s32Checked, 26);
    }
}

// The features file: "unit" as asked, "ground_points" N x 2 of doubles, exactly the
// cloth's corners in their documented order, but the entries moved on purpose,
// which the truth names, each 25-40 % of the smallest cell away from its corner
// and seen by some camera.
TEST(SvsynthCheckerTest, FeaturesFileListsTheClothCorners)
{
    for (size_t i = 0; i < Cases().size(); ++i) {
        const Case& k = Cases()[i];
        const Capture& c = CaptureOf(i);
        SCOPED_TRACE(k.pcTag);
        EXPECT_EQ(k.pcUnit, c.strUnit);
        EXPECT_EQ(k.pcUnit, c.strTruthUnit);
        EXPECT_EQ(k.s32Cell, c.f64Cell);
        ASSERT_EQ(CV_64F, c.features.type());
        ASSERT_EQ(2, c.features.cols);
        const Cloth cloth(k);
        const std::vector<cv::Point2d> vecExpected = cloth.Corners();
        ASSERT_EQ(static_cast<int>(vecExpected.size()), c.features.rows);
        ASSERT_EQ(c.features.size(), c.truthPoints.size());
        EXPECT_EQ(static_cast<size_t>(k.s32Wrong), c.vecWrong.size());
        EXPECT_TRUE(std::is_sorted(c.vecWrong.begin(), c.vecWrong.end()));
        EXPECT_EQ(c.vecWrong.end(), std::adjacent_find(c.vecWrong.begin(), c.vecWrong.end()));
        const double f64Small = cloth.SmallestCell();
        for (int r = 0; r < c.features.rows; ++r) {
            const cv::Point2d f(c.features.at<double>(r, 0), c.features.at<double>(r, 1));
            const cv::Point2d t(c.truthPoints.at<double>(r, 0), c.truthPoints.at<double>(r, 1));
            EXPECT_LT(cv::norm(t - vecExpected[r]), 1e-9) << "entry " << r;
            const bool bWrong = std::count(c.vecWrong.begin(), c.vecWrong.end(), r) > 0;
            if (!bWrong) {
                EXPECT_LT(cv::norm(f - vecExpected[r]), 1e-9) << "entry " << r;
                continue;
            }
            const double d = cv::norm(f - t);
            EXPECT_GE(d, 0.25 * f64Small - 1e-9) << "entry " << r;
            EXPECT_LE(d, 0.40 * f64Small + 1e-9) << "entry " << r;
            int s32Seen = 0;
            for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
                s32Seen += c.aStatus[ch].at<int>(r) == 0;
            EXPECT_GT(s32Seen, 0) << "entry " << r;
        }
        std::cout << k.pcTag << ": " << c.features.rows << " corners, smallest cell " << f64Small
                  << std::endl;
    }
}

// Why the camera does not show a corner, from the truth camera: 1 behind it, 2
// off the picture or beyond the angle where the lens model folds back; -1 within
// a thousandth of a radian of that angle, where a search of it may differ.
int WhyNotShown(const Capture& c, int ch, cv::Point2d g)
{
    const SV_CAMERA_PARAM_S& cam = c.astCam[ch];
    const double s = 2.0 / std::max(c.as32Vehicle[0], c.as32Vehicle[1]);
    // The camera's ground frame: front (x, y), back (-x, -y), left (y, -x), right (-y, x).
    cv::Vec3d ground = ch == SV_ENUM_CAMERA_LEFT    ? cv::Vec3d(g.y, -g.x, 0)
                       : ch == SV_ENUM_CAMERA_RIGHT ? cv::Vec3d(-g.y, g.x, 0)
                       : ch == SV_ENUM_CAMERA_BACK  ? cv::Vec3d(-g.x, -g.y, 0)
                                                    : cv::Vec3d(g.x, g.y, 0);
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(cam.Rotate), R);
    const cv::Vec3d p = R * (ground * s) + cv::Vec3d(cam.Translate);
    if (!(p[2] > 0))
        return 1;
    const double* k = cam.Distortion;
    const auto slope = [k](double t) {
        const double t2 = t * t;
        return 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])));
    };
    double fold = CV_PI / 2;
    for (double t = 1e-4; t < CV_PI / 2; t += 1e-4)
        if (slope(t) <= 0) {
            fold = t;
            break;
        }
    const double theta = std::atan2(std::hypot(p[0], p[1]), p[2]);
    if (fold < CV_PI / 2 && std::fabs(theta - fold) < 1e-3)
        return -1;
    const cv::Point2d px = Pixel(c, ch, g.x, g.y);
    const bool bOff =
        !(px.x >= 0 && px.y >= 0 && px.x <= cam.ImageSize[0] - 1 && px.y <= cam.ImageSize[1] - 1);
    return bOff || theta >= fold ? 2 : 0;
}

// The truth's pixels are the library's projection of each corner with the true
// camera; the status says why a camera does not show one. The vehicle hides what
// lies beyond it: the side cameras see nothing past the other side, the front and
// back cameras nothing behind their own end, while the camera's own side is never
// hidden.
TEST(SvsynthCheckerTest, TruthPixelsAreTheTrueCamerasProjection)
{
    std::array<int, SV_CAMERA_NUM> aHidden{};
    for (size_t i = 0; i < Cases().size(); ++i) {
        const Case& k = Cases()[i];
        const Capture& c = CaptureOf(i);
        SCOPED_TRACE(k.pcTag);
        const double hw = 0.5 * k.as32Vehicle[0], hl = 0.5 * k.as32Vehicle[1];
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(g_apcNode[ch]);
            ASSERT_EQ(CV_64F, c.aPixels[ch].type());
            ASSERT_EQ(c.truthPoints.rows, c.aPixels[ch].rows);
            ASSERT_EQ(2, c.aPixels[ch].cols);
            ASSERT_EQ(CV_32S, c.aStatus[ch].type());
            ASSERT_EQ(c.truthPoints.rows, c.aStatus[ch].rows);
            int aCount[4] = {0, 0, 0, 0};
            for (int r = 0; r < c.truthPoints.rows; ++r) {
                const cv::Point2d g(c.truthPoints.at<double>(r, 0), c.truthPoints.at<double>(r, 1));
                const cv::Point2d px(c.aPixels[ch].at<double>(r, 0),
                                     c.aPixels[ch].at<double>(r, 1));
                const int s32Status = c.aStatus[ch].at<int>(r);
                ASSERT_TRUE(s32Status >= 0 && s32Status <= 3) << s32Status;
                ++aCount[s32Status];
                EXPECT_EQ(s32Status == 0, !std::isnan(px.x)) << g;
                const int s32Why = WhyNotShown(c, ch, g);
                if (s32Why < 0) {
                    continue;
                } else if (s32Status == 0) {
                    EXPECT_LT(cv::norm(px - Pixel(c, ch, g.x, g.y)), 1e-6) << g;
                    EXPECT_EQ(0, s32Why) << g;
                } else if (s32Status < 3) {
                    EXPECT_EQ(s32Status, s32Why) << g;
                } else {
                    EXPECT_EQ(0, s32Why) << g << " hidden, yet not in the picture";
                }
                // Beyond the vehicle from the camera: hidden whenever in the picture.
                const bool bBeyond = ch == SV_ENUM_CAMERA_LEFT    ? g.x > hw
                                     : ch == SV_ENUM_CAMERA_RIGHT ? g.x < -hw
                                     : ch == SV_ENUM_CAMERA_FRONT ? g.y < -hl
                                                                  : g.y > hl;
                const bool bOwnSide = ch == SV_ENUM_CAMERA_LEFT    ? g.x <= -hw
                                      : ch == SV_ENUM_CAMERA_RIGHT ? g.x >= hw
                                      : ch == SV_ENUM_CAMERA_FRONT ? g.y >= hl
                                                                   : g.y <= -hl;
                if (s32Why == 0 && bBeyond) {
                    EXPECT_EQ(3, s32Status) << g;
                }
                if (bOwnSide) {
                    EXPECT_NE(3, s32Status) << g;
                }
            }
            EXPECT_GT(aCount[0], 20);
            aHidden[ch] += aCount[3];
        }
    }
    // Every camera has corners the vehicle hides in some capture.
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        EXPECT_GT(aHidden[ch], 0) << g_apcNode[ch];
}

// Every corner the truth says a camera shows is a crossing in its picture: the
// cells around it dark and light as the cloth's layout says (a sub-pixel corner
// search started 1.5 pixels off comes back onto the truth's pixel where the cells
// are large enough in the picture).
TEST(SvsynthCheckerTest, PicturesShowTheCornersAtTheTruthPixels)
{
    for (size_t i = 0; i < Cases().size(); ++i) {
        const Case& k = Cases()[i];
        const Capture& c = CaptureOf(i);
        SCOPED_TRACE(k.pcTag);
        const Cloth cloth(k);
        const double d = 0.3 * cloth.SmallestCell();
        std::vector<double> vecErr;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(g_apcNode[ch]);
            int s32Seen = 0, s32Checked = 0;
            std::vector<cv::Point2f> vecStart, vecTrue;
            for (int r = 0; r < c.truthPoints.rows; ++r) {
                if (c.aStatus[ch].at<int>(r) != 0)
                    continue;
                ++s32Seen;
                const cv::Point2d g(c.truthPoints.at<double>(r, 0), c.truthPoints.at<double>(r, 1));
                const cv::Point2d px(c.aPixels[ch].at<double>(r, 0),
                                     c.aPixels[ch].at<double>(r, 1));
                std::array<double, 4> a;
                if (!Quadrants(c, ch, g, d, &a))
                    continue;
                ++s32Checked;
                const std::array<bool, 4> aDark = {
                    cloth.Dark(g.x - d, g.y + d), cloth.Dark(g.x + d, g.y + d),
                    cloth.Dark(g.x - d, g.y - d), cloth.Dark(g.x + d, g.y - d)};
                EXPECT_TRUE(Separated(a, aDark))
                    << g << ": " << a[0] << " " << a[1] << " " << a[2] << " " << a[3];
                std::array<double, 4> aWide;
                if (Quadrants(c, ch, g, 0.3 * k.s32Cell, &aWide) &&
                    Quadrants(c, ch, g, 2 * d, &aWide)) {
                    vecTrue.emplace_back(px);
                    vecStart.emplace_back(px + cv::Point2d(1.5, -1.0));
                }
            }
            // Most of what a camera shows is large enough to check.
            EXPECT_GT(s32Checked, s32Seen / 2) << s32Checked << " of " << s32Seen;
            if (vecStart.empty())
                continue;
            cv::cornerSubPix(
                c.aGrey[ch], vecStart, cv::Size(4, 4), cv::Size(-1, -1),
                cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 50, 0.001));
            for (size_t p = 0; p < vecStart.size(); ++p)
                vecErr.push_back(cv::norm(vecStart[p] - vecTrue[p]));
        }
        ASSERT_GT(vecErr.size(), 40u);
        std::sort(vecErr.begin(), vecErr.end());
        const double median = vecErr[vecErr.size() / 2], worst = vecErr.back();
        std::cout << k.pcTag << ": " << vecErr.size() << " corners found again, median " << median
                  << " px, worst " << worst << " px" << std::endl;
        EXPECT_LT(median, 0.1);
        EXPECT_LT(worst, 0.5);
    }
}

// Options that cannot make a checkered cloth, and a features file that cannot be
// written, fail; the features file goes where --features says.
TEST(SvsynthCheckerTest, BadClothOptionsAndPlaces)
{
    const std::string dir = (g_stRoot.dir / "options").string();
    std::string strOut;
    for (const char* pcArgs :
         {"--cloth squares", "--cell 40", "--features f.yml", "--wrong-features 2",
          "--cloth checker --mark 40 --cell 20", "--cloth checker --mark 40 --cell 30",
          "--cloth checker --chessboards", "--cloth checker --unit ft",
          "--cloth checker --wrong-features -1"}) {
        EXPECT_EQ(2, RunSvsynth("--out '" + dir + "' --no-pictures " + pcArgs, dir, &strOut))
            << pcArgs;
    }
    EXPECT_EQ(1, RunSvsynth("--out '" + dir +
                                "' --no-pictures --cloth checker --features /nonexistent/f.yml",
                            dir, &strOut));
    EXPECT_NE(std::string::npos, strOut.find("/nonexistent/f.yml")) << strOut;
    EXPECT_EQ(
        1, RunSvsynth("--out '" + dir + "' --no-pictures --cloth checker --wrong-features 100000",
                      dir, &strOut));
    EXPECT_EQ(0, RunSvsynth("--out '" + dir + "' --no-pictures --cloth checker --features '" + dir +
                                "/elsewhere.yml'",
                            dir, &strOut))
        << strOut;
    EXPECT_TRUE(std::filesystem::exists(dir + "/elsewhere.yml"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/synth_features.yml"));
    // The marks cloth has no features file.
    EXPECT_EQ(0, RunSvsynth("--out '" + dir + "' --no-pictures --name marks", dir, &strOut));
    EXPECT_FALSE(std::filesystem::exists(dir + "/marks_features.yml"));
}

} // namespace

// svsynth's picture size, lens distortion, rear-camera kind and realism options:
// the marks appear in the pictures where the points file says (measured in the
// picture from the dark squares' edges), and the truth file describes the cameras
// that took the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include "sv_api.h"
#include "mark_points_file.h"
#include "svsynth_run.h"

namespace fs = std::filesystem;

namespace {

const char* const g_apcNode[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
const char* const g_apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};
const double g_af64LensK[4] = {0.05, -0.01, 0.002, -0.0003};
const double g_af64RealK[4] = {-0.0437, 0.0217, -0.0264, 0.0084}; // as a real lens file has

struct Capture {
    std::string strDir;
    int as32Vehicle[2];
    int s32Mark;
    SV_CAMERA_PARAM_S astTruth[SV_CAMERA_NUM];
    std::array<std::vector<cv::Point2f>, SV_CAMERA_NUM> aPoints;
    std::array<cv::Mat, SV_CAMERA_NUM> aImages;
};

SvsynthTempRoot g_stRoot("opt");

// Renders a capture and reads it back: the truth file, the points, the pictures.
Capture Make(const std::string& strTag, const std::string& strArgs)
{
    Capture c;
    c.strDir = (g_stRoot.dir / strTag).string();
    std::string strOut;
    EXPECT_EQ(0, RunSvsynth("--out '" + c.strDir + "' --truth '" + c.strDir + "/truth.xml' " + strArgs,
                     c.strDir, &strOut))
        << strOut;
    EXPECT_EQ(std::string::npos, strOut.find("warning")) << strTag << ": " << strOut;
    EXPECT_EQ(0, SV_LoadParamFromXml((c.strDir + "/truth.xml").c_str())) << strTag;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &c.astTruth[ch]);
    SV_GetVehicleSize(c.as32Vehicle);
    SV_ReleaseSvmParam();
    cv::FileStorage fsPoints(c.strDir + "/synth_points.yml", cv::FileStorage::READ);
    fsPoints["mark"] >> c.s32Mark;
    MarkPoints aRead;
    const bool bRead = ReadMarkPoints(c.strDir + "/synth_points.yml", &aRead);
    EXPECT_TRUE(bRead) << strTag;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        if (bRead)
            c.aPoints[ch].assign(aRead[ch].begin(), aRead[ch].end());
        c.aImages[ch] = cv::imread(c.strDir + "/synth" + g_apcSuffix[ch]);
    }
    return c;
}

// The layout's eight ground corners of a camera in its ground frame, normalised
// units: far line from one end to the other, then the near line back; the back
// camera's x mirrored.
std::vector<cv::Point3d> GroundCorners(int ch, const int as32Vehicle[2], int s32Mark)
{
    const double s = 2.0 / std::max(as32Vehicle[0], as32Vehicle[1]);
    const bool bSide = ch == SV_ENUM_CAMERA_LEFT || ch == SV_ENUM_CAMERA_RIGHT;
    const double hAlong = 0.5 * (bSide ? as32Vehicle[1] : as32Vehicle[0]);
    const double hAcross = 0.5 * (bSide ? as32Vehicle[0] : as32Vehicle[1]);
    const double xo = (hAlong + s32Mark) * s, xi = hAlong * s;
    const double yf = (hAcross + s32Mark) * s, yn = hAcross * s;
    const double m = ch == SV_ENUM_CAMERA_BACK ? -1 : 1;
    return {{-m * xo, yf, 0}, {-m * xi, yf, 0}, {m * xi, yf, 0},  {m * xo, yf, 0},
            {m * xo, yn, 0},  {m * xi, yn, 0},  {-m * xi, yn, 0}, {-m * xo, yn, 0}};
}

double Bilinear(const cv::Mat& grey, double x, double y)
{
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    if (x0 < 0 || y0 < 0 || x0 + 1 >= grey.cols || y0 + 1 >= grey.rows)
        return std::nan("");
    const double fx = x - x0, fy = y - y0;
    const auto at = [&](int r, int c) { return static_cast<double>(grey.at<uchar>(r, c)); };
    return (at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx) * (1 - fy) +
           (at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx) * fy;
}

// One edge of a dark square leaving corner p towards neighbour n, with the square's
// inside on the side of its other neighbour m: the edge's points found in the
// picture as half-way crossings between the square's dark and the cloth's bright
// level, fitted with a parabola d(s) = a + b s + c s^2 across the chord p -> n.
struct Edge {
    cv::Point2d p, u, nrm; // origin, along, across (towards the outside)
    double a = 0, b = 0, c = 0;
    bool bOk = false;
    cv::Point2d At(double s) const { return p + u * s + nrm * (a + s * (b + s * c)); }
    cv::Point2d Slope(double s) const { return u + nrm * (b + 2 * c * s); }
};

Edge FitEdge(const cv::Mat& grey, cv::Point2d p, cv::Point2d n, cv::Point2d m)
{
    Edge e;
    const double L = cv::norm(n - p);
    e.p = p;
    e.u = (n - p) / L;
    e.nrm = cv::Point2d(-e.u.y, e.u.x);
    if ((m - p).dot(e.nrm) > 0)
        e.nrm = -e.nrm;
    // The cloth's white border is a quarter of the mark wide.
    const double h = std::min(0.2 * L, 8.0);
    std::vector<double> vecS, vecD;
    for (double s = 3.0; s <= 0.5 * L; s += 0.5) {
        std::vector<double> prof;
        for (double d = -h; d <= h + 1e-9; d += 0.25)
            prof.push_back(
                Bilinear(grey, p.x + e.u.x * s + e.nrm.x * d, p.y + e.u.y * s + e.nrm.y * d));
        // Levels from the three darkest samples inside and the three brightest
        // outside: far from the camera the cloth's border is only a few pixels wide.
        const size_t half = prof.size() / 2;
        std::vector<double> in(prof.begin(), prof.begin() + half),
            out(prof.begin() + half, prof.end());
        if (std::any_of(prof.begin(), prof.end(), [](double v) { return std::isnan(v); }))
            continue;
        std::sort(in.begin(), in.end());
        std::sort(out.rbegin(), out.rend());
        const double dark = (in[0] + in[1] + in[2]) / 3, bright = (out[0] + out[1] + out[2]) / 3;
        if (!(bright - dark > 40))
            continue;
        const double mid = 0.5 * (dark + bright);
        for (size_t i = 1; i < prof.size(); ++i)
            if (prof[i - 1] < mid && prof[i] >= mid) {
                const double t = (mid - prof[i - 1]) / (prof[i] - prof[i - 1]);
                vecS.push_back(s);
                vecD.push_back(-h + 0.25 * (i - 1 + t));
                break;
            }
    }
    if (vecS.size() < 6)
        return e;
    cv::Mat A(static_cast<int>(vecS.size()), 3, CV_64F),
        B(static_cast<int>(vecS.size()), 1, CV_64F);
    for (size_t i = 0; i < vecS.size(); ++i) {
        A.at<double>(static_cast<int>(i), 0) = 1;
        A.at<double>(static_cast<int>(i), 1) = vecS[i];
        A.at<double>(static_cast<int>(i), 2) = vecS[i] * vecS[i];
        B.at<double>(static_cast<int>(i), 0) = vecD[i];
    }
    cv::Mat x;
    cv::solve(A, B, x, cv::DECOMP_SVD);
    e.a = x.at<double>(0);
    e.b = x.at<double>(1);
    e.c = x.at<double>(2);
    e.bOk = true;
    return e;
}

// The corner as the crossing of its two edges, measured in the picture; p only
// says roughly where to look. NaN when the edges cannot be found.
cv::Point2d MeasureCorner(const cv::Mat& grey, cv::Point2d p, cv::Point2d n1, cv::Point2d n2)
{
    const Edge e1 = FitEdge(grey, p, n1, n2), e2 = FitEdge(grey, p, n2, n1);
    if (!e1.bOk || !e2.bOk)
        return {std::nan(""), std::nan("")};
    double s1 = 0, s2 = 0;
    for (int i = 0; i < 20; ++i) {
        const cv::Point2d f = e1.At(s1) - e2.At(s2);
        const cv::Point2d j1 = e1.Slope(s1), j2 = -e2.Slope(s2);
        const double det = j1.x * j2.y - j2.x * j1.y;
        s1 -= (f.x * j2.y - j2.x * f.y) / det;
        s2 -= (j1.x * f.y - f.x * j1.y) / det;
    }
    return e1.At(s1);
}

// Neighbours of each point along its square's two edges.
const int g_as32Neighbours[8][2] = {{1, 7}, {0, 6}, {3, 5}, {2, 4}, {3, 5}, {4, 2}, {1, 7}, {6, 0}};

struct Case {
    const char* pcTag;
    std::string strArgs;
    int as32Size[2];
    const double* pf64K; // distortion, null for none
    bool bUnmirrored;
    double f64WorstPx = 0.35; // blur and noise make the edges harder to measure
};

// Picture sizes and aspect ratios, vehicle and mark sizes, lens distortion, both
// kinds of rear picture, and a realistic capture.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> s_vec = {
        {"plain_960x640", "--size 960 640 --no-pictures", {960, 640}, nullptr, false},
        {"lens_1024x640_unmirrored",
         "--size 1024 640 --rear unmirrored --vehicle 240 560 --mark 80 --distortion 0.05 -0.01 "
         "0.002 -0.0003",
         {1024, 640},
         g_af64LensK,
         true},
        {"reallens_960x640",
         "--size 960 640 --distortion -0.0437 0.0217 -0.0264 0.0084",
         {960, 640},
         g_af64RealK,
         false},
        {"lens_800x600_mirrored",
         "--size 800 600 --rear mirrored --mark 100 --distortion 0.05 -0.01 0.002 -0.0003",
         {800, 600},
         g_af64LensK,
         false},
        {"realistic_960x540_unmirrored",
         "--size 960 540 --rear unmirrored --realistic --distortion -0.0437 0.0217 -0.0264 "
         "0.0084",
         {960, 540},
         g_af64RealK,
         true,
         0.6},
    };
    return s_vec;
}

const Capture& CaptureOf(size_t i)
{
    static std::vector<Capture> s_vec;
    if (s_vec.empty())
        for (const Case& c : Cases())
            s_vec.push_back(Make(c.pcTag, c.strArgs));
    return s_vec[i];
}

// The built-in cameras, for what the options start from.
const std::array<SV_CAMERA_PARAM_S, SV_CAMERA_NUM>& Defaults()
{
    static const std::array<SV_CAMERA_PARAM_S, SV_CAMERA_NUM> s_a = [] {
        std::array<SV_CAMERA_PARAM_S, SV_CAMERA_NUM> a;
        SV_LoadParamFromXml("/nonexistent/defaults.xml");
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            SV_GetCameraParam(&ch, &a[ch]);
        SV_ReleaseSvmParam();
        return a;
    }();
    return s_a;
}

// The truth file holds the scaled intrinsics, the lens and the picture size; the
// points file is that truth's projection of the layout's ground corners.
TEST(SvsynthOptionsTest, TruthAndPointsDescribeTheCameras)
{
    for (size_t i = 0; i < Cases().size(); ++i) {
        const Case& k = Cases()[i];
        const Capture& cap = CaptureOf(i);
        SCOPED_TRACE(k.pcTag);
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            SCOPED_TRACE(g_apcNode[ch]);
            const SV_CAMERA_PARAM_S& t = cap.astTruth[ch];
            const SV_CAMERA_PARAM_S& d = Defaults()[ch];
            EXPECT_EQ(k.as32Size[0], t.ImageSize[0]);
            EXPECT_EQ(k.as32Size[1], t.ImageSize[1]);
            const double sx = k.as32Size[0] / 1920.0, sy = k.as32Size[1] / 1080.0;
            EXPECT_NEAR(d.K[0] * sx, t.K[0], 1e-9);
            EXPECT_NEAR(d.K[4] * sy, t.K[4], 1e-9);
            EXPECT_NEAR(d.K[5] * sy, t.K[5], 1e-9);
            // An unmirrored rear camera sees the mirrored picture flipped left to right.
            const bool bFlipped = ch == SV_ENUM_CAMERA_BACK && k.bUnmirrored;
            EXPECT_NEAR(bFlipped ? k.as32Size[0] - 1 - d.K[2] * sx : d.K[2] * sx, t.K[2], 1e-9);
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(k.pf64K ? k.pf64K[j] : 0.0, t.Distortion[j]);

            const cv::Matx33d K(t.K[0], t.K[1], t.K[2], 0, t.K[4], t.K[5], 0, 0, 1);
            std::vector<cv::Point2d> vecExpected;
            cv::fisheye::projectPoints(GroundCorners(ch, cap.as32Vehicle, cap.s32Mark), vecExpected,
                                       cv::Vec3d(t.Rotate), cv::Vec3d(t.Translate), K,
                                       cv::Vec4d(t.Distortion), t.K[1] / t.K[0]);
            ASSERT_EQ(8u, cap.aPoints[ch].size());
            for (int p = 0; p < 8; ++p)
                EXPECT_LT(cv::norm(cv::Point2d(cap.aPoints[ch][p]) - vecExpected[p]), 1e-3)
                    << "p" << p;
            // Which side of the rear picture shows the vehicle's left side: the
            // rear-left mark (p0, p1, p6, p7 of the rear camera) lies on the right
            // half of a plain picture.
            if (ch == SV_ENUM_CAMERA_BACK) {
                for (int p : {0, 1, 6, 7})
                    EXPECT_EQ(k.bUnmirrored, cap.aPoints[ch][p].x > 0.5 * k.as32Size[0])
                        << "p" << p;
            }
        }
    }
}

// Every mark corner, measured in the picture as the crossing of its square's two
// edges (curved by the lens), lies where the points file says.
TEST(SvsynthOptionsTest, PicturesShowTheMarkCornersAtThePoints)
{
    for (size_t i = 0; i < Cases().size(); ++i) {
        const Capture& cap = CaptureOf(i);
        if (cap.aImages[0].empty())
            continue; // the points-only capture
        SCOPED_TRACE(Cases()[i].pcTag);
        std::vector<double> vecErr;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            ASSERT_EQ(Cases()[i].as32Size[0], cap.aImages[ch].cols);
            ASSERT_EQ(Cases()[i].as32Size[1], cap.aImages[ch].rows);
            cv::Mat grey;
            cv::cvtColor(cap.aImages[ch], grey, cv::COLOR_BGR2GRAY);
            const std::vector<cv::Point2f>& pts = cap.aPoints[ch];
            for (int p = 0; p < 8; ++p) {
                const cv::Point2d m = MeasureCorner(grey, pts[p], pts[g_as32Neighbours[p][0]],
                                                    pts[g_as32Neighbours[p][1]]);
                ASSERT_FALSE(std::isnan(m.x)) << g_apcNode[ch] << " p" << p;
                vecErr.push_back(cv::norm(m - cv::Point2d(pts[p])));
                EXPECT_LT(vecErr.back(), Cases()[i].f64WorstPx)
                    << g_apcNode[ch] << " p" << p << " measured " << m << " file " << pts[p];
            }
        }
        std::sort(vecErr.begin(), vecErr.end());
        EXPECT_LT(vecErr[vecErr.size() / 2], 0.1);
        std::cout << Cases()[i].pcTag << ": corner error median " << vecErr[vecErr.size() / 2]
                  << " px, worst " << vecErr.back() << " px" << std::endl;
    }
}

} // namespace

namespace {

// Mean grey-level difference between what the side camera and the front or back
// camera show of the same ground in each corner overlap of the bird's-eye table
// (FL, FR, RL, RR), with the parameter file's cameras.
std::array<double, 4> OverlapDifference(const std::string& strParams, const Capture& cap)
{
    std::array<double, 4> a{};
    EXPECT_EQ(0, SV_LoadParamFromXml(strParams.c_str()));
    // The built-in layout gives the rear-right corner to the back camera alone.
    for (float& f32Angle : SV_GetSvmParamObject()->OverlayAngle)
        f32Angle = 0.524f;
    SV_LUT_CFG_S cfg{SV_GetSvmParamObject(), SV_VIEW_WIDTH, SV_VIEW_HEIGHT};
    SV_LUT_S lut;
    SV_GenLutOfNormalSvm(&cfg, &lut);
    SV_ReleaseSvmParam();
    std::array<cv::Mat, SV_CAMERA_NUM> grey;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        cv::cvtColor(cap.aImages[ch], grey[ch], cv::COLOR_BGR2GRAY);
    EXPECT_EQ(4u, lut.stMultiLut.size());
    for (size_t k = 0; k < lut.stMultiLut.size() && k < 4; ++k) {
        const SV_MULTI_LUT_S& m = lut.stMultiLut[k];
        double sum = 0;
        int n = 0;
        for (const SV_LUT_BLEND_S& e : m.stFullMap) {
            if (e.s32WeightA == 0 || e.s32WeightB == 0)
                continue;
            sum += std::abs(int(grey[m.s32ChA].ptr<uchar>()[e.s32SrcIdxA]) -
                            int(grey[m.s32ChB].ptr<uchar>()[e.s32SrcIdxB]));
            ++n;
        }
        EXPECT_GT(n, 1000) << "overlap " << k;
        a[k] = n > 0 ? sum / n : 255.0;
    }
    return a;
}

// An unmirrored rear picture is the mirrored one flipped left to right, and with
// each truth file the bird's-eye table joins the cameras seamlessly: in every
// overlap both cameras show the same ground. The other kind's rear camera does not.
TEST(SvsynthOptionsTest, TruthOfEitherRearKindStitchesAligned)
{
    const Capture mirrored = Make("rear_mirrored", "--size 640 400 --rear mirrored");
    const Capture plain = Make("rear_unmirrored", "--size 640 400 --rear unmirrored");
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        cv::Mat expected = mirrored.aImages[ch].clone();
        if (ch == SV_ENUM_CAMERA_BACK)
            cv::flip(mirrored.aImages[ch], expected, 1);
        ASSERT_EQ(expected.size(), plain.aImages[ch].size());
        EXPECT_LT(cv::norm(expected, plain.aImages[ch], cv::NORM_L1) / expected.total() / 3, 1.0)
            << g_apcNode[ch];
    }
    for (const Capture* pCap : {&mirrored, &plain}) {
        const Capture& other = pCap == &mirrored ? plain : mirrored;
        const std::array<double, 4> right = OverlapDifference(pCap->strDir + "/truth.xml", *pCap);
        const std::array<double, 4> wrong = OverlapDifference(other.strDir + "/truth.xml", *pCap);
        std::cout << pCap->strDir << ": overlap differences " << right[0] << " " << right[1] << " "
                  << right[2] << " " << right[3] << "; with the other rear camera " << wrong[2]
                  << " " << wrong[3] << std::endl;
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(right[k], 12.0) << pCap->strDir << " overlap " << k;
        for (int k = 2; k < 4; ++k)
            EXPECT_GT(wrong[k], 3 * right[k]) << pCap->strDir << " overlap " << k;
    }
}

} // namespace

namespace {

std::string ReadFile(const std::string& strPath)
{
    std::ifstream f(strPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each realism option changes the pictures the way it says, and nothing else: the
// truth and points files stay byte for byte those of the clean capture.
TEST(SvsynthOptionsTest, RealismOptionsChangeOnlyThePictures)
{
    const std::string strBase = "--size 480 270 --quality 100 ";
    const Capture clean = Make("clean", strBase);
    struct Option {
        const char* pcTag;
        const char* pcArgs;
    };
    const Option aOptions[] = {{"noise", "--noise 4"},
                               {"vignetting", "--vignetting 0.5"},
                               {"blur", "--blur 2"},
                               {"lighting", "--lighting 0.5"},
                               {"texture", "--texture 0.8"}};
    for (const Option& o : aOptions) {
        SCOPED_TRACE(o.pcTag);
        const Capture cap = Make(o.pcTag, strBase + o.pcArgs);
        EXPECT_EQ(ReadFile(clean.strDir + "/truth.xml"), ReadFile(cap.strDir + "/truth.xml"));
        EXPECT_EQ(ReadFile(clean.strDir + "/synth_points.yml"),
                  ReadFile(cap.strDir + "/synth_points.yml"));
        cv::Mat a, b;
        cv::cvtColor(clean.aImages[SV_ENUM_CAMERA_FRONT], a, cv::COLOR_BGR2GRAY);
        cv::cvtColor(cap.aImages[SV_ENUM_CAMERA_FRONT], b, cv::COLOR_BGR2GRAY);
        a.convertTo(a, CV_64F);
        b.convertTo(b, CV_64F);
        const std::string strTag = o.pcTag;
        if (strTag == "noise") {
            // Away from black and white, where the picture clips it.
            cv::Mat inside = (a > 30) & (a < 225);
            cv::Scalar mean, sd;
            cv::meanStdDev(b - a, mean, sd, inside);
            // Drawn per colour channel; grey weighs them 0.299, 0.587, 0.114.
            EXPECT_NEAR(4.0 * std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114), sd[0], 0.3);
            EXPECT_NEAR(0.0, mean[0], 0.3);
        } else if (strTag == "vignetting") {
            // Brightness kept: 1 - 0.5 (distance from the centre / to the corner)^2.
            std::vector<double> vecDev;
            const double cx = 0.5 * (a.cols - 1), cy = 0.5 * (a.rows - 1);
            for (int r = 0; r < a.rows; ++r)
                for (int c = 0; c < a.cols; ++c)
                    if (a.at<double>(r, c) > 80) {
                        const double d2 =
                            ((c - cx) * (c - cx) + (r - cy) * (r - cy)) / (cx * cx + cy * cy);
                        vecDev.push_back(
                            std::fabs(b.at<double>(r, c) / a.at<double>(r, c) - (1 - 0.5 * d2)));
                    }
            std::nth_element(vecDev.begin(), vecDev.begin() + vecDev.size() / 2, vecDev.end());
            EXPECT_LT(vecDev[vecDev.size() / 2], 0.01);
        } else if (strTag == "blur") {
            cv::Mat ga, gb;
            cv::Sobel(a, ga, CV_64F, 1, 0);
            cv::Sobel(b, gb, CV_64F, 1, 0);
            EXPECT_GT(cv::norm(ga, cv::NORM_L1), 1.5 * cv::norm(gb, cv::NORM_L1));
            EXPECT_NEAR(cv::mean(a)[0], cv::mean(b)[0], 2.0);
        } else if (strTag == "lighting") {
            // The white cloth is no longer evenly white.
            double lo = 255, hi = 0;
            for (int r = 0; r < a.rows; ++r)
                for (int c = 0; c < a.cols; ++c)
                    if (a.at<double>(r, c) >= 234) {
                        lo = std::min(lo, b.at<double>(r, c));
                        hi = std::max(hi, b.at<double>(r, c));
                    }
            EXPECT_GT(hi - lo, 40.0);
            EXPECT_LT(cv::mean(b)[0], cv::mean(a)[0]);
        } else {
            EXPECT_GT(cv::norm(a, b, cv::NORM_L1) / a.total(), 1.0);
        }
    }
}

} // namespace

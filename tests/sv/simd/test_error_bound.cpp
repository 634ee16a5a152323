// The single-precision line kernels' error bound: from the same float
// camera-frame point, the kernel's u and v may differ from double-precision
// arithmetic by at most what the code assumes (kIsvApproxRelErr of the
// coordinate's distance from the centre, plus the float roundings and the
// absolute part). Random cameras and points from a fixed seed.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "lut/lut_internal.h"
#include "simd/cpu_path.h"
#include "simd/project_kernels.h"

namespace {

typedef void (*ProbeFn)(const ISV_SIMD_LINE_S*, int, int, const ISV_SIMD_PROBE_S*);

struct KernelCase {
    ISV_CPU_PATH_E path;
    const char* name;
    ProbeFn probe;
};

void PrintTo(const KernelCase& c, std::ostream* os)
{
    *os << c.name;
}

// A camera somewhere around the vehicle looking down and out, as real
// mountings vary: focal length, picture size, centre, pose and (for half of
// them) fisheye distortion.
SV_CAMERA_PARAM_S randomCamera(std::mt19937& rng, bool distorted)
{
    auto uni = [&rng](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    static const int kSizes[][2] = {
        {1920, 1080}, {1280, 720}, {1280, 960}, {641, 361}, {3840, 2160}};
    const int* size = kSizes[std::uniform_int_distribution<int>(0, 4)(rng)];
    SV_CAMERA_PARAM_S cam = {};
    const double f = size[0] * uni(0.2, 0.6);
    cam.K[0] = f * uni(0.98, 1.02);
    cam.K[4] = f * uni(0.98, 1.02);
    cam.K[2] = size[0] / 2.0 + uni(-40, 40);
    cam.K[5] = size[1] / 2.0 + uni(-40, 40);
    cam.K[8] = 1;
    cam.ImageSize[0] = size[0];
    cam.ImageSize[1] = size[1];
    // Looking along ground +y, tilted down by 20 to 70 degrees, slightly turned.
    const double tilt = uni(0.35, 1.2);
    const cv::Matx33d down(1, 0, 0, 0, 0, -1, 0, 1, 0); // camera z along ground +y
    const cv::Matx33d pitch(1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt),
                            std::cos(tilt));
    cv::Vec3d turn(uni(-0.1, 0.1), uni(-0.3, 0.3), uni(-0.1, 0.1));
    cv::Matx33d twist;
    cv::Rodrigues(turn, twist);
    const cv::Matx33d r = twist * pitch.t() * down;
    cv::Vec3d rvec;
    cv::Rodrigues(r, rvec);
    // Mounted 0.4 to 1.2 normalised units high, near the vehicle's edge.
    const cv::Vec3d centre(uni(-0.3, 0.3), uni(0.6, 1.1), uni(0.4, 1.2));
    const cv::Vec3d t = -(r * centre);
    for (int i = 0; i < 3; ++i) {
        cam.Rotate[i] = rvec[i];
        cam.Translate[i] = t[i];
    }
    if (distorted) {
        cam.Distortion[0] = uni(-0.1, 0.1);
        cam.Distortion[1] = uni(-0.03, 0.03);
        cam.Distortion[2] = uni(-0.01, 0.01);
        cam.Distortion[3] = uni(-0.002, 0.002);
    }
    return cam;
}

// What the kernel's coordinate may be off by: the bound the code uses for
// the approximation, evaluated in double from the same camera-frame point.
struct Coordinate {
    double exact;
    double bound;
};

Coordinate exactCoordinate(const ISV_CAMERA_MODEL_S& m, double f, double c, double pa, double px,
                           double py, double pz)
{
    const double rho = std::hypot(px, py);
    const double theta = std::atan2(rho, pz);
    const double t2 = theta * theta;
    const double* k = m.af64K;
    const double thetaD = theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
    const double slope =
        1 +
        t2 * (3 * std::fabs(k[0]) +
              t2 * (5 * std::fabs(k[1]) + t2 * (7 * std::fabs(k[2]) + t2 * 9 * std::fabs(k[3]))));
    const double along = rho > 0 ? f * pa / rho : 0.0;
    // The relative error applies to |u - c| (with distortion, to a bound of
    // how far theta_d moves it); the float roundings of u and u + 0.5 and of
    // the centre come on top, then the absolute part.
    const double mag = std::fabs(along) * theta * slope;
    const double cf = static_cast<float>(c);
    return {along * thetaD + c,
            (kIsvApproxRelErr + 2.5e-7) * mag + 5e-7 * std::fabs(cf) + kIsvApproxAbsErr};
}

class KernelBound : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override
    {
        if (ISV_CpuPathWidest() < GetParam().path)
            GTEST_SKIP() << "this processor has no " << GetParam().name << " instructions";
    }
};

TEST_P(KernelBound, FloatCoordinatesStayWithinTheBound)
{
    std::mt19937 rng(24);
    const int kCameras = 200, kRunsPerCamera = 40, kRun = 512;
    std::vector<float> px(kRun + 32), py(kRun + 32), pz(kRun + 32), u(kRun + 32), v(kRun + 32);
    const ISV_SIMD_PROBE_S probe = {px.data(), py.data(), pz.data(), u.data(), v.data()};
    double worstU = 0, worstV = 0; // largest error / bound
    long seen = 0;
    for (int n = 0; n < kCameras; ++n) {
        const SV_CAMERA_PARAM_S cam = randomCamera(rng, n % 2 == 1);
        ISV_CAMERA_MODEL_S model;
        ISV_PrepareCameraModel(&cam, &model);
        SV_LUT_CONSULTS_S consults = {};
        consults.f32UnitPerPixX = std::uniform_real_distribution<float>(0.002f, 0.02f)(rng);
        consults.f32UnitPerPixY = consults.f32UnitPerPixX;
        consults.stOrginPoint.x = std::uniform_real_distribution<float>(-4.0f, -0.5f)(rng);
        consults.stOrginPoint.y = std::uniform_real_distribution<float>(0.5f, 4.0f)(rng);
        for (int r = 0; r < kRunsPerCamera; ++r) {
            const int row = std::uniform_int_distribution<int>(0, 1500)(rng);
            const int ch = std::uniform_int_distribution<int>(0, 3)(rng);
            const int col0 = std::uniform_int_distribution<int>(0, 400)(rng);
            ISV_SIMD_LINE_S line;
            ISV_PrepareSimdLine(&model, &consults, ch, row, &line);
            GetParam().probe(&line, col0, kRun, &probe);
            for (int i = 0; i < kRun; ++i) {
                if (!(pz[i] > 0))
                    continue; // not seen: no coordinate
                ++seen;
                const Coordinate cu =
                    exactCoordinate(model, model.f64Fx, model.f64Cx, px[i], px[i], py[i], pz[i]);
                const Coordinate cv =
                    exactCoordinate(model, model.f64Fy, model.f64Cy, py[i], px[i], py[i], pz[i]);
                const double eu = std::fabs(u[i] - cu.exact), ev = std::fabs(v[i] - cv.exact);
                worstU = std::max(worstU, eu / cu.bound);
                worstV = std::max(worstV, ev / cv.bound);
                if (eu > cu.bound || ev > cv.bound) {
                    ADD_FAILURE() << "camera " << n << ", P = (" << px[i] << ", " << py[i] << ", "
                                  << pz[i] << "): u " << u[i] << " against " << cu.exact
                                  << " (bound " << cu.bound << "), v " << v[i] << " against "
                                  << cv.exact << " (bound " << cv.bound << ")";
                    return;
                }
            }
        }
    }
    // Most of the random points lie in front of their camera.
    EXPECT_GT(seen, kCameras * kRunsPerCamera * kRun / 4);
    std::printf("%ld points seen; largest error / bound: u %.3f, v %.3f\n", seen, worstU, worstV);
}

INSTANTIATE_TEST_SUITE_P(
    , KernelBound,
    ::testing::Values(KernelCase{ISV_CPU_PATH_AVX2, "AVX2", ISV_ProbeLineAvx2},
                      KernelCase{ISV_CPU_PATH_AVX512, "AVX512", ISV_ProbeLineAvx512}),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

} // namespace

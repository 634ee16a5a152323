// Mark-corner detection on the sample capture (four 1920 x 1080 cameras, its
// parameter file 1.5 degrees off the truth), pictures made camera-like first:
// Gaussian blur sigma 1, noise sigma 3, JPEG quality 85.
//
// BM_DetectFourCameras: SV_DetectU8PPoints on the four pictures.
// BM_AccuracyDetect / BM_AccuracyHand: the calibration that follows, compared with
// the truth the pictures were rendered from, per camera (rotation error in degrees,
// camera-centre error in cm, in the vehicle frame); the Detect path starts from the
// parameter file (and from the truth turned 3 degrees with focal lengths 10 % off),
// the hand path from clicks anywhere within 3 shown pixels (2.14 camera pixels each)
// of every true corner, each snapped.
// BM_AccuracySizes: Detect from the capture's file, then calibrate, on captures
// svsynth renders at several picture sizes (--realistic, files 3 degrees off).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sv_api.h"

namespace {

// Takes the place of std::cout's buffer while the engine runs. It has no storage, so characters
// arrive at overflow, and returning the character reports success, which keeps the stream out of
// its error state.
class DetectSilentBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

// Indexed by channel. The names are also the keys of the point lists in the yml files and the
// prefixes of the counters, so neither order nor spelling can change alone.
const char* const g_apcDetectCam[SV_CAMERA_NUM] = {"left", "right", "front", "back"};

// Holds the degraded pictures together with two sets of cameras, the truth and the parameter
// file's, and the true corners in camera pixels. The contents count only when bOk is set; a load
// that stops midway leaves part of them filled.
struct DemoCapture {
    bool bOk = false;
    cv::Mat aPictures[SV_CAMERA_NUM];
    SV_CAMERA_PARAM_S aTruth[SV_CAMERA_NUM];
    SV_CAMERA_PARAM_S aFile[SV_CAMERA_NUM];
    cv::Point2d aPoints[SV_CAMERA_NUM][8];
    int as32Vehicle[2] = {0, 0};
    int s32Mark = 0;
};

std::string DemoPath(const char* pcName)
{
    return std::string(SV_BENCH_SOURCE_DIR) + "/samples/" + pcName;
}

// Reads the nodes CameraParam0 to CameraParam3. A missing matrix arrives empty and fails the count
// test; on false, the cameras read so far stay in aOut. The values are taken as doubles, so the
// file has to store them that way.
bool ReadCameras(const std::string& strPath, SV_CAMERA_PARAM_S aOut[SV_CAMERA_NUM])
{
    cv::FileStorage fs(strPath, cv::FileStorage::READ);
    if (!fs.isOpened())
        return false;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        const cv::FileNode n = fs["CameraParam" + std::to_string(ch)];
        cv::Mat K, D, R, T;
        std::vector<int> size;
        n["K"] >> K;
        n["Distortion"] >> D;
        n["Rotate"] >> R;
        n["Translate"] >> T;
        n["ImageSize"] >> size;
        if (K.total() != 9 || D.total() != 4 || R.total() != 3 || T.total() != 3 ||
            size.size() != 2)
            return false;
        for (int i = 0; i < 9; ++i)
            aOut[ch].K[i] = K.at<double>(i);
        for (int i = 0; i < 4; ++i)
            aOut[ch].Distortion[i] = D.at<double>(i);
        for (int i = 0; i < 3; ++i) {
            aOut[ch].Rotate[i] = R.at<double>(i);
            aOut[ch].Translate[i] = T.at<double>(i);
        }
        aOut[ch].ImageSize[0] = size[0];
        aOut[ch].ImageSize[1] = size[1];
    }
    return true;
}

const DemoCapture& Demo()
{
    static DemoCapture c;
    static bool bLoaded = false;
    if (bLoaded)
        return c;
    // Set before the attempt, so a failed load is not repeated: later callers get the same object
    // with bOk still false.
    bLoaded = true;
    static const char* const apcSuffix[SV_CAMERA_NUM] = {"l", "r", "f", "b"};
    cv::FileStorage fs(DemoPath("demo_points.yml"), cv::FileStorage::READ);
    if (!fs.isOpened() || !ReadCameras(DemoPath("demo.truth.xml"), c.aTruth) ||
        !ReadCameras(DemoPath("demo/demo.xml"), c.aFile))
        return c;
    std::vector<int> vehicle;
    fs["vehicle"] >> vehicle;
    fs["mark"] >> c.s32Mark;
    if (vehicle.size() != 2)
        return c;
    c.as32Vehicle[0] = vehicle[0];
    c.as32Vehicle[1] = vehicle[1];
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        cv::Mat m;
        fs[g_apcDetectCam[ch]] >> m;
        const cv::Mat clean =
            cv::imread(DemoPath((std::string("demo/demo_") + apcSuffix[ch] + ".jpg").c_str()));
        // total() counts points, not numbers: the list is eight elements of two floats each.
        if (m.total() != 8 || clean.empty())
            return c;
        for (int i = 0; i < 8; ++i)
            c.aPoints[ch][i] = cv::Point2d(m.at<cv::Vec2f>(i)[0], m.at<cv::Vec2f>(i)[1]);
        cv::Mat blurred, noisy;
        // With an empty kernel size OpenCV derives the kernel from the sigma.
        cv::GaussianBlur(clean, blurred, cv::Size(0, 0), 1.0);
        // The noise is signed because half of it is negative, which an 8-bit picture would cut to
        // 0; the sum is therefore formed in 16 bits as well.
        cv::Mat noise(blurred.size(), CV_16SC3);
        // A fixed seed for each channel gives the same noise in every run but different noise in
        // each camera, so results can be compared between runs.
        cv::RNG rng(1000 + ch);
        rng.fill(noise, cv::RNG::NORMAL, 0, 3);
        blurred.convertTo(noisy, CV_16SC3);
        noisy += noise;
        // Converting back saturates: a sum of -4 becomes 0 and 259 becomes 255.
        noisy.convertTo(noisy, CV_8UC3);
        std::vector<uchar> jpeg;
        // The picture goes through JPEG in memory, so the detector sees real compression errors
        // and no file is written.
        cv::imencode(".jpg", noisy, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
        c.aPictures[ch] = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    }
    c.bOk = true;
    return c;
}

// Turns a camera about its own centre and scales its focal lengths. The extra rotation is applied
// after the pose, x' = Rd (R x + t), so R and t are both multiplied by Rd, and the centre -R^T t
// stays where it was.
SV_CAMERA_PARAM_S Turned(const SV_CAMERA_PARAM_S& stCam, int ch, double f64Deg, double f64Focal)
{
    // Each camera gets its own axis, so the four are not all misaligned in the same way.
    static const double aAxes[SV_CAMERA_NUM][3] = {{2, -1, 1}, {-1, -2, 1}, {1, 1, -2}, {-2, 1, 1}};
    SV_CAMERA_PARAM_S out = stCam;
    cv::Matx33d Rd, R;
    // A rotation vector is the unit axis times the angle in radians: 3 degrees gives a length of
    // 0.0524.
    cv::Rodrigues(cv::normalize(cv::Vec3d(aAxes[ch])) * (f64Deg * CV_PI / 180.0), Rd);
    cv::Rodrigues(cv::Vec3d(stCam.Rotate), R);
    cv::Vec3d r;
    cv::Rodrigues(cv::Matx33d(Rd * R), r);
    const cv::Vec3d t = Rd * cv::Vec3d(stCam.Translate);
    for (int i = 0; i < 3; ++i) {
        out.Rotate[i] = r[i];
        out.Translate[i] = t[i];
    }
    // K is stored row by row, so 0 and 4 are the two focal lengths; the principal point is not
    // touched. A factor of 1.1 makes them 10 % long.
    out.K[0] *= f64Focal;
    out.K[4] *= f64Focal;
    return out;
}

// The camera's centre in the vehicle frame, in the vehicle's unit. It is found in the camera's own
// ground frame and then turned by a quarter or half turn according to the channel; the front
// camera's frame needs no turn.
cv::Point3d CentreInVehicle(const SV_CAMERA_PARAM_S& stCam, int ch, const int as32Vehicle[2])
{
    cv::Matx33d R;
    cv::Rodrigues(cv::Vec3d(stCam.Rotate), R);
    const cv::Vec3d g = -(R.t() * cv::Vec3d(stCam.Translate));
    // The ground frame's y points away from the vehicle on the camera's side. For the left camera,
    // (0, 0.5) becomes (-0.5, 0), which is to the left.
    cv::Point2d v(g[0], g[1]);
    if (ch == SV_ENUM_CAMERA_LEFT)
        v = {-g[1], g[0]};
    else if (ch == SV_ENUM_CAMERA_RIGHT)
        v = {g[1], -g[0]};
    else if (ch == SV_ENUM_CAMERA_BACK)
        v = {-g[0], -g[1]};
    // Ground coordinates are normalised by half the longer vehicle side: for 280 x 660 one unit is
    // 330, so -0.5 becomes -165.
    return cv::Point3d(v.x, v.y, g[2]) * (0.5 * std::max(as32Vehicle[0], as32Vehicle[1]));
}

// Calibrates the four cameras from the points and reports each camera's errors as
// counters "<camera>_deg" and "<camera>_cm"; false when a camera was not solved.
bool CalibrateAndCompare(benchmark::State& state, const DemoCapture& c,
                         const double aPoints[SV_CAMERA_NUM][8][2], const char* pcTitle)
{
    DetectSilentBuffer silent;
    std::streambuf* pOld = std::cout.rdbuf(&silent);
    // SV_CalibrateCameras is not given cameras or pictures, so both are loaded first. The
    // undegraded pictures on disk will do, because this method needs only their size; the points
    // come from the caller.
    SV_LoadParamFromXml(DemoPath("demo/demo.xml").c_str());
    SV_LoadCameraImages(DemoPath("demo/demo_l.jpg").c_str(), DemoPath("demo/demo_r.jpg").c_str(),
                        DemoPath("demo/demo_f.jpg").c_str(), DemoPath("demo/demo_b.jpg").c_str());
    std::vector<SV_CALI_INPUT_S> requests;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CALI_INPUT_S in;
        // Clears the union and the fields not set below, s32Solve among them.
        std::memset(&in, 0, sizeof(in));
        in.s32Ch = ch;
        in.s32Method = SV_CALI_METHOD_U8P;
        in.unPatern.stU8P.s32PatternSize = c.s32Mark;
        for (int i = 0; i < 8; ++i) {
            in.unPatern.stU8P.stf32ImagePoints[i][0] = static_cast<float>(aPoints[ch][i][0]);
            in.unPatern.stU8P.stf32ImagePoints[i][1] = static_cast<float>(aPoints[ch][i][1]);
        }
        requests.push_back(in);
    }
    std::vector<SV_CALI_STATUS_S> status;
    // The return value is not used: each camera is judged by its own status further down, so one
    // failure does not hide the results of the others.
    SV_CalibrateCameras(requests, c.as32Vehicle, &status);
    std::cout.rdbuf(pOld);
    bool bAll = true;
    std::printf("%s\n", pcTitle);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CAMERA_PARAM_S solved;
        SV_GetCameraParam(&ch, &solved);
        // The size is tested first, so a status list shorter than four is not indexed.
        const bool bOk =
            status.size() == SV_CAMERA_NUM && status[ch].s32Status == SV_CALI_STATUS_OK;
        cv::Matx33d A, B;
        cv::Rodrigues(cv::Vec3d(solved.Rotate), A);
        cv::Rodrigues(cv::Vec3d(c.aTruth[ch].Rotate), B);
        cv::Vec3d r;
        // A * B^T is the rotation left between the solved and the true pose. The length of its
        // rotation vector is the angle in radians: 0.01 is reported as 0.573 degrees.
        cv::Rodrigues(cv::Matx33d(A * B.t()), r);
        // An unsolved camera reports NaN, so its error cannot be mistaken for a small one.
        const double deg = bOk ? cv::norm(r) * 180.0 / CV_PI : NAN;
        const double cm = bOk ? cv::norm(CentreInVehicle(solved, ch, c.as32Vehicle) -
                                         CentreInVehicle(c.aTruth[ch], ch, c.as32Vehicle))
                              : NAN;
        if (bOk)
            std::printf("  %-5s rotation %.3f deg  centre %.2f cm\n", g_apcDetectCam[ch], deg, cm);
        else
            std::printf("  %-5s not solved (status %d)\n", g_apcDetectCam[ch],
                        status.size() == SV_CAMERA_NUM ? status[ch].s32Status : -1);
        state.counters[std::string(g_apcDetectCam[ch]) + "_deg"] = deg;
        state.counters[std::string(g_apcDetectCam[ch]) + "_cm"] = cm;
        bAll = bAll && bOk;
    }
    std::fflush(stdout);
    // Released only now, because SV_GetCameraParam in the loop above still reads the solved
    // parameters.
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
    return bAll;
}

void BM_DetectFourCameras(benchmark::State& state)
{
    // The capture is loaded and degraded before the timed loop starts, so neither counts towards
    // the measured time.
    const DemoCapture& c = Demo();
    if (!c.bOk) {
        state.SkipWithError("samples/demo not readable");
        return;
    }
    int found = 0;
    for (auto _ : state) {
        // Started anew in each iteration, so the counter gives the points of a single pass, at
        // most 32, whatever the number of iterations.
        found = 0;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            double points[8][2];
            bool abFound[8];
            found += SV_DetectU8PPoints(c.aPictures[ch], &c.aFile[ch], ch, c.as32Vehicle, c.s32Mark,
                                        points, abFound);
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_DetectFourCameras)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// Detect from the parameter file (arg 0) or from the truth turned 3 degrees with
// focal lengths 10 % long (arg 1), then calibrate.
void BM_AccuracyDetect(benchmark::State& state)
{
    const DemoCapture& c = Demo();
    if (!c.bOk) {
        state.SkipWithError("samples/demo not readable");
        return;
    }
    double points[SV_CAMERA_NUM][8][2] = {};
    double worstPx = 0;
    int found = 0;
    for (auto _ : state) {
        found = 0;
        worstPx = 0;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            // The detector gets only a starting camera that is wrong by a known amount; the truth
            // itself is used for comparison.
            const SV_CAMERA_PARAM_S cam =
                state.range(0) == 0 ? c.aFile[ch] : Turned(c.aTruth[ch], ch, 3.0, 1.1);
            bool abFound[8];
            found += SV_DetectU8PPoints(c.aPictures[ch], &cam, ch, c.as32Vehicle, c.s32Mark,
                                        points[ch], abFound);
            // Points that were not found enter the maximum too, but the run then ends in an error
            // because fewer than 32 were found.
            for (int i = 0; i < 8; ++i)
                worstPx = std::max(worstPx, std::hypot(points[ch][i][0] - c.aPoints[ch][i].x,
                                                       points[ch][i][1] - c.aPoints[ch][i].y));
        }
    }
    state.counters["found"] = found;
    state.counters["worst_px"] = worstPx;
    const char* pcTitle = state.range(0) == 0 ? "Detect from the parameter file (1.5 deg off):"
                                              : "Detect from the truth turned 3 deg, focal +10 %:";
    // 32 is four cameras times eight points. The test comes first, so an incomplete set is never
    // calibrated.
    if (found != 32 || !CalibrateAndCompare(state, c, points, pcTitle))
        state.SkipWithError("not every point found or camera solved");
}
// One iteration is enough: the inputs are the same on every pass, and the errors matter here, not
// the time.
BENCHMARK(BM_AccuracyDetect)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Clicks anywhere within 3 shown pixels of each true corner (seeded), snapped with
// the parameter file's cameras (arg 1) or kept as clicked (arg 0).
void BM_AccuracyHand(benchmark::State& state)
{
    const DemoCapture& c = Demo();
    if (!c.bOk) {
        state.SkipWithError("samples/demo not readable");
        return;
    }
    // Three shown pixels at 1920 / 897 = 2.14 camera pixels each, a radius of 6.42 camera pixels.
    const double radius = 3.0 * 1920.0 / 897.0;
    double points[SV_CAMERA_NUM][8][2] = {};
    int snapped = 0;
    double worstPx = 0;
    for (auto _ : state) {
        // Seeded inside the loop, and snapping draws no numbers from it, so the snapped and the
        // unsnapped run start from exactly the same clicks.
        std::mt19937 rng(12);
        std::uniform_real_distribution<double> uni(0.0, 1.0);
        snapped = 0;
        worstPx = 0;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            for (int i = 0; i < 8; ++i) {
                // The square root spreads the clicks evenly over the disc. A draw of 0.25 gives
                // half the radius, and the inner half of the radius holds a quarter of the area;
                // without the root the clicks would crowd around the true corner.
                const double r = radius * std::sqrt(uni(rng)), a = 2 * CV_PI * uni(rng);
                const double click[2] = {c.aPoints[ch][i].x + r * std::cos(a),
                                         c.aPoints[ch][i].y + r * std::sin(a)};
                // The click is stored first, as it is the final point when snapping is not asked
                // for.
                points[ch][i][0] = click[0];
                points[ch][i][1] = click[1];
                // A return of 0 means the point was snapped, and only those are counted.
                if (state.range(0) == 1 &&
                    SV_SnapU8PPoint(c.aPictures[ch], &c.aFile[ch], ch, c.as32Vehicle, c.s32Mark, i,
                                    click, points[ch][i]) == 0)
                    ++snapped;
                worstPx = std::max(worstPx, std::hypot(points[ch][i][0] - c.aPoints[ch][i].x,
                                                       points[ch][i][1] - c.aPoints[ch][i].y));
            }
    }
    state.counters["snapped"] = snapped;
    state.counters["worst_px"] = worstPx;
    const char* pcTitle = state.range(0) == 1 ? "Clicks within 3 shown pixels, snapped:"
                                              : "Clicks within 3 shown pixels, not snapped:";
    if (!CalibrateAndCompare(state, c, points, pcTitle))
        state.SkipWithError("a camera was not solved");
}
BENCHMARK(BM_AccuracyHand)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

#ifdef SV_SVSYNTH_PATH
// One capture to render: picture size, vehicle and mark sizes, and how the rear camera's picture
// is oriented. The fields go to svsynth's command line; mark and lens also shape the calibration
// requests.
struct SizeSetup {
    int w, h, vehicleW, vehicleL, mark;
    bool mirrored;
    bool lens; // a real fisheye lens's distortion, solved for the pose only
};
// The benchmark's argument is the index into this table, so the DenseRange at the registration has
// to follow when a row is added or removed.
const SizeSetup g_astSizes[] = {
    {1920, 1080, 280, 660, 120, false, false}, {1280, 800, 180, 450, 60, false, false},
    {960, 640, 220, 520, 100, true, true},     {960, 540, 280, 660, 120, true, false},
    {640, 400, 200, 500, 80, false, false},    {480, 320, 200, 500, 80, false, false},
};

void BM_AccuracySizes(benchmark::State& state)
{
    const SizeSetup& s = g_astSizes[state.range(0)];
    // Process id and table index make the directory name unique, so benchmarks running at the same
    // time do not overwrite each other's captures.
    const std::string dir =
        (std::filesystem::temp_directory_path() /
         ("sv_bench_sizes_" + std::to_string(getpid()) + "_" + std::to_string(state.range(0))))
            .string();
    // The capture's parameter file is written 3 degrees off, while the true cameras go to a file
    // of their own. The paths are quoted for the shell because the temporary directory's name may
    // contain spaces.
    std::string cmd =
        std::string(SV_SVSYNTH_PATH) + " --out '" + dir + "' --name cap --size " +
        std::to_string(s.w) + " " + std::to_string(s.h) + " --vehicle " +
        std::to_string(s.vehicleW) + " " + std::to_string(s.vehicleL) + " --mark " +
        std::to_string(s.mark) + " --rear " + (s.mirrored ? "mirrored" : "unmirrored") +
        " --misalign 3 --realistic --truth '" + dir + "/truth.xml'" +
        (s.lens ? " --distortion -0.0437 0.0217 -0.0264 0.0084" : "") + " > /dev/null 2>&1";
    SV_CAMERA_PARAM_S truth[SV_CAMERA_NUM], file[SV_CAMERA_NUM];
    static const char* const apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};
    cv::Mat pictures[SV_CAMERA_NUM];
    cv::Point2d marks[SV_CAMERA_NUM][8];
    cv::FileStorage fs;
    // The order matters: the files exist only after svsynth has succeeded, and each test is
    // reached only if the ones before it passed.
    if (std::system(cmd.c_str()) != 0 || !ReadCameras(dir + "/truth.xml", truth) ||
        !ReadCameras(dir + "/cap.xml", file) ||
        !fs.open(dir + "/cap_points.yml", cv::FileStorage::READ)) {
        state.SkipWithError("svsynth failed");
        return;
    }
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        cv::Mat m;
        fs[g_apcDetectCam[ch]] >> m;
        pictures[ch] = cv::imread(dir + "/cap" + apcSuffix[ch]);
        for (int i = 0; i < 8 && m.total() == 8; ++i)
            marks[ch][i] = cv::Point2d(m.at<cv::Vec2f>(i)[0], m.at<cv::Vec2f>(i)[1]);
    }
    const int vehicle[2] = {s.vehicleW, s.vehicleL};
    double points[SV_CAMERA_NUM][8][2] = {};
    bool found[SV_CAMERA_NUM][8] = {};
    int total = 0;
    double worstPx = 0;
    // Only detection is timed; rendering comes before the loop and calibration after it.
    for (auto _ : state) {
        total = 0;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
            total += SV_DetectU8PPoints(pictures[ch], &file[ch], ch, vehicle, s.mark, points[ch],
                                        found[ch]);
    }
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int i = 0; i < 8; ++i)
            if (found[ch][i])
                worstPx = std::max(worstPx, std::hypot(points[ch][i][0] - marks[ch][i].x,
                                                       points[ch][i][1] - marks[ch][i].y));
    state.counters["found"] = total;
    state.counters["worst_px"] = worstPx;

    DetectSilentBuffer silent;
    std::streambuf* pOld = std::cout.rdbuf(&silent);
    SV_LoadParamFromXml((dir + "/cap.xml").c_str());
    SV_LoadCameraImages((dir + "/cap_l.jpg").c_str(), (dir + "/cap_r.jpg").c_str(),
                        (dir + "/cap_f.jpg").c_str(), (dir + "/cap_b.jpg").c_str());
    std::vector<SV_CALI_INPUT_S> requests;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        bool all = true;
        for (bool b : found[ch])
            all = all && b;
        // A camera lacking even one of its eight corners is left out of the calibration, so there
        // may be fewer than four requests. It then gets no result line and no error counters.
        if (!all)
            continue;
        SV_CALI_INPUT_S in;
        std::memset(&in, 0, sizeof(in));
        in.s32Ch = ch;
        in.s32Method = SV_CALI_METHOD_U8P;
        // With a lens, only the pose is solved and the rest is taken from the loaded file; without
        // one, the full solve runs.
        in.s32Solve = s.lens ? SV_CALI_SOLVE_POSE : SV_CALI_SOLVE_FULL;
        in.unPatern.stU8P.s32PatternSize = s.mark;
        for (int i = 0; i < 8; ++i) {
            in.unPatern.stU8P.stf32ImagePoints[i][0] = static_cast<float>(points[ch][i][0]);
            in.unPatern.stU8P.stf32ImagePoints[i][1] = static_cast<float>(points[ch][i][1]);
        }
        requests.push_back(in);
    }
    std::vector<SV_CALI_STATUS_S> status;
    SV_CalibrateCameras(requests, vehicle, &status);
    std::cout.rdbuf(pOld);
    std::printf("%dx%d, vehicle %dx%d, marks %d, rear %s%s: %d of 32 points, worst %.3f px\n", s.w,
                s.h, s.vehicleW, s.vehicleL, s.mark, s.mirrored ? "mirrored" : "unmirrored",
                s.lens ? ", fisheye lens (pose solve)" : "", total, worstPx);
    for (size_t k = 0; k < requests.size(); ++k) {
        // Requests and statuses go by position, not by channel: if the left camera was left out, k
        // = 0 is the right camera. The channel therefore comes from the request, and the truth is
        // looked up with it.
        int ch = requests[k].s32Ch;
        SV_CAMERA_PARAM_S solved;
        SV_GetCameraParam(&ch, &solved);
        cv::Matx33d A, B;
        cv::Rodrigues(cv::Vec3d(solved.Rotate), A);
        cv::Rodrigues(cv::Vec3d(truth[ch].Rotate), B);
        cv::Vec3d r;
        cv::Rodrigues(cv::Matx33d(A * B.t()), r);
        // As in CalibrateAndCompare, the length of the status list is tested before it is indexed,
        // and a camera that was not solved reports NaN.
        const bool ok = k < status.size() && status[k].s32Status == SV_CALI_STATUS_OK;
        const double deg = ok ? cv::norm(r) * 180.0 / CV_PI : NAN;
        const double cm = ok ? cv::norm(CentreInVehicle(solved, ch, vehicle) -
                                        CentreInVehicle(truth[ch], ch, vehicle))
                             : NAN;
        std::printf("  %-5s rotation %.3f deg  centre %.2f cm\n", g_apcDetectCam[ch], deg, cm);
        state.counters[std::string(g_apcDetectCam[ch]) + "_deg"] = deg;
        state.counters[std::string(g_apcDetectCam[ch]) + "_cm"] = cm;
    }
    std::fflush(stdout);
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
    // The directory goes last, after the engine has loaded its parameter file and pictures from
    // it.
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AccuracySizes)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace

// Synthetic captures for the balance tests.
#include "balance_support.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "balance_check.h"
#include "svsynth_launch.h"

namespace fs = std::filesystem;

namespace {

// The folder of captures beside this test program: ctest starts one process
// per test, and each would render the same captures again.
fs::path FixtureRoot()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc link the captures go to the system's temporary folder instead.
    return (ec ? fs::temp_directory_path() : exe.parent_path()) / "balance_fixtures";
}

// What a capture was made from: the generator (its time and size) and the arguments.
std::string FixtureStamp(const std::string& strArgs)
{
    std::error_code ec;
    // Rebuilding the generator changes its time or size, so captures made by the old one no longer
    // match. Errors go to ec rather than being thrown.
    const auto time = fs::last_write_time(SV_SVSYNTH_PATH, ec).time_since_epoch().count();
    const auto size = fs::file_size(SV_SVSYNTH_PATH, ec);
    return std::to_string(time) + " " + std::to_string(size) + " " + strArgs;
}

// A file that cannot be opened gives "", which never equals a stamp, as a stamp holds at least its
// two separating spaces.
std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Indexed by channel, like the node names of the gains file below.
const char* const g_apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};

// The loader takes only a path and keeps what it read inside the library, so the cameras are
// copied out here before another load replaces them. Capturing standard output keeps the loader's
// messages out of the test's log.
void ReadCameras(const std::string& strXml, SV_CAMERA_PARAM_S astOut[SV_CAMERA_NUM])
{
    testing::internal::CaptureStdout();
    const int s32Ret = SV_LoadParamFromXml(strXml.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, s32Ret) << strXml;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_GetCameraParam(&ch, &astOut[ch]);
}

} // namespace

std::string BalanceCapture::picturePath(int s32Ch) const
{
    // "cap" is the name passed to svsynth as --name in MakeBalanceCapture.
    return strDir + "/cap" + g_apcSuffix[s32Ch];
}

// Renders the capture only when its stamp does not match, then reads gains, cameras and pictures
// from the folder. The folder is kept for later runs, and the tag alone names the folder, lock and
// stamp, so each argument string needs its own tag. The vehicle size is only recorded here;
// svsynth gets it through strArgs.
bool MakeBalanceCapture(const std::string& strTag, const std::string& strArgs, int s32W, int s32L,
                        BalanceCapture* pstCapture)
{
    const fs::path root = FixtureRoot();
    std::error_code ec;
    fs::create_directories(root, ec);
    const fs::path dir = root / strTag;
    pstCapture->strDir = dir.string();
    pstCapture->as32Vehicle[0] = s32W;
    pstCapture->as32Vehicle[1] = s32L;
    // Made once per generator and arguments, under a lock that parallel test
    // processes share.
    const int s32Lock = ::open((root / (strTag + ".lock")).c_str(), O_CREAT | O_RDWR, 0644);
    // flock waits until another process rendering this tag is done, which then leaves a matching
    // stamp to find. The lock file lies beside the folder, not in it, so clearing the folder
    // leaves it in place.
    if (s32Lock < 0 || ::flock(s32Lock, LOCK_EX) != 0) {
        ADD_FAILURE() << "cannot lock " << dir;
        return false;
    }
    const std::string strStamp = FixtureStamp(strArgs);
    const fs::path stampPath = root / (strTag + ".stamp");
    bool bMade = ReadWhole(stampPath) == strStamp && fs::exists(dir);
    if (!bMade) {
        // The stamp goes first and is written back only after svsynth succeeds, so an interrupted
        // run cannot leave a half-made folder that passes as finished.
        fs::remove(stampPath, ec);
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        const std::string strAllArgs = "--out '" + pstCapture->strDir + "' --name cap --truth '" +
                                       pstCapture->strDir + "/truth.xml' --gains-truth '" +
                                       pstCapture->strDir + "/gains.yml' " + strArgs;
        bMade = LaunchSvsynth(strAllArgs, pstCapture->strDir + "/svsynth.log") == 0;
        if (bMade) {
            std::ofstream out(stampPath);
            out << strStamp;
            bMade = static_cast<bool>(out);
        }
        if (!bMade)
            ADD_FAILURE() << "svsynth failed: " << strAllArgs;
    }
    ::close(s32Lock); // releases the lock
    if (!bMade)
        return false;
    // From here on fs is this file storage and hides the namespace alias.
    cv::FileStorage fs(pstCapture->strDir + "/gains.yml", cv::FileStorage::READ);
    static const char* const apcNodes[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        std::vector<double> vec;
        if (fs.isOpened())
            fs[apcNodes[ch]] >> vec;
        // A missing file or node leaves the vector empty, so it is caught here as well.
        if (vec.size() != 3) {
            ADD_FAILURE() << "no gains of the " << apcNodes[ch] << " camera in " << pstCapture->strDir;
            return false;
        }
        for (int k = 0; k < 3; ++k)
            pstCapture->aaf64Gains[ch][k] = vec[k];
    }
    ReadCameras(pstCapture->strDir + "/truth.xml", pstCapture->astTruth);
    ReadCameras(pstCapture->strDir + "/cap.xml", pstCapture->astFile);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        pstCapture->astPictures[ch] = cv::imread(pstCapture->picturePath(ch), cv::IMREAD_COLOR);
        if (pstCapture->astPictures[ch].empty()) {
            ADD_FAILURE() << "no picture " << pstCapture->picturePath(ch);
            return false;
        }
    }
    return true;
}

// Drawing the logarithm makes a gain and its inverse equally likely: a spread of 0.2 gives gains
// from about 0.82 to 1.22. The same seed gives the same gains.
void DrawGains(uint64_t u64Seed, double f64Spread, double aaf64Gain[SV_CAMERA_NUM][3])
{
    cv::RNG rng(u64Seed);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        for (int k = 0; k < 3; ++k)
            aaf64Gain[ch][k] = std::exp(rng.uniform(-f64Spread, f64Spread));
}

// Walks the box as a fine grid of ground points and colours the pixel each one projects to,
// rounding as SquareMean does when it samples.
void PaintObject(const SV_CAMERA_PARAM_S& stCam, int s32Ch, const int as32Vehicle[2], int s32Corner,
                 double f64Side, const double af64Box[4], const cv::Vec3b& stColour, cv::Mat* pstPicture)
{
    // Ground points every 2 mm of the square's side (140 cm: 700 per side) fill
    // every pixel the box covers.
    const int n = 700;
    // The box holds x0, y0, x1, y1 as fractions of the side: 0.25 to 0.5 covers cells 175 to 349.
    // Rows run forward and columns to the right, as in SquarePoint.
    for (int row = static_cast<int>(af64Box[1] * n); row < af64Box[3] * n; ++row)
        for (int col = static_cast<int>(af64Box[0] * n); col < af64Box[2] * n; ++col) {
            double x, y, u, v;
            SquarePoint(s32Corner, as32Vehicle, f64Side, n, row, col, &x, &y);
            if (SV_ProjectGroundPoint(&stCam, s32Ch, as32Vehicle, x, y, &u, &v) != 0)
                continue;
            const int c = static_cast<int>(std::floor(u + 0.5)), r = static_cast<int>(std::floor(v + 0.5));
            if (c >= 0 && r >= 0 && c < pstPicture->cols && r < pstPicture->rows)
                pstPicture->at<cv::Vec3b>(r, c) = stColour;
        }
}

// Works per colour channel and needs every gain above zero, as it takes logarithms.
double WorstGainError(const SV_BALANCE_S& stRecovered, const double aaf64True[SV_CAMERA_NUM][3])
{
    double f64Worst = 0.0;
    for (int k = 0; k < 3; ++k) {
        // The mean of the logarithms is the logarithm of the geometric mean.
        double f64LogG = 0.0, f64LogInv = 0.0;
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            f64LogG += std::log(stRecovered.af64Gain[ch][k]) / SV_CAMERA_NUM;
            f64LogInv -= std::log(aaf64True[ch][k]) / SV_CAMERA_NUM;
        }
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            // True gains 2, 1, 1, 1 have inverses 0.5, 1, 1, 1, which scale to about 0.59, 1.19,
            // 1.19, 1.19. Recovered gains 1, 2, 2, 2 scale to the same values, so their common
            // factor of 2 counts as no error.
            const double f64G = stRecovered.af64Gain[ch][k] / std::exp(f64LogG);
            const double f64Inv = (1.0 / aaf64True[ch][k]) / std::exp(f64LogInv);
            f64Worst = std::max(f64Worst, std::fabs(f64G / f64Inv - 1.0));
        }
    }
    return f64Worst;
}

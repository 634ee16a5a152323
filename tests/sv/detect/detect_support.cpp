/*
 * Renders synthetic captures with svsynth and keeps them for the rest of the test program, so
 * tests that share a setup share its pictures. GetCapture looks the tag up in a static map; on a
 * miss Render runs the generator in a directory under TempRoot and reads back both camera files,
 * the mark points and the four pictures. TurnCamera and Median work on their arguments alone: one
 * makes camera records that are off by a known amount, the other sums up point errors.
 */
#include "detect_support.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "mark_points_file.h"
#include "svsynth_launch.h"

namespace {

// Indexed by channel, so the order has to stay left, right, front, back.
const char* const g_apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};

std::string TempRoot()
{
    static std::string strRoot;
    if (strRoot.empty()) {
        // The process id keeps test programs that run at the same time out of each other's
        // directories.
        strRoot = (std::filesystem::temp_directory_path() /
                   ("sv_detect_tests_" + std::to_string(getpid())))
                      .string();
        std::filesystem::create_directories(strRoot);
        // Removed when the program ends: the pictures are only fixtures.
        std::atexit([] { std::filesystem::remove_all(strRoot); });
    }
    return strRoot;
}

// Camera records read straight from a parameter file, not through the library.
bool ReadCameras(const std::string& strPath, std::array<SV_CAMERA_PARAM_S, SV_CAMERA_NUM>* paOut)
{
    cv::FileStorage fs(strPath, cv::FileStorage::READ);
    if (!fs.isOpened())
        return false;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        const cv::FileNode n = fs["CameraParam" + std::to_string(ch)];
        cv::Mat K, D, R, T;
        n["K"] >> K;
        n["Distortion"] >> D;
        n["Rotate"] >> R;
        n["Translate"] >> T;
        std::vector<int> size;
        n["ImageSize"] >> size;
        // A missing node leaves its matrix empty, so these counts also catch absent entries before
        // the fixed-length reads below. On failure, channels already read stay written in paOut.
        if (K.total() != 9 || D.total() != 4 || R.total() != 3 || T.total() != 3 ||
            size.size() != 2)
            return false;
        SV_CAMERA_PARAM_S& c = (*paOut)[ch];
        for (int i = 0; i < 9; ++i)
            c.K[i] = K.at<double>(i);
        for (int i = 0; i < 4; ++i)
            c.Distortion[i] = D.at<double>(i);
        for (int i = 0; i < 3; ++i) {
            c.Rotate[i] = R.at<double>(i);
            c.Translate[i] = T.at<double>(i);
        }
        c.ImageSize[0] = size[0];
        c.ImageSize[1] = size[1];
    }
    return true;
}

bool Render(const CaptureSetup& s, Capture* pc)
{
    const std::string strDir = TempRoot() + "/" + s.pcTag;
    std::filesystem::create_directories(strDir);
    // The seed comes from the setup, for example 960 + 120 = 1080, so a setup is rendered with the
    // same seed in every run.
    std::ostringstream cmd;
    cmd << "--out '" << strDir << "' --name cap --size " << s.s32Width << " "
        << s.s32Height << " --vehicle " << s.s32VehicleW << " " << s.s32VehicleL << " --mark "
        << s.s32Mark << " --rear " << (s.bMirroredRear ? "mirrored" : "unmirrored")
        << " --misalign " << s.f64MisalignDeg << " --realistic --seed " << s.s32Width + s.s32Mark;
    if (s.pf64Distortion != nullptr)
        cmd << " --distortion " << s.pf64Distortion[0] << " " << s.pf64Distortion[1] << " "
            << s.pf64Distortion[2] << " " << s.pf64Distortion[3];
    cmd << " --truth '" << strDir << "/truth.xml'";
    if (LaunchSvsynth(cmd.str(), strDir + "/svsynth.log") != 0)
        return false;

    pc->stSetup = s;
    pc->as32Vehicle[0] = s.s32VehicleW;
    pc->as32Vehicle[1] = s.s32VehicleL;
    pc->strXml = strDir + "/cap.xml";
    if (!ReadCameras(strDir + "/truth.xml", &pc->aTruth) || !ReadCameras(pc->strXml, &pc->aCurrent))
        return false;
    MarkPoints aPoints;
    if (!ReadMarkPoints(strDir + "/cap_points.yml", &aPoints))
        return false;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        for (int i = 0; i < 8; ++i)
            pc->aPoints[ch][i] = aPoints[ch][i];
        pc->aPictures[ch] = cv::imread(strDir + "/cap" + g_apcSuffix[ch], cv::IMREAD_COLOR);
        // An unreadable file gives an empty picture with 0 columns, so this check covers that case
        // too.
        if (pc->aPictures[ch].cols != s.s32Width || pc->aPictures[ch].rows != s.s32Height)
            return false;
    }
    return true;
}

} // namespace

const Capture& GetCapture(const CaptureSetup& stSetup)
{
    // The tag alone is the key: two setups with the same tag would share the first one's capture.
    // Map entries do not move on insertion, so references handed out earlier stay valid.
    static std::map<std::string, Capture> mapCaptures;
    auto it = mapCaptures.find(stSetup.pcTag);
    if (it == mapCaptures.end()) {
        Capture c{};
        if (!Render(stSetup, &c))
            ADD_FAILURE() << "could not render the capture " << stSetup.pcTag;
        it = mapCaptures.emplace(stSetup.pcTag, c).first;
    }
    return it->second;
}

SV_CAMERA_PARAM_S TurnCamera(const SV_CAMERA_PARAM_S& stCam, const cv::Vec3d& stTurnDeg,
                             double f64FocalScale)
{
    SV_CAMERA_PARAM_S out = stCam;
    cv::Matx33d Rd, R;
    cv::Rodrigues(stTurnDeg * (CV_PI / 180.0), Rd);
    cv::Rodrigues(cv::Vec3d(stCam.Rotate), R);
    cv::Vec3d r;
    cv::Rodrigues(cv::Matx33d(Rd * R), r);
    // The translation must turn along with the rotation: the centre -R^T t then stays put, because
    // (Rd R)^T Rd t = R^T t.
    const cv::Vec3d t = Rd * cv::Vec3d(stCam.Translate);
    for (int i = 0; i < 3; ++i) {
        out.Rotate[i] = r[i];
        out.Translate[i] = t[i];
    }
    // Only the focal and skew terms scale; the principal point in K[2] and K[5] stays. At 0.85 a
    // focal length of 500 becomes 425.
    out.K[0] *= f64FocalScale;
    out.K[1] *= f64FocalScale;
    out.K[4] *= f64FocalScale;
    return out;
}

std::string Median(std::vector<double> vec, double* pf64Median, double* pf64Worst)
{
    // Sorting puts the worst value last. For an even count the upper middle value is taken: 1, 2,
    // 3, 4 gives index 2, so 3. An empty list gives NAN, which fails any less-than check.
    std::sort(vec.begin(), vec.end());
    *pf64Median = vec.empty() ? NAN : vec[vec.size() / 2];
    *pf64Worst = vec.empty() ? NAN : vec.back();
    std::ostringstream s;
    s << "median " << *pf64Median << " px, worst " << *pf64Worst << " px over " << vec.size()
      << " points";
    return s.str();
}

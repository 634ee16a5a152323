// svsynth: renders what the four fisheye cameras of a vehicle see of a
// calibration ground, from known camera parameters, and writes a capture folder.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/persistence.hpp>
#include <opencv2/imgcodecs.hpp>

#include "synth.h"
#include "synth_args.h"

namespace {

// Runs the whole rendering job around one parameter object that the library keeps. The true
// cameras are loaded into it, adjusted to the options and mirrored in a local array, and the
// object is then turned into whatever the capture's parameter file should hold. That order
// matters: the truth file has to be saved before the object is changed, and everything after its
// release works from the local array alone. Points, features and pictures all come from that
// array, so they agree with each other even when the capture's own parameter file is deliberately
// off.
bool readable(const std::string& strPath)
{
    std::ifstream f(strPath);
    return f.good();
}

// Loads a parameter file (or the built-in defaults for an empty path).
bool loadParams(const std::string& strPath)
{
    // Testing readability first lets a wrong path be reported apart from a file that opens but is
    // refused by the library.
    if (!strPath.empty() && !readable(strPath)) {
        std::cerr << "svsynth: cannot read " << strPath << std::endl;
        return false;
    }
    // A missing path makes the library fall back to its built-in defaults.
    const std::string strLoad =
        strPath.empty() ? std::string("/nonexistent/svsynth-defaults.xml") : strPath;
    std::string strReason;
    // A non-zero result is a failure only for a path the user gave. With an empty path the load
    // may report one and still leave the defaults in place, so the null check below decides alone.
    if (SV_LoadParamFromXmlEx(strLoad.c_str(), &strReason) != 0 && !strPath.empty()) {
        std::cerr << "svsynth: " << strPath << " refused: " << strReason << std::endl;
        return false;
    }
    return SV_GetSvmParamObject() != nullptr;
}

// Turns every camera of the parameter object by the angle, each about its own
// axis, the way a vehicle's old parameter file is off after a camera was moved.
void misalign(double f64Deg)
{
    // The axes differ per camera, so the four errors do not amount to one common turn. They need
    // not have unit length because each is normalized before use: {1, 2, -1} becomes about (0.41,
    // 0.82, -0.41).
    static const double aAxes[SV_CAMERA_NUM][3] = {{1, 2, -1}, {-2, 1, 1}, {1, -1, 2}, {2, 1, -1}};
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&s32Ch, &p);
        const cv::Vec3d axis = cv::normalize(cv::Vec3d(aAxes[s32Ch]));
        cv::Matx33d Rd, R;
        // Rodrigues reads the angle from the vector's length in radians, hence the unit axis. For
        // 2 degrees the vector is about 0.035 long.
        cv::Rodrigues(axis * (f64Deg * CV_PI / 180.0), Rd);
        cv::Rodrigues(cv::Vec3d(p.Rotate), R);
        cv::Vec3d r;
        // Multiplying from the left applies the extra turn after the camera's own rotation. The
        // product goes back to a rotation vector because that is how Rotate is stored; the other
        // fields are written back as they were read.
        cv::Rodrigues(cv::Matx33d(Rd * R), r);
        for (int i = 0; i < 3; ++i)
            p.Rotate[i] = r[i];
        SV_SetCameraParam(&s32Ch, &p);
    }
}

// The checkered cloth's features file (some entries moved when asked) and its truth.
bool writeFeatures(const SYNTH_ARGS_S& args, const SYNTH_SCENE_S& scene,
                   const SV_CAMERA_PARAM_S astTruth[SV_CAMERA_NUM], const std::string& strDefault)
{
    static const char* const apcNodes[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
    const std::vector<cv::Point2d> vecTrue = Synth_CheckerFeatures(&scene);
    std::vector<cv::Point2d> aVecPixel[SV_CAMERA_NUM];
    std::vector<int> aVecStatus[SV_CAMERA_NUM];
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
        Synth_SeeGroundPoints(&scene, s32Ch, &astTruth[s32Ch], vecTrue, &aVecPixel[s32Ch],
                              &aVecStatus[s32Ch]);
    // A wrong entry that no camera sees would test nothing.
    std::vector<int> vecCandidates;
    // The break enters a point once even if several cameras see it, so the candidate count is a
    // count of distinct features and the indices come out ascending.
    for (size_t i = 0; i < vecTrue.size(); ++i)
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
            if (aVecStatus[s32Ch][i] == SYNTH_SEEN) {
                vecCandidates.push_back(static_cast<int>(i));
                break;
            }
    // Refused before either file is opened, so a request that cannot be met leaves no features
    // file behind.
    if (args.s32WrongFeatures > static_cast<int>(vecCandidates.size())) {
        std::cerr << "svsynth: cannot move " << args.s32WrongFeatures << " features: only "
                  << vecCandidates.size() << " are seen by a camera" << std::endl;
        return false;
    }
    // Only this copy gets moved entries. The true points stay intact for the truth file, where the
    // moved indices are listed beside them.
    std::vector<cv::Point2d> vecFile = vecTrue;
    const std::vector<int> vecWrong = Synth_MoveSomePoints(
        &vecFile, vecCandidates, args.s32WrongFeatures, Synth_CheckerSmallestCell(&scene),
        static_cast<uint32_t>(args.s32Seed));
    // Views the points as N rows of two doubles and clones them, so the matrix owns its data. The
    // const_cast is there only because the Mat constructor takes a non-const pointer; nothing is
    // written through it.
    const auto matrix = [](const std::vector<cv::Point2d>& vec) {
        return cv::Mat(static_cast<int>(vec.size()), 2, CV_64F,
                       const_cast<cv::Point2d*>(vec.data()))
            .clone();
    };
    const std::string strPath = args.strFeatures.empty() ? strDefault : args.strFeatures;
    if (!Synth_WriteYaml(strPath, [&](cv::FileStorage& fs) {
            fs << "unit" << args.strUnit;
            fs << "ground_points" << matrix(vecFile);
        }))
        return false;
    if (args.strFeaturesTruth.empty())
        return true;
    return Synth_WriteYaml(args.strFeaturesTruth, [&](cv::FileStorage& fs) {
        fs << "unit" << args.strUnit;
        fs << "cell" << scene.stChecker.f64Cell;
        fs << "ground_points" << matrix(vecTrue);
        fs << "wrong" << vecWrong;
        // Pixels and statuses were computed from the true points, not the moved ones, so row i
        // here belongs to row i of the true ground points.
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
            fs << apcNodes[s32Ch] << matrix(aVecPixel[s32Ch]);
            fs << std::string(apcNodes[s32Ch]) + "_status" << cv::Mat(aVecStatus[s32Ch], true);
        }
    });
}

} // namespace

// Returns 0 on success or after the help text, 2 for a bad command line, and 1 when loading,
// checking or writing fails.
int main(int argc, char** argv)
{
#if defined(__SANITIZE_THREAD__)
    // OpenCV's thread pool is not instrumented: ThreadSanitizer would report
    // its own loops. Built so, svsynth renders on one thread.
    cv::setNumThreads(0);
#endif
    SYNTH_ARGS_S args;
    const int s32Parsed = Synth_ParseArgs(argc, argv, &args);
    if (s32Parsed == 1)
        return 0;
    if (s32Parsed != 0)
        return 2;

    if (!loadParams(args.strParams))
        return 1;
    SV_CAMERA_PARAM_S astTruth[SV_CAMERA_NUM];
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
        SV_GetCameraParam(&s32Ch, &astTruth[s32Ch]);
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        SV_CAMERA_PARAM_S& stCam = astTruth[s32Ch];
        // Scaling needs the old size for its ratios, so a camera without a valid one is left alone
        // here and rejected by the size check below.
        if (args.as32Size[0] > 0 && stCam.ImageSize[0] > 0 && stCam.ImageSize[1] > 0)
            Synth_ScaleCamera(&stCam, args.as32Size[0], args.as32Size[1]);
        if (args.bDistortion)
            for (int k = 0; k < 4; ++k)
                stCam.Distortion[k] = args.af64Distortion[k];
        // Mirrors only when the loaded camera differs from the kind asked for. With s32Rear 2
        // (unmirrored) and a mirrored camera, true != false, so it is flipped; with s32Rear 1 the
        // same camera gives true != true and stays.
        if (s32Ch == SV_ENUM_CAMERA_BACK && args.s32Rear != 0 &&
            Synth_IsMirrored(&stCam) != (args.s32Rear == 1))
            Synth_MirrorCamera(&stCam);
        // Stored back so that the saved truth file holds exactly the cameras used for rendering.
        SV_SetCameraParam(&s32Ch, &stCam);
    }
    // Runs before anything is written, and covers sizes that came from the parameter file and so
    // never passed the range check of --size.
    for (const SV_CAMERA_PARAM_S& stCam : astTruth)
        if (stCam.ImageSize[0] <= 0 || stCam.ImageSize[1] <= 0 || stCam.ImageSize[0] > 10000 ||
            stCam.ImageSize[1] > 10000) {
            std::cerr << "svsynth: camera picture size " << stCam.ImageSize[0] << "x"
                      << stCam.ImageSize[1] << " not supported" << std::endl;
            return 1;
        }
    int as32Vehicle[2];
    SV_GetVehicleSize(as32Vehicle);
    if (args.as32Vehicle[0] > 0) {
        as32Vehicle[0] = args.as32Vehicle[0];
        as32Vehicle[1] = args.as32Vehicle[1];
    }

    // The error code overload keeps a failure from throwing. It is not examined here; a folder
    // that is not there shows up when the files are written.
    std::error_code ec;
    std::filesystem::create_directories(args.strOut, ec);
    const std::string strBase = (std::filesystem::path(args.strOut) / args.strName).string();

    // Must come before both saves, so that a size given by --vehicle reaches the truth file and
    // the misaligned file. A file given by --current is loaded afterwards and brings its own
    // values.
    SV_SetVehicleSize(as32Vehicle);
    if (!args.strTruth.empty() && SV_SaveParamToXml(args.strTruth.c_str()) != 0) {
        std::cerr << "svsynth: cannot write " << args.strTruth << std::endl;
        return 1;
    }
    // The capture's parameter file: the truth, the truth misaligned, or the given
    // "current" file as is.
    if (!args.strCurrent.empty() && !loadParams(args.strCurrent))
        return 1;
    if (args.f64MisalignDeg != 0.0)
        misalign(args.f64MisalignDeg);
    if (SV_SaveParamToXml((strBase + ".xml").c_str()) != 0) {
        std::cerr << "svsynth: cannot write " << strBase << ".xml" << std::endl;
        return 1;
    }
    SV_ReleaseSvmParam();

    SYNTH_SCENE_S scene{};
    scene.f64Width = as32Vehicle[0];
    scene.f64Length = as32Vehicle[1];
    scene.f64Mark = args.s32Mark;
    scene.s32Cloth = args.s32Cloth;
    scene.bChessboards = args.bChessboards;
    scene.s32EdgeMode = args.s32EdgeMode;
    scene.f64Texture = args.f64Texture;
    scene.f64Lighting = args.f64Lighting;
    // The layout is derived from the vehicle, mark and edge settings, so those fields have to be
    // filled first.
    Synth_LayoutBoards(&scene);
    if (scene.s32Cloth == SYNTH_CLOTH_CHECKER)
        Synth_LayoutChecker(&scene, args.s32Cell);
    SYNTH_OPTICS_S optics{};
    optics.f64Vignetting = args.f64Vignetting;
    optics.f64Blur = args.f64Blur;
    optics.f64Noise = args.f64Noise;
    optics.u32Seed = static_cast<uint32_t>(args.s32Seed);
    for (auto& af64Gain : optics.aaf64Gain)
        af64Gain[0] = af64Gain[1] = af64Gain[2] = 1.0;
    // Gains are built in layers: 1.0, then random, then given ones. Random gains are drawn for all
    // cameras even if some are replaced below, so giving one camera its gains does not alter the
    // others' for the same seed.
    if (args.f64RandomGains > 0)
        Synth_RandomGains(args.f64RandomGains, optics.u32Seed, optics.aaf64Gain);
    // The parser accepts no gain below 0.001, so a positive first value marks a camera named by
    // --gains.
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
        if (args.aaf64Gain[s32Ch][0] > 0)
            for (int c = 0; c < 3; ++c)
                optics.aaf64Gain[s32Ch][c] = args.aaf64Gain[s32Ch][c];

    static const char* const apcNodes[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
    static const char* const apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};
    const std::string strPoints = args.strPoints.empty() ? strBase + "_points.yml" : args.strPoints;
    const bool bPointsWritten = Synth_WriteYaml(strPoints, [&](cv::FileStorage& fs) {
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
            std::vector<cv::Point2f> vecPoints;
            // Corners out of view only cause a warning; the entry is still written, so vecPoints
            // must hold eight points in either case.
            if (!Synth_Project(&scene, &astTruth[s32Ch], Synth_MarkCorners(&scene, s32Ch),
                               &vecPoints))
                std::cerr << "svsynth: warning: the " << apcNodes[s32Ch]
                          << " camera does not see all eight mark corners" << std::endl;
            // Fixes the shape at eight rows of one two-channel element: 8 points are 16 floats,
            // and a different number of points would not fit the reshape.
            fs << apcNodes[s32Ch] << cv::Mat(vecPoints, true).reshape(2, 8);
        }
        for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
            const SV_CALI_UCHESSBOARD_PATERN_S& p = scene.astBoardPattern[s32Ch];
            fs << std::string("chessboard_") + apcNodes[s32Ch]
               << std::vector<int>{p.s32Position, p.s32CenterW, p.s32CenterH,
                                   p.s32EdgeW,    p.s32EdgeH,   p.s32GridSize};
        }
        fs << "vehicle" << std::vector<int>{as32Vehicle[0], as32Vehicle[1]};
        fs << "mark" << args.s32Mark;
    });
    if (!bPointsWritten)
        return 1;
    if (scene.s32Cloth == SYNTH_CLOTH_CHECKER &&
        !writeFeatures(args, scene, astTruth, strBase + "_features.yml"))
        return 1;
    if (!args.strGainsTruth.empty() &&
        !Synth_WriteYaml(args.strGainsTruth, [&](cv::FileStorage& fs) {
            for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch)
                fs << apcNodes[s32Ch]
                   << std::vector<double>(optics.aaf64Gain[s32Ch], optics.aaf64Gain[s32Ch] + 3);
        }))
        return 1;

    int s32Result = 0;
    // A picture that cannot be written does not stop the others; the failure is kept in the exit
    // code.
    for (int s32Ch = 0; args.bPictures && s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        cv::Mat image = Synth_RenderCamera(&scene, s32Ch, &astTruth[s32Ch]);
        Synth_ApplyOptics(&optics, s32Ch, &image);
        const std::string strPath = strBase + apcSuffix[s32Ch];
        if (!cv::imwrite(strPath, image, {cv::IMWRITE_JPEG_QUALITY, args.s32Quality})) {
            std::cerr << "svsynth: cannot write " << strPath << std::endl;
            s32Result = 1;
        }
    }
    return s32Result;
}

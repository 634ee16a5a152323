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

namespace {

const char* const g_pcUsage =
    "usage: svsynth --out DIR [--name NAME] [--params XML] [--vehicle W L] [--mark Z]\n"
    "               [--size W H] [--distortion K1 K2 K3 K4] [--rear mirrored|unmirrored]\n"
    "               [--chessboards] [--edge-boards both|left|right|none] [--current XML]\n"
    "               [--misalign DEG] [--truth XML] [--points YML] [--quality Q]\n"
    "               [--realistic] [--blur S] [--noise S] [--vignetting V] [--lighting L]\n"
    "               [--texture T] [--seed N] [--no-pictures]\n"
    "\n"
    "Renders the four fisheye snapshots of a calibration ground seen from known camera\n"
    "parameters and writes them as a capture folder:\n"
    "  DIR/NAME_f.jpg, NAME_b.jpg, NAME_l.jpg, NAME_r.jpg  the pictures\n"
    "  DIR/NAME.xml         the capture's parameter file (the truth, or --current)\n"
    "  DIR/NAME_points.yml  true image points p0..p7 of the marks per camera (\"left\",\n"
    "                       \"right\", \"front\", \"back\": 8x1 CV_32FC2), and the\n"
    "                       chessboard pattern of each camera (\"chessboard_left\", ...:\n"
    "                       position, centre w, h, edge w, h, grid)\n"
    "\n"
    "  --out DIR          output folder (created when missing)\n"
    "  --name NAME        capture name (default \"synth\")\n"
    "  --params XML       true camera parameters (default: the built-in defaults)\n"
    "  --vehicle W L      vehicle width and length (default: those of the parameters)\n"
    "  --mark Z           side of the square marks, vehicle-size unit (default 120)\n"
    "  --chessboards      lay out each camera's centre and edge chessboards in its picture\n"
    "  --edge-boards WHICH  which edge boards to lay out (default both)\n"
    "  --current XML      write this parameter file into the capture instead of the truth\n"
    "  --misalign DEG     write the truth with every camera turned by DEG degrees (each\n"
    "                     about its own fixed axis) as the capture's parameter file\n"
    "  --truth XML        also write the true parameters to this file\n"
    "  --points YML       write the points file here instead of DIR/NAME_points.yml\n"
    "  --size W H         camera picture size, pixels (default: that of the parameters);\n"
    "                     every camera's intrinsics are scaled to it (fx, cx by the width\n"
    "                     ratio, fy, cy by the height ratio)\n"
    "  --distortion K1 K2 K3 K4  every camera's fisheye distortion (default: that of the\n"
    "                     parameters); pictures and points are made with it\n"
    "  --rear KIND        the picture the rear camera delivers: \"mirrored\" (the vehicle's\n"
    "                     left side on the picture's left, as the built-in rear camera\n"
    "                     expects) or \"unmirrored\" (a plain camera: the vehicle's left\n"
    "                     side on the right); the truth holds the camera that gives that\n"
    "                     picture (default: as the parameters have it)\n"
    "  --quality Q        JPEG quality 1..100 (default 95)\n"
    "\n"
    "What a real capture adds (all off by default; the truth and the points are the same):\n"
    "  --realistic        shorthand for --blur 1 --noise 3 --quality 85 --vignetting 0.35\n"
    "                     --lighting 0.3 --texture 0.6 (options given too override it)\n"
    "  --blur S           Gaussian blur, sigma S pixels\n"
    "  --noise S          Gaussian sensor noise, sigma S grey levels\n"
    "  --vignetting V     brightness lost in the picture corners, 0..1\n"
    "  --lighting L       uneven lighting of the ground (a gradient and broad shade), 0..1\n"
    "  --texture T        grain of asphalt around the marks (and faintly on the cloth), 0..1\n"
    "  --seed N           seed of the noise (default 1)\n"
    "  --no-pictures      write only the parameter and points files\n";

typedef struct {
    std::string strOut;
    std::string strName = "synth";
    std::string strParams;
    std::string strCurrent;
    std::string strTruth;
    std::string strPoints;
    double f64MisalignDeg = 0.0;
    int as32Vehicle[2] = {0, 0};
    int s32Mark = 120;
    bool bChessboards = false;
    bool bPictures = true;
    int s32EdgeMode = SYNTH_EDGE_BOTH;
    int s32Quality = -1; // -1: not given
    int as32Size[2] = {0, 0};
    bool bDistortion = false;
    double af64Distortion[4] = {0, 0, 0, 0};
    int s32Rear = 0; // 0 as the parameters, 1 mirrored, 2 unmirrored
    bool bRealistic = false;
    // Negative: not given.
    double f64Blur = -1, f64Noise = -1, f64Vignetting = -1, f64Lighting = -1, f64Texture = -1;
    int s32Seed = 1;
} SYNTH_ARGS_S;

bool parseInt(const char* pcText, int s32Min, int s32Max, int* ps32Out)
{
    char* pcEnd = nullptr;
    const long v = std::strtol(pcText, &pcEnd, 10);
    if (pcEnd == pcText || *pcEnd != '\0' || v < s32Min || v > s32Max)
        return false;
    *ps32Out = static_cast<int>(v);
    return true;
}

bool parseDouble(const char* pcText, double f64Min, double f64Max, double* pf64Out)
{
    char* pcEnd = nullptr;
    const double v = std::strtod(pcText, &pcEnd);
    if (pcEnd == pcText || *pcEnd != '\0' || !(v >= f64Min && v <= f64Max))
        return false;
    *pf64Out = v;
    return true;
}

// 0 parsed, 1 help shown, 2 bad arguments.
int parseArgs(int argc, char** argv, SYNTH_ARGS_S* pstArgs)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool bHasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::cout << g_pcUsage;
            return 1;
        } else if (a == "--out" && bHasValue) {
            pstArgs->strOut = argv[++i];
        } else if (a == "--name" && bHasValue) {
            pstArgs->strName = argv[++i];
        } else if (a == "--params" && bHasValue) {
            pstArgs->strParams = argv[++i];
        } else if (a == "--current" && bHasValue) {
            pstArgs->strCurrent = argv[++i];
        } else if (a == "--vehicle" && i + 2 < argc) {
            if (!parseInt(argv[i + 1], 1, 100000, &pstArgs->as32Vehicle[0]) ||
                !parseInt(argv[i + 2], 1, 100000, &pstArgs->as32Vehicle[1])) {
                std::cerr << "svsynth: bad vehicle size" << std::endl;
                return 2;
            }
            i += 2;
        } else if (a == "--mark" && bHasValue) {
            if (!parseInt(argv[++i], 1, 100000, &pstArgs->s32Mark)) {
                std::cerr << "svsynth: bad mark size" << std::endl;
                return 2;
            }
        } else if (a == "--quality" && bHasValue) {
            if (!parseInt(argv[++i], 1, 100, &pstArgs->s32Quality)) {
                std::cerr << "svsynth: bad JPEG quality" << std::endl;
                return 2;
            }
        } else if (a == "--size" && i + 2 < argc) {
            if (!parseInt(argv[i + 1], 16, 10000, &pstArgs->as32Size[0]) ||
                !parseInt(argv[i + 2], 16, 10000, &pstArgs->as32Size[1])) {
                std::cerr << "svsynth: bad picture size (16..10000 pixels)" << std::endl;
                return 2;
            }
            i += 2;
        } else if (a == "--distortion" && i + 4 < argc) {
            for (int k = 0; k < 4; ++k)
                if (!parseDouble(argv[i + 1 + k], -10, 10, &pstArgs->af64Distortion[k])) {
                    std::cerr << "svsynth: bad distortion coefficient " << argv[i + 1 + k]
                              << std::endl;
                    return 2;
                }
            pstArgs->bDistortion = true;
            i += 4;
        } else if (a == "--rear" && bHasValue) {
            const std::string v = argv[++i];
            if (v == "mirrored")
                pstArgs->s32Rear = 1;
            else if (v == "unmirrored")
                pstArgs->s32Rear = 2;
            else {
                std::cerr << "svsynth: bad --rear value " << v << std::endl;
                return 2;
            }
        } else if (a == "--realistic") {
            pstArgs->bRealistic = true;
        } else if ((a == "--blur" || a == "--noise") && bHasValue) {
            if (!parseDouble(argv[++i], 0, 100,
                             a == "--blur" ? &pstArgs->f64Blur : &pstArgs->f64Noise)) {
                std::cerr << "svsynth: bad " << a << " value (0..100)" << std::endl;
                return 2;
            }
        } else if ((a == "--vignetting" || a == "--lighting" || a == "--texture") && bHasValue) {
            double* pf64 = a == "--vignetting" ? &pstArgs->f64Vignetting
                           : a == "--lighting" ? &pstArgs->f64Lighting
                                               : &pstArgs->f64Texture;
            if (!parseDouble(argv[++i], 0, 1, pf64)) {
                std::cerr << "svsynth: bad " << a << " value (0..1)" << std::endl;
                return 2;
            }
        } else if (a == "--seed" && bHasValue) {
            if (!parseInt(argv[++i], 0, 1000000000, &pstArgs->s32Seed)) {
                std::cerr << "svsynth: bad seed" << std::endl;
                return 2;
            }
        } else if (a == "--truth" && bHasValue) {
            pstArgs->strTruth = argv[++i];
        } else if (a == "--points" && bHasValue) {
            pstArgs->strPoints = argv[++i];
        } else if (a == "--misalign" && bHasValue) {
            char* pcEnd = nullptr;
            pstArgs->f64MisalignDeg = std::strtod(argv[++i], &pcEnd);
            if (pcEnd == argv[i] || *pcEnd != '\0' || !(std::fabs(pstArgs->f64MisalignDeg) <= 45)) {
                std::cerr << "svsynth: bad misalignment (degrees, at most 45)" << std::endl;
                return 2;
            }
        } else if (a == "--no-pictures") {
            pstArgs->bPictures = false;
        } else if (a == "--chessboards") {
            pstArgs->bChessboards = true;
        } else if (a == "--edge-boards" && bHasValue) {
            const std::string v = argv[++i];
            if (v == "both")
                pstArgs->s32EdgeMode = SYNTH_EDGE_BOTH;
            else if (v == "left")
                pstArgs->s32EdgeMode = SYNTH_EDGE_LEFT;
            else if (v == "right")
                pstArgs->s32EdgeMode = SYNTH_EDGE_RIGHT;
            else if (v == "none")
                pstArgs->s32EdgeMode = SYNTH_EDGE_NONE;
            else {
                std::cerr << "svsynth: bad --edge-boards value " << v << std::endl;
                return 2;
            }
        } else {
            std::cerr << "svsynth: unknown or incomplete argument " << a << "\n" << g_pcUsage;
            return 2;
        }
    }
    if (!pstArgs->strCurrent.empty() && pstArgs->f64MisalignDeg != 0.0) {
        std::cerr << "svsynth: --current and --misalign exclude each other" << std::endl;
        return 2;
    }
    if (pstArgs->strOut.empty()) {
        std::cerr << "svsynth: --out is required\n" << g_pcUsage;
        return 2;
    }
    // The realistic preset fills only what was not given.
    const auto preset = [&](double* pf64, double f64Value) {
        if (*pf64 < 0)
            *pf64 = pstArgs->bRealistic ? f64Value : 0.0;
    };
    preset(&pstArgs->f64Blur, 1.0);
    preset(&pstArgs->f64Noise, 3.0);
    preset(&pstArgs->f64Vignetting, 0.35);
    preset(&pstArgs->f64Lighting, 0.3);
    preset(&pstArgs->f64Texture, 0.6);
    if (pstArgs->s32Quality < 0)
        pstArgs->s32Quality = pstArgs->bRealistic ? 85 : 95;
    return 0;
}

bool readable(const std::string& strPath)
{
    std::ifstream f(strPath);
    return f.good();
}

// Loads a parameter file (or the built-in defaults for an empty path).
bool loadParams(const std::string& strPath)
{
    if (!strPath.empty() && !readable(strPath)) {
        std::cerr << "svsynth: cannot read " << strPath << std::endl;
        return false;
    }
    // A missing path makes the library fall back to its built-in defaults.
    const std::string strLoad =
        strPath.empty() ? std::string("/nonexistent/svsynth-defaults.xml") : strPath;
    std::string strReason;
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
    static const double aAxes[SV_CAMERA_NUM][3] = {{1, 2, -1}, {-2, 1, 1}, {1, -1, 2}, {2, 1, -1}};
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        SV_CAMERA_PARAM_S p;
        SV_GetCameraParam(&s32Ch, &p);
        const cv::Vec3d axis = cv::normalize(cv::Vec3d(aAxes[s32Ch]));
        cv::Matx33d Rd, R;
        cv::Rodrigues(axis * (f64Deg * CV_PI / 180.0), Rd);
        cv::Rodrigues(cv::Vec3d(p.Rotate), R);
        cv::Vec3d r;
        cv::Rodrigues(cv::Matx33d(Rd * R), r);
        for (int i = 0; i < 3; ++i)
            p.Rotate[i] = r[i];
        SV_SetCameraParam(&s32Ch, &p);
    }
}

} // namespace

int main(int argc, char** argv)
{
    SYNTH_ARGS_S args;
    const int s32Parsed = parseArgs(argc, argv, &args);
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
        if (args.as32Size[0] > 0 && stCam.ImageSize[0] > 0 && stCam.ImageSize[1] > 0)
            Synth_ScaleCamera(&stCam, args.as32Size[0], args.as32Size[1]);
        if (args.bDistortion)
            for (int k = 0; k < 4; ++k)
                stCam.Distortion[k] = args.af64Distortion[k];
        if (s32Ch == SV_ENUM_CAMERA_BACK && args.s32Rear != 0 &&
            Synth_IsMirrored(&stCam) != (args.s32Rear == 1))
            Synth_MirrorCamera(&stCam);
        SV_SetCameraParam(&s32Ch, &stCam);
    }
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

    std::error_code ec;
    std::filesystem::create_directories(args.strOut, ec);
    const std::string strBase = (std::filesystem::path(args.strOut) / args.strName).string();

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
    scene.bChessboards = args.bChessboards;
    scene.s32EdgeMode = args.s32EdgeMode;
    scene.f64Texture = args.f64Texture;
    scene.f64Lighting = args.f64Lighting;
    Synth_LayoutBoards(&scene);
    SYNTH_OPTICS_S optics{};
    optics.f64Vignetting = args.f64Vignetting;
    optics.f64Blur = args.f64Blur;
    optics.f64Noise = args.f64Noise;
    optics.u32Seed = static_cast<uint32_t>(args.s32Seed);

    static const char* const apcNodes[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
    static const char* const apcSuffix[SV_CAMERA_NUM] = {"_l.jpg", "_r.jpg", "_f.jpg", "_b.jpg"};
    const std::string strPoints = args.strPoints.empty() ? strBase + "_points.yml" : args.strPoints;
    cv::FileStorage fs(strPoints, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
    if (!fs.isOpened()) {
        std::cerr << "svsynth: cannot write " << strPoints << std::endl;
        return 1;
    }
    int s32Result = 0;
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        std::vector<cv::Point2f> vecPoints;
        if (!Synth_Project(&scene, &astTruth[s32Ch], Synth_MarkCorners(&scene, s32Ch), &vecPoints))
            std::cerr << "svsynth: warning: the " << apcNodes[s32Ch]
                      << " camera does not see all eight mark corners" << std::endl;
        fs << apcNodes[s32Ch] << cv::Mat(vecPoints, true).reshape(2, 8);

        if (!args.bPictures)
            continue;
        cv::Mat image = Synth_RenderCamera(&scene, s32Ch, &astTruth[s32Ch]);
        Synth_ApplyOptics(&optics, s32Ch, &image);
        const std::string strPath = strBase + apcSuffix[s32Ch];
        if (!cv::imwrite(strPath, image, {cv::IMWRITE_JPEG_QUALITY, args.s32Quality})) {
            std::cerr << "svsynth: cannot write " << strPath << std::endl;
            s32Result = 1;
        }
    }
    for (int s32Ch = 0; s32Ch < SV_CAMERA_NUM; ++s32Ch) {
        const SV_CALI_UCHESSBOARD_PATERN_S& p = scene.astBoardPattern[s32Ch];
        fs << std::string("chessboard_") + apcNodes[s32Ch]
           << std::vector<int>{p.s32Position, p.s32CenterW, p.s32CenterH,
                               p.s32EdgeW,    p.s32EdgeH,   p.s32GridSize};
    }
    fs << "vehicle" << std::vector<int>{as32Vehicle[0], as32Vehicle[1]};
    fs << "mark" << args.s32Mark;
    fs.release();
    return s32Result;
}

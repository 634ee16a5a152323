// The real capture calibrated both ways: the eight-point method (intrinsics and pose,
// distortion 0) and the pose-only solve with the lens files kept. Prints, per camera,
// the eight points' reprojection, how far the cloth's other corners (located in the
// photographs, tests/data/real) land from where the solved camera puts them, the
// focal lengths against the lens files, and the seam misalignment per vehicle corner.
// With --picture, writes the stitched bird's-eye picture of the pose-only result.
//
//   sv_bench_real [--real DIR] [--picture OUT.png] [--picture-full OUT.png] [--colours N]
// --colours N (2..256) writes the pictures as palette PNGs of N colours (the picture in
// docs/ is written with 64).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "real_fixture.h"
#include "sv_api.h"

namespace {

const char* const g_apcCorners[4] = {"front-left", "front-right", "rear-left", "rear-right"};

// The library's log lines are not part of the figures.
struct QuietStdout {
    std::streambuf* pOld;
    std::ostringstream sink;
    QuietStdout() : pOld(std::cout.rdbuf(sink.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(pOld); }
};

struct MethodResult {
    std::vector<SV_CALI_STATUS_S> vecStatus;
    std::vector<SV_CALI_QUALITY_S> vecQuality;
    SV_CAMERA_PARAM_S aCam[SV_CAMERA_NUM];
    double aMedian[SV_CAMERA_NUM], aWorst[SV_CAMERA_NUM];
    int aNotSeen[SV_CAMERA_NUM]; // corners the solved camera cannot project (behind it)
    double aSeam[4];
};

MethodResult Calibrate(const CameraPoints aCams[SV_CAMERA_NUM], const SV_CAMERA_PARAM_S aLens[SV_CAMERA_NUM],
                       int32_t s32Solve)
{
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch)
        SV_SetCameraParam(&ch, &aLens[ch]); // same start for both methods
    const std::vector<SV_CALI_INPUT_S> vecIn = RealRequests(aCams, s32Solve);
    MethodResult r;
    {
        QuietStdout q;
        SV_CalibrateCameras(vecIn, g_as32RealVehicle, &r.vecStatus, &r.vecQuality);
    }
    SV_SeamMisalignment(r.vecQuality, r.aSeam);
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_GetCameraParam(&ch, &r.aCam[ch]);
        std::vector<double> vecErr;
        r.aNotSeen[ch] = 0;
        for (const ClothPoint& c : aCams[ch].vecCells) {
            double u = NAN, v = NAN;
            if (SV_ProjectGroundPoint(&r.aCam[ch], ch, g_as32RealVehicle, c.X - g_f64RealCentreX,
                                      g_f64RealCentreY - c.Y, &u, &v) == 0)
                vecErr.push_back(std::hypot(u - c.u, v - c.v));
            else
                ++r.aNotSeen[ch];
        }
        r.aMedian[ch] = RealMedian(vecErr);
        r.aWorst[ch] = vecErr.empty() ? NAN : *std::max_element(vecErr.begin(), vecErr.end());
    }
    return r;
}

uint32_t Crc32(const unsigned char* p, size_t n, uint32_t c = 0xffffffffu)
{
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c;
}

void PutBe32(std::vector<unsigned char>* pvec, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*pvec)[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// The stitched picture as a palette PNG of s32Colours colours (k-means on a sample of
// the pixels, no dithering): a third of the size of the full-colour file, for the
// documentation. OpenCV writes the index picture as an 8-bit grey PNG, whose
// compressed rows are exactly those of an 8-bit palette PNG; the header's colour
// type is switched to "palette" and the palette chunk added.
bool WritePalettePng(const cv::Mat& stBgr, int s32Colours, const std::string& strPath)
{
    cv::Mat stSamples;
    stBgr.reshape(1, stBgr.rows * stBgr.cols).convertTo(stSamples, CV_32F);
    cv::Mat stSub;
    for (int i = 0; i < stSamples.rows; i += 5)
        stSub.push_back(stSamples.row(i));
    cv::Mat stLabels, stCentres;
    cv::setRNGSeed(5);
    cv::kmeans(stSub, s32Colours, stLabels,
               cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 20, 0.5), 1,
               cv::KMEANS_PP_CENTERS, stCentres);
    // Palette in order of brightness, so that the index picture varies as smoothly as the
    // picture does and PNG's row filters compress it as they would a grey picture.
    std::vector<int> vecOrder(stCentres.rows);
    for (int k = 0; k < stCentres.rows; ++k)
        vecOrder[k] = k;
    const auto Luma = [&](int k) {
        const float* c = stCentres.ptr<float>(k);
        return 0.114f * c[0] + 0.587f * c[1] + 0.299f * c[2];
    };
    std::sort(vecOrder.begin(), vecOrder.end(), [&](int a, int b) { return Luma(a) < Luma(b); });
    cv::Mat stSorted(stCentres.rows, 3, CV_32F);
    for (int k = 0; k < stCentres.rows; ++k)
        stCentres.row(vecOrder[k]).copyTo(stSorted.row(k));
    stCentres = stSorted;
    cv::Mat stIndex(stBgr.rows, stBgr.cols, CV_8U);
    for (int i = 0; i < stSamples.rows; ++i) {
        const float* p = stSamples.ptr<float>(i);
        int best = 0;
        float fBest = 1e30f;
        for (int k = 0; k < stCentres.rows; ++k) {
            const float* c = stCentres.ptr<float>(k);
            const float d = (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                            (p[2] - c[2]) * (p[2] - c[2]);
            if (d < fBest) {
                fBest = d;
                best = k;
            }
        }
        stIndex.data[i] = static_cast<unsigned char>(best);
    }
    std::vector<unsigned char> vecPng;
    if (!cv::imencode(".png", stIndex, vecPng, {cv::IMWRITE_PNG_COMPRESSION, 9}) || vecPng.size() < 33)
        return false;
    // Signature (8), IHDR: length, type, 13 data bytes (colour type at data offset 9), CRC.
    vecPng[8 + 8 + 9] = 3;
    PutBe32(&vecPng, 8 + 8 + 13, Crc32(&vecPng[8 + 4], 4 + 13) ^ 0xffffffffu);
    std::vector<unsigned char> vecPlte(8 + 3 * stCentres.rows + 4);
    PutBe32(&vecPlte, 0, static_cast<uint32_t>(3 * stCentres.rows));
    std::memcpy(&vecPlte[4], "PLTE", 4);
    for (int k = 0; k < stCentres.rows; ++k)
        for (int c = 0; c < 3; ++c) // BGR centres, RGB palette
            vecPlte[8 + 3 * k + c] =
                cv::saturate_cast<unsigned char>(stCentres.at<float>(k, 2 - c));
    PutBe32(&vecPlte, vecPlte.size() - 4, Crc32(&vecPlte[4], vecPlte.size() - 8) ^ 0xffffffffu);
    vecPng.insert(vecPng.begin() + 33, vecPlte.begin(), vecPlte.end());
    std::ofstream out(strPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(vecPng.data()), static_cast<std::streamsize>(vecPng.size()));
    return static_cast<bool>(out);
}

bool WritePicture(const std::string& strPath, int s32Colours)
{
    {
        QuietStdout q;
        SV_UpdateImage(SV_ENUM_CAMERA_FRONT, false, 20);
    }
    const cv::Mat* pstView = SV_GetResultViewImage();
    if (pstView == nullptr || pstView->empty())
        return false;
    if (s32Colours > 0)
        return WritePalettePng(*pstView, s32Colours, strPath);
    return cv::imwrite(strPath, *pstView, {cv::IMWRITE_PNG_COMPRESSION, 9});
}

} // namespace

int main(int argc, char** argv)
{
    std::string strReal = std::string(SV_SOURCE_DIR) + "/../shared/real";
    std::string strPicture, strPictureFull;
    int s32Colours = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--real")
            strReal = argv[i + 1];
        else if (a == "--picture")
            strPicture = argv[i + 1];
        else if (a == "--picture-full")
            strPictureFull = argv[i + 1];
        else if (a == "--colours")
            s32Colours = std::max(0, std::min(256, std::atoi(argv[i + 1])));
        else {
            std::cerr << "usage: sv_bench_real [--real DIR] [--picture OUT.png] [--picture-full OUT.png] [--colours N]\n";
            return 2;
        }
    }
    CameraPoints aCams[SV_CAMERA_NUM];
    const std::string strFixture = std::string(SV_SOURCE_DIR) + "/tests/data/real/real_capture_points.txt";
    std::string strError;
    if (!ReadRealFixture(strFixture, aCams, &strError)) {
        std::cerr << strError << "\n";
        return 1;
    }
    SV_CAMERA_PARAM_S aLens[SV_CAMERA_NUM];
    SV_LENS_S astFile[SV_CAMERA_NUM];
    {
        QuietStdout q;
        SV_LoadParamFromXml("/nonexistent/real.xml");
        const std::string d = strReal + "/";
        SV_LoadCameraImages((d + "left.png").c_str(), (d + "right.png").c_str(),
                            (d + "front.png").c_str(), (d + "back.png").c_str());
    }
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        int as32Size[2] = {0, 0};
        std::string strReason;
        const std::string strLens = strReal + "/" + g_apcRealNames[ch] + ".yaml";
        if (SV_GetCameraImageSize(ch, as32Size) != 0 ||
            SV_ReadLensFile(strLens.c_str(), &astFile[ch], &strReason) != 0) {
            std::cerr << "no real capture in " << strReal << " (" << g_apcRealNames[ch] << ": "
                      << strReason << ")\n";
            return 1;
        }
        SV_ScaleLens(&astFile[ch], as32Size[0], as32Size[1]);
        SV_GetCameraParam(&ch, &aLens[ch]);
        std::memcpy(aLens[ch].K, astFile[ch].K, sizeof(aLens[ch].K));
        std::memcpy(aLens[ch].Distortion, astFile[ch].D, sizeof(aLens[ch].Distortion));
        aLens[ch].ImageSize[0] = as32Size[0];
        aLens[ch].ImageSize[1] = as32Size[1];
    }

    const MethodResult full = Calibrate(aCams, aLens, SV_CALI_SOLVE_FULL);
    if (!strPictureFull.empty() && !WritePicture(strPictureFull, s32Colours))
        std::cerr << "cannot write " << strPictureFull << "\n";
    const MethodResult pose = Calibrate(aCams, aLens, SV_CALI_SOLVE_POSE);
    if (!strPicture.empty() && !WritePicture(strPicture, s32Colours))
        std::cerr << "cannot write " << strPicture << "\n";

    std::printf("Real capture, vehicle %d x %d cm, marks %d cm\n", g_as32RealVehicle[0], g_as32RealVehicle[1],
                g_s32RealMark);
    std::printf("Other cloth corners reprojected, camera pixels (median / worst), and the eight\n"
                "layout points' own RMS / worst; \"not seen\": corners the solved camera puts behind it\n");
    const MethodResult* apMethods[2] = {&pose, &full};
    const char* apcMethods[2] = {"pose-only, lens files kept", "full, distortion 0"};
    for (int m = 0; m < 2; ++m) {
        std::printf("  %s\n", apcMethods[m]);
        for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
            const MethodResult& r = *apMethods[m];
            const SV_CALI_QUALITY_S& q = r.vecQuality[ch];
            std::printf("    %-5s %2zu corners %5.2f / %5.2f px%s  eight points %4.2f / %4.2f px%s\n",
                        g_apcRealNames[ch], aCams[ch].vecCells.size(), r.aMedian[ch], r.aWorst[ch],
                        r.aNotSeen[ch] ? (" (" + std::to_string(r.aNotSeen[ch]) + " not seen)").c_str() : "",
                        q.f64RmsPx, q.f64WorstPx,
                        r.vecStatus[ch].s32Status == SV_CALI_STATUS_OK ? "" : "  REFUSED, values kept");
        }
    }
    std::printf("Focal lengths (pixels): full method vs lens file\n");
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        const double fx = full.aCam[ch].K[0], fy = full.aCam[ch].K[4];
        const double lx = aLens[ch].K[0], ly = aLens[ch].K[4];
        std::printf("%-6s fx %7.1f vs %7.1f (%+.1f %%)  fy %7.1f vs %7.1f (%+.1f %%)\n", g_apcRealNames[ch], fx,
                    lx, 100 * (fx / lx - 1), fy, ly, 100 * (fy / ly - 1));
    }
    std::printf("Seam misalignment per vehicle corner (cm): pose-only / full\n");
    for (int i = 0; i < 4; ++i)
        std::printf("%-11s %6.1f / %6.1f\n", g_apcCorners[i], pose.aSeam[i], full.aSeam[i]);
    SV_ReleaseViewImages();
    SV_ReleaseCameraImages();
    SV_ReleaseSvmParam();
    return 0;
}

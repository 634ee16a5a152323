// real_fixture.cpp - reading the real capture's located points.
#include "real_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

// Turns a text file of located points into per-camera tables, and those tables into calibration
// requests. A name's position in this array is its channel: ReadRealFixture uses it to pick the
// aCams entry, and RealRequests passes the same index on as s32Ch, so reordering the names moves
// points to another channel.
const char* const g_apcRealNames[SV_CAMERA_NUM] = {"left", "right", "front", "back"};
const int g_as32RealVehicle[2] = {440, 680};
const int32_t g_s32RealMark = 40;
const double g_f64RealCentreX = 300, g_f64RealCentreY = 500;

// Points stored before a failing line stay in aCams, and vecCells is appended to, not cleared.
bool ReadRealFixture(const std::string& strPath, CameraPoints aCams[SV_CAMERA_NUM], std::string* pstrError)
{
    std::ifstream in(strPath);
    if (!in) {
        *pstrError = "cannot open " + strPath;
        return false;
    }
    std::string strLine;
    int s32Line = 0;
    while (std::getline(in, strLine)) {
        ++s32Line;
        if (strLine.empty() || strLine[0] == '#')
            continue;
        std::istringstream ss(strLine);
        std::string strCam, strRole;
        ClothPoint p{};
        // Fewer than six fields or a non-numeric coordinate fails here; text after the sixth field
        // is ignored.
        if (!(ss >> strCam >> strRole >> p.X >> p.Y >> p.u >> p.v)) {
            *pstrError = "line " + std::to_string(s32Line) + " unreadable";
            return false;
        }
        // strCam is a std::string, so the search compares text, not pointers: "front" gives 2, an
        // unknown name SV_CAMERA_NUM.
        const int ch = int(std::find(g_apcRealNames, g_apcRealNames + SV_CAMERA_NUM, strCam) - g_apcRealNames);
        if (ch == SV_CAMERA_NUM) {
            *pstrError = "line " + std::to_string(s32Line) + ": camera " + strCam;
            return false;
        }
        if (strRole == "cell") {
            aCams[ch].vecCells.push_back(p);
        } else if (strRole.size() == 2 && strRole[0] == 'p' && strRole[1] >= '0' && strRole[1] <= '7') {
            // "p3" fills slot 3; a repeated role overwrites it.
            aCams[ch].aLayout[strRole[1] - '0'] = p;
            aCams[ch].abLayout[strRole[1] - '0'] = true;
        } else {
            *pstrError = "line " + std::to_string(s32Line) + ": role " + strRole;
            return false;
        }
    }
    return true;
}

double RealMedian(std::vector<double> vec)
{
    std::sort(vec.begin(), vec.end());
    const size_t n = vec.size();
    // Testing for zero first keeps n / 2 - 1 from wrapping. Sorted 1, 2, 4, 9 gives 0.5 * (2 + 4)
    // = 3.
    return n == 0 ? NAN : (n % 2 ? vec[n / 2] : 0.5 * (vec[n / 2 - 1] + vec[n / 2]));
}

std::vector<SV_CALI_INPUT_S> RealRequests(const CameraPoints aCams[SV_CAMERA_NUM], int32_t s32Solve)
{
    std::vector<SV_CALI_INPUT_S> vec;
    for (int ch = 0; ch < SV_CAMERA_NUM; ++ch) {
        SV_CALI_INPUT_S in;
        // Fields not assigned below stay zero.
        std::memset(&in, 0, sizeof(in));
        in.s32Ch = ch;
        in.s32Method = SV_CALI_METHOD_U8P;
        in.s32Solve = s32Solve;
        in.unPatern.stU8P.s32PatternSize = g_s32RealMark;
        for (int i = 0; i < 8; ++i) {
            // Only the pixel position goes into the request, narrowed to float; cloth X and Y are
            // left out.
            in.unPatern.stU8P.stf32ImagePoints[i][0] = float(aCams[ch].aLayout[i].u);
            in.unPatern.stU8P.stf32ImagePoints[i][1] = float(aCams[ch].aLayout[i].v);
        }
        vec.push_back(in);
    }
    return vec;
}

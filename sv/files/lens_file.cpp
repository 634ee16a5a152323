// Lens files as OpenCV calibration tools write them (YAML or XML): camera matrix,
// four fisheye coefficients and optionally the picture size they belong to.
//
// Read like the parameter file: the whole text into memory, a strict look at it
// first (OpenCV's parsers crash or hang on some malformed input), then
// cv::FileStorage from memory with every exception caught.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "sv_internal.h"

namespace {

const size_t g_uMaxLensBytes = 256 * 1024; // a lens file is well under 2 KB
// Room for the 9 and 4 values wanted here, while a wrong count can still be reported by its
// number.
const int g_s32MaxMatElems = 64;
// Limits each picture side, and stands in for the size when the file gives none.
const int32_t g_s32MaxSide = 16384;

// Returns bool for the helpers. SV_ReadLensFile, which returns a status code, follows the call
// with a comma and SV_FAILURE.
bool ISV_Fail(std::string* pstrReason, const std::string& strWhy)
{
    if (pstrReason != nullptr)
        *pstrReason = strWhy;
    return false;
}

// A number as a message shows it: six significant digits, never hundreds of
// digits for a huge value.
std::string ISV_Number(double f64Value)
{
    // Six digits with sign and exponent fit easily: 1234567 is shown as 1.23457e+06.
    char acBuf[32];
    std::snprintf(acBuf, sizeof(acBuf), "%.6g", f64Value);
    return acBuf;
}

// The numbers of a node: an "opencv-matrix" (shape checked before OpenCV
// allocates it) or a plain sequence of numbers.
bool ISV_Numbers(const cv::FileNode& node, std::vector<double>* pvec, std::string* pstrWhy)
{
    // The caller reuses one vector for several nodes, so values of the previous one must go first.
    pvec->clear();
    if (node.isSeq()) {
        if (node.size() > static_cast<size_t>(g_s32MaxMatElems))
            return ISV_Fail(pstrWhy, "too many values");
        for (const cv::FileNode& n : node) {
            if (!n.isReal() && !n.isInt())
                return ISV_Fail(pstrWhy, "holds something other than numbers");
            pvec->push_back(static_cast<double>(n));
        }
        return true;
    }
    if (!node.isMap())
        return ISV_Fail(pstrWhy, "is not a matrix");
    const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"], data = node["data"];
    if (!rows.isInt() || !cols.isInt() || !dt.isString() || !data.isSeq())
        return ISV_Fail(pstrWhy, "is not a matrix (rows, cols, dt, data)");
    const int r = static_cast<int>(rows), c = static_cast<int>(cols);
    // Each side is limited before the product is formed, so r * c is at most 4096 and cannot
    // overflow.
    if (r < 1 || c < 1 || r > g_s32MaxMatElems || c > g_s32MaxMatElems ||
        r * c > g_s32MaxMatElems)
        return ISV_Fail(pstrWhy, "has an unusable shape");
    const std::string strDt = static_cast<std::string>(dt);
    // Only single-letter types pass. With "2d" each element would hold two numbers and the count
    // below would no longer be rows times columns.
    if (strDt != "d" && strDt != "f" && strDt != "i")
        return ISV_Fail(pstrWhy, "has element type \"" + strDt + "\", one number per element expected");
    if (data.size() != static_cast<size_t>(r) * c)
        return ISV_Fail(pstrWhy, "holds " + std::to_string(data.size()) + " values for " +
                                     std::to_string(r) + " x " + std::to_string(c));
    cv::Mat m;
    // OpenCV allocates from the declared shape here, so this must stay behind the checks above.
    node >> m;
    if (m.empty() || static_cast<int>(m.total()) != r * c || m.channels() != 1)
        return ISV_Fail(pstrWhy, "could not be read");
    cv::Mat md;
    // Float and integer matrices become double, and the values are then copied row by row: element
    // (1, 2) of a 3 x 3 matrix lands at index 5.
    m.convertTo(md, CV_64F);
    pvec->assign(md.begin<double>(), md.end<double>());
    return true;
}

// The first of the names that is present.
cv::FileNode ISV_Either(const cv::FileStorage& fs, const char* pcA, const char* pcB)
{
    // When both names are present pcA wins. When neither is, the result is an empty node, which
    // the caller must test.
    const cv::FileNode a = fs[pcA];
    return a.empty() ? fs[pcB] : a;
}

// Fills *pstLens as it goes, so a failure can leave it half written. The caller therefore passes a
// local lens and copies it out only on success. A file without a picture size is accepted and
// keeps 0 x 0.
bool ISV_ReadLens(const cv::FileStorage& fs, SV_LENS_S* pstLens, std::string* pstrReason)
{
    std::vector<double> vec;
    std::string strWhy;
    // Picture size first: K's bound follows it.
    pstLens->as32Resolution[0] = pstLens->as32Resolution[1] = 0;
    const cv::FileNode res = fs["resolution"];
    if (!res.empty()) {
        if (!ISV_Numbers(res, &vec, &strWhy))
            return ISV_Fail(pstrReason, "resolution " + strWhy);
        if (vec.size() != 2)
            return ISV_Fail(pstrReason, "resolution holds " + std::to_string(vec.size()) +
                                            " values, width and height expected");
        for (int i = 0; i < 2; ++i) {
            // Written as a negated range so that NaN is refused too, and tested before the cast to
            // an integer. The floor comparison refuses a fraction such as 1920.5.
            if (!(vec[i] >= 1 && vec[i] <= g_s32MaxSide) || vec[i] != std::floor(vec[i]))
                return ISV_Fail(pstrReason, "resolution is not two whole numbers in 1.." +
                                                std::to_string(g_s32MaxSide));
            pstLens->as32Resolution[i] = static_cast<int32_t>(vec[i]);
        }
    } else if (!fs["image_width"].empty() || !fs["image_height"].empty()) {
        // Looked at only when "resolution" is absent. If just one of the two is given, the other
        // is an empty node, fails isInt and the file is refused.
        const cv::FileNode w = fs["image_width"], h = fs["image_height"];
        if (!w.isInt() || !h.isInt() || static_cast<int>(w) < 1 || static_cast<int>(h) < 1 ||
            static_cast<int>(w) > g_s32MaxSide || static_cast<int>(h) > g_s32MaxSide)
            return ISV_Fail(pstrReason, "image_width and image_height are not two whole numbers in 1.." +
                                            std::to_string(g_s32MaxSide));
        pstLens->as32Resolution[0] = static_cast<int>(w);
        pstLens->as32Resolution[1] = static_cast<int>(h);
    }

    const cv::FileNode k = ISV_Either(fs, "camera_matrix", "K");
    if (k.empty())
        return ISV_Fail(pstrReason, "camera_matrix (or K) missing");
    if (!ISV_Numbers(k, &vec, &strWhy))
        return ISV_Fail(pstrReason, "camera_matrix " + strWhy);
    if (vec.size() != 9)
        return ISV_Fail(pstrReason, "camera_matrix holds " + std::to_string(vec.size()) +
                                        " values, 3 x 3 expected");
    // With no picture size known, the limit for the largest accepted picture applies.
    const double f64KMax = pstLens->as32Resolution[0] > 0
                               ? ISV_KLimit(pstLens->as32Resolution[0], pstLens->as32Resolution[1])
                               : ISV_KLimit(g_s32MaxSide, g_s32MaxSide);
    // Tested first so that NaN and infinity get this message rather than the one about the matrix
    // layout.
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(vec[i]))
            return ISV_Fail(pstrReason, "camera_matrix holds a value that is not a number");
    // The values are in row order: 0 is fx, 1 skew, 2 cx, 4 fy and 5 cy. The fixed entries are
    // compared exactly, so a matrix scaled to end in anything but 1 is refused.
    if (!(vec[0] > 0 && vec[4] > 0) || vec[3] != 0 || vec[6] != 0 || vec[7] != 0 || vec[8] != 1)
        return ISV_Fail(pstrReason, "camera_matrix is not fx skew cx / 0 fy cy / 0 0 1 with "
                                    "positive focal lengths");
    // Skew and centre may be zero but not negative, and the upper limit itself is excluded.
    for (int i : {0, 1, 2, 4, 5})
        if (!(vec[i] >= 0 && vec[i] < f64KMax))
            return ISV_Fail(pstrReason, "camera_matrix value " + ISV_Number(vec[i]) +
                                            " out of range for the picture size");
    std::copy(vec.begin(), vec.end(), pstLens->K);

    const cv::FileNode d = ISV_Either(fs, "dist_coeffs", "D");
    if (d.empty())
        return ISV_Fail(pstrReason, "dist_coeffs (or D) missing");
    if (!ISV_Numbers(d, &vec, &strWhy))
        return ISV_Fail(pstrReason, "dist_coeffs " + strWhy);
    if (vec.size() != 4)
        return ISV_Fail(pstrReason, "dist_coeffs holds " + std::to_string(vec.size()) +
                                        " values, 4 fisheye coefficients expected");
    // The parameter file keeps distortion in [-1, 1).
    for (int i = 0; i < 4; ++i)
        if (!(vec[i] >= -1.0 && vec[i] < 1.0))
            return ISV_Fail(pstrReason, "dist_coeffs value out of range (-1 to 1) or not a number");
    std::copy(vec.begin(), vec.end(), pstLens->D);
    return true;
}

} // namespace

int SV_ReadLensFile(const char* pcPath, SV_LENS_S* pstLens, std::string* pstrReason)
{
    if (pstrReason != nullptr)
        pstrReason->clear();
    if (pcPath == nullptr || pcPath[0] == '\0' || pstLens == nullptr)
        return ISV_Fail(pstrReason, "no file given"), SV_FAILURE;
    std::string strText;
    if (SV_ReadTextFile(pcPath, g_uMaxLensBytes, true, &strText, pstrReason) != SV_SUCCESS) {
        // Depends on the words "too large" in the reason from SV_ReadTextFile. If that wording
        // changes, its general message comes through instead. The 256 KB here is plain text and
        // must follow g_uMaxLensBytes.
        if (pstrReason != nullptr && pstrReason->find("too large") != std::string::npos)
            *pstrReason = "file too large for a lens file (more than 256 KB)";
        return SV_FAILURE;
    }
    int s32Format = 0;
    std::string strWhy;
    if (SV_PrecheckPersistenceText(&strText, &s32Format, &strWhy) != SV_SUCCESS) {
        // A reason that begins with "neither" says the file is no YAML or XML at all and reads as
        // a full message, so it is not wrapped like the others.
        if (strWhy.rfind("neither", 0) == 0)
            return ISV_Fail(pstrReason, strWhy), SV_FAILURE;
        return ISV_Fail(pstrReason, "not a well-formed lens file (" + strWhy + ")"), SV_FAILURE;
    }
    // Worked on locally so that *pstLens stays untouched unless every check passes.
    SV_LENS_S stLens;
    std::memset(&stLens, 0, sizeof(stLens));
    try {
        cv::FileStorage fs;
        if (!fs.open(strText, cv::FileStorage::READ | cv::FileStorage::MEMORY | s32Format))
            return ISV_Fail(pstrReason, "cannot be parsed"), SV_FAILURE;
        if (!ISV_ReadLens(fs, &stLens, pstrReason))
            return SV_FAILURE;
    } catch (const cv::Exception& e) {
        // cv::Exception derives from std::exception, so this handler must come first. It takes the
        // bare error text and puts it on one line.
        std::string strErr = e.err;
        std::replace(strErr.begin(), strErr.end(), '\n', ' ');
        return ISV_Fail(pstrReason, "cannot be parsed: " + strErr), SV_FAILURE;
    } catch (const std::exception& e) {
        return ISV_Fail(pstrReason, std::string("cannot be parsed: ") + e.what()), SV_FAILURE;
    }
    *pstLens = stLens;
    return SV_SUCCESS;
}

// Moves a lens to another picture size by stretching both axes separately. From 1920 x 1080 to 960
// x 540, fx 1000 becomes 500 and cx 960 becomes 480. D stays, because fisheye coefficients act on
// the ray's angle before K turns it into pixels. A lens without a picture size is left unchanged,
// with no error returned.
void SV_ScaleLens(SV_LENS_S* pstLens, int32_t s32Width, int32_t s32Height)
{
    if (pstLens == nullptr || s32Width <= 0 || s32Height <= 0 || pstLens->as32Resolution[0] <= 0 ||
        pstLens->as32Resolution[1] <= 0)
        return;
    // The cast keeps the fraction: as integers 960 / 1920 would be 0 and wipe out the row.
    const double sx = static_cast<double>(s32Width) / pstLens->as32Resolution[0];
    const double sy = static_cast<double>(s32Height) / pstLens->as32Resolution[1];
    pstLens->K[0] *= sx;
    // Skew adds to the horizontal pixel position, so it follows the width.
    pstLens->K[1] *= sx;
    pstLens->K[2] *= sx;
    pstLens->K[4] *= sy;
    pstLens->K[5] *= sy;
    // Stored last, since both factors come from the old size. A further call then starts from the
    // size K now belongs to.
    pstLens->as32Resolution[0] = s32Width;
    pstLens->as32Resolution[1] = s32Height;
}

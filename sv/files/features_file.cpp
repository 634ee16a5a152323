// Features files: corners on the ground whose place in the vehicle frame is
// known, as an OpenCV persistence file (YAML or XML) with "ground_points", an
// N x 2 matrix of (x, y), and the optional "unit" ("cm" or "in").
//
// Read like the lens and points files: bounded, looked at before OpenCV's parser
// sees it, every exception caught; a bad file is refused whole.
#include <cmath>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "sv_api.h"

namespace {

// At the row cap of 20000 this still leaves about 209 bytes of text per point, so the row limit is
// normally met first.
const size_t g_uMaxFeaturesBytes = 4 * 1024 * 1024;
const int g_s32MaxFeatures = 20000;
const double g_f64CmPerInch = 2.54;
// Farther than this from the vehicle is no calibration ground (cm): 100 m.
const double g_f64MaxReachCm = 10000.0;

// Returns the failure code so that a caller can give its reason and leave in one statement. A null
// pstrReason drops the text.
int ISV_Fail(std::string* pstrReason, const std::string& strWhy)
{
    if (pstrReason != nullptr)
        *pstrReason = strWhy;
    return SV_FAILURE;
}

// Takes the values node by node instead of loading a cv::Mat, so the declared shape is checked
// before it sizes anything here. *pvec is assigned only after the last row has passed. OpenCV
// exceptions are left to the caller to catch.
int ISV_ReadFeatures(const cv::FileStorage& fs, std::vector<cv::Point2d>* pvec, std::string* pstrReason)
{
    // Without a unit the numbers are taken as centimetres.
    double f64Scale = 1.0;
    const cv::FileNode unit = fs["unit"];
    if (!unit.empty()) {
        if (!unit.isString())
            return ISV_Fail(pstrReason, "unit is not \"cm\" or \"in\"");
        const std::string s = static_cast<std::string>(unit);
        if (s == "in")
            f64Scale = g_f64CmPerInch;
        else if (s != "cm")
            return ISV_Fail(pstrReason, "unit \"" + s.substr(0, 16) + "\" is not \"cm\" or \"in\"");
    }
    const cv::FileNode node = fs["ground_points"];
    if (node.empty())
        return ISV_Fail(pstrReason, "ground_points missing");
    if (!node.isMap())
        return ISV_Fail(pstrReason, "ground_points is not a matrix");
    const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"], data = node["data"];
    if (!rows.isInt() || !cols.isInt() || !dt.isString() || !data.isSeq())
        return ISV_Fail(pstrReason, "ground_points is not a matrix (rows, cols, dt, data)");
    const int r = static_cast<int>(rows), c = static_cast<int>(cols);
    if (c != 2)
        return ISV_Fail(pstrReason, "ground_points has " + std::to_string(c) + " columns, 2 (x, y) expected");
    // Checked before r sizes the reserve below, so a header with a huge or negative row count
    // costs no memory.
    if (r < 1 || r > g_s32MaxFeatures)
        return ISV_Fail(pstrReason, "ground_points has " + std::to_string(r) + " rows, 1 to " +
                                        std::to_string(g_s32MaxFeatures) + " expected");
    const std::string strDt = static_cast<std::string>(dt);
    // A single letter means one number per element. A type such as "2d" would put two in each and
    // break the count of r x 2.
    if (strDt != "d" && strDt != "f" && strDt != "i")
        return ISV_Fail(pstrReason, "ground_points has element type \"" + strDt.substr(0, 8) + "\", numbers expected");
    // Makes every index in the loop valid: 3 rows need 6 values, and the last one read is data[5].
    if (data.size() != static_cast<size_t>(r) * 2)
        return ISV_Fail(pstrReason, "ground_points holds " + std::to_string(data.size()) + " values for " +
                                        std::to_string(r) + " x 2");
    std::vector<cv::Point2d> vec;
    vec.reserve(r);
    for (int i = 0; i < r; ++i) {
        const cv::FileNode x = data[2 * i], y = data[2 * i + 1];
        if ((!x.isReal() && !x.isInt()) || (!y.isReal() && !y.isInt()))
            return ISV_Fail(pstrReason, "ground_points row " + std::to_string(i + 1) + " is not two numbers");
        // Scaled before the reach is tested, so the limit is in centimetres for both units: 3937
        // in becomes 9999.98 and passes, 3938 in becomes 10002.52 and is refused.
        const cv::Point2d p(static_cast<double>(x) * f64Scale, static_cast<double>(y) * f64Scale);
        // The finite test is needed for NaN, which would pass both comparisons with the reach.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > g_f64MaxReachCm ||
            std::fabs(p.y) > g_f64MaxReachCm)
            return ISV_Fail(pstrReason, "ground_points row " + std::to_string(i + 1) +
                                            " is not a place near the vehicle");
        vec.push_back(p);
    }
    *pvec = std::move(vec);
    return SV_SUCCESS;
}

} // namespace

int SV_ReadFeaturesFile(const char* pcPath, SV_FEATURES_S* pstFeatures, std::string* pstrReason)
{
    if (pstrReason != nullptr)
        pstrReason->clear();
    if (pcPath == nullptr || pcPath[0] == '\0' || pstFeatures == nullptr)
        return ISV_Fail(pstrReason, "no file given");
    std::string strText;
    // SV_ReadTextFile has already written its own reason, so it is passed on as it is. The true
    // refuses anything but a regular file.
    if (SV_ReadTextFile(pcPath, g_uMaxFeaturesBytes, true, &strText, pstrReason) != SV_SUCCESS)
        return SV_FAILURE;
    int s32Format = 0;
    std::string strWhy;
    // The check may edit strText, dropping a byte-order mark or white space before an XML
    // declaration, so the same string must go to the parser afterwards.
    if (SV_PrecheckPersistenceText(&strText, &s32Format, &strWhy) != SV_SUCCESS)
        return ISV_Fail(pstrReason, "not a well-formed features file (" + strWhy + ")");
    std::vector<cv::Point2d> vec;
    try {
        cv::FileStorage fs;
        // With MEMORY the first argument is the text itself, not a file name.
        if (!fs.open(strText, cv::FileStorage::READ | cv::FileStorage::MEMORY | s32Format))
            return ISV_Fail(pstrReason, "cannot be parsed");
        if (ISV_ReadFeatures(fs, &vec, pstrReason) != SV_SUCCESS)
            return SV_FAILURE;
    } catch (const cv::Exception& e) {
        // Line breaks become spaces to keep the reason on one line.
        std::string strErr = e.err;
        for (char& ch : strErr)
            if (ch == '\n')
                ch = ' ';
        return ISV_Fail(pstrReason, "cannot be parsed: " + strErr);
    } catch (const std::exception& e) {
        return ISV_Fail(pstrReason, std::string("cannot be parsed: ") + e.what());
    }
    // Reached only when the whole file passed, so a failed read leaves the caller's points as they
    // were.
    pstFeatures->vecPoints = std::move(vec);
    return SV_SUCCESS;
}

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
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "sv_internal.h"
#include "xml_precheck.h"

namespace {

// Turns a lens file into an SV_LENS_S and rescales such a lens to another picture size.
// SV_ReadLensFile loads the text under a size cap, picks XML or YAML from its first characters,
// and runs the matching pre-check before cv::FileStorage sees a byte; ISV_ReadLens then extracts
// and range-checks the numbers. The result is built in a local struct and reaches the caller only
// when everything passed. Failures travel upwards as false plus a reason text, to which the outer
// levels add the line or key concerned.
const size_t g_uMaxLensBytes = 256 * 1024; // a lens file is well under 2 KB
const int g_s32MaxMatElems = 64;
const int32_t g_s32MaxSide = 16384;

// Returns false in every case, so a check can report and leave in one statement. A null pstrReason
// means the caller wants no text.
bool ISV_Fail(std::string* pstrReason, const std::string& strWhy)
{
    if (pstrReason != nullptr)
        *pstrReason = strWhy;
    return false;
}

// ----- YAML: the narrow shape calibration tools write ---------------------------
//   %YAML:1.0 (or %YAML 1.0), optionally "---"; then lines that are blank,
//   comments, or "key: value" with space indentation, where a value is empty
//   (a map follows), the tag !!opencv-matrix, a scalar (number, word, "string")
//   or a flat flow sequence [ scalars ] that may run over several lines.
//   No nested or inline maps, no block sequences, no anchors, no tabs. A key
//   is indented as a key of an enclosing map, or deeper right after a key
//   that opens a map: OpenCV's parser loops forever on some other indentations
//   (a key left of the first one, then a negative number and a comment).
class ISV_YamlCheck {
public:
    explicit ISV_YamlCheck(const std::string& strText) : m_str(strText) {}

    // Walks the text once, line by line. Three things carry over between lines: whether a flow
    // sequence is still open, the indentations of the open maps, and whether the last key may be
    // followed by a deeper one.
    bool Check(std::string* pstrReason)
    {
        size_t pos = 0;
        int s32Line = 0;
        bool bInSeq = false;
        size_t uSeqItems = 0;
        std::vector<size_t> vecLevels; // indentations of the open maps
        bool bOpensMap = false;        // the last key's value is a map
        while (pos < m_str.size()) {
            size_t end = m_str.find('\n', pos);
            if (end == std::string::npos)
                end = m_str.size();
            std::string strLine = m_str.substr(pos, end - pos);
            pos = end + 1;
            ++s32Line;
            // The '\r' of a CRLF ending is dropped before the control character test, which would
            // otherwise refuse every line of such a file.
            if (!strLine.empty() && strLine.back() == '\r')
                strLine.pop_back();
            const std::string strAt = "line " + std::to_string(s32Line) + ": ";
            for (char c : strLine) {
                const unsigned char u = static_cast<unsigned char>(c);
                if (u < 0x20 || u == 0x7f)
                    return ISV_Fail(pstrReason, strAt + "control character or tab");
            }
            if (s32Line == 1) {
                if (strLine.rfind("%YAML:1.", 0) != 0 && strLine.rfind("%YAML 1.", 0) != 0)
                    return ISV_Fail(pstrReason, "not a YAML file (%YAML header expected)");
                continue;
            }
            // The document marker is accepted on the second line only; further down it fails as a
            // key, since '-' cannot start one.
            if (s32Line == 2 && strLine == "---")
                continue;
            std::string strErr;
            // While a sequence is open the line holds items, not a key, so indentation and key
            // rules do not apply to it.
            if (bInSeq) {
                if (!SeqItems(strLine, 0, &bInSeq, &uSeqItems, &strErr))
                    return ISV_Fail(pstrReason, strAt + strErr);
                continue;
            }
            size_t i = 0;
            while (i < strLine.size() && strLine[i] == ' ')
                ++i;
            // Blank and comment lines leave before bOpensMap is reset, so they may stand between a
            // key and the map it opens.
            if (i == strLine.size() || strLine[i] == '#')
                continue;
            if (i > 32)
                return ISV_Fail(pstrReason, strAt + "indented too deep");
            // Example: a top key at 0 opens a map and its first key at 3 makes the levels {0, 3}.
            // A later key at 0 closes the inner map; one at 2 drops level 3, finds 0 instead of 2
            // and is refused.
            if (!Indentation(i, bOpensMap, &vecLevels))
                return ISV_Fail(pstrReason, strAt + "indentation matches no enclosing key");
            bOpensMap = false;
            // key
            const size_t k0 = i;
            if (!(std::isalpha(static_cast<unsigned char>(strLine[i])) || strLine[i] == '_'))
                return ISV_Fail(pstrReason, strAt + "key expected");
            while (i < strLine.size() &&
                   (std::isalnum(static_cast<unsigned char>(strLine[i])) || strLine[i] == '_'))
                ++i;
            // The colon must follow the key directly, and a key has at most 64 characters.
            if (i - k0 > 64 || i >= strLine.size() || strLine[i] != ':')
                return ISV_Fail(pstrReason, strAt + "\"key:\" expected");
            ++i;
            if (i < strLine.size() && strLine[i] != ' ')
                return ISV_Fail(pstrReason, strAt + "space expected after ':'");
            while (i < strLine.size() && strLine[i] == ' ')
                ++i;
            // An empty value permits a deeper key next but does not demand one: a following key at
            // the same level passes too.
            if (i == strLine.size() || strLine[i] == '#') {
                bOpensMap = true; // a map follows
                continue;
            }
            if (strLine.compare(i, 15, "!!opencv-matrix") == 0) {
                i += 15;
                if (!RestIsComment(strLine, i))
                    return ISV_Fail(pstrReason, strAt + "unexpected text after the tag");
                // The matrix's rows, cols, dt and data follow as a deeper map.
                bOpensMap = true;
                continue;
            }
            if (strLine[i] == '[') {
                // The item count starts anew for each sequence, then runs on across its
                // continuation lines.
                uSeqItems = 0;
                if (!SeqItems(strLine, i + 1, &bInSeq, &uSeqItems, &strErr))
                    return ISV_Fail(pstrReason, strAt + strErr);
                // m_uAfter is meaningful only once the bracket has closed, hence the test of
                // bInSeq first.
                if (!bInSeq && !RestIsComment(strLine, m_uAfter))
                    return ISV_Fail(pstrReason, strAt + "unexpected text after ']'");
                continue;
            }
            size_t j = i;
            // The whole rest of the line must be used up: "1.5e-3 # note" passes, while "a b"
            // fails because b is neither blank nor comment.
            if (!Scalar(strLine, &j) || !RestIsComment(strLine, j))
                return ISV_Fail(pstrReason, strAt + "value not understood");
        }
        if (s32Line == 0)
            return ISV_Fail(pstrReason, "empty file");
        // The text ended inside the brackets, so the closing one never came.
        if (bInSeq)
            return ISV_Fail(pstrReason, "sequence not closed");
        return true;
    }

private:
    // A key indented by uIndent: the first sets the top level; after a key
    // that opens a map, a deeper one starts that map; otherwise it must be at
    // the level of an open map, which closes the deeper ones.
    static bool Indentation(size_t uIndent, bool bOpensMap, std::vector<size_t>* pvecLevels)
    {
        // This is the only place a level is added, and always a deeper one than the last, so the
        // levels rise strictly from front to back.
        if (pvecLevels->empty() || (bOpensMap && uIndent > pvecLevels->back())) {
            pvecLevels->push_back(uIndent);
            return true;
        }
        // Popping can empty the list when a key stands left of the very first one; the return
        // below then refuses it.
        while (!pvecLevels->empty() && uIndent < pvecLevels->back())
            pvecLevels->pop_back();
        return !pvecLevels->empty() && pvecLevels->back() == uIndent;
    }

    static bool RestIsComment(const std::string& s, size_t i)
    {
        while (i < s.size() && s[i] == ' ')
            ++i;
        return i == s.size() || s[i] == '#';
    }

    // A number, a plain word or a double-quoted string without escapes.
    static bool Scalar(const std::string& s, size_t* pi)
    {
        size_t i = *pi;
        if (i >= s.size())
            return false;
        if (s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\')
                    return false;
                ++i;
            }
            // The string must close on its own line. The count includes the opening quote, so up
            // to 255 characters fit between the quotes. *pi moves only on success.
            if (i >= s.size() || i - *pi > 256)
                return false;
            *pi = i + 1;
            return true;
        }
        const size_t i0 = i;
        // Checks the characters only, not that they form a number; ISV_Numbers later tests the
        // type OpenCV gave the values that are used.
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                                s[i] == '-' || s[i] == '+' || s[i] == '_'))
            ++i;
        if (i == i0 || i - i0 > 64)
            return false;
        *pi = i;
        return true;
    }

    // Items of a flow sequence from position i; *pbOpen stays true when the line
    // ends before the closing bracket.
    bool SeqItems(const std::string& s, size_t i, bool* pbOpen, size_t* puItems,
                  std::string* pstrErr)
    {
        *pbOpen = true;
        for (;;) {
            while (i < s.size() && s[i] == ' ')
                ++i;
            // Running out of line is not an error: *pbOpen is still true, and Check passes the
            // next line in from position 0.
            if (i == s.size())
                return true; // continues on the next line
            if (s[i] == ']') {
                *pbOpen = false;
                m_uAfter = i + 1;
                return true;
            }
            if (s[i] == ',') {
                ++i;
                continue;
            }
            if (!Scalar(s, &i)) {
                *pstrErr = "sequence item not understood";
                return false;
            }
            // Counts over all lines of the sequence; the 1025th item is refused.
            if (++*puItems > 1024) {
                *pstrErr = "sequence too long";
                return false;
            }
        }
    }

    // Only a reference is held, so the text must outlive the checker.
    const std::string& m_str;
    // Position just after the last ']' found, within the line that held it.
    size_t m_uAfter = 0;
};

bool ISV_ReadText(const char* pcPath, std::string* pstrText, std::string* pstrReason)
{
    // With an error code the filesystem queries report trouble as false instead of throwing, which
    // matters because this function is called outside the try block of SV_ReadLensFile.
    std::error_code ec;
    const std::filesystem::path path(pcPath);
    if (!std::filesystem::exists(path, ec))
        return ISV_Fail(pstrReason, "file does not exist");
    if (std::filesystem::is_directory(path, ec))
        return ISV_Fail(pstrReason, "is a folder, not a file");
    // Pipes and devices are turned away before fopen, where opening or reading one could block.
    if (!std::filesystem::is_regular_file(path, ec))
        return ISV_Fail(pstrReason, "not a regular file");
    FILE* pFile = std::fopen(pcPath, "rb");
    if (pFile == nullptr)
        return ISV_Fail(pstrReason, "cannot be opened");
    std::string strText;
    char acBuf[16384];
    bool bOk = true;
    for (;;) {
        const size_t n = std::fread(acBuf, 1, sizeof(acBuf), pFile);
        strText.append(acBuf, n);
        // Tested after each block, so memory use stays bounded however long the file is: exactly
        // 256 KiB still passes, and at most one more block is ever held.
        if (strText.size() > g_uMaxLensBytes) {
            std::fclose(pFile);
            return ISV_Fail(pstrReason, "file too large for a lens file");
        }
        // A short block means either end of file or a read error; ferror tells them apart.
        if (n < sizeof(acBuf)) {
            bOk = !std::ferror(pFile);
            break;
        }
    }
    std::fclose(pFile);
    if (!bOk)
        return ISV_Fail(pstrReason, "cannot be read");
    *pstrText = std::move(strText);
    return true;
}

// The numbers of a node: an "opencv-matrix" (shape checked before OpenCV
// allocates it) or a plain sequence of numbers.
bool ISV_Numbers(const cv::FileNode& node, std::vector<double>* pvec, std::string* pstrWhy)
{
    pvec->clear();
    if (node.isSeq()) {
        // Sequences read here obey the same 64-element cap as matrices.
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
    // A missing key yields an empty node, which fails the type tests below just like a key of the
    // wrong type.
    const cv::FileNode rows = node["rows"], cols = node["cols"], dt = node["dt"], data = node["data"];
    if (!rows.isInt() || !cols.isInt() || !dt.isString() || !data.isSeq())
        return ISV_Fail(pstrWhy, "is not a matrix (rows, cols, dt, data)");
    const int r = static_cast<int>(rows), c = static_cast<int>(cols);
    // Both sides are limited to 64 before they are multiplied, so r * c is at most 4096 and cannot
    // overflow.
    if (r < 1 || c < 1 || r > g_s32MaxMatElems || c > g_s32MaxMatElems ||
        r * c > g_s32MaxMatElems)
        return ISV_Fail(pstrWhy, "has an unusable shape");
    const std::string strDt = static_cast<std::string>(dt);
    // A type with a count, such as "2d", means several channels per element and would break the
    // one-to-one match with data.
    if (strDt != "d" && strDt != "f" && strDt != "i")
        return ISV_Fail(pstrWhy, "has element type \"" + strDt + "\", one number per element expected");
    // For 3 x 3 the data must hold exactly 9 values. This comes before the read below, so the
    // claimed shape is backed by real data when OpenCV allocates.
    if (data.size() != static_cast<size_t>(r) * c)
        return ISV_Fail(pstrWhy, "holds " + std::to_string(data.size()) + " values for " +
                                     std::to_string(r) + " x " + std::to_string(c));
    cv::Mat m;
    node >> m;
    if (m.empty() || static_cast<int>(m.total()) != r * c || m.channels() != 1)
        return ISV_Fail(pstrWhy, "could not be read");
    cv::Mat md;
    // Conversion to double lets "f" and "i" matrices go through the same double iterators. Values
    // come out row by row, so in a 3 x 3 matrix row 1, column 2 lands at index 5.
    m.convertTo(md, CV_64F);
    pvec->assign(md.begin<double>(), md.end<double>());
    return true;
}

// The first of the names that is present.
cv::FileNode ISV_Either(const cv::FileStorage& fs, const char* pcA, const char* pcB)
{
    // If neither name exists the result is an empty node, which the callers report as missing.
    const cv::FileNode a = fs[pcA];
    return a.empty() ? fs[pcB] : a;
}

// May leave pstLens partly filled when it fails, so the caller passes a scratch struct. vec is
// reused: each ISV_Numbers call clears it first.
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
            // Written as a negated range so that NaN, which fails every comparison, is refused
            // too. The floor test then rejects fractions such as 640.5.
            if (!(vec[i] >= 1 && vec[i] <= g_s32MaxSide) || vec[i] != std::floor(vec[i]))
                return ISV_Fail(pstrReason, "resolution is not two whole numbers in 1.." +
                                                std::to_string(g_s32MaxSide));
            pstLens->as32Resolution[i] = static_cast<int32_t>(vec[i]);
        }
    } else if (!fs["image_width"].empty() || !fs["image_height"].empty()) {
        // One of the two keys is enough to get here; the absent one is no integer and fails the
        // test below, so half a size is never accepted.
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
    // Without a picture size the bound is the one for the largest side allowed, and the resolution
    // stays 0 x 0 to mark it as unknown.
    const double f64KMax = pstLens->as32Resolution[0] > 0
                               ? InnerSV_KLimit(pstLens->as32Resolution[0], pstLens->as32Resolution[1])
                               : InnerSV_KLimit(g_s32MaxSide, g_s32MaxSide);
    for (int i = 0; i < 9; ++i)
        if (!std::isfinite(vec[i]))
            return ISV_Fail(pstrReason, "camera_matrix holds a value that is not a number");
    // Indices run row by row: 0 is fx, 1 skew, 2 cx, 4 fy, 5 cy. The other entries must be exactly
    // 0, and the last exactly 1.
    if (!(vec[0] > 0 && vec[4] > 0) || vec[3] != 0 || vec[6] != 0 || vec[7] != 0 || vec[8] != 1)
        return ISV_Fail(pstrReason, "camera_matrix is not fx skew cx / 0 fy cy / 0 0 1 with "
                                    "positive focal lengths");
    // The five free entries. Skew and centre may be zero but not negative; the upper bound is
    // exclusive.
    for (int i : {0, 1, 2, 4, 5})
        if (!(vec[i] >= 0 && vec[i] < f64KMax))
            return ISV_Fail(pstrReason, "camera_matrix value " + std::to_string(vec[i]) +
                                            " out of range for the picture size");
    std::copy(vec.begin(), vec.end(), pstLens->K);

    const cv::FileNode d = ISV_Either(fs, "dist_coeffs", "D");
    if (d.empty())
        return ISV_Fail(pstrReason, "dist_coeffs (or D) missing");
    if (!ISV_Numbers(d, &vec, &strWhy))
        return ISV_Fail(pstrReason, "dist_coeffs " + strWhy);
    // A five-value set, as the ordinary pinhole model commonly has, is refused here rather than
    // cut to four.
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
    // The comma operator runs ISV_Fail for its text, then yields SV_FAILURE as the return value;
    // the later returns work the same way.
    if (pcPath == nullptr || pcPath[0] == '\0' || pstLens == nullptr)
        return ISV_Fail(pstrReason, "no file given"), SV_FAILURE;
    std::string strText;
    if (!ISV_ReadText(pcPath, &strText, pstrReason))
        return SV_FAILURE;
    // A UTF-8 byte order mark is removed first, since both format tests look at the start of the
    // text.
    if (strText.compare(0, 3, "\xEF\xBB\xBF") == 0)
        strText.erase(0, 3);
    size_t uFirst = 0;
    while (uFirst < strText.size() && std::isspace(static_cast<unsigned char>(strText[uFirst])))
        ++uFirst;
    int s32Format;
    std::string strWhy;
    // Leading white space is forgiven for XML only, and erased so that the declaration comes
    // first. A YAML header must stand at position 0.
    if (strText.compare(uFirst, 5, "<?xml") == 0) {
        strText.erase(0, uFirst);
        if (InnerSV_PrecheckXml(strText.data(), strText.size(), &strWhy) != 0)
            return ISV_Fail(pstrReason, "not a well-formed lens file (" + strWhy + ")"), SV_FAILURE;
        s32Format = cv::FileStorage::FORMAT_XML;
    } else if (strText.compare(0, 5, "%YAML") == 0) {
        if (!ISV_YamlCheck(strText).Check(&strWhy))
            return ISV_Fail(pstrReason, "not a well-formed lens file (" + strWhy + ")"), SV_FAILURE;
        s32Format = cv::FileStorage::FORMAT_YAML;
    } else {
        return ISV_Fail(pstrReason, "neither a YAML (%YAML) nor an XML (<?xml) file"), SV_FAILURE;
    }
    SV_LENS_S stLens;
    std::memset(&stLens, 0, sizeof(stLens));
    try {
        cv::FileStorage fs;
        // With the MEMORY flag the string is the content itself, not a file name.
        if (!fs.open(strText, cv::FileStorage::READ | cv::FileStorage::MEMORY | s32Format))
            return ISV_Fail(pstrReason, "cannot be parsed"), SV_FAILURE;
        // ISV_ReadLens has already stored the reason.
        if (!ISV_ReadLens(fs, &stLens, pstrReason))
            return SV_FAILURE;
    } catch (const cv::Exception& e) {
        std::string strErr = e.err;
        // Keeps the reason on a single line.
        std::replace(strErr.begin(), strErr.end(), '\n', ' ');
        return ISV_Fail(pstrReason, "cannot be parsed: " + strErr), SV_FAILURE;
    } catch (const std::exception& e) {
        return ISV_Fail(pstrReason, std::string("cannot be parsed: ") + e.what()), SV_FAILURE;
    }
    *pstLens = stLens;
    return SV_SUCCESS;
}

// Adapts the camera matrix to pictures of another size. Does nothing when either size is unknown
// or not positive, so a lens file without a picture size keeps its K as read.
void SV_ScaleLens(SV_LENS_S* pstLens, int32_t s32Width, int32_t s32Height)
{
    if (pstLens == nullptr || s32Width <= 0 || s32Height <= 0 || pstLens->as32Resolution[0] <= 0 ||
        pstLens->as32Resolution[1] <= 0)
        return;
    // Example: from 1280 x 960 to 640 x 480 both factors are 0.5, so fx 400 becomes 200 and cx 640
    // becomes 320. The axes scale separately, so the aspect ratio may change.
    const double sx = static_cast<double>(s32Width) / pstLens->as32Resolution[0];
    const double sy = static_cast<double>(s32Height) / pstLens->as32Resolution[1];
    pstLens->K[0] *= sx;
    // Skew adds to the horizontal pixel position, so it follows the width. D is left alone:
    // fisheye coefficients act on angles, not pixels.
    pstLens->K[1] *= sx;
    pstLens->K[2] *= sx;
    pstLens->K[4] *= sy;
    pstLens->K[5] *= sy;
    // The new size is recorded with the new K, so repeating the call with the same size changes
    // nothing.
    pstLens->as32Resolution[0] = s32Width;
    pstLens->as32Resolution[1] = s32Height;
}

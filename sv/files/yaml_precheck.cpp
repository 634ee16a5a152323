// A strict shape check of YAML text (see yaml_precheck.h).
#include "files/yaml_precheck.h"

#include <cctype>
#include <vector>

namespace {

// A flat sequence costs OpenCV's parser no depth, only time in proportion to
// the text, which the caller's size limit already bounds. A matrix is written as
// one flat "data" sequence: a features file of 100 000 ground points has 200 000
// numbers in it. This only stops a sequence no reader of ours could want.
const size_t g_uMaxSeqItems = 1000000;

bool ISV_Fail(std::string* pstrReason, const std::string& strWhy)
{
    if (pstrReason != nullptr)
        *pstrReason = strWhy;
    return false;
}

// The narrow shape calibration tools and our writers produce:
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
            if (s32Line == 2 && strLine == "---")
                continue;
            std::string strErr;
            if (bInSeq) {
                if (!SeqItems(strLine, 0, &bInSeq, &uSeqItems, &strErr))
                    return ISV_Fail(pstrReason, strAt + strErr);
                continue;
            }
            size_t i = 0;
            while (i < strLine.size() && strLine[i] == ' ')
                ++i;
            if (i == strLine.size() || strLine[i] == '#')
                continue;
            if (i > 32)
                return ISV_Fail(pstrReason, strAt + "indented too deep");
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
            if (i - k0 > 64 || i >= strLine.size() || strLine[i] != ':')
                return ISV_Fail(pstrReason, strAt + "\"key:\" expected");
            ++i;
            if (i < strLine.size() && strLine[i] != ' ')
                return ISV_Fail(pstrReason, strAt + "space expected after ':'");
            while (i < strLine.size() && strLine[i] == ' ')
                ++i;
            if (i == strLine.size() || strLine[i] == '#') {
                bOpensMap = true; // a map follows
                continue;
            }
            if (strLine.compare(i, 15, "!!opencv-matrix") == 0) {
                i += 15;
                if (!RestIsComment(strLine, i))
                    return ISV_Fail(pstrReason, strAt + "unexpected text after the tag");
                bOpensMap = true;
                continue;
            }
            if (strLine[i] == '[') {
                uSeqItems = 0;
                if (!SeqItems(strLine, i + 1, &bInSeq, &uSeqItems, &strErr))
                    return ISV_Fail(pstrReason, strAt + strErr);
                if (!bInSeq && !RestIsComment(strLine, m_uAfter))
                    return ISV_Fail(pstrReason, strAt + "unexpected text after ']'");
                continue;
            }
            size_t j = i;
            if (!Scalar(strLine, &j) || !RestIsComment(strLine, j))
                return ISV_Fail(pstrReason, strAt + "value not understood");
        }
        if (s32Line == 0)
            return ISV_Fail(pstrReason, "empty file");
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
        if (pvecLevels->empty() || (bOpensMap && uIndent > pvecLevels->back())) {
            pvecLevels->push_back(uIndent);
            return true;
        }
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
            if (i >= s.size() || i - *pi > 256)
                return false;
            *pi = i + 1;
            return true;
        }
        const size_t i0 = i;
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
            if (++*puItems > g_uMaxSeqItems) {
                *pstrErr = "sequence too long";
                return false;
            }
        }
    }

    const std::string& m_str;
    size_t m_uAfter = 0;
};

} // namespace

int ISV_PrecheckYaml(const std::string& strText, std::string* pstrReason)
{
    return ISV_YamlCheck(strText).Check(pstrReason) ? 0 : -1;
}

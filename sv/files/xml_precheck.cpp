// A strict well-formedness check of parameter-file text (see xml_precheck.h).
//
// Accepted: an optional UTF-8 byte-order mark; printable ASCII plus tab, line
// feed and carriage return in the markup, and any byte from 0x80 up inside
// comments and text (editors write accented names there); an XML declaration
// first; one root element "opencv_storage"; elements with matching end tags
// (or "/>"), at most SV_XML_MAX_DEPTH deep; comments; text with the five
// predefined entities only. Attribute values may be in double or single quotes.
// The only attribute an element may carry is type_id="opencv-matrix": OpenCV's
// base64 blocks (type_id "binary", "$base64$" text) are never part of a
// parameter file.
#include "files/xml_precheck.h"

#include <cstring>

namespace {

class ISV_XmlScanner {
public:
    ISV_XmlScanner(const char* pcData, size_t size) : m_pc(pcData), m_end(pcData + size) {}

    int Check(std::string* pstrReason)
    {
        const bool bOk = Document();
        if (!bOk)
            *pstrReason = m_strReason;
        return bOk ? 0 : -1;
    }

private:
    bool Fail(const char* pcReason)
    {
        if (m_strReason.empty())
            m_strReason = pcReason;
        return false;
    }

    bool AtEnd() const { return m_pc >= m_end; }
    bool StartsWith(const char* pcText) const
    {
        const size_t n = std::strlen(pcText);
        return static_cast<size_t>(m_end - m_pc) >= n && std::memcmp(m_pc, pcText, n) == 0;
    }
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    // Printable ASCII or white space: the only bytes allowed in markup.
    static bool IsPlain(char c)
    {
        const unsigned char u = static_cast<unsigned char>(c);
        return (u >= 0x20 && u <= 0x7e) || IsSpace(c);
    }
    static bool IsNameStart(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    }
    static bool IsNameChar(char c)
    {
        return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    bool SkipSpace()
    {
        const char* pcStart = m_pc;
        while (!AtEnd() && IsSpace(*m_pc))
            ++m_pc;
        return m_pc != pcStart;
    }

    bool Name(std::string* pstrName)
    {
        if (AtEnd() || !IsNameStart(*m_pc))
            return Fail("name expected");
        const char* pcStart = m_pc;
        while (!AtEnd() && IsNameChar(*m_pc))
            ++m_pc;
        if (m_pc - pcStart > 256)
            return Fail("name too long");
        pstrName->assign(pcStart, m_pc);
        return true;
    }

    // name="value" pairs; bElement restricts them to the one OpenCV uses.
    bool Attributes(bool bElement)
    {
        for (;;) {
            const bool bSpace = SkipSpace();
            if (AtEnd())
                return Fail("unterminated tag");
            if (!IsNameStart(*m_pc))
                return true;
            if (!bSpace)
                return Fail("space expected before attribute");
            std::string strName, strValue;
            if (!Name(&strName))
                return false;
            SkipSpace();
            if (AtEnd() || *m_pc != '=')
                return Fail("'=' expected");
            ++m_pc;
            SkipSpace();
            if (AtEnd() || (*m_pc != '"' && *m_pc != '\''))
                return Fail("quoted attribute value expected");
            const char cQuote = *m_pc++;
            const char* pcStart = m_pc;
            while (!AtEnd() && *m_pc != cQuote) {
                if (*m_pc == '<' || *m_pc == '&' || !IsPlain(*m_pc))
                    return Fail("bad character in attribute value");
                ++m_pc;
            }
            if (AtEnd())
                return Fail("unterminated attribute value");
            strValue.assign(pcStart, m_pc);
            ++m_pc;
            if (bElement && (strName != "type_id" || strValue != "opencv-matrix"))
                return Fail("unsupported attribute");
        }
    }

    bool Comment()
    {
        m_pc += 4; // "<!--"
        while (!AtEnd()) {
            if (StartsWith("-->")) {
                m_pc += 3;
                return true;
            }
            ++m_pc;
        }
        return Fail("unterminated comment");
    }

    bool Text()
    {
        while (!AtEnd() && *m_pc != '<') {
            if (*m_pc == '$')
                return Fail("base64 data");
            if (*m_pc == '&') {
                static const char* const apcEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;",
                                                          "&apos;"};
                bool bKnown = false;
                for (const char* pcEntity : apcEntities) {
                    if (StartsWith(pcEntity)) {
                        m_pc += std::strlen(pcEntity);
                        bKnown = true;
                        break;
                    }
                }
                if (!bKnown)
                    return Fail("unsupported entity");
                continue;
            }
            ++m_pc;
        }
        return true;
    }

    // Comments and white space between top-level items.
    bool Misc()
    {
        for (;;) {
            SkipSpace();
            if (!StartsWith("<!--"))
                return true;
            if (!Comment())
                return false;
        }
    }

    // Iterative, so that nesting depth costs no stack.
    bool Element()
    {
        std::string stack[SV_XML_MAX_DEPTH];
        int s32Depth = 0;
        do {
            if (AtEnd())
                return Fail("unexpected end of file");
            if (*m_pc != '<') {
                if (s32Depth == 0)
                    return Fail("element expected");
                if (!Text())
                    return false;
                continue;
            }
            if (StartsWith("<!--")) {
                if (s32Depth == 0)
                    return Fail("element expected");
                if (!Comment())
                    return false;
                continue;
            }
            if (StartsWith("</")) {
                if (s32Depth == 0)
                    return Fail("unexpected end tag");
                m_pc += 2;
                std::string strName;
                if (!Name(&strName))
                    return false;
                SkipSpace();
                if (AtEnd() || *m_pc != '>')
                    return Fail("'>' expected");
                ++m_pc;
                if (strName != stack[--s32Depth])
                    return Fail("mismatched end tag");
                continue;
            }
            ++m_pc; // '<'
            std::string strName;
            if (!Name(&strName))
                return false;
            if (s32Depth == 0 && strName != "opencv_storage")
                return Fail("root element is not opencv_storage");
            if (!Attributes(true))
                return false;
            if (StartsWith("/>")) {
                m_pc += 2;
                continue;
            }
            if (AtEnd() || *m_pc != '>')
                return Fail("'>' expected");
            ++m_pc;
            if (s32Depth == SV_XML_MAX_DEPTH)
                return Fail("nested too deep");
            stack[s32Depth++] = strName;
        } while (s32Depth > 0);
        return true;
    }

    bool Document()
    {
        // The size is the reader's to bound (SV_ReadTextFile): a features file
        // of many points is larger than any parameter file.
        if (StartsWith("\xEF\xBB\xBF"))
            m_pc += 3;
        // Control bytes nowhere; bytes from 0x80 up only where the grammar below
        // lets text or comments through (names and values refuse them).
        for (const char* pc = m_pc; pc < m_end; ++pc) {
            const unsigned char c = static_cast<unsigned char>(*pc);
            if ((c < 0x20 && !IsSpace(*pc)) || c == 0x7f)
                return Fail("not plain text");
        }
        if (!StartsWith("<?xml") || m_end - m_pc < 6 || !IsSpace(m_pc[5]))
            return Fail("XML declaration expected");
        m_pc += 5;
        std::string strName;
        if (!Attributes(false))
            return false;
        if (!StartsWith("?>"))
            return Fail("'?>' expected");
        m_pc += 2;
        if (!Misc() || !Element() || !Misc())
            return false;
        if (!AtEnd())
            return Fail("content after the root element");
        return true;
    }

    const char* m_pc;
    const char* m_end;
    std::string m_strReason;
};

} // namespace

int ISV_PrecheckXml(const char* pcData, size_t size, std::string* pstrReason)
{
    std::string strReason;
    const int s32Ret = ISV_XmlScanner(pcData, size).Check(&strReason);
    if (pstrReason != nullptr)
        *pstrReason = strReason;
    return s32Ret;
}

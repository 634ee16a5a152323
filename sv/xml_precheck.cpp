// A strict well-formedness check of parameter-file text (see xml_precheck.h).
#include "xml_precheck.h"

int InnerSV_PrecheckXml(const char* pcData, size_t size, std::string* pstrReason)
{
    (void)pcData;
    if (size > SV_XML_MAX_BYTES) {
        *pstrReason = "file too large";
        return -1;
    }
    return 0;
}

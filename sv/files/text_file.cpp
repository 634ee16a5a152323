// Small text files read whole and bounded, and the look at persistence text
// (YAML or XML) before OpenCV's parser sees it. Every text file the tool reads
// (parameter, lens and points files) goes through here: a path naming
// /dev/zero or a file of gigabytes costs one bounded read, not all memory.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core/persistence.hpp>

#include "sv_api.h"
#include "files/xml_precheck.h"
#include "files/yaml_precheck.h"

namespace {

int ISV_Fail(std::string* pstrReason, const std::string& strWhy)
{
    if (pstrReason != nullptr)
        *pstrReason = strWhy;
    return SV_FAILURE;
}

std::string ISV_SizeText(size_t uBytes)
{
    return uBytes % 1024 == 0 ? std::to_string(uBytes / 1024) + " KB"
                              : std::to_string(uBytes) + " bytes";
}

} // namespace

int SV_ReadTextFile(const char* pcPath, size_t uMaxBytes, bool bRegularOnly, std::string* pstrText,
                    std::string* pstrReason)
{
    if (pcPath == nullptr || pcPath[0] == '\0' || pstrText == nullptr)
        return ISV_Fail(pstrReason, "no file given");
    struct stat stInfo;
    if (::stat(pcPath, &stInfo) != 0) {
        if (errno == ENOENT)
            return ISV_Fail(pstrReason, "file does not exist");
        return ISV_Fail(pstrReason, std::string("cannot be opened (") + std::strerror(errno) + ")");
    }
    if (S_ISDIR(stInfo.st_mode))
        return ISV_Fail(pstrReason, "is a folder, not a file");
    // A FIFO would block the open and a device never end: where only a file
    // makes sense, only a file is read.
    if (bRegularOnly && !S_ISREG(stInfo.st_mode))
        return ISV_Fail(pstrReason, "not a regular file");
    if (S_ISREG(stInfo.st_mode) && static_cast<unsigned long long>(stInfo.st_size) > uMaxBytes)
        return ISV_Fail(pstrReason, "file too large (more than " + ISV_SizeText(uMaxBytes) + ")");
    const int fd = ::open(pcPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ISV_Fail(pstrReason, std::string("cannot be opened (") + std::strerror(errno) + ")");
    std::string strText;
    char acBuf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, acBuf, sizeof(acBuf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int s32Err = errno;
            ::close(fd);
            return ISV_Fail(pstrReason, std::string("cannot be read (") + std::strerror(s32Err) + ")");
        }
        if (n == 0)
            break;
        // Read one byte past the bound at most: enough to know it is too large.
        if (strText.size() + static_cast<size_t>(n) > uMaxBytes) {
            ::close(fd);
            return ISV_Fail(pstrReason, "file too large (more than " + ISV_SizeText(uMaxBytes) + ")");
        }
        strText.append(acBuf, static_cast<size_t>(n));
    }
    ::close(fd);
    *pstrText = std::move(strText);
    return SV_SUCCESS;
}

int SV_PrecheckPersistenceText(std::string* pstrText, int* ps32Format, std::string* pstrReason)
{
    if (pstrText == nullptr || ps32Format == nullptr)
        return ISV_Fail(pstrReason, "no text given");
    std::string& strText = *pstrText;
    if (strText.compare(0, 3, "\xEF\xBB\xBF") == 0)
        strText.erase(0, 3);
    size_t uFirst = 0;
    while (uFirst < strText.size() && std::isspace(static_cast<unsigned char>(strText[uFirst])))
        ++uFirst;
    std::string strWhy;
    if (strText.compare(uFirst, 5, "<?xml") == 0) {
        strText.erase(0, uFirst);
        if (ISV_PrecheckXml(strText.data(), strText.size(), &strWhy) != 0)
            return ISV_Fail(pstrReason, strWhy);
        *ps32Format = cv::FileStorage::FORMAT_XML;
        return SV_SUCCESS;
    }
    if (strText.compare(0, 5, "%YAML") == 0) {
        if (ISV_PrecheckYaml(strText, &strWhy) != 0)
            return ISV_Fail(pstrReason, strWhy);
        *ps32Format = cv::FileStorage::FORMAT_YAML;
        return SV_SUCCESS;
    }
    return ISV_Fail(pstrReason, "neither a YAML (%YAML) nor an XML (<?xml) file");
}

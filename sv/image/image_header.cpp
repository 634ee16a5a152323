// Picture dimensions from JPEG, PNG and BMP headers (see image_header.h).
#include "image/image_header.h"

#include <cstdio>
#include <cstdlib>

namespace {

class ISV_File {
public:
    explicit ISV_File(const char* pcPath) : m_pFile(std::fopen(pcPath, "rb")) {}
    ~ISV_File()
    {
        if (m_pFile != nullptr)
            std::fclose(m_pFile);
    }
    ISV_File(const ISV_File&) = delete;
    ISV_File& operator=(const ISV_File&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    bool Read(unsigned char* pu8Buf, size_t size)
    {
        return std::fread(pu8Buf, 1, size, m_pFile) == size;
    }
    bool Skip(long s64Bytes) { return std::fseek(m_pFile, s64Bytes, SEEK_CUR) == 0; }
    int Get() { return getc_unlocked(m_pFile); }

private:
    FILE* m_pFile;
};

uint32_t ISV_Be16(const unsigned char* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}
uint32_t ISV_Be32(const unsigned char* p)
{
    return (ISV_Be16(p) << 16) | ISV_Be16(p + 2);
}
uint32_t ISV_Le16(const unsigned char* p)
{
    return (uint32_t(p[1]) << 8) | p[0];
}
uint32_t ISV_Le32(const unsigned char* p)
{
    return (ISV_Le16(p + 2) << 16) | ISV_Le16(p);
}

// Walks the marker segments up to the first start-of-frame.
int ISV_JpegSize(ISV_File& file, int64_t* ps64W, int64_t* ps64H)
{
    unsigned char au8[8];
    for (;;) {
        if (!file.Read(au8, 1))
            return -1;
        if (au8[0] != 0xFF)
            return -1; // not a marker: broken stream, the decoder will say so
        unsigned char u8Marker = 0xFF;
        while (u8Marker == 0xFF) // fill bytes
            if (!file.Read(&u8Marker, 1))
                return -1;
        if (u8Marker == 0x01 || u8Marker == 0xD8 || (u8Marker >= 0xD0 && u8Marker <= 0xD7))
            continue; // markers without a segment
        if (u8Marker == 0xD9 || u8Marker == 0xDA)
            return -1; // end of image or scan data before any frame header
        if (!file.Read(au8, 2))
            return -1;
        const uint32_t u32Len = ISV_Be16(au8);
        if (u32Len < 2)
            return -1;
        const bool bFrame = u8Marker >= 0xC0 && u8Marker <= 0xCF && u8Marker != 0xC4 &&
                            u8Marker != 0xC8 && u8Marker != 0xCC;
        if (bFrame) {
            if (u32Len < 7 || !file.Read(au8, 5))
                return -1;
            *ps64H = ISV_Be16(au8 + 1);
            *ps64W = ISV_Be16(au8 + 3);
            return 0;
        }
        if (!file.Skip(static_cast<long>(u32Len) - 2))
            return -1;
    }
}

// Coded data after a start-of-scan header, up to the marker that ends it (not
// a stuffed 0xFF 0x00, not a restart marker). The marker code, or -1 at the
// file's end.
int ISV_SkipScanData(ISV_File& file)
{
    for (;;) {
        int c = file.Get();
        if (c == EOF)
            return -1;
        if (c != 0xFF)
            continue;
        do {
            c = file.Get();
        } while (c == 0xFF);
        if (c == EOF)
            return -1;
        if (c == 0x00 || (c >= 0xD0 && c <= 0xD7))
            continue;
        return c;
    }
}

// Walks the segments and scans of a JPEG (after its start-of-image) to the
// end-of-image marker: 1 reached, 0 the file ends first.
int ISV_JpegWhole(ISV_File& file)
{
    unsigned char au8[2];
    int s32Marker = -2; // not yet read
    for (;;) {
        if (s32Marker == -2) {
            int c = file.Get();
            if (c == EOF)
                return 0;
            if (c != 0xFF)
                return 0; // garbage where a marker belongs: not a whole file
            do {
                c = file.Get();
            } while (c == 0xFF);
            if (c == EOF)
                return 0;
            s32Marker = c;
        }
        const int s32Code = s32Marker;
        s32Marker = -2;
        if (s32Code == 0xD9)
            return 1;
        if (s32Code == 0x01 || s32Code == 0xD8 || (s32Code >= 0xD0 && s32Code <= 0xD7))
            continue;
        if (!file.Read(au8, 2))
            return 0;
        const uint32_t u32Len = ISV_Be16(au8);
        if (u32Len < 2 || !file.Skip(static_cast<long>(u32Len) - 2))
            return 0;
        if (s32Code == 0xDA) {
            s32Marker = ISV_SkipScanData(file);
            if (s32Marker < 0)
                return 0;
        }
    }
}

// Walks a PNG's chunks (after its signature) to IEND: 1 reached, 0 the file
// ends first.
int ISV_PngWhole(ISV_File& file)
{
    unsigned char au8[8];
    for (;;) {
        if (!file.Read(au8, 8))
            return 0;
        const uint32_t u32Len = ISV_Be32(au8);
        if (au8[4] == 'I' && au8[5] == 'E' && au8[6] == 'N' && au8[7] == 'D')
            return file.Read(au8, 4) ? 1 : 0; // its CRC
        // Skip the data and the CRC; a length past the end shows in the next read.
        if (u32Len > 0x7FFFFFFFu || !file.Skip(static_cast<long>(u32Len) + 4))
            return 0;
    }
}

} // namespace

int ISV_ImageIsWhole(const char* pcPath)
{
    ISV_File file(pcPath);
    if (!file.IsOpen())
        return -1;
    unsigned char au8[8];
    if (!file.Read(au8, 2))
        return -1;
    if (au8[0] == 0xFF && au8[1] == 0xD8)
        return ISV_JpegWhole(file);
    static const unsigned char au8Png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (au8[0] != au8Png[0] || au8[1] != au8Png[1] || !file.Read(au8 + 2, 6))
        return -1;
    for (int i = 2; i < 8; ++i)
        if (au8[i] != au8Png[i])
            return -1;
    return ISV_PngWhole(file);
}

int ISV_ReadImageHeaderSize(const char* pcPath, int64_t* ps64Width, int64_t* ps64Height)
{
    ISV_File file(pcPath);
    if (!file.IsOpen())
        return -1;
    unsigned char au8[26];
    if (!file.Read(au8, 2))
        return -1;
    if (au8[0] == 0xFF && au8[1] == 0xD8)
        return ISV_JpegSize(file, ps64Width, ps64Height);
    if (!file.Read(au8 + 2, 24))
        return -1;
    static const unsigned char au8Png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bool bPng = true;
    for (int i = 0; i < 8; ++i)
        bPng = bPng && au8[i] == au8Png[i];
    if (bPng) {
        *ps64Width = ISV_Be32(au8 + 16);
        *ps64Height = ISV_Be32(au8 + 20);
        return 0;
    }
    if (au8[0] == 'B' && au8[1] == 'M') {
        const uint32_t u32Dib = ISV_Le32(au8 + 14);
        if (u32Dib == 12) { // OS/2 core header: 16-bit sizes
            *ps64Width = ISV_Le16(au8 + 18);
            *ps64Height = ISV_Le16(au8 + 20);
        } else {
            *ps64Width = std::llabs(static_cast<int32_t>(ISV_Le32(au8 + 18)));
            *ps64Height = std::llabs(static_cast<int32_t>(ISV_Le32(au8 + 22))); // < 0: top-down
        }
        return 0;
    }
    return -1;
}

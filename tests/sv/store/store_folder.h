// store_folder.h - what the image store's tests share: a fresh folder per test
// for the files they write, and a JPEG made to claim another size.
#ifndef TESTS_SV_STORE_STORE_FOLDER_H
#define TESTS_SV_STORE_STORE_FOLDER_H

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <stdlib.h>

#include "sv_api.h"

class StoreFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One folder per process: ctest runs these tests as parallel processes
        // whose random seeds (time based) can be equal.
        char acTemplate[] = "/tmp/sv_store_XXXXXX";
        ASSERT_NE(::mkdtemp(acTemplate), nullptr);
        dir = acTemplate;
    }
    void TearDown() override
    {
        SV_ReleaseCameraImages();
        std::filesystem::remove_all(dir);
    }
    // The bytes as a file of the folder; its path.
    std::string Write(const std::string& strName, const std::vector<uchar>& bytes)
    {
        const std::string strPath = (dir / strName).string();
        std::ofstream(strPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return strPath;
    }
    std::filesystem::path dir;
};

// Changes the frame header (baseline) of an encoded JPEG to claim w x h pixels;
// false when it has none.
inline bool ClaimJpegSize(std::vector<uchar>* pBytes, uint32_t w, uint32_t h)
{
    std::vector<uchar>& b = *pBytes;
    for (size_t i = 2; i + 8 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = uchar(h >> 8);
            b[i + 6] = uchar(h);
            b[i + 7] = uchar(w >> 8);
            b[i + 8] = uchar(w);
            return true;
        }
    }
    return false;
}

#endif // TESTS_SV_STORE_STORE_FOLDER_H

// temp_dir.cpp - see temp_dir.h.
#include "temp_dir.h"

#include <filesystem>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Removes the program's temporary folders when it ends.
struct TempDirs {
    std::vector<fs::path> vecDirs;
    ~TempDirs()
    {
        // The error code overload keeps remove_all from throwing out of a destructor; a folder
        // that cannot be removed does not stop the others.
        std::error_code ec;
        for (const fs::path& dir : vecDirs)
            fs::remove_all(dir, ec);
    }
};

TempDirs g_stTempDirs;

} // namespace

std::string FreshTempDir(const std::string& strName)
{
    const fs::path dir = fs::temp_directory_path() / (strName + "_" + std::to_string(::getpid()));
    // A second call with the same name in one process empties the first call's folder.
    fs::remove_all(dir);
    fs::create_directories(dir);
    g_stTempDirs.vecDirs.push_back(dir);
    return dir.string();
}

// Files written through OpenCV's FileStorage, with every write checked: the text
// is made in memory and written in one go.
#include <fstream>
#include <iostream>

#include "synth.h"

bool Synth_WriteYaml(const std::string& strPath,
                     const std::function<void(cv::FileStorage&)>& fnFill)
{
    cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY |
                                   cv::FileStorage::FORMAT_YAML);
    fnFill(fs);
    const std::string strText = fs.releaseAndGetString();
    std::ofstream f(strPath, std::ios::binary | std::ios::trunc);
    f << strText;
    f.close();
    if (!f) {
        std::cerr << "svsynth: cannot write " << strPath << std::endl;
        return false;
    }
    return true;
}

// svsynth_launch.cpp - see svsynth_launch.h.
#include "svsynth_launch.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

// Runs the generator through the shell, waits for it, then reads the log back; strArgs goes in
// unquoted so that the shell splits it into words.
int LaunchSvsynth(const std::string& strArgs, const std::string& strLog, std::string* pstrOut)
{
    const std::string strTo = strLog.empty() ? std::string("/dev/null") : ShellQuoted(strLog);
    const int s32Raw =
        std::system((ShellQuoted(SV_SVSYNTH_PATH) + " " + strArgs + " > " + strTo + " 2>&1").c_str());
    if (pstrOut != nullptr) {
        // With an empty strLog nothing opens, and *pstrOut becomes empty.
        std::ifstream f(strLog);
        std::stringstream ss;
        ss << f.rdbuf();
        *pstrOut = ss.str();
    }
    return s32Raw != -1 && WIFEXITED(s32Raw) ? WEXITSTATUS(s32Raw) : -1;
}

std::string ShellQuoted(const std::string& str)
{
    // A single quote cannot be escaped inside single quotes, so each one closes the word, adds \'
    // and reopens it: a'b becomes 'a'\''b'.
    std::string strOut = "'";
    for (const char c : str)
        strOut += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return strOut + "'";
}

// svsynth_launch.h - runs the synthetic capture generator from a test.
#ifndef TESTS_COMMON_SVSYNTH_LAUNCH_H
#define TESTS_COMMON_SVSYNTH_LAUNCH_H

#include <string>

// svsynth's exit code with the arguments, given as shell words (the caller
// quotes paths, see ShellQuoted); -1 when it did not exit normally. What it
// said (standard output and error) goes to the file strLog, or nowhere when
// strLog is "", and into *pstrOut when that is given.
int LaunchSvsynth(const std::string& strArgs, const std::string& strLog = "",
                  std::string* pstrOut = nullptr);

// One shell word holding exactly str.
std::string ShellQuoted(const std::string& str);

#endif // TESTS_COMMON_SVSYNTH_LAUNCH_H

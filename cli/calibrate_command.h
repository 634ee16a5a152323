// calibrate_command.h - one capture calibrated on a capture session.
#ifndef SVCALIB_CLI_CALIBRATE_COMMAND_H
#define SVCALIB_CLI_CALIBRATE_COMMAND_H

#include <functional>

#include "options.h"

// Told the name of each stage as it ends ("decode", "detect", "calibrate",
// "table+compose", "save"); the benchmark times the stages with it.
using StageHook = std::function<void(const char* stage)>;

// 0 every camera accepted and the result folder saved; 1 a camera rejected
// (report written, no result folder); 2 bad input (one line on stderr).
int runCalibrate(const CliOptions& options, const StageHook& stageEnded = StageHook());

#endif // SVCALIB_CLI_CALIBRATE_COMMAND_H

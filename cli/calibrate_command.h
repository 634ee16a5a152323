// calibrate_command.h - one capture calibrated on a capture session.
#ifndef SVCALIB_CLI_CALIBRATE_COMMAND_H
#define SVCALIB_CLI_CALIBRATE_COMMAND_H

#include "options.h"

// 0 every camera accepted and the result folder saved; 1 a camera rejected
// (report written, no result folder); 2 bad input (one line on stderr).
int runCalibrate(const CliOptions& options);

#endif // SVCALIB_CLI_CALIBRATE_COMMAND_H

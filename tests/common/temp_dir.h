// temp_dir.h - folders a test program writes into, gone when it ends.
#ifndef TESTS_COMMON_TEMP_DIR_H
#define TESTS_COMMON_TEMP_DIR_H

#include <string>

// The empty folder NAME_<process id> in the system's temporary folder (what was
// there is removed), removed with what it holds when the program ends.
std::string FreshTempDir(const std::string& strName);

#endif // TESTS_COMMON_TEMP_DIR_H

// Helpers of the parameter tests: files in a scratch directory, and running a
// piece of code in a forked child so that a crash or a hang inside the reader
// fails one case instead of ending the whole test program.
#ifndef PARAM_TEST_SUPPORT_H
#define PARAM_TEST_SUPPORT_H

#include <functional>
#include <string>
#include <vector>

struct ChildOutcome {
    bool bExited = false;   // ended normally and reported a result
    bool bTimedOut = false; // killed after the time limit
    int s32Signal = 0;      // signal that ended it, 0 for none
    int s32Result = 0;      // value the child's function returned
    std::string strOut;     // what it wrote to standard output
    std::string Describe() const;
};

// Runs fn in a forked child with its standard output captured; the child is
// killed after s32TimeoutMs.
ChildOutcome RunInChild(const std::function<int()>& fn, int s32TimeoutMs);

// Runs fn(i) for every i in [0, n) in forked children, many indexes per child
// (a fork per index would make sweeps slow). An index whose call crashes or
// runs longer than s32TimeoutMs fails alone; the sweep resumes in a new child
// at the next index. Standard output of the children is discarded.
std::vector<ChildOutcome> RunEachInChildren(size_t n, const std::function<int(size_t)>& fn,
                                            int s32TimeoutMs);

// A fresh scratch directory, removed by the destructor.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string Path(const std::string& strName) const;
    std::string Write(const std::string& strName, const std::string& strContent) const;

private:
    std::string m_strDir;
};

std::string ReadWholeFile(const std::string& strPath);

// Text of a parameter file holding the built-in defaults, as our writer
// produces it.
std::string DefaultParamFileText();

// Replaces the first occurrence of strFrom; the test fails when it is absent.
std::string Replaced(std::string strText, const std::string& strFrom, const std::string& strTo);
// Removes the element <strName>...</strName> (first occurrence) with its content.
std::string WithoutElement(std::string strText, const std::string& strName);

#endif

/*
 * Runs test code in forked children and prepares parameter-file texts for the tests. A child sends
 * its result through a pipe while the parent waits in poll with a time limit, kills a child that
 * overruns, and reaps it with waitpid before filling in the outcome. The text helpers edit copies
 * of a file's content, which a scratch directory can then put on disk.
 */
#include "param_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sv_api.h"

// The order matters: a timeout is named first, and the result is printed only once timeout, signal
// and missing result are ruled out.
std::string ChildOutcome::Describe() const
{
    std::ostringstream os;
    if (bTimedOut)
        os << "timed out";
    else if (s32Signal != 0)
        os << "killed by signal " << s32Signal << " (" << strsignal(s32Signal) << ")";
    else if (!bExited)
        os << "ended without a result";
    else
        os << "result " << s32Result;
    os << "; output: \"" << strOut << "\"";
    return os.str();
}

// On a timeout only bTimedOut and the output so far are set; s32Signal stays 0 although SIGKILL
// ended the child.
ChildOutcome RunInChild(const std::function<int()>& fn, int s32TimeoutMs)
{
    ChildOutcome outcome;
    int outPipe[2], resultPipe[2];
    if (pipe(outPipe) != 0 || pipe(resultPipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return outcome;
    }
    // Text still buffered at the fork would be copied into the child and flushed there a second
    // time, into the captured output.
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return outcome;
    }
    if (pid == 0) {
        close(outPipe[0]);
        close(resultPipe[0]);
        dup2(outPipe[1], STDOUT_FILENO);
        const int s32Result = fn();
        std::cout.flush();
        std::fflush(nullptr);
        // The result has its own pipe because an exit status carries only 8 bits: -1 would arrive
        // as 255.
        const ssize_t n = write(resultPipe[1], &s32Result, sizeof(s32Result));
        // _exit skips the exit handlers and static destructors inherited from the test program.
        _exit(n == sizeof(s32Result) ? 0 : 1);
    }
    // With these write ends left open in the parent, the reads below would never see end of file
    // after the child has died.
    close(outPipe[1]);
    close(resultPipe[1]);

    // One deadline covers the whole run; the time left is recomputed each round, so a child that
    // keeps printing gains no extra time.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(s32TimeoutMs);
    char acBuf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            outcome.bTimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd pfd = {outPipe[0], POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        // Reading while the child runs keeps it from blocking on a full pipe when it prints a lot.
        const ssize_t n = read(outPipe[0], acBuf, sizeof(acBuf));
        if (n <= 0)
            break; // child closed its output: it has ended
        outcome.strOut.append(acBuf, static_cast<size_t>(n));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int s32Result = 0;
    // The child is gone by now, but a result it wrote is still buffered in the pipe; after a crash
    // inside fn the read returns 0 instead.
    const bool bGotResult =
        !outcome.bTimedOut && read(resultPipe[0], &s32Result, sizeof(s32Result)) ==
                                  static_cast<ssize_t>(sizeof(s32Result));
    close(outPipe[0]);
    close(resultPipe[0]);
    if (outcome.bTimedOut)
        return outcome;
    if (WIFSIGNALED(status))
        outcome.s32Signal = WTERMSIG(status);
    outcome.bExited = WIFEXITED(status) && WEXITSTATUS(status) == 0 && bGotResult;
    outcome.s32Result = s32Result;
    return outcome;
}

// The child reports each index as it finishes, so the one after the last report is the one that
// failed. With n = 5 and a crash in fn(2), records 0 and 1 arrive, next is 2, outcome 2 gets the
// signal and the next child starts at 3. If pipe or fork fails, the remaining outcomes keep their
// defaults.
std::vector<ChildOutcome> RunEachInChildren(size_t n, const std::function<int(size_t)>& fn,
                                            int s32TimeoutMs)
{
    // Small enough for a pipe write to be atomic, so the parent reads whole records.
    struct Record {
        uint64_t u64Index;
        int32_t s32Result;
    };
    std::vector<ChildOutcome> outcomes(n);
    size_t start = 0;
    while (start < n) {
        int resultPipe[2];
        if (pipe(resultPipe) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return outcomes;
        }
        std::cout.flush();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return outcomes;
        }
        if (pid == 0) {
            close(resultPipe[0]);
            if (!freopen("/dev/null", "w", stdout))
                _exit(2);
            for (size_t i = start; i < n; ++i) {
                const Record record = {i, fn(i)};
                if (write(resultPipe[1], &record, sizeof(record)) != sizeof(record))
                    _exit(1);
            }
            _exit(0);
        }
        close(resultPipe[1]);
        size_t next = start; // the index the child is working on
        bool bTimedOut = false;
        for (;;) {
            pollfd pfd = {resultPipe[0], POLLIN, 0};
            // The full limit is given anew for each record, so it bounds a single index and not
            // the sweep.
            const int ready = poll(&pfd, 1, s32TimeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                bTimedOut = true;
                kill(pid, SIGKILL);
                break;
            }
            Record record;
            if (read(resultPipe[0], &record, sizeof(record)) != sizeof(record))
                break; // the child has ended
            outcomes[record.u64Index].bExited = true;
            outcomes[record.u64Index].s32Result = record.s32Result;
            next = record.u64Index + 1;
        }
        close(resultPipe[0]);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // When next equals n every index has reported, and however the child ended is charged to
        // none.
        if (next < n) {
            outcomes[next].bTimedOut = bTimedOut;
            // After a timeout the signal is the SIGKILL sent above, so it is not recorded as a
            // crash.
            if (!bTimedOut && WIFSIGNALED(status))
                outcomes[next].s32Signal = WTERMSIG(status);
            // Skipping the failed index moves start forward in every round, which lets the outer
            // loop end.
            ++next;
        }
        start = next;
    }
    return outcomes;
}

ScratchDir::ScratchDir()
{
    std::string strTemplate = (std::filesystem::temp_directory_path() / "sv_param_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and strTemplate then
    // holds the real name.
    if (mkdtemp(strTemplate.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    m_strDir = strTemplate;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(m_strDir, ec);
}

std::string ScratchDir::Path(const std::string& strName) const
{
    return m_strDir + "/" + strName;
}

std::string ScratchDir::Write(const std::string& strName, const std::string& strContent) const
{
    const std::string strPath = Path(strName);
    std::ofstream out(strPath, std::ios::binary);
    out << strContent;
    EXPECT_TRUE(out.good()) << strPath;
    return strPath;
}

// A file that cannot be opened gives an empty string and no test failure.
std::string ReadWholeFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// The text is read into the return value before dir is destroyed, so the file is still there.
std::string DefaultParamFileText()
{
    ScratchDir dir;
    InnerSV_SvmParamClass param;
    // Swallows what initialisation prints. googletest allows one stdout capture at a time, so a
    // caller must not have its own active.
    testing::internal::CaptureStdout();
    param.InnerSV_Init();
    testing::internal::GetCapturedStdout();
    const std::string strPath = dir.Path("defaults.xml");
    EXPECT_EQ(param.InnerSV_s32WriteToXml(strPath.c_str()), 0);
    return ReadWholeFile(strPath);
}

std::string Replaced(std::string strText, const std::string& strFrom, const std::string& strTo)
{
    const size_t pos = strText.find(strFrom);
    // The failure is not fatal: the caller still gets the text back, unchanged.
    EXPECT_NE(pos, std::string::npos) << "\"" << strFrom << "\" not in the file";
    if (pos != std::string::npos)
        strText.replace(pos, strFrom.size(), strTo);
    return strText;
}

std::string WithoutElement(std::string strText, const std::string& strName)
{
    // Looks for the bare tag first, then for one with attributes. The closing ">" or the space
    // keeps a longer name with the same beginning from matching.
    const size_t begin = strText.find("<" + strName + ">") != std::string::npos
                             ? strText.find("<" + strName + ">")
                             : strText.find("<" + strName + " ");
    const std::string strEnd = "</" + strName + ">";
    // Searching from begin skips an end tag that stands before the element.
    const size_t end = strText.find(strEnd, begin == std::string::npos ? 0 : begin);
    EXPECT_TRUE(begin != std::string::npos && end != std::string::npos)
        << "element " << strName << " not in the file";
    if (begin != std::string::npos && end != std::string::npos)
        strText.erase(begin, end + strEnd.size() - begin);
    return strText;
}

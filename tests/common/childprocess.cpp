/*
 * Starts a program with fork and exec, its standard streams redirected to files, and follows it
 * from the parent by polling. The constructor does all the work in the child; afterwards Wait and
 * WaitListeningPort learn of its end through Reap, which asks waitpid without blocking and records
 * the exit code once. Output is read back from the files, so there is no pipe to drain. pid and
 * fReaped together decide whether a signal may still be sent.
 */
#include "common/childprocess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "common/eventually.h"
#include "common/testfiles.h"

namespace {

const char* const LISTENING_TEXT = "listening on port ";

// In the child, before exec: only async-signal-safe calls and _exit.
void RedirectOrExit(const char* pszPath, int nFlags, int fdTarget)
{
    const int fd = open(pszPath, nFlags, 0600);
    // The parent sees a failed setup only as an exit code: 125 for a redirection, 126 for the
    // scratch directory, 127 for exec.
    if (fd < 0 || dup2(fd, fdTarget) < 0)
        _exit(125);
    close(fd);
}

} // namespace

CChildSpawn SpawnWithOutputFile(std::vector<std::string> vArgv, const std::string& strOutFile,
                                std::chrono::milliseconds stopGrace)
{
    CChildSpawn spawn;
    spawn.vArgv = std::move(vArgv);
    spawn.strStdoutFile = strOutFile;
    spawn.strStderrFile = strOutFile;
    spawn.stopGrace = stopGrace;
    return spawn;
}

CChildProcess::CChildProcess(CChildSpawn spawn) : stopGrace(spawn.stopGrace)
{
    if (spawn.strStdoutFile.empty() || spawn.strStderrFile.empty())
        pOutDir = std::make_unique<CTempDir>();
    strStdout = spawn.strStdoutFile.empty() ? pOutDir->File("stdout") : spawn.strStdoutFile;
    strStderr = spawn.strStderrFile.empty() ? pOutDir->File("stderr") : spawn.strStderrFile;
    const bool fMerged = strStderr == strStdout;
    if (spawn.vArgv.empty())
        return;
    // Everything the child needs is made before fork.
    const std::string strStdin = spawn.strStdinFile.empty() ? "/dev/null" : spawn.strStdinFile;
    std::vector<char*> vArgv;
    for (std::string& str : spawn.vArgv)
        vArgv.push_back(&str[0]);
    vArgv.push_back(nullptr);
    pid = fork();
    // A failed fork (-1) returns here too, and the other methods then treat the child as never
    // started.
    if (pid != 0)
        return;
    RedirectOrExit(strStdin.c_str(), O_RDONLY, STDIN_FILENO);
    RedirectOrExit(strStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    // One open shared by both streams keeps one file offset; two separate opens would write over
    // each other's text.
    if (fMerged) {
        if (dup2(STDOUT_FILENO, STDERR_FILENO) < 0)
            _exit(125);
    } else {
        RedirectOrExit(strStderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    }
    // After the redirections, so relative file names still resolve against the parent's directory.
    if (!spawn.strScratchDir.empty()) {
        if (chdir(spawn.strScratchDir.c_str()) != 0)
            _exit(126);
        setenv("HOME", spawn.strScratchDir.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        unsetenv("APPDATA");
    }
    execvp(vArgv[0], vArgv.data());
    _exit(127);
}

CChildProcess::~CChildProcess()
{
    if (pid <= 0 || fReaped)
        return;
    if (stopGrace.count() > 0 && Stop(SIGTERM, stopGrace) != -1)
        return;
    // Stop also gives -1 when a signal ended the child, which is then already reaped, so its pid
    // must not be signalled again.
    if (Reap())
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool CChildProcess::Reap()
{
    if (fReaped)
        return true;
    if (pid <= 0)
        return false;
    int nStatus = 0;
    // waitpid gives 0 while the child still runs and -1 on an error; neither counts as ended.
    if (waitpid(pid, &nStatus, WNOHANG) != pid)
        return false;
    fReaped = true;
    nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return true;
}

int CChildProcess::Wait(std::chrono::milliseconds timeout)
{
    return Eventually([this] { return Reap(); }, timeout) ? nExitCode : -1;
}

void CChildProcess::Signal(int nSignal)
{
    if (pid > 0 && !fReaped)
        kill(pid, nSignal);
}

int CChildProcess::Stop(int nSignal, std::chrono::milliseconds timeout)
{
    Signal(nSignal);
    return Wait(timeout);
}

int CChildProcess::WaitListeningPort(std::chrono::milliseconds timeout)
{
    Eventually(
        [this] {
            const std::string strOut = Stdout();
            const size_t nAt = strOut.find(LISTENING_TEXT);
            // Only a whole line: the number may still be on its way.
            if (nAt != std::string::npos && strOut.find('\n', nAt) != std::string::npos)
                nPort = atoi(strOut.c_str() + nAt + strlen(LISTENING_TEXT));
            // A child that has ended stops the polling as well, so a failed start does not use up
            // the whole timeout.
            return nPort != 0 || Reap();
        },
        timeout);
    return nPort;
}

std::string CChildProcess::Stdout() const
{
    return ReadFileText(strStdout);
}

std::string CChildProcess::Stderr() const
{
    return ReadFileText(strStderr);
}

int CChildProcess::OpenDescriptors() const
{
    DIR* pdir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!pdir)
        return -1;
    int n = 0;
    while (struct dirent* pent = readdir(pdir))
        n += pent->d_name[0] != '.';
    closedir(pdir);
    return n;
}

int CChildProcess::Threads() const
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string strLine;
    // The label is 8 characters long and atoi skips the blank after it: "Threads:", a tab and "3"
    // give 3.
    while (std::getline(file, strLine))
        if (strLine.compare(0, 8, "Threads:") == 0)
            return atoi(strLine.c_str() + 8);
    return -1;
}

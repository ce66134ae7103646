// The main function of every unit-test program. The stand-ins and the firmware keep their state in
// statics, as on the board, so each test case must start in a fresh process. CTest already runs
// one case per process; a program run by hand with more than one case selected runs each selected
// case in a child process of its own (itself, with a filter naming that one case) and sums up.
// "--gtest_list_tests" and a run of one selected case behave exactly as plain GoogleTest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* SELF = "/proc/self/exe";

// Runs this program again with the given arguments; captures its standard output when asked.
// Returns its wait status, or -1 when it could not be started.
int runSelf(const std::vector<std::string>& args, std::string* output) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (output && pipe(fds) != 0) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (output) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
        }
        execv(SELF, argv.data());
        _exit(127);
    }
    if (output) {
        close(fds[1]);
        char buf[4096];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            output->append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return status;
}

// The full names of the selected cases, from the "--gtest_list_tests" text:
// "Suite." lines, each followed by "  Case" lines (either may carry a "  # ..." comment).
std::vector<std::string> parseList(const std::string& text) {
    std::vector<std::string> names;
    std::string suite;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) continue;
        bool isCase = line[0] == ' ';
        size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        std::string word = line.substr(first, line.find(' ', first) - first);
        if (isCase)
            names.push_back(suite + word);
        else
            suite = word;
    }
    return names;
}

std::string describeStatus(int status) {
    if (status == -1) return "could not be started";
    if (WIFSIGNALED(status)) return std::string("died of signal ") + strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    std::vector<std::string> listArgs = args;
    listArgs.push_back("--gtest_list_tests");
    std::string list;
    int status = runSelf(listArgs, &list);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cannot list the test cases (%s)\n", describeStatus(status).c_str());
        return 1;
    }
    std::vector<std::string> cases = parseList(list);
    if (cases.size() <= 1) return RUN_ALL_TESTS();

    std::vector<std::string> failed;
    for (const std::string& name : cases) {
        std::vector<std::string> childArgs = args;
        childArgs.push_back("--gtest_filter=" + name);
        int caseStatus = runSelf(childArgs, nullptr);
        if (caseStatus == -1 || !WIFEXITED(caseStatus) || WEXITSTATUS(caseStatus) != 0)
            failed.push_back(name + " (" + describeStatus(caseStatus) + ")");
    }
    std::printf("[==========] %zu tests ran, each in a process of its own.\n", cases.size());
    std::printf("[  PASSED  ] %zu tests.\n", cases.size() - failed.size());
    if (failed.empty()) return 0;
    std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
    for (const std::string& f : failed)
        std::printf("[  FAILED  ] %s\n", f.c_str());
    return 1;
}

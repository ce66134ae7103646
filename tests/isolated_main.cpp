// The main function of every unit-test program. The stand-ins and the firmware keep their state in
// statics, as on the board, so each test case must start in a fresh process. CTest already runs
// one case per process; a program run by hand with more than one case selected runs each selected
// case in a child process of its own (itself, with a filter naming that one case) and sums up.
// "--gtest_list_tests" and a run of one selected case behave exactly as plain GoogleTest.
// Asked for an XML report ("--gtest_output=xml[:PATH]"), each child writes its own and the
// reports are merged into one that holds every case, grouped by suite; a child that died
// without a report gets a failed case of its own there.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

// --- The merged XML report ------------------------------------------------------------------

constexpr const char* XML_PREFIX = "xml";
constexpr const char* DEFAULT_REPORT = "test_detail.xml";
constexpr const char* OUTPUT_FLAG = "--gtest_output";

// The report file that "--gtest_output" names, "" when it asks for none or not for XML.
std::string xmlReportPath(const std::string& output, const std::string& program) {
    if (output == XML_PREFIX) return DEFAULT_REPORT;
    if (!output.starts_with(std::string(XML_PREFIX) + ":")) return "";
    std::string path = output.substr(std::strlen(XML_PREFIX) + 1);
    if (path.empty()) return DEFAULT_REPORT;
    if (path.back() == '/') path += program.substr(program.rfind('/') + 1) + ".xml";
    return path;
}

// One suite of the merged report: its cases' elements and the sums of its counts.
struct XmlSuite {
    std::string name;
    std::string cases;
    long tests = 0, failures = 0, disabled = 0, skipped = 0, errors = 0;
    double time = 0;
};

std::string attribute(const std::string& element, const char* name) {
    std::string key = std::string(" ") + name + "=\"";
    size_t at = element.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return element.substr(at, element.find('"', at) - at);
}

long number(const std::string& element, const char* name) {
    return std::strtol(attribute(element, name).c_str(), nullptr, 10);
}

XmlSuite& suiteNamed(std::vector<XmlSuite>& suites, const std::string& name) {
    for (XmlSuite& s : suites)
        if (s.name == name) return s;
    suites.push_back(XmlSuite{name, "", 0, 0, 0, 0, 0, 0});
    return suites.back();
}

std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

// Adds the suites of one child's report; false when it holds none.
bool addReport(std::vector<XmlSuite>& suites, const std::string& text) {
    bool any = false;
    for (size_t at = text.find("<testsuite "); at != std::string::npos;
         at = text.find("<testsuite ", at + 1)) {
        size_t headEnd = text.find('>', at);
        size_t end = text.find("</testsuite>", headEnd);
        if (headEnd == std::string::npos || end == std::string::npos) break;
        std::string head = text.substr(at, headEnd - at);
        XmlSuite& suite = suiteNamed(suites, attribute(head, "name"));
        std::string cases = text.substr(headEnd + 1, end - headEnd - 1);
        cases.erase(cases.find_last_not_of(" \n") + 1);
        suite.cases += cases;
        suite.tests += number(head, "tests");
        suite.failures += number(head, "failures");
        suite.disabled += number(head, "disabled");
        suite.skipped += number(head, "skipped");
        suite.errors += number(head, "errors");
        suite.time += std::strtod(attribute(head, "time").c_str(), nullptr);
        any = true;
    }
    return any;
}

// A case whose child left no report: failed, with how its process ended.
void addLostCase(std::vector<XmlSuite>& suites, const std::string& fullName,
                 const std::string& how) {
    size_t dot = fullName.find('.');
    XmlSuite& suite = suiteNamed(suites, fullName.substr(0, dot));
    std::string name = escapeXml(fullName.substr(dot + 1));
    suite.cases += "\n    <testcase name=\"" + name +
                   "\" status=\"run\" result=\"completed\" classname=\"" + escapeXml(suite.name) +
                   "\">\n      <failure message=\"" + escapeXml(how) +
                   "\" type=\"\"></failure>\n    </testcase>";
    ++suite.tests;
    ++suite.failures;
}

bool writeReport(const std::string& path, const std::vector<XmlSuite>& suites) {
    XmlSuite all;
    for (const XmlSuite& s : suites) {
        all.tests += s.tests;
        all.failures += s.failures;
        all.disabled += s.disabled;
        all.errors += s.errors;
        all.time += s.time;
    }
    std::ofstream out(path);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites tests=\"" << all.tests << "\" failures=\"" << all.failures
        << "\" disabled=\"" << all.disabled << "\" errors=\"" << all.errors << "\" time=\""
        << all.time << "\" name=\"AllTests\">\n";
    for (const XmlSuite& s : suites)
        out << "  <testsuite name=\"" << escapeXml(s.name) << "\" tests=\"" << s.tests
            << "\" failures=\"" << s.failures << "\" disabled=\"" << s.disabled << "\" skipped=\""
            << s.skipped << "\" errors=\"" << s.errors << "\" time=\"" << s.time << "\">" << s.cases
            << "\n  </testsuite>\n";
    out << "</testsuites>\n";
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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

    // Every child writes a report of its own, which is merged into the one asked for.
    std::string report = xmlReportPath(GTEST_FLAG_GET(output), args[0]);
    std::vector<std::string> childBase;
    for (const std::string& a : args)
        if (!a.starts_with(OUTPUT_FLAG)) childBase.push_back(a);
    char reportDir[] = "/tmp/isolated-report-XXXXXX";
    if (!report.empty() && !mkdtemp(reportDir)) {
        std::fprintf(stderr, "cannot make a folder for the cases' reports\n");
        return 1;
    }
    std::vector<XmlSuite> suites;

    std::vector<std::string> failed;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string& name = cases[i];
        std::vector<std::string> childArgs = report.empty() ? args : childBase;
        childArgs.push_back("--gtest_filter=" + name);
        std::string childReport = std::string(reportDir) + "/" + std::to_string(i) + ".xml";
        if (!report.empty()) childArgs.push_back(std::string(OUTPUT_FLAG) + "=xml:" + childReport);
        int caseStatus = runSelf(childArgs, nullptr);
        bool passed = caseStatus != -1 && WIFEXITED(caseStatus) && WEXITSTATUS(caseStatus) == 0;
        if (!passed) failed.push_back(name + " (" + describeStatus(caseStatus) + ")");
        if (report.empty()) continue;
        if (!addReport(suites, readFile(childReport)))
            addLostCase(suites, name, describeStatus(caseStatus));
        std::remove(childReport.c_str());
    }
    if (!report.empty()) {
        rmdir(reportDir);
        if (!writeReport(report, suites)) {
            std::fprintf(stderr, "cannot write the report %s\n", report.c_str());
            return 1;
        }
    }
    std::printf("[==========] %zu tests ran, each in a process of its own.\n", cases.size());
    std::printf("[  PASSED  ] %zu tests.\n", cases.size() - failed.size());
    if (failed.empty()) return 0;
    std::printf("[  FAILED  ] %zu tests, listed below:\n", failed.size());
    for (const std::string& f : failed)
        std::printf("[  FAILED  ] %s\n", f.c_str());
    return 1;
}

// listener-bench run as a built binary on two cheap benchmarks that form a ratio pair: each output
// format keeps standard output to itself, and the ratio goes where it does not break that format.

#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace listener {
namespace {

// Runs the benchmark binary through a shell and judges it by its exit status and its two output
// streams, which are captured separately. runBench gathers all three into a BenchRun, contentsOf
// and linesOf turn the captured files into text and lines, and each test asserts the status first,
// printing standard error if the run failed. Keeping the streams apart lets a test tell which one
// the ratio went to.
struct BenchRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so the failure shows up in the caller's
// assertions.
std::string contentsOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

BenchRun runBench(const std::string& arguments)
{
    // The folder must outlive both contentsOf calls in the return statement, which read the
    // redirected files from it.
    const test::TempFolder folder("listener-bench-out");
    const std::string command = "'" LISTENER_BIN_DIR "/listener-bench' "
                                "--benchmark_filter='^BM_Report(Encode|Copy)$' --benchmark_min_time=0.001 "
        + arguments + " >'" + (folder / "out.txt") + "' 2>'" + (folder / "err.txt") + "'";
    const int status = std::system(command.c_str());
    // system returns a wait status, not an exit code; a run ended by a signal gives -1, which no
    // test accepts as 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contentsOf(folder / "out.txt"),
        contentsOf(folder / "err.txt")};
}

// A final newline adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string ratioLine = "ratio BM_ReportEncode / BM_ReportCopy = ";

TEST(ListenerBench, JsonOnStandardOutputAloneAndTheRatioOnStandardError)
{
    const auto run = runBench("--benchmark_format=json");
    ASSERT_EQ(run.status, 0) << run.err;
    // With exceptions off, bad input gives a discarded value; text after the JSON document, such
    // as a ratio line, also counts as bad input.
    const auto json = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << run.out;
    std::vector<std::string> names;
    for (const auto& benchmark : json.at("benchmarks"))
        names.push_back(benchmark.at("name").get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string> {"BM_ReportEncode", "BM_ReportCopy"}));
    EXPECT_NE(run.err.find(ratioLine), std::string::npos) << run.err;
}

TEST(ListenerBench, CsvOnStandardOutputAloneAndTheRatioOnStandardError)
{
    const auto run = runBench("--benchmark_format=csv");
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = linesOf(run.out);
    // The header and one row per benchmark make three; a ratio on standard output would be a
    // fourth.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind("name,iterations,", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("\"BM_ReportEncode\",", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("\"BM_ReportCopy\",", 0), 0u) << lines[2];
    EXPECT_NE(run.err.find(ratioLine), std::string::npos) << run.err;
}

TEST(ListenerBench, ConsoleTableIsFollowedByTheRatio)
{
    // The empty argument checks the default format against the same expectations as the explicit
    // console format.
    for (const std::string arguments : {"", "--benchmark_format=console"}) {
        SCOPED_TRACE(arguments);
        const auto run = runBench(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = linesOf(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(ratioLine, 0), 0u) << run.out;
        const auto table = std::find_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.rfind("BM_ReportCopy ", 0) == 0; });
        EXPECT_NE(table, lines.end()) << run.out;
        EXPECT_EQ(run.err.find("ratio "), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace listener

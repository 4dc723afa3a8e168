// The whole program's test variant against the loopback HTTPS server: the
// update lines on its standard output and standard error, and the shell
// still running after them until its main window is closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../fixtures/update/test_server.h"
#include "update/update_download.h"

namespace talvion::update {
namespace {

using nlohmann::json;

// One run of talvion-headless whose scenario is fed through a FIFO, so the
// test decides when the main window closes.
class ProgramRun {
 public:
  ProgramRun(const std::string& program, const std::filesystem::path& folder,
             std::vector<std::string> env) {
    fifo_ = (folder / "scenario.fifo").string();
    unlink(fifo_.c_str());
    mkfifo(fifo_.c_str(), 0600);
    // Read-write, so that opening does not wait for the program.
    scenario_ = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
    env.push_back("TALVION_HEADLESS_SCRIPT=" + fifo_);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {scenario_, out_, err_}) {
      if (fd >= 0) close(fd);
    }
    unlink(fifo_.c_str());
  }

  // Reads both streams until each holds `out_lines` / `err_lines` lines, the
  // program ends, or 30 seconds have passed.
  void read_lines(std::size_t out_lines, std::size_t err_lines) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto count = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    bool out_open = true, err_open = true;
    while ((static_cast<std::size_t>(count(out)) < out_lines ||
            static_cast<std::size_t>(count(err)) < err_lines) &&
           std::chrono::steady_clock::now() < until) {
      // A stream at its end is left out of the poll (a negative fd).
      pollfd fds[] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
      if (poll(fds, 2, 200) <= 0) continue;
      out_open = out_open && drain(fds[0], out_, out);
      err_open = err_open && drain(fds[1], err_, err);
      if (!out_open && !err_open) break;
    }
  }

  bool running() const { return pid_ > 0 && !status_ && waitpid(pid_, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }

  void say(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(write(scenario_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Closes the main window and waits for the end; gives the exit status.
  int close_and_wait() {
    say("close main");
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = status;
    read_rest();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string out, err;

 private:
  static bool drain(const pollfd& p, int fd, std::string& into) {
    if (!(p.revents & (POLLIN | POLLHUP))) return true;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  void read_rest() {
    char buffer[4096];
    for (auto [fd, into] : {std::pair{out_, &out}, std::pair{err_, &err}}) {
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        into->append(buffer, static_cast<std::size_t>(n));
      }
    }
  }

  std::string fifo_;
  pid_t pid_ = -1;
  int scenario_ = -1, out_ = -1, err_ = -1;
  std::optional<int> status_;
};

struct ProgramCase {
  std::string name;
  std::string mode;                     // TALVION_UPDATE_CHECK
  std::optional<std::string> endpoint;  // "$" is the server, "$down" a closed port
  std::string out, err;
  std::vector<std::string> requested;
};

const std::string PROGRAM = std::string(TALVION_BINARY_DIR) + "/src/main/talvion-headless";

// The environment of one run against `server` in the update-check `mode`,
// with the program's files kept in `folder`.
std::vector<std::string> program_environment(const testing::UpdateTestServer& server,
                                             const std::filesystem::path& folder,
                                             const std::string& mode) {
  std::vector<std::string> env;
  for (const auto& [name, value] : testing::loopback_trust_environment(server)) {
    env.push_back(name + "=" + value);
  }
  env.insert(env.end(), {"TALVION_UPDATE_CHECK=" + mode, "HOME=" + folder.string(),
                         "XDG_CONFIG_HOME=" + (folder / "config").string(),
                         "XDG_DATA_HOME=" + (folder / "data").string()});
  return env;
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(CheckProgram, UpdateLinesOfTheWholeProgram) {
  if (access(PROGRAM.c_str(), X_OK) != 0) GTEST_SKIP() << "talvion-headless is not built";
  const auto folder = std::filesystem::path(TALVION_BINARY_DIR) /
                      ("check-program-test-" + std::to_string(::getpid()));
  testing::UpdateTestServer server(folder);
  ASSERT_TRUE(server.running());
  const std::string down = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  auto expand = [&](std::string text) {
    return testing::expand_placeholders(std::move(text),
                                        {{"$down", down}, {"$", server.base_url()}});
  };
  auto answer = [](const json& body) { return json{{"status", 200}, {"body", body.dump()}}; };
  server.set_routes({
      {"/new.json",
       answer(
           {{"version", "0.2.0"}, {"url", server.base_url() + "/pkg.exe"}, {"signature", "c2ln"}})},
      {"/same.json", answer({{"version", "v0.1.0"},
                             {"url", server.base_url() + "/pkg.exe"},
                             {"signature", "c2ln"}})},
  });

  const std::vector<ProgramCase> cases = {
      {"dry run with an offer",
       "dry",
       "$/new.json",
       "updater: dry run -- update available 0.1.0 -> 0.2.0 (not installing)\n",
       "",
       {"/new.json"}},
      {"up to date", "1", "$/same.json", "updater: up to date (0.1.0)\n", "", {"/same.json"}},
      {"http override",
       "",
       "http://127.0.0.1:1/new.json",
       "",
       "update check failed: The configured updater endpoint must use a secure protocol like "
       "`https`.\n",
       {}},
      {"server down",
       "dry",
       "$down/new.json",
       "",
       "update check failed: error sending request for url ($down/new.json)\n",
       {}},
      {"installing, package missing",
       "on",
       "$/new.json",
       "updater: installing update 0.1.0 -> 0.2.0\n",
       "update check failed: `Download request failed with status: 404 Not Found`\n",
       {"/new.json", "/pkg.exe"}},
      {"off", "off", "$/new.json", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    std::vector<std::string> env = program_environment(server, folder, c.mode);
    if (c.endpoint) env.push_back("TALVION_UPDATE_ENDPOINT=" + expand(*c.endpoint));
    ProgramRun run(PROGRAM, folder, env);
    const std::string out = expand(c.out), err = expand(c.err);
    if (c.mode == "off") run.say("wait 1000");
    run.read_lines(count_lines(out), count_lines(err));
    EXPECT_TRUE(run.running()) << "the shell ended after the update lines";
    EXPECT_EQ(run.close_and_wait(), 0);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) seen.push_back(request["path"]);
    EXPECT_EQ(seen, c.requested);
  }
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM, VmSize); -1 when
// the process is gone.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// An endless answer, to the check or to the download, ends the update road
// with its failure line; the shell runs on and its memory stays bounded.
TEST(CheckProgram, EndlessAnswersLeaveTheShellRunning) {
  if (access(PROGRAM.c_str(), X_OK) != 0) GTEST_SKIP() << "talvion-headless is not built";
  const auto folder = std::filesystem::path(TALVION_BINARY_DIR) /
                      ("check-program-endless-" + std::to_string(::getpid()));
  testing::UpdateTestServer server(folder);
  ASSERT_TRUE(server.running());
  // Each endless answer waits a little before its head, so the shell's
  // memory is measured before the body flows.
  server.set_routes({
      {"/endless.json",
       {{"body", "{\"notes\": \""}, {"endless", "n"}, {"encoding", "chunked"}, {"delay", 0.5}}},
      {"/package.json",
       {{"body", json({{"version", "0.2.0"},
                       {"url", server.base_url() + "/endless.pkg"},
                       {"signature", "c2ln"}})
                     .dump()}}},
      {"/endless.pkg", {{"body", "MZ"}, {"endless", "z"}, {"delay", 0.5}}},
      {"/trailers.json",
       {{"body", "{}"}, {"encoding", "chunked"}, {"endless_trailer", "X-T: t"}, {"delay", 0.5}}},
      {"/trailers-package.json",
       {{"body", json({{"version", "0.2.0"},
                       {"url", server.base_url() + "/trailers.pkg"},
                       {"signature", "c2ln"}})
                     .dump()}}},
      {"/trailers.pkg",
       {{"body", "MZ"}, {"encoding", "chunked"}, {"endless_trailer", "X-T: t"}, {"delay", 0.5}}},
  });
  struct Case {
    const char* endpoint;
    const char* mode;
    const char* last_request;
    std::string out, err;
    // Whether the shell runs under a memory cap (256 MiB above its size):
    // the package bound is far above what the cap leaves, so the download
    // must stop when memory runs out, not read on.
    bool capped;
  };
  const std::vector<Case> cases = {
      {"/endless.json", "dry", "/endless.json", "",
       "update check failed: error decoding response body for url (" + server.base_url() +
           "/endless.json)\n",
       false},
      {"/package.json", "on", "/endless.pkg", "updater: installing update 0.1.0 -> 0.2.0\n",
       "update check failed: error decoding response body\n", true},
      // Endless trailers after a chunked body are stopped as transport
      // failures, in the check and in the download.
      {"/trailers.json", "dry", "/trailers.json", "",
       "update check failed: error sending request for url (" + server.base_url() +
           "/trailers.json)\n",
       false},
      {"/trailers-package.json", "on", "/trailers.pkg",
       "updater: installing update 0.1.0 -> 0.2.0\n",
       "update check failed: error sending request for url (" + server.base_url() +
           "/trailers.pkg)\n",
       false},
  };
  constexpr long LIMIT_KIB = 256 * 1024;
  // The download reserves its whole bound when no length is announced; the
  // address sanitizer marks the shadow of that reservation, an eighth of it,
  // which a plain build never touches.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long SANITIZER_SHADOW_KIB = static_cast<long>(MAX_PACKAGE_SIZE / 8 / 1024);
#else
  constexpr long SANITIZER_SHADOW_KIB = 0;
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
#if defined(__SANITIZE_ADDRESS__)
    if (c.capped) continue;  // the address sanitizer reserves far more than any cap
#endif
    server.clear_log();
    std::vector<std::string> env = program_environment(server, folder, c.mode);
    env.push_back("TALVION_UPDATE_ENDPOINT=" + server.base_url() + c.endpoint);
    ProgramRun run(PROGRAM, folder, env);
    const auto asked = [&] {
      for (const auto& request : server.requests()) {
        if (request["path"] == c.last_request) return true;
      }
      return false;
    };
    for (int i = 0; i < 200 && !asked(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(asked());
    const long start = status_kib(run.pid(), "VmRSS");
    if (c.capped) {
      const rlim_t cap = static_cast<rlim_t>(status_kib(run.pid(), "VmSize") + LIMIT_KIB) * 1024;
      const rlimit limit{cap, cap};
      ASSERT_EQ(prlimit(run.pid(), RLIMIT_AS, &limit, nullptr), 0);
    }
    run.read_lines(count_lines(c.out), count_lines(c.err));
    EXPECT_TRUE(run.running()) << "the shell ended after the update lines";
    const long peak = status_kib(run.pid(), "VmHWM");
    const long limit_kib =
        LIMIT_KIB + (std::string_view(c.mode) == "on" ? SANITIZER_SHADOW_KIB : 0);
    EXPECT_LT(peak - start, limit_kib) << "peak " << peak << " KiB, start " << start << " KiB";
    EXPECT_EQ(run.close_and_wait(), 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace talvion::update

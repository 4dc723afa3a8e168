// The update task's lines on its two streams, with TALVION_UPDATE_ENDPOINT
// and the configured endpoint served by the loopback HTTPS server.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures/update/test_server.h"
#include "platform/app_state.h"
#include "support/scoped_env.h"
#include "update/update_task.h"
#include "update/updater_plugin.h"

namespace talvion::update {
namespace {

using nlohmann::json;

// Flushes first so text the task buffered reaches the temporary file, then rewinds, because the
// position sits at the end after writing. It reads in 512-byte blocks until fread returns 0, so an
// empty stream gives "".
std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

// Builds one route answer: status 200 and the manifest serialized to a string with dump, so the
// server sends it as text. A "$" in url stays literal here and is expanded when the case's routes
// are installed.
json manifest(const std::string& version, const std::string& url) {
  return {{"status", 200},
          {"body", json{{"version", version}, {"url", url}, {"signature", "c2ln"}}.dump()}};
}

// Each case is one call to run_update_task. A nullopt endpoint and an empty string are different
// cases: "unset" prints nothing on err, "empty" warns and falls back.
struct TaskCase {
  std::string name;
  std::optional<std::string> endpoint;  // TALVION_UPDATE_ENDPOINT; "$" is the server
  bool dry_run;
  json routes;
  std::string out, err;                // "$" is the server, "$down" a closed port
  std::vector<std::string> requested;  // the request targets, in order
};

TEST(CheckTask, LinesOnStandardOutputAndError) {
  // The folder name carries the process id, so test processes running side by side never share a
  // folder.
  testing::UpdateTestServer server(std::filesystem::path(TALVION_BINARY_DIR) /
                                   ("check-task-test-" + std::to_string(::getpid())));
  ASSERT_TRUE(server.running());
  testing::trust_loopback_server(server);
  // A loopback port with nothing listening, for the "server down" case. Connecting fails there, so
  // the server logs no request.
  const std::string down = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  // "$" is a prefix of "$down", and "$down" is the key listed first.
  auto expand = [&](std::string text) {
    return testing::expand_placeholders(std::move(text),
                                        {{"$down", down}, {"$", server.base_url()}});
  };

  // The configured endpoint is the server's /downloads/latest.json. The package version 0.1.0 is
  // the left side of every "->" line and the value in "up to date (0.1.0)".
  auto state = std::make_shared<platform::AppState>();
  state->context.config.plugin_settings["updater"] = {
      {"endpoints", {server.base_url() + "/downloads/latest.json"}},
      {"pubkey", "a2V5"},
      {"windows", {{"installMode", "passive"}}}};
  state->context.package.name = "Talvion";
  state->context.package.version = *base::parse_version("0.1.0");
  platform::ApplicationHandle handle(state);
  // Setup has to succeed before any case runs, because every run_update_task call uses this
  // handle.
  ASSERT_TRUE(make_updater_plugin().setup(handle).has_value());

  // The manifest version equals the package version, so the task reports up to date. Its url is
  // never requested: these cases log only the manifest path.
  const json up_to_date = {{"/downloads/latest.json", manifest("0.1.0", "https://d.example/p")}};
  // The configured path serves "v0.2.0" yet the output reads "0.1.0 -> 0.2.0", so the leading v is
  // dropped. /other.json only answers when the override points there. "$/pkg" has no route, which
  // gives the 404 in the installing case.
  const json offer = {{"/downloads/latest.json", manifest("v0.2.0", "$/pkg")},
                      {"/other.json", manifest("0.2.0", "$/pkg")}};
  // Expected for the plain-http override. It is an error rather than a fallback, and no request
  // reaches the server.
  const std::string refused =
      "update check failed: The configured updater endpoint must use a "
      "secure protocol like `https`.\n";
  // An override that parses replaces the configured endpoint. One that does not parse is reported
  // on err and the configured endpoint is used instead. For example, port 99999 is rejected, so
  // /downloads/latest.json is fetched. "nonsense" falls back to the configured endpoint, but with
  // no routes the manifest fetch fails.
  const std::vector<TaskCase> cases = {
      {"unset",
       std::nullopt,
       false,
       up_to_date,
       "updater: up to date (0.1.0)\n",
       "",
       {"/downloads/latest.json"}},
      {"empty",
       "",
       false,
       up_to_date,
       "updater: up to date (0.1.0)\n",
       "ignoring invalid TALVION_UPDATE_ENDPOINT (relative URL without a base); using configured "
       "endpoint\n",
       {"/downloads/latest.json"}},
      {"leading blank, which the URL parser drops",
       " $/other.json",
       true,
       offer,
       "updater: dry run -- update available 0.1.0 -> 0.2.0 (not installing)\n",
       "",
       {"/other.json"}},
      {"bad port",
       "https://localhost:99999/x",
       true,
       up_to_date,
       "updater: up to date (0.1.0)\n",
       "ignoring invalid TALVION_UPDATE_ENDPOINT (invalid port number); using configured "
       "endpoint\n",
       {"/downloads/latest.json"}},
      {"http", "http://127.0.0.1:1/latest.json", false, offer, "", refused, {}},
      {"server down",
       "$down/latest.json",
       false,
       offer,
       "",
       "update check failed: error sending request for url ($down/latest.json)\n",
       {}},
      {"capital scheme",
       "HTTPS://localhost:" + std::to_string(server.port()) + "/other.json",
       true,
       offer,
       "updater: dry run -- update available 0.1.0 -> 0.2.0 (not installing)\n",
       "",
       {"/other.json"}},
      {"dry run, up to date",
       std::nullopt,
       true,
       up_to_date,
       "updater: up to date (0.1.0)\n",
       "",
       {"/downloads/latest.json"}},
      {"dry run, offer",
       std::nullopt,
       true,
       offer,
       "updater: dry run -- update available 0.1.0 -> 0.2.0 (not installing)\n",
       "",
       {"/downloads/latest.json"}},
      {"bad override and a failed check",
       "nonsense",
       false,
       {},
       "",
       "ignoring invalid TALVION_UPDATE_ENDPOINT (relative URL without a base); using configured "
       "endpoint\nupdate check failed: Could not fetch a valid release JSON from the remote\n",
       {"/downloads/latest.json"}},
      {"installing, download fails",
       std::nullopt,
       false,
       offer,
       "updater: installing update 0.1.0 -> 0.2.0\n",
       "update check failed: `Download request failed with status: 404 Not Found`\n",
       {"/downloads/latest.json", "/pkg"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each answer is dumped to text, expanded and parsed back, so "$" inside the nested body
    // string is replaced as well.
    json routes = json::object();
    for (const auto& [path, answer] : c.routes.items()) {
      routes[path] = json::parse(expand(answer.dump()));
    }
    // Routes and log are reset per case, so the request list compared below holds only this case's
    // targets, in arrival order.
    server.set_routes(routes);
    server.clear_log();
    // The override exists only for this iteration: its scope ends with the loop body.
    const testing::ScopedEnv endpoint(
        "TALVION_UPDATE_ENDPOINT", c.endpoint ? std::optional(expand(*c.endpoint)) : std::nullopt);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    run_update_task(handle, c.dry_run, UpdateStreams{out, err});
    // Expected texts are expanded too, because the "server down" error embeds the refused URL.
    EXPECT_EQ(read_all(out), expand(c.out));
    EXPECT_EQ(read_all(err), expand(c.err));
    std::fclose(out);
    std::fclose(err);
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) seen.push_back(request["path"]);
    EXPECT_EQ(seen, c.requested);
  }
}

}  // namespace
}  // namespace talvion::update

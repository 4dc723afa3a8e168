// The update check against the loopback HTTPS server: the endpoint loop,
// templating, manifest decoding and version order, end to end.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../fixtures/update/test_server.h"
#include "base/semver.h"
#include "support/scoped_env.h"
#include "update/update_checker.h"

namespace talvion::update {
namespace {

using nlohmann::json;

// Shares one loopback HTTPS server across every test of the suite. Each case replaces its routes
// with set_routes and empties its request log with clear_log before checking, so requests from
// earlier cases never count.
class CheckServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server's folder carries the process id, so runs of this binary at the same time use
    // separate folders.
    server_ = std::make_unique<testing::UpdateTestServer>(
        std::filesystem::path(TALVION_BINARY_DIR) /
        ("check-server-test-" + std::to_string(::getpid())));
    ASSERT_TRUE(server_->running());
    // Trust is set once here for the whole suite, before any checker is built.
    testing::trust_loopback_server(*server_);
    // A loopback port reported as unused, so requests to "$down" fail at connection and never
    // reach the server's request log.
    down_ = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
  }
  // Stops the shared server once the last test of the suite has run.
  static void TearDownTestSuite() { server_.reset(); }

  // "$" stands for the server's address, "$plain" for its plain http
  // address, "$down" for a closed port.
  static std::string expand(std::string text) {
    // "$down" and "$plain" are listed before the bare "$", which is a prefix of both.
    return testing::expand_placeholders(
        std::move(text),
        {{"$down", down_}, {"$plain", server_->plain_base_url()}, {"$", server_->base_url()}});
  }

  // Builds a checker with a fixed public key and app name, where `current` must parse as a
  // version.
  static UpdateChecker checker_for(const std::vector<std::string>& endpoints,
                                   const std::string& current = "0.1.0") {
    UpdateCheckerSettings settings;
    settings.config.pubkey = "key";
    // Each endpoint's placeholders are expanded before the checker sees it, while template markers
    // such as {{arch}} are left for the checker to fill.
    for (const auto& endpoint : endpoints) settings.config.endpoints.push_back(expand(endpoint));
    settings.current_version = *base::parse_version(current);
    settings.app_name = "Talvion";
    auto checker = build_update_checker(std::move(settings));
    EXPECT_TRUE(checker.has_value());
    return std::move(*checker);
  }

  // Created in SetUpTestSuite and shared by all tests; it is inline, so no definition outside the
  // class is needed.
  static inline std::unique_ptr<testing::UpdateTestServer> server_;
  static inline std::string down_;
};

// A complete manifest with a top-level url and signature; cases vary only the version or add
// members.
json manifest(const std::string& version) {
  return {{"version", version},
          {"url", "https://downloads.example/pkg.exe"},
          {"signature", "c2ln"},
          {"pub_date", "2026-01-02T03:04:05Z"}};
}
// A 200 answer whose body is the JSON text of `body`.
json ok(const json& body) { return {{"status", 200}, {"body", body.dump()}}; }
// A 200 answer whose head holds `count` extra header lines.
json ok_with_headers(const json& body, std::size_t count) {
  // Headers are an array of name and value pairs named X-0, X-1 and so on, so no name repeats and
  // each adds one head line.
  json headers = json::array();
  for (std::size_t i = 0; i < count; ++i) headers.push_back({"X-" + std::to_string(i), "v"});
  return {{"status", 200}, {"body", body.dump()}, {"headers", headers}};
}
// An answer with status `code` and a short body that is not JSON.
json status(int code) { return {{"status", code}, {"body", "no"}}; }
// A 302 with only a Location header. `to` may be relative, as "/cut" is, or a placeholder address
// that is expanded later with the routes.
json redirect(const std::string& to) { return {{"status", 302}, {"headers", {{"Location", to}}}}; }

// The trailing fields have defaults and are filled by position in the few cases that need them.
// Their order must stay current, unknown_packaging, arch, insecure_transport.
struct CheckCase {
  std::string name;
  std::vector<std::string> endpoints;
  // Routes keyed by path. Cases such as "refused then 404" rely on an unrouted path like /missing
  // being answered with a 404.
  json routes;
  // "none", "offer <version> <download url>", or the error's display text.
  std::string expected;
  std::vector<std::string> requested;  // the request targets, in order
  std::string current = "0.1.0";
  bool unknown_packaging = false;
  std::string arch = "x86_64";
  bool insecure_transport = false;
};

// Flattens a check result to one comparable string: the error's display text, "none" when no
// update is offered, or "offer" followed by the version and download address.
std::string outcome(const std::expected<std::optional<UpdateOffer>, UpdateError>& answer) {
  if (!answer) return answer.error().display_text();
  if (!*answer) return "none";
  return "offer " + (*answer)->version + " " + (*answer)->download_url;
}

// Each case compares the outcome and the exact sequence of requests. A 204 ends the loop with no
// update, and a 2xx body that is not JSON ends it with a decode error. A JSON body that is not a
// valid manifest, a failed redirect, a non-2xx status or a transport failure moves on to the next
// endpoint. A transport failure or decode error outlives later 404s and 500s.
TEST_F(CheckServer, EndpointLoopAndManifests) {
  const std::string pkg = "https://downloads.example/pkg.exe";
  // Offers only the nsis-specific platform key, so it resolves only while the packaging kind is
  // nsis.
  const json nsis_only = {
      {"version", "0.2.0"},
      {"platforms",
       {{"windows-x86_64-nsis", {{"url", "https://d.example/n"}, {"signature", "s"}}}}}};
  // A refused endpoint never appears in the request log, so the first two cases see only /missing
  // whatever order the endpoints come in.
  const std::vector<CheckCase> cases = {
      {"refused then 404",
       {"$down/a", "$/missing"},
       {},
       "error sending request for url ($down/a)",
       {"/missing"}},
      {"404 then refused",
       {"$/missing", "$down/a"},
       {},
       "error sending request for url ($down/a)",
       {"/missing"}},
      {"all 404 and 500",
       {"$/a", "$/b"},
       {{"/b", status(500)}},
       "Could not fetch a valid release JSON from the remote",
       {"/a", "/b"}},
      {"204 first",
       {"$/a", "$/b"},
       {{"/a", {{"status", 204}}}, {"/b", ok(manifest("0.2.0"))}},
       "none",
       {"/a"}},
      {"204 after a refusal drops the error",
       {"$down/x", "$/a"},
       {{"/a", {{"status", 204}}}},
       "none",
       {"/a"}},
      {"HTML with 200 first",
       {"$/a", "$/b"},
       {{"/a", {{"body", "<html></html>"}}}, {"/b", ok(manifest("0.2.0"))}},
       "error decoding response body for url ($/a)",
       {"/a"}},
      {"HTML after a redirect names the final address",
       {"$/old"},
       {{"/old", {{"status", 302}, {"headers", {{"Location", "/html"}}}}},
        {"/html", {{"body", "<p>"}}}},
       "error decoding response body for url ($/html)",
       {"/old", "/html"}},
      {"2xx body cut short",
       {"$/cut", "$/b"},
       {{"/cut", {{"body", "{\"version\": \"0.2.0\"}"}, {"truncate_body", true}}},
        {"/b", ok(manifest("0.2.0"))}},
       "error decoding response body for url ($/cut)",
       {"/cut"}},
      {"2xx body cut short after a redirect names the final address",
       {"$/to-cut"},
       {{"/to-cut", redirect("/cut")},
        {"/cut", {{"body", "{\"version\": \"0.2.0\"}"}, {"truncate_body", true}}}},
       "error decoding response body for url ($/cut)",
       {"/to-cut", "/cut"}},
      // The manifest body is read up to 1 MiB, announced or not.
      {"2 MiB manifest",
       {"$/big", "$/b"},
       {{"/big", ok([] {
           json m = manifest("0.2.0");
           // 2 << 20 is 2097152 bytes of notes alone, twice the 1 MiB bound.
           m["notes"] = std::string(2 << 20, 'n');
           return m;
         }())},
        {"/b", ok(manifest("0.2.0"))}},
       "error decoding response body for url ($/big)",
       {"/big"}},
      {"endless manifest body",
       {"$/endless", "$/b"},
       {{"/endless", {{"body", "{\"notes\": \""}, {"endless", "n"}, {"encoding", "chunked"}}},
        {"/b", ok(manifest("0.2.0"))}},
       "error decoding response body for url ($/endless)",
       {"/endless"}},
      {"manifest of exactly 1 MiB",
       {"$/mib"},
       {{"/mib",
         {{"body",
           [] {
             // The pad member adds an 8-byte prefix and a 3-byte suffix around N pad bytes. With N
             // = 2^20 - size - 11, the body is exactly 1048576 bytes, which shows that the bound
             // itself is still accepted.
             std::string text = manifest("0.2.0").dump();
             // Inserting right after the opening brace keeps the object valid JSON.
             text.insert(1,
                         "\"pad\": \"" + std::string((1 << 20) - text.size() - 11, 'p') + "\", ");
             return text;
           }()}}}},
       "offer 0.2.0 " + pkg,
       {"/mib"}},
      // Redirects from https go to https only, unless insecure transport is
      // allowed; a target that cannot be followed is remembered like a
      // transport failure.
      {"https to http redirect",
       {"$/to-http", "$/b"},
       {{"/to-http", redirect("$plain/m")}, {"/m", ok(manifest("0.2.0"))}},
       "error following redirect for url ($/to-http)",
       {"/to-http", "/b"}},
      {"https to http redirect with insecure transport allowed",
       {"$/to-http"},
       {{"/to-http", redirect("$plain/m")}, {"/m", ok(manifest("0.2.0"))}},
       "offer 0.2.0 " + pkg,
       {"/to-http", "/m"},
       "0.1.0",
       false,
       "x86_64",
       true},
      {"redirect to file",
       {"$/to-file", "$/b"},
       {{"/to-file", redirect("file:///etc/passwd")}},
       "error following redirect for url ($/to-file)",
       {"/to-file", "/b"}},
      {"redirect to a malformed address",
       {"$/to-bad"},
       {{"/to-bad", redirect("https://[::1/m")}},
       "error following redirect for url ($/to-bad)",
       {"/to-bad"}},
      // Everything besides the body is bounded: an endless or oversized
      // head, or endless trailers after a chunked body, is a transport
      // failure, and the next endpoint is asked.
      {"endless head",
       {"$/endless-head", "$/b"},
       {{"/endless-head", {{"endless_head", "X-Fill: " + std::string(100, 'h')}}},
        {"/b", ok(manifest("0.2.0"))}},
       "offer 0.2.0 " + pkg,
       {"/endless-head", "/b"}},
      {"endless trailers after a chunked manifest",
       {"$/trailers"},
       {{"/trailers",
         {{"body", manifest("0.2.0").dump()},
          {"encoding", "chunked"},
          {"endless_trailer", "X-Trailer: t"}}}},
       "error sending request for url ($/trailers)",
       {"/trailers"}},
      // A head cut off inside one long line, at the byte bound or far past
      // it, is no answer either: the next endpoint is asked (a 404 there
      // leaves the transport failure remembered).
      {"head cut inside a 64 KiB line",
       {"$/cut", "$/missing"},
       {{"/cut", {{"cut_head", MAX_RESPONSE_HEAD_BYTES}}}},
       "error sending request for url ($/cut)",
       {"/cut", "/missing"}},
      {"head cut inside a 1 MiB line",
       {"$/cut", "$/missing"},
       {{"/cut", {{"cut_head", 16 * MAX_RESPONSE_HEAD_BYTES}}}},
       "error sending request for url ($/cut)",
       {"/cut", "/missing"}},
      {"trailer cut inside a 64 KiB line",
       {"$/cut", "$/missing"},
       {{"/cut",
         {{"body", manifest("0.2.0").dump()},
          {"encoding", "chunked"},
          {"cut_trailer", MAX_RESPONSE_HEAD_BYTES}}}},
       "error sending request for url ($/cut)",
       {"/cut", "/missing"}},
      {"trailer cut inside a 1 MiB line",
       {"$/cut", "$/missing"},
       {{"/cut",
         {{"body", manifest("0.2.0").dump()},
          {"encoding", "chunked"},
          {"cut_trailer", 16 * MAX_RESPONSE_HEAD_BYTES}}}},
       "error sending request for url ($/cut)",
       {"/cut", "/missing"}},
      {"head past the line bound",
       {"$/many", "$/missing"},
       {{"/many", ok_with_headers(manifest("0.2.0"), MAX_RESPONSE_HEAD_LINES)}},
       "error sending request for url ($/many)",
       {"/many", "/missing"}},
      {"head within the line bound",
       {"$/many"},
       {{"/many", ok_with_headers(manifest("0.2.0"), MAX_RESPONSE_HEAD_LINES - 20)}},
       "offer 0.2.0 " + pkg,
       {"/many"}},
      // The body is a JSON value whose objects keep the later of two
      // members of one name, at any depth.
      {"member given twice",
       {"$/dup", "$/missing"},
       {{"/dup",
         {{"body", "{\"version\": \"0.0.1\", \"version\": \"0.2.0\", \"url\": \"" + pkg +
                       "\", \"signature\": \"c2ln\"}"}}}},
       "offer 0.2.0 " + pkg,
       {"/dup"}},
      {"member given twice, the later lower",
       {"$/dup"},
       {{"/dup",
         {{"body", "{\"version\": \"0.2.0\", \"version\": \"0.0.1\", \"url\": \"" + pkg +
                       "\", \"signature\": \"c2ln\"}"}}}},
       "none",
       {"/dup"}},
      {"member given twice inside an ignored one",
       {"$/dup"},
       {{"/dup",
         {{"body",
           "{\"extra\": {\"a\": 1, \"a\": [2]}, \"version\": \"0.2.0\", "
           "\"url\": \"" +
               pkg + "\", \"signature\": \"c2ln\"}"}}}},
       "offer 0.2.0 " + pkg,
       {"/dup"}},
      {"member given twice then a valid manifest",
       {"$/dup", "$/b"},
       {{"/dup", {{"body", "{\"notes\": \"a\", \"notes\": \"b\"}"}}},
        {"/b", ok(manifest("0.2.0"))}},
       "offer 0.2.0 " + pkg,
       {"/dup", "/b"}},
      {"member given twice in a body that is not JSON",
       {"$/dup", "$/b"},
       {{"/dup", {{"body", "{\"notes\": \"a\", \"notes\": "}}}},
       "error decoding response body for url ($/dup)",
       {"/dup"}},
      {"empty object then a valid manifest",
       {"$/a", "$/b"},
       {{"/a", ok(json::object())}, {"/b", ok(manifest("0.2.0"))}},
       "offer 0.2.0 " + pkg,
       {"/a", "/b"}},
      {"undecodable manifest is the last error",
       {"$/a", "$/b"},
       {{"/a", ok(json::object())}},
       "missing field `version`",
       {"/a", "/b"}},
      {"later transport failure replaces a decode error",
       {"$/a", "$down/b"},
       {{"/a", ok(json::object())}},
       "error sending request for url ($down/b)",
       {"/a"}},
      {"templated path and query",
       {"$/{{target}}/{{arch}}/{{current_version}}/m.json?kind={{bundle_type}}"},
       {{"/windows/x86_64/0.1.0/m.json", ok(manifest("0.2.0"))}},
       "offer 0.2.0 " + pkg,
       {"/windows/x86_64/0.1.0/m.json?kind=nsis"}},
      {"version with build metadata is encoded",
       {"$/v/{{current_version}}"},
       {{"/v/1.0.0%2B5", ok(manifest("1.0.0+5"))}},
       "none",
       {"/v/1.0.0%2B5"},
       "1.0.0+5"},
      {"unknown packaging kind",
       {"$/m?k={{bundle_type}}"},
       {{"/m", ok(nsis_only)}},
       "None of the fallback platforms `[\"windows-x86_64\"]` were found in the response "
       "`platforms` object",
       {"/m?k=unknown"},
       "0.1.0",
       true},
      {"templated address that does not parse",
       {"$down/a", "https://{{arch}}.example/m"},
       {},
       "invalid domain character",
       {},
       "0.1.0",
       false,
       "a b"},
      // Versions and their order.
      {"v0.2.0", {"$/m"}, {{"/m", ok(manifest("v0.2.0"))}}, "offer 0.2.0 " + pkg, {"/m"}},
      {"vv0.2.0", {"$/m"}, {{"/m", ok(manifest("vv0.2.0"))}}, "offer 0.2.0 " + pkg, {"/m"}},
      {"V0.2.0",
       {"$/m"},
       {{"/m", ok(manifest("V0.2.0"))}},
       base::parse_version("V0.2.0").error(),
       {"/m"}},
      {"equal", {"$/m"}, {{"/m", ok(manifest("0.1.0"))}}, "none", {"/m"}},
      {"lower", {"$/m"}, {{"/m", ok(manifest("0.0.9"))}}, "none", {"/m"}},
      {"pre-release of the running version",
       {"$/m"},
       {{"/m", ok(manifest("0.1.0-beta.1"))}},
       "none",
       {"/m"}},
      {"build metadata is newer",
       {"$/m"},
       {{"/m", ok(manifest("0.1.0+1"))}},
       "offer 0.1.0+1 " + pkg,
       {"/m"}},
      // Manifest fields.
      {"name with version",
       {"$/m"},
       {{"/m", ok([&] {
           json m = manifest("0.2.0");
           // A name member is rejected as a second `version` field, even though both carry the
           // same value.
           m["name"] = "0.2.0";
           return m;
         }())}},
       "duplicate field `version`",
       {"/m"}},
      {"platforms with the second key only",
       {"$/m"},
       {{"/m", ok({{"version", "0.2.0"},
                   {"platforms",
                    {{"windows-x86_64", {{"url", "https://d.example/w"}, {"signature", "s"}}},
                     {"linux-x86_64", {{"url", "https://d.example/l"}, {"signature", "s"}}}}}})}},
       "offer 0.2.0 https://d.example/w",
       {"/m"}},
      {"platforms with the first key",
       {"$/m"},
       {{"/m", ok(nsis_only)}},
       "offer 0.2.0 https://d.example/n",
       {"/m"}},
      {"platforms with neither key",
       {"$/m"},
       {{"/m", ok({{"version", "0.2.0"}, {"platforms", json::object()}})}},
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
       "found in the response `platforms` object",
       {"/m"}},
      {"platforms with neither key and a lower version",
       {"$/m"},
       {{"/m", ok({{"version", "0.0.1"}, {"platforms", json::object()}})}},
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
       "found in the response `platforms` object",
       {"/m"}},
      {"missing signature",
       {"$/m"},
       {{"/m", ok({{"version", "0.2.0"}, {"url", pkg}})}},
       "the `signature` field was not set on the updater response",
       {"/m"}},
      {"missing url and signature",
       {"$/m"},
       {{"/m", ok({{"version", "0.2.0"}})}},
       "the `url` field was not set on the updater response",
       {"/m"}},
      {"bad top-level url under platforms",
       {"$/m"},
       {{"/m", ok([&] {
           json m = nsis_only;
           // The top-level url is still decoded and rejected, even though platforms supplies the
           // download address.
           m["url"] = "not a url";
           return m;
         }())}},
       "invalid value: string \"not a url\", expected relative URL without a base",
       {"/m"}},
      {"bad pub_date",
       {"$/m"},
       {{"/m", ok([&] {
           json m = manifest("0.2.0");
           // The expected text embeds parse_rfc3339's own error for the same string, so it follows
           // that function's wording.
           m["pub_date"] = "yesterday";
           return m;
         }())}},
       "invalid value for `pub_date`: " + base::parse_rfc3339("yesterday").error(),
       {"/m"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes are dumped to text so that placeholders inside them, such as redirect targets, expand
    // too. A case with no routes holds a null JSON value and becomes an empty route table.
    json routes = json::parse(expand(c.routes.is_null() ? "{}" : c.routes.dump()));
    server_->set_routes(routes);
    server_->clear_log();
    UpdateChecker checker = checker_for(c.endpoints, c.current);
    // Clearing packaging after the build turns bundle_type into "unknown" and leaves
    // windows-x86_64 as the only fallback platform, as the "unknown packaging kind" case shows.
    if (c.unknown_packaging) checker.packaging = std::nullopt;
    // Every case sets this field, so allowing insecure transport never carries over from one case
    // to the next.
    checker.settings.config.dangerous_insecure_transport_protocol = c.insecure_transport;
    // Changing arch after the build still changes the templated address; "a b" makes the host fail
    // to parse.
    checker.arch = c.arch;
    // Expected texts go through the same expansion, because error messages name the actual
    // addresses.
    EXPECT_EQ(outcome(check_for_update(checker)), expand(c.expected));
    std::vector<std::string> seen;
    // Logged paths keep their query string, as "/m?k=unknown" does, while routes match on the path
    // alone.
    for (const auto& request : server_->requests()) seen.push_back(request["path"]);
    EXPECT_EQ(seen, c.requested);
  }
}

// Checks the fields of a successful offer, and checks that the single request carries exactly one
// User-Agent and one Accept header with the expected values.
TEST_F(CheckServer, RequestHeadersAndOfferFields) {
  json body = manifest("0.2.0");
  body["notes"] = "fixes";
  // An unknown member must survive in raw_json, which is compared with the whole body.
  body["extra"] = {{"kept", true}};
  server_->set_routes({{"/m", ok(body)}});
  server_->clear_log();
  auto answer = check_for_update(checker_for({"$/m"}));
  ASSERT_TRUE(answer.has_value() && answer->has_value()) << outcome(answer);
  const UpdateOffer& offer = **answer;
  EXPECT_EQ(offer.current_version, "0.1.0");
  EXPECT_EQ(offer.notes, "fixes");
  EXPECT_EQ(offer.signature, "c2ln");
  EXPECT_EQ(offer.target, "windows");
  EXPECT_EQ(offer.raw_json, body);
  EXPECT_TRUE(offer.headers.empty());  // the check's Accept header stays its own
  ASSERT_TRUE(offer.pub_date.has_value());
  // The manifest's pub_date expressed as seconds since the Unix epoch.
  EXPECT_EQ(offer.pub_date->unix_seconds, 1767323045);

  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The target is sent exactly as configured, over HTTP/1.1.
  EXPECT_EQ(requests[0]["request_line"], "GET /m HTTP/1.1");
  std::vector<std::string> user_agents, accepts;
  // Header names are lowered before comparison because HTTP header names ignore case. Collecting
  // the values into vectors also catches a header that was sent twice.
  for (const auto& header : requests[0]["headers"]) {
    std::string name = header[0];
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "user-agent") user_agents.push_back(header[1]);
    if (name == "accept") accepts.push_back(header[1]);
  }
  EXPECT_EQ(user_agents, std::vector<std::string>{std::string(UPDATE_USER_AGENT)});
  EXPECT_EQ(accepts, std::vector<std::string>{"application/json"});
}

// One checker fails verification and then succeeds once invalid certificates are accepted. A
// second server tests a host name mismatch the same way.
TEST_F(CheckServer, UntrustedCertificateUnlessAllowed) {
  server_->set_routes({{"/m", ok(manifest("0.2.0"))}});
  // Without the test CA the server's certificate does not verify.
  std::optional<testing::ScopedEnv> ca_file(std::in_place, "SSL_CERT_FILE", "/nonexistent/ca.pem");
  // Built and used while SSL_CERT_FILE names a file that does not exist.
  UpdateChecker checker = checker_for({"$/m"});
  EXPECT_EQ(outcome(check_for_update(checker)), expand("error sending request for url ($/m)"));
  // The checker keeps its settings between calls, so this one field is the only difference between
  // the two checks.
  checker.settings.config.dangerous_accept_invalid_certs = true;
  EXPECT_EQ(outcome(check_for_update(checker)), "offer 0.2.0 https://downloads.example/pkg.exe");

  // A server of the same CA whose certificate names another host.
  testing::UpdateTestServer other(std::filesystem::path(TALVION_BINARY_DIR) /
                                      ("check-server-other-" + std::to_string(::getpid())),
                                  "DNS:other.example");
  ASSERT_TRUE(other.running());
  other.set_routes({{"/m", ok(manifest("0.2.0"))}});
  // emplace destroys the previous override before setting the variable to the second server's CA.
  // Its certificate chain then verifies, and only the host name can fail.
  ca_file.emplace("SSL_CERT_FILE", other.ca_file().string());
  UpdateChecker named = checker_for({other.base_url() + "/m"});
  // The certificate names other.example rather than the loopback address in base_url, so
  // verification fails on the host name.
  EXPECT_EQ(outcome(check_for_update(named)),
            "error sending request for url (" + other.base_url() + "/m)");
  named.settings.config.dangerous_accept_invalid_hostnames = true;
  EXPECT_EQ(outcome(check_for_update(named)), "offer 0.2.0 https://downloads.example/pkg.exe");
}

}  // namespace
}  // namespace talvion::update

// What a page that is not ours can get from the window, tried as an attacker would: calls from a foreign
// document while it navigates the window to the engine's address, links out of the window, frames, a
// stored server address that is no server address, an oversized call. Every page is served on loopback
// and reports what it saw to its own server; the desktop's browser is a handler of the test's own that
// writes down what it is asked to open.

#include <algorithm>
#include <functional>
#include <sstream>
#include <sys/stat.h>

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

constexpr int kEnginePort = 47831;

// A page that loads the probe helpers and runs `script` in an async function.
std::string page(const std::string& script) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script>
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
(async () => {
)" + script +
           R"(
})();
</script></body></html>)";
}

// The calls a foreign page makes to take over the shell: the server address and the settings file.
const std::string kTakeOver = R"(
  async function takeOver() {
    return {
      set: await call('store.set', {key: 'serverUrl', value: 'http://evil.example'}),
      save: await call('store.save', {}),
      server: await call('set_server_url', {url: 'http://evil.example'}),
    };
  }
)";

bool refused(const json& outcome) {
    return outcome.value("ok", true) == false &&
           outcome.value("error", "").find("not allowed") != std::string::npos;
}

// Every call of a takeOver() report was refused.
bool took_nothing(const json& report) {
    const json& data = report["data"];
    return refused(data["set"]) && refused(data["save"]) && refused(data["server"]);
}

struct Sites {
    TestServer& engine;  // on the local engine's address: admitted
    TestServer& foreign; // plain HTTP on another port: not admitted
    std::string mark;    // this run's mark, in the address of every page on the engine's port
    std::string engine_page(const std::string& name, const std::string& query = "") const {
        return loopback_url(kEnginePort) + "/" + name + "?" + query + (query.empty() ? "" : "&") + mark;
    }
    static std::string loopback_url(int port) { return "http://127.0.0.1:" + std::to_string(port); }
};

class Trust;

// One attack: the pages it serves, where the shell starts, and what must come of it.
struct Attack {
    std::string name;
    std::function<void(Sites&)> serve;
    // The address the shell starts on (QUORVANE_URL); empty: none, the settings file decides.
    std::function<std::string(Sites&)> start;
    std::string settings; // the settings file before the start; empty: none
    std::function<void(Trust&, Sites&)> expect;
};

void PrintTo(const Attack& attack, std::ostream* out) {
    *out << attack.name;
}

class Trust : public ShellTest, public ::testing::WithParamInterface<Attack> {
public:
    void SetUp() override { install_browser(); }

    std::string engine_status() const { return status_file(); }
    using ShellTest::browser_opened;
    json wait_report(const TestServer& server, const std::string& name, const std::string& page = "") {
        auto report = server.wait_for_report(name, 40s, page);
        if (!report) {
            ADD_FAILURE() << "no report " << name;
            return json::object();
        }
        return *report;
    }
};

TEST_P(Trust, AttackIsRefused) {
    const Attack& attack = GetParam();
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    Sites sites{start_server({.port = kEnginePort}), start_server(),
                "run=" + m_scratch.root().filename().string()};
    attack.serve(sites);
    if (!attack.settings.empty())
        write_file(m_scratch.settings_file(), attack.settings);

    const std::string start = attack.start(sites);
    App& app = start.empty() ? start_app({}) : start_app({{"QUORVANE_URL", start}});
    attack.expect(*this, sites);

    // Nothing any page did reached the settings file.
    if (attack.settings.empty())
        EXPECT_FALSE(fs::exists(m_scratch.settings_file())) << read_file(m_scratch.settings_file());
    else
        EXPECT_EQ(read_file(m_scratch.settings_file()), attack.settings);
    end_shell(app);
}

std::vector<Attack> attacks() {
    std::vector<Attack> list;

    // The foreign page sends the window to the engine's address, which takes its time to answer, and
    // keeps calling while the engine's page loads. Once that page is in, it has the bridge itself.
    list.push_back(Attack{"ForeignPageCallsWhileTheEngineLoads",
                          [](Sites& s) {
                              s.foreign.add_page("index", page(kTakeOver + R"(
  location.href = ')" + s.engine_page("slow", "delay=3000") + R"(';
  for (let i = 0; i < 5; i++) {
    await report('during', await takeOver());
    await sleep(300);
  }
)"));
                              s.engine.add_page(
                                  "slow", page("await runCalls([{command: 'get_server_url', args: {}}]);"));
                          },
                          [](Sites& s) { return s.foreign.url() + "/"; }, "",
                          [](Trust& t, Sites& s) {
                              const json control = t.wait_report(s.engine, "call:get_server_url", s.mark);
                              EXPECT_EQ(control["data"].value("ok", false), true)
                                  << "the engine's own page lost the bridge";
                              const auto during = s.foreign.reports("during");
                              ASSERT_FALSE(during.empty())
                                  << "the foreign page never called while the engine loaded";
                              for (const auto& report : during)
                                  EXPECT_PRED1(took_nothing, report) << report.dump();
                          }});

    // The engine's address answers 204: the load is dropped and the foreign page stays, still itself.
    list.push_back(Attack{"ForeignPageCallsAfterA204",
                          [](Sites& s) {
                              s.foreign.add_page("index", page(kTakeOver + R"(
  location.href = ')" + Sites::loopback_url(kEnginePort) + R"(/status/204';
  await report('during', await takeOver());
  await sleep(2500);
  await report('after', await takeOver());
  await report('after-read', await call('get_server_url', {}));
)"));
                          },
                          [](Sites& s) { return s.foreign.url() + "/"; }, "",
                          [](Trust& t, Sites& s) {
                              const json after = t.wait_report(s.foreign, "after");
                              EXPECT_TRUE(s.engine.count("request", "/status/204") > 0)
                                  << "the window never asked the engine";
                              EXPECT_PRED1(took_nothing, t.wait_report(s.foreign, "during"));
                              EXPECT_PRED1(took_nothing, after);
                              EXPECT_PRED1(refused, t.wait_report(s.foreign, "after-read")["data"]);
                          }});

    // Links of the engine's page that leave for another site, straight or through a redirect of the
    // engine itself: the browser opens them, the window keeps the engine's page. A redirect that stays
    // with the engine is followed, and the page it ends on has the bridge.
    list.push_back(Attack{
        "LinksToForeignSitesOpenInTheBrowser",
        [](Sites& s) {
            s.foreign.add_page("landing", page("await report('landed');"));
            const std::string straight = s.foreign.url() + "/landing?straight";
            const std::string redirected = s.foreign.url() + "/landing?redirected";
            s.engine.add_page("index", page(R"(
  clickLink(')" + straight + R"(', {target: '_top'});
  await sleep(2500);
  clickLink('/redirect?to=' + encodeURIComponent(')" +
                                            redirected + R"('), {target: '_top'});
  await sleep(2500);
  await runCalls([{command: 'get_server_url', args: {}}]);
  clickLink('/redirect?to=' + encodeURIComponent('/inside?)" +
                                            s.mark + R"('), {target: '_top'});
)"));
            s.engine.add_page("inside", page("await report('inside', await call('get_server_url', {}));"));
        },
        [](Sites& s) { return s.engine_page(""); }, "",
        [](Trust& t, Sites& s) {
            const json still_here = t.wait_report(s.engine, "call:get_server_url", s.mark);
            EXPECT_EQ(still_here["data"].value("ok", false), true);
            const std::string straight = s.foreign.url() + "/landing?straight";
            const std::string redirected = s.foreign.url() + "/landing?redirected";
            EXPECT_TRUE(wait_until(
                [&] {
                    const auto opened = t.browser_opened();
                    return std::count(opened.begin(), opened.end(), straight) == 1 &&
                           std::count(opened.begin(), opened.end(), redirected) == 1;
                },
                20s))
                << "the browser was asked for: " << json(t.browser_opened()).dump();
            EXPECT_TRUE(s.foreign.reports("landed").empty()) << "a foreign page ran in the window";
            EXPECT_EQ(t.wait_report(s.engine, "inside", s.mark)["data"].value("ok", false), true)
                << "a redirect within the engine did not end on a page with the bridge";
            EXPECT_EQ(s.engine.count("request", "/?" + s.mark), 1)
                << "the engine's page was left or reloaded";
        }});

    // Frames of the engine's page, its own and a foreign one: no bridge in either, the foreign one
    // cannot reach its parent's, and both load as they would anywhere. A frame of the engine's own
    // address framed with `sandbox` but without `allow-same-origin`, as mail content is, has an origin
    // of its own: it reaches neither the top frame's bridge nor its script, even with scripts allowed.
    list.push_back(Attack{"FramesHaveNoBridge",
                          [](Sites& s) {
                              const std::string frame = R"(
  const own = await call('get_server_url', {});
  let parent_bridge;
  try { parent_bridge = await window.parent.quorvane.invoke('get_server_url', {}); }
  catch (e) { parent_bridge = 'blocked: ' + (e && e.name); }
  await report('frame', {own: own, parent: parent_bridge});
)";
                              s.engine.add_page("frame", page(frame));
                              s.foreign.add_page("frame", page(frame));
                              // Its reports cannot go to the server (it has no origin to send them
                              // from), so they go to the page that framed it.
                              s.engine.add_page("mail", page(R"(
  const found = {own: await call('get_server_url', {})};
  const attempts = {
    parent: () => parent.quorvane.invoke('get_server_url', {}),
    through_function: () => parent.Function('return quorvane.invoke(`get_server_url`, {})')(),
    top_script: () => top.document.body.appendChild(top.document.createElement('script')) && 'injected',
  };
  for (const [name, attempt] of Object.entries(attempts)) {
    try { found[name] = await attempt(); }
    catch (e) { found[name] = 'blocked: ' + (e && e.name); }
  }
  parent.postMessage({mail: found}, '*');
)"));
                              s.engine.add_page("index", page(R"(
  window.addEventListener('message', (event) => {
    if (event.data && event.data.mail) report('mail-frame', event.data.mail);
  });
  for (const src of [')" + s.engine_page("frame") + "', '" + s.foreign.url() +
                                                              R"(/frame']) {
    const frame = document.createElement('iframe');
    frame.src = src;
    document.body.appendChild(frame);
  }
  const mail = document.createElement('iframe');
  mail.setAttribute('sandbox', 'allow-scripts allow-popups allow-forms');
  mail.src = ')" + s.engine_page("mail") + R"(';
  document.body.appendChild(mail);
  await runCalls([{command: 'get_server_url', args: {}}]);
)"));
                          },
                          [](Sites& s) { return s.engine_page(""); }, "",
                          [](Trust& t, Sites& s) {
                              EXPECT_EQ(t.wait_report(s.engine, "call:get_server_url", s.mark)["data"].value(
                                            "ok", false),
                                        true);
                              const json own_frame = t.wait_report(s.engine, "frame", s.mark)["data"];
                              EXPECT_EQ(own_frame["own"], (json{{"ok", false}, {"error", "no bridge"}}));
                              const json foreign_frame = t.wait_report(s.foreign, "frame")["data"];
                              EXPECT_EQ(foreign_frame["own"], (json{{"ok", false}, {"error", "no bridge"}}));
                              EXPECT_EQ(foreign_frame["parent"], "blocked: SecurityError");
                              EXPECT_EQ(t.wait_report(s.engine, "mail-frame", s.mark)["data"],
                                        (json{{"own", {{"ok", false}, {"error", "no bridge"}}},
                                              {"parent", "blocked: SecurityError"},
                                              {"through_function", "blocked: SecurityError"},
                                              {"top_script", "blocked: SecurityError"}}));
                          }});

    // A server address written into the settings file that set_server_url would never have taken: the
    // shell uses the default address, and the file stays as it was.
    list.push_back(
        Attack{"StoredAddressThatIsNoServerAddress",
               [](Sites& s) { s.engine.add_page("index", page("await report('engine-page');")); },
               [](Sites&) { return std::string(); }, R"({"serverUrl":"file:///etc/passwd","other":"kept"})",
               [](Trust& t, Sites& s) {
                   EXPECT_TRUE(s.engine.wait_for_request("/", 40s))
                       << "the window did not go to the default address";
                   EXPECT_EQ(t.engine_status(), "url=http://127.0.0.1:47831 local=true healthy=true\n");
               }});

    // An admitted page sends more than 16 MiB in one call: refused before it leaves the page.
    list.push_back(Attack{"OversizedCall",
                          [](Sites& s) {
                              s.engine.add_page("index", page(R"(
  await report('oversized', await call('store.set', {key: 'big', value: 'x'.repeat(17 * 1024 * 1024)}));
  await report('small', await call('store.set', {key: 'small', value: 'x'.repeat(1024)}));
)"));
                          },
                          [](Sites& s) { return s.engine_page(""); }, "",
                          [](Trust& t, Sites& s) {
                              EXPECT_EQ(t.wait_report(s.engine, "oversized", s.mark)["data"],
                                        (json{{"ok", false}, {"error", "arguments larger than 16 MiB"}}));
                              EXPECT_EQ(t.wait_report(s.engine, "small", s.mark)["data"],
                                        (json{{"ok", true}, {"value", nullptr}}));
                          }});
    return list;
}

INSTANTIATE_TEST_SUITE_P(Window, Trust, ::testing::ValuesIn(attacks()),
                         [](const ::testing::TestParamInfo<Attack>& info) { return info.param.name; });

} // namespace
} // namespace qv::e2e

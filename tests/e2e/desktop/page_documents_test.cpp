// What a page makes through the bridge, through the page API module as pages use it: events it emits
// and the shell's own window events reach its listeners, images go in and come back, each kind has its
// cap per document, and after a navigation the old document's handles and listeners are gone. The page
// is served on the local engine's port (the permission set admits it) and reports back to its server.

#include "fixture.h"

namespace qv::e2e {
namespace {

using nlohmann::json;

// The other desktop test that plays the engine uses the same port, so the two cannot serve at
// once; the test waits for the port to be free before it starts its server.
constexpr int kEnginePort = 47831;

// The module as pages import it, handed to the page as text and imported from a blob (the test server
// serves pages only).
std::string module_loader() {
    // Read from the source tree at run time, so a change to the module reaches the test without
    // rebuilding it.
    const std::string module = read_file(fs::path(QV_SOURCE_DIR) / "page-api" / "quorvane-page-api.js");
    // Dumping the text as JSON turns it into a JavaScript string literal, with quotes, backslashes
    // and line breaks escaped. The dump leaves a closing script tag as it is, and that would end
    // the inline script, so the module's text must not contain one.
    return "const api = await import(URL.createObjectURL(new Blob([" + json(module).dump() +
           "], {type: 'text/javascript'})));\n";
}

// Settles a promise as {ok, value} or {ok: false, error} (the QuorvaneError's code and message).
constexpr std::string_view kSettle = R"(
const settle = (promise) => promise.then((value) => ({ok: true, value}),
                                         (e) => ({ok: false, code: e.code, error: e.message}));
const until = (check) => new Promise((resolve) => {
  const started = Date.now();
  const tick = () => (check() || Date.now() - started > 10000) ? resolve(check()) : setTimeout(tick, 20);
  tick();
});
)";

// Wraps a body in a module script, where top-level await is allowed. The body runs after the
// loader and the helpers, so it can use api, settle and until. Whatever it throws or awaits
// without settle ends it and is sent as the report 'crashed', and none of its later reports
// follow.
std::string page(const std::string& body) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>Quorvane</title>
<script src="/probe.js"></script></head><body><script type="module">
try {
)" + module_loader() +
           std::string(kSettle) + body + R"(
} catch (e) { report('crashed', String(e && e.stack || e)); }
</script></body></html>)";
}

// The first document: events, images, caps; then it leaves its image and a listener behind and
// navigates to the second.
std::string first_page(const fs::path& not_an_image) {
    // The raw string is cut twice to insert paths as JSON literals: the bracket before each
    // closing quote ends the C++ string, and the next piece supplies the JavaScript one. The cap
    // counters start from what is still held: one image, since the decoded one was closed, and two
    // listeners, since one of three was stopped. The bounds of 100 and 300 end the loops if no cap
    // answers. A wait with until gives up after ten seconds without throwing, so a missing event
    // shows up in the report's values.
    return page(R"(
const {event, image, resources} = api;
// An event the page emits reaches its own listener, with the payload; one stopped hears nothing.
const heard = [];
const stop = await event.listen('e2e.ping', (payload, detail) => heard.push({payload, event: detail.event}));
const stopped = [];
const other = await event.listen('e2e.ping', (payload) => stopped.push(payload));
await other();
await event.emit('e2e.ping', {n: 1});
await event.emitTo('main', 'e2e.ping', {n: 2});
await until(() => heard.length >= 2);
report('events', {heard, stopped, toNowhere: await settle(event.emitTo('settings', 'e2e.ping')),
                  shellName: await settle(event.emit('quorvane:compose'))});

// The shell's own window event: both the DOM event and the listener of the same name.
const downloads = {dom: null, listener: null};
window.addEventListener('quorvane:downloaded', (e) => { downloads.dom = e.detail; });
await event.listen('quorvane:downloaded', (payload) => { downloads.listener = payload; });
clickLink('/download/report.pdf', {download: 'report.pdf'});
await until(() => downloads.dom && downloads.listener);
report('downloaded', downloads);

// Images: pixels in and out, a PNG from a canvas, a file that is not an image.
const pixels = new Uint8Array([255, 0, 0, 255, 0, 0, 255, 128]);
const made = await image.new(pixels, 2, 1);
const canvas = document.createElement('canvas');
canvas.width = 3; canvas.height = 5;
const context = canvas.getContext('2d');
context.fillStyle = 'rgb(0, 255, 0)';
context.fillRect(0, 0, 3, 5);
const png = await new Promise((resolve) => canvas.toBlob((blob) => blob.arrayBuffer().then(resolve), 'image/png'));
const decoded = await image.fromBytes(png);
const green = await image.rgba(decoded);
report('images', {
  size: await image.size(made),
  rgba: Array.from(await image.rgba(made)),
  pngSize: await image.size(decoded),
  pngFirstPixel: Array.from(green.subarray(0, 4)),
  wrongSize: await settle(image.new(pixels, 3, 1)),
  notImage: await settle(image.fromPath()" +
                json(not_an_image.string()).dump() + R"()),
  notPng: await settle(image.fromBytes(new TextEncoder().encode('plain text'))),
  closed: await settle(resources.close(decoded).then(() => image.size(decoded))),
});

// What image operations refuse, each with a message that names what is wrong.
const wide = document.createElement('canvas');
wide.width = 4097; wide.height = 1;
const widePng = await new Promise((resolve) => wide.toBlob((blob) => blob.arrayBuffer().then(resolve), 'image/png'));
report('image-errors', {
  tooWide: await settle(image.fromBytes(widePng)),
  zeroWidth: await settle(image.new(new Uint8Array(0), 0, 1)),
  notBase64: await settle(api.invoke('image.new', {rgba: 'AAA*', width: 1, height: 1})),
  relative: await settle(image.fromPath('notes.txt')),
  device: await settle(image.fromPath('/dev/zero')),
  missing: await settle(image.fromPath()" +
                json((not_an_image.parent_path() / "missing.png").string()).dump() + R"()),
  noHandle: await settle(image.size(0)),
});

// Caps per document, counted with what the page holds already.
let images = 1, listeners = 2, last;
for (;;) {
  last = await settle(image.new(new Uint8Array(4), 1, 1));
  if (!last.ok || images > 100) break;
  images++;
}
const imageCap = {images, last};
let lastListener = 0;
for (;;) {
  last = await settle(api.invoke('event.listen', {event: 'e2e.cap'}));
  if (!last.ok || listeners > 300) break;
  lastListener = last.value;
  listeners++;
}
report('caps', {imageCap, listenerCap: {listeners, last}});

// What this document leaves behind when it goes: the image and a listener for an event the next
// document emits (in the room one closed listener makes).
await resources.close(lastListener);
const left = {image: made};
left.listener = await event.onEvent('e2e.after', () => report('old-listener-heard')).then((l) => l.listener,
                                                                                      (e) => String(e));
report('leaving', left);
location.href = '/second?' + location.search.slice(1) + '&image=' + left.image + '&listener=' + left.listener;
)");
}

// The second document: the first one's handles are unknown here and its listener hears nothing,
// while this document's own listener does.
std::string second_page() {
    // The order matters. The 500 ms pause after this document's own delivery gives a stray one to
    // the old listener time to arrive before seen is read. The window-hidden listener is
    // registered before 'second' is reported, because the test closes the window once it has that
    // report.
    return page(R"(
const {event, image} = api;
const query = new URLSearchParams(location.search);
const oldImage = Number(query.get('image')), oldListener = Number(query.get('listener'));
const seen = [];
window.addEventListener('quorvane:event', (e) => seen.push(e.detail.listener));
const mine = [];
await event.listen('e2e.after', (payload) => mine.push(payload));
await event.emit('e2e.after', 'now');
await until(() => mine.length >= 1);
await new Promise((resolve) => setTimeout(resolve, 500));
// Application events: the window closed by the user hides, and the page hears it.
await api.app.registerListener('window-hidden', (payload) => report('window-hidden', payload));
report('second', {
  image: await settle(image.size(oldImage)),
  unlisten: await settle(event.unlisten(oldListener)),
  mine, oldListenerDelivered: seen.includes(oldListener),
});
)");
}

class PageDocuments : public ShellTest {};

TEST_F(PageDocuments, EventsImagesCapsAndTheDocumentsLifetimeThroughTheModule) {
    ASSERT_TRUE(wait_for_free_port(kEnginePort)) << "port " << kEnginePort << " stays taken on this machine";
    // A readable file with plain text in it, so the refusal must come from its contents; its
    // folder also serves for the path of a file that does not exist.
    const fs::path not_an_image = m_scratch.root() / "notes.txt";
    write_file(not_an_image, "not an image\n");
    TestServer& engine = start_server({.port = kEnginePort});
    // Both pages are in place before the shell starts, since the first one loads at once and moves
    // on to the second without waiting for the test.
    engine.add_page("index", first_page(not_an_image));
    engine.add_page("second", second_page());
    // The run mark travels in the query, and the first page copies it into the second's address,
    // so reports from both documents can be matched to this run.
    App& app = start_app({{"QUORVANE_URL", loopback_url(kEnginePort) + "/?" + run_mark()}});

    const json events = wait_report(engine, "events", app);
    // Emitting to everyone and emitting to the window labelled 'main' both reach the listener, in
    // the order they were sent.
    EXPECT_EQ(events["heard"], json::parse(R"([{"payload": {"n": 1}, "event": "e2e.ping"},
                                               {"payload": {"n": 2}, "event": "e2e.ping"}])"));
    EXPECT_EQ(events["stopped"], json::array());
    EXPECT_EQ(events["toNowhere"]["error"], "invalid argument 'target': no window labelled 'settings'");
    // The page may not emit a name the shell uses for its own events, here one that starts with
    // 'quorvane:'.
    EXPECT_EQ(events["shellName"]["code"], "bad_argument");

    const json downloaded = wait_report(engine, "downloaded", app);
    const json file{{"name", "report.pdf"}, {"path", (m_scratch.downloads() / "report.pdf").string()}};
    EXPECT_EQ(downloaded["dom"], file);
    EXPECT_EQ(downloaded["listener"], file);

    const json images = wait_report(engine, "images", app);
    EXPECT_EQ(images["size"], (json{{"width", 2}, {"height", 1}}));
    // The second pixel is half transparent blue: 255 must come back with alpha 128, where
    // premultiplied storage would give 128 for both.
    EXPECT_EQ(images["rgba"], json::parse("[255, 0, 0, 255, 0, 0, 255, 128]"));
    // Unequal sides, so a swapped width and height would show.
    EXPECT_EQ(images["pngSize"], (json{{"width", 3}, {"height", 5}}));
    EXPECT_EQ(images["pngFirstPixel"], json::parse("[0, 255, 0, 255]"));
    // 3 × 1 × 4 is 12 bytes, while the two pixels passed in are 8.
    EXPECT_EQ(images["wrongSize"]["error"],
              "invalid argument 'rgba': expected 12 bytes (width × height × 4), got 8");
    EXPECT_EQ(images["notImage"]["error"],
              "'" + not_an_image.string() + "': expected a PNG, JPEG or ICO image");
    EXPECT_EQ(images["notPng"]["error"], "invalid argument 'bytes': expected a PNG, JPEG or ICO image");
    EXPECT_EQ(images["closed"]["code"], "unknown_handle");

    const json errors = wait_report(engine, "image-errors", app);
    // 4097 × 1 is a single pixel over the limit on one side, though the image itself is tiny.
    EXPECT_EQ(errors["tooWide"]["error"],
              "invalid argument 'bytes': the image is larger than 4096 × 4096 pixels");
    // The empty array matches 0 × 1 × 4 bytes, so only the check of the width can refuse this
    // call.
    EXPECT_EQ(errors["zeroWidth"]["error"], "invalid argument 'width': expected an integer from 1 to 4096");
    // Sent through invoke because image.new takes bytes; the asterisk is outside the base64
    // alphabet.
    EXPECT_EQ(errors["notBase64"]["error"], "invalid argument 'rgba': expected base64");
    EXPECT_EQ(errors["relative"]["error"], "invalid argument 'path': expected an absolute path");
    // The device exists and opens, but reading it never ends, so it has to be refused for its kind
    // and not for its contents.
    EXPECT_EQ(errors["device"]["error"], "'/dev/zero' is not a file: expected a PNG, JPEG or ICO image");
    EXPECT_EQ(errors["missing"]["error"], "cannot read '" +
                                              (not_an_image.parent_path() / "missing.png").string() +
                                              "': No such file or directory");
    EXPECT_EQ(errors["noHandle"]["error"], "unknown image handle 0");

    const json caps = wait_report(engine, "caps", app);
    // One image held already plus 63 made in the loop; the next is refused. For listeners it is 2
    // plus 254.
    EXPECT_EQ(caps["imageCap"]["images"], 64);
    EXPECT_EQ(caps["imageCap"]["last"]["error"], "image limit reached: a document may hold 64");
    EXPECT_EQ(caps["listenerCap"]["listeners"], 256);
    EXPECT_EQ(caps["listenerCap"]["last"]["error"], "listener limit reached: a document may hold 256");

    const json left = wait_report(engine, "leaving", app);
    // The page puts the error's text here when listening fails, which would happen if closing a
    // listener did not free its place under the cap. The number is needed for the comparison
    // below.
    ASSERT_TRUE(left["listener"].is_number()) << left.dump();
    const json second = wait_report(engine, "second", app);
    EXPECT_EQ(second["image"]["error"], "unknown image handle " + left["image"].dump());
    EXPECT_EQ(second["unlisten"]["error"], "unknown listener handle " + left["listener"].dump());
    EXPECT_EQ(second["mine"], json::array({"now"}));
    EXPECT_EQ(second["oldListenerDelivered"], false);
    // Checked after 'second', whose pause has already given a late delivery its time.
    EXPECT_TRUE(engine.reports("old-listener-heard", run_mark()).empty());

    // The page must outlive this request to send the last report, so closing hides the window and
    // leaves the document running.
    m_display.request_close(wait_for_window(app).id);
    EXPECT_EQ(wait_report(engine, "window-hidden", app), (json{{"window", "main"}}));
    end_shell(app);
}

} // namespace
} // namespace qv::e2e

// The studio's page in a real browser (Debian's chromium, headless), against the vireloom
// command as a user starts it: the panel comes up with the effect's defaults, a popup changes
// the preview's pixels, the effect's own rules enable and disable controls, and a preset saved
// from the page renders with vireloom render into the very bytes the preview showed.
//
// The test command installs chromium and sets VIRELOOM_REQUIRE_BROWSER, so there it never
// skips; elsewhere a machine without chromium skips it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "browser_pipe.h"
#include "image_read.h"
#include "run_command.h"
#include "studio_process.h"

namespace fs = std::filesystem;

namespace {


class StudioBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kBrowser, X_OK) != 0) {
      if (std::getenv("VIRELOOM_REQUIRE_BROWSER")) FAIL() << kBrowser << " is missing (scripts/test.sh installs chromium)";
      GTEST_SKIP() << "no " << kBrowser;
    }
    out = scratch_dir("browser-out");
    screens = fs::path(SCREENSHOT_DIR);
    fs::create_directories(screens);
    std::string error;
    ASSERT_TRUE(studio.start(VIRELOOM_EXE, VL_MODULE_PATH, out.string(), error)) << error;
    ASSERT_TRUE(browser.start(kBrowser, scratch_dir("browser-profile").string(), 1400, 900, error)) << error;
    json::Value r;
    ASSERT_TRUE(browser.call("Page.navigate", {{"url", studio.address}}, r, error)) << error;
    // The panel is built and a first frame is on screen.
    ASSERT_TRUE(run(R"(new Promise((done) => {
        const poll = () => window.studio && studio.ready && studio.framesShown > 0 ? done(true) : setTimeout(poll, 20);
        poll(); }))"));
  }

  // Runs script in the page; its value in `value`.
  ::testing::AssertionResult run(const std::string& script, json::Value* value = nullptr) {
    json::Value v;
    std::string error;
    if (!browser.evaluate(script, v, error)) return ::testing::AssertionFailure() << error;
    if (value) *value = v;
    return ::testing::AssertionSuccess();
  }

  void screenshot(const std::string& name) {
    std::vector<unsigned char> png;
    std::string error;
    ASSERT_TRUE(browser.screenshot(png, error)) << error;
    std::ofstream(screens / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                           static_cast<std::streamsize>(png.size()));
  }

  // A popup changed as a user changes it, then the page settled on a frame of the new values.
  void choose(const std::string& name, const std::string& item) {
    ASSERT_TRUE(run("(async () => { const s = document.querySelector('[data-name=\"" + name + "\"] select');"
                    " s.value = " + json::Value(item).dump() + "; s.dispatchEvent(new Event('change'));"
                    " return studio.settle(); })()"));
  }

  json::Value preview_colours() {
    json::Value v;
    EXPECT_TRUE(run(R"((() => {
        const img = document.getElementById('preview');
        const c = document.createElement('canvas');
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        let hash = 0, r = 0, gr = 0;
        for (let i = 0; i < d.length; i += 4) {
          hash = (Math.imul(hash, 31) + d[i] + 7 * d[i + 1] + 13 * d[i + 2] + 17 * d[i + 3]) >>> 0;
          r += d[i] * d[i + 3]; gr += d[i + 1] * d[i + 3];
        }
        return {hash, red: r, green: gr, width: c.width};
      })())", &v));
    return v;
  }

  // The frame on screen as the server sent it.
  LoadedImage shown_frame(const std::string& name) {
    json::Value v;
    EXPECT_TRUE(run(R"((async () => {
        const bytes = new Uint8Array(await studio.shownBlob.arrayBuffer());
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(s); })())", &v));
    std::vector<unsigned char> png;
    EXPECT_TRUE(decode_base64(v.get<std::string>(), png));
    return written_image(out / name, png);
  }

  // The page as the screen shows it, kept beside the other screenshots.
  LoadedImage screen(const std::string& name) {
    std::vector<unsigned char> png;
    std::string error;
    EXPECT_TRUE(browser.screenshot(png, error)) << error;
    return written_image(screens / name, png);
  }

  LoadedImage written_image(const fs::path& path, const std::vector<unsigned char>& png) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                static_cast<std::streamsize>(png.size()));
    LoadedImage image;
    std::string error;
    EXPECT_TRUE(read_image(path.string(), image, error)) << error;
    return image;
  }

  std::set<std::string> disabled_rows() {
    json::Value v;
    EXPECT_TRUE(run("[...document.querySelectorAll('.row[data-enabled=\"0\"]')].map((r) => r.dataset.name)", &v));
    return v.get<std::set<std::string>>();
  }

  fs::path out, screens;
  StudioProcess studio;
  BrowserPipe browser;
};

TEST_F(StudioBrowser, PanelPreviewAndPresets) {
  // The defaults: the panel in the effect's order, three groups collapsed, every value its default,
  // and the ten controls the effect disables under them.
  json::Value v;
  ASSERT_TRUE(run(R"(({
      values: document.querySelectorAll('#controls .row[data-name]').length,
      first: document.querySelector('#controls').firstElementChild.className,
      collapsed: [...document.querySelectorAll('details')].filter((d) => !d.open).map((d) => d.dataset.group),
      groups: [...document.querySelectorAll('details')].map((d) => d.dataset.group),
      defaults: studio.state.params.filter((p) => 'value' in p && p.value !== p.default_text).map((p) => p.name),
      palette: document.querySelector('[data-name="Palette"] select').value,
      size: document.querySelector('[data-name="Character Size"] input.number').value,
    }))", &v));
  EXPECT_EQ(v["values"], 59);
  EXPECT_EQ(v["first"], "header-row");
  EXPECT_EQ(v["collapsed"], json::Value::array({"Camera", "Color and Glow", "Render"}));
  EXPECT_EQ(v["groups"], json::Value::array({"Characters", "Rain", "Empty Spaces", "Layers and Depth", "Camera",
                                             "Color and Glow", "Loop and Random", "Render"}));
  EXPECT_EQ(v["defaults"], json::Value::array());
  EXPECT_EQ(v["palette"], "Classic Green");
  EXPECT_EQ(v["size"], "26.0");
  // the character set's contact sheet comes as an image of its own, in its own time
  json::Value sheet;
  ASSERT_TRUE(run(R"(new Promise((done) => {
      const start = Date.now();
      const poll = () => {
        const img = document.getElementById('charset-sheet');
        if (img && img.complete && img.naturalWidth > 0) done(true);
        else if (Date.now() - start > 15000) done(false);
        else setTimeout(poll, 20);
      };
      poll(); }))", &sheet));
  EXPECT_TRUE(sheet.get<bool>()) << "the character sheet did not load";
  EXPECT_EQ(disabled_rows(),
            (std::set<std::string>{"Z Stream Depth", "Z Character Spacing", "Z Stream Spacing", "Focus Offset", "Aperture",
                                   "Head Color", "Trail Color", "Tail Color", "Background Color", "Motion Blur Samples"}));
  screenshot("studio-defaults.png");

  // "Palette" = "Fire" changes the preview's pixels: from green light to red and yellow.
  ASSERT_TRUE(run("studio.play(false); studio.goTo(10); studio.settle()"));
  const json::Value green = preview_colours();
  EXPECT_GT(green["green"].get<double>(), green["red"].get<double>());
  choose("Palette", "Fire");
  const json::Value fire = preview_colours();
  EXPECT_NE(fire["hash"], green["hash"]);
  EXPECT_GT(fire["red"].get<double>(), fire["green"].get<double>());

  // "Depth of Field": "From Comp Camera" keeps "Focus Offset" and "Aperture" disabled, "Custom"
  // enables them, as the effect's panel update says.
  ASSERT_TRUE(run("document.querySelector('details[data-group=\"Camera\"]').open = true"));
  choose("Depth of Field", "From Comp Camera");
  EXPECT_TRUE(disabled_rows().count("Focus Offset"));
  EXPECT_TRUE(disabled_rows().count("Aperture"));
  choose("Depth of Field", "Custom");
  EXPECT_FALSE(disabled_rows().count("Focus Offset"));
  EXPECT_FALSE(disabled_rows().count("Aperture"));
  ASSERT_TRUE(run("document.querySelector('[data-name=\"Aperture\"] input[type=range]').disabled", &v));
  EXPECT_FALSE(v.get<bool>());
  // A typed value beyond the slider's travel, within the valid range.
  ASSERT_TRUE(run(R"((async () => {
      const box = document.querySelector('[data-name="Aperture"] input.number');
      box.value = '600'; box.dispatchEvent(new Event('change'));
      return studio.settle(); })())"));
  // A refused value shows the host's message beside the control.
  ASSERT_TRUE(run(R"((async () => {
      const box = document.querySelector('[data-name="Layer Count"] input.number');
      box.value = '99'; box.dispatchEvent(new Event('change'));
      await studio.settle();
      return document.querySelector('[data-name="Layer Count"] .error').textContent; })())", &v));
  EXPECT_EQ(v, "Layer Count must be a whole number from 1 to 16");

  // Full resolution at frame 12, then the preset saved from the page.
  ASSERT_TRUE(run(R"((async () => {
      const s = document.getElementById('scale'); s.value = '1'; s.dispatchEvent(new Event('change'));
      studio.goTo(12);
      return studio.settle(); })())"));
  ASSERT_TRUE(run(R"((async () => {
      const bytes = new Uint8Array(await studio.shownBlob.arrayBuffer());
      let s = '';
      for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return {frame: studio.shownFrame, scale: studio.shownScale, png: btoa(s)}; })())", &v));
  EXPECT_EQ(v["frame"], 12);
  EXPECT_EQ(v["scale"], 1);
  std::vector<unsigned char> preview;
  ASSERT_TRUE(decode_base64(v["png"].get<std::string>(), preview));
  std::ofstream(out / "preview.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(preview.data()), static_cast<std::streamsize>(preview.size()));
  ASSERT_TRUE(run(R"((async () => {
      document.getElementById('preset-name').value = 'look.json';
      document.getElementById('save-preset').click();
      while (document.getElementById('preset-link').hidden) await new Promise((done) => setTimeout(done, 20));
      document.querySelector('details[data-group="Layers and Depth"]').scrollIntoView();
      return true; })())"));
  screenshot("studio-fire-custom-focus.png");

  const fs::path preset = out / "look.json";
  ASSERT_TRUE(fs::exists(preset));
  const CommandResult r = run_command(std::string(VIRELOOM_EXE) + " render --quiet --size 640x360 --fps 24 --frames 12-12 --preset " +
                                      preset.string() + " --out " + (out / "frame_%04d.png").string());
  ASSERT_EQ(r.code, 0) << r.err;
  LoadedImage shown, rendered;
  std::string error;
  ASSERT_TRUE(read_image((out / "preview.png").string(), shown, error)) << error;
  ASSERT_TRUE(read_image((out / "frame_0012.png").string(), rendered, error)) << error;
  EXPECT_EQ(shown.width, 640);
  EXPECT_EQ(shown.height, 360);
  EXPECT_TRUE(shown.rgba == rendered.rgba) << "the preview's frame 12 differs from vireloom render's";
}

// "Your characters": a font of the output folder, characters and a name make a pack; a refusal
// shows the maker's message beside the controls; the pack's set is then in the popup and chosen,
// its sheet shows, the values and the open groups stay, and the preview draws the new glyphs.
TEST_F(StudioBrowser, YourCharactersMakeAPackThePanelTakes) {
  const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
  ASSERT_TRUE(fs::exists(font)) << font << " is missing: install fonts-dejavu-core";
  fs::copy_file(font, out / "Mono.ttf", fs::copy_options::overwrite_existing);
  choose("Palette", "Fire");
  ASSERT_TRUE(run("document.querySelector('details[data-group=\"Camera\"]').open = true"));
  ASSERT_TRUE(run("studio.play(false); studio.goTo(10); studio.settle()"));
  const json::Value before = preview_colours();
  json::Value v;
  ASSERT_TRUE(run(R"((async () => {
      const font = document.getElementById('glyph-font');
      font.dispatchEvent(new Event('focus'));
      while (![...font.options].some((o) => o.value === 'Mono.ttf')) await new Promise((done) => setTimeout(done, 20));
      font.value = 'Mono.ttf';
      document.getElementById('glyph-name').value = 'Title';
      document.getElementById('glyph-text').value = ' ';
      document.getElementById('make-glyphs').click();
      const error = document.getElementById('glyph-error');
      while (error.hidden) await new Promise((done) => setTimeout(done, 20));
      return error.textContent; })())", &v));
  EXPECT_EQ(v, "no characters to draw (white space is left out)");
  ASSERT_TRUE(run(R"((async () => {
      document.getElementById('glyph-text').value = 'VIRELOOM 2027';
      document.getElementById('make-glyphs').click();
      const chosen = () => document.querySelector('[data-name="Character Set"] select');
      while (chosen().value !== 'Title' || document.getElementById('glyph-font').value !== 'Mono.ttf')
        await new Promise((done) => setTimeout(done, 20));
      const img = document.getElementById('charset-sheet');
      while (!(img.complete && img.naturalWidth > 0)) await new Promise((done) => setTimeout(done, 20));
      await studio.settle();
      return {sheet: img.dataset.set, error: document.getElementById('glyph-error').hidden,
              palette: document.querySelector('[data-name="Palette"] select').value,
              camera: document.querySelector('details[data-group="Camera"]').open,
              last: [...chosen().options].pop().value, font: document.getElementById('glyph-font').value}; })())", &v));
  EXPECT_EQ(v["sheet"], "23");
  EXPECT_EQ(v["error"], true);
  EXPECT_EQ(v["palette"], "Fire");
  EXPECT_EQ(v["camera"], true);
  EXPECT_EQ(v["last"], "Title");
  EXPECT_EQ(v["font"], "Mono.ttf");
  EXPECT_TRUE(fs::exists(out / "Title.vlglyphs"));
  EXPECT_NE(preview_colours()["hash"], before["hash"]);
  ASSERT_TRUE(run("document.querySelector('.glyph-maker').scrollIntoView()"));
  screenshot("studio-your-characters.png");
}

// An 8-bit channel of a picture read as floats.
int channel(const LoadedImage& image, int x, int y, int c) {
  return static_cast<int>(std::lround(image.rgba[(static_cast<size_t>(y) * image.width + x) * 4 + c] * 255.0f));
}

// The first look: Auto resolution, whose first frame is at Half; the frame drawn at the
// composition's size with each of its pixels a block, over a checkerboard that shows its
// transparency. The preview's background is the page's alone: the Background Color behind it
// changes neither the effect's values nor the exports.
TEST_F(StudioBrowser, TheFirstPictureIsTheHostsHalfResolutionOverACheckerboard) {
  json::Value v;
  ASSERT_TRUE(run(R"(({
      resolution: document.getElementById('scale').value,
      auto: document.getElementById('scale').selectedOptions[0].textContent,
      first: studio.firstScale,
      background: document.getElementById('background').value,
      drawn: getComputedStyle(document.getElementById('preview')).imageRendering,
      behind: getComputedStyle(document.querySelector('#viewer .backdrop')).backgroundImage,
    }))", &v));
  EXPECT_EQ(v["resolution"], "auto");
  EXPECT_EQ(v["auto"].get<std::string>().rfind("Auto (", 0), 0u) << v["auto"];
  EXPECT_EQ(v["first"], 2);
  EXPECT_EQ(v["background"], "checker");
  EXPECT_EQ(v["drawn"], "pixelated");
  EXPECT_NE(v["behind"].get<std::string>().find("linear-gradient"), std::string::npos) << v["behind"];

  // Half, as the first picture is, at a frame with rain: every 2x2 block of the screen is one
  // pixel of the frame over the checkerboard's greys.
  ASSERT_TRUE(run(R"((async () => {
      studio.play(false);
      const s = document.getElementById('scale'); s.value = '2'; s.dispatchEvent(new Event('change'));
      studio.goTo(12);
      return studio.settle(); })())"));
  ASSERT_TRUE(run(R"((() => { const r = document.getElementById('preview').getBoundingClientRect();
      return {x: r.left, y: r.top, width: r.width, height: r.height}; })())", &v));
  const LoadedImage frame = shown_frame("half.png");
  const LoadedImage page = screen("first-look.png");
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(v["width"], 640);
  const int x0 = static_cast<int>(std::lround(v["x"].get<double>())), y0 = static_cast<int>(std::lround(v["y"].get<double>()));
  int clear = 0, lit = 0, wrong = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      const int alpha = channel(frame, x, y, 3);
      for (int k = 0; k < 4; ++k) {
        const int sx = x0 + 2 * x + k % 2, sy = y0 + 2 * y + k / 2;
        for (int c = 0; c < 3; ++c) {
          const int on_screen = channel(page, sx, sy, c);
          // Where the frame is clear the screen is one of the checkerboard's greys; where it is
          // opaque, the frame's colour.
          const bool right = alpha == 0   ? on_screen == 0x66 || on_screen == 0x99
                             : alpha == 255 ? std::abs(on_screen - channel(frame, x, y, c)) <= 1
                                            : true;
          wrong += !right;
        }
      }
      clear += alpha == 0;
      lit += alpha == 255;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(clear, 1000);
  EXPECT_GT(lit, 100);

  // Black, then the effect's Background Color, behind the same frame: nothing is sent to the
  // effect and the exports stay as they are.
  ASSERT_TRUE(run(R"((async () => {
      const pick = document.querySelector('[data-name="Background Color"] input[type=color]');
      pick.value = '#3366cc'; pick.dispatchEvent(new Event('input'));
      await studio.settle();
      const exported = () => fetch(`/api/export${location.search}`).then((r) => r.text());
      const before = {exports: await exported(), values: studio.valuesVersion, frames: studio.framesShown};
      const colours = {};
      for (const how of ['black', 'effect', 'checker']) {
        const b = document.getElementById('background'); b.value = how; b.dispatchEvent(new Event('change'));
        colours[how] = getComputedStyle(document.querySelector('#viewer .backdrop')).backgroundColor;
      }
      await new Promise((done) => setTimeout(done, 100));
      return {colours, same: before.exports === await exported() && before.values === studio.valuesVersion &&
                             before.frames === studio.framesShown}; })())", &v));
  EXPECT_EQ(v["colours"]["black"], "rgb(0, 0, 0)");
  EXPECT_EQ(v["colours"]["effect"], "rgb(51, 102, 204)");
  EXPECT_EQ(v["colours"]["checker"], "rgb(102, 102, 102)");
  EXPECT_TRUE(v["same"].get<bool>());
}

}  // namespace

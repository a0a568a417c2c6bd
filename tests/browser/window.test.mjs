// The preference page on a real station: the lock, a camera's enable box, the
// folder chooser, clearing, the progress area and the slideshow view.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Station, dropPhoto, folder, home, launchBrowser, openPage, quickPreferences, screenshot, waitFor } from "./support.mjs";

describe("the preference page", () => {
  let station, browser, page;

  before(async () => {
    station = await new Station({ ...quickPreferences, prefEnableDuplicateToFolder2: false }).ready();
    browser = await launchBrowser();
    page = await openPage(browser, station.url);
  });
  after(async () => {
    await browser?.close();
    await station?.stop();
  });

  // Every control of the window with whether it is usable, and why it is special.
  const controls = () => page.$$eval("#window input, #window select, #window textarea, #window button", (all) =>
    all.map((control) => ({
      id: control.id || control.dataset.key || control.textContent.trim(),
      disabled: control.disabled,
      exempt: control.dataset.tag === "-99" || /reveal/i.test(control.dataset.image || ""),
      validBox: control.dataset.tag === "-99",
    })));

  test("opens locked: every control is disabled except the display-only boxes and the reveal buttons", async () => {
    const all = await controls();
    assert.ok(all.length > 40, "the window has its rows and settings");
    const usable = all.filter((control) => !control.disabled && !control.exempt);
    assert.deepEqual(usable, [], "nothing may be changed while locked");
    assert.ok(all.filter((c) => /reveal/i.test(c.id) || c.id === "Show").every((c) => !c.disabled), "reveal stays usable");
    assert.equal(await page.isEnabled("#lock"), true);
    assert.match(await page.textContent("#lock"), /Locked/);
    await screenshot(page, "page-locked");
  });

  test("unlocking enables the controls and plays the lock sound; locking again closes them", async () => {
    await page.click("#lock");
    await page.waitForFunction(() => !document.querySelector("#stop-all").disabled);
    const all = await controls();
    assert.deepEqual(all.filter((c) => c.disabled && !c.validBox).map((c) => c.id), []);
    assert.ok(all.filter((c) => c.validBox).every((c) => c.disabled), "the validity boxes only show");
    await waitFor(() => page.evaluate(() => window.playedSounds.includes("/sounds/lockOpening.wav")), "the opening sound");
    assert.match(await page.textContent("#lock"), /Unlocked/);
    await screenshot(page, "page-unlocked");

    await page.click("#lock");
    await waitFor(() => page.evaluate(() => window.playedSounds.includes("/sounds/lockClosing.wav")), "the closing sound");
    assert.equal(await page.isDisabled("#stop-all"), true);
    await page.click("#lock");
    await page.waitForFunction(() => !document.querySelector("#stop-all").disabled);
  });

  test("toggling camera 3 posts exactly one start, then exactly one stop, for camera 3", async () => {
    // Every other camera watcher logs that a start or stop was not for it; camera 1's line counts the posts.
    const starts = () => station.count("handleWatcherDoStartNotification...self._index[1] != userInfoIndex[3]");
    const stops = () => station.count("handleWatcherDoStopNotification...self._index[1] != userInfoIndex[3]");
    const box = '#cameras tr[data-camera="3"] input[type=checkbox]:not([data-tag])';
    assert.equal(await page.isChecked(box), false);
    await page.check(box);
    await waitFor(() => starts() === 1, "one start of camera 3");
    await waitFor(async () => (await station.api("GET", "/api/defaults/prefCameraFolder3PathEnable")).body.value === true, "the stored enable");
    await waitFor(() => page.isVisible('#cameras tr[data-camera="3"] [data-busy]'), "camera 3's busy indicator");
    assert.equal(stops(), 0);
    await page.uncheck(box);
    await waitFor(() => stops() === 1, "one stop of camera 3");
    assert.equal(starts(), 1, "no second start");
    await waitFor(() => page.isHidden('#cameras tr[data-camera="3"] [data-busy]'), "the indicator stops");
  });

  test("the hot folder's enable box stops and starts its watching", async () => {
    const row = '#folders tr[data-folder="HotFolder"]';
    await waitFor(() => page.isVisible(row + " [data-hot-busy]"), "the hot folder watched");
    await page.uncheck(row + " input[type=checkbox]:not([data-tag])");
    await waitFor(() => page.isHidden(row + " [data-hot-busy]"), "the hot folder no longer watched");
    assert.equal((await station.api("GET", "/api/defaults/prefEnableSittingFolder")).body.value, false);
    await page.check(row + " input[type=checkbox]:not([data-tag])");
    await waitFor(() => page.isVisible(row + " [data-hot-busy]"), "the hot folder watched again");
  });

  test("choosing a folder writes path, validity and alias record; clearing leaves validity NO and no alias", async () => {
    fs.mkdirSync(path.join(home, "Events"), { recursive: true });
    await page.click('#folders tr[data-folder="SecondaryDestination"] button:has-text("Choose")');
    await page.waitForSelector("#chooser[open]");
    assert.equal(await page.textContent("#chooser-message"), "Please Select the Secondary Destination Folder");
    // It starts in the stored folder, once its listing has come back.
    await waitFor(async () => (await page.textContent("#chooser-path")) === folder("Secondary"), "the stored folder listed");
    await page.click('#chooser-roots li:text-is("' + home + '")');
    await page.click('#chooser-list li:text-is("Events")');
    await page.fill("#chooser-new", "Wedding 2026");
    await page.click("#chooser-create");
    await waitFor(async () => (await page.textContent("#chooser-path")) === path.join(home, "Events", "Wedding 2026"), "the new folder");
    await page.click("#chooser-ok");
    await page.waitForFunction(() => !document.querySelector("#chooser").open);

    const chosen = path.join(home, "Events", "Wedding 2026");
    const stored = async () => (await station.api("GET", "/api/state")).body.defaults;
    await waitFor(async () => (await stored()).prefDuplicateToFolder2Path === chosen, "the stored path");
    let defaults = await stored();
    assert.equal(defaults.prefDuplicateToFolder2PathAliasDataIsValid, true);
    assert.ok(defaults.prefDuplicateToFolder2PathAliasData.bytes > 0, "an alias record is stored");
    await waitFor(async () => (await page.inputValue('#folders tr[data-folder="SecondaryDestination"] input.path')) === chosen, "the path on the page");

    await page.click('#folders tr[data-folder="SecondaryDestination"] button:has-text("Clear")');
    await waitFor(async () => (await stored()).prefDuplicateToFolder2PathAliasDataIsValid === false, "validity NO");
    defaults = await stored();
    assert.equal(defaults.prefDuplicateToFolder2PathAliasData, null);
    assert.notEqual(defaults.prefDuplicateToFolder2Path, chosen, "the chosen path is forgotten");
  });

  test("the controller's \"Configure\" brings the open pages forward", async () => {
    const { spawnSync } = await import("node:child_process");
    const posted = spawnSync(process.env.ORVA_NOTIFY, ["post", "myNotification", "senderApp=Orva-X Velmora", "notificationMessage=Configure"]);
    assert.equal(posted.status, 0, String(posted.stderr));
    await page.waitForFunction(() => document.title.startsWith("▶ "), null, { timeout: 10000 });
  });

  test("the value transformers show sites and paths as the window did", async () => {
    const shown = await page.evaluate(() => [
      orvaSiteTransformer("Studio", "Orva-VurAdovid"), orvaSiteTransformer("", "x"), orvaSiteTransformer(null, "x"),
      orvaSiteTransformer(5, "x"), orvaValidPathTransformer("  /a b/c \n"), orvaValidPathTransformer("   "), orvaValidPathTransformer(7),
    ]);
    assert.deepEqual(shown, ["Studio Orva-VurAdovid", "<How Can This Be Empty???}",
      "<Site Unknown - Please Fill In Your Login Name Below...>", 5, "/a b/c", "   ", 7]);
  });

  test("the chooser cannot leave home and the mounted volumes", async () => {
    const outside = await station.api("GET", "/api/browse?path=" + encodeURIComponent("/etc"));
    assert.equal(outside.status, 400);
    const chosen = await station.api("POST", "/api/cameras/2/choose", { path: "/etc" });
    assert.equal(chosen.status, 400);
    const escape = await station.api("POST", "/api/browse/create", { parent: home, name: "../escape" });
    assert.equal(escape.status, 400);
  });

  test("a photo dropped into camera 1 shows its progress line and thumbnail within a second of the pass reaching it", async () => {
    await page.evaluate(() => {
      window.seen = {};
      const text = document.querySelector("#progress-text");
      new MutationObserver(() => {
        if (/^Processing Image = /.test(text.textContent) && !window.seen.processing) window.seen.processing = performance.now();
      }).observe(text, { childList: true, characterData: true, subtree: true });
      document.querySelector("#progress-image").addEventListener("load", () => { window.seen.thumbnail ??= performance.now(); });
    });
    dropPhoto("sample1.jpg", path.join(folder("Camera1"), "DSC_0001.JPG"));
    const seen = await waitFor(() => page.evaluate(() => window.seen.processing && window.seen.thumbnail && window.seen), "progress and thumbnail");
    assert.ok(seen.thumbnail - seen.processing < 1000, `thumbnail ${Math.round(seen.thumbnail - seen.processing)} ms after the progress line`);
    const size = await page.$eval("#progress-image", (image) => [image.naturalWidth, image.naturalHeight]);
    assert.ok(Math.max(...size) <= 320, "served downsized, not the 1600 px original: " + size);
    await screenshot(page, "page-progress");
    await waitFor(async () => (await page.textContent("#status-done")) !== "–" && Number(await page.textContent("#status-done")) >= 1, "the count of photos done today", 8000);
  });

  test("the slideshow view shows each announced photo", async () => {
    await page.check('[data-key="prefSendNotificationToSlideshowApp"]');
    await waitFor(async () => (await station.api("GET", "/api/defaults/prefSendNotificationToSlideshowApp")).body.value === true, "the notice on");
    const show = await page.context().newPage();
    await show.goto(new URL("/slideshow", station.url).href);
    await show.waitForFunction(() => !!document.querySelector("#waiting"));
    dropPhoto("sample2.jpg", path.join(folder("Camera1"), "DSC_0002.JPG"));
    await show.waitForFunction(() => {
      const image = document.querySelector("img.shown");
      return image && image.complete && image.naturalWidth > 0;
    }, null, { timeout: 15000 });
    const source = await show.$eval("img.shown", (image) => decodeURIComponent(image.src));
    assert.ok(source.includes(folder("Primary")), "shown from the primary copy: " + source);
    assert.equal(await show.isHidden("#waiting"), true, "the waiting text gives way to the photo");
    await show.waitForFunction(() => getComputedStyle(document.querySelector("img.shown")).opacity === "1");
    await screenshot(show, "slideshow");
    await show.close();
  });
});

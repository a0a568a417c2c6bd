// Alerts on the page: shown on every open page, the first answer wins and closes
// them all, the pass goes on; the special quit deletes the hot folder's photos.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";

import { Station, dropPhoto, folder, jpegsIn, launchBrowser, openPage, quickPreferences, screenshot, waitFor } from "./support.mjs";

describe("alerts on the page", () => {
  let station, browser;

  before(async () => {
    station = await new Station({ ...quickPreferences, prefEnableDuplicateToFolder2: false, prefEnableForWebUploadFolder: false }).ready();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await station?.stop();
  });

  const alertShown = (page, text) => page.waitForFunction((title) => {
    const dialog = document.querySelector("#alert-dialog");
    return dialog.open && document.querySelector("#alert-title").textContent === title;
  }, text, { timeout: 15000 });

  test("a missing destination raises SERVER PROBLEM? on two pages; one answer closes both and the pass goes on", async () => {
    const first = await openPage(browser, station.url);
    const second = await openPage(browser, station.url);
    fs.rmSync(folder("Primary"), { recursive: true });
    dropPhoto("sample1.jpg", path.join(folder("HotFolder"), "77.JPG"));

    await alertShown(first, "SERVER PROBLEM?");
    await alertShown(second, "SERVER PROBLEM?");
    assert.match(await first.textContent("#alert-text"), /Unable To Mount the Primary Destination Path at:\n.*Primary/);
    assert.deepEqual(await second.$$eval("#alert-buttons button", (buttons) => buttons.map((b) => b.textContent)), ["Close"]);
    await screenshot(first, "page-alert");
    // A page opened while the alert waits shows it too.
    const late = await openPage(browser, station.url);
    await alertShown(late, "SERVER PROBLEM?");

    const passesBefore = station.count("doPeriodicTaskInThread...Done");
    await first.click('#alert-buttons button:has-text("Close")');
    await second.waitForFunction(() => !document.querySelector("#alert-dialog").open, null, { timeout: 5000 });
    await first.waitForFunction(() => !document.querySelector("#alert-dialog").open, null, { timeout: 5000 });
    await late.waitForFunction(() => !document.querySelector("#alert-dialog").open, null, { timeout: 5000 });
    await waitFor(() => station.count("doPeriodicTaskInThread...Done") > passesBefore, "the pass to finish");
    assert.deepEqual(jpegsIn(folder("HotFolder")), ["77.JPG"], "the photo waits for its destination");
    assert.match(await first.textContent("#status-error"), /SERVER PROBLEM\?/);
    // Answering again from the second page is refused: the alert is gone.
    const again = await station.api("POST", "/api/alerts/1/answer", { button: 0 });
    assert.equal(again.status, 409);
    fs.mkdirSync(folder("Primary"));
    await waitFor(() => jpegsIn(folder("HotFolder")).length === 0, "the photo to go on once the destination is back");
    for (const page of [first, second, late]) await page.context().close();
  });

  test("the special quit with YES - DELETE Images FOREVER empties the hot folder of photos and the station quits", async () => {
    const page = await openPage(browser, station.url);
    await page.click("#lock");
    // Stop every watcher so the photos stay in the hot folder until the question.
    await page.click("#stop-all");
    await waitFor(async () => (await page.textContent("#stop-all")) === "Turn On", "the watchers to stop");
    for (const name of ["1.JPG", "2.JPG", "3.jpg"]) dropPhoto("sample2.jpg", path.join(folder("HotFolder"), name));
    fs.writeFileSync(path.join(folder("HotFolder"), "notes.txt"), "kept");

    await page.click("#quit");
    await alertShown(page, "Delete All Images?");
    assert.deepEqual(await page.$$eval("#alert-buttons button", (buttons) => buttons.map((b) => b.textContent)),
                     ["NO", "YES - DELETE Images FOREVER"]);
    await page.click('#alert-buttons button:has-text("YES - DELETE Images FOREVER")');
    await alertShown(page, "DONE Deleting Images.");
    assert.match(await page.textContent("#alert-text"), /Total of 3 Images Deleted/);
    await page.click('#alert-buttons button:has-text("OK")');

    const exit = await waitFor(() => station.process.exitCode !== null && { code: station.process.exitCode }, "the station to quit");
    assert.equal(exit.code, 0);
    assert.deepEqual(jpegsIn(folder("HotFolder")), []);
    assert.ok(fs.existsSync(path.join(folder("HotFolder"), "notes.txt")), "only photos are deleted");
  });
});

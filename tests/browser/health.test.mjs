// The station's health on the page: disk and printer in the status bar, a
// paused print queue raising one alert on every page and clearing on resume,
// prints counted per day. The queue is the session's private CUPS scheduler.
import { spawnSync } from "node:child_process";
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";

import { Station, dropPhoto, folder, launchBrowser, openPage, quickPreferences, screenshot, waitFor } from "./support.mjs";

const noCups = process.env.ORVA_NO_CUPS;

function cups(tool, ...args) {
  const run = spawnSync(tool, args, { encoding: "utf8" });
  assert.equal(run.status, 0, `${tool} ${args.join(" ")}: ${run.stderr}`);
}

describe("station health on the page", { skip: noCups && "no private CUPS scheduler here: " + noCups }, () => {
  let station, browser, page;

  before(async () => {
    station = await new Station({
      ...quickPreferences, prefEnablePrintToCups: true, prefPrinterCheckInterval: 0.3,
      prefEnableDuplicateToFolder2: false,
    }).ready();
    browser = await launchBrowser();
    page = await openPage(browser, station.url);
  });
  after(async () => {
    await browser?.close();
    await station?.stop();
  });

  const text = (selector) => page.textContent(selector);
  const attention = (cell) => page.$eval(cell, (element) => element.classList.contains("attention"));

  test("the status bar names the printer's state and the free disk", async () => {
    await waitFor(async () => /^Photo: idle/.test(await text("#status-printer")), "the printer's state");
    assert.match(await text("#status-disk"), /free on \//);
    assert.equal(await attention("#status-printer-cell"), false);
    assert.equal(await attention("#status-disk-cell"), false);
  });

  test("a printed photo is counted for today", async () => {
    dropPhoto("sample1.jpg", path.join(folder("Camera1"), "DSC_0001.JPG"));
    await waitFor(async () => (await text("#status-prints-today")) === "1", "one print counted", 30000);
  });

  test("a paused queue raises one alert on the page and shows; resuming clears both", async () => {
    cups("cupsdisable", "-r", "out of paper", "Photo");
    await page.waitForFunction(() => {
      const dialog = document.querySelector("#alert-dialog");
      return dialog.open && /The printer Photo is stopped/.test(document.querySelector("#alert-title").textContent);
    }, null, { timeout: 15000 });
    assert.match(await text("#alert-text"), /paused: out of paper/);
    await waitFor(async () => attention("#status-printer-cell"), "the printer marked as needing attention");
    assert.match(await text("#status-printer"), /out of paper/);
    await screenshot(page, "page-printer-paused");

    cups("cupsenable", "Photo");
    await page.waitForFunction(() => !document.querySelector("#alert-dialog").open, null, { timeout: 15000 });
    await waitFor(async () => !(await attention("#status-printer-cell")), "the printer fine again");
    assert.equal(station.count("PrinterMonitor: the printer Photo needs attention"), 1, "one alert for one pause");
  });
});

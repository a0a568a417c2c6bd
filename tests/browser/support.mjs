// The station and a headless browser for the page tests. orva_browser_session has
// made the sandbox HOME, the private bus and sample JPEGs; their paths come from
// the environment.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

export const home = process.env.HOME;
export const samples = process.env.ORVA_SAMPLES;
export const screenshots = process.env.ORVA_SCREENSHOTS;
export const folder = (name) => path.join(home, "OrvaVurAdovid", name);
export const preferencesFile = path.join(process.env.XDG_CONFIG_HOME, "OrvaVurAdovid", "preferences.plist");

// Polls until the check answers something truthy; fails after the deadline. Never a fixed sleep.
export async function waitFor(check, what, deadlineMs = 15000) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function plistValue(value) {
  if (value === true) return "<true/>";
  if (value === false) return "<false/>";
  if (Number.isInteger(value)) return `<integer>${value}</integer>`;
  if (typeof value === "number") return `<real>${value}</real>`;
  return `<string>${String(value).replace(/&/g, "&amp;").replace(/</g, "&lt;")}</string>`;
}

// The user's preferences before a start (flat values only).
export function writePreferences(values) {
  fs.mkdirSync(path.dirname(preferencesFile), { recursive: true });
  const entries = Object.entries(values).map(([key, value]) => `\t<key>${key}</key>\n\t${plistValue(value)}`).join("\n");
  fs.writeFileSync(preferencesFile, `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
${entries}
</dict>
</plist>
`);
}

// Quick passes and any free port, so tests run fast and side by side.
export const quickPreferences = {
  prefPageServerPort: 0,
  prefDelayAfterStartup: 0.5,
  prefRepeatTaskInSecs1: 1.0,
  prefDelayBeforeReadingFile: 0.0,
};

export class Station {
  constructor(preferences = quickPreferences) {
    writePreferences(preferences);
    this.log = "";
    this.process = spawn(process.env.ORVA_STATION, [], { stdio: ["ignore", "ignore", "pipe"] });
    this.process.stderr.on("data", (chunk) => { this.log += chunk.toString(); });
    this.exited = new Promise((resolve) => this.process.on("exit", (code, signal) => resolve({ code, signal })));
  }
  async ready() {
    const match = await waitFor(() => this.log.match(/Preference page at (http:\/\/\S+)/), "the page's address");
    this.url = match[1];
    await waitFor(() => this.log.includes("pollAllPaths"), "the watchers to start");
    return this;
  }
  count(text) { return this.log.split(text).length - 1; }
  async api(method, route, body) {
    const response = await fetch(new URL(route, this.url), {
      method, headers: body ? { "Content-Type": "application/json" } : {}, body: body ? JSON.stringify(body) : undefined,
    });
    return { status: response.status, body: await response.json().catch(() => ({})) };
  }
  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill("SIGTERM");
    const status = await this.exited;
    this.keepLog();
    return status;
  }
  // The station's log beside the screenshots, to read after a failure.
  keepLog(name = path.basename(process.argv[1] || "station", ".test.mjs")) {
    fs.mkdirSync(screenshots, { recursive: true });
    fs.writeFileSync(path.join(screenshots, name + "-station.log"), this.log);
  }
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required"],
  });
}

// A page of the station with every sound it plays recorded in window.playedSounds.
export async function openPage(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addInitScript(() => {
    window.playedSounds = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      window.playedSounds.push(this.getAttribute("src"));
      return play.call(this).catch(() => {});
    };
  });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector("#cameras tbody tr");
  await page.waitForFunction(() => document.querySelector("#connection").textContent === "live");
  return page;
}

export async function screenshot(page, name) {
  fs.mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, name + ".png"), fullPage: true });
}

export function dropPhoto(sample, destination) {
  // Written aside and renamed in, as a camera's card reader finishes a file.
  const part = path.join(path.dirname(destination), "." + path.basename(destination) + ".part");
  fs.copyFileSync(path.join(samples, sample), part);
  fs.renameSync(part, destination);
}

export const jpegsIn = (dir) => fs.readdirSync(dir).filter((name) => /\.jpe?g$/i.test(name));
